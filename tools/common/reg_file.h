// .reg files as Windows writes and reads them: "Windows Registry Editor Version 5.00" in UTF-16LE
// with a byte-order mark, and "REGEDIT4" (and UTF-8 files) on import.
#pragma once

#include "registry_access.h"

#include <string>
#include <vector>

namespace vreg {

struct RegEntry {
    Value value;               // name "@" for the default value
    bool deleteValue = false;  // "name"=-
    bool unsupported = false;  // a type the registry does not store (value.type holds it)
    int line = 0;
};

struct RegSection {
    std::wstring path;       // as written between the brackets
    bool deleteKey = false;  // [-KEY]
    int line = 0;
    std::vector<RegEntry> entries;
};

struct ParseError {
    int line = 0;
    std::string message;
};

// The strings of REG_MULTI_SZ data (each ends at a zero unit, empty ones included; an empty one
// last is the list's terminator), and the data of a list of strings in Windows' layout (each with
// its terminator, then one more).
std::vector<std::wstring> stringsOf(const Value& value);
std::vector<unsigned char> bytesOfStrings(const std::vector<std::wstring>& strings);

// Parses the whole file; false with the first error and its line. A file that cannot be read as
// text (a UTF-16 file of an odd length), a NUL in a key path or value name and a value name made
// only of key separators are errors.
bool parseRegFile(const std::string& bytes, std::vector<RegSection>* sections, ParseError* error);

// One section in the 5.00 text form (CRLF line ends), for the writer.
std::wstring formatSection(const std::wstring& path, const std::vector<Value>& values);
std::wstring regFileHeader();

// "hex(7)", "dword" and the like: how a type is written in a .reg file, for messages.
std::string typeForm(DWORD type);

}  // namespace vreg
