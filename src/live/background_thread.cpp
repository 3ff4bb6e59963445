// The live registry's state and its one background thread: write-behind saves, the hive folders'
// file events, reloads of hives that another process saved, and deliveries of notifications.
#include "live/live.h"
#include "live/live_p.h"
#include "live/file_watch.h"

#include "stores/hive_format.h"
#include "stores/registry_lock.h"
#include "stores/store_support.h"

#include <meskar/meskar.h>

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <new>
#include <optional>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnoth::live {
std::atomic<bool> g_hiveReplaced{false};
}  // namespace varnoth::live

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;
using varnoth::RegistryLock;

constexpr Milliseconds kDefaultSaveDelay{1000};
// How soon the thread tries again for the registry lock when a caller holds it.
constexpr int kLockRetryMs = 1;

// VARNOTH_SAVE_DELAY_MS: milliseconds from the first unsaved change to its save; 0 saves at every
// change; "off" saves only when asked (flush, termination, exit).
std::optional<Milliseconds> saveDelayFromEnvironment()
{
    const char* text = std::getenv("VARNOTH_SAVE_DELAY_MS");
    if (!text || !*text)
        return kDefaultSaveDelay;
    if (std::strcmp(text, "off") == 0)
        return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != 0 || value < 0 || value > 24L * 3600 * 1000) {
        MESKAR_LOG(kLogError, "VARNOTH_SAVE_DELAY_MS=%s is not a number of milliseconds or off; using %d", text,
                   int(kDefaultSaveDelay.count()));
        return kDefaultSaveDelay;
    }
    return Milliseconds(value);
}

struct Hive {
    IQSettings* store = nullptr;
    bool machine = false;
    bool writeBehind = false;  // saved by the thread after a change
    QString file;
    bool dirty = false;  // changes not yet in the file
    bool scheduled = false;
    Clock::time_point due;
    bool replaced = false;  // a file event came since the last check
};

struct State {
    // The user hive, the machine hive, then application hives (one loaded beyond these slots is
    // saved at its flushes and when it is let go, not behind the caller).
    Hive hives[2 + 30];
    std::optional<Milliseconds> delay = kDefaultSaveDelay;
    int wakeFd = -1;
    pthread_t thread{};
    bool running = false;
    // The running thread's own stop flag: set once and never cleared, so that a thread left to end
    // on its own after a stop ends even when a new thread has started meanwhile.
    std::shared_ptr<bool> stopThread;
    bool terminated = false;
    bool inDelivery = false;
    bool inLockedWork = false;  // reloading or saving
    bool restartAfterFork = false;
    std::deque<std::function<void()>> deliveries;
    // Tests' requests that the thread look at its work now, and how many it has served.
    std::uint64_t settleRequested = 0, settleServed = 0;
};

std::mutex g_mutex;
std::condition_variable g_fired;
std::condition_variable g_idle;  // the thread has finished a turn

State& state()
{
    static State* s = new State;  // never destroyed: the exit-time save uses it
    return *s;
}

Hive* hiveOf(const IQSettings* store)
{
    if (!store)
        return nullptr;
    for (Hive& hive : state().hives) {
        if (hive.store == store)
            return &hive;
    }
    return nullptr;
}

void wakeLocked()
{
    if (state().wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(state().wakeFd, &one, sizeof one);
    }
}

int slotOf(const Hive& hive) { return int(&hive - state().hives); }

// The thread watches the hive files while it runs.
void watchFolderLocked(Hive& hive)
{
    if (state().running && hive.store)
        varnoth::live::detail::armFileWatch(slotOf(hive), hive.file);
}

void unwatchFolderLocked(Hive& hive) { varnoth::live::detail::disarmFileWatch(slotOf(hive)); }

void closeDescriptorsLocked()
{
    State& s = state();
    varnoth::live::detail::closeFileWatch();
    if (s.wakeFd >= 0)
        ::close(s.wakeFd);
    s.wakeFd = -1;
}

void markReplacedLocked(Hive& hive)
{
    if (!hive.store)
        return;
    hive.replaced = true;
    varnoth::live::g_hiveReplaced.store(true, std::memory_order_release);
    wakeLocked();  // the thread reads the file, without the registry lock
}

