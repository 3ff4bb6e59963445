// The prototype behind docs/journal.md: saves whose cost follows the change. A hive file stays as
// it is; each save appends its changes as checksummed records to a journal beside it, and a fold
// rewrites the hive with the journal applied and starts the journal afresh. Nothing here is part
// of the library: the figures are the costs of each step on this machine, beside a full save.
// Run: build/bench/bench_journal
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kGroup = QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/BENCH");

std::uint32_t crc32(const char* data, std::size_t size)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        c = table[(c ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// One record: length of what follows the checksum, CRC-32 of it, then the operation ('S' set,
// 'D' delete a subtree), the settings key and the value's text form, each length-prefixed.
enum class Op : char { Set = 'S', Delete = 'D' };

void appendField(QByteArray* out, const QByteArray& field)
{
    const auto size = std::uint32_t(field.size());
    out->append(reinterpret_cast<const char*>(&size), 4);
    out->append(field);
}

QByteArray record(Op op, const QString& key, const QString& value)
{
    QByteArray body(1, char(op));
    appendField(&body, key.toUtf8());
    appendField(&body, value.toUtf8());
    QByteArray out;
    const auto size = std::uint32_t(body.size());
    const std::uint32_t sum = crc32(body.constData(), std::size_t(body.size()));
    out.append(reinterpret_cast<const char*>(&size), 4);
    out.append(reinterpret_cast<const char*>(&sum), 4);
    out.append(body);
    return out;
}

void removeSubtree(QSettings::SettingsMap* map, const QString& key)
{
    map->remove(key);
    const QString prefix = key + u'/';
    for (auto it = map->lowerBound(prefix); it != map->end() && it.key().startsWith(prefix);)
        it = map->erase(it);
}

// Applies the whole records in bytes from offset on; returns where the last whole, checksummed
// record ends (a torn tail stops the replay there).
qsizetype replay(const QByteArray& bytes, qsizetype offset, QSettings::SettingsMap* map)
{
    while (offset + 8 <= bytes.size()) {
        std::uint32_t size = 0, sum = 0;
        std::memcpy(&size, bytes.constData() + offset, 4);
        std::memcpy(&sum, bytes.constData() + offset + 4, 4);
        const char* body = bytes.constData() + offset + 8;
        if (offset + 8 + qsizetype(size) > bytes.size() || crc32(body, size) != sum)
            break;
        std::uint32_t keySize = 0, valueSize = 0;
        std::memcpy(&keySize, body + 1, 4);
        const QString key = QString::fromUtf8(body + 5, qsizetype(keySize));
        std::memcpy(&valueSize, body + 5 + keySize, 4);
        const QString value = QString::fromUtf8(body + 9 + keySize, qsizetype(valueSize));
        if (body[0] == char(Op::Set))
            map->insert(key, value);
        else
            removeSubtree(map, key);
        offset += 8 + qsizetype(size);
    }
    return offset;
}

QByteArray journalOf(int records)
{
    QByteArray bytes;
    for (int i = 0; i < records; ++i)
        bytes += record(Op::Set, kGroup + "/CHANGED" + QString::number(i % 100), QStringLiteral("changed text %1").arg(i));
    return bytes;
}

QSettings::SettingsMap hiveMap(int values)
{
    QFile file(makeHiveFile("journal-" + QString::number(values) + ".plist", kGroup, values));
    file.open(QIODevice::ReadOnly);
    QSettings::SettingsMap map;
    varnoth::plist::readHiveBytes(file.readAll(), &map);
    return map;
}

// The whole-file save: temporary written and fsynced, renamed over the hive, folder fsynced.
void replaceFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".tmp";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    benchmark::DoNotOptimize(::write(fd, bytes.constData(), std::size_t(bytes.size())));
    ::fsync(fd);
    ::close(fd);
    ::rename(temporary.constData(), target.constData());
    const int folder = ::open(QFile::encodeName(benchDir().path()).constData(), O_RDONLY | O_DIRECTORY);
    ::fsync(folder);
    ::close(folder);
}

// A save after one change, as the library makes it today in its cheapest form: the hive's bytes
// from the map, written whole. Its floor is the same without the writer.
void Today_SaveAfterOneChange(benchmark::State& s)
{
    QSettings::SettingsMap map = hiveMap(int(s.range(0)));
    const QString path = benchPath("today.plist");
    int i = 0;
    for (auto _ : s) {
        map.insert(kGroup + "/CHANGED", QStringLiteral("changed text %1").arg(++i));
        replaceFile(path, varnoth::plist::writeHiveBytes(map));
    }
}
void Floor_WriteFsyncRename(benchmark::State& s)
{
    const QByteArray bytes = varnoth::plist::writeHiveBytes(hiveMap(int(s.range(0))));
    const QString path = benchPath("floor.plist");
    for (auto _ : s)
        replaceFile(path, bytes);
}

// A save after one change with the journal: the record appended under the hive's lock, after
// reading what other processes appended since (nothing here: a stat and no read), then
// fdatasync. No hive is involved: its cost does not depend on the hive's size.
void Journal_SaveAfterOneChange(benchmark::State& s)
{
    const QByteArray path = QFile::encodeName(benchPath("append.journal"));
    const QByteArray lockPath = path + ".lock";
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0600);
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT, 0600);
    off_t known = 0;
    int i = 0;
    for (auto _ : s) {
        const QByteArray bytes = record(Op::Set, kGroup + "/CHANGED", QStringLiteral("changed text %1").arg(++i));
        ::lockf(lock, F_LOCK, 0);
        struct stat info {};
        ::fstat(fd, &info);
        benchmark::DoNotOptimize(info.st_size != known);  // another process's records to read first
        benchmark::DoNotOptimize(::write(fd, bytes.constData(), std::size_t(bytes.size())));
        ::fdatasync(fd);
        known = info.st_size + bytes.size();
        ::lockf(lock, F_ULOCK, 0);
    }
    s.counters["record_bytes"] = double(record(Op::Set, kGroup + "/CHANGED", QStringLiteral("changed text 1")).size());
    ::close(lock);
    ::close(fd);
}

