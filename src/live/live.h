// The live registry: write-behind saving of the hive stores, other processes' saves seen by the
// next call, and change notification. One background thread, owned by this unit, does the
// waiting (saves that are due, the hive folders' file events, notification deliveries); every
// store operation it makes holds the registry lock, as an entry point does.
//
// The layers below call in through a few hooks: the stores report changes and saves, the hive
// slots attach and detach their stores and stop the thread at termination, and the dispatch
// layer checks freshness before it touches a store.
#pragma once

#include <varnoth/IQSettings.h>

#include <QString>

#include <atomic>

namespace varnoth::live {

// ---- Hooks of the stores.

// Brackets one change of a store (setValue or remove of key). What the change is (a value set or
// deleted, a key created or deleted) is read before the change, and only while a watch exists;
// the change is reported when the outermost scope of the thread ends.
class ChangeScope {
public:
    ChangeScope(const IQSettings* store, const QString& key, bool removal);
    ~ChangeScope();
    ChangeScope(const ChangeScope&) = delete;
    ChangeScope& operator=(const ChangeScope&) = delete;

private:
    const IQSettings* mStore;
    QString mKey;
    int mKind = 0;
    bool mOutermost;
};

// ---- Hooks of the hive slots.

// A hive store in a slot: its changes are saved behind the caller's back (the machine hive only
// in machine-edit mode) and file, the file its saves write, is watched for other processes' saves.
void attachHive(IQSettings* store, bool machine, const QString& file);
// Before the store is destroyed or retired: no more saves, reloads or watches on it.
void detachHive(const IQSettings* store);
// Termination: the thread is stopped and joined, synchronous waits end, watches are dropped.
// Called without the registry lock held where possible.
void stop();

// ---- The dispatch layer's hooks

// A handle is being closed: the watches made through it end.
void handleClosed(const void* handle);

// Called after a hive was reloaded with another process's save, under the registry lock, so that
// the key layer can learn which of its keys that save deleted. Set once.
using ReloadListener = void (*)(const IQSettings* store);
void setReloadListener(ReloadListener listener);

// The freshness check: one atomic load on the hot path.

extern std::atomic<bool> g_hiveReplaced;
void reloadReplacedHives();
inline void refreshIfReplaced()
{
    if (g_hiveReplaced.load(std::memory_order_relaxed))
        reloadReplacedHives();
}

}  // namespace varnoth::live
