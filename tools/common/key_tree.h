// Whole branches through the public interface: copying one key with everything below it, and
// counting what a deletion would take.
#pragma once

#include <cstddef>

#include "registry_access.h"

namespace vreg {

// Copies every value of from, and with withSubkeys every subkey below it (RegCopyTree, which
// refuses a target inside the source), into to (created when missing).
LONG copyKeyTree(const KeyPath& from, const KeyPath& to, bool withSubkeys = true);

struct TreeCount {
    std::size_t subkeys = 0;  // below the key, at any depth
    std::size_t values = 0;   // of the key and of every key below it
};

LONG countKeyTree(const KeyPath& path, TreeCount* count);

}  // namespace vreg
