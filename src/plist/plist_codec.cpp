#include "plist/plist_codec.h"

#include <cstring>

namespace varnoth::plist {

bool isBinaryPropertyList(const char* data, std::size_t size)
{
    return size >= 8 && std::memcmp(data, "bplist0", 7) == 0 && data[7] >= '0' && data[7] <= '9';
}

bool readPropertyList(const QByteArray& bytes, QVariantMap* top)
{
    top->clear();
    const bool ok = isBinaryPropertyList(bytes.constData(), std::size_t(bytes.size()))
                        ? readBinaryPropertyList(bytes.constData(), std::size_t(bytes.size()), top)
                        : readXmlPropertyList(bytes.constData(), std::size_t(bytes.size()), top);
    if (!ok)
        top->clear();
    return ok;
}

bool isValidUtf8(const char* data, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* end = p + size;
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        char32_t cp;
        char32_t min;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

}  // namespace varnoth::plist
