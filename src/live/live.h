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
// An application hive's store, saved and watched as a hive is, while a slot for it is free.
void attachAppHive(IQSettings* store, const QString& file);
// Before the store is destroyed or retired: no more saves, reloads or watches on it.
void detachHive(const IQSettings* store);
// Termination: the thread is stopped and joined, synchronous waits end, watches are dropped.
// Called without the registry lock held where possible.
void stop();

// ---- Views composed of the hive stores (the classes view)

// A store that shows parts of the user's and the machine's hives under paths of its own: a change
// of those parts is a change of the view, and a watch on the view fires with it.
class ComposedStore {
public:
    virtual ~ComposedStore() = default;
    virtual const IQSettings* viewStore() const = 0;
    // The view's settings path for a path of the user's (machine false) or the machine's hive;
    // empty when the view does not show it.
    virtual QString viewPathOf(bool machine, const QString& hivePath) const = 0;
    // The hive's settings path that a view path stands for on that side; empty for none.
    virtual QString hivePathOf(bool machine, const QString& viewPath) const = 0;
};
// Once, for a view that lives as long as the process.
void addView(const ComposedStore* view);

// ---- The dispatch layer's hooks

// A handle is being closed: the watches made through it end.
void handleClosed(const void* handle);

// The freshness check: one atomic load on the hot path, two where a hive file cannot be watched
// and is checked by its identity instead (at most every 100 ms).

extern std::atomic<bool> g_hiveReplaced;
namespace detail {
extern std::atomic<bool> g_filesPolled;
}
void reloadReplacedHives();
void pollHiveFiles();
inline void refreshIfReplaced()
{
    if (g_hiveReplaced.load(std::memory_order_relaxed))
        reloadReplacedHives();
    else if (detail::g_filesPolled.load(std::memory_order_relaxed))
        pollHiveFiles();
}

}  // namespace varnoth::live
