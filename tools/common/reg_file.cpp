/*
 * Reads registry text files into sections of typed values, and formats values back into that text.
 * parseRegFile decodes the bytes, splits them into lines, and uses the header to decide how
 * strings given as hex bytes are encoded; parseEntry and parseData then handle one value each. In
 * memory, text is held in 4-byte characters with a terminator, while 5.00 files carry UTF-16LE, so
 * both directions convert. Formatting starts from regFileHeader and formatSection, which calls
 * formatValue for each value.
 */
#include "reg_file.h"

#include "unicode.h"

#include <cstdio>
#include <cstring>
#include <cwctype>

namespace vreg {
namespace {

constexpr wchar_t kHeader5[] = L"Windows Registry Editor Version 5.00";
constexpr wchar_t kHeader4[] = L"REGEDIT4";
constexpr std::size_t kLineWidth = 80;

// UTF-16LE after its byte-order mark, UTF-8 after its mark; without a mark UTF-8 when the bytes
// are valid UTF-8, else the ANSI code page (Windows-1252) in which REGEDIT4 files are written.
bool decode(const std::string& bytes, std::wstring* text, std::string* error)
{
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // The mark itself is two bytes, so an intact UTF-16 file has an even total.
        if (bytes.size() % 2 != 0) {
            *error = "the UTF-16 file has an odd number of bytes (" + std::to_string(bytes.size()) +
                     "): it is cut short or not UTF-16";
            return false;
        }
        *text = fromUtf16le(bytes.substr(2));
        return true;
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        *text = fromUtf8(bytes.substr(3));
        return true;
    }
    *text = fromAnsiOrUtf8(bytes);
    return true;
}

bool onlySeparators(const std::wstring& name)
{
    return !name.empty() && name.find_first_not_of(L"\\/") == std::wstring::npos;
}

std::vector<std::wstring> splitLines(const std::wstring& text)
{
    std::vector<std::wstring> lines;
    std::wstring line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The CR of a CRLF pair is dropped and the LF ends the line, so the pair counts as one
        // break; a lone CR or LF also ends a line. Empty lines are kept, which keeps the reported
        // line numbers right.
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
            continue;
        if (text[i] == L'\n' || text[i] == L'\r') {
            lines.push_back(line);
            line.clear();
        } else {
            line += text[i];
        }
    }
    // Text after the last break is a line too, but a final break adds no empty one.
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

std::wstring trim(const std::wstring& text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::iswspace(wint_t(text[begin])))
        ++begin;
    while (end > begin && std::iswspace(wint_t(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// A quoted string at text[at]; at moves past the closing quote. The escapes are those that .reg
// writers produce: \\ and \", and \n, \r for line breaks; any other escaped character stands
// for itself.
bool parseQuoted(const std::wstring& text, std::size_t* at, std::wstring* out)
{
    // On failure the position is left unmoved, here and when the closing quote is missing.
    if (*at >= text.size() || text[*at] != L'"')
        return false;
    out->clear();
    for (std::size_t i = *at + 1; i < text.size(); ++i) {
        // A backslash as the very last character has nothing to escape and is taken literally; the
        // string then fails for want of a closing quote.
        if (text[i] == L'\\' && i + 1 < text.size()) {
            const wchar_t escaped = text[++i];
            out->push_back(escaped == L'n' ? L'\n' : escaped == L'r' ? L'\r' : escaped);
        } else if (text[i] == L'"') {
            *at = i + 1;
            return true;
        } else {
            out->push_back(text[i]);
        }
    }
    return false;
}

// "01,02,ff": pairs of hexadecimal digits between commas; nothing at all is no bytes.
bool parseHexBytes(const std::wstring& text, std::vector<unsigned char>* bytes)
{
    bytes->clear();
    const std::wstring compact = trim(text);
    if (compact.empty())
        return true;
    std::size_t begin = 0;
    // The comparison includes the end so that a trailing comma is caught: for "01," begin reaches
    // 3, the size, and the empty piece found there is refused. For "01" begin also becomes 3, but
    // the size is 2 and the loop ends.
    while (begin <= compact.size()) {
        std::size_t end = compact.find(L',', begin);
        if (end == std::wstring::npos)
            end = compact.size();
        const std::wstring digits = trim(compact.substr(begin, end - begin));
        // A single digit is accepted, so "1" is the byte 01. The character check keeps out signs
        // and "0x", which wcstoul would take.
        if (digits.empty() || digits.size() > 2 ||
            digits.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos)
            return false;
        bytes->push_back(static_cast<unsigned char>(std::wcstoul(digits.c_str(), nullptr, 16)));
        begin = end + 1;
    }
    return true;
}

template <typename T> std::vector<unsigned char> bytesOf(T number)
{
    // The bytes are in the machine's own order: on a little-endian one, 0x01020304 becomes 04 03
    // 02 01.
    std::vector<unsigned char> bytes(sizeof number);
    std::memcpy(bytes.data(), &number, sizeof number);
    return bytes;
}

// The data after "name"=, for one value.
bool parseData(const std::wstring& text, bool unicodeFile, Value* value, bool* unsupported, std::string* error)
{
    if (!text.empty() && text[0] == L'"') {
        std::size_t at = 0;
        std::wstring string;
        // Anything but white space after the closing quote makes the value malformed.
        if (!parseQuoted(text, &at, &string) || !trim(text.substr(at)).empty()) {
            *error = "malformed string value";
            return false;
        }
        value->type = REG_SZ;
        value->data = bytesOfText(string);
        return true;
    }
    if (text.compare(0, 6, L"dword:") == 0) {
        const std::wstring digits = trim(text.substr(6));
        // Eight digits at most, so the number fits 32 bits. Fewer are allowed: "dword:10" is 16.
        if (digits.empty() || digits.size() > 8 || digits.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos) {
            *error = "malformed dword (8 hexadecimal digits expected)";
            return false;
        }
        value->type = REG_DWORD;
        value->data = bytesOf(DWORD(std::wcstoul(digits.c_str(), nullptr, 16)));
        return true;
    }
    unsigned long type = REG_BINARY;
    // Index of the colon before the bytes. For "hex:" it is 3; for "hex(2):" the closing bracket
    // is at 5, so the colon is at 6 and the digits are the single character at 4.
    std::size_t colon = 0;
    if (text.compare(0, 4, L"hex:") == 0) {
        colon = 3;
    } else if (text.compare(0, 4, L"hex(") == 0) {
        const std::size_t close = text.find(L"):");
        // A missing "):" gives no digits, which the next check reports as a malformed prefix.
        const std::wstring digits = close == std::wstring::npos ? L"" : text.substr(4, close - 4);
        if (digits.empty() || digits.size() > 8 || digits.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos) {
            *error = "malformed hex(type) prefix";
            return false;
        }
        type = std::wcstoul(digits.c_str(), nullptr, 16);
        colon = close + 1;
    } else {
        *error = "unknown value form (expected \"text\", dword:, hex: or hex(type):)";
        return false;
    }
    std::vector<unsigned char> bytes;
    if (!parseHexBytes(text.substr(colon + 1), &bytes)) {
        *error = "malformed hexadecimal bytes";
        return false;
    }
    switch (type) {
    case REG_BINARY:
        value->type = REG_BINARY;
        value->data = bytes;
        return true;
    case REG_SZ:
    case REG_EXPAND_SZ: {
        std::wstring string = unicodeFile ? fromUtf16le(std::string(bytes.begin(), bytes.end()))
                                          : fromAnsiOrUtf8(std::string(bytes.begin(), bytes.end()));
        // The string ends at its first NUL, and bytesOfText supplies the stored terminator. In a
        // 5.00 file 41,00,00,00 is "A" followed by a NUL, and only "A" is kept.
        const std::size_t zero = string.find(L'\0');
        if (zero != std::wstring::npos)
            string.resize(zero);
        value->type = DWORD(type);
        value->data = bytesOfText(string);
        return true;
    }
    case REG_MULTI_SZ: {
        // Strings separated by NULs: UTF-16LE in a 5.00 file, the ANSI text of a REGEDIT4 one.
        const std::wstring all = unicodeFile ? fromUtf16le(std::string(bytes.begin(), bytes.end()))
                                             : fromAnsiOrUtf8(std::string(bytes.begin(), bytes.end()));
        value->type = REG_MULTI_SZ;
        // bytesOfText appends a 4-byte terminator that the file did not have, and it is cut off
        // again so that it is not taken for an extra empty string. Splitting and rejoining then
        // normalizes the end: "a", NUL, "b" and "a", NUL, "b", NUL, NUL are both stored as the
        // latter.
        value->data = bytesOfText(all);
        value->data.resize(value->data.size() - 4);  // the file's own terminators only
        value->data = bytesOfStrings(stringsOf(*value));
        return true;
    }
    case REG_DWORD:
        // The size is checked because the bytes are stored as they are; a shorter or longer number
        // is refused, not padded or cut.
        if (bytes.size() != 4) {
            *error = "hex(4) needs exactly 4 bytes";
            return false;
        }
        value->type = REG_DWORD;
        value->data = bytes;
        return true;
    case REG_QWORD:
        if (bytes.size() != 8) {
            *error = "hex(b) needs exactly 8 bytes";
            return false;
        }
        value->type = REG_QWORD;
        value->data = bytes;
        return true;
    default:
        // Kept as read; the import decides whether to refuse the file or skip the value.
        value->type = DWORD(type);
        value->data = bytes;
        *unsupported = true;
        return true;
    }
}

bool parseEntry(const std::wstring& line, bool unicodeFile, RegEntry* entry, std::string* error)
{
    std::size_t at = 0;
    std::wstring name;
    // The line must not be empty; parseRegFile passes only lines that begin with a quote or @.
    if (line[0] == L'@') {
        name = L"@";
        at = 1;
    } else if (!parseQuoted(line, &at, &name)) {
        *error = "malformed value name";
        return false;
    }
    const std::wstring rest = trim(line.substr(at));
    if (rest.empty() || rest[0] != L'=') {
        *error = "'=' expected after the value name";
        return false;
    }
    const std::wstring data = trim(rest.substr(1));
    // The name checks come before the "-" test, so deleting a value is held to the same rules as
    // setting one.
    if (name.find(L'\0') != std::wstring::npos) {
        *error = "a NUL character in the value name";
        return false;
    }
    // This must precede the general separator check, which would also match such a name and give
    // the less exact message.
    if (onlySeparators(name)) {
        *error = "the value name \"" + toUtf8(name) + "\" is made only of key separators";
        return false;
    }
    // Here a separator in a value name addresses a subkey: the value would land elsewhere.
    if (name.find_first_of(L"\\/") != std::wstring::npos) {
        *error = "the value name \"" + toUtf8(name) + "\" holds a key separator (\\ or /), which this registry "
                 "reads as a subkey";
        return false;
    }
    // An empty quoted name means the default value, so ""="x" and @="x" give the same entry.
    entry->value.name = name.empty() ? L"@" : name;
    // Only an unquoted - deletes; "-" in quotes is the text of one dash. Type and data are left
    // untouched for a deletion.
    if (data == L"-") {
        entry->deleteValue = true;
        return true;
    }
    return parseData(data, unicodeFile, &entry->value, &entry->unsupported, error);
}

// The reverse of parseQuoted: backslash and quote get a backslash in front, so a"b is written as
// "a\"b".
std::wstring quoted(const std::wstring& text)
{
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        if (c == L'\\' || c == L'"')
            out += L'\\';
        if (c == L'\n' || c == L'\r')
            out += c == L'\n' ? L"\\n" : L"\\r";  // only a name can get here: text goes as hex(1)
        else
            out += c;
    }
    return out + L"\"";
}

// "prefix" followed by bytes as hex pairs, wrapped as Windows wraps them.
std::wstring hexLine(const std::wstring& prefix, const std::vector<unsigned char>& bytes)
{
    std::wstring out = prefix;
    // Counts the characters of the current output line, the name and type prefix included.
    std::size_t lineLength = prefix.size();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        wchar_t pair[4];
        std::swprintf(pair, 4, L"%02x", bytes[i]);
        out += pair;
        lineLength += 2;
        // A comma, and with it a possible break, comes only between bytes, so the last line ends
        // in a byte and not in a backslash.
        if (i + 1 < bytes.size()) {
            out += L',';
            ++lineLength;
            // A line is broken once it passes 76 characters. After the 8 characters of "a"=hex:
            // the first line takes 23 bytes, 8 + 3 * 23 = 77, and the backslash makes 78. A
            // continuation line starts at 2 for its indent and takes 25 bytes, which is 77 again.
            if (lineLength > kLineWidth - 4) {
                out += L"\\\r\n  ";
                lineLength = 2;
            }
        }
    }
    return out;
}

}  // namespace

std::vector<std::wstring> stringsOf(const Value& value)
{
    std::vector<std::wstring> strings;
    std::wstring current;
    // Whole 4-byte characters only; one to three bytes left at the end are ignored.
    for (std::size_t at = 0; at + 4 <= value.data.size(); at += 4) {
        char32_t c;
        std::memcpy(&c, value.data.data() + at, 4);
        if (c != 0) {
            current += wchar_t(c);
            continue;
        }
        // Each NUL closes a string, even an empty one. "a", NUL, NUL first gives "a" and "", and
        // the empty last one is dropped below; a lone NUL ends up as an empty list. Text with no
        // closing NUL is still added after the loop.
        strings.push_back(current);
        current.clear();
    }
    // Empty strings are strings of the list; an empty one last is the list's own terminator.
    if (!current.empty())
        strings.push_back(current);
    else if (!strings.empty() && strings.back().empty())
        strings.pop_back();
    return strings;
}

std::vector<unsigned char> bytesOfStrings(const std::vector<std::wstring>& strings)
{
    std::vector<unsigned char> bytes;
    for (const std::wstring& string : strings) {
        const std::vector<unsigned char> one = bytesOfText(string);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    // The list's own terminator, an empty string after the last one. An empty list is therefore a
    // single terminator, which stringsOf reads back as no strings.
    const std::vector<unsigned char> last = bytesOfText(L"");
    bytes.insert(bytes.end(), last.begin(), last.end());
    return bytes;
}

namespace {

std::wstring formatValue(const Value& value)
{
    const std::wstring name = value.name == L"@" ? L"@" : quoted(value.name);
    switch (value.type) {
    case REG_SZ: {
        const std::wstring text = textOf(value);
        // Line breaks cannot stand in a quoted .reg string: such text goes as UTF-16LE bytes.
        if (text.find_first_of(L"\r\n") != std::wstring::npos) {
            // Raw bytes must carry their terminator, two zero bytes in UTF-16; the parser cuts the
            // string there.
            const std::string utf16 = toUtf16le(text) + std::string(2, '\0');
            return hexLine(name + L"=hex(1):", std::vector<unsigned char>(utf16.begin(), utf16.end()));
        }
        return name + L"=" + quoted(text);
    }
    case REG_DWORD: {
        DWORD number = 0;
        // Data shorter than four bytes leaves the rest of the number zero, and bytes past the
        // fourth are not written. No data at all gives 00000000.
        std::memcpy(&number, value.data.data(), std::min<std::size_t>(4, value.data.size()));
        wchar_t digits[16];
        std::swprintf(digits, 16, L"%08x", number);
        return name + L"=dword:" + digits;
    }
    case REG_QWORD:
        return hexLine(name + L"=hex(b):", value.data);
    case REG_MULTI_SZ: {
        std::string utf16;
        // The stored 4-byte characters are re-encoded string by string, each with its own two-byte
        // NUL, and one more NUL ends the list: "a" and "b" become 61,00,00,00,62,00,00,00,00,00.
        for (const std::wstring& string : stringsOf(value))
            utf16 += toUtf16le(string) + std::string(2, '\0');
        utf16 += std::string(2, '\0');
        return hexLine(name + L"=hex(7):", std::vector<unsigned char>(utf16.begin(), utf16.end()));
    }
    case REG_BINARY:
        return hexLine(name + L"=hex:", value.data);
    default: {
        // Any other type keeps its number, so that nothing changes type on the way through a file.
        wchar_t prefix[24];
        // The longest prefix, "=hex(ffffffff):", has 15 characters, so it fits with its
        // terminator.
        std::swprintf(prefix, 24, L"=hex(%x):", unsigned(value.type));
        return hexLine(name + prefix, value.data);
    }
    }
}

}  // namespace

std::string typeForm(DWORD type)
{
    char text[24];
    // The number is hexadecimal, as in the file: type 11 gives "hex(b)".
    std::snprintf(text, sizeof text, "hex(%x)", unsigned(type));
    return text;
}

std::wstring regFileHeader() { return std::wstring(kHeader5) + L"\r\n\r\n"; }

std::wstring formatSection(const std::wstring& path, const std::vector<Value>& values)
{
    // The path is written as given, without escaping, since key lines are not quoted strings. A
    // key without values is still written, as its line and an empty one.
    std::wstring out = L"[" + path + L"]\r\n";
    for (const Value& value : values)
        out += formatValue(value) + L"\r\n";
    return out + L"\r\n";
}

// Sections are appended to what the caller passes in, and those read before an error stay there,
// so on false the list may be partly filled. Error lines count from 1; 0 means the bytes could not
// be decoded at all.
bool parseRegFile(const std::string& bytes, std::vector<RegSection>* sections, ParseError* error)
{
    std::wstring text;
    std::string decodeError;
    if (!decode(bytes, &text, &decodeError)) {
        *error = {0, decodeError};
        return false;
    }
    const std::vector<std::wstring> lines = splitLines(text);
    std::size_t first = 0;
    while (first < lines.size() && trim(lines[first]).empty())
        ++first;
    // An empty or blank file has no header line and fails the check below like any other foreign
    // file.
    const std::wstring header = first < lines.size() ? trim(lines[first]) : L"";
    // The header, not the encoding of the file, decides how hex strings are read: a UTF-8 file
    // with the 5.00 header still holds UTF-16LE in its hex(2) and hex(7) bytes.
    const bool unicodeFile = header == kHeader5;
    if (!unicodeFile && header != kHeader4) {
        *error = {int(first + 1), "not a registry file: \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\" expected"};
        return false;
    }
    for (std::size_t i = first + 1; i < lines.size(); ++i) {
        const int lineNumber = int(i + 1);
        std::wstring line = trim(lines[i]);
        if (line.empty() || line[0] == L';')
            continue;
        if (line[0] == L'[') {
            // A line that starts with [ and ends with ] has at least two characters, so the
            // lengths computed for the path below cannot go negative.
            if (line.back() != L']') {
                *error = {lineNumber, "malformed key line: ']' expected"};
                return false;
            }
            RegSection section;
            section.line = lineNumber;
            section.deleteKey = line.size() > 1 && line[1] == L'-';
            // Cuts off the brackets and the minus sign: "[-A\B]" has 6 characters, and 3 of them
            // from index 2 are the path A\B. Without the minus, "[A]" gives 1 character from index
            // 1.
            section.path = line.substr(section.deleteKey ? 2 : 1, line.size() - (section.deleteKey ? 3 : 2));
            if (section.path.find(L'\0') != std::wstring::npos) {
                *error = {lineNumber, "a NUL character in the key path"};
                return false;
            }
            sections->push_back(section);
            continue;
        }
        if (line[0] != L'"' && line[0] != L'@') {
            *error = {lineNumber, "malformed line: a [key] or a \"name\"=value expected"};
            return false;
        }
        // Joins wrapped hex lines: the trailing backslash goes and the next line is added without
        // its indent, as often as needed. A quoted string ends in its quote, so a path such as
        // "C:\\" is not taken for a wrapped line. lineNumber was set earlier, so errors point at
        // the first line of the value.
        while (!line.empty() && line.back() == L'\\' && i + 1 < lines.size())
            line = line.substr(0, line.size() - 1) + trim(lines[++i]);
        // A section that deletes its key cannot hold values, so one below it is refused, as is a
        // value before the first key.
        if (sections->empty() || sections->back().deleteKey) {
            *error = {lineNumber, "a value outside of any key"};
            return false;
        }
        RegEntry entry;
        entry.line = lineNumber;
        std::string message;
        if (!parseEntry(line, unicodeFile, &entry, &message)) {
            *error = {lineNumber, message};
            return false;
        }
        sections->back().entries.push_back(entry);
    }
    return true;
}

}  // namespace vreg
