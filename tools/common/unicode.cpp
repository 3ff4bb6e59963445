/*
 * Converts between wide text, one code point to an element, and UTF-8, UTF-16LE or Windows-1252
 * bytes, and folds case. The Unicode conversions do not fail: what cannot be decoded or encoded
 * becomes U+FFFD and the rest is still converted. isUtf8 depends on that, comparing the
 * replacements that come out with those already in the input, and fromAnsiOrUtf8 picks its decoder
 * by the answer. No state is shared between calls.
 */
#include "unicode.h"

#include <cwctype>

namespace vreg {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Surrogates are halves of UTF-16 pairs and not characters, so a lone one is refused like a value
// above U+10FFFF.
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
        // The lead byte tells how many bytes follow; -1 marks a continuation byte or a byte from
        // 0xF8 up, neither of which can start a sequence.
        int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        char32_t cp = extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        // The smallest code point that needs this length. It rejects overlong forms: C0 80 would
        // decode to 0, which is below 0x80.
        const char32_t min = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        bool ok = extra > 0 && end - p >= extra;
        // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        for (int i = 0; ok && i < extra; ++i) {
            ok = (p[i] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Only a good sequence moves p past its following bytes. After a bad one decoding resumes
        // right behind the lead byte, so E2 82 41 gives two U+FFFD and then "A", and no readable
        // character is swallowed.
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
        // A negative wchar_t turns into a huge unsigned value here and is replaced like any other
        // invalid one.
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

bool isUtf8(const std::string& text)
{
    const std::wstring decoded = fromUtf8(text);
    // A replacement character that was not in the text marks a malformed sequence.
    std::size_t given = 0;
    // U+FFFD written properly in the input is legitimate and must not count against it: EF BF BD
    // gives 1 and 1, so it is valid, while a lone 0x80 gives 0 given and 1 found.
    for (std::size_t at = text.find("\xEF\xBF\xBD"); at != std::string::npos; at = text.find("\xEF\xBF\xBD", at + 3))
        ++given;
    std::size_t found = 0;
    for (wchar_t c : decoded)
        found += c == wchar_t(kReplacement);
    return found == given;
}

std::wstring fromWindows1252(const std::string& bytes)
{
    // 0x80 to 0x9F; the five unassigned bytes keep their C1 control code points.
    static const char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::wstring out;
    out.reserve(bytes.size());
    for (char byte : bytes) {
        // A plain char may be signed, and a byte from 0x80 up would then give a negative table
        // index. Bytes outside the table's range equal their code points.
        const unsigned char c = static_cast<unsigned char>(byte);
        out += c >= 0x80 && c < 0xA0 ? wchar_t(kHigh[c - 0x80]) : wchar_t(c);
    }
    return out;
}

std::wstring fromAnsiOrUtf8(const std::string& bytes) { return isUtf8(bytes) ? fromUtf8(bytes) : fromWindows1252(bytes); }

// An odd last byte is dropped by the division, so a caller that cares must check the length first.
// A byte-order mark is not removed and comes out as U+FEFF.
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
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i passes
                // over the low half, which would otherwise be read again as a lone surrogate.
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
            // The reverse split: 0x1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D and
            // whose lower ten bits 0x200 give DE00.
            c -= 0x10000;
            unit(0xD800 + (c >> 10));
            unit(0xDC00 + (c & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

// Bytes of multi-byte UTF-8 characters lie outside a to z and pass unchanged, whatever the locale.
std::string upperAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return text;
}

std::string lowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}

// Maps one character to one, so the length stays and "ß" cannot become "SS". The result follows
// the C locale in force.
std::wstring upperWide(std::wstring text)
{
    for (wchar_t& c : text)
        c = wchar_t(std::towupper(wint_t(c)));
    return text;
}

}  // namespace vreg
