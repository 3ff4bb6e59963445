#include "unicode.h"

#include <cwctype>

namespace vreg {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool valid(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

std::wstring fromUtf8(const std::string& text)
{
    std::wstring out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p++;
        if (c < 0x80) {
            out += wchar_t(c);
            continue;
        }
        int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        char32_t cp = extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        const char32_t min = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        bool ok = extra > 0 && end - p >= extra;
        for (int i = 0; ok && i < extra; ++i) {
            ok = (p[i] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (ok && cp >= min && valid(cp)) {
            p += extra;
            out += wchar_t(cp);
        } else {
            out += wchar_t(kReplacement);
        }
    }
    return out;
}

std::string toUtf8(const std::wstring& text)
{
    std::string out;
    for (wchar_t w : text) {
        char32_t c = char32_t(w);
        if (!valid(c))
            c = kReplacement;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring fromUtf16le(const std::string& bytes)
{
    std::wstring out;
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        char32_t u = char32_t(static_cast<unsigned char>(bytes[2 * i])) |
                     (char32_t(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char32_t low = char32_t(static_cast<unsigned char>(bytes[2 * i + 2])) |
                                 (char32_t(static_cast<unsigned char>(bytes[2 * i + 3])) << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out += wchar_t(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        out += wchar_t(valid(u) ? u : kReplacement);
    }
    return out;
}

std::string toUtf16le(const std::wstring& text)
{
    std::string out;
    auto unit = [&out](char32_t u) {
        out += char(u & 0xFF);
        out += char((u >> 8) & 0xFF);
    };
    for (wchar_t w : text) {
        char32_t c = char32_t(w);
        if (!valid(c))
            c = kReplacement;
        if (c >= 0x10000) {
            c -= 0x10000;
            unit(0xD800 + (c >> 10));
            unit(0xDC00 + (c & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

std::string upperAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return text;
}

std::wstring upperWide(std::wstring text)
{
    for (wchar_t& c : text)
        c = wchar_t(std::towupper(wint_t(c)));
    return text;
}

}  // namespace vreg
