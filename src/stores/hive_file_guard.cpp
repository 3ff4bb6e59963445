#include "stores/store_support.h"

#include "plist/settings_format.h"
#include "stores/registry_lock.h"

#include <meskar/meskar.h>

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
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

}  // namespace

QStringList listInGroup(QSettings* settings, const QString& group, QStringList (QSettings::*list)() const)
{
    settings->beginGroup(group);
    QStringList names = (settings->*list)();
    settings->endGroup();
    return names;
}

namespace {

// QSettings saves pending changes by itself from the event loop of its thread, if that thread
// runs one. That save takes the registry lock like every other access to the store, so it
// cannot race with callers on other threads.
class HiveFileSettings final : public QSettings {
public:
    HiveFileSettings(const QString& path) : QSettings(path, plist::hiveSettingsFormat()) {}

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::UpdateRequest)
            return QSettings::event(event);
        VARNOTH_LOCK_REGISTRY();
        return QSettings::event(event);
    }
};

}  // namespace

QSettings* openHiveFile(const std::wstring& path)
{
    return new HiveFileSettings(QString::fromStdWString(path));
}

QString quarantineUnparsableHiveFile(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || file.size() == 0 || !file.open(QIODevice::ReadOnly))
        return QString();
    QSettings::SettingsMap ignored;
    if (plist::readHiveBytes(file.readAll(), &ignored))
        return QString();
    file.close();
    const QString aside = freeCorruptName(path);
    if (!QFile::rename(path, aside)) {
        MESKAR_LOG(kLogError, "Hive file %s does not parse and cannot be moved aside to %s",
                   path.toUtf8().constData(), aside.toUtf8().constData());
        return QString();
    }
    MESKAR_LOG(kLogError, "Hive file %s does not parse; moved it aside to %s and started it empty",
               path.toUtf8().constData(), aside.toUtf8().constData());
    return aside;
}

bool createPrivateFileIfMissing(const QString& path)
{
    if (path.isEmpty() || QFileInfo::exists(path))
        return true;
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

namespace {

// Removes one lock file when it is empty, unheld and older than its writer needs to fill it.
void removeIfAbandoned(const QByteArray& lockName)
{
    const int fd = ::open(lockName.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    // A live writer holds its lock (flock) and fills it at once; only an empty, unheld one is
    // abandoned, and it is given a moment in case its writer is just about to fill it.
    const bool abandoned = ::fstat(fd, &info) == 0 && info.st_size == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (abandoned) {
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        const auto age = std::chrono::system_clock::now() - modified;
        if (age < kFillMoment)
            std::this_thread::sleep_for(kFillMoment - age);
        struct stat again {};
        if (::stat(lockName.constData(), &again) == 0 && again.st_ino == info.st_ino && again.st_size == 0)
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
    QByteArray lockName = QFile::encodeName(QFileInfo(hiveFile).absoluteFilePath() + QStringLiteral(".lock"));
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
