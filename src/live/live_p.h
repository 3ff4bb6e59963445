// Internals shared by the live registry's units: the state lock, the thread's queue, the watches.
#pragma once

#include <varnoth/IQSettings.h>

#include <QString>

#include <condition_variable>
#include <cstdint>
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
// Has the thread look at its work again (a watch added where files are polled). With the state
// lock held.
void wakeThreadLocked();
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
    std::uint64_t serial = 0;  // of a library event: the one that was registered, not a later one at its address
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
// This process's change: watches fire as it is made. Host events fired are added to hostEvents,
// for the caller to signal once the state lock is released, before its call returns.
void changeMadeLocked(const IQSettings* store, const QString& key, int kind, std::vector<Delivery>* hostEvents);
void endWatchesLocked(const std::function<bool(const Watch&)>& which);
// Drops every watch without firing it: a forked child's copies belong to its parent.
void forgetWatchesLocked();

// Another process's save, seen by a reload of store: changedEntries are the settings keys of the
// entries it added, removed or changed. Fires the watches they match, looked up by each entry's
// key and that key's ancestors. With the registry lock held and the state lock not held.
void reloaded(const IQSettings* store, const QStringList& changedEntries);

// Which hive a store is: 0 the user's, 1 the machine's, -1 neither. With the state lock held.
int hiveSideLocked(const IQSettings* store);

// ---- Events (events.cpp)
// The serial number of an open library event, 0 for anything else.
std::uint64_t libraryEventSerial(void* event);
// Signals the event if it is still the one with that serial.
bool signalLibraryEvent(void* event, std::uint64_t serial);
// Clears a library event's signal, as a registration does.
void resetLibraryEvent(void* event);
void signalHostEvent(void* event);
void resetHostEvent(void* event);
bool hasHostSignaller();

// ---- For tests: the thread's work made due now, and waiting until it is done.

// Makes every scheduled save due now, and has the thread read the file events that came.
void runDueNow();
// Waits until the thread has read the file events that came before the call, and has nothing due,
// no delivery queued and none in progress.
void waitUntilIdle();
// Waits (up to milliseconds) until a watch is registered, by any thread.
bool waitUntilWatched(int milliseconds);

}  // namespace varnoth::live::detail