void readFileEventsLocked()
{
    State& s = state();
    bool replaced[varnoth::live::detail::kFileSlots] = {};
    varnoth::live::detail::readFileWatchEvents(replaced);
    // Where the files are polled, the thread checks them too, so that watches hear of other
    // processes' saves without a call.
    const bool pollNow = varnoth::live::detail::g_filesPolled.load(std::memory_order_relaxed) &&
                         varnoth::live::detail::anyWatches() && varnoth::live::detail::pollDue();
    for (int slot = 0; slot < varnoth::live::detail::kFileSlots; ++slot) {
        if (replaced[slot] || (pollNow && varnoth::live::detail::pollsFile(slot)))
            markReplacedLocked(s.hives[slot]);
    }
}

void drainWakeLocked()
{
    std::uint64_t count = 0;
    while (::read(state().wakeFd, &count, sizeof count) > 0) {
    }
}

// Milliseconds until the next save is due; -1 when none is.
int nextTimeoutLocked()
{
    int timeout = -1;
    const Clock::time_point now = Clock::now();
    for (const Hive& hive : state().hives) {
        if (!hive.store || !hive.scheduled)
            continue;
        const auto left = std::chrono::ceil<Milliseconds>(hive.due - now).count();
        const int wait = left < 0 ? 0 : int(left);
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    if (varnoth::live::detail::g_filesPolled.load(std::memory_order_relaxed) && varnoth::live::detail::anyWatches())
        timeout = timeout < 0 ? varnoth::live::detail::kPollIntervalMs
                              : std::min(timeout, varnoth::live::detail::kPollIntervalMs);
    return timeout;
}

bool hasLockedWorkLocked()
{
    const Clock::time_point now = Clock::now();
    for (const Hive& hive : state().hives) {
        if (hive.store && (hive.replaced || (hive.scheduled && hive.due <= now)))
            return true;
    }
    return false;
}

void reloadHives(bool unlocked);

// With the registry lock held: saves every hive whose delay has passed.
void saveDueHives()
{
    for (std::size_t index = 0; index < std::size(state().hives); ++index) {
        IQSettings* store = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            Hive& hive = state().hives[index];
            if (!hive.store || !hive.scheduled || hive.due > Clock::now())
                continue;
            hive.scheduled = false;  // a failed save waits for the next change or flush
            store = hive.store;
        }
        store->sync();  // the file is written without the registry lock; the store reports the outcome
    }
}

void runDeliveries()
{
    std::unique_lock<std::mutex> lock(g_mutex);
    while (!state().deliveries.empty()) {
        std::function<void()> work = std::move(state().deliveries.front());
        state().deliveries.pop_front();
        state().inDelivery = true;
        lock.unlock();
        work();
        lock.lock();
        state().inDelivery = false;
    }
    g_idle.notify_all();
}

bool stopRequested(const std::shared_ptr<bool>& stop)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return *stop;
}

