// The "@" forms by which a settings value that has no property-list type of its own is written
// as text, and read back. These texts are part of the hive file format: never change them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace varnoth::plist {

// File-format constants.
inline constexpr char kInvalidForm[] = "@Invalid()";
inline constexpr char kByteArrayPrefix[] = "@ByteArray(";
inline constexpr char kStringPrefix[] = "@String(";
inline constexpr char kVariantPrefix[] = "@Variant(";
inline constexpr char kDateTimePrefix[] = "@DateTime(";

// A <string> read from a file: an "@" form decoded, "@@" unescaped, any other text as it is.
// Returns false when the text is an "@Variant(" form that cannot be decoded safely.
bool decodeStoredString(const QString& text, QVariant* out);

// A <data> read from a file: bytes starting with "@" that decode as an "@" form are that value,
// other bytes are a QByteArray.
bool decodeStoredData(const QByteArray& bytes, QVariant* out);

// The text under which a value without a property-list type of its own is written
// ("@Invalid()", "@Variant(...)", ...), and an ordinary string with its "@" escaped.
QString encodeAsText(const QVariant& value);

// "@Variant(" + QDataStream bytes + ")", for the 64-bit unsigned integers of REG_QWORD values.
QString encodeAsVariantForm(const QVariant& value);

// Whether these bytes, written as plain <data>, would read back as something else.
bool dataNeedsByteArrayForm(const QByteArray& bytes);

}  // namespace varnoth::plist
