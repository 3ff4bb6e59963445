// The two process-wide hive stores: key objects bound to them, and the end of the registry.
#pragma once

#include <varnoth/RegSettings.h>

#include <string>

// A new key object on the hive store of the path's hive, creating the store on first use;
// owned by the caller (closing the handle deletes it). Null after termination or when the
// hive's files cannot be found.
VARNOTH_EXPORT CRegSettings* NewRegSettings(const wchar_t* key, bool localMachine, bool caseSensitive);

// Drops the user hive store and moves its delta file into folder (see resetHKCU2NewRegDir).
// Handles of the user hive still open afterwards refuse every call but closing.
VARNOTH_EXPORT bool isolateRegistryToNewRegPlace(const std::wstring& folder, bool copy);

// Deletes the delta file in folder (see removeHKCUFromRegDir); the user hive store stays.
VARNOTH_EXPORT bool removeIsolateReg(const std::wstring& folder);

extern "C" {
// Saves and destroys the user hive store, saves and destroys the machine hive store in
// machine-edit mode (QUARN_MORV_LMEDITMODE set now), and refuses every new key object after.
// Runs once; later calls do nothing.
VARNOTH_EXPORT void OnRegistryTerminate() noexcept;
}
