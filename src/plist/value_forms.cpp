/*
 * Converts settings values to and from "@" texts. Reading enters through decodeStoredString or
 * decodeStoredData; the latter passes bytes starting with "@" to the former, which leaves streamed
 * values to decodeStreamForm. Writing enters through encodeAsText, which falls back to
 * encodeAsVariantForm for types without a simple text. Both directions must agree on prefix,
 * stream version and one Latin-1 character per byte, or existing files stop decoding.
 */
#include "plist/value_forms.h"

#include <QDataStream>
#include <QIODevice>
#include <QDateTime>
#include <QMetaType>

namespace varnoth::plist {
namespace {

QByteArray latin1Payload(const QString& text, qsizetype offset)
{
    return QStringView(text).sliced(offset).toLatin1();
}

// Containers of variants may nest without bound inside a data stream; the property-list
// structure is the only nesting a hive file may have, so such payloads are refused.
bool isNestingType(int typeId)
{
    return typeId == QMetaType::QVariantMap || typeId == QMetaType::QVariantList ||
           typeId == QMetaType::QVariantHash || typeId == QMetaType::QVariantPair;
}

// The payload keeps the form's closing ")", which the stream leaves unread after a complete value.
bool decodeStreamForm(const QString& text, qsizetype offset, QDataStream::Version version,
                      QVariant* out)
{
    QByteArray payload = latin1Payload(text, offset);
    // A streamed QVariant opens with its type number, big-endian, so a container is refused here
    // before the stream can recurse into it.
    if (payload.size() >= 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(payload.constData());
        const quint32 typeId = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
        if (isNestingType(int(typeId)))
            return false;
    }
    QDataStream stream(&payload, QIODevice::ReadOnly);
    stream.setVersion(version);
    QVariant result;
    stream >> result;
    // The first check saw only the raw number; this one tests the type the stream produced.
    if (isNestingType(result.typeId()))
        return false;
    *out = result;
    return true;
}

}  // namespace

bool decodeStoredString(const QString& text, QVariant* out)
{
    if (!text.startsWith(u'@')) {
        *out = text;
        return true;
    }
    // A form counts only when closed: "@ByteArray(ab)" gives the bytes "ab", while "@ByteArray(ab"
    // stays text. The offsets 11, 8, 9 and 10 are the prefix lengths and must follow them.
    if (text.endsWith(u')')) {
        if (text.startsWith(QLatin1String(kByteArrayPrefix))) {
            *out = QStringView(text).sliced(11).chopped(1).toLatin1();
            return true;
        }
        if (text.startsWith(QLatin1String(kStringPrefix))) {
            *out = QStringView(text).sliced(8).chopped(1).toString();
            return true;
        }
        if (text.startsWith(QLatin1String(kVariantPrefix)))
            return decodeStreamForm(text, 9, QDataStream::Qt_4_0, out);
        if (text.startsWith(QLatin1String(kDateTimePrefix)))
            return decodeStreamForm(text, 10, QDataStream::Qt_5_6, out);
        if (text == QLatin1String(kInvalidForm)) {
            *out = QVariant();
            return true;
        }
    }
    // "@@home" reads as "@home"; any other unrecognised "@" text is kept whole.
    if (text.startsWith(QLatin1String("@@"))) {
        *out = text.sliced(1);
        return true;
    }
    *out = text;
    return true;
}

bool decodeStoredData(const QByteArray& bytes, QVariant* out)
{
    if (!bytes.startsWith('@')) {
        *out = bytes;
        return true;
    }
    // Used for matching only: bytes that are no form are returned from the original, since invalid
    // UTF-8 would not survive this conversion.
    const QString text = QString::fromUtf8(bytes);
    QVariant decoded;
    if (!decodeStoredString(text, &decoded))
        return false;
    // Decoding that changed nothing means the bytes were no "@" form: they are plain data.
    const bool unchanged = decoded.typeId() == QMetaType::QString && decoded.toString() == text;
    *out = unchanged ? QVariant(bytes) : decoded;
    return true;
}

QString encodeAsVariantForm(const QVariant& value)
{
    const bool isDateTime = value.typeId() == QMetaType::QDateTime;
    QByteArray streamed;
    {
        QDataStream stream(&streamed, QIODevice::WriteOnly);
        stream.setVersion(isDateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
        stream << value;
    }
    // Each stream byte becomes one character from U+0000 to U+00FF, which latin1Payload reverses.
    return QLatin1String(isDateTime ? kDateTimePrefix : kVariantPrefix) +
           QLatin1String(streamed.constData(), streamed.size()) + u')';
}

QString encodeAsText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QLatin1String(kInvalidForm);
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return QLatin1String(kByteArrayPrefix) + QLatin1String(bytes.constData(), bytes.size()) + u')';
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString text = value.toString();
        // Text holding a NUL is wrapped, and needs no "@" escape because the reader strips just
        // the wrapper.
        if (text.contains(QChar::Null))
            return QLatin1String(kStringPrefix) + text + u')';
        // The string "@Invalid()" is written "@@Invalid()", so it returns as text and not as an
        // invalid value.
        if (text.startsWith(u'@'))
            text.prepend(u'@');
        return text;
    }
    default:
        return encodeAsVariantForm(value);
    }
}

bool dataNeedsByteArrayForm(const QByteArray& bytes)
{
    if (!bytes.startsWith('@'))
        return false;
    QVariant decoded;
    // Undecodable bytes need the form too, because as plain data they would make reading fail.
    if (!decodeStoredData(bytes, &decoded))
        return true;
    // "@@ab" would return as the string "@ab", so it needs the form; "@ab" returns unchanged and
    // does not.
    return decoded.typeId() != QMetaType::QByteArray || decoded.toByteArray() != bytes;
}

}  // namespace varnoth::plist
