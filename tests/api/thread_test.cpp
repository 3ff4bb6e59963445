// Eight threads creating, writing, reading, enumerating and deleting keys at once: the calls are
// serialised and every thread finds what it wrote.
#include <gtest/gtest.h>

#include "api/registry_fixture.h"

#include <atomic>
#include <string>
#include <thread>

namespace {

// Runs eight threads through 60 rounds each of creating, writing, reading back, enumerating and
// closing keys, counting failures in an atomic that the main thread checks after the joins. Each
// thread has a subtree of its own and one value of its own under the shared key, so a wrong number
// read back means that calls of different threads got mixed up.
TEST_F(RegistryTest, ConcurrentCallersAreSerialised)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 60;
    std::atomic<int> failures{0};
    HKEY shared = createUserKey(L"Shared");
    auto worker = [&](int id) {
        for (int round = 0; round < kRounds; ++round) {
            const std::wstring path = L"Threads\\T" + std::to_wstring(id) + L"\\R" + std::to_wstring(round % 5);
            HKEY key = nullptr;
            if (RegCreateKeyW(HKEY_CURRENT_USER, path.c_str(), &key) != ERROR_SUCCESS) {
                ++failures;
                continue;
            }
            // Thread 3 in round 7 writes 3007. As kRounds stays below 1000, no two threads or
            // rounds share a number, and a stale or foreign value fails the comparison.
            const DWORD value = DWORD(id * 1000 + round);
            RegSetValueExW(key, L"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
            RegSetValueExW(shared, (L"S" + std::to_wstring(id)).c_str(), 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&value), 4);
            DWORD out = 0, size = 4;
            if (RegQueryValueEx(key, L"V", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &size) != ERROR_SUCCESS ||
                out != value)
                ++failures;
            wchar_t name[64];
            // Other threads add values meanwhile, so the loop has no fixed count and ends at the
            // first call that fails.
            for (DWORD index = 0;; ++index) {
                DWORD nameSize = 64;
                if (RegEnumValueW(shared, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                    break;
            }
            RegCloseKey(key);
            if (round % 5 == 4)
                RegDeleteKeyW(HKEY_CURRENT_USER, (L"Threads\\T" + std::to_wstring(id)).c_str());
        }
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < kThreads; ++id)
        threads.emplace_back(worker, id);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    DWORD values = 0;
    RegQueryInfoKeyW(shared, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    // Each thread rewrites its one name, S0 to S7, so 480 writes leave eight values.
    EXPECT_EQ(values, DWORD(kThreads));
    RegCloseKey(shared);
}

}  // namespace