void* runThread(void* argument)
{
    const std::shared_ptr<bool> stop = std::move(*static_cast<std::shared_ptr<bool>*>(argument));
    delete static_cast<std::shared_ptr<bool>*>(argument);
    State& s = state();
    int retry = -1;
    for (;;) {
        int timeout = -1;
        pollfd fds[2] = {{-1, POLLIN, 0}, {-1, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (*stop)
                break;
            timeout = nextTimeoutLocked();
            if (retry >= 0)
                timeout = timeout < 0 ? retry : std::min(timeout, retry);
            fds[0].fd = s.wakeFd;
            fds[1].fd = varnoth::live::detail::openFileWatch();
        }
        ::poll(fds, 2, timeout);
        bool lockedWork = false;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (*stop)
                break;
            drainWakeLocked();
            readFileEventsLocked();
            lockedWork = hasLockedWorkLocked();
            s.inLockedWork = lockedWork;
            s.settleServed = s.settleRequested;
        }
        runDeliveries();
        if (stopRequested(stop))  // a delivery ended the registry
            break;
        retry = -1;
        if (!lockedWork)
            continue;
        if (!RegistryLock::tryEnter()) {
            retry = kLockRetryMs;
            continue;
        }
        reloadHives(true);
        saveDueHives();
        RegistryLock::leave();
        std::lock_guard<std::mutex> lock(g_mutex);
        s.inLockedWork = false;
        g_idle.notify_all();
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_idle.notify_all();
    return nullptr;
}

// The child of a fork has none of its parent's threads: it starts its own at its first call. Its
// copies of the parent's watches belong to the parent's callers and are dropped.
void beforeFork()
{
    RegistryLock::enter();  // nobody, the thread included, is inside a store while the process forks
    g_mutex.lock();
}

void afterForkInParent()
{
    g_mutex.unlock();
    RegistryLock::leave();
}

void afterForkInChild()
{
    State& s = state();
    const bool wasRunning = s.running;
    s.running = false;
    // The parent's thread holds a share of its stop flag on its stack, which the child copied and
    // no thread of the child will ever release: the flag is kept, reachable, for the child's life.
    static auto* inheritedStopFlags = new std::vector<std::shared_ptr<bool>>;
    if (s.stopThread)
        inheritedStopFlags->push_back(std::move(s.stopThread));
    s.inDelivery = false;
    s.deliveries.clear();
    closeDescriptorsLocked();
    varnoth::live::detail::forgetWatchesLocked();
    // What the parent had pending is the parent's to save: the child drops it and reads the
    // files again at its first call, so it never writes the parent's changes over newer ones.
    varnoth::stores::forgetInheritedChanges();
    for (Hive& hive : s.hives) {
        hive.replaced = hive.store != nullptr;
        hive.dirty = false;
        hive.scheduled = false;
    }
    s.restartAfterFork = wasRunning;
    varnoth::live::g_hiveReplaced.store(true, std::memory_order_release);
    // Conditions that the parent's threads were waiting on at the fork count those waiters,
    // which the child does not have: a notification would wait for them forever.
    new (&g_fired) std::condition_variable;
    new (&g_idle) std::condition_variable;
    RegistryLock::renewAfterFork();
    g_mutex.unlock();
    RegistryLock::leave();
}

bool startThreadLocked()
{
    State& s = state();
    static const bool forkHandled = pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) == 0;
    (void)forkHandled;
    if (s.wakeFd < 0)
        s.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.wakeFd < 0) {
        MESKAR_LOG(kLogError, "The registry cannot start its background thread: %s", std::strerror(errno));
        closeDescriptorsLocked();
        return false;
    }
    // Signals go to the program's own threads, never to the library's.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    s.stopThread = std::make_shared<bool>(false);
    auto* stop = new std::shared_ptr<bool>(s.stopThread);
    const int failed = pthread_create(&s.thread, nullptr, runThread, stop);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (failed) {
        delete stop;
        s.stopThread.reset();
        MESKAR_LOG(kLogError, "The registry cannot start its background thread: %s", std::strerror(failed));
        return false;
    }
    s.running = true;
    for (Hive& hive : s.hives) {  // a file that cannot be watched is polled instead
        watchFolderLocked(hive);
        markReplacedLocked(hive);  // a save before the watch (a forked child's parent's) is read
    }
    return true;
}

// The hive's changes are saved by the thread once the delay has passed since the first of them.
void scheduleLocked(Hive& hive)
{
    State& s = state();
    if (!hive.writeBehind || !s.delay || hive.scheduled)
        return;
    varnoth::live::detail::ensureThreadLocked();
    hive.scheduled = true;
    hive.due = Clock::now() + *s.delay;
    wakeLocked();
}

// A change of a hive: saved now (delay 0), or scheduled for the thread.
void noteUnsaved(const IQSettings* changed)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    State& s = state();
    Hive* hive = hiveOf(changed);
    if (!hive)
        return;
    hive->dirty = true;
    if (!hive->writeBehind)
        return;
    if (*s.delay == Milliseconds(0)) {
        IQSettings* store = hive->store;
        lock.unlock();
        varnoth::stores::saveHoldingLock(store);  // inside a change: the caller's state stays locked
        return;
    }
    scheduleLocked(*hive);
}


// Reads the hives that another process saved; unlocked: the files are read without the registry
// lock (the thread), else with it (the call path, when the thread does not run). With it held.
void reloadHives(bool unlocked)
{
    varnoth::live::g_hiveReplaced.store(false, std::memory_order_relaxed);
    for (std::size_t index = 0; index < std::size(state().hives); ++index) {
        IQSettings* store = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            Hive& hive = state().hives[index];
            if (!hive.store || !hive.replaced)
                continue;
            hive.replaced = false;
            store = hive.store;
        }
        varnoth::stores::reloadStore(store, unlocked);  // reports to the listener below
    }
}

