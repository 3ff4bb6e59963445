// Values as the editor shows them and as its editors read them back: type names, the data column,
// and the parsing of what was typed, with the reason when it is refused.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "registry_access.h"
#include "value_types.h"

namespace vregedit {

using vreg::Value;

QString typeName(DWORD type);
QString displayName(const std::wstring& name);  // "(Default)" for the default value
QString dataText(const Value& value);

// The text of a string value (REG_SZ, REG_EXPAND_SZ) and the strings of a REG_MULTI_SZ value.
QString stringText(const Value& value);
QStringList stringsOf(const Value& value);
std::vector<unsigned char> bytesOfStrings(const QStringList& strings);

using vreg::numberOf;  // REG_DWORD, REG_QWORD

struct Parsed {
    std::vector<unsigned char> data;
    QString error;  // empty when the text was accepted
};

// A decimal or hexadecimal number of at most bits bits (32 or 64). Hexadecimal text may carry 0x.
Parsed parseNumber(const QString& text, bool hex, int bits);
// Pairs of hexadecimal digits; spaces, commas and line breaks between bytes are ignored.
Parsed parseHexBytes(const QString& text);
// One string per line; a final line break is not an empty string.
Parsed parseStrings(const QString& text);
QString hexText(const std::vector<unsigned char>& bytes);  // for the binary editor, 16 bytes a line

// Key and value names: empty and too long are refused, keys with a backslash, values named "@"
// (the default value's own name) or with a key separator.
QString keyNameError(const QString& name);
QString valueNameError(const QString& name);

}  // namespace vregedit
