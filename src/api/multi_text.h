// Narrow (UTF-8) delivery for the ANSI entry points; REG_MULTI_SZ data with each string converted
// on its own.
#pragma once

#define VARNOTH_NO_GENERIC_NAMES
#include <varnoth/winreg.h>

#include <vector>

namespace varnoth::api {

// The data of a value whose wide size in bytes is known, read into *wide with one more NUL after it
// so that even unterminated text ends.
LONG readWideData(HKEY key, LPCWSTR name, unsigned int wideSize, std::vector<wchar_t>* wide);

// Hands count narrow bytes to a caller's buffer as the query functions do: *size becomes the size
// needed, ERROR_MORE_DATA when the buffer is too small, nothing copied without a buffer.
LONG deliverNarrow(const char* bytes, DWORD count, LPBYTE data, LPDWORD size);

// Narrow REG_MULTI_SZ bytes (strings ending at NUL bytes, empty ones included, the list at its
// final NUL or at size) in the wide layout that the wide functions take, with the final extra
// terminator.
std::vector<wchar_t> wideMultiText(const BYTE* data, DWORD size);

// RegQueryValueExA's delivery of a REG_MULTI_SZ value: each string as UTF-8 with its terminator,
// then one more NUL, counted in bytes.
LONG queryNarrowMultiText(HKEY key, LPCWSTR name, LPDWORD type, LPBYTE data, LPDWORD size);

}  // namespace varnoth::api
