// The live registry's state and its one background thread: write-behind saves, the hive folders'
// file events, reloads of hives that another process saved, and deliveries of notifications.
#include "live/live.h"
#include "live/live_p.h"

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
#include <optional>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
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
    QString file, folder, name;
    int folderWatch = -1;
    bool dirty = false;  // changes not yet in the file
    bool scheduled = false;
    Clock::time_point due;
    bool replaced = false;  // a file event came since the last check
};

struct State {
    Hive hives[2];  // the user hive, the machine hive
    std::optional<Milliseconds> delay = kDefaultSaveDelay;
    int wakeFd = -1, inotifyFd = -1;
    pthread_t thread{};
    bool running = false;
    bool stopping = false;
    bool terminated = false;
    bool inDelivery = false;
    bool restartAfterFork = false;
    std::deque<std::function<void()>> deliveries;
};

std::mutex g_mutex;
std::condition_variable g_fired;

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

void watchFolderLocked(Hive& hive)
{
    State& s = state();
    if (s.inotifyFd < 0 || hive.folderWatch >= 0 || !hive.store)
        return;
    // A folder that does not exist yet is watched after the first save has made it.
    hive.folderWatch = inotify_add_watch(s.inotifyFd, QFile::encodeName(hive.folder).constData(),
                                         IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR);
}

void unwatchFolderLocked(Hive& hive)
{
    State& s = state();
    if (hive.folderWatch < 0)
        return;
    const int descriptor = hive.folderWatch;
    hive.folderWatch = -1;
    for (const Hive& other : s.hives) {
        if (other.folderWatch == descriptor)
            return;  // the other hive's file lies in the same folder
    }
    if (s.inotifyFd >= 0)
        inotify_rm_watch(s.inotifyFd, descriptor);
}

void closeDescriptorsLocked()
{
    State& s = state();
    for (Hive& hive : s.hives)
        hive.folderWatch = -1;
    for (int* fd : {&s.wakeFd, &s.inotifyFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void readFileEventsLocked()
{
    State& s = state();
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(s.inotifyFd, buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->len == 0)
                continue;
            for (Hive& hive : s.hives) {
                if (hive.store && hive.folderWatch == event->wd && hive.name == QFile::decodeName(event->name)) {
                    hive.replaced = true;
                    varnoth::live::g_hiveReplaced.store(true, std::memory_order_release);
                }
            }
        }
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
    for (int index = 0; index < 2; ++index) {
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
}

void* runThread(void*)
{
    State& s = state();
    int retry = -1;
    for (;;) {
        int timeout = -1;
        pollfd fds[2] = {{-1, POLLIN, 0}, {-1, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (s.stopping)
                break;
            timeout = nextTimeoutLocked();
            if (retry >= 0)
                timeout = timeout < 0 ? retry : std::min(timeout, retry);
            fds[0].fd = s.wakeFd;
            fds[1].fd = s.inotifyFd;
        }
        ::poll(fds, 2, timeout);
        bool lockedWork = false;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (s.stopping)
                break;
            drainWakeLocked();
            readFileEventsLocked();
            lockedWork = hasLockedWorkLocked();
        }
        runDeliveries();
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
    }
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
    s.stopping = false;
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
    if (s.inotifyFd < 0)
        s.inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (s.wakeFd < 0) {
        MESKAR_LOG(kLogError, "The registry cannot start its background thread: %s", std::strerror(errno));
        closeDescriptorsLocked();
        return false;
    }
    if (s.inotifyFd < 0)  // saves and notification still work; other processes' saves are not seen
        MESKAR_LOG(kLogError, "The registry cannot watch its hive files: %s", std::strerror(errno));
    for (Hive& hive : s.hives)
        watchFolderLocked(hive);
    // Signals go to the program's own threads, never to the library's.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const int failed = pthread_create(&s.thread, nullptr, runThread, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (failed) {
        MESKAR_LOG(kLogError, "The registry cannot start its background thread: %s", std::strerror(failed));
        return false;
    }
    s.running = true;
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
    for (int index = 0; index < 2; ++index) {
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

// The live registry as the stores' listener: changes fire this process's watches and schedule
// their save, saves keep the schedule, other processes' saves fire the watches on what they changed.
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
            std::lock_guard<std::mutex> lock(g_mutex);
            varnoth::live::detail::changeMadeLocked(store, t_change.key, t_change.kind);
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
    void reloading(const IQSettings* store) override
    {
        mBaselines = varnoth::live::detail::captureBaselines(store);
    }
    void reloaded(const IQSettings* store, const QStringList& changedEntries) override
    {
        (void)changedEntries;  // the watches compare their own subtrees for now
        const auto baselines = std::move(mBaselines);
        mBaselines.clear();
        varnoth::live::detail::fireChanged(baselines);
    }

private:
    struct Change {
        QString key;
        int kind = 0;
    };
    static thread_local Change t_change;  // the outermost change of the thread
    std::vector<std::shared_ptr<varnoth::live::detail::WatchBaseline>> mBaselines;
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

void ensureThreadLocked()
{
    State& s = state();
    if (s.running || s.terminated)
        return;
    startThreadLocked();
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

void attachHive(IQSettings* store, bool machine, const QString& file)
{
    listenToStores();
    std::lock_guard<std::mutex> lock(g_mutex);
    State& s = state();
    s.terminated = false;
    s.delay = saveDelayFromEnvironment();
    Hive& hive = s.hives[machine ? 1 : 0];
    unwatchFolderLocked(hive);
    const QFileInfo info(file);
    const bool writable = stores::writableByRule(store);
    hive = Hive{};
    hive.store = store;
    hive.machine = machine;
    hive.writeBehind = writable && s.delay.has_value();
    hive.file = info.absoluteFilePath();
    hive.folder = info.absolutePath();
    hive.name = info.fileName();
    if (writable)
        detail::ensureThreadLocked();
    watchFolderLocked(hive);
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
    s.stopping = true;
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
    s.stopping = false;
    s.deliveries.clear();
    closeDescriptorsLocked();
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
