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
#include <cstring>

namespace varnoth::plist {
namespace {

constexpr char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr char kFooter[] = "</plist>\n";

// The output, written through a cursor into room made ahead: each piece asks once for the most it
// can take, instead of every append checking and growing the array.
class OutputBuffer {
public:
    OutputBuffer(QByteArray* out, qsizetype expected) : mBytes(*out)
    {
        mBytes.resize(std::max<qsizetype>(expected, 4096));
        mCursor = mBytes.data();
        mEnd = mCursor + mBytes.size();
    }
    // Makes room for at least n more bytes.
    void reserve(qsizetype n)
    {
        if (mEnd - mCursor >= n)
            return;
        const qsizetype used = mCursor - mBytes.data();
        mBytes.resize(std::max(mBytes.size() * 2, used + n));
        mCursor = mBytes.data() + used;
        mEnd = mBytes.data() + mBytes.size();
    }
    // Only within room reserved.
    void put(char c) { *mCursor++ = c; }
    void put(const char* text, qsizetype size)
    {
        std::memcpy(mCursor, text, std::size_t(size));
        mCursor += size;
    }
    template <std::size_t N> void put(const char (&text)[N]) { put(text, qsizetype(N - 1)); }
    void tabs(int indent)
    {
        std::memset(mCursor, '\t', std::size_t(indent));
        mCursor += indent;
    }
    // For a writer that keeps the cursor in a local while it writes, within room reserved.
    char* cursor() const { return mCursor; }
    void setCursor(char* cursor) { mCursor = cursor; }
    // The array cut to what was written.
    void finish() { mBytes.truncate(mCursor - mBytes.data()); }

private:
    QByteArray& mBytes;
    char* mCursor;
    char* mEnd;
};

// The room one line of markup takes beside its text: the indent and the longest tags.
constexpr qsizetype kMarkupRoom = 32;

class XmlWriter {
public:
    explicit XmlWriter(OutputBuffer* out) : mOut(*out) {}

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
        mOut.reserve(indent + kMarkupRoom);
        mOut.tabs(indent);
        mOut.put("<key>");
        appendEscaped(key);
        mOut.reserve(kMarkupRoom);
        mOut.put("</key>\n");
    }

    void writeValue(const QVariant& value, int indent)
    {
        switch (value.typeId()) {
        case QMetaType::QString:
            return writeString(*static_cast<const QString*>(value.constData()), indent);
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
    void line(int indent, const char* text)
    {
        const qsizetype size = qsizetype(std::strlen(text));
        mOut.reserve(indent + size + 1);
        mOut.tabs(indent);
        mOut.put(text, size);
        mOut.put('\n');
    }

    static const char* entityOf(unsigned char unit)
    {
        return unit == '<' ? "&lt;" : unit == '>' ? "&gt;" : unit == '&' ? "&amp;" : nullptr;
    }

    // Writes the entity of a markup character at out; returns the end of what it wrote.
    static char* putEntity(char* out, unsigned char unit)
    {
        const char* entity = entityOf(unit);
        const std::size_t size = std::strlen(entity);
        std::memcpy(out, entity, size);
        return out + size;
    }

    // Whether an ASCII unit is written as an entity.
    static bool isMarkup(char16_t unit) { return unit == '<' || unit == '>' || unit == '&'; }

    // Only "<", ">" and "&" are escaped; the longest entity is five bytes.
    void appendEscaped(const char* text, qsizetype size)
    {
        mOut.reserve(5 * size);
        char* out = mOut.cursor();
        for (const char* p = text; p < text + size; ++p) {
            const auto unit = static_cast<unsigned char>(*p);
            if (isMarkup(unit))
                out = putEntity(out, unit);
            else
                *out++ = char(unit);
        }
        mOut.setCursor(out);
    }

    // ASCII text, the common case, goes straight into the output without a UTF-8 copy; from the
    // first unit beyond ASCII on, the rest is converted to UTF-8 first. The cursor stays in a
    // local: a store through a char pointer would otherwise make the compiler reload it.
    void appendEscaped(QStringView text)
    {
        const char16_t* begin = text.utf16();
        const char16_t* end = begin + text.size();
        mOut.reserve(5 * text.size());
        char* out = mOut.cursor();
        for (const char16_t* p = begin; p < end; ++p) {
            const char16_t unit = *p;
            if (unit >= 0x80) {
                mOut.setCursor(out);
                const QByteArray utf8 = QStringView(p, end).toUtf8();
                return appendEscaped(utf8.constData(), utf8.size());
            }
            if (isMarkup(unit))
                out = putEntity(out, static_cast<unsigned char>(unit));
            else
                *out++ = char(unit);
        }
        mOut.setCursor(out);
    }

    // A string value, by far the most common, is written from the variant's own text: the form
    // encodeAsText gives it is the text itself, with one more "@" before a leading "@".
    void writeString(const QString& text, int indent)
    {
        if (text.contains(QChar::Null))
            return writeText(encodeAsText(text), indent);
        mOut.reserve(indent + kMarkupRoom);
        mOut.tabs(indent);
        mOut.put("<string>");
        if (text.startsWith(u'@'))
            mOut.put('@');
        appendEscaped(QStringView(text));
        mOut.reserve(kMarkupRoom);
        mOut.put("</string>\n");
    }

    // A text with U+0000 cannot be an XML string: it is written as the UTF-8 bytes of its form.
    void writeText(const QString& text, int indent)
    {
        if (text.contains(QChar::Null))
            return writeData(text.toUtf8(), indent);
        mOut.reserve(indent + kMarkupRoom);
        mOut.tabs(indent);
        mOut.put("<string>");
        appendEscaped(QStringView(text));
        mOut.reserve(kMarkupRoom);
        mOut.put("</string>\n");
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
            const qsizetype length = std::min(lineLength, encoded.size() - at);
            mOut.reserve(indent + length + 1);
            mOut.tabs(indent);
            mOut.put(encoded.constData() + at, length);
            mOut.put('\n');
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
        const qsizetype tagSize = qsizetype(std::strlen(tag));
        mOut.reserve(indent + 2 * tagSize + (end - begin) + 6);
        mOut.tabs(indent);
        mOut.put('<');
        mOut.put(tag, tagSize);
        mOut.put('>');
        mOut.put(begin, end - begin);
        mOut.put("</");
        mOut.put(tag, tagSize);
        mOut.put(">\n");
    }

    OutputBuffer& mOut;
};

}  // namespace

QByteArray writePropertyList(const QVariantMap& top)
{
    QByteArray out;
    OutputBuffer buffer(&out, 256 + top.size() * 96);
    buffer.reserve(sizeof kHeader);
    buffer.put(kHeader);
    XmlWriter(&buffer).writeDict(top, 0);
    buffer.reserve(sizeof kFooter);
    buffer.put(kFooter);
    buffer.finish();
    return out;
}

QByteArray writePropertyList(const std::vector<DictEntry>& top)
{
    QByteArray out;
    OutputBuffer buffer(&out, 256 + qsizetype(top.size()) * 96);
    buffer.reserve(sizeof kHeader);
    buffer.put(kHeader);
    XmlWriter(&buffer).writeTopDict(top);
    buffer.reserve(sizeof kFooter);
    buffer.put(kFooter);
    buffer.finish();
    return out;
}

}  // namespace varnoth::plist
