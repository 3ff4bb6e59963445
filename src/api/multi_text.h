// REG_MULTI_SZ data for the ANSI entry points: each UTF-8 string converted on its own.
#pragma once

#define VARNOTH_NO_GENERIC_NAMES
#include <varnoth/winreg.h>

#include <vector>

namespace varnoth::api {

// Narrow REG_MULTI_SZ bytes (strings ending at NUL bytes, the list at an empty string or at size)
// in the wide layout that the wide functions take, with the final extra terminator.
std::vector<wchar_t> wideMultiText(const BYTE* data, DWORD size);

// RegQueryValueExA's delivery of a REG_MULTI_SZ value: each string as UTF-8 with its terminator,
// then one more NUL, counted in bytes.
LONG queryNarrowMultiText(HKEY key, LPCWSTR name, LPDWORD type, LPBYTE data, LPDWORD size);

}  // namespace varnoth::api
