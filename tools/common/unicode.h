// Text conversions of the tool: UTF-8 and UTF-16LE to and from wide (UTF-32) text. Malformed
// input becomes U+FFFD.
#pragma once

#include <string>

namespace vreg {

std::wstring fromUtf8(const std::string& text);
std::string toUtf8(const std::wstring& text);
std::wstring fromUtf16le(const std::string& bytes);
std::string toUtf16le(const std::wstring& text);

// Whether the bytes are well-formed UTF-8 throughout.
bool isUtf8(const std::string& text);
// Windows-1252, the ANSI code page in which older .reg files are written.
std::wstring fromWindows1252(const std::string& bytes);
// UTF-8 when the bytes are valid UTF-8, else Windows-1252.
std::wstring fromAnsiOrUtf8(const std::string& bytes);

// ASCII case folding, enough for option and root names.
std::string upperAscii(std::string text);
std::string lowerAscii(std::string text);
std::wstring upperWide(std::wstring text);

}  // namespace vreg
