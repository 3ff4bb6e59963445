// Internals shared by the live registry's units: the state lock, the thread's queue, the watches.
#pragma once

#include <varnoth/IQSettings.h>

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace varnoth::live::detail {

// Guards the live registry's own state (hives, watches, deliveries). Taken after the registry
// lock, never before it, and never held while a store is called.
std::mutex& stateMutex();
// Signalled when a synchronous watch is fired or ended.
std::condition_variable& firedCondition();

// Starts the thread unless it runs (or the registry was terminated). With the state lock held.
void ensureThreadLocked();
// Runs work on the thread, without any lock held. With the state lock held.
void queueDelivery(std::function<void()> work);

// Notification filter bits, as the Win32 interface numbers them.
inline constexpr unsigned kNameChange = 0x1, kLastSetChange = 0x4;

// What one store change is, read before it is made.
enum ChangeKind : int { kValueSet = 1, kValueDeleted = 2, kKeyCreated = 4, kKeyDeleted = 8 };
int classifyChange(const IQSettings* store, const QString& key, bool removal);

// ---- Watches (watches.cpp)

struct Delivery {
    enum class Kind { Waiter, LibraryEvent, HostEvent, Callback } kind = Kind::Waiter;
    void* event = nullptr;
    void (*callback)(void*) = nullptr;
    void* context = nullptr;
};

struct Watch {
    const void* handle = nullptr;
    const IQSettings* store = nullptr;
    QString path;  // settings form of the key's path, no "/" at the end
    bool subtree = false;
    unsigned filter = 0;
    Delivery delivery;
    bool ended = false;  // fired, or the wait was ended; guarded by the state lock
};

// Whether any watch exists, without the state lock: the stores' changes ask it first.
bool anyWatches();
// With the state lock held.
bool hasWatchesOn(const IQSettings* store);
void addWatchLocked(const std::shared_ptr<Watch>& watch);
void changeMadeLocked(const IQSettings* store, const QString& key, int kind);
void endWatchesLocked(const std::function<bool(const Watch&)>& which);
// Drops every watch without firing it: a forked child's copies belong to its parent.
void forgetWatchesLocked();

// Another process's save, compared on the watched subtrees: taken before the reload and checked
// after it, with the registry lock held and the state lock not held.
struct WatchBaseline;
std::vector<std::shared_ptr<WatchBaseline>> captureBaselines(const IQSettings* store);
void fireChanged(const std::vector<std::shared_ptr<WatchBaseline>>& baselines);

// ---- Events (events.cpp)
bool signalLibraryEvent(void* event);
bool isLibraryEvent(void* event);
void signalHostEvent(void* event);
bool hasHostSignaller();

}  // namespace varnoth::live::detail
