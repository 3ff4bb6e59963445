// Reflection, key security and hive files: the entry points of one registry view without security
// descriptors, and of the hive files that saved keys and application hives use.
#define VARNOTH_NO_GENERIC_NAMES
#include <varnoth/winreg.h>

#include <varnoth/QvVirtualReg.h>

#include "api/app_hives.h"
#include "api/handles.h"
#include "stores/registry_lock.h"

#include <meskar/meskar.h>

#include <QString>

#include <cstring>
#include <memory>

namespace {

using varnoth::api::HandleKind;

QString fileName(const wchar_t* file) { return QString::fromWCharArray(file); }

// Narrow names are taken as UTF-8, whatever the locale.
QString fileName(const char* file) { return QString::fromUtf8(file); }

// The number for a handle that these calls accept as a key: a served root or an open key.
LONG keyHandleError(HKEY key)
{
    // Only the three roots are settled here; for the rest, an open key included, handleError
    // supplies the number.
    const HandleKind kind = varnoth::api::classify(key);
    if (kind == HandleKind::UserRoot || kind == HandleKind::MachineRoot || kind == HandleKind::ClassesRoot)
        return ERROR_SUCCESS;
    return LONG(varnoth::api::handleError(kind));
}


// A self-relative security descriptor of revision 1 with no owner, group or access lists.
constexpr unsigned char kEmptyDescriptor[20] = {1, 0, 0x00, 0x80};

// A hive-file operation on the key of a handle: file names its file.
template <typename Char, typename Operation>
LONG withKeyAndFile(HKEY key, const Char* file, Operation operation)
{
    VARNOTH_LOCK_REGISTRY();
    // The file name is checked before the handle: with both bad, the caller gets
    // ERROR_INVALID_PARAMETER.
    if (!file || !*file)
        return ERROR_INVALID_PARAMETER;
    const varnoth::api::KeyForCall opened(key);
    if (opened.result() != ERROR_SUCCESS)
        return LONG(opened.result());
    return LONG(operation(opened.object(), fileName(file)));
}

template <typename Char>
LONG saveKey(HKEY key, const Char* file)
{
    return withKeyAndFile(key, file, varnoth::api::saveKeyToFile);
}

template <typename Char>
LONG restoreKey(HKEY key, const Char* file)
{
    return withKeyAndFile(key, file, varnoth::api::restoreKeyFromFile);
}

// Loads a hive file as an application hive and hands its root key object back as the handle. Once
// the arguments pass, *result is written either way: the root on success, null on failure.
template <typename Char>
LONG loadAppKey(const Char* file, PHKEY result, DWORD options)
{
    VARNOTH_LOCK_REGISTRY();
    // Options may be 0 or REG_PROCESS_APPKEY, and both load alike. That flag is 1, so options of 3
    // leave 2 after the mask and are refused, with *result untouched.
    if (!file || !*file || !result || (options & ~DWORD(REG_PROCESS_APPKEY)))
        return ERROR_INVALID_PARAMETER;
    CRegSettings* root = nullptr;
    const LONG loaded = LONG(varnoth::api::loadAppHive(fileName(file), &root));
    *result = loaded == ERROR_SUCCESS ? root : nullptr;
    return loaded;
}

// Mounting hives under the roots needs a privilege that no caller holds here.
LONG privilegeNotHeld(HKEY key)
{
    VARNOTH_LOCK_REGISTRY();
    // A bad handle gets its own error first; only a usable key gets as far as the privilege
    // answer.
    const LONG error = keyHandleError(key);
    return error != ERROR_SUCCESS ? error : ERROR_PRIVILEGE_NOT_HELD;
}

}  // namespace

