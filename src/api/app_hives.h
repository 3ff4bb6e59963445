// Hive files outside the two hives: a key's subtree saved to a file and restored from one, and
// application hives, files opened as private trees reached only through their handles.
#pragma once

#include <varnoth/RegSettings.h>

#include <QString>

namespace varnoth::api {

// Writes the key's values and subtree to a new hive file: ERROR_ALREADY_EXISTS when something is
// at that path, ERROR_PATH_NOT_FOUND without its folder, ERROR_CANTWRITE when it was not written.
unsigned int saveKeyToFile(CRegSettings* key, const QString& file);
// Replaces the key's values and subtree with the root key of a hive file.
unsigned int restoreKeyFromFile(CRegSettings* key, const QString& file);

// A key object on the root of the application hive in file, loaded now or shared with the handles
// that loaded it before; a missing file is made as an empty hive (ERROR_PATH_NOT_FOUND without its
// folder, ERROR_CANTWRITE when it cannot be made).
unsigned int loadAppHive(const QString& file, CRegSettings** root);
// Whether a store is an application hive's.
bool isAppHiveStore(const IQSettings* store);
// After a handle on an application hive was closed: the hive is saved and let go once no key
// object uses it.
void releaseAppHiveIfUnused(IQSettings* store);

}  // namespace varnoth::api
