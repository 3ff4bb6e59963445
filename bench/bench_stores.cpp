// The hive stores beside raw QSettings on the same kind of file; the reader beside libplist.
#include "bench_support.h"

#include <varnoth/NonSplittedQSettings.h>
#include <varnoth/SplittedQSettings.h>

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The benchmarks here share this group. None of them checks what a lookup returns, so if VALUE500
// were not in the files, the hit benchmarks would silently time misses.
const QString kGroup = QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/BENCH");
const QString kHit = kGroup + "/VALUE500";
const QString kMiss = kGroup + "/MISSING";

// Stores on a 1,000-value file; one copy per store so that no two share QSettings' file cache.
struct Fixture {
    // A plain QSettings using the same hive format, as the baseline for the two stores below.
    std::unique_ptr<QSettings> raw;
    std::unique_ptr<CNonSplittedQSettings> single;
    std::unique_ptr<CSplittedQSettings> layered;
    Fixture()
    {
        // Comes before the stores are opened so that their opening is quiet too.
        quietLogs();
        raw = std::make_unique<QSettings>(makeHiveFile("raw.plist", kGroup, 1000), varnoth::plist::hiveSettingsFormat());
        single = std::make_unique<CNonSplittedQSettings>(makeHiveFile("single.plist", kGroup, 1000).toStdWString());
        // Only the base file is filled with values here; the delta is just given a path.
        layered = std::make_unique<CSplittedQSettings>(makeHiveFile("base.plist", kGroup, 1000).toStdWString(),
                                                       benchPath("delta.plist").toStdWString());
    }
};

// Built at the first call and shared by the value, contains and set benchmarks. It is never
// deleted, so no store's destructor runs at exit.
Fixture& fixture()
{
    static Fixture* f = new Fixture;
    return *f;
}

// DoNotOptimize keeps the compiler from dropping an operation whose result nobody uses.
template <typename Op> void run(benchmark::State& state, Op op)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(op());
}

// The lookups come in threes, the same key and call on each store, and each pays the same small
// cost of fixture(), so the differences lie in the stores.
void Raw_Value_Hit(benchmark::State& s) { run(s, [] { return fixture().raw->value(kHit); }); }
void Single_Value_Hit(benchmark::State& s) { run(s, [] { return fixture().single->value(kHit); }); }
void Layered_Value_Hit(benchmark::State& s) { run(s, [] { return fixture().layered->value(kHit); }); }
// A name absent from the files, so a store has to rule it out everywhere it looks.
void Raw_Value_Miss(benchmark::State& s) { run(s, [] { return fixture().raw->value(kMiss); }); }
void Single_Value_Miss(benchmark::State& s) { run(s, [] { return fixture().single->value(kMiss); }); }
void Layered_Value_Miss(benchmark::State& s) { run(s, [] { return fixture().layered->value(kMiss); }); }
void Raw_Contains_Hit(benchmark::State& s) { run(s, [] { return fixture().raw->contains(kHit); }); }
void Single_Contains_Hit(benchmark::State& s) { run(s, [] { return fixture().single->contains(kHit); }); }
void Layered_Contains_Hit(benchmark::State& s) { run(s, [] { return fixture().layered->contains(kHit); }); }
void Raw_Contains_Miss(benchmark::State& s) { run(s, [] { return fixture().raw->contains(kMiss); }); }
void Single_Contains_Miss(benchmark::State& s) { run(s, [] { return fixture().single->contains(kMiss); }); }
void Layered_Contains_Miss(benchmark::State& s) { run(s, [] { return fixture().layered->contains(kMiss); }); }

