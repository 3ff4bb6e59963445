// The settings object behind every hive file a store opens itself: it owns the file's save rule,
// makes each save checked and reported, and keeps the merge rule between processes.
#pragma once

#include "stores/store_support.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QSettings>

#include <set>
#include <vector>

namespace varnoth::stores {

class HiveFileSettings final : public QSettings {
public:
    // refusal: why this file is never written ("" when it may be); fault: whether changes kept
    // from it count as a failed save (a broken file) rather than the rule (a read-only file). A
    // path that is not a regular file is never handed to QSettings: the object then works in
    // memory only, and its changes are a failed save.
    HiveFileSettings(const QString& path, const QString& refusal, bool fault = false);
    ~HiveFileSettings() override;

    // Saves pending changes and loads what other processes saved; the outcome is kept.
    const SaveOutcome& save();
    const SaveOutcome& lastOutcome() const { return mOutcome; }
    // Whether the store's rule lets it write this file at all.
    bool mayWrite() const { return mRefusal.isEmpty(); }
    const QString& path() const { return mPath; }
    // Whether QSettings reported the file as unparsable when it was opened.
    bool openedUnparsable() const { return mOpenedUnparsable; }

    // Changes, with names relative to the current group. tracked: a value written at the top
    // level (no group entered), which goes if another process deletes its key before it is saved.
    void setEntry(const QString& key, const QVariant& value, bool tracked = false);
    // Removes key and everything below it; with an empty key, the current group.
    void removeTree(const QString& key);
    // The file is created empty, private to its owner, at the first change (the delta file).
    void createOnFirstChange() { mCreateOnFirstChange = true; }
    // The layered store's base file, where a delta entry's key may have its entry.
    void setUnderlay(QSettings* base) { mUnderlay = mPending.underlay = base; }
    // The subtree under key (relative to the current group) is deleted, as a whole.
    void noteSubtreeDeleted(const QString& key) { noteDeletion(absolute(key)); }
    // Whether destroying this object would make QSettings wait forever in its own save.
    bool destructionWouldHang() const;
    // Why a save cannot be attempted now without waiting forever; empty when it can.
    QString unsafeToSave() const;

    // What the format's write function consults and records (see hive_file_guard.cpp).
    struct Pending {
        // Ordered, so that everything under a key is one range: a deletion then costs the size of
        // what it removes, not of everything pending.
        QMap<QString, std::set<QString>> deletions;  // deleted subtree -> entries written into it since
        std::set<QString> written;  // tracked entries written since the last save
        QString lastWritten;    // the last of them: a repeated write skips the set
        QHash<QString, QString> liveWrites;       // of those, entry -> its key, which existed
        QSettings* underlay = nullptr;
    };

protected:
    bool event(QEvent* event) override;

private:
    QString absolute(const QString& key) const;
    bool keyExists(const QString& key) const;
    void findLiveWrites();
    QString whyNotWritten() const;
    void noteDeletion(const QString& key);
    const SaveOutcome& fail(const QString& reason);

    QString mPath;
    QString mRefusal;
    bool mRefusalIsFault;
    bool mInMemoryOnly;
    void prepareFile();

    bool mDirty = false;
    bool mCreateOnFirstChange = false;
    bool mOpenedUnparsable = false;
    SaveOutcome mOutcome;
    QSettings* mUnderlay = nullptr;
    Pending mPending;
    friend struct FileRegistry;
};

// Destroys a store's settings object (saving its changes), or keeps it for the rest of the
// process when its save could not even be attempted safely; logs what is lost.
void closeHiveFile(QSettings* settings);

}  // namespace varnoth::stores
