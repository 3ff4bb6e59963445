#include "stores/hive_file.h"

#include "plist/settings_format.h"
#include "stores/registry_lock.h"

#include <meskar/meskar.h>

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace varnoth::stores {
namespace {

std::vector<StoreListener*>& listeners()
{
    static auto* all = new std::vector<StoreListener*>;  // never destroyed: the exit-time save reports
    return *all;
}

template <typename Call> void tellListeners(Call call)
{
    for (StoreListener* listener : listeners())
        call(listener);
}

thread_local int t_changeDepth = 0;

// Every hive file object of the process, for the fork handler.
std::vector<HiveFileSettings*>& allFiles()
{
    static auto* files = new std::vector<HiveFileSettings*>;
    return *files;
}

bool isMarker(const QVariant& value)
{
    return value.typeId() == QMetaType::QString && value.toString() == kRemovedMarker;
}

// Whether key is root followed by a unit that passes test; that unit is looked at first, since
// the entries met where a subtree ends share most of root.
template <typename Test> bool continuesRoot(const QString& key, const QString& root, Test test)
{
    const qsizetype size = root.size();
    return key.size() > size && test(key.at(size)) && QStringView(key).first(size) == QStringView(root);
}

// The two kinds of ordered entry maps, the view's and the journal's, as eraseTree walks them.
EntryMap::iterator lowerBoundIn(EntryMap* entries, const QString& key) { return entries->lowerBound(key); }
Journal::Sets::iterator lowerBoundIn(Journal::Sets* entries, const QString& key) { return entries->lower_bound(key); }
const QString& keyAt(EntryMap::iterator it) { return it.key(); }
const QString& keyAt(Journal::Sets::iterator it) { return it->first; }

// Removes root and every entry below it, from one lookup: only when an entry such as "K!" sorts
// between "K" and "K/..." is the subtree looked up apart.
template <typename Map> void eraseTree(Map* entries, const QString& root)
{
    if (root.isEmpty() || entries->empty()) {
        entries->clear();
        return;
    }
    const auto beforeSlash = [](QChar c) { return c < u'/'; };
    const auto slash = [](QChar c) { return c == u'/'; };
    auto it = lowerBoundIn(entries, root);
    if (it != entries->end() && keyAt(it) == root)
        it = entries->erase(it);
    if (it != entries->end() && continuesRoot(keyAt(it), root, beforeSlash))
        it = lowerBoundIn(entries, root + u'/');
    while (it != entries->end() && continuesRoot(keyAt(it), root, slash)) it = entries->erase(it);
}

// QSettings' form of a key: no "/" at either end, none doubled.
QString normalized(const QString& key)
{
    if (inSettingsForm(key))
        return key;
    QString result;
    result.reserve(key.size());
    for (QChar c : key) {
        if (c == u'/' && (result.isEmpty() || result.endsWith(u'/')))
            continue;
        result += c;
    }
    if (result.endsWith(u'/'))
        result.chop(1);
    return result;
}

QString prefixOf(const QString& group)
{
    const QString normal = normalized(group);
    return normal.isEmpty() ? normal : normal + u'/';
}

// The first entry past a group's subtree (the entries that start with subtree, the group's path
// and "/"), from it, one of them. A few entries are passed one by one, a larger subtree with one
// lookup ('0' follows '/': the first key after the whole group).
EntryMap::const_iterator pastSubtree(const EntryMap& entries, EntryMap::const_iterator it, QStringView subtree)
{
    constexpr int kStepsBeforeALookup = 8;
    for (int step = 0; step < kStepsBeforeALookup; ++step) {
        if (++it == entries.cend() || !it.key().startsWith(subtree))
            return it;
    }
    return entries.lowerBound(subtree.chopped(1).toString() + u'0');
}

// The direct children of a group: its values (names without "/" below the prefix) or its groups
// (the first name of deeper entries, each group's subtree skipped).
QStringList children(const EntryMap& entries, const QString& group, bool groups)
{
    if (entries.isEmpty())
        return QStringList();
    const QString prefix = prefixOf(group);
    QStringList names;
    for (auto it = entries.lowerBound(prefix); it != entries.cend() && it.key().startsWith(prefix);) {
        const QStringView rest = QStringView(it.key()).mid(prefix.size());
        const qsizetype slash = rest.indexOf(u'/');
        if (slash < 0) {
            if (!groups && !rest.isEmpty())
                names.append(rest.toString());
            ++it;
            continue;
        }
        if (groups && slash > 0)
            names.append(rest.left(slash).toString());
        it = pastSubtree(entries, it, QStringView(it.key()).left(prefix.size() + slash + 1));
    }
    if (!std::is_sorted(names.cbegin(), names.cend())) {
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
    }
    return names;
}

// The direct values of a group with what they hold, in order: entries below the prefix without
// a further "/", each sub-group's subtree skipped.
NamedValues valuesIn(const EntryMap& entries, const QString& prefix)
{
    NamedValues values;
    for (auto it = entries.lowerBound(prefix); it != entries.cend() && it.key().startsWith(prefix);) {
        const QStringView rest = QStringView(it.key()).mid(prefix.size());
        const qsizetype slash = rest.indexOf(u'/');
        if (slash < 0) {
            if (!rest.isEmpty())
                values.emplace_back(rest.toString(), it.value());
            ++it;
            continue;
        }
        it = pastSubtree(entries, it, QStringView(it.key()).left(prefix.size() + slash + 1));
    }
    return values;
}

// path's entry and its default entry, which sorts after it, from one lower bound. Entries between
// the two ("PATH!", "PATH.TXT/...") are stepped over, a few before a lookup of its own is cheaper.
std::pair<const QVariant*, const QVariant*> pathAndDefaultEntry(const EntryMap& entries, const QString& path,
                                                               const QString& defaultEntry)
{
    if (entries.isEmpty())
        return {nullptr, nullptr};
    auto it = entries.lowerBound(path);
    const QVariant* own = nullptr;
    if (it != entries.cend() && it.key() == path)
        own = &*it++;
    for (int steps = 0; it != entries.cend() && it.key() < defaultEntry; ++it) {
        if (++steps > 4) {
            it = entries.constFind(defaultEntry);
            break;
        }
    }
    return {own, it != entries.cend() && it.key() == defaultEntry ? &*it : nullptr};
}

bool keyExistsIn(const EntryMap& entries, const QString& keyEntry, const EntryMap* underlay)
{
    const auto own = entries.constFind(keyEntry);
    if (own != entries.cend())
        return !isMarker(*own);
    return underlay && underlay->contains(keyEntry);
}

// Frees what a save or reload replaced (the old snapshot, view and journal). Freeing a whole map
// costs as much as the hive is large (tens of milliseconds at 100,000 entries), so it is done with
// the registry lock released when the caller allows it, and in place when it holds the lock
// throughout (a save inside a change).
template <typename Free> void freeReplaced(bool unlocked, Free free)
{
    if (!unlocked) {
        free();
        return;
    }
    RegistryLock::Released released;
    free();
}

}  // namespace

namespace {

// Whether a "/" at one of the eight units at "at" is followed by another: eight pairs compared at
// once in a vector of units (the compiler's vectors, plain code where the target has none).
bool slashDoubledInEight(const char16_t* at)
{
    using Units = std::uint16_t __attribute__((vector_size(16)));
    Units here, next;
    std::memcpy(&here, at, sizeof here);
    std::memcpy(&next, at + 1, sizeof next);
    const Units slashes = Units{} + std::uint16_t(u'/');
    const auto both = (here == slashes) & (next == slashes);  // all ones where both are "/"
    std::uint64_t halves[2];
    std::memcpy(halves, &both, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

}  // namespace

// One pass over the text, eight units at a time, since every lookup asks.
bool inSettingsForm(const QString& key)
{
    const char16_t* units = reinterpret_cast<const char16_t*>(key.constData());
    const qsizetype size = key.size();
    if (size == 0)
        return true;
    if (units[0] == u'/' || units[size - 1] == u'/')
        return false;
    qsizetype i = 0;
    for (; i + 9 <= size; i += 8) {
        if (slashDoubledInEight(units + i))
            return false;
    }
    for (; i + 1 < size; ++i) {
        if (units[i] == u'/' && units[i + 1] == u'/')
            return false;
    }
    return true;
}

void addStoreListener(StoreListener* listener)
{
    VARNOTH_LOCK_REGISTRY();
    listeners().push_back(listener);
}

void reportSaved(const IQSettings* store, const SaveOutcome& outcome)
{
    tellListeners([&](StoreListener* listener) { listener->saved(store, outcome); });
}

ChangeReport::ChangeReport(const IQSettings* store, const QString& key, bool removal)
    : mStore(store), mOutermost(t_changeDepth++ == 0)
{
    if (mOutermost)
        tellListeners([&](StoreListener* listener) { listener->changing(store, key, removal); });
}

ChangeReport::~ChangeReport()
{
    --t_changeDepth;
    if (mOutermost)
        tellListeners([&](StoreListener* listener) { listener->changed(mStore); });
}

// ---- The journal

struct Journal::Pool {
    std::pmr::unsynchronized_pool_resource memory;
    Sets sets{&memory};
};

void Journal::FreePool::operator()(Pool* pool) const { delete pool; }

const Journal::Sets& Journal::sets() const
{
    static const Sets* none = new Sets;  // never destroyed: the exit-time save asks
    return mPool ? mPool->sets : *none;
}

Journal::Sets& Journal::sets()
{
    if (!mPool)
        mPool.reset(new Pool);
    return mPool->sets;
}

void Journal::removeTree(const QString& root)
{
    if (mPool)
        eraseTree(&mPool->sets, root);
    if (covers(root))
        return;  // part of a deletion made already
    if (root.isEmpty()) {
        deletions.clear();
    } else {
        const QString prefix = root + u'/';
        for (auto it = deletions.lower_bound(prefix); it != deletions.end() && it->startsWith(prefix);)
            it = deletions.erase(it);
    }
    deletions.insert(root);
}

void Journal::append(Journal&& later)
{
    for (const QString& root : later.deletions)
        removeTree(root);
    for (const auto& [entry, value] : later.sets()) set(entry, value);
}

bool Journal::covers(const QString& entry) const
{
    if (deletions.empty())
        return false;
    if (deletions.count(QString()) != 0 || deletions.count(entry) != 0)
        return true;
    for (qsizetype cut = entry.indexOf(u'/'); cut > 0; cut = entry.indexOf(u'/', cut + 1)) {
        if (deletions.count(entry.left(cut)) != 0)
            return true;
    }
    return false;
}

void Journal::applyTo(EntryMap* entries) const
{
    for (const QString& root : deletions)
        eraseTree(entries, root);
    for (const auto& [entry, value] : sets()) entries->insert(entry, value);
}

QStringList changedEntries(const EntryMap& before, const EntryMap& after)
{
    QStringList changed;
    auto a = before.cbegin(), b = after.cbegin();
    while (a != before.cend() || b != after.cend()) {
        if (b == after.cend() || (a != before.cend() && a.key() < b.key())) {
            changed.append((a++).key());
        } else if (a == before.cend() || b.key() < a.key()) {
            changed.append((b++).key());
        } else {
            if (a.value() != b.value())
                changed.append(a.key());
            ++a;
            ++b;
        }
    }
    return changed;
}

// ---- The file

namespace {

// What a path that exists but is not a regular file is (after following symlinks); empty for a
// regular file or none at all. stat() never blocks, unlike opening a FIFO.
QString nonRegularKind(const QString& path)
{
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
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
    return refusedFiles().value(path);
}

}  // namespace

void refuseHiveFile(const QString& path, const QString& reason)
{
    const QString name = QFileInfo(path).absoluteFilePath();
    const std::lock_guard<std::mutex> lock(gRefusedLock);
    if (reason.isEmpty())
        refusedFiles().remove(name);
    else
        refusedFiles().insert(name, reason);
}

HiveFileSettings::HiveFileSettings(const QString& path, const QString& refusal, bool fault)
    : mPath(path.isEmpty() ? path : QFileInfo(path).absoluteFilePath()), mRefusal(refusal), mRefusalIsFault(fault)
{
    VARNOTH_LOCK_REGISTRY();
    mOutcome.file = mPath;
    auto entries = std::make_shared<EntryMap>();
    const QString why = whyInMemoryOnly(mPath);
    if (!why.isEmpty()) {
        mInMemoryOnly = true;
        MESKAR_LOG(kLogError, "Hive file %s: %s; it is never read or written, its changes are kept in memory only",
                   mPath.toUtf8().constData(), why.toUtf8().constData());
        if (mRefusal.isEmpty()) {
            mRefusal = why;
            mRefusalIsFault = true;
        }
    } else if (!mPath.isEmpty()) {
        disk::ReadResult read = disk::readHive(mPath);
        mOpenedUnparsable = read.opened && !read.parsed;
        if (read.opened && read.parsed)
            *entries = std::move(read.entries);
        // An unparsable file is not known as read: whatever replaces it is read at the next save.
        if (read.parsed)
            mIdentity = read.identity;
    }
    mView = *entries;
    mSnapshot = std::move(entries);
    allFiles().push_back(this);
}

HiveFileSettings::~HiveFileSettings()
{
    VARNOTH_LOCK_REGISTRY();
    RegistryLock::waitUntil([this] { return mInside == 0 && !mBusy; });
    auto& files = allFiles();
    files.erase(std::remove(files.begin(), files.end(), this), files.end());
}

void closeHiveFile(HiveFileSettings* file)
{
    if (!file)
        return;
    VARNOTH_LOCK_REGISTRY();
    if (file->hasPendingChanges()) {
        if (file->mayWrite()) {
            if (!file->save().saved)
                MESKAR_LOG(kLogError, "Changes to hive file %s are lost: %s", file->path().toUtf8().constData(),
                           file->lastOutcome().reason.toUtf8().constData());
        } else if (!file->lastOutcome().saved || !file->unsafeToSave().isEmpty()) {
            MESKAR_LOG(kLogError, "Changes to hive file %s are lost", file->path().toUtf8().constData());
        }
    }
    delete file;
}

bool HiveFileSettings::contains(const QString& key) const { return find(key) != nullptr; }

QVariant HiveFileSettings::value(const QString& key, const QVariant& fallback) const
{
    const QVariant* found = find(key);
    return found ? *found : fallback;
}

const QVariant* HiveFileSettings::find(const QString& key) const
{
    if (mView.isEmpty())
        return nullptr;
    const auto it = mView.constFind(normalized(key));
    return it == mView.cend() ? nullptr : &*it;
}

QStringList HiveFileSettings::childGroups(const QString& group) const { return children(mView, group, true); }

QStringList HiveFileSettings::childKeys(const QString& group) const { return children(mView, group, false); }

NamedValues HiveFileSettings::childValuesWithData(const QString& group) const
{
    const QString prefix = prefixOf(group);
    NamedValues own = mView.isEmpty() ? NamedValues() : valuesIn(mView, prefix);
    if (!mUnderlay)
        return own;
    NamedValues under = mUnderlay->mView.isEmpty() ? NamedValues() : valuesIn(mUnderlay->mView, prefix);
    if (own.empty())
        return under;
    // Both in order: one merge, the delta's entry deciding where both have the name.
    NamedValues merged;
    merged.reserve(under.size() + own.size());
    auto u = under.begin();
    for (auto& entry : own) {
        for (; u != under.end() && u->first < entry.first; ++u) merged.push_back(std::move(*u));
        const bool inBoth = u != under.end() && u->first == entry.first;
        // A marker hides the name; an entry holding nothing lets the base's value show.
        if (!isMarker(entry.second))
            merged.push_back(inBoth && !entry.second.isValid() ? std::move(*u) : std::move(entry));
        if (inBoth)
            ++u;
    }
    for (; u != under.end(); ++u) merged.push_back(std::move(*u));
    return merged;
}

bool listValuesWithData(const IQSettings* store, const QString& group, NamedValues* values)
{
    VARNOTH_LOCK_REGISTRY();
    const HiveFileSettings* file = hiveFileOf(store);
    if (!file)
        return false;
    *values = file->childValuesWithData(group);
    return true;
}

KeyEntries HiveFileSettings::keyEntries(const QString& path) const
{
    const QString defaultEntry = defaultValueEntry(path);
    const auto [own, ownDefault] = pathAndDefaultEntry(mView, path, defaultEntry);
    if (!mUnderlay)
        return {own != nullptr, ownDefault != nullptr};
    // The delta's entry decides, a marker hiding the base's; without one the base answers.
    std::pair<const QVariant*, const QVariant*> base{nullptr, nullptr};
    if (!own || !ownDefault)
        base = pathAndDefaultEntry(mUnderlay->mView, path, defaultEntry);
    return {own ? !isMarker(*own) : base.first != nullptr, ownDefault ? !isMarker(*ownDefault) : base.second != nullptr};
}

bool findKeyEntries(const IQSettings* store, const QString& path, KeyEntries* found)
{
    VARNOTH_LOCK_REGISTRY();
    const HiveFileSettings* file = hiveFileOf(store);
    const QString entry = normalized(path);
    if (!file || entry.isEmpty())
        return false;
    *found = file->keyEntries(entry);
    return true;
}

bool HiveFileSettings::hasChildren(const QString& group) const
{
    if (mView.isEmpty())
        return false;
    const QString prefix = prefixOf(group);
    const auto it = mView.lowerBound(prefix);
    return it != mView.cend() && it.key().startsWith(prefix) && it.key().size() > prefix.size();
}

// The delta file is made, empty and private, at the first change, so that it exists for whoever
// looks for it before the first save; this process knows it as the file it last read.
void HiveFileSettings::createFile()
{
    mCreateOnFirstChange = false;
    if (!mRefusal.isEmpty() || mIdentity.exists())
        return;
    const QByteArray path = QFile::encodeName(mPath);
    QDir().mkpath(QFileInfo(mPath).absolutePath());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    if (mSnapshot->isEmpty())
        mIdentity = disk::identityOf(mPath);
    ::close(fd);
}

void HiveFileSettings::setEntry(const QString& key, const QVariant& value)
{
    const QString entry = normalized(key);
    if (entry.isEmpty())
        return;
    if (mCreateOnFirstChange)
        createFile();
    const auto inView = mView.insert(entry, value);
    mPending.set(inView.key(), value);
}

void HiveFileSettings::removeTree(const QString& key)
{
    const QString root = normalized(key);
    if (mCreateOnFirstChange)
        createFile();
    eraseTree(&mView, root);
    mPending.removeTree(root);
}

QString HiveFileSettings::unsafeToSave() const
{
    if (mInMemoryOnly)
        return QString();
    QString kind = nonRegularKind(mPath);
    if (!kind.isEmpty())
        return QStringLiteral("it is now ") + kind + QStringLiteral(", not a regular file");
    const QString lock = mPath + QStringLiteral(".lock");
    kind = nonRegularKind(lock);
    if (!kind.isEmpty())
        return QStringLiteral("its lock file ") + lock + QStringLiteral(" is ") + kind;
    return QString();
}

const SaveOutcome& HiveFileSettings::fail(const QString& reason)
{
    mOutcome.saved = false;
    mOutcome.reason = reason;
    return mOutcome;
}

// Counts a thread inside save or reload for its whole length, so that destruction waits for it,
// and waits for a save or reload in progress on another thread.
struct HiveFileSettings::Inside {
    explicit Inside(HiveFileSettings* file) : mFile(file)
    {
        ++mFile->mInside;
        RegistryLock::waitUntil([file] { return !file->mBusy; });
    }
    ~Inside()
    {
        --mFile->mInside;
        RegistryLock::notifyAll();
    }
    HiveFileSettings* mFile;
};

void HiveFileSettings::forgetInheritedChanges()
{
    // Snapshots that a save of the parent was changing when it forked: kept, never touched again.
    static auto* abandoned = new std::vector<std::shared_ptr<EntryMap>>;
    for (HiveFileSettings* file : allFiles()) {
        if (file->mSnapshotChanging.load()) {
            // That save had written the file whole: the child reads it instead.
            abandoned->push_back(std::move(file->mSnapshot));
            disk::ReadResult read = disk::readHive(file->mPath);
            file->mSnapshot = std::make_shared<EntryMap>(read.parsed ? std::move(read.entries) : EntryMap());
            file->mSnapshotChanging = false;
        }
        file->mPending = Journal();
        file->mView = *file->mSnapshot;
        file->mIdentity = disk::FileIdentity();  // read again at the next reload
        file->mBusy = false;
        file->mInside = 0;
    }
}

// ---- Saving: the changes are taken out under the lock, the file is written without it, and the
// result is installed under it again.

struct HiveFileSettings::SaveWork {
    QString path;
    std::shared_ptr<EntryMap> base;
    disk::FileIdentity baseIdentity;
    Journal journal;
    std::shared_ptr<const EntryMap> underlay;
    std::atomic<bool>* baseChanging = nullptr;

    bool existedHere(const QString& keyEntry) const;
    std::vector<plist::EntryRef> baseWithJournal() const;
    void applyJournalToBase() const;
    QString write(SaveResult* result) const;
    QString writeOverKnown(const QString& target, mode_t mode, SaveResult* result) const;
    QString writeMerged(const QString& target, const disk::FileIdentity& now, mode_t mode, SaveResult* result) const;
    void dropWritesUnderKeysDeletedElsewhere(EntryMap* entries, QStringList* dropped) const;
};

struct HiveFileSettings::SaveResult {
    QString failure;
    std::shared_ptr<EntryMap> written;
    disk::FileIdentity identity;
    bool merged = false;          // the file had been replaced: another process's save is in it
    EntryMap view;                // when merged: the new view before the changes made since
    QStringList othersChanges;    // when merged: what that save changed
    QStringList dropped;          // entries left out by the merge rule
};

// Whether the key of an entry existed in this process's view when the changes were taken out.
bool HiveFileSettings::SaveWork::existedHere(const QString& keyEntry) const
{
    const auto own = journal.sets().find(keyEntry);
    if (own != journal.sets().cend())
        return !isMarker(own->second);
    if (journal.covers(keyEntry))
        return false;
    return keyExistsIn(*base, keyEntry, underlay.get());
}

namespace {

// The depth of the key an entry depends on: keys are decided before the entries under them.
int keyDepth(const QString& entry) { return int(keyOfEntry(entry).count(u'/')); }

// Whether a deletion covers an entry, for entries asked in their order: each deletion covers its
// root and the keys below it, two ranges; the ranges of deletions none inside another do not
// overlap, so one pass over them serves.
class CoveredInOrder {
public:
    explicit CoveredInOrder(const std::set<QString>& deletions)
    {
        for (const QString& root : deletions) {
            if (root.isEmpty()) {
                mAll = true;
                return;
            }
            mRanges.push_back({root, root + QChar(u'\0')});  // the root alone
            mRanges.push_back({root + u'/', root + u'0'});      // '0' follows '/'
        }
        std::sort(mRanges.begin(), mRanges.end());
    }
    bool operator()(const QString& entry)
    {
        if (mAll)
            return true;
        while (mNext < mRanges.size() && !(entry < mRanges[mNext].second)) ++mNext;
        return mNext < mRanges.size() && !(entry < mRanges[mNext].first);
    }

private:
    bool mAll = false;
    std::vector<std::pair<QString, QString>> mRanges;  // [first, second)
    std::size_t mNext = 0;
};

}  // namespace

// The snapshot with the journal applied, in order, as the writer takes it: what applyTo would
// make, without making it.
std::vector<plist::EntryRef> HiveFileSettings::SaveWork::baseWithJournal() const
{
    const Journal::Sets& sets = journal.sets();
    std::vector<plist::EntryRef> entries;
    entries.reserve(std::size_t(base->size()) + sets.size());
    CoveredInOrder covered(journal.deletions);
    auto kept = base->cbegin();
    const auto keepUpTo = [&](const QString* entry) {
        for (; kept != base->cend() && (!entry || kept.key() < *entry); ++kept) {
            if (!covered(kept.key()))
                entries.emplace_back(&kept.key(), &kept.value());
        }
    };
    for (const auto& [entry, value] : sets) {
        keepUpTo(&entry);
        if (kept != base->cend() && kept.key() == entry)
            ++kept;
        entries.emplace_back(&entry, &value);  // newer than every deletion covering it
    }
    keepUpTo(nullptr);
    return entries;
}

// Once the file holds it: nobody else reads the snapshot while a save is between its steps, but
// a process forking meanwhile must know that its copy may be half changed.
void HiveFileSettings::SaveWork::applyJournalToBase() const
{
    baseChanging->store(true);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    journal.applyTo(base.get());
    baseChanging->store(false);
}

QString HiveFileSettings::SaveWork::write(SaveResult* result) const
{
    QString refusal;
    const QString target = disk::writeTarget(path, &refusal);
    if (target.isEmpty()) {
        MESKAR_LOG(kLogError, "Hive file %s is not written: %s", path.toUtf8().constData(), refusal.toUtf8().constData());
        return refusal;
    }
    clearAbandonedSaveLock(target);
    disk::SaveLock lock;
    if (QString why = lock.acquire(target); !why.isEmpty())
        return why;
    const disk::FileIdentity now = disk::identityOf(target);
    const mode_t mode = now.exists() ? (now.mode & 07777) : 0600;
    if (now == baseIdentity || (!now.exists() && !baseIdentity.exists()))
        return writeOverKnown(target, mode, result);
    return writeMerged(target, now, mode, result);
}

// The file is the one this process last read or wrote: it is written from the snapshot and the
// journal, which then changes the snapshot in place, so that no whole map is copied or freed.
QString HiveFileSettings::SaveWork::writeOverKnown(const QString& target, mode_t mode, SaveResult* result) const
{
    const QByteArray bytes = plist::writeHiveEntries(baseWithJournal());
    if (QString why = disk::replaceFile(target, bytes, mode, &result->identity); !why.isEmpty())
        return why;
    applyJournalToBase();
    result->written = base;
    return QString();
}

// Leaves out of entries (the file on disk with the journal applied) what this process wrote under
// a key that existed here and that another process has deleted since.
void HiveFileSettings::SaveWork::dropWritesUnderKeysDeletedElsewhere(EntryMap* entries, QStringList* dropped) const
{
    std::vector<QString> written;
    written.reserve(journal.sets().size());
    for (const auto& set : journal.sets()) written.push_back(set.first);
    std::stable_sort(written.begin(), written.end(),
                     [](const QString& a, const QString& b) { return keyDepth(a) < keyDepth(b); });
    for (const QString& entry : written) {
        const QString key = keyOfEntry(entry);
        if (key.isEmpty() || !entries->contains(entry))
            continue;
        const QString keyEntry = defaultValueEntry(key);
        if (!existedHere(keyEntry) || keyExistsIn(*entries, keyEntry, underlay.get()))
            continue;
        dropped->append(entry);
        entries->remove(entry);
    }
}

// The merge rule over a file that another process saved since this one read it: the changes
// apply as they were made (a deleted subtree goes as a whole, with what others added to it),
// and an entry written under a key that existed here and has since been deleted elsewhere is
// not saved, so that no file holds a value without its key.
QString HiveFileSettings::SaveWork::writeMerged(const QString& target, const disk::FileIdentity& now, mode_t mode,
                                                SaveResult* result) const
{
    disk::ReadResult read;
    if (now.exists()) {
        read = disk::readHive(target);
        if (!read.opened)
            return QStringLiteral("the file cannot be read: ") + QString::fromLocal8Bit(std::strerror(read.error));
        if (!read.parsed)
            return QStringLiteral("the file on disk does not parse; it is left as it is");
    }
    result->merged = true;
    result->othersChanges = changedEntries(*base, read.entries);
    EntryMap entries = std::move(read.entries);
    journal.applyTo(&entries);
    dropWritesUnderKeysDeletedElsewhere(&entries, &result->dropped);
    const QByteArray bytes = plist::writeHiveBytes(entries);
    if (QString why = disk::replaceFile(target, bytes, mode, &result->identity); !why.isEmpty())
        return why;
    result->view = entries;
    result->view.detach();  // its own copy, made here rather than at the next change
    result->written = std::make_shared<EntryMap>(std::move(entries));
    return QString();
}

HiveFileSettings::SaveWork HiveFileSettings::takeWork()
{
    SaveWork work;
    work.path = mPath;
    work.base = mSnapshot;
    work.baseChanging = &mSnapshotChanging;
    work.baseIdentity = mIdentity;
    work.journal = std::move(mPending);
    mPending = Journal();
    if (mUnderlay)
        work.underlay = mUnderlay->mSnapshot;
    return work;
}

void HiveFileSettings::install(SaveWork& work, SaveResult& result)
{
    if (!result.failure.isEmpty()) {
        // Nothing is lost: the changes go back in front of the ones made since.
        work.journal.append(std::move(mPending));
        mPending = std::move(work.journal);
        fail(result.failure);
        return;
    }
    if (result.merged)
        tellListeners([&](StoreListener* listener) { listener->reloading(mOwner); });
    mSnapshot = result.written;
    mIdentity = result.identity;
    if (result.merged) {
        mView.swap(result.view);  // the old view is freed with the result, off the lock
        mPending.applyTo(&mView);
    }
    for (const QString& entry : std::as_const(result.dropped)) {
        MESKAR_LOG(kLogInfo, "Entry %s of hive file %s is not saved: its key was deleted", entry.toUtf8().constData(),
                   mPath.toUtf8().constData());
    }
    if (result.merged) {
        noteStoreChanged();
        tellListeners([&](StoreListener* listener) { listener->reloaded(mOwner, result.othersChanges); });
    }
}

const SaveOutcome& HiveFileSettings::save(bool holdLock)
{
    VARNOTH_LOCK_REGISTRY();
    Inside inside(this);  // a save in progress first; then what is left
    mOutcome = SaveOutcome{true, mPath, QString()};
    if (mPending.empty())
        return mOutcome;
    if (!mRefusal.isEmpty()) {
        if (!mRefusalIsFault)
            return mOutcome;  // not saving by rule is no failure
        fail(mRefusal);
    } else if (const QString unsafe = unsafeToSave(); !unsafe.isEmpty()) {
        fail(unsafe);
    } else {
        mBusy = true;
        auto work = std::make_unique<SaveWork>(takeWork());
        auto result = std::make_unique<SaveResult>();
        if (holdLock) {
            result->failure = work->write(result.get());
        } else {
            RegistryLock::Released unlocked;
            result->failure = work->write(result.get());
        }
        install(*work, *result);
        mBusy = false;
        RegistryLock::notifyAll();
        freeReplaced(!holdLock, [&] {
            work.reset();
            result.reset();
        });
    }
    reportSaved(mOwner, mOutcome);
    return mOutcome;
}

// ---- Reloading: another process's save, read without the lock and installed in what it changed.

void HiveFileSettings::dropWritesUnderVanishedKeys(const EntryMap& entries, const QStringList& changes)
{
    for (const QString& entry : changes) {
        if (!entry.endsWith(u'/' + QString(kDefaultEntry)) || entries.contains(entry) ||
            std::as_const(mPending).sets().count(entry) != 0)
            continue;
        const QString prefix = entry.left(entry.size() - 1);  // "K/": everything under the deleted key
        Journal::Sets& sets = mPending.sets();
        for (auto it = sets.lower_bound(prefix); it != sets.end() && it->first.startsWith(prefix);) {
            MESKAR_LOG(kLogInfo, "Entry %s of hive file %s is not saved: its key was deleted",
                       it->first.toUtf8().constData(), mPath.toUtf8().constData());
            const auto there = entries.constFind(it->first);
            if (there != entries.cend())
                mView.insert(it->first, *there);
            else
                mView.remove(it->first);
            it = sets.erase(it);
        }
    }
}

void HiveFileSettings::installReload(const std::shared_ptr<EntryMap>& entries, const disk::FileIdentity& identity,
                                     const QStringList& changes)
{
    tellListeners([&](StoreListener* listener) { listener->reloading(mOwner); });
    for (const QString& entry : changes) {
        if (std::as_const(mPending).sets().count(entry) != 0 || mPending.covers(entry))
            continue;  // this process's own change stays over the file
        const auto it = entries->constFind(entry);
        if (it != entries->cend())
            mView.insert(entry, *it);
        else
            mView.remove(entry);
    }
    dropWritesUnderVanishedKeys(*entries, changes);
    mSnapshot = entries;
    mIdentity = identity;
    noteStoreChanged();
    tellListeners([&](StoreListener* listener) { listener->reloaded(mOwner, changes); });
}

bool HiveFileSettings::reload(bool unlocked)
{
    VARNOTH_LOCK_REGISTRY();
    if (mInMemoryOnly || mPath.isEmpty())
        return false;
    Inside inside(this);
    const disk::FileIdentity known = mIdentity;
    if (disk::identityOf(mPath) == known)
        return false;
    mBusy = true;
    std::shared_ptr<EntryMap> before = mSnapshot;
    disk::ReadResult read;
    QStringList changes;
    auto work = [&] {
        read = disk::readHive(mPath);
        if (read.opened && read.parsed && read.identity.size != 0 && read.identity != known)
            changes = changedEntries(*before, read.entries);
    };
    if (unlocked) {
        RegistryLock::Released released;
        work();
    } else {
        work();
    }
    bool installed = false;
    if (!read.opened || !read.parsed) {
        if (read.opened)
            MESKAR_LOG(kLogError, "Hive file %s does not parse; its last state stays", mPath.toUtf8().constData());
    } else if (read.identity.size == 0) {
        mIdentity = read.identity;  // a file being made: a save never leaves an empty file
    } else if (read.identity != known) {
        installReload(std::make_shared<EntryMap>(std::move(read.entries)), read.identity, changes);
        installed = true;
    }
    mBusy = false;
    RegistryLock::notifyAll();
    freeReplaced(unlocked, [&] { before.reset(); });
    return installed;
}

}  // namespace varnoth::stores
