// XML property lists, laid out byte for byte as Qt writes settings files: a TAB per level,
// every element on its own line, only <, > and & escaped, base64 lines of 76 - 8 x indent.
#include "plist/plist_codec.h"
#include "plist/value_forms.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace varnoth::plist {
namespace {

constexpr char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr char kFooter[] = "</plist>\n";

class XmlWriter {
public:
    explicit XmlWriter(QByteArray* out) : mOut(*out) {}

    void writeDict(const QVariantMap& map, int indent)
    {
        if (map.isEmpty()) {
            line(indent, "<dict/>");
            return;
        }
        line(indent, "<dict>");
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            writeKey(it.key(), indent + 1);
            writeValue(it.value(), indent + 1);
        }
        line(indent, "</dict>");
    }

    void writeTopDict(const std::vector<DictEntry>& entries)
    {
        if (entries.empty()) {
            line(0, "<dict/>");
            return;
        }
        line(0, "<dict>");
        for (const DictEntry& entry : entries) {
            writeKey(entry.key, 1);
            writeValue(*entry.value, 1);
        }
        line(0, "</dict>");
    }

    void writeKey(QStringView key, int indent)
    {
        tabs(indent);
        mOut.append("<key>");
        appendEscaped(key);
        mOut.append("</key>\n");
    }

    void writeValue(const QVariant& value, int indent)
    {
        switch (value.typeId()) {
        case QMetaType::QByteArray:
            return writeByteArray(value.toByteArray(), indent);
        case QMetaType::QVariantList:
        case QMetaType::QStringList:
            return writeArray(value.toList(), indent);
        case QMetaType::QVariantMap:
            return writeDict(value.toMap(), indent);
        case QMetaType::QDateTime: {
            const QDateTime dateTime = value.toDateTime();
            if (dateTime.timeSpec() == Qt::LocalTime)
                return writeDate(dateTime, indent);
            return writeText(encodeAsText(value), indent);
        }
        case QMetaType::Bool:
            return line(indent, value.toBool() ? "<true/>" : "<false/>");
        case QMetaType::Int:
        case QMetaType::UInt:
            return writeInteger(value.toInt(), indent);
        case QMetaType::LongLong:
            return writeInteger(value.toLongLong(), indent);
        case QMetaType::ULongLong:
            // All 64 bits survive only in the data-stream form; an <integer> would be read
            // back as a signed number.
            return writeData(encodeAsVariantForm(value).toUtf8(), indent);
        case QMetaType::Double:
            return writeReal(value.toDouble(), indent);
        default:
            return writeText(encodeAsText(value), indent);
        }
    }

private:
    void tabs(int indent) { mOut.append(qsizetype(indent), '\t'); }

    void line(int indent, const char* text)
    {
        tabs(indent);
        mOut.append(text);
        mOut.append('\n');
    }

    template <typename Unit> void appendRun(const Unit* begin, const Unit* end)
    {
        const qsizetype at = mOut.size();
        mOut.resize(at + (end - begin));
        std::copy(begin, end, mOut.data() + at);  // ASCII or UTF-8 units, one byte each
    }

    static const char* entityOf(char16_t unit)
    {
        return unit == '<' ? "&lt;" : unit == '>' ? "&gt;" : unit == '&' ? "&amp;" : nullptr;
    }

    // Only "<", ">" and "&" are escaped; the text between them is copied in runs.
    void appendEscaped(const char* text, qsizetype size)
    {
        const char* run = text;
        const char* end = text + size;
        for (const char* p = text; p < end; ++p) {
            if (const char* entity = entityOf(char16_t(static_cast<unsigned char>(*p)))) {
                appendRun(run, p);
                mOut.append(entity);
                run = p + 1;
            }
        }
        appendRun(run, end);
    }

    // ASCII text, the common case, goes straight into the output without a UTF-8 copy; from the
    // first unit beyond ASCII on, the rest is converted to UTF-8 first.
    void appendEscaped(QStringView text)
    {
        const char16_t* run = text.utf16();
        const char16_t* end = run + text.size();
        for (const char16_t* p = run; p < end; ++p) {
            if (*p >= 0x80) {
                appendRun(run, p);
                const QByteArray utf8 = QStringView(p, end).toUtf8();
                return appendEscaped(utf8.constData(), utf8.size());
            }
            if (const char* entity = entityOf(*p)) {
                appendRun(run, p);
                mOut.append(entity);
                run = p + 1;
            }
        }
        appendRun(run, end);
    }

    // A text with U+0000 cannot be an XML string: it is written as the UTF-8 bytes of its form.
    void writeText(const QString& text, int indent)
    {
        if (text.contains(QChar::Null))
            return writeData(text.toUtf8(), indent);
        tabs(indent);
        mOut.append("<string>");
        appendEscaped(QStringView(text));
        mOut.append("</string>\n");
    }

    void writeByteArray(const QByteArray& bytes, int indent)
    {
        if (dataNeedsByteArrayForm(bytes))
            return writeData(encodeAsText(bytes).toUtf8(), indent);
        writeData(bytes, indent);
    }

    void writeData(const QByteArray& bytes, int indent)
    {
        line(indent, "<data>");
        const QByteArray encoded = bytes.toBase64();
        const qsizetype lineLength = std::max(4, 76 - 8 * indent);
        for (qsizetype at = 0; at < encoded.size(); at += lineLength) {
            tabs(indent);
            mOut.append(encoded.constData() + at, std::min(lineLength, encoded.size() - at));
            mOut.append('\n');
        }
        line(indent, "</data>");
    }

    void writeArray(const QVariantList& list, int indent)
    {
        if (list.isEmpty())
            return line(indent, "<array/>");
        line(indent, "<array>");
        for (const QVariant& element : list)
            writeValue(element, indent + 1);
        line(indent, "</array>");
    }

    void writeInteger(qint64 value, int indent)
    {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        element(indent, "integer", digits, result.ptr);
    }

    void writeReal(double value, int indent)
    {
        if (std::isnan(value))
            return line(indent, "<real>nan</real>");
        if (std::isinf(value))
            return line(indent, value > 0 ? "<real>+infinity</real>" : "<real>-infinity</real>");
        if (value == 0)
            return line(indent, "<real>0.0</real>");
        char digits[40];
        const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 17);
        element(indent, "real", digits, result.ptr);
    }

    void writeDate(const QDateTime& dateTime, int indent)
    {
        const QByteArray text = dateTime.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toLatin1();
        element(indent, "date", text.constData(), text.constData() + text.size());
    }

    void element(int indent, const char* tag, const char* begin, const char* end)
    {
        tabs(indent);
        mOut.append('<').append(tag).append('>');
        mOut.append(begin, end - begin);
        mOut.append("</").append(tag).append(">\n");
    }

    QByteArray& mOut;
};

}  // namespace

QByteArray writePropertyList(const QVariantMap& top)
{
    QByteArray out;
    out.reserve(256 + top.size() * 96);
    out.append(kHeader);
    XmlWriter(&out).writeDict(top, 0);
    out.append(kFooter);
    return out;
}

QByteArray writePropertyList(const std::vector<DictEntry>& top)
{
    QByteArray out;
    out.reserve(256 + qsizetype(top.size()) * 96);
    out.append(kHeader);
    XmlWriter(&out).writeTopDict(top);
    out.append(kFooter);
    return out;
}

}  // namespace varnoth::plist
