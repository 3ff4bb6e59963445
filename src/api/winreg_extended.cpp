// The further Win32 entry points: each one built on the checked operations of the fronts and the
// dispatch layer, so handles, paths and error numbers follow the same rules.
#define VARNOTH_NO_GENERIC_NAMES
#include <varnoth/winreg.h>

#include <varnoth/QvVirtualReg.h>

#include "api/app_hives.h"
#include "api/classes_root.h"
#include "api/handles.h"
#include "keys/key_copy.h"
#include "stores/registry_lock.h"

#include <meskar/meskar.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using WideText = std::unique_ptr<wchar_t[]>;
using NarrowText = std::unique_ptr<char[]>;

WideText widen(const char* narrow) { return WideText(ConvertMBSToWide(narrow)); }

bool isEmpty(const wchar_t* text) { return !text || !*text; }

// A handle for key\subKey that the caller closes with closeIfOpened: the key itself for an empty
// subkey (a root opened as the key of its own path), an opened subkey otherwise.
LONG openTarget(HKEY key, const wchar_t* subKey, HKEY* opened)
{
    *opened = key;
    if (isEmpty(subKey) && !IsFixKey(key))
        return ERROR_SUCCESS;
    return LONG(QvVirtualRegOpenKey(key, isEmpty(subKey) ? L"" : subKey, 0, 0, opened));
}

void closeIfOpened(HKEY key, HKEY opened)
{
    if (opened && opened != key)
        QvVirtualRegCloseKey(opened);
}

// The flags and buffer arguments the string loaders accept: truncation only without a size to
// report, and a buffer whenever one has a size.
bool muiArgumentsValid(DWORD flags, LPDWORD dataSize, bool haveOut, DWORD outSize)
{
    return (flags & ~DWORD(REG_MUI_STRING_TRUNCATE)) == 0 && !((flags & REG_MUI_STRING_TRUNCATE) && dataSize) &&
           (haveOut || outSize == 0);
}

// A loaded string of length characters into out (outSize bytes) with its terminator: cut to fit
// under REG_MUI_STRING_TRUNCATE, ERROR_MORE_DATA otherwise; *dataSize, when asked, counts the whole
// string in bytes.
template <typename Char>
LONG deliverMuiText(const Char* text, std::size_t length, Char* out, DWORD outSize, LPDWORD dataSize, DWORD flags)
{
    const DWORD units = outSize / DWORD(sizeof(Char));
    const DWORD bytes = DWORD((length + 1) * sizeof(Char));
    if (length + 1 > units) {
        if (!(flags & REG_MUI_STRING_TRUNCATE) || units == 0) {
            if (dataSize)
                *dataSize = bytes;
            return ERROR_MORE_DATA;
        }
        std::copy_n(text, units - 1, out);
        out[units - 1] = 0;
        return ERROR_SUCCESS;
    }
    std::copy_n(text, length + 1, out);
    if (dataSize)
        *dataSize = bytes;
    return ERROR_SUCCESS;
}

// Where a key object's writes land, for the copy's guard: the merged view writes the user's side,
// an application hive its own file.
varnoth::keys::WrittenPlace writtenPlaceOf(const CRegSettings* object)
{
    varnoth::keys::WrittenPlace place;
    if (varnoth::api::isAppHiveStore(object->store()))
        place.ownStore = object->store();
    place.machineHive = object->store() != varnoth::api::classesStore() && object->IsLocalMachineScope();
    place.path = varnoth::api::storedPathOf(object);
    return place;
}

// The default value of key\subKey as wide text (empty when it has none).
LONG defaultText(HKEY key, const wchar_t* subKey, std::vector<wchar_t>* text)
{
    HKEY opened = nullptr;
    LONG result = openTarget(key, subKey, &opened);
    if (result != ERROR_SUCCESS)
        return result;
    unsigned int type = 0, size = 0;
    result = LONG(QvVirtualRegQueryValue(opened, nullptr, nullptr, &type, nullptr, &size));
    text->assign(1, 0);
    if (result == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) {
        result = ERROR_INVALID_DATA;
    } else if (result == ERROR_SUCCESS) {
        text->assign(size / sizeof(wchar_t) + 1, 0);
        result = LONG(QvVirtualRegQueryValue(opened, nullptr, nullptr, nullptr,
                                             reinterpret_cast<unsigned char*>(text->data()), &size));
    } else if (result == ERROR_FILE_NOT_FOUND) {
        result = ERROR_SUCCESS;  // a key without a default value reads as the empty text
    }
    closeIfOpened(key, opened);
    return result;
}

// Delivers bytes of a text (terminator included) into the caller's buffer by Windows' rules: a
// null buffer asks for the size; one too small gives ERROR_MORE_DATA and is left as it was.
LONG deliver(const void* bytes, DWORD needed, void* data, PLONG size)
{
    if (!size)
        return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const LONG callerSize = *size;
    *size = LONG(needed);
    if (!data)
        return ERROR_SUCCESS;
    if (callerSize < 0 || DWORD(callerSize) < needed)
        return ERROR_MORE_DATA;
    std::memcpy(data, bytes, needed);
    return ERROR_SUCCESS;
}

