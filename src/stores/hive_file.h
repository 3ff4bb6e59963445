// One hive file as a store holds it: what the file held when this process last read or wrote it
// (the snapshot, with the file's identity; a save that wrote over the file it knew applies its
// journal to it in place, once the file is written, and nothing else changes it), what this process sees (the
// view: the snapshot with its own pending changes applied) and those changes since the last save
// (the journal). Reads and listings answer from the view. A save writes the file from the
// snapshot and the journal without the registry lock; a reload reads another process's save
// without it and installs what changed. Every member is used with the registry lock held.
#pragma once

#include "stores/hive_disk.h"
#include "stores/store_support.h"

#include <QMap>
#include <QSettings>
#include <QVariant>

#include <map>
#include <atomic>
#include <memory>
#include <memory_resource>
#include <set>

namespace varnoth::stores {

using EntryMap = QSettings::SettingsMap;

// Changes since the last save, kept so that they apply in their order to any file: every entry
// set is newer than every deletion that covers it (a deletion drops the sets it covers).
// The entries it sets live in a pool of its own. A saved journal is freed on the library's thread;
// freed node by node, its tens of thousands of small blocks would be left in the caller's heap,
// which one of the caller's next allocations then spends milliseconds sorting.
class Journal {
public:
    using Sets = std::pmr::map<QString, QVariant>;

    bool empty() const { return sets().empty() && deletions.empty(); }
    const Sets& sets() const;
    Sets& sets();
    // Given the view's own key as entry, freeing the journal frees no text that the view holds.
    void set(const QString& entry, const QVariant& value) { sets().insert_or_assign(entry, value); }
    void removeTree(const QString& root);
    // later's changes, made after these.
    void append(Journal&& later);
    // Whether a deletion covers entry.
    bool covers(const QString& entry) const;
    void applyTo(EntryMap* entries) const;

    std::set<QString> deletions;  // deleted subtrees ("" is everything), none inside another

private:
    struct Pool;
    struct FreePool {
        void operator()(Pool* pool) const;
    };
    std::unique_ptr<Pool, FreePool> mPool;  // made at the first entry set
};

// The entries added, removed or changed between two states of a file, in order.
QStringList changedEntries(const EntryMap& before, const EntryMap& after);

class HiveFileSettings final {
public:
    // refusal: why this file is never written ("" when it may be); fault: whether changes kept
    // from it count as a failed save (a broken file) rather than the rule (a read-only file). A
    // path that is not a regular file is never opened: the object then works in memory only,
    // and its changes are a failed save.
    HiveFileSettings(const QString& path, const QString& refusal, bool fault = false);
    ~HiveFileSettings();
    HiveFileSettings(const HiveFileSettings&) = delete;
    HiveFileSettings& operator=(const HiveFileSettings&) = delete;

    // The store reported to the listener for this file's saves and reloads.
    void setOwner(const IQSettings* store) { mOwner = store; }
    // The layered store's base file, where a delta entry's key may have its entry.
    void setUnderlay(const HiveFileSettings* base) { mUnderlay = base; }
    // The file is created empty, private to its owner, at the first change (the delta file).
    void createOnFirstChange() { mCreateOnFirstChange = true; }

    // Reads, from the view; keys as QSettings takes them ("/" between groups).
    bool contains(const QString& key) const;
    QVariant value(const QString& key, const QVariant& fallback = QVariant()) const;
    // The entry's value in the view, or null; valid until the next change.
    const QVariant* find(const QString& key) const;
    bool isEmpty() const { return mView.isEmpty(); }
    QStringList childGroups(const QString& group) const;
    QStringList childKeys(const QString& group) const;
    bool hasChildren(const QString& group) const;
    // The group's values with what each holds, in order, from one walk of the view; over the
    // underlay's for a delta file, whose removed markers hide what they cover.
    NamedValues childValuesWithData(const QString& group) const;
    // Whether the entry path (in settings form, not empty) and its default entry exist; over the
    // underlay for a delta file, as the layered store's contains answers.
    KeyEntries keyEntries(const QString& path) const;

    // Changes. removeTree removes key and everything below it ("" is everything).
    void setEntry(const QString& key, const QVariant& value);
    void removeTree(const QString& key);

    // Writes pending changes; the outcome is kept. Holds the registry lock only to take the
    // changes out and to install the result (throughout with holdLock, for a caller deep inside
    // a call); a save or reload in progress is waited for first.
    const SaveOutcome& save(bool holdLock = false);
    // Reads the file when another process replaced it (off the registry lock when unlocked is
    // set) and installs what changed; pending changes stay pending. Whether anything changed.
    bool reload(bool unlocked);
    const SaveOutcome& lastOutcome() const { return mOutcome; }
    bool hasPendingChanges() const { return !mPending.empty(); }
    // Whether the store's rule lets it write this file at all; the rule can be lifted once.
    bool mayWrite() const { return mRefusal.isEmpty(); }
    void allowWrites() { mRefusal.clear(); }
    const QString& path() const { return mPath; }
    bool openedUnparsable() const { return mOpenedUnparsable; }
    // Why a save cannot be attempted now; empty when it can.
    QString unsafeToSave() const;

    // A forked child keeps none of what its parent had pending, and reads the file again.
    static void forgetInheritedChanges();

private:
    struct SaveWork;
    struct SaveResult;
    SaveWork takeWork();
    void install(SaveWork& work, SaveResult& result);
    void installReload(const std::shared_ptr<EntryMap>& entries, const disk::FileIdentity& identity,
                       const QStringList& changes);
    void dropWritesUnderVanishedKeys(const EntryMap& entries, const QStringList& changes);
    struct Inside;
    const SaveOutcome& fail(const QString& reason);
    void createFile();

    QString mPath;
    QString mRefusal;
    bool mRefusalIsFault;
    bool mInMemoryOnly = false;
    bool mOpenedUnparsable = false;
    bool mCreateOnFirstChange = false;
    const IQSettings* mOwner = nullptr;
    const HiveFileSettings* mUnderlay = nullptr;

    std::shared_ptr<EntryMap> mSnapshot;
    std::atomic<bool> mSnapshotChanging{false};  // a save applies its journal to the snapshot now
    disk::FileIdentity mIdentity;  // of the file the snapshot was read from or written to
    EntryMap mView;
    Journal mPending;
    SaveOutcome mOutcome;
    bool mBusy = false;  // a save or a reload is between its steps
    int mInside = 0;     // threads inside save or reload, which destruction waits for
};

// Destroys a store's file, after waiting for saves of it that other threads are making.
void closeHiveFile(HiveFileSettings* file);

}  // namespace varnoth::stores
