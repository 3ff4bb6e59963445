// What the key layer offers the layers above it beside the key object's own members: the roots'
// names, the rule for names made of separators only, and the tree operations.
#pragma once

class CRegSettings;

namespace varnoth::keys {

// The root names that begin every key path of the two hives.
inline constexpr wchar_t kUserRootName[] = L"HKEY_CURRENT_USER";
inline constexpr wchar_t kMachineRootName[] = L"HKEY_LOCAL_MACHINE";

// Whether a name is made of separators only: it never addresses a key or value of its own.
bool isSeparatorsOnly(const wchar_t* name);

// Deletes the key object's own key with its subtree (never a hive's root key), and marks every
// key object open on it as deleted.
unsigned int deleteKeyItself(CRegSettings& key);
// Deletes every value and subkey of the key object's key; the key stays, with an empty default.
unsigned int emptyKey(CRegSettings& key);

}  // namespace varnoth::keys
