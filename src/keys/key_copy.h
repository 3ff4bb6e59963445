// The tree operations on whole keys: copying a key's values and subkeys into another key, renaming
// a key, and replacing a key's content with another key's.
#pragma once

#include <varnoth/RegSettings.h>

#include <QString>

namespace varnoth::keys {

// Copies every value and every subkey (with theirs) of source into target, creating the target's
// missing keys; values of the same name are replaced, nothing of the target is removed. Reads go
// through source's own queries and writes through target's own checked writes. The caller has
// made sure target does not lie inside source. ERROR_ACCESS_DENIED for a read-only target.
unsigned int copyKeyTree(CRegSettings* source, CRegSettings* target);

// Where a key's entries are written: the hive (machine or user, or a store of its own) and the
// settings path there. A view that shows another hive's keys names the place it writes.
struct WrittenPlace {
    const IQSettings* ownStore = nullptr;  // a store outside the two hives, or null
    bool machineHive = false;
    QString path;  // upper-cased, without a trailing "/"
};
// copyKeyTree with its guard: a target at or below the source would read what it writes without
// end, and is refused with ERROR_INVALID_PARAMETER before anything is written.
unsigned int copyTree(CRegSettings* source, const WrittenPlace& from, CRegSettings* target,
                      const WrittenPlace& to);

// Renames the key object's key to newName, a single name beside it: the new key is made in the
// same store with the old one's whole content, then the old one goes. ERROR_INVALID_PARAMETER for
// an empty name, one holding a separator, or a hive's root; ERROR_ACCESS_DENIED for an existing
// key of that name or a read-only hive.
unsigned int renameKey(CRegSettings* key, const wchar_t* newName);

// Replaces every value and subkey of target with those of source (a key of another store).
unsigned int replaceKeyTree(CRegSettings* source, CRegSettings* target);

}  // namespace varnoth::keys