extern "C" {

// Reflection is reported as disabled for every key that passes the check, since there is a single
// registry view; on an error the flag is left as it was.
LONG RegQueryReflectionKey(HKEY base, BOOL* isReflectionDisabled) noexcept
{
    VARNOTH_LOCK_REGISTRY();
    if (!isReflectionDisabled)
        return ERROR_INVALID_PARAMETER;
    if (const LONG error = keyHandleError(base))
        return error;
    *isReflectionDisabled = TRUE;
    return ERROR_SUCCESS;
}

// Nothing is switched here: the handle is checked, and RegQueryReflectionKey goes on answering
// TRUE.
LONG RegEnableReflectionKey(HKEY base) noexcept { return keyHandleError(base); }

LONG RegDisableReflectionKey(HKEY base) noexcept { return keyHandleError(base); }

// The descriptor is required but neither read nor kept, so RegGetKeySecurity gives the same answer
// before and after.
LONG RegSetKeySecurity(HKEY key, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR descriptor) noexcept
{
    VARNOTH_LOCK_REGISTRY();
    if (!descriptor)
        return ERROR_INVALID_PARAMETER;
    return keyHandleError(key);
}

LONG RegGetKeySecurity(HKEY key, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR descriptor,
                       LPDWORD descriptorSize) noexcept
{
    VARNOTH_LOCK_REGISTRY();
    if (!descriptorSize)
        return ERROR_INVALID_PARAMETER;
    if (const LONG error = keyHandleError(key))
        return error;
    // The size is both input and output, so the caller's value is saved before the needed one
    // replaces it. A size of 16 comes back as 20 with ERROR_INSUFFICIENT_BUFFER; 20 or more gets
    // the copy.
    const DWORD callerSize = *descriptorSize;
    *descriptorSize = DWORD(sizeof kEmptyDescriptor);
    if (!descriptor || callerSize < sizeof kEmptyDescriptor)
        return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(descriptor, kEmptyDescriptor, sizeof kEmptyDescriptor);
    return ERROR_SUCCESS;
}

// The names go unread, here and in the unload and replace calls below, so no hive is touched.
LONG RegLoadKeyW(HKEY key, LPCWSTR, LPCWSTR) noexcept { return privilegeNotHeld(key); }

LONG RegLoadKeyA(HKEY key, LPCSTR, LPCSTR) noexcept { return privilegeNotHeld(key); }

LONG RegUnLoadKeyW(HKEY key, LPCWSTR) noexcept { return privilegeNotHeld(key); }

LONG RegUnLoadKeyA(HKEY key, LPCSTR) noexcept { return privilegeNotHeld(key); }

LONG RegReplaceKeyW(HKEY key, LPCWSTR, LPCWSTR, LPCWSTR) noexcept { return privilegeNotHeld(key); }

LONG RegReplaceKeyA(HKEY key, LPCSTR, LPCSTR, LPCSTR) noexcept { return privilegeNotHeld(key); }

LONG RegSaveKeyW(HKEY key, LPCWSTR file, LPSECURITY_ATTRIBUTES) noexcept { return saveKey(key, file); }

LONG RegSaveKeyA(HKEY key, LPCSTR file, LPSECURITY_ATTRIBUTES) noexcept { return saveKey(key, file); }

// The flags go unused, so this saves just as RegSaveKeyW does.
LONG RegSaveKeyExW(HKEY key, LPCWSTR file, LPSECURITY_ATTRIBUTES, DWORD) noexcept { return saveKey(key, file); }

LONG RegSaveKeyExA(HKEY key, LPCSTR file, LPSECURITY_ATTRIBUTES, DWORD) noexcept { return saveKey(key, file); }

LONG RegRestoreKeyW(HKEY key, LPCWSTR file, DWORD) noexcept { return restoreKey(key, file); }

LONG RegRestoreKeyA(HKEY key, LPCSTR file, DWORD) noexcept { return restoreKey(key, file); }

// The access mask and the last argument are ignored; the options are checked in loadAppKey.
LONG RegLoadAppKeyW(LPCWSTR file, PHKEY result, REGSAM, DWORD options, DWORD) noexcept
{
    return loadAppKey(file, result, options);
}

LONG RegLoadAppKeyA(LPCSTR file, PHKEY result, REGSAM, DWORD options, DWORD) noexcept
{
    return loadAppKey(file, result, options);
}

}  // extern "C"
