// Event objects for asynchronous notification: the library's own, each an eventfd, and a host's,
// signalled through the function the host registered.
#include "live/live_p.h"
#include "live/events.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <set>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

struct LibraryEvent {
    int fd;
};

std::mutex g_eventsMutex;
std::set<void*>& liveEvents()
{
    static auto* events = new std::set<void*>;  // never destroyed: exit handlers may close events
    return *events;
}

std::atomic<void (*)(void*)> g_hostSignaller{nullptr};

int fdOf(void* event)
{
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    return liveEvents().count(event) ? static_cast<LibraryEvent*>(event)->fd : -1;
}

}  // namespace

namespace varnoth::live {

void* createEvent()
{
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return nullptr;
    auto* event = new LibraryEvent{fd};
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    liveEvents().insert(event);
    return event;
}

int eventFd(void* event) { return fdOf(event); }

EventWait waitEvent(void* event, int milliseconds)
{
    const int fd = fdOf(event);
    if (fd < 0)
        return EventWait::Failed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int timeout = -1;
        if (milliseconds >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            timeout = left.count() < 0 ? 0 : int(left.count());
        }
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, timeout);
        if (polled < 0 && errno != EINTR)
            return EventWait::Failed;
        std::uint64_t count = 0;
        if (polled > 0 && ::read(fd, &count, sizeof count) == ssize_t(sizeof count))
            return EventWait::Signalled;  // reading resets the event
        if (polled == 0)
            return EventWait::TimedOut;
        // Another waiter took the signal, or a signal interrupted the wait: wait on.
    }
}

bool closeEvent(void* event)
{
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    if (!liveEvents().erase(event))
        return false;
    ::close(static_cast<LibraryEvent*>(event)->fd);
    delete static_cast<LibraryEvent*>(event);
    return true;
}

void setHostSignaller(void (*signal)(void*)) { g_hostSignaller.store(signal, std::memory_order_release); }

namespace detail {

bool isLibraryEvent(void* event) { return fdOf(event) >= 0; }

bool signalLibraryEvent(void* event)
{
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    if (!liveEvents().count(event))
        return false;  // closed before the change came
    const std::uint64_t one = 1;
    return ::write(static_cast<LibraryEvent*>(event)->fd, &one, sizeof one) == ssize_t(sizeof one);
}

bool hasHostSignaller() { return g_hostSignaller.load(std::memory_order_acquire) != nullptr; }

void signalHostEvent(void* event)
{
    if (auto signal = g_hostSignaller.load(std::memory_order_acquire))
        signal(event);
}

}  // namespace detail

}  // namespace varnoth::live
