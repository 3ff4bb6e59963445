// The shell's registry helpers, each a composition of the registry entry points, so that they
// check handles, convert text and count sizes exactly as those do.
#define VARNOTH_NO_GENERIC_NAMES
#include <varnoth/shlwapi.h>

#include <varnoth/QvVirtualReg.h>

#include "stores/registry_lock.h"

namespace {

// Null and "" count alike; the null test has to come first because the second one reads the text.
bool isEmpty(const wchar_t* text) { return !text || !*text; }
bool isEmpty(const char* text) { return !text || !*text; }

// The overload pair lets the onSubKey template pick the wide or narrow open from the character
// type. Options and access are both passed as 0.
LONG openSubKey(HKEY key, const wchar_t* subKey, HKEY* opened) { return RegOpenKeyExW(key, subKey, 0, 0, opened); }
LONG openSubKey(HKEY key, const char* subKey, HKEY* opened) { return RegOpenKeyExA(key, subKey, 0, 0, opened); }

// Runs call on key\subKey, opened for the call; an empty subkey names the key itself (a root
// through the key of its own path).
template <typename Char, typename Call>
LONG onSubKey(HKEY key, const Char* subKey, Call call)
{
    // Held over opening, calling and closing, so other threads using this lock cannot step in
    // between. The lock is scoped and is released on each return.
    VARNOTH_LOCK_REGISTRY();
    // A key that is not a root is used directly, without an open, and so is not closed here: the
    // handle stays the caller's.
    if (isEmpty(subKey) && !IsFixKey(key))
        return call(key);
    // Turns a null subkey into an empty string for the open. This is reached with a root handle:
    // HKEY_CURRENT_USER with null is opened as HKEY_CURRENT_USER with "", and call gets the opened
    // key.
    static const Char empty[1] = {0};
    HKEY opened = nullptr;
    const LONG result = openSubKey(key, isEmpty(subKey) ? empty : subKey, &opened);
    // When the open fails, call does not run and its output arguments stay as the caller left
    // them.
    if (result != ERROR_SUCCESS)
        return result;
    // The result is kept before closing, so the caller gets the outcome of call and not that of
    // RegCloseKey. A call must not keep the handle, which is closed right after.
    const LONG called = call(opened);
    RegCloseKey(opened);
    return called;
}

// Whether a key has neither subkeys nor values.
LONG checkEmpty(HKEY key)
{
    DWORD subKeys = 0, values = 0;
    // Only the two counts are asked for. No text is exchanged, so the wide function serves the
    // narrow callers too.
    const LONG result =
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr);
    if (result != ERROR_SUCCESS)
        return result;
    // One value is enough to refuse: 0 subkeys and 1 value give ERROR_KEY_HAS_CHILDREN, although
    // the key has no child keys.
    return subKeys == 0 && values == 0 ? ERROR_SUCCESS : ERROR_KEY_HAS_CHILDREN;
}

}  // namespace

extern "C" {

LONG SHGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, LPDWORD type, LPVOID data, LPDWORD size) noexcept
{
    // The lambda captures by reference, which is fine because onSubKey runs it before returning.
    // The reserved argument is always null here.
    return onSubKey(key, subKey, [&](HKEY target) {
        return RegQueryValueExW(target, valueName, nullptr, type, static_cast<LPBYTE>(data), size);
    });
}

LONG SHGetValueA(HKEY key, LPCSTR subKey, LPCSTR valueName, LPDWORD type, LPVOID data, LPDWORD size) noexcept
{
    return onSubKey(key, subKey, [&](HKEY target) {
        return RegQueryValueExA(target, valueName, nullptr, type, static_cast<LPBYTE>(data), size);
    });
}

LONG SHSetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data, DWORD size) noexcept
{
    // RegSetKeyValueW takes the subkey itself, so no key is opened here and onSubKey's treatment
    // of roots and empty subkeys does not apply.
    return RegSetKeyValueW(key, subKey, valueName, type, data, size);
}

LONG SHSetValueA(HKEY key, LPCSTR subKey, LPCSTR valueName, DWORD type, LPCVOID data, DWORD size) noexcept
{
    return RegSetKeyValueA(key, subKey, valueName, type, data, size);
}

