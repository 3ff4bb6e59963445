// Change notification: one-shot watches on a key (or its subtree) of a store, fired by this
// process's changes as they are made and by other processes' saves through the reload.
//
// The watches are indexed by store and key path, so that a change is matched by looking up its
// key and each ancestor of it: the cost follows the change, not the number of watches.
#include "live/live.h"
#include "live/live_p.h"

#include "stores/hive_format.h"
#include "stores/store_support.h"

#include <QHash>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <map>
#include <unordered_map>

namespace varnoth::live::detail {

namespace {

using WatchList = std::vector<std::shared_ptr<Watch>>;
// Watches by case-folded key path, sorted so that the watches below a key are one range.
using PathIndex = std::map<QString, WatchList>;

std::unordered_map<const IQSettings*, PathIndex> g_index;  // guarded by the state lock
std::atomic<int> g_watchCount{0};
std::vector<const ComposedStore*> g_views;  // guarded by the state lock

void adjustCountLocked(int delta) { g_watchCount.fetch_add(delta, std::memory_order_acq_rel); }

QString parentOf(const QString& key)
{
    const qsizetype slash = key.lastIndexOf(u'/');
    return slash < 0 ? QString() : key.left(slash);
}

QString folded(const QString& path) { return path.toCaseFolded(); }

// The watches to fire for one set of changes, each once (a chosen watch is marked ended at once).
class Selection {
public:
    void add(const std::shared_ptr<Watch>& watch)
    {
        if (watch->ended)
            return;
        watch->ended = true;
        mChosen.push_back(watch);
    }
    const std::vector<std::shared_ptr<Watch>>& chosen() const { return mChosen; }

private:
    std::vector<std::shared_ptr<Watch>> mChosen;
};

// The watches with one of filter's bits that cover key: those on the key itself, and the subtree
// watches on each of its ancestors.
void selectCovering(const PathIndex& index, const QString& key, unsigned filter, Selection* selection)
{
    bool self = true;
    for (QString path = folded(key); !path.isEmpty(); path = parentOf(path), self = false) {
        const auto found = index.find(path);
        if (found == index.end())
            continue;
        for (const auto& watch : found->second) {
            if ((watch->filter & filter) && (self || watch->subtree))
                selection->add(watch);
        }
    }
}

// The watches on key or below it: deleting key ends them.
void selectAtOrBelow(const PathIndex& index, const QString& key, Selection* selection)
{
    const QString path = folded(key);
    if (const auto found = index.find(path); found != index.end()) {
        for (const auto& watch : found->second)
            selection->add(watch);
    }
    // '0' follows '/': the range holds exactly the paths that start with path + '/'.
    for (auto it = index.lower_bound(path + u'/'); it != index.end() && it->first < path + u'0'; ++it) {
        for (const auto& watch : it->second)
            selection->add(watch);
    }
}

// One change of a key of store, matched in the store's index and in the index of every view
// composed of it.
struct KeyChange {
    QString key;  // the key whose values changed, or that was created or deleted
    int kind;
};

void selectForIndex(const PathIndex& index, const KeyChange& change, Selection* selection)
{
    if (change.kind & (kValueSet | kValueDeleted))
        selectCovering(index, change.key, kLastSetChange, selection);
    if (change.kind & (kKeyCreated | kKeyDeleted))  // the parent's list of subkeys changed
        selectCovering(index, parentOf(change.key), kNameChange, selection);
    if (change.kind & kKeyDeleted)
        selectAtOrBelow(index, change.key, selection);
}

void selectLocked(const IQSettings* store, const KeyChange& change, Selection* selection)
{
    if (const auto found = g_index.find(store); found != g_index.end())
        selectForIndex(found->second, change, selection);
    const int side = hiveSideLocked(store);
    if (side < 0)
        return;
    for (const ComposedStore* view : g_views) {
        const auto found = g_index.find(view->viewStore());
        if (found == g_index.end())
            continue;
        const QString mapped = view->viewPathOf(side == 1, change.key);
        if (!mapped.isEmpty())
            selectForIndex(found->second, {mapped, change.kind}, selection);
    }
}

// Takes the ended watches out of the list of watch's key, in one pass.
void removeEndedLocked(const Watch& watch)
{
    const auto store = g_index.find(watch.store);
    if (store == g_index.end())
        return;
    const auto path = store->second.find(folded(watch.path));
    if (path == store->second.end())
        return;
    WatchList& list = path->second;
    const auto ended = std::remove_if(list.begin(), list.end(), [](const auto& each) { return each->ended; });
    adjustCountLocked(-int(list.end() - ended));
    list.erase(ended, list.end());
    if (list.empty())
        store->second.erase(path);
    if (store->second.empty())
        g_index.erase(store);
}

// Ends each chosen watch (one-shot: it leaves the index) and delivers it. A host event is
// signalled by the caller when hostEvents is given, after the state lock is released.
void fireLocked(const Selection& selection, std::vector<Delivery>* hostEvents = nullptr)
{
    for (const auto& watch : selection.chosen())
        removeEndedLocked(*watch);  // a no-op for the second and later watches of one key
    for (const auto& watch : selection.chosen()) {
        const Delivery& delivery = watch->delivery;
        switch (delivery.kind) {
        case Delivery::Kind::Waiter:
            firedCondition().notify_all();
            break;
        case Delivery::Kind::LibraryEvent:
            signalLibraryEvent(delivery.event, delivery.serial);
            break;
        case Delivery::Kind::HostEvent:
            if (hostEvents)
                hostEvents->push_back(delivery);
            else
                queueDelivery([event = delivery.event] { signalHostEvent(event); });
            break;
        case Delivery::Kind::Callback:
            queueDelivery([callback = delivery.callback, context = delivery.context] { callback(context); });
            break;
        }
    }
}

bool isValueSet(const QVariant& value) { return value.isValid() && !value.isNull(); }

}  // namespace

bool anyWatches() { return g_watchCount.load(std::memory_order_acquire) > 0; }

bool hasWatchesOn(const IQSettings* store)
{
    if (g_index.count(store))
        return true;
    if (hiveSideLocked(store) < 0)
        return false;
    for (const ComposedStore* view : g_views) {
        if (g_index.count(view->viewStore()))
            return true;
    }
    return false;
}

void addWatchLocked(const std::shared_ptr<Watch>& watch)
{
    g_index[watch->store][folded(watch->path)].push_back(watch);
    adjustCountLocked(1);
    ensureThreadLocked();
    if (g_filesPolled.load(std::memory_order_relaxed))
        wakeThreadLocked();  // it polls the files while watches exist
    firedCondition().notify_all();  // for waitUntilWatched; a waiter whose watch has not ended waits on
}

bool waitUntilWatched(int milliseconds)
{
    std::unique_lock<std::mutex> lock(stateMutex());
    return firedCondition().wait_for(lock, std::chrono::milliseconds(milliseconds), [] { return anyWatches(); });
}

void changeMadeLocked(const IQSettings* store, const QString& key, int kind, std::vector<Delivery>* hostEvents)
{
    Selection selection;
    if (kind & kKeyCreated)  // key is the new key's default entry
        selectLocked(store, {parentOf(key), kKeyCreated}, &selection);
    if (kind & (kValueSet | kValueDeleted))
        selectLocked(store, {parentOf(key), kind & (kValueSet | kValueDeleted)}, &selection);
    if (kind & kKeyDeleted)  // key is the deleted key
        selectLocked(store, {key, kKeyDeleted}, &selection);
    fireLocked(selection, hostEvents);
}

void endWatchesLocked(const std::function<bool(const Watch&)>& which)
{
    Selection selection;
    for (const auto& [store, index] : g_index) {
        for (const auto& [path, watches] : index) {
            for (const auto& watch : watches) {
                if (which(*watch))
                    selection.add(watch);
            }
        }
    }
    fireLocked(selection);
}

void forgetWatchesLocked()
{
    g_index.clear();
    g_watchCount.store(0, std::memory_order_release);
}


void reloaded(const IQSettings* store, const QStringList& changedEntries)
{
    if (changedEntries.isEmpty() || !anyWatches())
        return;
    // What each entry's change was, read from the store as it now is. A default entry that
    // holds a value may also be a key created with it: both are reported.
    std::vector<KeyChange> changes;
    changes.reserve(changedEntries.size());
    for (const QString& entry : changedEntries) {
        const QString key = parentOf(entry);
        const bool keyExists = !key.contains(u'/') || store->contains(stores::defaultValueEntry(key));
        if (entry.endsWith(u'/' + stores::kDefaultEntry)) {
            if (!keyExists)
                changes.push_back({key, kKeyDeleted});
            else
                changes.push_back({key, isValueSet(store->value(entry)) ? kKeyCreated | kValueSet : kKeyCreated});
        } else if (keyExists) {
            changes.push_back({key, kValueSet});
        }
    }
    std::lock_guard<std::mutex> lock(stateMutex());
    Selection selection;
    for (const KeyChange& change : changes)
        selectLocked(store, change, &selection);
    fireLocked(selection);
}

}  // namespace varnoth::live::detail

void varnoth::live::addView(const ComposedStore* view)
{
    std::lock_guard<std::mutex> lock(detail::stateMutex());
    detail::g_views.push_back(view);
}

void varnoth::live::handleClosed(const void* handle)
{
    if (!detail::anyWatches())
        return;
    std::lock_guard<std::mutex> lock(detail::stateMutex());
    detail::endWatchesLocked([handle](const detail::Watch& watch) { return watch.handle == handle; });
}
