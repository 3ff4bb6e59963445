/*
 * Converts registry values into the text the editor shows, and typed text back into the bytes to
 * store. For display, dataText picks a form by the shape of the value's type and hands over to the
 * string, number or hex helpers. In the other direction each parser fills a Parsed, whose error
 * text is empty on success, so callers test that before using the bytes. The two name checks
 * follow the same rule with a plain string. Nothing here keeps state or touches the registry.
 */
#include "value_format.h"

#include <cstring>

#include "reg_file.h"
#include "unicode.h"
#include "value_types.h"

namespace vregedit {
namespace {

// Names longer than these are refused by the documented limits of the registry.
constexpr int kMaxKeyName = 255;
constexpr int kMaxValueName = 16383;

QString fromWide(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

}  // namespace

QString typeName(DWORD type)
{
    return QString::fromStdString(vreg::valueTypeName(type));
}

QString displayName(const std::wstring& name)
{
    return name == L"@" || name.empty() ? QStringLiteral("(Default)") : fromWide(name);
}

QString stringText(const Value& value)
{
    return fromWide(vreg::textOf(value));
}

QStringList stringsOf(const Value& value)
{
    QStringList strings;
    for (const std::wstring& string : vreg::stringsOf(value)) strings << fromWide(string);
    return strings;
}

std::vector<unsigned char> bytesOfStrings(const QStringList& strings)
{
    std::vector<std::wstring> wide;
    for (const QString& string : strings) wide.push_back(string.toStdWString());
    return vreg::bytesOfStrings(wide);
}

QString hexText(const std::vector<unsigned char>& bytes)
{
    QString text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The separator goes before a byte, so the text never ends in one; byte 16 is the first to
        // start a new line.
        if (i > 0)
            text += i % 16 == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
        text += QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0'));
    }
    return text;
}

QString dataText(const Value& value)
{
    switch (vreg::shapeOf(value.type)) {
        case vreg::DataShape::Text:
            return stringText(value);
        case vreg::DataShape::Strings:
            // Qualified because an unqualified call would also find vreg::stringsOf through the
            // argument's namespace.
            return vregedit::stringsOf(value).join(QLatin1Char(' '));
        case vreg::DataShape::Number:
            if (auto number = numberOf(value)) {
                // Two hex digits per byte of the type's width: with width 4, the number 26 is
                // shown as 0x0000001a (26).
                return QStringLiteral("0x%1 (%2)")
                    .arg(*number, int(vreg::findValueType(value.type)->width * 2), 16, QLatin1Char('0'))
                    .arg(*number);
            }
            return QStringLiteral("(invalid %1 value)").arg(typeName(value.type));
        case vreg::DataShape::Bytes:
            break;
    }
    // The list shows a value on one line, so the line breaks of hexText become spaces.
    return value.data.empty() ? QStringLiteral("(zero-length binary value)") : hexText(value.data).replace('\n', ' ');
}

Parsed parseNumber(const QString& text, bool hex, int bits)
{
    QString digits = text.trimmed();
    // The prefix is dropped before the sign test below, so a sign hidden behind 0x is refused too.
    if (hex && digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    const QString kind = bits == 32 ? QStringLiteral("REG_DWORD") : QStringLiteral("REG_QWORD");
    const QString range =
        bits == 32 ? (hex ? QStringLiteral("0 to FFFFFFFF") : QStringLiteral("0 to 4294967295"))
                   : (hex ? QStringLiteral("0 to FFFFFFFFFFFFFFFF") : QStringLiteral("0 to 18446744073709551615"));
    bool ok = !digits.isEmpty() && !digits.startsWith('+') && !digits.startsWith('-');
    // Runs only if the text passed the tests above; toULongLong clears ok for stray characters and
    // for numbers beyond 64 bits.
    const qulonglong number = ok ? digits.toULongLong(&ok, hex ? 16 : 10) : 0;
    // The number was parsed as 64 bits wide, so 4294967296 gets this far for a REG_DWORD; without
    // this test the copy below would cut it to 0.
    if (!ok || (bits == 32 && number > 0xFFFFFFFFull))
        return {
            {},
            QStringLiteral("%1 data must be a %2 number from %3.").arg(kind, hex ? "hexadecimal" : "decimal", range)};
    Parsed parsed;
    parsed.data.resize(bits / 8);
    // Copies the low bytes, which come first on a little-endian machine: hexadecimal 1F at 32 bits
    // gives 1F 00 00 00.
    std::memcpy(parsed.data.data(), &number, parsed.data.size());
    return parsed;
}

// Digits may be run together or separated, as long as each group has whole pairs: "0aff" and "0a,
// ff" both give two bytes, while "a ff" is refused. Text without any digits is accepted as
// zero-length data.
Parsed parseHexBytes(const QString& text)
{
    Parsed parsed;
    const QStringList groups = text.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    for (const QString& group : groups) {
        if (group.size() % 2 != 0) {
            parsed.error =
                QStringLiteral("Binary data must be pairs of hexadecimal digits (\"%1\" is not).").arg(group);
            return parsed;
        }
        for (int at = 0; at < group.size(); at += 2) {
            bool ok = false;
            const uint byte = group.mid(at, 2).toUInt(&ok, 16);
            // The sign test is needed because toUInt accepts a leading plus: "+5" would otherwise
            // pass as the byte 5.
            if (!ok || group.mid(at, 2).startsWith('+') || group.mid(at, 2).startsWith('-')) {
                parsed.error =
                    QStringLiteral("Binary data must be pairs of hexadecimal digits (\"%1\" is not).").arg(group);
                parsed.data.clear();
                return parsed;
            }
            parsed.data.push_back(static_cast<unsigned char>(byte));
        }
    }
    return parsed;
}

Parsed parseStrings(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (int i = 0; i < lines.size(); ++i) {
        // An empty string marks the end of REG_MULTI_SZ data, so one in the middle would hide the
        // strings after it.
        if (lines[i].isEmpty())
            return {{},
                    QStringLiteral("Line %1 is empty: a multi-string value cannot hold an empty string.").arg(i + 1)};
    }
    return {bytesOfStrings(lines), {}};
}

QString keyNameError(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("A key name cannot be empty.");
    if (name.contains(QLatin1Char('\\')))
        return QStringLiteral("A key name cannot contain a backslash (\\).");
    if (name.size() > kMaxKeyName)
        return QStringLiteral("A key name can have at most %1 characters.").arg(kMaxKeyName);
    return {};
}

QString valueNameError(const QString& name)
{
    // The empty name stands for the default value, as in displayName, so it cannot name another
    // one.
    if (name.isEmpty())
        return QStringLiteral("A value name cannot be empty.");
    const std::string problem = vreg::valueNameProblem(name.toStdWString());
    if (!problem.empty()) {
        QString sentence = QString::fromStdString(problem);
        // The library's wording is made into a sentence, with a capital and a full stop; indexing
        // the first character relies on the problem text not being empty.
        sentence[0] = sentence[0].toUpper();
        return sentence + u'.';
    }
    if (name.size() > kMaxValueName)
        return QStringLiteral("A value name can have at most %1 characters.").arg(kMaxValueName);
    return {};
}

}  // namespace vregedit
