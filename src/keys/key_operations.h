// What the key layer offers the layers above it beside the key object's own members: the roots'
// names, the rule for names made of separators only, and the tree operations.
#pragma once

#include <cstdint>

class CRegSettings;

namespace varnoth::keys {

// The root names that begin every key path of the two hives.
inline constexpr wchar_t kUserRootName[] = L"HKEY_CURRENT_USER";
inline constexpr wchar_t kMachineRootName[] = L"HKEY_LOCAL_MACHINE";
// The root key of a hive file that holds one saved key, or a new application hive.
inline constexpr wchar_t kFileRootName[] = L"SAVED_KEY";

// Whether a name is made of separators only: it never addresses a key or value of its own.
bool isSeparatorsOnly(const wchar_t* name);

// A key's last-write time as a FILETIME count (100 ns since 1601): the last change that this
// process made or loaded, else the modification time of the hive file that holds the key. It
// moves with every change of the hive, so a cache by that time may refresh more than it needs to,
// never less.
std::uint64_t lastWriteTime(const CRegSettings& key);

// Clears the key's default value; the key stays, its default entry holding no value, as a new
// key's does (which also hides a default in a base file). ERROR_FILE_NOT_FOUND when it had none.
unsigned int deleteDefaultValue(CRegSettings& key);

// Deletes the key object's own key with its subtree (never a hive's root key), and marks every
// key object open on it as deleted.
unsigned int deleteKeyItself(CRegSettings& key);
// Deletes every value and subkey of the key object's key; the key stays, with an empty default.
unsigned int emptyKey(CRegSettings& key);

}  // namespace varnoth::keys