// The counter makes each set differ from the one before it. Nothing calls sync in the loop, so
// this times the change and not a save of the file; i is returned because run() needs a value to
// keep.
void Raw_SetValue(benchmark::State& s)
{
    int i = 0;
    run(s, [&] { fixture().raw->setValue(kGroup + "/NEW", ++i); return i; });
}
void Single_SetValue(benchmark::State& s)
{
    int i = 0;
    run(s, [&] { fixture().single->setValue(kGroup + "/NEW", ++i); return i; });
}
void Layered_SetValue(benchmark::State& s)
{
    int i = 0;
    run(s, [&] { fixture().layered->setValue(kGroup + "/NEW", ++i); return i; });
}

// Benchmarks run in the order they are registered. The set benchmarks come last, so the lookups
// above see the shared stores without the NEW value.
BENCHMARK(Raw_Value_Hit);
BENCHMARK(Single_Value_Hit);
BENCHMARK(Layered_Value_Hit);
BENCHMARK(Raw_Value_Miss);
BENCHMARK(Single_Value_Miss);
BENCHMARK(Layered_Value_Miss);
BENCHMARK(Raw_Contains_Hit);
BENCHMARK(Single_Contains_Hit);
BENCHMARK(Layered_Contains_Hit);
BENCHMARK(Raw_Contains_Miss);
BENCHMARK(Single_Contains_Miss);
BENCHMARK(Layered_Contains_Miss);
BENCHMARK(Raw_SetValue);
BENCHMARK(Single_SetValue);
BENCHMARK(Layered_SetValue);

// Listing a group of n values and n sub-groups.
struct ListingFiles {
    // One file per store, for the same reason as in Fixture.
    QString raw, single, base;
};
// Writes all three files whichever one the caller takes, and does so before the caller's timed
// loop starts.
ListingFiles listingFiles(int n)
{
    // The size is part of the name, so the files for 10, 1000 and 10000 do not replace each other.
    const QString tag = QString::number(n);
    return {makeHiveFile("list-raw-" + tag + ".plist", kGroup, n, n),
            makeHiveFile("list-single-" + tag + ".plist", kGroup, n, n),
            makeHiveFile("list-base-" + tag + ".plist", kGroup, n, n)};
}

void Raw_ChildKeysAndValues(benchmark::State& s)
{
    QSettings raw(listingFiles(int(s.range(0))).raw, varnoth::plist::hiveSettingsFormat());
    for (auto _ : s) {
        // QSettings lists relative to the current group, so the group is entered and left in each
        // round; without endGroup the second round would look for the group inside itself.
        raw.beginGroup(kGroup);
        // QSettings lists the sub-groups through childGroups and the values through childKeys, so
        // both calls are needed for a full listing.
        benchmark::DoNotOptimize(raw.childGroups());
        benchmark::DoNotOptimize(raw.childKeys());
        raw.endGroup();
    }
}
void Single_ChildKeysAndValues(benchmark::State& s)
{
    // Opened outside the loop, so that only the listing is timed.
    CNonSplittedQSettings store(listingFiles(int(s.range(0))).single.toStdWString());
    for (auto _ : s) {
        benchmark::DoNotOptimize(store.childKeys(kGroup));
        benchmark::DoNotOptimize(store.childValues(kGroup));
    }
}
void Layered_ChildKeysAndValues(benchmark::State& s)
{
    const int n = int(s.range(0));
    // The n values and n sub-groups are all in the base; no delta file is made here.
    CSplittedQSettings store(listingFiles(n).base.toStdWString(),
                             benchPath("list-delta-" + QString::number(n) + ".plist").toStdWString());
    for (auto _ : s) {
        benchmark::DoNotOptimize(store.childKeys(kGroup));
        benchmark::DoNotOptimize(store.childValues(kGroup));
    }
}
BENCHMARK(Raw_ChildKeysAndValues)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(Single_ChildKeysAndValues)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(Layered_ChildKeysAndValues)->Arg(10)->Arg(1000)->Arg(10000);

// Loading: the bytes of an n-value hive file parsed by our read function and by libplist.
QByteArray hiveBytes(int n)
{
    QFile file(makeHiveFile("load-" + QString::number(n) + ".plist", kGroup, n));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}