// Folding: a journal of n records applied to the 100,000-value hive in memory, the hive written
// whole, and the journal started afresh. The dearest step, paid once per n changes.
void Journal_Fold(benchmark::State& s)
{
    const QSettings::SettingsMap original = hiveMap(100000);
    const QByteArray journal = journalOf(int(s.range(0)));
    const QString path = benchPath("fold.plist");
    const QByteArray journalPath = QFile::encodeName(benchPath("fold.journal"));
    QSettings::SettingsMap map;
    for (auto _ : s) {
        s.PauseTiming();
        // The store's own map is never shared: making (and dropping) a copy is not the fold's cost.
        map = original;
        map.detach();
        s.ResumeTiming();
        replay(journal, 0, &map);
        replaceFile(path, varnoth::plist::writeHiveBytes(map));
        const int fd = ::open(journalPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::fdatasync(fd);
        ::close(fd);
    }
}

// Another process catching up: reading and applying the n records appended since its last
// read, against reloading the whole 100,000-value hive as it does today.
void Journal_CatchUp(benchmark::State& s)
{
    QSettings::SettingsMap map = hiveMap(100000);
    const QByteArray journal = journalOf(int(s.range(0)));
    for (auto _ : s)
        benchmark::DoNotOptimize(replay(journal, 0, &map));
}
void Today_ReloadWholeHive(benchmark::State& s)
{
    QFile file(makeHiveFile("reload.plist", kGroup, 100000));
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    for (auto _ : s) {
        QSettings::SettingsMap map;
        benchmark::DoNotOptimize(varnoth::plist::readHiveBytes(bytes, &map));
    }
}

// A torn tail (a writer killed inside its append) is found by its checksum: the replay stops at
// the last whole record, which the next writer truncates the journal to.
void Journal_TornTailIsFound(benchmark::State& s)
{
    QByteArray journal = journalOf(100);
    const qsizetype whole = journal.size();
    journal += record(Op::Set, kGroup + "/TORN", QStringLiteral("never saved")).left(20);
    for (auto _ : s) {
        QSettings::SettingsMap map;
        const qsizetype end = replay(journal, 0, &map);
        if (end != whole || map.contains(kGroup + "/TORN"))
            s.SkipWithError("the torn record was applied");
    }
}

BENCHMARK(Floor_WriteFsyncRename)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(Today_SaveAfterOneChange)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(Journal_SaveAfterOneChange)->Unit(benchmark::kMillisecond);
BENCHMARK(Journal_Fold)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(Journal_CatchUp)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Today_ReloadWholeHive)->Unit(benchmark::kMillisecond);
BENCHMARK(Journal_TornTailIsFound)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    quietLogs();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
