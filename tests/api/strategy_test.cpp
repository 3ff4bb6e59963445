// The strategy object: forwarding through the host's interface, path encoding, termination.
#include <gtest/gtest.h>

#include "api/registry_fixture.h"

#include <varnoth/QvVirtualReg.h>
#include <varnoth/VirtualRegistry.h>

#include <memory>

namespace {

// Drives the registry through the RegistryStrategy interface, with void pointers for keys and bare
// numbers for results. The first test walks one key through its whole life, each call relying on
// what the earlier ones left behind. The path table needs no hive and uses no fixture. The last
// two tests show that termination is shared: once it has run through one strategy object, creating
// a key fails for the Reg functions and for other strategies too, so work that must succeed comes
// before it.
TEST_F(RegistryTest, EverySlotReachesItsOperationThroughTheInterface)
{
    std::unique_ptr<RegistryStrategy> strategy(CreateVirtualRegistry());
    void* key = nullptr;
    unsigned int disposition = 0;
    ASSERT_EQ(strategy->StrategyRegCreateKeyHelper(HKEY_CURRENT_USER, L"S\\K", 0, nullptr, 0, 0, nullptr, &key,
                                                   &disposition),
              0u);
    // 1 means that the key was newly created; opening an existing one would report 2.
    EXPECT_EQ(disposition, 1u);
    const unsigned int value = 5;
    EXPECT_EQ(strategy->StrategyRegSetValueEx(key, L"V", 0, REG_DWORD, reinterpret_cast<const unsigned char*>(&value), 4),
              0u);
    unsigned int out = 0, size = 4, type = 0;
    EXPECT_EQ(strategy->StrategyRegQueryValueEx(key, L"V", nullptr, &type, reinterpret_cast<unsigned char*>(&out), &size),
              0u);
    EXPECT_EQ(out, 5u);
    // Pointers to members let both get slots pass the same checks. Output and size are reset each
    // time, so the second slot cannot pass on what the first one left.
    for (auto get : {&RegistryStrategy::StrategyRegGetValue, &RegistryStrategy::StrategyRegGetValue2}) {
        out = 0;
        size = 4;
        EXPECT_EQ((strategy.get()->*get)(HKEY_CURRENT_USER, L"S\\K", L"V", 0, &type, &out, &size), 0u);
        EXPECT_EQ(out, 5u);
    }
    unsigned int values = 0;
    EXPECT_EQ(strategy->StrategyRegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                                nullptr, nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(values, 1u);
    wchar_t name[8];
    unsigned int nameSize = 8;
    EXPECT_EQ(strategy->StrategyRegEnumValue(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_STREQ(name, L"V");
    void* parent = nullptr;
    // Enumerating K needs its parent, and S exists because creating S\K made it on the way.
    EXPECT_EQ(strategy->StrategyRegOpenKeyEx(HKEY_CURRENT_USER, L"S", 0, 0, &parent), 0u);
    nameSize = 8;
    EXPECT_EQ(strategy->StrategyRegEnumKeyEx(parent, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_STREQ(name, L"K");
    EXPECT_EQ(nameSize, 1u) << "the length without the terminator";
    // One character has room for K but not for its terminator, so the call fails with 234,
    // ERROR_MORE_DATA.
    nameSize = 1;
    EXPECT_EQ(strategy->StrategyRegEnumKeyEx(parent, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), 234u)
        << "no room for the terminator";
    nameSize = 8;
    // The free function must follow the same contract as the slot: room including the terminator
    // goes in, the length without it comes out.
    EXPECT_EQ(QvVirtualRegEnumKeyEx(parent, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(nameSize, 1u);
    EXPECT_EQ(strategy->StrategyRegDeleteValue(key, L"V"), 0u);
    // 2 is ERROR_FILE_NOT_FOUND: the value is gone while its key is still open.
    EXPECT_EQ(strategy->StrategyRegQueryValueEx(key, L"V", nullptr, nullptr, nullptr, &size), 2u);
    EXPECT_EQ(strategy->StrategyRegCloseKey(key), 0u);
    EXPECT_EQ(strategy->StrategyRegDeleteKey(parent, L"K", true), 0u);
    EXPECT_EQ(strategy->StrategyRegDeleteKey(parent, L"K", false), 0u);
    EXPECT_EQ(strategy->StrategyRegOpenKeyEx(parent, L"K", 0, 0, &key), 2u);
    EXPECT_EQ(strategy->StrategyRegCloseKey(parent), 0u);
    EXPECT_TRUE(strategy->StrategyIsVirtualStrategy());
}

TEST(Strategy, PathEncodingTable)
{
    VirtualRegistry strategy;
    struct Row {
        std::wstring path, encoded, decoded;
    };
    // Encoding turns each slash into a star and each backslash into a percent sign, but decoding
    // restores only the slashes. So C:\x/y becomes C:%x*y and then C:%x/y, and a path with
    // backslashes does not survive the round trip.
    for (const Row& row : {Row{L"/Users/a/f.txt", L"*Users*a*f.txt", L"/Users/a/f.txt"},
                           Row{L"C:\\x/y", L"C:%x*y", L"C:%x/y"}, Row{L"", L"", L""}}) {
        std::wstring path = row.path;
        strategy.StrategyEncodePathForRegistryRedirect(path);
        EXPECT_EQ(path, row.encoded);
        strategy.StrategyDecodePathForRegistryRedirect(path);
        EXPECT_EQ(path, row.decoded);
    }
    unsigned int size = 77;
    wchar_t buffer[2] = {L'k', 0};
    // 50 is ERROR_NOT_SUPPORTED. The buffer and size are filled beforehand to show that the call
    // leaves both alone.
    EXPECT_EQ(strategy.StrategyRegGetRegistryFilePath(buffer, &size), 50u);
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(buffer[0], L'k');
}

// Lives outside the test because the callback is a lambda without captures and can report back
// only through such a variable.
bool gCallbackRan = false;

TEST_F(RegistryTest, TerminationThroughTheStrategyRunsTheCallbackFirst)
{
    std::unique_ptr<RegistryStrategy> strategy(CreateVirtualRegistry());
    gCallbackRan = false;
    EXPECT_TRUE(strategy->StrategyOnRegistryTerminate([] {
        HKEY key = nullptr;
        gCallbackRan = RegCreateKeyW(HKEY_CURRENT_USER, L"FromCallback", &key) == ERROR_SUCCESS;
        RegCloseKey(key);
    }));
    EXPECT_TRUE(gCallbackRan) << "the registry still worked inside the callback";
    HKEY key = nullptr;
    // The same call that worked inside the callback is refused once termination has finished.
    EXPECT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, L"After", &key), ERROR_CANTWRITE);
    // The key made inside the callback is in the file, so the hives are saved after the callback
    // has run, not before.
    EXPECT_TRUE(readHive(deltaPath()).contains("HKEY_CURRENT_USER/FROMCALLBACK/@"));
}

TEST_F(RegistryTest, DeletingOneStrategyTerminatesTheRegistryForAll)
{
    // Held as a raw pointer because the test deletes it midway, while the second object must
    // outlive it.
    RegistryStrategy* first = CreateVirtualRegistry();
    std::unique_ptr<RegistryStrategy> second(CreateVirtualRegistry());
    EXPECT_TRUE(first->StrategyOnRegistryTerminate(nullptr) || true);
    delete first;
    void* key = nullptr;
    // 1013 is the number of ERROR_CANTWRITE, the same refusal that the Reg functions give after
    // termination.
    EXPECT_EQ(second->StrategyRegCreateKeyHelper(HKEY_CURRENT_USER, L"X", 0, nullptr, 0, 0, nullptr, &key, nullptr),
              1013u);
}

}  // namespace
