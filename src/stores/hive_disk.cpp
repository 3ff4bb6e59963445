#include "stores/hive_disk.h"

#include "plist/settings_format.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace varnoth::stores::disk {
namespace {

using Clock = std::chrono::steady_clock;

// A lock file that its writer has created but not filled yet is left alone this long.
constexpr std::chrono::milliseconds kFillMoment{250};
// A lock naming a live process but held by nobody (a writer without flock) is stale after this,
// as other writers of the format judge it.
constexpr std::chrono::seconds kUnheldLockAge{30};
// How long a save waits for another process's save before it gives up (and is tried again).
constexpr std::chrono::seconds kLockPatience{20};

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString failure(const char* step, int error)
{
    return QStringLiteral("%1 failed: %2").arg(QString::fromLatin1(step), errorText(error));
}

FileIdentity identityFrom(const struct stat& info)
{
    FileIdentity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.seconds = info.st_mtim.tv_sec;
    identity.nanoseconds = info.st_mtim.tv_nsec;
    identity.changeSeconds = info.st_ctim.tv_sec;
    identity.changeNanoseconds = info.st_ctim.tv_nsec;
    identity.size = info.st_size;
    identity.mode = info.st_mode;
    identity.owner = info.st_uid;
    return identity;
}

bool writeAll(int fd, const char* data, std::size_t size, int* error)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *error = written < 0 ? errno : EIO;
            return false;
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

std::chrono::system_clock::duration ageOf(const struct stat& info)
{
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    return std::chrono::system_clock::now() - modified;
}

QByteArray hostName()
{
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? QByteArray(name) : QByteArray();
}

// What the lock's owner wrote into it: "pid\nprogram\nhost\n".
bool ownerIsGone(const QByteArray& content)
{
    const QList<QByteArray> lines = content.split('\n');
    bool ok = false;
    const long long pid = lines.value(0).toLongLong(&ok);
    if (!ok || pid <= 0)
        return false;
    if (lines.size() > 2 && !lines.at(2).isEmpty() && lines.at(2) != hostName())
        return false;  // another machine's writer: only its age can tell
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Whether the existing lock at path is stale, and removed: then the caller tries again at once.
bool removeIfStale(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT;  // released meanwhile
    bool stale = false;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        char buffer[512];
        const ssize_t length = ::pread(fd, buffer, sizeof buffer, 0);
        const QByteArray content(buffer, length > 0 ? int(length) : 0);
        if (content.isEmpty())
            stale = ageOf(info) >= kFillMoment;
        else
            stale = ownerIsGone(content) || ageOf(info) >= kUnheldLockAge;
        // Only the file looked at goes, not one another writer made in its place meanwhile.
        struct stat again {};
        stale = stale && ::stat(path.constData(), &again) == 0 && again.st_ino == info.st_ino &&
                again.st_dev == info.st_dev && ::unlink(path.constData()) == 0;
    }
    ::close(fd);
    return stale;
}

// Watches the lock at path for up to a few milliseconds, closely, for its release (its holder's
// flock let go, or the file removed); whether it was released, so that taking it is tried at once.
// Never a blocking flock: a forked child shares its parent's lock descriptor and would wait for
// itself.
bool waitForRelease(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT;
    struct stat held {};
    bool released = false;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode)) {
        for (int look = 0; look < 10 && !released; ++look) {
            struct stat now {};
            released = ::stat(path.constData(), &now) != 0 || now.st_ino != held.st_ino ||
                       (held.st_size > 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0);
            if (!released)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    ::close(fd);
    return released;
}

QByteArray ownerText()
{
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    return QByteArray::number(qint64(::getpid())) + '\n' + program.toUtf8() + '\n' + hostName() + '\n';
}

int flushFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

// A temporary in the target's folder: unnamed until it is complete where the file system allows.
struct Temporary {
    int fd = -1;
    bool unnamed = false;
    QByteArray name;  // once named

    ~Temporary()
    {
        if (!name.isEmpty())
            ::unlink(name.constData());
        if (fd >= 0)
            ::close(fd);
    }
};

QString openTemporary(const QByteArray& target, const QByteArray& folder, Temporary* temporary)
{
    temporary->fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (temporary->fd >= 0) {
        temporary->unnamed = true;
        return QString();
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return failure("open", errno);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%d.%d.tmp", int(::getpid()), attempt);
        const QByteArray name = target + suffix;
        temporary->fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (temporary->fd >= 0) {
            temporary->name = name;
            return QString();
        }
        if (errno != EEXIST)
            return failure("open", errno);
    }
    return failure("open", EEXIST);
}

// Gives the complete temporary a name beside the target, to rename it from.
QString nameTemporary(const QByteArray& target, Temporary* temporary)
{
    if (!temporary->unnamed)
        return QString();
    char descriptor[64];
    std::snprintf(descriptor, sizeof descriptor, "/proc/self/fd/%d", temporary->fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%d.%d.tmp", int(::getpid()), attempt);
        const QByteArray name = target + suffix;
        if (::linkat(AT_FDCWD, descriptor, AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
            temporary->name = name;
            return QString();
        }
        if (errno != EEXIST)
            return failure("link", errno);
    }
    return failure("link", EEXIST);
}

}  // namespace

FileIdentity identityOf(const QString& path)
{
    struct stat info {};
    if (path.isEmpty() || ::stat(encoded(path).constData(), &info) != 0)
        return {};
    return identityFrom(info);
}

ReadResult readHive(const QString& path)
{
    ReadResult result;
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        result.error = S_ISREG(info.st_mode) ? errno : EINVAL;
        ::close(fd);
        return result;
    }
    result.opened = true;
    result.identity = identityFrom(info);
    QByteArray bytes;
    bytes.resize(qsizetype(info.st_size));
    qsizetype got = 0;
    for (;;) {
        if (got == bytes.size())
            bytes.resize(bytes.size() + 4096);  // the file grew after fstat: read to its end
        const ssize_t n = ::read(fd, bytes.data() + got, std::size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    bytes.truncate(got);
    result.parsed = bytes.isEmpty() || plist::readHiveBytes(std::move(bytes), &result.entries);
    return result;
}

QString SaveLock::acquire(const QString& hiveFile)
{
    release();
    const QByteArray path = encoded(hiveFile) + ".lock";
    const auto deadline = Clock::now() + kLockPatience;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        // 0600 at creation: never writable by others, whatever the umask.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX | LOCK_NB);
            const QByteArray owner = ownerText();
            int error = 0;
            if (!writeAll(fd, owner.constData(), std::size_t(owner.size()), &error)) {
                ::unlink(path.constData());
                ::close(fd);
                return QStringLiteral("the save lock could not be written: ") + errorText(error);
            }
            mPath = path;
            mFd = fd;
            return QString();
        }
        if (errno != EEXIST)
            return QStringLiteral("the save lock could not be created: ") + errorText(errno);
        if (removeIfStale(path))
            continue;
        if (Clock::now() >= deadline)
            return QStringLiteral("its save lock is held by another process");
        if (waitForRelease(path))
            continue;  // released: try again at once
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
}

void SaveLock::release()
{
    if (mFd < 0)
        return;
    ::unlink(mPath.constData());
    ::close(mFd);
    mFd = -1;
    mPath.clear();
}

QString writeTarget(const QString& path, QString* refusal)
{
    struct stat link {};
    if (::lstat(encoded(path).constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return path;
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty()) {
        *refusal = QStringLiteral("it is a symbolic link that leads nowhere");
        return QString();
    }
    struct stat info {};
    if (::stat(encoded(target).constData(), &info) != 0 || info.st_uid != ::geteuid()) {
        *refusal = QStringLiteral("it is a symbolic link to %1, a file of another user").arg(target);
        return QString();
    }
    return target;
}

QString replaceFile(const QString& target, const QByteArray& bytes, mode_t mode, FileIdentity* identity)
{
    const QByteArray file = encoded(target);
    const QByteArray folder = encoded(QFileInfo(target).absolutePath());
    Temporary temporary;
    if (QString why = openTemporary(file, folder, &temporary); !why.isEmpty())
        return why;
    // The mode is given to the descriptor: the process's umask is never touched.
    if (::fchmod(temporary.fd, mode & 07777) != 0)
        return failure("fchmod", errno);
    int error = 0;
    if (!writeAll(temporary.fd, bytes.constData(), std::size_t(bytes.size()), &error))
        return failure("write", error);
    if (::fsync(temporary.fd) != 0)
        return failure("fsync", errno);
    struct stat written {};
    if (::fstat(temporary.fd, &written) != 0)
        return failure("fstat", errno);
    if (written.st_size != bytes.size())
        return failure("write", EIO);
    if (QString why = nameTemporary(file, &temporary); !why.isEmpty())
        return why;
    if (::rename(temporary.name.constData(), file.constData()) != 0)
        return failure("rename", errno);
    temporary.name.clear();
    if (const int failed = flushFolder(folder))
        return QStringLiteral("the new file is written but its folder could not be flushed: ") + errorText(failed);
    // Under the lock nobody replaces it; a writer that ignores the lock shows here.
    struct stat now {};
    if (::stat(file.constData(), &now) != 0)
        return QStringLiteral("the new file is missing: ") + errorText(errno);
    if (now.st_dev != written.st_dev || now.st_ino != written.st_ino)
        return QStringLiteral("another writer replaced the new file");
    if (now.st_size != written.st_size)
        return QStringLiteral("the new file is incomplete");
    *identity = identityFrom(now);  // after the rename, which changes its change time
    return QString();
}

}  // namespace varnoth::stores::disk
