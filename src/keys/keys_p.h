// Internals of the key objects shared between their units.
#pragma once

#include <varnoth/RegSettings.h>

namespace varnoth::keys {

// Windows numbers used by the key objects.
inline constexpr unsigned int kSuccess = 0;
inline constexpr unsigned int kFileNotFound = 2;
inline constexpr unsigned int kAccessDenied = 5;
inline constexpr unsigned int kInvalidParameter = 87;
inline constexpr unsigned int kMoreData = 234;
inline constexpr unsigned int kNoMoreItems = 259;
inline constexpr unsigned int kNotFound = 1168;
inline constexpr unsigned int kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4, kRegMultiSz = 7,
                             kRegQword = 11;
inline constexpr unsigned int kCreatedNewKey = 1, kOpenedExistingKey = 2;

// Every live key object, so that a handle can be checked before it is used.
bool isLiveKeyObject(const void* handle);
void registerKeyObject(CRegSettings* key);
void unregisterKeyObject(CRegSettings* key);
// Re-points every live key object of store at the inert store, before the store is destroyed.
void detachKeyObjects(const IQSettings* store);

// The normal form of a key path: backslashes become "/", merging with a "/" next to them.
QString niceForm(QString key);

// Writes text as UTF-32 with a zero unit after it; the caller has checked the room.
void writeUtf32(const QString& text, unsigned char* out);
QString fromUtf32(const wchar_t* text);

// Empties the placeholder table so that the next key object builds it afresh (tests only).
void resetEnvMappings();

}  // namespace varnoth::keys
