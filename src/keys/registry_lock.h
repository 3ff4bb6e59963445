// One library-wide recursive lock: every entry point holds it for the length of the call, so
// callers on several threads are serialised instead of racing on the hive slots, the stores and
// the key objects' caches.
#pragma once

#include <mutex>

namespace varnoth {

std::recursive_mutex& registryMutex();

}  // namespace varnoth

#define VARNOTH_LOCK_REGISTRY() std::lock_guard<std::recursive_mutex> varnothRegistryLock(varnoth::registryMutex())
