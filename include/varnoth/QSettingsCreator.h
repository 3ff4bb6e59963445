// Finding the hive files and building the two hive stores; moving the user hive's delta file.
#pragma once

#include <varnoth/IQSettings.h>

#include <string>

// The machine hive store: MORV_HKLM_FULLPATH, else "Registry/HKLM.plist" of the main bundle,
// else of the host application bundle. Owned by the caller; null when no file is found.
VARNOTH_EXPORT IQSettings* CreateHKLM();

// The user hive store over the base file (MORV_BASE_HKCU_FULLPATH or "Registry/HKCU.plist" of a
// bundle) and the delta file (the relocated one, MORV_DELTA_HKCU_FULLPATH, or "HKCUDeltaFilePath"
// of the product identity). Owned by the caller; null when either file cannot be found.
VARNOTH_EXPORT IQSettings* CreateHKCU();

// Points the user hive's delta file at a file of the default delta file's name in folder,
// starting it as a copy of the default delta file when copy is set. True on success.
VARNOTH_EXPORT bool resetHKCU2NewRegDir(const std::wstring& folder, bool copy);

// Deletes the delta file of that name in folder. True when it was deleted.
VARNOTH_EXPORT bool removeHKCUFromRegDir(const std::wstring& folder);
