// REG_MULTI_SZ conversions of the ANSI entry points.
#include "api/multi_text.h"

#include <varnoth/QvVirtualReg.h>

#include "stores/registry_lock.h"

#include <meskar/meskar.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

namespace varnoth::api {

LONG readWideData(HKEY key, LPCWSTR name, unsigned int wideSize, std::vector<wchar_t>* wide)
{
    wide->assign(wideSize / sizeof(wchar_t) + 1, 0);
    unsigned int bufferSize = wideSize;
    return LONG(QvVirtualRegQueryValue(key, name, nullptr, nullptr, reinterpret_cast<unsigned char*>(wide->data()),
                                       &bufferSize));
}

LONG deliverNarrow(const char* bytes, DWORD count, LPBYTE data, LPDWORD size)
{
    const DWORD callerSize = *size;
    *size = count;
    if (!data)
        return ERROR_SUCCESS;
    if (callerSize < count)
        return ERROR_MORE_DATA;
    std::memcpy(data, bytes, count);
    return ERROR_SUCCESS;
}

// Each string of the list ends at a zero byte, empty ones included; the list's own terminator, an
// empty string after the last one, is not a string of it; a last string need not be terminated.
std::vector<wchar_t> wideMultiText(const BYTE* data, DWORD size)
{
    std::vector<wchar_t> wide;
    const char* text = reinterpret_cast<const char*>(data);
    DWORD at = 0;
    while (data && at < size && !(text[at] == 0 && at + 1 == size)) {
        DWORD end = at;
        while (end < size && text[end] != 0)
            ++end;
        const std::string one(text + at, end - at);
        const std::unique_ptr<wchar_t[]> converted(ConvertMBSToWide(one.c_str()));
        for (const wchar_t* p = converted.get(); p && *p; ++p)
            wide.push_back(*p);
        wide.push_back(0);
        at = end + 1;
    }
    wide.push_back(0);
    return wide;
}

LONG queryNarrowMultiText(HKEY key, LPCWSTR name, LPDWORD type, LPBYTE data, LPDWORD size)
{
    VARNOTH_LOCK_REGISTRY();
    unsigned int wideSize = 0;
    LONG result = LONG(QvVirtualRegQueryValue(key, name, nullptr, nullptr, nullptr, &wideSize));
    if (result != ERROR_SUCCESS)
        return result;
    std::vector<wchar_t> wide;
    result = readWideData(key, name, wideSize, &wide);
    if (result != ERROR_SUCCESS)
        return result;
    if (type)
        *type = REG_MULTI_SZ;
    // Every string before the list's own terminator, the last unit, empty ones included.
    std::string narrow;
    const std::size_t units = wideSize / sizeof(wchar_t);
    for (std::size_t at = 0; at + 1 < units;) {
        const wchar_t* p = wide.data() + at;
        const std::unique_ptr<char[]> converted(ConvertWideToMBS(p));
        narrow += converted ? converted.get() : "";
        narrow.push_back('\0');
        at += std::wcslen(p) + 1;
    }
    narrow.push_back('\0');
    if (!size)
        return ERROR_SUCCESS;
    return deliverNarrow(narrow.data(), DWORD(narrow.size()), data, size);
}

}  // namespace varnoth::api
