// What the stores share about their hive files: opening them, guarding them, the save rule of
// the machine hive, and the change counter.
#include "stores/hive_file.h"

#include "stores/registry_lock.h"

#include <varnoth/NonSplittedQSettings.h>
#include <varnoth/SplittedQSettings.h>

#include <meskar/meskar.h>

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace varnoth::stores {
namespace {

std::atomic<std::uint64_t> gGeneration{1};
constexpr std::chrono::milliseconds kFillMoment{250};

QString freeCorruptName(const QString& path)
{
    QString candidate = path + QStringLiteral(".corrupt");
    for (int n = 1; QFileInfo::exists(candidate); ++n)
        candidate = path + QStringLiteral(".corrupt.") + QString::number(n);
    return candidate;
}

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

QString lockPathOf(const QString& hiveFile) { return hiveFile + QStringLiteral(".lock"); }

bool isDefaultEntry(const QString& key)
{
    return key == kDefaultEntry || key.endsWith(u'/' + QString(kDefaultEntry));
}

}  // namespace

QString keyOfEntry(const QString& entry)
{
    QString key = entry.left(std::max<qsizetype>(entry.lastIndexOf(u'/'), 0));
    if (isDefaultEntry(entry))
        key = key.left(std::max<qsizetype>(key.lastIndexOf(u'/'), 0));
    return key;
}

bool machineEditMode() { return std::getenv("QUARN_MORV_LMEDITMODE") != nullptr; }

QStringList listInGroup(QSettings* settings, const QString& group, QStringList (QSettings::*list)() const)
{
    settings->beginGroup(group);
    QStringList names = (settings->*list)();
    settings->endGroup();
    return names;
}

HiveFileSettings* openHiveFile(const std::wstring& path, const QString& refusal)
{
    return new HiveFileSettings(QString::fromStdWString(path), refusal);
}

HiveFileSettings* openWritableHiveFile(const std::wstring& path, const QString& refusal)
{
    HiveFileSettings* file = openHiveFile(path, refusal);
    if (!file->openedUnparsable() || !refusal.isEmpty())
        return file;
    delete file;
    const QString aside = quarantineUnparsableHiveFile(QString::fromStdWString(path));
    if (aside.isEmpty())
        return new HiveFileSettings(QString::fromStdWString(path),
                                    QStringLiteral("it does not parse and could not be moved aside"), true);
    return openHiveFile(path);
}

namespace {
// The rule of the machine store made last: -1 before any, else whether it may write.
std::atomic<int> gMachineRule{-1};
}  // namespace

IQSettings* openMachineHive(const std::wstring& path)
{
    const bool writable = machineEditMode();
    gMachineRule.store(writable ? 1 : 0, std::memory_order_relaxed);
    return new CNonSplittedQSettings(
        path, writable ? QString() : QStringLiteral("the machine hive is written only in machine-edit mode"));
}

bool machineHiveWritable()
{
    int rule = gMachineRule.load(std::memory_order_relaxed);
    if (rule < 0) {
        // Asked before any machine store is made: decided now, once, until one is made.
        const int now = machineEditMode() ? 1 : 0;
        rule = gMachineRule.compare_exchange_strong(rule, now, std::memory_order_relaxed) ? now : rule;
    }
    return rule == 1;
}

IQSettings* openReadOnlyHive(const std::wstring& path, const QString& refusal)
{
    return new CNonSplittedQSettings(path, refusal);
}

void allowMachineHiveWrites(IQSettings* store)
{
    VARNOTH_LOCK_REGISTRY();
    if (HiveFileSettings* file = hiveFileOf(store))
        file->allowWrites();
}

bool reloadStore(IQSettings* store, bool unlocked)
{
    VARNOTH_LOCK_REGISTRY();
    HiveFileSettings* file = hiveFileOf(store);
    return file && file->reload(unlocked);
}

void saveHoldingLock(IQSettings* store)
{
    VARNOTH_LOCK_REGISTRY();
    if (HiveFileSettings* file = hiveFileOf(store))
        file->save(true);
    else
        store->sync();
}

void forgetInheritedChanges() { HiveFileSettings::forgetInheritedChanges(); }

bool hasPendingChanges(const IQSettings* store)
{
    VARNOTH_LOCK_REGISTRY();
    const HiveFileSettings* file = hiveFileOf(store);
    return file && file->hasPendingChanges();
}

QString quarantineUnparsableHiveFile(const QString& path)
{
    struct stat info {};
    if (path.isEmpty() || ::stat(encoded(path).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size == 0)
        return QString();
    const QString aside = freeCorruptName(path);
    if (!QFile::rename(path, aside)) {
        MESKAR_LOG(kLogError, "Hive file %s does not parse and cannot be moved aside to %s",
                   path.toUtf8().constData(), aside.toUtf8().constData());
        return QString();
    }
    // The copy holds the user's data: it is private, as every file the stores make.
    struct stat moved {};
    if (::lstat(encoded(aside).constData(), &moved) == 0 && S_ISREG(moved.st_mode))
        ::chmod(encoded(aside).constData(), 0600);
    MESKAR_LOG(kLogError, "Hive file %s does not parse; moved it aside to %s and started it empty",
               path.toUtf8().constData(), aside.toUtf8().constData());
    return aside;
}

SaveOutcome lastSaveOutcome(const IQSettings* store)
{
    VARNOTH_LOCK_REGISTRY();
    const HiveFileSettings* file = hiveFileOf(store);
    return file ? file->lastOutcome() : SaveOutcome{};
}

bool writableByRule(const IQSettings* store)
{
    VARNOTH_LOCK_REGISTRY();
    const HiveFileSettings* file = hiveFileOf(store);
    return !file || file->mayWrite();
}

namespace {

// Removes one lock file when it is empty, unheld and older than its writer needs to fill it.
void removeIfAbandoned(const QByteArray& lockName)
{
    const int fd = ::open(lockName.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return;
    struct stat info {};
    // A live writer holds its lock (flock) and fills it at once; only an empty, unheld one is
    // abandoned, once its writer has had the moment it needs to fill it (never waited for here).
    const bool abandoned = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0 &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (abandoned) {
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        const auto age = std::chrono::system_clock::now() - modified;
        struct stat again {};
        if (age >= kFillMoment && ::stat(lockName.constData(), &again) == 0 && again.st_ino == info.st_ino &&
            again.st_size == 0)
            ::unlink(lockName.constData());
    }
    ::close(fd);
}

}  // namespace

void clearAbandonedSaveLock(const QString& hiveFile)
{
    if (hiveFile.isEmpty())
        return;
    // QLockFile takes a stale lock over under "<lock>.rmlock", itself guarded the same way: a
    // writer killed there leaves an empty lock one or more levels down.
    QByteArray lockName = encoded(lockPathOf(QFileInfo(hiveFile).absoluteFilePath()));
    std::vector<QByteArray> chain;
    for (int level = 0; level < 8 && ::access(lockName.constData(), F_OK) == 0; ++level) {
        chain.push_back(lockName);
        lockName += ".rmlock";
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        removeIfAbandoned(*it);
}

std::uint64_t changeGeneration() { return gGeneration.load(std::memory_order_acquire); }

void noteStoreChanged() { gGeneration.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace varnoth::stores
