// Internals of the key objects shared between their units.
#pragma once

#include <varnoth/RegSettings.h>

#ifndef VARNOTH_NO_GENERIC_NAMES
#define VARNOTH_NO_GENERIC_NAMES
#endif
#include <varnoth/winreg.h>

namespace varnoth::keys {

// The Windows numbers the key objects return, as the public header defines them.
inline constexpr unsigned int kSuccess = ERROR_SUCCESS;
inline constexpr unsigned int kFileNotFound = ERROR_FILE_NOT_FOUND;
inline constexpr unsigned int kAccessDenied = ERROR_ACCESS_DENIED;
inline constexpr unsigned int kInvalidParameter = ERROR_INVALID_PARAMETER;
inline constexpr unsigned int kMoreData = ERROR_MORE_DATA;
inline constexpr unsigned int kNoMoreItems = ERROR_NO_MORE_ITEMS;
inline constexpr unsigned int kKeyDeleted = ERROR_KEY_DELETED;
inline constexpr unsigned int kNotFound = ERROR_NOT_FOUND;
inline constexpr unsigned int kRegSz = REG_SZ, kRegExpandSz = REG_EXPAND_SZ, kRegBinary = REG_BINARY,
                              kRegDword = REG_DWORD, kRegQword = REG_QWORD;
inline constexpr unsigned int kCreatedNewKey = REG_CREATED_NEW_KEY, kOpenedExistingKey = REG_OPENED_EXISTING_KEY;

// The root names that begin every key path of the two hives.
inline constexpr wchar_t kUserRootName[] = L"HKEY_CURRENT_USER";
inline constexpr wchar_t kMachineRootName[] = L"HKEY_LOCAL_MACHINE";

// Every live key object, so that a handle can be checked before it is used. A key object whose
// key was deleted stays live, refusing everything but closing.
enum class KeyObjectState { None, Live, Deleted };
KeyObjectState keyObjectState(const void* handle);
bool isLiveKeyObject(const void* handle);
void registerKeyObject(CRegSettings* key);
void unregisterKeyObject(CRegSettings* key);
// Re-points every live key object of store at the inert store, before the store is destroyed.
void detachKeyObjects(const IQSettings* store);
// Marks every live key object of store at path, or below it, as deleted.
void markKeysDeleted(const IQSettings* store, const QString& path);

// Whether a name is made of separators only: it never addresses a key or value of its own.
bool isSeparatorsOnly(const wchar_t* name);
// The length of text in wide characters (UTF-32 units).
unsigned int wideLength(const QString& text);

// Deletes the key object's own key with its subtree (never a hive's root key), and marks every
// key object open on it as deleted.
unsigned int deleteKeyItself(CRegSettings& key);
// Deletes every value and subkey of the key object's key; the key stays, with an empty default.
unsigned int emptyKey(CRegSettings& key);

// The normal form of a key path: backslashes become "/", merging with a "/" next to them.
QString niceForm(QString key);

// Writes text as UTF-32 with a zero unit after it; the caller has checked the room.
void writeUtf32(const QString& text, unsigned char* out);
QString fromUtf32(const wchar_t* text);

// Empties the placeholder table so that the next key object builds it afresh (tests only).
void resetEnvMappings();

}  // namespace varnoth::keys
