#include "stores/registry_lock.h"

#include <vector>

std::mutex& varnoth::RegistryLock::mutex()
{
    static std::mutex* registry = new std::mutex;  // never destroyed: exit handlers take it
    return *registry;
}

std::condition_variable*& varnoth::RegistryLock::conditionSlot()
{
    static auto* waiters = new std::condition_variable;  // never destroyed, as the mutex
    return waiters;
}

std::condition_variable& varnoth::RegistryLock::condition() { return *conditionSlot(); }

void varnoth::RegistryLock::renewAfterFork()
{
    // The parent's condition may count waiters that do not exist here: it is left as it is,
    // never used or destroyed again, and kept reachable.
    static auto* abandoned = new std::vector<std::condition_variable*>;
    abandoned->push_back(conditionSlot());
    conditionSlot() = new std::condition_variable;
}
