// Text conversions of the tool: UTF-8 and UTF-16LE to and from wide (UTF-32) text. Malformed
// input becomes U+FFFD.
#pragma once

#include <string>

namespace vreg {

std::wstring fromUtf8(const std::string& text);
std::string toUtf8(const std::wstring& text);
std::wstring fromUtf16le(const std::string& bytes);
std::string toUtf16le(const std::wstring& text);

// ASCII case folding, enough for option and root names.
std::string upperAscii(std::string text);
std::wstring upperWide(std::wstring text);

}  // namespace vreg
