// Key objects beside raw QSettings doing the equivalent work on the same kind of file.
#include "bench_support.h"

#include <varnoth/NonSplittedQSettings.h>
#include <varnoth/RegSettings.h>
#include <varnoth/SplittedQSettings.h>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Measures key objects (CRegSettings over a store) against QSettings on hive files filled in the
// same way: single reads and writes, full walks, cost by hive size, and loading a file up to its
// first query. makeHive builds a raw object, a store and a key object together, and standard() and
// walkHive() keep such sets for the whole run, so that building them is not repeated. Benchmarks
// on the same set see each other's writes. The start-up pair shares nothing: it loads a new file
// copy in each iteration.
const QString kGroup = QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/BENCH");

// The key object works through a plain pointer to the store, so the store must outlive it. Members
// are destroyed in reverse order, which takes the key first; keep it declared after the store.
// Moving a Hive is fine, as the store itself stays where it is on the heap.
struct Hive {
    std::unique_ptr<QSettings> raw;
    std::unique_ptr<CNonSplittedQSettings> store;
    std::unique_ptr<CRegSettings> key;
};

Hive makeHive(const QString& tag, int values, int subkeys)
{
    quietLogs();
    Hive hive;
    // Two files with the same contents, told apart by their prefix, so that the raw object and the
    // store never write to the same one. The tag keeps the files of different sets apart.
    hive.raw = std::make_unique<QSettings>(makeHiveFile("raw-" + tag + ".plist", kGroup, values, subkeys),
                                           varnoth::plist::hiveSettingsFormat());
    hive.store = std::make_unique<CNonSplittedQSettings>(
        makeHiveFile("keys-" + tag + ".plist", kGroup, values, subkeys).toStdWString());
    hive.key = std::make_unique<CRegSettings>(L"HKEY_CURRENT_USER\\Software\\Bench", hive.store.get(), false);
    const qint32 number = 7;
    // The first 4 is the value's type and the last its size in bytes. The raw side gets the same
    // number, so the Dword pair reads equal data.
    hive.key->SetValue(L"Number", 4, reinterpret_cast<const unsigned char*>(&number), 4);
    hive.raw->setValue(kGroup + "/NUMBER", 7);
    return hive;
}

// Holds 1,000 values and no subkeys at first; the write and create benchmarks add to it as they
// run.
Hive& standard()
{
    static Hive* hive = new Hive(makeHive("standard", 1000, 0));
    return *hive;
}

void Raw_Value_String(benchmark::State& s)
{
    const wchar_t* name = L"Value500";
    for (auto _ : s) {
        // Forming the key from a wide name is timed on purpose of the comparison: the key object
        // also starts from a wide name, and both sides end with wide text.
        const QString key = (kGroup + u'/' + QString::fromWCharArray(name)).toUpper();
        benchmark::DoNotOptimize(standard().raw->value(key).toString().toStdWString());
    }
}
void Key_GetValue_String(benchmark::State& s)
{
    wchar_t buffer[64];
    for (auto _ : s) {
        // The size is the buffer's room in bytes on the way in and is written by the call, so it
        // is set again for each iteration.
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
        // No such value was stored, so QSettings returns an invalid QVariant; the key object's
        // counterpart asks with no buffer and a size of 0.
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
    // Counting up gives each write a value different from the one before it.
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
        // A new object for each iteration, so that CreateKey starts from Software each time. Its
        // construction is part of the figure.
        CRegSettings key(L"HKEY_CURRENT_USER\\Software", standard().store.get(), false);
        benchmark::DoNotOptimize(key.CreateKey(L"Bench", nullptr));
    }
}
void Key_CreateKey_New(benchmark::State& s)
{
    int i = 0;
    for (auto _ : s) {
        CRegSettings key(L"HKEY_CURRENT_USER\\Software\\Bench", standard().store.get(), false);
        // The number in the name goes up with each iteration, so that within a run no name comes
        // twice: New1, New2 and so on.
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
    // One set for each n, built at the first request and then reused by the walks and the by-size
    // benchmarks. std::map keeps its elements in place when others are added, so a returned
    // reference stays valid after a later call with another n.
    static std::map<int, Hive>* hives = new std::map<int, Hive>;
    auto it = hives->find(n);
    if (it == hives->end())
        it = hives->emplace(n, makeHive("walk-" + QString::number(n), n, n)).first;
    return it->second;
}

void Raw_ValueWalk(benchmark::State& s)
{
    // Fetched before the loop, so that building a hive of up to 100,000 values and subkeys is not
    // timed.
    QSettings& raw = *walkHive(int(s.range(0))).raw;
    for (auto _ : s) {
        raw.beginGroup(kGroup);
        for (const QString& name : raw.childKeys())
            benchmark::DoNotOptimize(raw.value(name).toString().toStdWString());
        // Leaves the group again; without this the next beginGroup would nest inside it and
        // childKeys would list nothing.
        raw.endGroup();
    }
    // Each walk counts as n items, so 50 iterations at n = 1,000 report 50,000, and the rates of
    // different sizes can be compared.
    s.SetItemsProcessed(s.iterations() * s.range(0));
}
void Key_EnumValueWalk(benchmark::State& s)
{
    CRegSettings& key = *walkHive(int(s.range(0))).key;
    wchar_t name[64];
    unsigned char data[128];
    for (auto _ : s) {
        for (unsigned int index = 0;; ++index) {
            // In characters for the name and in bytes for the data; both are reset because the
            // call writes the lengths back.
            unsigned int nameSize = 64, type = 0, size = sizeof data;
            // Only 259 ends the walk. Another result moves on to the next index, so a value that
            // did not fit would be passed over and not cut the walk short.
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
// Range with a multiplier of 10 gives five sizes: 10, 100, 1,000, 10,000 and 100,000.
BENCHMARK(Raw_ValueWalk)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Key_EnumValueWalk)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Raw_SubkeyWalk)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Key_EnumKeyWalk)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);

