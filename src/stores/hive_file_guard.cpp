#include "stores/hive_file.h"

#include "plist/settings_format.h"
#include "stores/registry_lock.h"

#include <varnoth/NonSplittedQSettings.h>
#include <varnoth/SplittedQSettings.h>

#include <meskar/meskar.h>

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// What a path that exists but is not a regular file is (after following symlinks); empty for a
// regular file or none at all. stat() never blocks, unlike opening a FIFO.
QString nonRegularKind(const QString& path)
{
    struct stat info {};
    if (path.isEmpty() || ::stat(encoded(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return QString();
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(info.st_mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(info.st_mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(info.st_mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

QString lockPathOf(const QString& hiveFile) { return hiveFile + QStringLiteral(".lock"); }

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Files the library creates while saving (the lock, the temporary) are its owner's only from
// their first byte, whatever the process's umask. The mask is process-wide; it is narrowed only
// for the length of one save.
class PrivateFileMask {
public:
    PrivateFileMask() : mOld(::umask(077)) {}
    ~PrivateFileMask() { ::umask(mOld); }

private:
    mode_t mOld;
};

// Makes the renaming of a new hive file durable: the folder's entry is flushed too.
int flushFolderOf(const QString& path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    const QByteArray folder = encoded(QFileInfo(target.isEmpty() ? path : target).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

// A store whose save can no longer be attempted without waiting forever (its file or its lock
// became a FIFO or a folder) keeps its settings object, unsaved, for the rest of the process.
std::vector<QSettings*>& abandonedSettings()
{
    static auto* kept = new std::vector<QSettings*>;
    return *kept;
}

bool isDefaultEntry(const QString& key)
{
    return key == kDefaultEntry || key.endsWith(u'/' + QString(kDefaultEntry));
}

bool isMarker(const QVariant& value)
{
    return value.typeId() == QMetaType::QString && value.toString() == kRemovedMarker;
}

}  // namespace

QString keyOfEntry(const QString& entry)
{
    QString key = entry.left(std::max<qsizetype>(entry.lastIndexOf(u'/'), 0));
    if (isDefaultEntry(entry))
        key = key.left(std::max<qsizetype>(key.lastIndexOf(u'/'), 0));
    return key;
}

// Every hive file this process has open, by the name QSettings gives it (absolute): its owners
// and what the format's read and write functions last did with it.
struct FileRegistry {
    struct File {
        std::vector<HiveFileSettings*> owners;
        bool writeCalled = false;
        QString refusedBecause;
        plist::HiveWrite write;
        QStringList dropped;
    };

    static std::mutex& mutex()
    {
        static auto* lock = new std::mutex;
        return *lock;
    }
    static QHash<QString, File>& files()
    {
        static auto* all = new QHash<QString, File>;
        return *all;
    }
    // Files whose last read did not parse. Kept while nobody has them open: QSettings keeps a
    // file it has read in its cache and does not read it again while it is unchanged.
    static QSet<QString>& unparsable()
    {
        static auto* names = new QSet<QString>;
        return *names;
    }

    static const QSettings::SettingsMap* admit(const QString& name, const QSettings::SettingsMap& map,
                                               QSettings::SettingsMap* storage);
    static void written(const QString& name, const plist::HiveWrite& write)
    {
        std::lock_guard<std::mutex> lock(mutex());
        auto it = files().find(name);
        if (it == files().end())
            return;
        it->writeCalled = true;
        it->write = write;
    }
    static void read(const QString& name, bool parsed)
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (parsed)
            unparsable().remove(name);
        else
            unparsable().insert(name);
    }
    static void install()
    {
        static const bool installed = [] {
            plist::HiveFileHooks hooks;
            hooks.admit = &FileRegistry::admit;
            hooks.written = &FileRegistry::written;
            hooks.read = &FileRegistry::read;
            plist::setHiveFileHooks(hooks);
            return true;
        }();
        (void)installed;
    }
};

// The merge rule, applied to what QSettings merged from the file on disk and this process's
// changes: a subtree this process deleted goes as a whole, with what other processes added to
// it, except what this process wrote into it afterwards; and an entry written under a key that
// has since been deleted (by another process) is not saved, so no file holds a value without
// its key.
const QSettings::SettingsMap* FileRegistry::admit(const QString& name, const QSettings::SettingsMap& map,
                                                  QSettings::SettingsMap* storage)
{
    std::vector<HiveFileSettings::Pending> pending;
    {
        std::lock_guard<std::mutex> lock(mutex());
        auto it = files().find(name);
        if (it == files().end())
            return &map;
        for (HiveFileSettings* owner : it->owners) {
            // Objects on one file share QSettings' pending changes: one that must not write the
            // file and holds changes keeps every other from writing them.
            if (!owner->mRefusal.isEmpty() && owner->mDirty)
                it->refusedBecause = owner->mRefusal;
            else if (!owner->mPending.deletions.isEmpty() || !owner->mPending.liveWrites.isEmpty())
                pending.push_back(owner->mPending);
        }
        if (unparsable().contains(name))
            it->refusedBecause = QStringLiteral("the file on disk does not parse; it is left as it is");
        if (!it->refusedBecause.isEmpty())
            return nullptr;
        if (pending.empty())
            return &map;
    }
    *storage = map;
    QStringList dropped;
    for (const HiveFileSettings::Pending& changes : pending) {
        for (auto deletion = changes.deletions.cbegin(); deletion != changes.deletions.cend(); ++deletion) {
            const QString& root = deletion.key();
            const QString below = root + u'/';
            for (auto entry = storage->lowerBound(root); entry != storage->end();) {
                if (entry.key() != root && !entry.key().startsWith(below))
                    break;
                if (deletion->count(entry.key()) != 0) {
                    ++entry;
                    continue;
                }
                dropped.append(entry.key());
                entry = storage->erase(entry);
            }
        }
        // Shallow entries first, so that a key dropped here takes the entries below it along.
        QStringList written = changes.liveWrites.keys();
        std::sort(written.begin(), written.end(),
                  [](const QString& a, const QString& b) { return a.count(u'/') < b.count(u'/'); });
        for (const QString& entry : written) {
            if (!storage->contains(entry))
                continue;
            const QString keyEntry = defaultValueEntry(changes.liveWrites.value(entry));
            const auto own = storage->constFind(keyEntry);
            const bool keyExists = own != storage->constEnd()
                                       ? !isMarker(*own)
                                       : changes.underlay && changes.underlay->contains(keyEntry);
            if (keyExists)
                continue;
            dropped.append(entry);
            storage->remove(entry);
        }
    }
    std::lock_guard<std::mutex> lock(mutex());
    auto it = files().find(name);
    if (it != files().end())
        it->dropped = dropped;
    return storage;
}

bool machineEditMode() { return std::getenv("QUARN_MORV_LMEDITMODE") != nullptr; }

QStringList listInGroup(QSettings* settings, const QString& group, QStringList (QSettings::*list)() const)
{
    settings->beginGroup(group);
    QStringList names = (settings->*list)();
    settings->endGroup();
    return names;
}

namespace {

// A path below /dev/null can never be created: QSettings on it reads nothing and writes nothing.
QString inMemoryName(const QString& path) { return QStringLiteral("/dev/null") + QFileInfo(path).absoluteFilePath(); }

QString absoluteName(const QString& path) { return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath(); }

std::mutex gRefusedLock;
QHash<QString, QString>& refusedFiles()
{
    static auto* files = new QHash<QString, QString>;
    return *files;
}

// Why a hive file is kept in memory only: it is not a regular file, or the hive lookup refused it.
QString whyInMemoryOnly(const QString& path)
{
    const QString kind = nonRegularKind(path);
    if (!kind.isEmpty())
        return QStringLiteral("it is ") + kind + QStringLiteral(", not a regular file");
    const std::lock_guard<std::mutex> lock(gRefusedLock);
    return refusedFiles().value(absoluteName(path));
}

}  // namespace

HiveFileSettings::HiveFileSettings(const QString& path, const QString& refusal, bool fault)
    : QSettings((FileRegistry::install(), whyInMemoryOnly(path).isEmpty()) ? path : inMemoryName(path),
                plist::hiveSettingsFormat()),
      mPath(absoluteName(path)),
      mRefusal(refusal),
      mRefusalIsFault(fault),
      mInMemoryOnly(QSettings::fileName() != mPath)
{
    if (mInMemoryOnly) {
        const QString why = whyInMemoryOnly(mPath);
        MESKAR_LOG(kLogError, "Hive file %s: %s; it is never read or written, its changes are kept in memory only",
                   mPath.toUtf8().constData(), why.toUtf8().constData());
        if (mRefusal.isEmpty()) {
            mRefusal = why;
            mRefusalIsFault = true;
        }
    }
    mOutcome.file = mPath;
    std::lock_guard<std::mutex> lock(FileRegistry::mutex());
    FileRegistry::files()[QSettings::fileName()].owners.push_back(this);
    mOpenedUnparsable = status() == QSettings::FormatError || FileRegistry::unparsable().contains(QSettings::fileName());
}

bool HiveFileSettings::destructionWouldHang() const { return mDirty && !unsafeToSave().isEmpty(); }

HiveFileSettings::~HiveFileSettings()
{
    if (mDirty && unsafeToSave().isEmpty()) {
        if (mRefusal.isEmpty()) {
            if (!save().saved)
                MESKAR_LOG(kLogError, "Changes to hive file %s are lost: %s", mPath.toUtf8().constData(),
                           mOutcome.reason.toUtf8().constData());
        } else {
            if (mRefusalIsFault)
                MESKAR_LOG(kLogError, "Changes to hive file %s are lost: %s", mPath.toUtf8().constData(),
                           mRefusal.toUtf8().constData());
            // QSettings would save pending changes when it is destroyed; this save is refused by
            // the format's write function, and leaves QSettings nothing pending.
            PrivateFileMask mask;
            QSettings::sync();
        }
    }
    {
        std::lock_guard<std::mutex> lock(FileRegistry::mutex());
        auto it = FileRegistry::files().find(QSettings::fileName());
        if (it != FileRegistry::files().end()) {
            auto& owners = it->owners;
            owners.erase(std::remove(owners.begin(), owners.end(), this), owners.end());
            if (owners.empty())
                FileRegistry::files().erase(it);
        }
    }
}

void closeHiveFile(QSettings* settings)
{
    auto* hive = dynamic_cast<HiveFileSettings*>(settings);
    if (!hive || !hive->destructionWouldHang()) {
        delete settings;
        return;
    }
    MESKAR_LOG(kLogError, "Changes to hive file %s are lost: %s", hive->path().toUtf8().constData(),
               hive->unsafeToSave().toUtf8().constData());
    abandonedSettings().push_back(settings);
}

// QSettings saves pending changes by itself from the event loop of its thread, if that thread
// runs one. That save is this object's own save, under the registry lock like every other access
// to the store, so it keeps the file's save rule and cannot race with callers on other threads.
bool HiveFileSettings::event(QEvent* event)
{
    if (event->type() != QEvent::UpdateRequest)
        return QSettings::event(event);
    VARNOTH_LOCK_REGISTRY();
    if (!save().saved)
        MESKAR_LOG(kLogError, "Hive file %s could not be saved: %s", mOutcome.file.toUtf8().constData(),
                   mOutcome.reason.toUtf8().constData());
    return true;
}

QString HiveFileSettings::absolute(const QString& key) const
{
    const QString prefix = group();
    if (prefix.isEmpty())
        return key;
    return key.isEmpty() ? prefix : prefix + u'/' + key;
}

// A file that this object creates is private to its user: it is made with mode 0600 before the
// first change, so the save that follows keeps that mode.
void HiveFileSettings::prepareFile()
{
    if (!mCreateOnFirstChange)
        return;
    mCreateOnFirstChange = false;
    if (!mRefusal.isEmpty() || QFileInfo::exists(mPath) || QFileInfo(mPath).isSymLink())
        return;
    QDir().mkpath(QFileInfo(mPath).absolutePath());
    const int fd = ::open(encoded(mPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
}

void HiveFileSettings::setEntry(const QString& key, const QVariant& value, bool tracked)
{
    prepareFile();
    setValue(key, value);
    mDirty = true;
    if (mPending.deletions.isEmpty() && !tracked)
        return;
    const QString entry = tracked ? key : absolute(key);
    if (tracked && entry != mPending.lastWritten) {
        mPending.written.insert(entry);
        mPending.lastWritten = entry;
    }
    if (mPending.deletions.isEmpty())
        return;
    for (qsizetype cut = entry.size(); cut > 0; cut = entry.lastIndexOf(u'/', cut - 1)) {
        auto deletion = mPending.deletions.find(entry.left(cut));
        if (deletion != mPending.deletions.end())
            deletion->insert(entry);
        if (cut == 0)
            break;
    }
}

void HiveFileSettings::removeTree(const QString& key)
{
    prepareFile();
    if (key.isEmpty()) {
        remove(QString());
    } else {
        beginGroup(key);
        remove(QString());
        endGroup();
    }
    mDirty = true;
    noteDeletion(absolute(key));
}

namespace {

// Removes key and every entry below it from an ordered set: two ranges, since an entry such as
// "K!" sorts between "K" and "K/...".
void eraseTree(std::set<QString>* entries, const QString& key)
{
    entries->erase(key);
    const QString below = key + u'/';
    auto it = entries->lower_bound(below);
    while (it != entries->end() && it->startsWith(below))
        it = entries->erase(it);
}

}  // namespace

void HiveFileSettings::noteDeletion(const QString& key)
{
    if (key.isEmpty())
        return;
    const QString below = key + u'/';
    for (auto it = mPending.deletions.lowerBound(below); it != mPending.deletions.end() && it.key().startsWith(below);)
        it = mPending.deletions.erase(it);
    mPending.lastWritten.clear();
    eraseTree(&mPending.written, key);
    // A deletion under a subtree deleted already is part of that deletion.
    for (qsizetype cut = key.lastIndexOf(u'/'); cut > 0; cut = key.lastIndexOf(u'/', cut - 1)) {
        auto enclosing = mPending.deletions.find(key.left(cut));
        if (enclosing != mPending.deletions.end()) {
            eraseTree(&*enclosing, key);
            return;
        }
    }
    mPending.deletions.insert(key, {});
}

bool HiveFileSettings::keyExists(const QString& key) const
{
    const QString entry = defaultValueEntry(key);
    if (contains(entry))
        return !isMarker(value(entry));
    return mUnderlay && mUnderlay->contains(entry);
}

// Which of the entries written since the last save were written under a key that exists in this
// process's view: if that key is gone from the file at the save, another process deleted it.
void HiveFileSettings::findLiveWrites()
{
    mPending.liveWrites.clear();
    for (const QString& entry : std::as_const(mPending.written)) {
        const QString key = keyOfEntry(entry);
        if (!key.isEmpty() && keyExists(key))
            mPending.liveWrites.insert(entry, key);
    }
}

// A save cannot even be attempted when the file or its lock became something QSettings would
// wait on forever (a FIFO to read, a folder to take as a lock).
QString HiveFileSettings::unsafeToSave() const
{
    if (mInMemoryOnly)
        return QString();
    QString kind = nonRegularKind(mPath);
    if (!kind.isEmpty())
        return QStringLiteral("it is now ") + kind + QStringLiteral(", not a regular file");
    kind = nonRegularKind(lockPathOf(QSettings::fileName()));
    if (!kind.isEmpty())
        return QStringLiteral("its lock file ") + lockPathOf(mPath) + QStringLiteral(" is ") + kind;
    return QString();
}

// Why QSettings never reached the write function: its checks and the lock come first.
QString HiveFileSettings::whyNotWritten() const
{
    const QFileInfo info(mPath);
    const QByteArray file = encoded(mPath);
    if (info.exists() && ::access(file.constData(), R_OK | W_OK) != 0)
        return QStringLiteral("the file cannot be read and written: ") + errorText(errno);
    const QString folder = QFileInfo(info.canonicalFilePath().isEmpty() ? mPath : info.canonicalFilePath()).absolutePath();
    if (::access(encoded(folder).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("its folder is not writable: ") + errorText(errno);
    return QStringLiteral("the lock file or the temporary file could not be created");
}

const SaveOutcome& HiveFileSettings::fail(const QString& reason)
{
    mOutcome.saved = false;
    mOutcome.reason = reason;
    return mOutcome;
}

const SaveOutcome& HiveFileSettings::save()
{
    mOutcome = SaveOutcome{true, mPath, QString()};
    if (!mRefusal.isEmpty())
        return mRefusalIsFault && mDirty ? fail(mRefusal) : mOutcome;
    if (const QString unsafe = unsafeToSave(); !unsafe.isEmpty())
        return mDirty ? fail(unsafe) : mOutcome;
    clearAbandonedSaveLock(mPath);

    const QString name = QSettings::fileName();
    const QByteArray target = encoded(name);
    struct stat before {};
    const bool existed = ::stat(target.constData(), &before) == 0;
    {
        std::lock_guard<std::mutex> lock(FileRegistry::mutex());
        FileRegistry::File& file = FileRegistry::files()[name];
        file.writeCalled = false;
        file.refusedBecause.clear();
        file.dropped.clear();
        if (!existed || before.st_size == 0)
            FileRegistry::unparsable().remove(name);  // nothing QSettings would read, nothing to protect
    }
    const bool hadChanges = mDirty;
    findLiveWrites();
    {
        PrivateFileMask mask;
        QSettings::sync();
    }
    FileRegistry::File file;
    {
        std::lock_guard<std::mutex> lock(FileRegistry::mutex());
        file = FileRegistry::files().value(name);
    }
    if (!hadChanges)
        return mOutcome;
    if (!file.refusedBecause.isEmpty())
        return fail(file.refusedBecause);
    if (!file.writeCalled)
        return fail(whyNotWritten());
    if (!file.write.ok)
        return fail(QStringLiteral("%1 failed: %2").arg(QString::fromLatin1(file.write.step), errorText(file.write.error)));

    // The new file must be the one on disk now, whole; a file of another process that replaced
    // it since was merged with it under the lock.
    struct stat after {};
    if (::stat(target.constData(), &after) != 0)
        return fail(QStringLiteral("the new file is missing: ") + errorText(errno));
    const bool ours = after.st_dev == file.write.device && after.st_ino == file.write.inode;
    if (ours && after.st_size != file.write.size)
        return fail(QStringLiteral("the new file is incomplete"));
    if (!ours && existed && after.st_dev == before.st_dev && after.st_ino == before.st_ino)
        return fail(QStringLiteral("the old file could not be replaced"));
    mDirty = false;
    mPending = Pending();
    mPending.underlay = mUnderlay;
    if (const int error = flushFolderOf(mPath))
        return fail(QStringLiteral("the new file is written but its folder could not be flushed: ") + errorText(error));

    // What the merge rule left out of the file goes from memory too, so that it stays out.
    if (!file.dropped.isEmpty()) {
        for (const QString& entry : file.dropped) {
            MESKAR_LOG(kLogInfo, "Entry %s of hive file %s is not saved: its key was deleted",
                       entry.toUtf8().constData(), mPath.toUtf8().constData());
            remove(entry);
        }
        mDirty = true;
        return save();
    }
    return mOutcome;
}

HiveFileSettings* openHiveFile(const std::wstring& path, const QString& refusal)
{
    return new HiveFileSettings(QString::fromStdWString(path), refusal);
}

HiveFileSettings* openWritableHiveFile(const std::wstring& path, const QString& refusal)
{
    HiveFileSettings* settings = openHiveFile(path, refusal);
    if (!settings->openedUnparsable() || !refusal.isEmpty())
        return settings;
    delete settings;
    const QString aside = quarantineUnparsableHiveFile(QString::fromStdWString(path));
    if (aside.isEmpty())
        return new HiveFileSettings(QString::fromStdWString(path),
                                    QStringLiteral("it does not parse and could not be moved aside"), true);
    {
        std::lock_guard<std::mutex> lock(FileRegistry::mutex());
        FileRegistry::unparsable().remove(absoluteName(QString::fromStdWString(path)));
    }
    return openHiveFile(path);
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

void refuseHiveFile(const QString& path, const QString& reason)
{
    const std::lock_guard<std::mutex> lock(gRefusedLock);
    if (reason.isEmpty())
        refusedFiles().remove(absoluteName(path));
    else
        refusedFiles().insert(absoluteName(path), reason);
}

SaveOutcome lastSaveOutcome(const IQSettings* store)
{
    const HiveFileSettings* file = hiveFileOf(store);
    return file ? file->lastOutcome() : SaveOutcome{};
}

bool writableByRule(const IQSettings* store)
{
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
    // abandoned, and it is given a moment in case its writer is just about to fill it.
    const bool abandoned = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0 &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0;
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