LONG SHDeleteValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName) noexcept
{
    // With an empty subkey the value is removed from the key itself. The key stays, even when this
    // was its last value.
    return onSubKey(key, subKey, [&](HKEY target) { return RegDeleteValueW(target, valueName); });
}

LONG SHDeleteValueA(HKEY key, LPCSTR subKey, LPCSTR valueName) noexcept
{
    return onSubKey(key, subKey, [&](HKEY target) { return RegDeleteValueA(target, valueName); });
}

// Deleting a key here deletes its whole subtree.
LONG SHDeleteKeyW(HKEY key, LPCWSTR subKey) noexcept { return RegDeleteKeyW(key, subKey); }

LONG SHDeleteKeyA(HKEY key, LPCSTR subKey) noexcept { return RegDeleteKeyA(key, subKey); }

LONG SHDeleteEmptyKeyW(HKEY key, LPCWSTR subKey) noexcept
{
    // Spans both the check and the deletion. Without it another thread could add a value after the
    // check, and the deletion would take that value along. onSubKey takes the same lock again, so
    // the lock must allow nesting in one thread.
    VARNOTH_LOCK_REGISTRY();
    const LONG empty = onSubKey(key, subKey, checkEmpty);
    // A failed open or query is returned as it is, so deletion is tried only after the key was
    // seen to be empty.
    return empty != ERROR_SUCCESS ? empty : RegDeleteKeyW(key, subKey);
}

LONG SHDeleteEmptyKeyA(HKEY key, LPCSTR subKey) noexcept
{
    VARNOTH_LOCK_REGISTRY();
    // Only the subkey's text is narrow here; checkEmpty works on the opened handle and is shared
    // with the wide version.
    const LONG empty = onSubKey(key, subKey, checkEmpty);
    return empty != ERROR_SUCCESS ? empty : RegDeleteKeyA(key, subKey);
}

// The last argument is ignored, so its value changes nothing. The source is key and subKey
// together, and target receives the copy.
LONG SHCopyKeyW(HKEY key, LPCWSTR subKey, HKEY target, DWORD) noexcept { return RegCopyTreeW(key, subKey, target); }

LONG SHCopyKeyA(HKEY key, LPCSTR subKey, HKEY target, DWORD) noexcept { return RegCopyTreeA(key, subKey, target); }

// Unlike SHGetValueW, this works on the handle alone and passes the caller's reserved pointer on,
// so RegQueryValueExW decides what to make of it.
LONG SHQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPVOID data, LPDWORD size) noexcept
{
    return RegQueryValueExW(key, valueName, reserved, type, static_cast<LPBYTE>(data), size);
}

LONG SHQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPVOID data, LPDWORD size) noexcept
{
    return RegQueryValueExA(key, valueName, reserved, type, static_cast<LPBYTE>(data), size);
}

LONG SHEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize) noexcept
{
    // The nulls leave out the class and the last write time, so only the name and its size come
    // back.
    return RegEnumKeyExW(key, index, name, nameSize, nullptr, nullptr, nullptr, nullptr);
}

LONG SHEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize) noexcept
{
    return RegEnumKeyExA(key, index, name, nameSize, nullptr, nullptr, nullptr, nullptr);
}

LONG SHEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD type, LPVOID data,
                  LPDWORD size) noexcept
{
    // The reserved argument has no counterpart in this signature and is passed as null.
    return RegEnumValueW(key, index, name, nameSize, nullptr, type, static_cast<LPBYTE>(data), size);
}

LONG SHEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD type, LPVOID data,
                  LPDWORD size) noexcept
{
    return RegEnumValueA(key, index, name, nameSize, nullptr, type, static_cast<LPBYTE>(data), size);
}

LONG SHQueryInfoKeyW(HKEY key, LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD values,
                     LPDWORD maxValueNameLength) noexcept
{
    // Argument positions matter: the null between maxSubKeyLength and values skips the longest
    // class length, and the last three skip the longest value data, the security descriptor size
    // and the write time.
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, subKeys, maxSubKeyLength, nullptr, values,
                            maxValueNameLength, nullptr, nullptr, nullptr);
}

LONG SHQueryInfoKeyA(HKEY key, LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD values,
                     LPDWORD maxValueNameLength) noexcept
{
    return RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, subKeys, maxSubKeyLength, nullptr, values,
                            maxValueNameLength, nullptr, nullptr, nullptr);
}

}  // extern "C"
