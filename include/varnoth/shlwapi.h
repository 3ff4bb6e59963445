/* The shell's registry helpers, for programs ported from Windows, on top of the registry
 * functions of winreg.h: the same handles, roots, sizes (bytes for data, characters for names)
 * and error numbers. Usable from C and C++. */
#ifndef VARNOTH_SHLWAPI_H
#define VARNOTH_SHLWAPI_H

#include <varnoth/winreg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A value of key\subKey (null or empty: the key itself), as RegQueryValueEx gives it. */
VARNOTH_EXPORT LONG SHGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, LPDWORD type, LPVOID data,
                                LPDWORD size) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG SHGetValueA(HKEY key, LPCSTR subKey, LPCSTR valueName, LPDWORD type, LPVOID data,
                                LPDWORD size) VARNOTH_NOEXCEPT;
/* Sets a value of key\subKey, creating the subkey when missing. */
VARNOTH_EXPORT LONG SHSetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data,
                                DWORD size) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG SHSetValueA(HKEY key, LPCSTR subKey, LPCSTR valueName, DWORD type, LPCVOID data,
                                DWORD size) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG SHDeleteValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG SHDeleteValueA(HKEY key, LPCSTR subKey, LPCSTR valueName) VARNOTH_NOEXCEPT;
/* Deletes key\subKey with all its subkeys and values. */
VARNOTH_EXPORT LONG SHDeleteKeyW(HKEY key, LPCWSTR subKey) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG SHDeleteKeyA(HKEY key, LPCSTR subKey) VARNOTH_NOEXCEPT;
/* Deletes key\subKey only when it has neither subkeys nor values (its default value included):
 * ERROR_KEY_HAS_CHILDREN otherwise. */
VARNOTH_EXPORT LONG SHDeleteEmptyKeyW(HKEY key, LPCWSTR subKey) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG SHDeleteEmptyKeyA(HKEY key, LPCSTR subKey) VARNOTH_NOEXCEPT;
/* Copies the values and subkeys of key\subKey into target, as RegCopyTree. */
VARNOTH_EXPORT LONG SHCopyKeyW(HKEY key, LPCWSTR subKey, HKEY target, DWORD reserved) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG SHCopyKeyA(HKEY key, LPCSTR subKey, HKEY target, DWORD reserved) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG SHQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPVOID data,
                                    LPDWORD size) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG SHQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPVOID data,
                                    LPDWORD size) VARNOTH_NOEXCEPT;
/* nameSize: the buffer's capacity in characters on entry, the name's length on return. */
VARNOTH_EXPORT LONG SHEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG SHEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG SHEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD type, LPVOID data,
                                 LPDWORD size) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG SHEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD type, LPVOID data,
                                 LPDWORD size) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG SHQueryInfoKeyW(HKEY key, LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD values,
                                    LPDWORD maxValueNameLength) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG SHQueryInfoKeyA(HKEY key, LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD values,
                                    LPDWORD maxValueNameLength) VARNOTH_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#ifndef VARNOTH_NO_GENERIC_NAMES
#ifdef UNICODE
#define SHGetValue SHGetValueW
#define SHSetValue SHSetValueW
#define SHDeleteValue SHDeleteValueW
#define SHDeleteKey SHDeleteKeyW
#define SHDeleteEmptyKey SHDeleteEmptyKeyW
#define SHCopyKey SHCopyKeyW
#define SHQueryValueEx SHQueryValueExW
#define SHEnumKeyEx SHEnumKeyExW
#define SHEnumValue SHEnumValueW
#define SHQueryInfoKey SHQueryInfoKeyW
#else
#define SHGetValue SHGetValueA
#define SHSetValue SHSetValueA
#define SHDeleteValue SHDeleteValueA
#define SHDeleteKey SHDeleteKeyA
#define SHDeleteEmptyKey SHDeleteEmptyKeyA
#define SHCopyKey SHCopyKeyA
#define SHQueryValueEx SHQueryValueExA
#define SHEnumKeyEx SHEnumKeyExA
#define SHEnumValue SHEnumValueA
#define SHQueryInfoKey SHQueryInfoKeyA
#endif
#endif

#endif /* VARNOTH_SHLWAPI_H */