// Per-operation cost against the hive's size: a key with n values and n subkeys.
void Key_GetValueBySize(benchmark::State& s)
{
    CRegSettings& key = *walkHive(int(s.range(0))).key;
    wchar_t buffer[64];
    for (auto _ : s) {
        unsigned int type = 0, size = sizeof buffer;
        // The same name at every size, so that only the number of values and subkeys around it
        // changes.
        benchmark::DoNotOptimize(key.GetValue(L"Value5", &type, buffer, &size));
    }
}
void Key_SetValueBySize(benchmark::State& s)
{
    CRegSettings& key = *walkHive(int(s.range(0))).key;
    // The letter x and its terminator as two wide characters of 4 bytes each, low byte first: 8
    // bytes in all. This fits a 4-byte wchar_t on a little-endian machine.
    const std::vector<unsigned char> text = {'x', 0, 0, 0, 0, 0, 0, 0};
    for (auto _ : s)
        benchmark::DoNotOptimize(key.SetValue(L"Value5", 1, text.data(), unsigned(text.size())));
}
void Key_CreateDeleteBySize(benchmark::State& s)
{
    Hive& hive = walkHive(int(s.range(0)));
    for (auto _ : s) {
        CRegSettings sub(L"HKEY_CURRENT_USER\\Software\\Bench", hive.store.get(), false);
        sub.CreateKey(L"Transient", nullptr);
        // Deletes by name below Bench, the key that hive.key stands on. The subkey is gone before
        // the next iteration, so the hive keeps its size however long the benchmark runs.
        benchmark::DoNotOptimize(hive.key->DeleteKey(L"Transient"));
    }
}
BENCHMARK(Key_GetValueBySize)->RangeMultiplier(10)->Range(10, 100000);
BENCHMARK(Key_SetValueBySize)->RangeMultiplier(10)->Range(10, 100000);
BENCHMARK(Key_CreateDeleteBySize)->RangeMultiplier(10)->Range(10, 100000);

