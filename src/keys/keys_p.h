// Internals of the key objects shared between their units.
#pragma once

#include "keys/key_operations.h"
#include "keys/live_keys.h"

#include <varnoth/RegSettings.h>

#ifndef VARNOTH_NO_GENERIC_NAMES
#define VARNOTH_NO_GENERIC_NAMES
#endif
#include <varnoth/winreg.h>

#include <cstdint>
#include <memory>
#include <vector>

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
                              kRegDword = REG_DWORD, kRegMultiSz = REG_MULTI_SZ, kRegQword = REG_QWORD;
inline constexpr unsigned int kCreatedNewKey = REG_CREATED_NEW_KEY, kOpenedExistingKey = REG_OPENED_EXISTING_KEY;

// A key's values that a query can deliver, in the store's order, each with what its lookup found.
struct ReadableValue {
    QString name;
    QVariant value;
};
struct ReadableValues {
    std::vector<ReadableValue> items;
};

// What the library keeps for a key object beyond the fields of its class, whose layout hosts
// compile against.
struct KeyExtras {
    // mKey upper-cased, kept with it wherever it changes.
    QString upperKey;
    // The readable values of the key, each name with the value its lookup found, valid while the
    // stores' change generation is the one recorded: walking n values then costs n decodings,
    // with no lookup at all.
    std::unique_ptr<ReadableValues> values;
    std::uint64_t generationOfValues = 0;
    // The change generation at which this key's default-value entries and its ancestors' were
    // last known to exist (0: not known); see entriesStillKnown.
    std::uint64_t generationOfKnownEntries = 0;
    // The key was deleted (through this object or another): only closing is left.
    bool deleted = false;
};

// What a settings value holds, delivered as a registry value (see CRegSettings::GetValue).
unsigned int decodeValue(CRegSettings& key, const QVariant& value, unsigned int* type, unsigned char* data,
                         unsigned int* cbData);

// Writes one value or default-value entry for a key object. Such a write never removes an
// entry, so it leaves every key's "entries known to exist" standing.
void writeEntry(IQSettings* store, const QString& settingsKey, const QVariant& value);
// Around a change whose effect on what is known to exist the key layer accounts for itself (a
// write, a deletion whose key objects are told): the generations it produces are not taken as
// possible removals.
void beginCountedChange();
void endCountedChange();
// Whether nothing that could have removed an entry (a deletion, a save that reloads another
// process's changes, a store torn down) happened since the generation recorded.
bool entriesStillKnown(std::uint64_t recorded);

// The length of text in wide characters (UTF-32 units).
unsigned int wideLength(const QString& text);


// The normal form of a key path: backslashes become "/", merging with a "/" next to them.
QString niceForm(QString key);
// The part of path that names its parent key (GetParentKey's answer); empty at the top.
QStringView parentPathOf(QStringView path);

// Writes text as UTF-32 with a zero unit after it; the caller has checked the room.
void writeUtf32(const QString& text, unsigned char* out);
QString fromUtf32(const wchar_t* text);
// The text of UTF-32 units at data, up to the first zero unit and never past maxUnits.
QString fromUtf32(const unsigned char* data, std::size_t maxUnits);

// Empties the placeholder table so that the next key object builds it afresh (tests only).
void resetEnvMappings();

}  // namespace varnoth::keys
