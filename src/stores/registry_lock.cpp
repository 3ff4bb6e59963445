#include "stores/registry_lock.h"

std::mutex& varnoth::RegistryLock::mutex()
{
    static std::mutex* registry = new std::mutex;  // never destroyed: exit handlers take it
    return *registry;
}