// Start-up to the first query: loading a hive file of n values and reading one, through the
// user hive's store and a key object beside raw QSettings. Each iteration loads a copy of its
// own, so that QSettings' cache of parsed files never answers.
QString freshCopy(const QString& original, int* counter)
{
    // The counter goes up first, so the names are .copy1, .copy2 and so on. QFile::copy does not
    // overwrite, so the callers remove each copy after use; a later run that counts from 1 again
    // then finds the names free.
    const QString copy = original + ".copy" + QString::number(++*counter);
    QFile::copy(original, copy);
    return copy;
}
void Raw_StartupToFirstQuery(benchmark::State& s)
{
    const QString original = makeHiveFile("start-raw-" + QString::number(s.range(0)) + ".plist", kGroup, int(s.range(0)));
    int counter = 0;
    for (auto _ : s) {
        // Copying and removing the file are kept out of the time; loading, the query and the
        // destructor are in it.
        s.PauseTiming();
        const QString file = freshCopy(original, &counter);
        s.ResumeTiming();
        {
            // The inner block destroys the QSettings object before its file is removed, and while
            // the clock is still running.
            QSettings raw(file, varnoth::plist::hiveSettingsFormat());
            benchmark::DoNotOptimize(raw.value((kGroup + u'/' + QString::fromWCharArray(L"Value5")).toUpper()));
        }
        s.PauseTiming();
        QFile::remove(file);
        s.ResumeTiming();
    }
}
void Key_StartupToFirstQuery(benchmark::State& s)
{
    const QString original = makeHiveFile("start-keys-" + QString::number(s.range(0)) + ".plist", kGroup, int(s.range(0)));
    // A path where no hive is written here, so that the values come from the delta file alone, the
    // copy passed as the store's second argument.
    const std::wstring base = benchPath("start-base-missing.plist").toStdWString();
    int counter = 0;
    for (auto _ : s) {
        s.PauseTiming();
        const QString file = freshCopy(original, &counter);
        s.ResumeTiming();
        {
            CSplittedQSettings store(base, file.toStdWString());
            // Declared after the store it points to, so it is destroyed first when the block ends.
            CRegSettings key(L"HKEY_CURRENT_USER\\Software\\Bench", &store, false);
            wchar_t buffer[64];
            unsigned int type = 0, size = sizeof buffer;
            benchmark::DoNotOptimize(key.GetValue(L"Value5", &type, buffer, &size));
        }
        s.PauseTiming();
        QFile::remove(file);
        s.ResumeTiming();
    }
}
// Opening a key, checking it exists and reading one value, when the values live in the layered
// store's base file (an installed hive) and the delta file holds nothing: every lookup misses the
// delta first. Raw: the same file, one lookup for the key's entry and one for the value.
struct BaseFileHive {
    // Two files with the same 1,000 values. The store gets its file as the base, the first
    // argument, and a path without a hive as the delta.
    std::unique_ptr<QSettings> raw;
    std::unique_ptr<CSplittedQSettings> store;
    BaseFileHive()
    {
        quietLogs();
        raw = std::make_unique<QSettings>(makeHiveFile("base-raw.plist", kGroup, 1000), varnoth::plist::hiveSettingsFormat());
        store = std::make_unique<CSplittedQSettings>(makeHiveFile("base-keys.plist", kGroup, 1000).toStdWString(),
                                                     benchPath("base-delta-missing.plist").toStdWString());
    }
};
BaseFileHive& baseFileHive()
{
    static BaseFileHive* hive = new BaseFileHive;
    return *hive;
}
void Raw_OpenQueryCloseInBaseFile(benchmark::State& s)
{
    QSettings& raw = *baseFileHive().raw;
    for (auto _ : s) {
        // The counterpart of Exist() on the other side: the key counts as present when its @ entry
        // is there.
        benchmark::DoNotOptimize(raw.contains((kGroup + "/@")));
        const QString key = (kGroup + u'/' + QString::fromWCharArray(L"Value500")).toUpper();
        benchmark::DoNotOptimize(raw.value(key).toString().toStdWString());
    }
}
void Key_OpenQueryCloseInBaseFile(benchmark::State& s)
{
    // The store stays with the fixture; the key objects made in the loop only borrow it, and it
    // outlives each of them.
    IQSettings* store = baseFileHive().store.get();
    wchar_t buffer[64];
    for (auto _ : s) {
        CRegSettings key(L"HKEY_CURRENT_USER\\Software\\Bench", store, false);
        benchmark::DoNotOptimize(key.Exist());
        unsigned int type = 0, size = sizeof buffer;
        benchmark::DoNotOptimize(key.GetValue(L"Value500", &type, buffer, &size));
    }
}
BENCHMARK(Raw_OpenQueryCloseInBaseFile);
BENCHMARK(Key_OpenQueryCloseInBaseFile);

// Three sizes a factor of 10 apart, to show how the loading time grows with the file.
BENCHMARK(Raw_StartupToFirstQuery)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(Key_StartupToFirstQuery)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
