// Change notification: one-shot watches on a key (or its subtree) of a hive store, fired by this
// process's changes as they are made and by other processes' saves through the reload.
#include "live/live.h"
#include "live/live_p.h"

#include <QMap>
#include <QVariant>

#include <algorithm>
#include <atomic>

namespace varnoth::live::detail {

namespace {

std::vector<std::shared_ptr<Watch>> g_watches;  // guarded by the state lock
std::atomic<int> g_watchCount{0};

void publishCountLocked() { g_watchCount.store(int(g_watches.size()), std::memory_order_release); }

QString parentOf(const QString& key)
{
    const qsizetype slash = key.lastIndexOf(u'/');
    return slash < 0 ? QString() : key.left(slash);
}

bool samePath(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Whether path is the watched key, or lies below it when the watch covers its subtree.
bool covers(const Watch& watch, const QString& path, bool belowOnly = false)
{
    if (!belowOnly && samePath(path, watch.path))
        return true;
    return watch.subtree && path.size() > watch.path.size() && path.at(watch.path.size()) == u'/' &&
           samePath(path.left(watch.path.size()), watch.path);
}

// Whether key is the watched key or one of its ancestors: deleting it ends the watch.
bool deletes(const Watch& watch, const QString& key)
{
    return samePath(key, watch.path) ||
           (watch.path.size() > key.size() && watch.path.at(key.size()) == u'/' &&
            samePath(watch.path.left(key.size()), key));
}

void deliverLocked(const Watch& watch)
{
    const Delivery delivery = watch.delivery;
    switch (delivery.kind) {
    case Delivery::Kind::Waiter:
        firedCondition().notify_all();
        break;
    case Delivery::Kind::LibraryEvent:
        signalLibraryEvent(delivery.event);
        break;
    case Delivery::Kind::HostEvent:
        queueDelivery([event = delivery.event] { signalHostEvent(event); });
        break;
    case Delivery::Kind::Callback:
        queueDelivery([callback = delivery.callback, context = delivery.context] { callback(context); });
        break;
    }
}

// Fires the watches chosen (one-shot: each leaves the list) and delivers them.
void fireLocked(const std::function<bool(const Watch&)>& which)
{
    std::vector<std::shared_ptr<Watch>> fired;
    for (auto it = g_watches.begin(); it != g_watches.end();) {
        if (which(**it)) {
            fired.push_back(*it);
            it = g_watches.erase(it);
        } else {
            ++it;
        }
    }
    publishCountLocked();
    for (const auto& watch : fired) {
        watch->ended = true;
        deliverLocked(*watch);
    }
}

// A key's subkey names and values, and those of its subtree when watched, by path.
struct KeyState {
    QStringList subkeys;
    QMap<QString, QVariant> values;
};
using TreeState = QMap<QString, KeyState>;

void capture(const IQSettings* store, const QString& path, bool subtree, TreeState* tree)
{
    KeyState state;
    state.subkeys = store->childKeys(path);
    for (const QString& name : store->childValues(path))
        state.values.insert(name, store->value(path + u'/' + name));
    const bool exists = !state.subkeys.isEmpty() || !state.values.isEmpty() || !path.contains(u'/');
    if (!exists)
        return;
    if (subtree) {
        for (const QString& name : state.subkeys)
            capture(store, path + u'/' + name, true, tree);
    }
    tree->insert(path, std::move(state));
}

// The filter bits that differ between two states of the watched subtree; all bits when the
// watched key is gone.
unsigned differences(const QString& watched, const TreeState& before, const TreeState& after)
{
    if (before.contains(watched) && !after.contains(watched))
        return ~0u;
    unsigned bits = 0;
    if (before.keys() != after.keys())
        bits |= kNameChange;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto other = after.constFind(it.key());
        if (other == after.cend())
            continue;
        if (it->subkeys != other->subkeys)
            bits |= kNameChange;
        if (it->values != other->values)
            bits |= kLastSetChange;
    }
    return bits;
}

}  // namespace

struct WatchBaseline {
    std::shared_ptr<Watch> watch;
    TreeState before;
};

bool anyWatches() { return g_watchCount.load(std::memory_order_acquire) > 0; }

bool hasWatchesOn(const IQSettings* store)
{
    for (const auto& watch : g_watches) {
        if (watch->store == store)
            return true;
    }
    return false;
}

void addWatchLocked(const std::shared_ptr<Watch>& watch)
{
    g_watches.push_back(watch);
    publishCountLocked();
    ensureThreadLocked();
}

void changeMadeLocked(const IQSettings* store, const QString& key, int kind)
{
    const QString group = parentOf(key);
    fireLocked([&](const Watch& watch) {
        if (watch.store != store)
            return false;
        if ((kind & kKeyDeleted) && deletes(watch, key))
            return true;
        if ((kind & (kValueSet | kValueDeleted)) && (watch.filter & kLastSetChange) && covers(watch, group))
            return true;
        // A key created or deleted changes the name list of its parent.
        const QString parent = kind & kKeyCreated ? parentOf(group) : group;
        return (kind & (kKeyCreated | kKeyDeleted)) && (watch.filter & kNameChange) && covers(watch, parent);
    });
}

void endWatchesLocked(const std::function<bool(const Watch&)>& which) { fireLocked(which); }

void forgetWatchesLocked()
{
    g_watches.clear();
    publishCountLocked();
}

std::vector<std::shared_ptr<WatchBaseline>> captureBaselines(const IQSettings* store)
{
    std::vector<std::shared_ptr<WatchBaseline>> baselines;
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        for (const auto& watch : g_watches) {
            if (watch->store == store)
                baselines.push_back(std::make_shared<WatchBaseline>(WatchBaseline{watch, {}}));
        }
    }
    for (const auto& baseline : baselines)
        capture(store, baseline->watch->path, baseline->watch->subtree, &baseline->before);
    return baselines;
}

void fireChanged(const std::vector<std::shared_ptr<WatchBaseline>>& baselines)
{
    std::vector<const Watch*> changed;
    for (const auto& baseline : baselines) {
        const Watch& watch = *baseline->watch;
        TreeState after;
        capture(watch.store, watch.path, watch.subtree, &after);
        if (differences(watch.path, baseline->before, after) & watch.filter)
            changed.push_back(&watch);
    }
    if (changed.empty())
        return;
    std::lock_guard<std::mutex> lock(stateMutex());
    fireLocked([&](const Watch& watch) { return std::find(changed.begin(), changed.end(), &watch) != changed.end(); });
}

}  // namespace varnoth::live::detail

void varnoth::live::handleClosed(const void* handle)
{
    if (!detail::anyWatches())
        return;
    std::lock_guard<std::mutex> lock(detail::stateMutex());
    detail::endWatchesLocked([handle](const detail::Watch& watch) { return watch.handle == handle; });
}