void Ours_ReadHiveFile(benchmark::State& s)
{
    // Read into memory first, which leaves the disk out of the timing; both parsers get bytes made
    // in the same way.
    const QByteArray bytes = hiveBytes(int(s.range(0)));
    for (auto _ : s) {
        // A new map for each round, so every parse starts from empty. Destroying it is timed too,
        // as plist_free is for libplist.
        QSettings::SettingsMap map;
        benchmark::DoNotOptimize(varnoth::plist::readHiveBytes(bytes, &map));
    }
    // Counts values rather than files, so the report gives values per second and sizes can be
    // compared.
    s.SetItemsProcessed(s.iterations() * s.range(0));
}
void Libplist_ParseXml(benchmark::State& s)
{
    const QByteArray bytes = hiveBytes(int(s.range(0)));
    for (auto _ : s) {
        plist_t root = nullptr;
        plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &root);
        benchmark::DoNotOptimize(root);
        // The tree belongs to the caller; without this each round would leak a whole document.
        plist_free(root);
    }
    s.SetItemsProcessed(s.iterations() * s.range(0));
}
// Runs with 10, 100, 1000, 10000 and 100000 values.
BENCHMARK(Ours_ReadHiveFile)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Libplist_ParseXml)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);

// Saving: one change, then a sync that rewrites the n-value file.
void Raw_Save(benchmark::State& s)
{
    QSettings raw(makeHiveFile("save-raw-" + QString::number(s.range(0)) + ".plist", kGroup, int(s.range(0))),
                  varnoth::plist::hiveSettingsFormat());
    int i = 0;
    for (auto _ : s) {
        // QSettings writes on sync only when something has changed, so each round needs a new
        // number.
        raw.setValue(kGroup + "/CHANGED", ++i);
        raw.sync();
    }
}
void Layered_Save(benchmark::State& s)
{
    const QString tag = QString::number(s.range(0));
    const QString delta = makeHiveFile("save-delta-" + tag + ".plist", kGroup, int(s.range(0)));
    // No file is made for the base path, so the n values are in the delta, the file named for this
    // size.
    CSplittedQSettings store(benchPath("save-base-missing.plist").toStdWString(), delta.toStdWString());
    int i = 0;
    for (auto _ : s) {
        store.setValue(kGroup + "/CHANGED", ++i);
        store.sync();
    }
}
// The floor under any save: writing a file of the same size as the saved hive and fsyncing it.
void Floor_WriteFsync(benchmark::State& s)
{
    QFile hive(makeHiveFile("save-floor-" + QString::number(s.range(0)) + ".plist", kGroup, int(s.range(0))));
    hive.open(QIODevice::ReadOnly);
    const QByteArray bytes = hive.readAll();
    const QByteArray path = QFile::encodeName(benchPath("floor.bin"));
    for (auto _ : s) {
        // Truncated on every round, so the full contents are written each time, straight to the
        // final name without a rename.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        benchmark::DoNotOptimize(::write(fd, bytes.constData(), std::size_t(bytes.size())));
        ::fsync(fd);
        ::close(fd);
    }
}
// Our part of a save: turning the n-value settings map into the file's bytes.
void Ours_WriteHiveBytes(benchmark::State& s)
{
    QSettings::SettingsMap map;
    // After SkipWithError the loop below runs no rounds, so a failed parse is reported as an error
    // and not as a fast time.
    if (!varnoth::plist::readHiveBytes(hiveBytes(int(s.range(0))), &map))
        s.SkipWithError("hive file does not parse");
    for (auto _ : s)
        benchmark::DoNotOptimize(varnoth::plist::writeHiveBytes(map));
}
// The same two sizes for all four, so that at each size the building of the bytes and the bare
// write can be set against a whole save.
BENCHMARK(Ours_WriteHiveBytes)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(Floor_WriteFsync)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(Raw_Save)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(Layered_Save)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
