// One library-wide lock: every entry point holds it for the length of the call, so callers on
// several threads are serialised instead of racing on the hive slots, the stores and the key
// objects' caches. It is re-entrant: entry points call one another, and a nested hold costs only
// a thread-local counter.
#pragma once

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

private:
    static std::mutex& mutex();
    static int& depth()
    {
        thread_local int held = 0;
        return held;
    }
};

}  // namespace varnoth

#define VARNOTH_LOCK_REGISTRY() varnoth::RegistryLock varnothRegistryLock
