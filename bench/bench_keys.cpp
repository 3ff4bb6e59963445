// Key objects beside raw QSettings doing the equivalent work on the same kind of file.
#include "bench_support.h"

#include <varnoth/NonSplittedQSettings.h>
#include <varnoth/RegSettings.h>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

namespace {

const QString kGroup = QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/BENCH");

struct Hive {
    std::unique_ptr<QSettings> raw;
    std::unique_ptr<CNonSplittedQSettings> store;
    std::unique_ptr<CRegSettings> key;
};

Hive makeHive(const QString& tag, int values, int subkeys)
{
    quietLogs();
    Hive hive;
    hive.raw = std::make_unique<QSettings>(makeHiveFile("raw-" + tag + ".plist", kGroup, values, subkeys),
                                           varnoth::plist::hiveSettingsFormat());
    hive.store = std::make_unique<CNonSplittedQSettings>(
        makeHiveFile("keys-" + tag + ".plist", kGroup, values, subkeys).toStdWString());
    hive.key = std::make_unique<CRegSettings>(L"HKEY_CURRENT_USER\\Software\\Bench", hive.store.get(), false);
    const qint32 number = 7;
    hive.key->SetValue(L"Number", 4, reinterpret_cast<const unsigned char*>(&number), 4);
    hive.raw->setValue(kGroup + "/NUMBER", 7);
    return hive;
}

Hive& standard()
{
    static Hive* hive = new Hive(makeHive("standard", 1000, 0));
    return *hive;
}

void Raw_Value_String(benchmark::State& s)
{
    const wchar_t* name = L"Value500";
    for (auto _ : s) {
        const QString key = (kGroup + u'/' + QString::fromWCharArray(name)).toUpper();
        benchmark::DoNotOptimize(standard().raw->value(key).toString().toStdWString());
    }
}
void Key_GetValue_String(benchmark::State& s)
{
    wchar_t buffer[64];
    for (auto _ : s) {
        unsigned int type = 0, size = sizeof buffer;
        benchmark::DoNotOptimize(standard().key->GetValue(L"Value500", &type, buffer, &size));
    }
}
void Raw_Value_Dword(benchmark::State& s)
{
    for (auto _ : s) {
        const QString key = (kGroup + u'/' + QString::fromWCharArray(L"Number")).toUpper();
        benchmark::DoNotOptimize(standard().raw->value(key).toInt());
    }
}
void Key_GetValue_Dword(benchmark::State& s)
{
    for (auto _ : s) {
        qint32 out = 0;
        unsigned int type = 0, size = 4;
        benchmark::DoNotOptimize(standard().key->GetValue(L"Number", &type, &out, &size));
    }
}
void Raw_Value_Missing(benchmark::State& s)
{
    for (auto _ : s) {
        const QString key = (kGroup + u'/' + QString::fromWCharArray(L"Missing")).toUpper();
        benchmark::DoNotOptimize(standard().raw->value(key));
    }
}
void Key_GetValue_Missing(benchmark::State& s)
{
    for (auto _ : s) {
        unsigned int size = 0;
        benchmark::DoNotOptimize(standard().key->GetValue(L"Missing", nullptr, nullptr, &size));
    }
}
void Raw_SetValue(benchmark::State& s)
{
    int i = 0;
    for (auto _ : s)
        standard().raw->setValue((kGroup + u'/' + QString::fromWCharArray(L"Counter")).toUpper(), ++i);
}
void Key_SetValue(benchmark::State& s)
{
    qint32 i = 0;
    for (auto _ : s) {
        ++i;
        benchmark::DoNotOptimize(standard().key->SetValue(L"Counter", 4, reinterpret_cast<const unsigned char*>(&i), 4));
    }
}
void Key_CreateKey_Existing(benchmark::State& s)
{
    for (auto _ : s) {
        CRegSettings key(L"HKEY_CURRENT_USER\\Software", standard().store.get(), false);
        benchmark::DoNotOptimize(key.CreateKey(L"Bench", nullptr));
    }
}
void Key_CreateKey_New(benchmark::State& s)
{
    int i = 0;
    for (auto _ : s) {
        CRegSettings key(L"HKEY_CURRENT_USER\\Software\\Bench", standard().store.get(), false);
        const std::wstring name = L"New" + std::to_wstring(++i);
        benchmark::DoNotOptimize(key.CreateKey(name.c_str(), nullptr));
    }
}
BENCHMARK(Raw_Value_String);
BENCHMARK(Key_GetValue_String);
BENCHMARK(Raw_Value_Dword);
BENCHMARK(Key_GetValue_Dword);
BENCHMARK(Raw_Value_Missing);
BENCHMARK(Key_GetValue_Missing);
BENCHMARK(Raw_SetValue);
BENCHMARK(Key_SetValue);
BENCHMARK(Key_CreateKey_Existing);
BENCHMARK(Key_CreateKey_New);

// Full walks of a key with n values and n subkeys, as a program enumerates them.
Hive& walkHive(int n)
{
    static std::map<int, Hive>* hives = new std::map<int, Hive>;
    auto it = hives->find(n);
    if (it == hives->end())
        it = hives->emplace(n, makeHive("walk-" + QString::number(n), n, n)).first;
    return it->second;
}

void Raw_ValueWalk(benchmark::State& s)
{
    QSettings& raw = *walkHive(int(s.range(0))).raw;
    for (auto _ : s) {
        raw.beginGroup(kGroup);
        for (const QString& name : raw.childKeys())
            benchmark::DoNotOptimize(raw.value(name).toString().toStdWString());
        raw.endGroup();
    }
    s.SetItemsProcessed(s.iterations() * s.range(0));
}
void Key_EnumValueWalk(benchmark::State& s)
{
    CRegSettings& key = *walkHive(int(s.range(0))).key;
    wchar_t name[64];
    unsigned char data[128];
    for (auto _ : s) {
        for (unsigned int index = 0;; ++index) {
            unsigned int nameSize = 64, type = 0, size = sizeof data;
            if (key.EnumValue(index, name, &nameSize, &type, data, &size) == 259)
                break;
        }
    }
    s.SetItemsProcessed(s.iterations() * s.range(0));
}
void Raw_SubkeyWalk(benchmark::State& s)
{
    QSettings& raw = *walkHive(int(s.range(0))).raw;
    for (auto _ : s) {
        raw.beginGroup(kGroup);
        for (const QString& name : raw.childGroups())
            benchmark::DoNotOptimize(name.toStdWString());
        raw.endGroup();
    }
    s.SetItemsProcessed(s.iterations() * s.range(0));
}
void Key_EnumKeyWalk(benchmark::State& s)
{
    CRegSettings& key = *walkHive(int(s.range(0))).key;
    wchar_t name[64];
    for (auto _ : s) {
        key.clearSubKeyCache();  // each walk lists the subkeys afresh, as the raw walk does
        for (unsigned int index = 0;; ++index) {
            unsigned int nameSize = 64;
            if (key.EnumKey(index, name, &nameSize) == 259)
                break;
        }
    }
    s.SetItemsProcessed(s.iterations() * s.range(0));
}
BENCHMARK(Raw_ValueWalk)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Key_EnumValueWalk)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Raw_SubkeyWalk)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Key_EnumKeyWalk)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);

}  // namespace
