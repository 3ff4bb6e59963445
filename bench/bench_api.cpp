// A typical program's workload through the Win32 names: 1,000 REG_SZ values under
// HKEY_CURRENT_USER\Software\Bench, beside raw QSettings doing the equivalent.
#include "bench_support.h"

#include "api/handles.h"
#include "stores/registry_lock.h"

#include <varnoth/winreg.h>

#include <benchmark/benchmark.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace {

const QString kGroup = QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/BENCH");

struct Workload {
    std::unique_ptr<QSettings> raw;
    HKEY key = nullptr;
    Workload()
    {
        quietLogs();
        ::setenv("MORV_BASE_HKCU_FULLPATH", benchPath("HKCU.plist").toUtf8().constData(), 1);
        ::setenv("MORV_DELTA_HKCU_FULLPATH", makeHiveFile("HKCU_V1.plist", kGroup, 1000).toUtf8().constData(), 1);
        ::unsetenv("QUARN_MORV_LMEDITMODE");
        raw = std::make_unique<QSettings>(makeHiveFile("raw.plist", kGroup, 1000), varnoth::plist::hiveSettingsFormat());
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    }
};

Workload& workload()
{
    static Workload* w = new Workload;
    return *w;
}

QString rawKey(const wchar_t* name) { return (kGroup + u'/' + QString::fromWCharArray(name)).toUpper(); }

void Raw_Query(benchmark::State& s)
{
    for (auto _ : s)
        benchmark::DoNotOptimize(workload().raw->value(rawKey(L"Value500")).toString().toStdWString());
}
void Api_QueryOnOpenHandle(benchmark::State& s)
{
    wchar_t buffer[64];
    for (auto _ : s) {
        DWORD type = 0, size = sizeof buffer;
        benchmark::DoNotOptimize(
            RegQueryValueEx(workload().key, L"Value500", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size));
    }
}
void Raw_OpenQueryClose(benchmark::State& s)
{
    for (auto _ : s) {
        QSettings& raw = *workload().raw;
        benchmark::DoNotOptimize(raw.contains(QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/BENCH/@")));
        benchmark::DoNotOptimize(raw.value(rawKey(L"Value500")).toString().toStdWString());
    }
}
void Api_OpenQueryClose(benchmark::State& s)
{
    workload();
    wchar_t buffer[64];
    for (auto _ : s) {
        HKEY key = nullptr;
        RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Bench", 0, KEY_READ, &key);
        DWORD type = 0, size = sizeof buffer;
        RegQueryValueEx(key, L"Value500", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(key);
    }
}
void Raw_SetExisting(benchmark::State& s)
{
    for (auto _ : s)
        workload().raw->setValue(rawKey(L"Value500"), QString::fromWCharArray(L"changed text"));
}
void Api_SetExisting(benchmark::State& s)
{
    const wchar_t text[] = L"changed text";
    for (auto _ : s)
        benchmark::DoNotOptimize(
            RegSetValueExW(workload().key, L"Value500", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text));
}
// Writes that alternate over 1,000 keys, each holding one value, so that no two writes in a row
// go to the same key.
constexpr int kAlternatingKeys = 1000;
struct AlternatingKeys {
    std::vector<HKEY> keys;
    AlternatingKeys()
    {
        workload();
        const wchar_t text[] = L"first text";
        for (int i = 0; i < kAlternatingKeys; ++i) {
            HKEY key = nullptr;
            const std::wstring name = L"Software\\Bench\\Many\\K" + std::to_wstring(i);
            RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
            RegSetValueExW(key, L"Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
            keys.push_back(key);
        }
        for (int i = 0; i < kAlternatingKeys; ++i)
            workload().raw->setValue(kGroup + "/MANY/K" + QString::number(i) + "/VALUE", QStringLiteral("first text"));
    }
};
AlternatingKeys& alternating()
{
    static AlternatingKeys* keys = new AlternatingKeys;
    return *keys;
}
void Raw_SetAlternating(benchmark::State& s)
{
    alternating();
    int i = 0;
    for (auto _ : s) {
        const std::wstring name = L"Many\\K" + std::to_wstring(i++ % kAlternatingKeys) + L"\\Value";
        workload().raw->setValue(rawKey(name.c_str()).replace(u'\\', u'/'), QString::fromWCharArray(L"changed text"));
    }
}
void Api_SetAlternating(benchmark::State& s)
{
    const std::vector<HKEY>& keys = alternating().keys;
    const wchar_t text[] = L"changed text";
    std::size_t i = 0;
    for (auto _ : s) {
        benchmark::DoNotOptimize(RegSetValueExW(keys[i++ % keys.size()], L"Value", 0, REG_SZ,
                                                reinterpret_cast<const BYTE*>(text), sizeof text));
    }
}
void Raw_ValueWalk(benchmark::State& s)
{
    QSettings& raw = *workload().raw;
    for (auto _ : s) {
        raw.beginGroup(kGroup);
        for (const QString& name : raw.childKeys())
            benchmark::DoNotOptimize(raw.value(name).toString().toStdWString());
        raw.endGroup();
    }
}
void Api_EnumValueWalk(benchmark::State& s)
{
    wchar_t name[64];
    BYTE data[128];
    for (auto _ : s) {
        for (DWORD index = 0;; ++index) {
            DWORD nameSize = 64, type = 0, size = sizeof data;
            if (RegEnumValueW(workload().key, index, name, &nameSize, nullptr, &type, data, &size) != ERROR_SUCCESS)
                break;
        }
    }
}
void Raw_CreateDelete(benchmark::State& s)
{
    for (auto _ : s) {
        workload().raw->setValue(kGroup + "/SUB/@", QVariant());
        workload().raw->remove(kGroup + "/SUB");
    }
}
void Api_CreateDelete(benchmark::State& s)
{
    for (auto _ : s) {
        HKEY sub = nullptr;
        RegCreateKeyExW(workload().key, L"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
        RegCloseKey(sub);
        RegDeleteKeyW(workload().key, L"Sub");
    }
}
void Raw_FlushAfterOneChange(benchmark::State& s)
{
    int i = 0;
    for (auto _ : s) {
        workload().raw->setValue(rawKey(L"Counter"), ++i);
        workload().raw->sync();
    }
}
void Api_FlushAfterOneChange(benchmark::State& s)
{
    DWORD i = 0;
    for (auto _ : s) {
        ++i;
        RegSetValueExW(workload().key, L"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4);
        RegFlushKey(workload().key);
    }
}

// What every call on a handle pays before it does any work: the registry lock and the handle check.
void Api_LockAndHandleCheck(benchmark::State& s)
{
    HKEY key = workload().key;
    for (auto _ : s) {
        VARNOTH_LOCK_REGISTRY();
        benchmark::DoNotOptimize(varnoth::api::classify(key));
    }
}

BENCHMARK(Api_LockAndHandleCheck);
BENCHMARK(Raw_Query);
BENCHMARK(Api_QueryOnOpenHandle);
BENCHMARK(Raw_OpenQueryClose);
BENCHMARK(Api_OpenQueryClose);
BENCHMARK(Raw_SetExisting);
BENCHMARK(Api_SetExisting);
BENCHMARK(Raw_SetAlternating);
BENCHMARK(Api_SetAlternating);
BENCHMARK(Raw_ValueWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(Api_EnumValueWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(Raw_CreateDelete);
BENCHMARK(Api_CreateDelete);
BENCHMARK(Raw_FlushAfterOneChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(Api_FlushAfterOneChange)->Unit(benchmark::kMicrosecond);

}  // namespace
