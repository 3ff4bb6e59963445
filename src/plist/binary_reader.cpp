// Binary property lists ("bplist0x"). Every offset, count and reference is checked against the
// file's size before it is followed; nesting is bounded, reference cycles are refused, and the
// total work is bounded by the file's size so that shared containers cannot multiply it.
#include "plist/plist_codec.h"
#include "plist/value_forms.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace varnoth::plist {
namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;
// Seconds from 1970-01-01 to 2001-01-01, the epoch of binary dates.
constexpr double kBinaryDateEpoch = 978307200.0;

// Reads one property list from a buffer it does not own, which must outlive the reader. The
// trailer is read first, as it gives the field widths and the place of the offset table that all
// later steps rely on. Objects are then read recursively from the top one: readObject guards each
// visit, readObjectAt decodes by marker, and containers call readObject again for their members.
// Any failure makes the whole read fail.
class BinaryReader {
public:
    BinaryReader(const unsigned char* data, std::size_t size) : mData(data), mSize(size) {}

    bool read(QVariantMap* top)
    {
        if (!readTrailer())
            return false;
        QVariant root;
        // The top object has depth 1 and must be a dictionary. The caller's map is assigned only
        // after everything has been read, so a failure leaves it unchanged.
        if (!readObject(mTopObject, 1, &root) || root.typeId() != QMetaType::QVariantMap)
            return false;
        *top = root.toMap();
        return true;
    }

private:
    // Does no bounds check: callers first prove that the bytes exist. Widths up to 8 fit the
    // result.
    uint64_t readBigEndian(std::size_t at, unsigned width) const
    {
        uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i)
            value = (value << 8) | mData[at + i];
        return value;
    }

    bool readTrailer()
    {
        // Ensures that the trailer reads below stay inside the buffer and that t is not below the
        // header's end.
        if (mSize < kHeaderSize + kTrailerSize)
            return false;
        const std::size_t t = mSize - kTrailerSize;
        mOffsetSize = mData[t + 6];
        mRefSize = mData[t + 7];
        mObjectCount = readBigEndian(t + 8, 8);
        mTopObject = readBigEndian(t + 16, 8);
        mTableOffset = readBigEndian(t + 24, 8);
        // Zero is excluded because both sizes serve as divisors later, and more than 8 bytes would
        // not fit the 64-bit values.
        if (mOffsetSize < 1 || mOffsetSize > 8 || mRefSize < 1 || mRefSize > 8)
            return false;
        if (mObjectCount == 0 || mTopObject >= mObjectCount)
            return false;
        if (mTableOffset < kHeaderSize || mTableOffset > t)
            return false;
        // Written as a division because the product of count and size could overflow. With a
        // 20-byte table and 2-byte offsets, 10 objects pass and 11 are refused. It also keeps the
        // allocation below in proportion to the file.
        if (mObjectCount > (t - mTableOffset) / mOffsetSize)
            return false;
        mOnPath.assign(std::size_t(mObjectCount), false);
        // The number of object visits allowed, so a 1000-byte file may cause 2064. A small object
        // shared by many containers counts again each time it is reached.
        mBudget = mSize * 2 + 64;
        return true;
    }

    // Objects live between the header and the offset table.
    bool objectOffset(uint64_t ref, std::size_t* offset) const
    {
        // Also keeps the table position below from overflowing, since the count has been checked
        // against the table's real size.
        if (ref >= mObjectCount)
            return false;
        const uint64_t value = readBigEndian(std::size_t(mTableOffset + ref * mOffsetSize), mOffsetSize);
        // An accepted offset has at least one byte before the table, which is why readObjectAt can
        // read the marker without a check of its own.
        if (value < kHeaderSize || value >= mTableOffset)
            return false;
        *offset = std::size_t(value);
        return true;
    }

    // True when the bytes end at or before the offset table. Subtracting instead of adding keeps a
    // huge count from wrapping around and passing.
    bool has(std::size_t at, uint64_t bytes) const { return at <= mTableOffset && bytes <= mTableOffset - at; }

    // The element count of a container or string: the marker's low nibble, or an integer after it.
    bool readCount(std::size_t* at, unsigned info, uint64_t* count) const
    {
        // Counts up to 14 fit the marker. For 5F 10 14 the nibble is 15, so the integer 10 14
        // follows: one byte wide, count 20, and the position moves on by 2 to the first character.
        if (info != 0x0F) {
            *count = info;
            return true;
        }
        if (!has(*at, 1) || (mData[*at] & 0xF0) != 0x10)
            return false;
        const unsigned width = 1u << (mData[*at] & 0x0F);
        // The nibble can ask for up to 32768 bytes. An accepted count may still be any 64-bit
        // value, so callers must check it against the data.
        if (width > 8 || !has(*at + 1, width))
            return false;
        *count = readBigEndian(*at + 1, width);
        *at += 1 + width;
        return true;
    }

    bool readInteger(std::size_t at, unsigned info, QVariant* out) const
    {
        // The width is a power of two: info 0 to 4 means 1, 2, 4, 8 or 16 bytes.
        if (info > 4)
            return false;
        const unsigned width = 1u << info;
        if (!has(at, width))
            return false;
        qint64 value;
        if (width == 16)
            value = qint64(readBigEndian(at + 8, 8));  // the low 64 bits
        else if (width == 8)
            value = qint64(readBigEndian(at, 8));
        else
            value = qint64(readBigEndian(at, width));  // 1, 2 and 4 bytes are unsigned
        // Values that fit are stored as int, whatever their width in the file. A single byte FF
        // gives the int 255, eight bytes FF give the int -1, and four bytes FF give 4294967295 as
        // a qlonglong.
        if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
            *out = int(value);
        else
            *out = qlonglong(value);
        return true;
    }

    bool readDouble(std::size_t at, unsigned width, double* out) const
    {
        if (!has(at, width))
            return false;
        // The bits are assembled as a number first, so the copy below gives the right value on any
        // byte order of the host. Callers pass a width of 4 or 8 only.
        const uint64_t bits = readBigEndian(at, width);
        if (width == 4) {
            float f;
            const uint32_t b32 = uint32_t(bits);
            std::memcpy(&f, &b32, 4);
            *out = f;
        } else {
            std::memcpy(out, &bits, 8);
        }
        return true;
    }

    bool readString(std::size_t at, unsigned type, uint64_t count, QVariant* out) const
    {
        QString text;
        // Type 5 has one byte per character, type 6 one 16-bit unit. Here count is the number of
        // units, so a character outside the basic plane counts as two.
        if (type == 0x5) {
            if (!has(at, count))
                return false;
            text = QString::fromLatin1(reinterpret_cast<const char*>(mData + at), qsizetype(count));
        } else {
            // The first test keeps count * 2 from overflowing in the second.
            if (count > mTableOffset / 2 || !has(at, count * 2))
                return false;
            text.resize(qsizetype(count));
            for (uint64_t i = 0; i < count; ++i)
                text[qsizetype(i)] = QChar(char16_t(readBigEndian(std::size_t(at + i * 2), 2)));
            // An unpaired surrogate has no UTF-8 form: such text is malformed, as invalid UTF-8 is.
            if (!text.isValidUtf16())
                return false;
        }
        return decodeStoredString(text, out);
    }

    bool readRefs(std::size_t at, uint64_t count, std::vector<uint64_t>* refs) const
    {
        // The division comes first so that the product cannot overflow. Only then is the vector
        // sized, so a forged count cannot cause a large allocation.
        if (count > mTableOffset / mRefSize || !has(at, count * mRefSize))
            return false;
        refs->resize(std::size_t(count));
        for (uint64_t i = 0; i < count; ++i)
            (*refs)[std::size_t(i)] = readBigEndian(std::size_t(at + i * mRefSize), mRefSize);
        return true;
    }

    bool readArray(std::size_t at, uint64_t count, int depth, QVariant* out)
    {
        std::vector<uint64_t> refs;
        if (!readRefs(at, count, &refs))
            return false;
        QVariantList list;
        list.reserve(qsizetype(refs.size()));
        // Stays true for an empty array, which therefore comes out as an empty QStringList and not
        // as a QVariantList.
        bool allStrings = true;
        for (uint64_t ref : refs) {
            QVariant element;
            if (!readObject(ref, depth + 1, &element))
                return false;
            // One element of another type, such as the null value of a set, keeps the whole array
            // a QVariantList.
            allStrings = allStrings && element.typeId() == QMetaType::QString;
            list.append(element);
        }
        if (!allStrings) {
            *out = list;
            return true;
        }
        QStringList strings;
        strings.reserve(list.size());
        for (const QVariant& element : list)
            strings.append(element.toString());
        *out = strings;
        return true;
    }

    bool readDict(std::size_t at, uint64_t count, int depth, QVariant* out)
    {
        std::vector<uint64_t> keyRefs;
        std::vector<uint64_t> valueRefs;
        // All key references come first, then all value references: with 3 entries and 2-byte
        // references the values start 6 bytes after the keys. The keys must be checked first,
        // because that check proves that the start of the values can be computed without overflow.
        if (!readRefs(at, count, &keyRefs) || !readRefs(std::size_t(at + count * mRefSize), count, &valueRefs))
            return false;
        QVariantMap map;
        for (std::size_t i = 0; i < keyRefs.size(); ++i) {
            QVariant key;
            QVariant value;
            // A key holding U+0000 could never be written back as XML: refused like any malformed key.
            if (!readObject(keyRefs[i], depth + 1, &key) || key.typeId() != QMetaType::QString ||
                key.toString().contains(QChar::Null))
                return false;
            if (!readObject(valueRefs[i], depth + 1, &value))
                return false;
            // When a key occurs twice, the later entry replaces the earlier one.
            map.insert(key.toString(), value);
        }
        *out = map;
        return true;
    }

    bool readObject(uint64_t ref, int depth, QVariant* out)
    {
        std::size_t at = 0;
        // objectOffset must come before the look into mOnPath, since it proves that ref is a valid
        // index.
        if (depth > kMaxNesting || mBudget == 0 || !objectOffset(ref, &at) || mOnPath[std::size_t(ref)])
            return false;
        --mBudget;
        // Marks the object only while it and its members are being read. An object that contains
        // itself meets its own mark and is refused, while two siblings may refer to the same
        // object because the mark is cleared in between.
        mOnPath[std::size_t(ref)] = true;
        const bool ok = readObjectAt(at, depth, out);
        mOnPath[std::size_t(ref)] = false;
        return ok;
    }

    bool readObjectAt(std::size_t at, int depth, QVariant* out)
    {
        const unsigned marker = mData[at];
        const unsigned type = marker >> 4;
        const unsigned info = marker & 0x0F;
        ++at;
        switch (type) {
        // Types 0 to 3 are settled before readCount because their low nibble is a value or a
        // width, not a count.
        case 0x0:
            // Of this group only false (08) and true (09) are accepted; null and fill bytes are
            // refused.
            if (marker != 0x08 && marker != 0x09)
                return false;
            *out = marker == 0x09;
            return true;
        case 0x1:
            return readInteger(at, info, out);
        case 0x2: {
            double value = 0;
            // 1u << info gives 4 bytes for a float and 8 for a double.
            if ((info != 2 && info != 3) || !readDouble(at, 1u << info, &value))
                return false;
            *out = value;
            return true;
        }
        case 0x3: {
            double seconds = 0;
            // Written as a negated range so that NaN, for which both comparisons are false, is
            // refused too. The limit keeps the milliseconds near 1e17, well within a qint64.
            if (info != 3 || !readDouble(at, 8, &seconds) || !(seconds > -1e14 && seconds < 1e14))
                return false;
            // Stored 0 becomes 978307200000 ms, the start of 2001 in UTC. Negative values give
            // earlier dates.
            const qint64 ms = qint64((seconds + kBinaryDateEpoch) * 1000.0);
            *out = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime();
            return true;
        }
        default:
            break;
        }
        uint64_t count = 0;
        // Moves at past a separate count, so the cases below start at the first content byte.
        if (!readCount(&at, info, &count))
            return false;
        switch (type) {
        case 0x4:
            // Must precede the QByteArray, which copies count bytes without knowing where the
            // buffer ends.
            if (!has(at, count))
                return false;
            return decodeStoredData(QByteArray(reinterpret_cast<const char*>(mData + at), qsizetype(count)), out);
        case 0x5:
        case 0x6:
            return readString(at, type, count, out);
        // Both give a null value and the read goes on, so one such entry does not spoil the list.
        // The members of a set are not visited.
        case 0x8:  // archiver identifiers have no settings value
        case 0xC:  // nor have sets
            *out = QVariant();
            return true;
        case 0xA:
            return readArray(at, count, depth, out);
        case 0xD:
            return readDict(at, count, depth, out);
        default:
            return false;
        }
    }

    const unsigned char* mData;
    std::size_t mSize;
    unsigned mOffsetSize = 0;
    unsigned mRefSize = 0;
    uint64_t mObjectCount = 0;
    uint64_t mTopObject = 0;
    // Doubles as the end of the object area: has() and objectOffset() measure against it and not
    // against mSize.
    uint64_t mTableOffset = 0;
    // One flag per object, true for those between the top object and the one being read.
    std::vector<bool> mOnPath;
    std::size_t mBudget = 0;
};

}  // namespace

// The buffer is only borrowed during the call; the values handed out are copies.
bool readBinaryPropertyList(const char* data, std::size_t size, QVariantMap* top)
{
    BinaryReader reader(reinterpret_cast<const unsigned char*>(data), size);
    return reader.read(top);
}

}  // namespace varnoth::plist
