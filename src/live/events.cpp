// Event objects for asynchronous notification: the library's own, each an eventfd, and a host's,
// signalled and reset through the functions the host registered.
//
// A waiter holds a reference to the event's state, so the descriptor stays open while anyone
// waits on it, whatever a concurrent close does; the close wakes the waiters, which then fail.
#include "live/live_p.h"
#include "live/events.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

struct LibraryEvent {
    explicit LibraryEvent(int descriptor, std::uint64_t number) : fd(descriptor), serial(number) {}
    ~LibraryEvent() { ::close(fd); }
    LibraryEvent(const LibraryEvent&) = delete;
    LibraryEvent& operator=(const LibraryEvent&) = delete;
    const int fd;
    const std::uint64_t serial;  // never reused: a new event at a closed one's address differs
    std::atomic<bool> closed{false};
};

std::mutex g_eventsMutex;
std::uint64_t g_lastSerial = 0;  // guarded by g_eventsMutex
// The open events by handle. Never destroyed: exit handlers may close events.
std::map<void*, std::shared_ptr<LibraryEvent>>& liveEvents()
{
    static auto* events = new std::map<void*, std::shared_ptr<LibraryEvent>>;
    return *events;
}

std::atomic<void (*)(void*)> g_hostSignaller{nullptr};
std::atomic<void (*)(void*)> g_hostResetter{nullptr};

std::shared_ptr<LibraryEvent> find(void* event)
{
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    const auto found = liveEvents().find(event);
    return found == liveEvents().end() ? nullptr : found->second;
}

void drain(int fd)
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
}

}  // namespace

namespace varnoth::live {

// The handle is a byte of its own, so that its address is not the state's.
void* createEvent()
{
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return nullptr;
    void* handle = new char;
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    liveEvents().emplace(handle, std::make_shared<LibraryEvent>(fd, ++g_lastSerial));
    return handle;
}

int eventFd(void* event)
{
    const auto state = find(event);
    return state ? state->fd : -1;
}

EventWait waitEvent(void* event, int milliseconds)
{
    const std::shared_ptr<LibraryEvent> state = find(event);
    if (!state)
        return EventWait::Failed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int timeout = -1;
        if (milliseconds >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            timeout = left.count() < 0 ? 0 : int(left.count());
        }
        pollfd ready{state->fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, timeout);
        if (state->closed.load(std::memory_order_acquire))
            return EventWait::Failed;
        if (polled < 0 && errno != EINTR)
            return EventWait::Failed;
        std::uint64_t count = 0;
        if (polled > 0 && ::read(state->fd, &count, sizeof count) == ssize_t(sizeof count))
            return EventWait::Signalled;  // reading resets the event
        if (polled == 0)
            return EventWait::TimedOut;
        // Another waiter took the signal, or a signal interrupted the wait: wait on.
    }
}

bool closeEvent(void* event)
{
    std::shared_ptr<LibraryEvent> state;
    {
        std::lock_guard<std::mutex> lock(g_eventsMutex);
        const auto found = liveEvents().find(event);
        if (found == liveEvents().end())
            return false;
        state = std::move(found->second);
        liveEvents().erase(found);
    }
    delete static_cast<char*>(event);
    state->closed.store(true, std::memory_order_release);
    const std::uint64_t one = 1;  // wakes the waiters, which see it closed
    [[maybe_unused]] const ssize_t written = ::write(state->fd, &one, sizeof one);
    return true;  // the descriptor closes with the last waiter's reference
}

void setHostSignaller(void (*signal)(void*)) { g_hostSignaller.store(signal, std::memory_order_release); }
void setHostResetter(void (*reset)(void*)) { g_hostResetter.store(reset, std::memory_order_release); }

namespace detail {

bool isLibraryEvent(void* event) { return find(event) != nullptr; }

std::uint64_t libraryEventSerial(void* event)
{
    const auto state = find(event);
    return state ? state->serial : 0;
}

bool signalLibraryEvent(void* event, std::uint64_t serial)
{
    const auto state = find(event);
    if (!state || state->serial != serial)
        return false;  // closed before the change came
    const std::uint64_t one = 1;
    return ::write(state->fd, &one, sizeof one) == ssize_t(sizeof one);
}

void resetLibraryEvent(void* event)
{
    if (const auto state = find(event))
        drain(state->fd);
}

bool hasHostSignaller() { return g_hostSignaller.load(std::memory_order_acquire) != nullptr; }

void signalHostEvent(void* event)
{
    if (auto signal = g_hostSignaller.load(std::memory_order_acquire))
        signal(event);
}

void resetHostEvent(void* event)
{
    if (auto reset = g_hostResetter.load(std::memory_order_acquire))
        reset(event);
}

}  // namespace detail

}  // namespace varnoth::live
