// The live registry: write-behind saving of the hive stores, other processes' saves seen by the
// next call, and change notification. One background thread, owned by this unit, does the
// waiting (saves that are due, the hive folders' file events, notification deliveries); every
// store operation it makes holds the registry lock, as an entry point does.
//
// The stores report changes, saves and reloads to it as their listener (stores::StoreListener);
// the hive slots attach and detach their stores and stop the thread at termination, and the
// dispatch layer checks freshness before it touches a store.
#pragma once

#include <varnoth/IQSettings.h>

#include <QString>

#include <atomic>

namespace varnoth::live {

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

// The freshness check: one atomic load on the hot path.

extern std::atomic<bool> g_hiveReplaced;
void reloadReplacedHives();
inline void refreshIfReplaced()
{
    if (g_hiveReplaced.load(std::memory_order_relaxed))
        reloadReplacedHives();
}

}  // namespace varnoth::live
