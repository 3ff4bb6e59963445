// Internals of the key objects shared between their units.
#pragma once

#include "keys/live_keys.h"

#include <varnoth/RegSettings.h>

#include <cstdint>
#include <memory>

namespace varnoth::keys {

// Windows numbers used by the key objects.
inline constexpr unsigned int kSuccess = 0;
inline constexpr unsigned int kFileNotFound = 2;
inline constexpr unsigned int kAccessDenied = 5;
inline constexpr unsigned int kInvalidParameter = 87;
inline constexpr unsigned int kMoreData = 234;
inline constexpr unsigned int kNoMoreItems = 259;
inline constexpr unsigned int kNotFound = 1168;
inline constexpr unsigned int kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4, kRegQword = 11;
inline constexpr unsigned int kCreatedNewKey = 1, kOpenedExistingKey = 2;

// What the library keeps for a key object beyond the fields of its class, whose layout hosts
// compile against.
struct KeyExtras {
    // mKey upper-cased, kept with it wherever it changes.
    QString upperKey;
    // The readable value names of the key, valid while the stores' change generation is the one
    // recorded, so that walking n values costs n reads instead of n squared.
    std::unique_ptr<QStringList> valueNames;
    std::uint64_t generationOfValueNames = 0;
    // The change generation at which this key's default-value entries and its ancestors' were
    // last known to exist (0: not known); see entriesStillKnown.
    std::uint64_t generationOfKnownEntries = 0;
};

// Writes one value or default-value entry for a key object. Such a write never removes an
// entry, so it leaves every key's "entries known to exist" standing.
void writeEntry(IQSettings* store, const QString& settingsKey, const QVariant& value);
// Whether nothing that could have removed an entry (a deletion, a save that reloads another
// process's changes, a store torn down) happened since the generation recorded.
bool entriesStillKnown(std::uint64_t recorded);

// The normal form of a key path: backslashes become "/", merging with a "/" next to them.
QString niceForm(QString key);

// Writes text as UTF-32 with a zero unit after it; the caller has checked the room.
void writeUtf32(const QString& text, unsigned char* out);
QString fromUtf32(const wchar_t* text);
// The text of UTF-32 units at data, up to the first zero unit and never past maxUnits.
QString fromUtf32(const unsigned char* data, std::size_t maxUnits);

// Empties the placeholder table so that the next key object builds it afresh (tests only).
void resetEnvMappings();

}  // namespace varnoth::keys
