// One library-wide lock: every entry point holds it for the length of the call, so callers on
// several threads are serialised instead of racing on the hive slots, the stores and the key
// objects' caches. It is re-entrant: entry points call one another, and a nested hold costs only
// a thread-local counter.
#pragma once

#include <condition_variable>
#include <mutex>

namespace varnoth {

class RegistryLock {
public:
    RegistryLock()
    {
        if (depth()++ == 0)
            mutex().lock();
    }
    ~RegistryLock()
    {
        if (--depth() == 0)
            mutex().unlock();
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

    // For the library's own thread, which must never wait for the lock: a caller holding it may
    // be waiting to join that thread.
    static bool tryEnter()
    {
        if (depth() == 0 && !mutex().try_lock())
            return false;
        ++depth();
        return true;
    }
    static void enter()
    {
        if (depth()++ == 0)
            mutex().lock();
    }
    static void leave()
    {
        if (--depth() == 0)
            mutex().unlock();
    }
    static bool heldByThisThread() { return depth() > 0; }

    // Waits, with every hold of this thread released, until ready() is true; notifyAll() wakes
    // the waiters to look again. The caller holds the lock.
    template <typename Ready> static void waitUntil(Ready ready)
    {
        const int held = depth();
        std::unique_lock<std::mutex> lock(mutex(), std::adopt_lock);
        depth() = 0;
        condition().wait(lock, ready);
        depth() = held;
        lock.release();
    }
    static void notifyAll() { condition().notify_all(); }
    // In a forked child, which the lock's holder alone runs: a thread of the parent that was
    // waiting at the fork is counted by the condition it waited on, and a notification would
    // wait for it forever. The child starts from a new condition.
    static void renewAfterFork();

    // Releases every hold of this thread for its scope: for file work that callers must not wait
    // for. Whoever uses it keeps nothing across it that another thread may end meanwhile.
    class Released {
    public:
        Released() : mHeld(depth())
        {
            if (mHeld > 0) {
                depth() = 0;
                mutex().unlock();
            }
        }
        ~Released()
        {
            if (mHeld > 0) {
                mutex().lock();
                depth() = mHeld;
            }
        }
        Released(const Released&) = delete;
        Released& operator=(const Released&) = delete;

    private:
        int mHeld;
    };

private:
    static std::mutex& mutex();
    static std::condition_variable& condition();
    static std::condition_variable*& conditionSlot();
    static int& depth()
    {
        thread_local int held = 0;
        return held;
    }
};

}  // namespace varnoth

#define VARNOTH_LOCK_REGISTRY() varnoth::RegistryLock varnothRegistryLock
