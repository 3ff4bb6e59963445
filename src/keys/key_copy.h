// Copying a key's values and subkeys, whole, into another key.
#pragma once

#include <varnoth/RegSettings.h>

namespace varnoth::keys {

// Copies every value and every subkey (with theirs) of source into target, creating the target's
// missing keys; values of the same name are replaced, nothing of the target is removed. Reads go
// through source's own queries and writes through target's own checked writes. The caller has
// made sure target does not lie inside source. ERROR_ACCESS_DENIED for a read-only target.
unsigned int copyKeyTree(CRegSettings* source, CRegSettings* target);

}  // namespace varnoth::keys