// The stores' listener: saves keep the schedule, other processes' saves fire the watches on what
// they changed and tell the key layer.
class LiveListener final : public varnoth::stores::StoreListener {
public:
    // What the change is (a value set or deleted, a key created or deleted) is read before it, and
    // only while a watch on the store exists.
    void changing(const IQSettings* store, const QString& key, bool removal) override
    {
        t_change = Change{};
        bool watched = false;
        if (varnoth::live::detail::anyWatches()) {
            std::lock_guard<std::mutex> lock(g_mutex);
            watched = varnoth::live::detail::hasWatchesOn(store);
        }
        if (watched)
            t_change = Change{key, varnoth::live::detail::classifyChange(store, key, removal)};
    }
    void changed(const IQSettings* store) override
    {
        if (t_change.kind) {
            std::vector<varnoth::live::detail::Delivery> hostEvents;
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                varnoth::live::detail::changeMadeLocked(store, t_change.key, t_change.kind, &hostEvents);
            }
            for (const varnoth::live::detail::Delivery& delivery : hostEvents)  // inside the changing call, as on Windows
                varnoth::live::detail::signalHostEvent(delivery.event);
        }
        t_change = Change{};
        noteUnsaved(store);
    }
    void saved(const IQSettings* store, const varnoth::stores::SaveOutcome& outcome) override
    {
        const bool pending = varnoth::stores::hasPendingChanges(store);
        std::lock_guard<std::mutex> lock(g_mutex);
        Hive* hive = hiveOf(store);
        if (!hive)
            return;
        if (!outcome.saved) {
            // Kept as unsaved: the next change or flush tries again.
            MESKAR_LOG(kLogError, "The hive file %s could not be saved; the changes are kept and saved again later",
                       hive->file.toUtf8().constData());
            hive->scheduled = false;
            return;
        }
        // Changes made while the file was written are saved after their own delay.
        hive->dirty = pending;
        if (!pending)
            hive->scheduled = false;
        else
            scheduleLocked(*hive);
        watchFolderLocked(*hive);
    }
    void reloading(const IQSettings*) override {}
    void reloaded(const IQSettings* store, const QStringList& changedEntries) override
    {
        varnoth::live::detail::reloaded(store, changedEntries);
    }

private:
    struct Change {
        QString key;
        int kind = 0;
    };
    static thread_local Change t_change;  // the outermost change of the thread
};
thread_local LiveListener::Change LiveListener::t_change;

void listenToStores()
{
    static LiveListener* listener = [] {
        auto* made = new LiveListener;  // never destroyed: the exit-time save reports to it
        varnoth::stores::addStoreListener(made);
        return made;
    }();
    (void)listener;
}

}  // namespace

namespace varnoth::live {

namespace detail {

std::mutex& stateMutex() { return g_mutex; }
std::condition_variable& firedCondition() { return g_fired; }

int hiveSideLocked(const IQSettings* store)
{
    // Application hives are no side of the classes view.
    const Hive* hive = hiveOf(store);
    const int slot = hive ? slotOf(*hive) : -1;
    return slot < 2 ? slot : -1;
}

void ensureThreadLocked()
{
    State& s = state();
    if (s.running || s.terminated)
        return;
    startThreadLocked();
}

void wakeThreadLocked() { wakeLocked(); }

void runDueNow()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    State& s = state();
    for (Hive& hive : s.hives) {
        if (hive.store && hive.scheduled)
            hive.due = Clock::now();
    }
    ++s.settleRequested;
    wakeLocked();
}

void waitUntilIdle()
{
    std::unique_lock<std::mutex> lock(g_mutex);
    State& s = state();
    ++s.settleRequested;  // file events that came before this call are read first
    wakeLocked();
    const std::uint64_t request = s.settleRequested;
    g_idle.wait_for(lock, std::chrono::seconds(30), [&] {
        return !s.running || (s.settleServed >= request && s.deliveries.empty() && !s.inDelivery &&
                              !s.inLockedWork && !hasLockedWorkLocked());
    });
}

void queueDelivery(std::function<void()> work)
{
    state().deliveries.push_back(std::move(work));
    ensureThreadLocked();
    wakeLocked();
}

int classifyChange(const IQSettings* store, const QString& key, bool removal)
{
    if (!removal) {
        const bool defaultEntry = key.endsWith(QStringLiteral("/@"));
        return defaultEntry && !store->contains(key) ? kKeyCreated : kValueSet;
    }
    int kind = store->contains(key) ? kValueDeleted : 0;
    if (store->contains(stores::defaultValueEntry(key)) || !store->childKeys(key).isEmpty() ||
        !store->childValues(key).isEmpty())
        kind |= kKeyDeleted;
    return kind;
}

}  // namespace detail

