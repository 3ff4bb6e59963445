/*
 * Converts between UTF-8 and wide strings, one code point at a time, replacing what is malformed
 * instead of failing. The std::string and std::wstring functions do the work on top of a decoder
 * and an encoder for single code points. The C entry points wrap them for zero-terminated strings
 * and copy the result into a new[] array.
 */
#include "meskar/meskar.h"

#include <cstring>
#include <cwchar>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isValidCodePoint(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Decodes one UTF-8 sequence; a malformed one yields U+FFFD and consumes one byte.
char32_t decodeOne(const unsigned char*& p, const unsigned char* end)
{
    // The caller must make sure that p is before end, since the lead byte is read unchecked.
    const unsigned char c = *p++;
    if (c < 0x80)
        return c;
    int extra;
    char32_t cp;
    char32_t min;
    if ((c & 0xE0) == 0xC0) {
        // min is the smallest code point that needs this length. C0 80 decodes to 0, which is
        // below 0x80, so this overlong form is refused.
        extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
        return kReplacement;
    }
    if (end - p < extra)
        return kReplacement;
    for (int i = 0; i < extra; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return kReplacement;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || !isValidCodePoint(cp))
        return kReplacement;
    // p moves past the continuation bytes only on success. After an error decoding resumes right
    // behind the lead byte, so E2 82 41 gives two U+FFFD and then "A".
    p += extra;
    return cp;
}

void appendUtf8(std::string& out, char32_t c)
{
    // Surrogates and values above 0x10FFFF have no UTF-8 form.
    if (!isValidCodePoint(c))
        c = kReplacement;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC takes this branch and becomes E2 82 AC.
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

}  // namespace

namespace meskar {

std::wstring toWide(const std::string& utf8)
{
    std::wstring wide;
    // Each decoded character uses up at least one byte, so this capacity is enough.
    wide.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end)
        wide += wchar_t(decodeOne(p, end));
    return wide;
}

std::string toUtf8(const std::wstring& wide)
{
    std::string out;
    out.reserve(wide.size());
    for (wchar_t c : wide)
        appendUtf8(out, char32_t(c));
    return out;
}

}  // namespace meskar

extern "C" wchar_t* ConvertMBSToWide(const char* narrow)
{
    if (!narrow)
        return nullptr;
    const std::wstring wide = meskar::toWide(narrow);
    // The extra element holds the terminating zero, which the copy below includes.
    auto* result = new wchar_t[wide.size() + 1];
    std::wmemcpy(result, wide.c_str(), wide.size() + 1);
    return result;
}

extern "C" char* ConvertWideToMBS(const wchar_t* wide)
{
    if (!wide)
        return nullptr;
    const std::string narrow = meskar::toUtf8(wide);
    auto* result = new char[narrow.size() + 1];
    std::memcpy(result, narrow.c_str(), narrow.size() + 1);
    return result;
}
