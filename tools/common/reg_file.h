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

// The strings of REG_MULTI_SZ data (each ends at a zero unit, the list at an empty string), and
// the data of a list of strings in Windows' layout (each with its terminator, then one more).
std::vector<std::wstring> stringsOf(const Value& value);
std::vector<unsigned char> bytesOfStrings(const std::vector<std::wstring>& strings);

// Parses the whole file; false with the first error and its line.
bool parseRegFile(const std::string& bytes, std::vector<RegSection>* sections, ParseError* error);

// One section in the 5.00 text form (CRLF line ends), for the writer.
std::wstring formatSection(const std::wstring& path, const std::vector<Value>& values);
std::wstring regFileHeader();

}  // namespace vreg