bool isIndirectString(const wchar_t* text) { return text[0] == L'@'; }

// An indirect text names a module and a resource: "@file,-id", optionally followed by ";comment".
bool isWellFormedIndirectString(const wchar_t* text)
{
    const std::wstring_view whole(text);
    const std::wstring_view reference = whole.substr(0, whole.find(L';'));
    const std::size_t comma = reference.rfind(L',');
    if (comma == std::wstring_view::npos || comma < 2 || comma + 2 >= reference.size() || reference[comma + 1] != L'-')
        return false;
    return std::all_of(reference.begin() + std::ptrdiff_t(comma) + 2, reference.end(),
                       [](wchar_t c) { return std::iswdigit(c) != 0; });
}

}  // namespace

extern "C" {

LONG RegSetKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data, DWORD size) noexcept
{
    VARNOTH_LOCK_REGISTRY();
    const auto* bytes = static_cast<const BYTE*>(data);
    if (isEmpty(subKey) && !IsFixKey(key))
        return RegSetValueExW(key, valueName, 0, type, bytes, size);
    HKEY target = nullptr;
    const LONG created = RegCreateKeyExW(key, isEmpty(subKey) ? L"" : subKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                         &target, nullptr);
    if (created != ERROR_SUCCESS)
        return created;
    const LONG result = RegSetValueExW(target, valueName, 0, type, bytes, size);
    RegCloseKey(target);
    return result;
}

LONG RegSetKeyValueA(HKEY key, LPCSTR subKey, LPCSTR valueName, DWORD type, LPCVOID data, DWORD size) noexcept
{
    VARNOTH_LOCK_REGISTRY();
    const auto* bytes = static_cast<const BYTE*>(data);
    // Text is read within size only: a copy with a terminator after the caller's bytes.
    std::string text;
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && bytes) {
        text.assign(reinterpret_cast<const char*>(bytes), size);
        bytes = reinterpret_cast<const BYTE*>(text.c_str());
    }
    if ((!subKey || !*subKey) && !IsFixKey(key))
        return RegSetValueExA(key, valueName, 0, type, bytes, size);
    HKEY target = nullptr;
    const LONG created =
        RegCreateKeyExA(key, subKey ? subKey : "", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &target, nullptr);
    if (created != ERROR_SUCCESS)
        return created;
    const LONG result = RegSetValueExA(target, valueName, 0, type, bytes, size);
    RegCloseKey(target);
    return result;
}

LONG RegQueryValueW(HKEY key, LPCWSTR subKey, LPWSTR data, PLONG size) noexcept
{
    VARNOTH_LOCK_REGISTRY();
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    std::vector<wchar_t> text;
    const LONG result = defaultText(key, subKey, &text);
    if (result != ERROR_SUCCESS)
        return result;
    const DWORD needed = DWORD((std::wcslen(text.data()) + 1) * sizeof(wchar_t));
    return deliver(text.data(), needed, data, size);
}

LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, PLONG size) noexcept
{
    VARNOTH_LOCK_REGISTRY();
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    std::vector<wchar_t> text;
    const LONG result = defaultText(key, widen(subKey).get(), &text);
    if (result != ERROR_SUCCESS)
        return result;
    const NarrowText narrow(ConvertWideToMBS(text.data()));
    const char* bytes = narrow ? narrow.get() : "";
    return deliver(bytes, DWORD(std::strlen(bytes) + 1), data, size);
}

LONG RegCopyTreeW(HKEY key, LPCWSTR subKey, HKEY target) noexcept
{
    VARNOTH_LOCK_REGISTRY();
    if (!target)
        return ERROR_INVALID_PARAMETER;
    HKEY openedTarget = target;
    if (IsFixKey(target)) {
        const LONG opened = LONG(QvVirtualRegOpenKey(target, L"", 0, 0, &openedTarget));
        if (opened != ERROR_SUCCESS)
            return opened;
    }
    CRegSettings* targetObject = nullptr;
    LONG result = LONG(varnoth::api::keyObjectOf(openedTarget, &targetObject));
    HKEY source = nullptr;
    if (result == ERROR_SUCCESS)
        result = openTarget(key, subKey, &source);
    CRegSettings* sourceObject = nullptr;
    if (result == ERROR_SUCCESS)
        result = LONG(varnoth::api::keyObjectOf(source, &sourceObject));
    if (result == ERROR_SUCCESS)
        result = LONG(varnoth::keys::copyTree(sourceObject, writtenPlaceOf(sourceObject), targetObject,
                                              writtenPlaceOf(targetObject)));
    closeIfOpened(key, source);
    closeIfOpened(target, openedTarget);
    return result;
}

