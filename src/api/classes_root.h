// HKEY_CLASSES_ROOT: the user's classes (HKEY_CURRENT_USER\Software\Classes) over the machine's
// (HKEY_LOCAL_MACHINE\Software\Classes), seen as one tree.
#pragma once

#include <varnoth/RegSettings.h>

#include <QString>

namespace varnoth::api {

// The hive root name of the merged view in key paths.
inline constexpr wchar_t kClassesRootName[] = L"HKEY_CLASSES_ROOT";

// Whether a composed key path lies in the merged view.
bool isClassesPath(const wchar_t* path);

// A key object on the merged view for path; null once the registry is terminated.
CRegSettings* newClassesKey(const wchar_t* path, bool caseSensitive);

// The store of the merged view (stores/classes_root_store.h), over the hive slots.
IQSettings* classesStore();

// Whether a key object on the merged view can no longer reach its stores.
bool isClassesKeyStale(const CRegSettings* object);

// The settings path in its own hive that a key object's path stands for: a merged-view path names
// the user's side. Upper-cased, with no trailing "/".
QString storedPathOf(const CRegSettings* object);

}  // namespace varnoth::api
