#include "stores/registry_lock.h"

std::mutex& varnoth::RegistryLock::mutex()
{
    static std::mutex* registry = new std::mutex;  // never destroyed: exit handlers take it
    return *registry;
}

std::condition_variable& varnoth::RegistryLock::condition()
{
    static auto* waiters = new std::condition_variable;  // never destroyed, as the mutex
    return *waiters;
}