LONG RegCopyTreeA(HKEY key, LPCSTR subKey, HKEY target) noexcept
{
    return RegCopyTreeW(key, widen(subKey).get(), target);
}

// The subkey is opened first: a missing one gives ERROR_FILE_NOT_FOUND whatever the new name.
LONG RegRenameKey(HKEY key, LPCWSTR subKey, LPCWSTR newName) noexcept
{
    VARNOTH_LOCK_REGISTRY();
    if (isEmpty(subKey) && IsFixKey(key))
        return ERROR_INVALID_PARAMETER;  // a root has no name to change
    HKEY source = nullptr;
    LONG result = openTarget(key, subKey, &source);
    if (result != ERROR_SUCCESS)
        return result;
    CRegSettings* sourceObject = nullptr;
    result = LONG(varnoth::api::keyObjectOf(source, &sourceObject));
    if (result == ERROR_SUCCESS)
        result = LONG(varnoth::keys::renameKey(sourceObject, newName));
    closeIfOpened(key, source);
    return result;
}

LONG RegOpenCurrentUser(REGSAM, PHKEY result) noexcept
{
    VARNOTH_LOCK_REGISTRY();
    if (!result)
        return ERROR_INVALID_PARAMETER;
    return LONG(QvVirtualRegCreateKey(HKEY_CURRENT_USER, L"", 0, nullptr, 0, 0, nullptr, result, nullptr));
}

LONG RegConnectRegistryW(LPCWSTR machine, HKEY key, PHKEY result) noexcept
{
    VARNOTH_LOCK_REGISTRY();
    if (!result)
        return ERROR_INVALID_PARAMETER;
    if (!isEmpty(machine))
        return ERROR_BAD_NETPATH;
    using varnoth::api::HandleKind;
    const HandleKind kind = varnoth::api::classify(key);
    if (kind != HandleKind::UserRoot && kind != HandleKind::MachineRoot && kind != HandleKind::ClassesRoot)
        return ERROR_INVALID_PARAMETER;
    // A handle of its own, which the caller closes as any other.
    return LONG(QvVirtualRegOpenKey(key, L"", 0, 0, result));
}

LONG RegConnectRegistryA(LPCSTR machine, HKEY key, PHKEY result) noexcept
{
    return RegConnectRegistryW(machine && *machine ? L"?" : nullptr, key, result);
}

LONG RegLoadMUIStringW(HKEY key, LPCWSTR valueName, LPWSTR out, DWORD outSize, LPDWORD dataSize, DWORD flags,
                       LPCWSTR) noexcept
{
    VARNOTH_LOCK_REGISTRY();
    if (!muiArgumentsValid(flags, dataSize, out != nullptr, outSize) || outSize % sizeof(wchar_t) != 0)
        return ERROR_INVALID_PARAMETER;
    unsigned int type = 0, size = 0;
    LONG result = LONG(QvVirtualRegQueryValue(key, valueName, nullptr, &type, nullptr, &size));
    if (result != ERROR_SUCCESS)
        return result;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, 0);
    result = LONG(QvVirtualRegQueryValue(key, valueName, nullptr, nullptr,
                                         reinterpret_cast<unsigned char*>(text.data()), &size));
    if (result != ERROR_SUCCESS)
        return result;
    // No resource module is ever found; a text that names none at all is not indirect text.
    if (isIndirectString(text.data()))
        return isWellFormedIndirectString(text.data()) ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_DATA;
    return deliverMuiText(text.data(), std::wcslen(text.data()), out, outSize, dataSize, flags);
}

LONG RegLoadMUIStringA(HKEY key, LPCSTR valueName, LPSTR out, DWORD outSize, LPDWORD dataSize, DWORD flags,
                       LPCSTR) noexcept
{
    VARNOTH_LOCK_REGISTRY();
    if (!muiArgumentsValid(flags, dataSize, out != nullptr, outSize))
        return ERROR_INVALID_PARAMETER;
    const WideText name = widen(valueName);
    DWORD wideSize = 0;
    LONG result = RegLoadMUIStringW(key, name.get(), nullptr, 0, &wideSize, 0, nullptr);
    if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA)
        return result;
    std::vector<wchar_t> text(wideSize / sizeof(wchar_t) + 1, 0);
    result = RegLoadMUIStringW(key, name.get(), text.data(), DWORD(text.size() * sizeof(wchar_t)), nullptr, 0,
                               nullptr);
    if (result != ERROR_SUCCESS)
        return result;
    const NarrowText narrow(ConvertWideToMBS(text.data()));
    const char* bytes = narrow ? narrow.get() : "";
    // Truncation is by bytes here, so it may end inside a character.
    return deliverMuiText(bytes, std::strlen(bytes), out, outSize, dataSize, flags);
}

LONG RegDisablePredefinedCache(void) noexcept { return ERROR_SUCCESS; }

LONG RegDisablePredefinedCacheEx(void) noexcept { return ERROR_SUCCESS; }

}  // extern "C"
