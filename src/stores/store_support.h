// What the hive stores share: opening hive files, guarding them, and a change counter.
#pragma once

#include <varnoth/IQSettings.h>

#include "stores/hive_format.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class QSettings;

namespace varnoth::stores {

class HiveFileSettings;

// Machine-edit mode (QUARN_MORV_LMEDITMODE set): only then is the machine hive written.
bool machineEditMode();
// Whether the machine hive may be written: the rule its store was made with (machine-edit mode at
// that moment; before any is made, machine-edit mode at the first question). The one answer for
// the key layer; termination reads machine-edit mode afresh on its own.
bool machineHiveWritable();


// Whether a settings key is in the form QSettings gives it: no "/" at either end, none doubled.
bool inSettingsForm(const QString& key);

// The key whose existence an entry depends on: a value's own key, a default entry's parent key;
// empty at the top.
QString keyOfEntry(const QString& entry);

// The outcome of a store's last save. saved is false when changes that should have reached the
// file did not: they stay in memory and the next save tries them again.
struct SaveOutcome {
    bool saved = true;
    QString file;
    QString reason;
};
// For this library's stores; a host's own store always reports saved.
SaveOutcome lastSaveOutcome(const IQSettings* store);
// Whether the store's save rule, decided when it was made, lets it write its file (the machine
// hive only in machine-edit mode). A host's own store is taken as writable.
bool writableByRule(const IQSettings* store);

// A hive file that the hive lookup refused (its folder or the file is another user's, or others can
// write it): a store on it never reads or writes the file, keeps its changes in memory and
// reports each save of them as failed, with the reason. An empty reason lifts the refusal.
void refuseHiveFile(const QString& path, const QString& reason);

// A hive file object on path; the caller owns it. refusal: why the store must never write the
// file ("" when it may).
HiveFileSettings* openHiveFile(const std::wstring& path, const QString& refusal = QString());

// A writable hive file that exists but does not parse would be replaced by the next save with
// only the new keys. It is moved aside to "<file>.corrupt" (".corrupt.1", ... when taken) so its
// data can still be recovered, and the store starts it empty. Returns the new name, or empty.
QString quarantineUnparsableHiveFile(const QString& path);

// Opens a writable hive file; one that does not parse is moved aside first and the store starts
// it empty.
HiveFileSettings* openWritableHiveFile(const std::wstring& path, const QString& refusal = QString());

// The machine hive's store: written only in machine-edit mode as it is when the store is made.
IQSettings* openMachineHive(const std::wstring& path);
// Termination's exception to that rule: machine-edit mode set now lets the store save.
void allowMachineHiveWrites(IQSettings* store);

// A writer of the format killed between creating the save lock "<file>.lock" (or the
// "<lock>.rmlock" under which a stale lock is taken over) and writing its owner into it leaves an
// empty lock. An empty lock that nobody holds and that is older than any writer needs to fill it
// is removed; a younger one is left for the next look, never waited for.
void clearAbandonedSaveLock(const QString& hiveFile);

// The stores' listeners hear of each change, each save and each other process's save that a store
// installs: the live registry (write-behind, notification) and the key layer (what its keys
// cached). The stores know nothing of what they do. Every call is made with the registry lock
// held; listeners are called in the order they were added, and never removed.
class StoreListener {
public:
    virtual ~StoreListener() = default;
    // A change of store (setValue, or remove of key and its subtree) is about to be made: what the
    // listener must know of the state before it, it reads now. Only the outermost change of a
    // thread is reported (a store's change made by another store's is part of it).
    virtual void changing(const IQSettings* store, const QString& key, bool removal) {}
    // That change has been made.
    virtual void changed(const IQSettings* store) {}
    // A save of store ran (its outcome is lastSaveOutcome's).
    virtual void saved(const IQSettings* store, const SaveOutcome& outcome) {}
    // Another process's save is about to be installed in what store answers, and has been, in one
    // hold of the lock; changedEntries: every entry it added, removed or changed, in order.
    virtual void reloading(const IQSettings* store) {}
    virtual void reloaded(const IQSettings* store, const QStringList& changedEntries) {}
};
void addStoreListener(StoreListener* listener);

// Brackets one change of a store for the listeners (changing, then changed).
class ChangeReport {
public:
    ChangeReport(const IQSettings* store, const QString& key, bool removal);
    ~ChangeReport();
    ChangeReport(const ChangeReport&) = delete;
    ChangeReport& operator=(const ChangeReport&) = delete;

private:
    const IQSettings* mStore;
    bool mOutermost;
};
// For stores whose save is a host's settings object: its outcome, reported as a save's.
void reportSaved(const IQSettings* store, const SaveOutcome& outcome);

// Reads the store's file again when another process saved it, off the registry lock when
// unlocked is set; whether the store's contents changed.
bool reloadStore(IQSettings* store, bool unlocked);
// Saves the store holding the registry lock throughout: for a save made inside a change.
void saveHoldingLock(IQSettings* store);
// In a forked child: every store drops what its parent had pending and reads its file again.
void forgetInheritedChanges();
// Whether the store has changes that are not in its file yet.
bool hasPendingChanges(const IQSettings* store);

// A group's values, each name with what it holds, in the order childValues lists them.
using NamedValues = std::vector<std::pair<QString, QVariant>>;
// For this library's stores, which keep their entries ordered: the listing in one walk, without
// a lookup per name (false for other stores, whose values are looked up one by one).
bool listValuesWithData(const IQSettings* store, const QString& group, NamedValues* values);

// What creating the key at path asks: whether path is an entry itself, and whether the key's
// default entry exists, as contains answers each. This library's hive stores answer both from one
// ordered walk of each file (false for other stores, and for an empty path, which are asked with
// contains).
struct KeyEntries {
    bool pathIsEntry = false;
    bool defaultEntry = false;
};
bool findKeyEntries(const IQSettings* store, const QString& path, KeyEntries* found);

// A listing of settings (childGroups or childKeys) inside group, leaving the object where it was.
QStringList listInGroup(QSettings* settings, const QString& group, QStringList (QSettings::*list)() const);

// Bumped by every change that a store of this library makes or loads; caches of what a store
// holds compare it to know whether they are still current.
std::uint64_t changeGeneration();
void noteStoreChanged();

// Whether the store is one of this library's, whose changes bump the generation.
bool isGenerationCounted(const IQSettings* store);

// A store that holds nothing and stores nothing: key objects whose hive was torn down.
IQSettings* inertStore();

}  // namespace varnoth::stores
