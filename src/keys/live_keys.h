// The live key objects: which handles are key objects still open, and what the library keeps
// for each of them beside the object itself.
#pragma once

#include <QString>

class CRegSettings;
class IQSettings;

namespace varnoth::keys {

struct KeyExtras;

// Every call takes the registry lock, which also guards each object's extras.
bool isLiveKeyObject(const void* handle);
// A key object whose key was deleted stays live, refusing everything but closing.
enum class KeyObjectState { None, Live, Deleted };
KeyObjectState keyObjectState(const void* handle);
// Marks every live key object of store at path, or below it, as deleted.
void markKeysDeleted(const IQSettings* store, const QString& path);
// Registers a new key object; its extras, valid until it is unregistered.
KeyExtras& registerKeyObject(CRegSettings* key);
void unregisterKeyObject(CRegSettings* key);
// Whether any live key object (deleted ones included) works on store.
bool hasKeyObjectsOn(const IQSettings* store);
// Re-points every live key object of store at the inert store, before the store is destroyed.
void detachKeyObjects(const IQSettings* store);
// The extras of a live key object (made for it if it has none yet); valid until it is
// unregistered. The caller holds the registry lock.
KeyExtras& extrasOf(const CRegSettings* key);

}  // namespace varnoth::keys