namespace {

void attachLocked(Hive& hive, IQSettings* store, bool machine, const QString& file)
{
    State& s = state();
    s.terminated = false;
    s.delay = saveDelayFromEnvironment();
    unwatchFolderLocked(hive);
    const QFileInfo info(file);
    const bool writable = stores::writableByRule(store);
    hive = Hive{};
    hive.store = store;
    hive.machine = machine;
    hive.writeBehind = writable && s.delay.has_value();
    hive.file = info.absoluteFilePath();
    if (writable)
        detail::ensureThreadLocked();
    watchFolderLocked(hive);
}

}  // namespace

void attachHive(IQSettings* store, bool machine, const QString& file)
{
    listenToStores();
    std::lock_guard<std::mutex> lock(g_mutex);
    attachLocked(state().hives[machine ? 1 : 0], store, machine, file);
}

void attachAppHive(IQSettings* store, const QString& file)
{
    listenToStores();
    std::lock_guard<std::mutex> lock(g_mutex);
    Hive* free = std::find_if(std::begin(state().hives) + 2, std::end(state().hives),
                              [](const Hive& hive) { return hive.store == nullptr; });
    if (free != std::end(state().hives))
        attachLocked(*free, store, false, file);
}

void detachHive(const IQSettings* store)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Hive* hive = hiveOf(store);
    if (!hive)
        return;
    unwatchFolderLocked(*hive);
    *hive = Hive{};
    detail::endWatchesLocked([store](const detail::Watch& watch) { return watch.store == store; });
}

void stop()
{
    std::unique_lock<std::mutex> lock(g_mutex);
    State& s = state();
    s.terminated = true;
    detail::endWatchesLocked([](const detail::Watch&) { return true; });
    if (!s.running)
        return;
    *s.stopThread = true;
    wakeLocked();
    const pthread_t thread = s.thread;
    // From a delivery on the thread itself, or while this caller holds the registry lock that a
    // delivery in progress may be waiting for, the thread ends on its own after the delivery.
    const bool mayJoin = !pthread_equal(thread, pthread_self()) &&
                         !(s.inDelivery && RegistryLock::heldByThisThread());
    lock.unlock();
    if (mayJoin)
        pthread_join(thread, nullptr);
    else
        pthread_detach(thread);
    lock.lock();
    s.running = false;
    s.stopThread.reset();
    s.deliveries.clear();
    closeDescriptorsLocked();
}

// Files that cannot be watched are checked on the call path, at most every 100 ms; a replaced one
// is read at once, with the registry lock, so that this call already sees it.
void pollHiveFiles()
{
    if (!detail::pollDue())
        return;
    VARNOTH_LOCK_REGISTRY();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (int slot = 0; slot < detail::kFileSlots; ++slot) {
            if (detail::pollsFile(slot))
                markReplacedLocked(state().hives[slot]);  // the reload compares the file's identity
        }
    }
    reloadHives(false);
}

// On the call path only while the thread does not run (a forked child before its first call,
// a terminated registry): otherwise the thread reads other processes' saves, off the lock.
void reloadReplacedHives()
{
    VARNOTH_LOCK_REGISTRY();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        State& s = state();
        // A forked child reads its files at its first call, before its new thread runs.
        if (s.restartAfterFork) {
            s.restartAfterFork = false;
            detail::ensureThreadLocked();
        } else if (s.running) {
            return;
        }
    }
    reloadHives(false);
}

}  // namespace varnoth::live
