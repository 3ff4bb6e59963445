// A hive file on disk: its identity, reading it whole, the save lock beside it, and replacing it
// by a complete new file. Nothing here touches process-wide state (no umask, no working folder).
#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <sys/types.h>

namespace varnoth::stores::disk {

// A save replaces the file by a rename, so a new save is a new inode; the size, the time in
// nanoseconds and the change time (which nobody can set) tell apart a file rewritten in place.
// No file at all has no identity.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    long long seconds = 0, nanoseconds = 0;
    long long changeSeconds = 0, changeNanoseconds = 0;
    off_t size = -1;
    mode_t mode = 0;
    uid_t owner = 0;

    bool exists() const { return size >= 0; }
    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && seconds == other.seconds &&
               nanoseconds == other.nanoseconds && changeSeconds == other.changeSeconds &&
               changeNanoseconds == other.changeNanoseconds && size == other.size;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

FileIdentity identityOf(const QString& path);

// The whole file, with the identity of what was read (taken from the open descriptor, so the
// two always belong together). parsed is false for bytes that are not a hive.
struct ReadResult {
    bool opened = false;
    bool parsed = false;
    int error = 0;
    FileIdentity identity;
    QSettings::SettingsMap entries;
};
ReadResult readHive(const QString& path);

// The save lock "<file>.lock": created exclusively, private from its creation, held by flock, and
// naming its owner as other writers of the format expect. A stale lock (its owner dead, or empty
// and older than any writer needs to fill it) is taken over. Waits are short (milliseconds) and
// are never made by a caller of the registry: saves take the lock without the registry lock.
class SaveLock {
public:
    SaveLock() = default;
    ~SaveLock() { release(); }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;

    // Empty on success, else why the lock could not be taken.
    QString acquire(const QString& hiveFile);
    void release();

private:
    QByteArray mPath;
    int mFd = -1;
};

// The file to write for path: path itself, or the file a symlink leads to when the process's user
// owns it. refusal is set (and the result empty) when a link leads to someone else's file.
QString writeTarget(const QString& path, QString* refusal);

// Replaces target by a new file holding bytes, of the given mode: written in full and checked,
// flushed, renamed over the target, the folder flushed, and checked to be the file now at the
// path. Empty on success, else what failed; identity is the new file's.
QString replaceFile(const QString& target, const QByteArray& bytes, mode_t mode, FileIdentity* identity);

}  // namespace varnoth::stores::disk
