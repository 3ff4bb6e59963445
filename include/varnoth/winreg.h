/* The Windows registry programming interface, for programs ported from Windows.
 *
 * Usable from C and C++. Strings: wide functions take wchar_t text (32-bit units, UTF-32);
 * ANSI functions (suffix A) take UTF-8 text. Sizes of value data are in bytes (4 bytes per wide
 * character); sizes of names are in characters. Every function returns a Windows error number.
 * Handles come from RegOpenKey*, RegCreateKey* and are freed with RegCloseKey; a handle that is
 * not open (closed already, never opened) gets ERROR_INVALID_HANDLE and is never dereferenced.
 *
 * HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE are served; every other root is refused with
 * ERROR_INVALID_PARAMETER. All functions may be called from several threads: calls are
 * serialised by one library-wide lock.
 */
#ifndef VARNOTH_WINREG_H
#define VARNOTH_WINREG_H

#include <varnoth/varnoth_export.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VARNOTH_NOEXCEPT noexcept
extern "C" {
#else
#define VARNOTH_NOEXCEPT
#endif

typedef void* HKEY;
typedef HKEY* PHKEY;
typedef unsigned int DWORD;
typedef DWORD* LPDWORD;
typedef int LONG;
typedef unsigned char BYTE;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
typedef DWORD REGSAM;
typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef void* LPSECURITY_ATTRIBUTES;
typedef LONG LSTATUS;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

/* Predefined roots: the published 32-bit values, sign-extended to the pointer's width. */
#define VARNOTH_ROOT_KEY(n) ((HKEY)(intptr_t)(-(intptr_t)0x80000000 + (intptr_t)(n)))
#define HKEY_CLASSES_ROOT VARNOTH_ROOT_KEY(0x00)
#define HKEY_CURRENT_USER VARNOTH_ROOT_KEY(0x01)
#define HKEY_LOCAL_MACHINE VARNOTH_ROOT_KEY(0x02)
#define HKEY_USERS VARNOTH_ROOT_KEY(0x03)
#define HKEY_PERFORMANCE_DATA VARNOTH_ROOT_KEY(0x04)
#define HKEY_CURRENT_CONFIG VARNOTH_ROOT_KEY(0x05)
#define HKEY_DYN_DATA VARNOTH_ROOT_KEY(0x06)
#define HKEY_PERFORMANCE_TEXT VARNOTH_ROOT_KEY(0x50)
#define HKEY_PERFORMANCE_NLSTEXT VARNOTH_ROOT_KEY(0x60)

/* Error numbers. */
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_CANTWRITE 1013L
#define ERROR_KEY_DELETED 1018L
#define ERROR_NOT_FOUND 1168L
#define ERROR_DATATYPE_MISMATCH 1629L
#define ERROR_UNSUPPORTED_TYPE 1630L

/* Value types. REG_SZ, REG_EXPAND_SZ (read back as REG_SZ), REG_BINARY, REG_DWORD and REG_QWORD
 * are stored; the others are refused with ERROR_INVALID_PARAMETER. */
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11
#define REG_QWORD_LITTLE_ENDIAN 11

/* Access masks: accepted and not checked. */
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE 0x20019
#define KEY_ALL_ACCESS 0xF003F

/* Options of key creation. Bit 0x10 keeps the letter case of the names in the hive. */
#define REG_OPTION_RESERVED 0x0000
#define REG_OPTION_NON_VOLATILE 0x0000
#define REG_OPTION_VOLATILE 0x0001
#define REG_OPTION_CREATE_LINK 0x0002
#define REG_OPTION_BACKUP_RESTORE 0x0004
#define REG_OPTION_OPEN_LINK 0x0008
#define VARNOTH_REG_OPTION_CASE_SENSITIVE 0x0010

/* Dispositions of key creation. */
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

/* Flags of RegGetValue. A value whose type the RRF_RT_* bits do not allow gives
 * ERROR_UNSUPPORTED_TYPE after it was read: its type and size are reported and its data delivered
 * (zeroed under RRF_ZEROONFAILURE); binary data of another width than RRF_RT_DWORD or RRF_RT_QWORD
 * asks for gives ERROR_DATATYPE_MISMATCH. Flags without any RRF_RT_* bit restrict nothing. Text
 * values read back as REG_SZ, so RRF_NOEXPAND changes no data; RRF_RT_REG_EXPAND_SZ without it
 * gives ERROR_INVALID_PARAMETER. There is one registry view: either RRF_SUBKEY_WOW64* bit is
 * accepted, both together give ERROR_INVALID_PARAMETER. */
#define RRF_RT_REG_NONE 0x00000001
#define RRF_RT_REG_SZ 0x00000002
#define RRF_RT_REG_EXPAND_SZ 0x00000004
#define RRF_RT_REG_BINARY 0x00000008
#define RRF_RT_REG_DWORD 0x00000010
#define RRF_RT_REG_MULTI_SZ 0x00000020
#define RRF_RT_REG_QWORD 0x00000040
#define RRF_RT_DWORD 0x00000018 /* REG_DWORD, and REG_BINARY of 4 bytes */
#define RRF_RT_QWORD 0x00000048 /* REG_QWORD, and REG_BINARY of 8 bytes */
#define RRF_RT_ANY 0x0000ffff
#define RRF_SUBKEY_WOW6464KEY 0x00010000
#define RRF_SUBKEY_WOW6432KEY 0x00020000
#define RRF_NOEXPAND 0x10000000
#define RRF_ZEROONFAILURE 0x20000000

/* ---- Wide functions ----------------------------------------------------------------------- */
/* A null or empty subkey, or one of separators only, opens a new handle to the key itself. */
VARNOTH_EXPORT LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                   REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                                   LPDWORD disposition) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                    REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                                    LPDWORD disposition) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegCloseKey(HKEY key) VARNOTH_NOEXCEPT;
/* Saves the hive of the key now (the machine hive only in machine-edit mode). */
VARNOTH_EXPORT LONG RegFlushKey(HKEY key) VARNOTH_NOEXCEPT;
/* Deleting a key deletes its whole subtree; a value of the same name goes too. The empty name
 * deletes the handle's own key (never a root's), after which every handle open on it gives
 * ERROR_KEY_DELETED to all but RegCloseKey. A name of separators only, a null name and one
 * naming the default value ("@") are refused with ERROR_NOT_FOUND. */
VARNOTH_EXPORT LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegDeleteKeyEx(HKEY key, LPCWSTR subKey, REGSAM access, DWORD reserved) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM access, DWORD reserved) VARNOTH_NOEXCEPT;
/* Deleting a value deletes a subkey of the same name too. A null or empty name clears the default
 * value (ERROR_FILE_NOT_FOUND when it is not set); the key stays. "@" names no value. */
VARNOTH_EXPORT LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegDeleteKeyValue(HKEY key, LPCWSTR subKey, LPCWSTR valueName) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegDeleteKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName) VARNOTH_NOEXCEPT;
/* With a subkey: deletes it. With a null or empty one: deletes every value and subkey of the key,
 * which stays. */
VARNOTH_EXPORT LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey) VARNOTH_NOEXCEPT;
/* data and size as on Windows: *size in bytes on entry, the value's size on return; a null data
 * asks for the size only; too small a buffer gives ERROR_MORE_DATA and is left untouched. Only the
 * value's bytes (and a string's terminator) are written. Text sizes count 4 bytes per wide
 * character (UTF-32). */
VARNOTH_EXPORT LONG RegQueryValueEx(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                    LPDWORD size) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                     LPDWORD size) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegGetValue(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type,
                                LPVOID data, LPDWORD size) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type,
                                 LPVOID data, LPDWORD size) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                   DWORD size) VARNOTH_NOEXCEPT;
/* Sets the default value of key\subKey (null or empty: the key itself; created when missing) to
 * the text data, measured up to its terminator: size is ignored, and any type but REG_SZ gives
 * ERROR_INVALID_PARAMETER. */
VARNOTH_EXPORT LONG RegSetValueW(HKEY key, LPCWSTR subKey, DWORD type, LPCWSTR data, DWORD size) VARNOTH_NOEXCEPT;
/* Name sizes in wide characters: on return the length without the terminator; a buffer without
 * room for the name and its terminator gives ERROR_MORE_DATA. Only the name and its terminator
 * are written. */
VARNOTH_EXPORT LONG RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameSize) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                                  LPWSTR keyClass, LPDWORD classSize, PFILETIME lastWrite) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                                  LPDWORD type, LPBYTE data, LPDWORD size) VARNOTH_NOEXCEPT;
/* A served root reads as its key, also before its hive file exists (so do the enumerations).
 * Class, its size and the security descriptor size are never written; the last-write time is the
 * hive's latest change (this process's, else its files' modification time). */
VARNOTH_EXPORT LONG RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD reserved,
                                     LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClassLength,
                                     LPDWORD values, LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                                     LPDWORD securityDescriptor, PFILETIME lastWrite) VARNOTH_NOEXCEPT;

/* ---- ANSI functions: UTF-8 names; REG_SZ data is UTF-8 text in RegSetValueExA (exactly size
 * bytes, one trailing NUL dropped), the query functions and RegEnumValueA, counted in bytes with
 * its terminator. RegSetValueA is RegSetValueW's form: it measures its text. */
VARNOTH_EXPORT LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                                    REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                                    LPDWORD disposition) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegDeleteKeyExA(HKEY key, LPCSTR subKey, REGSAM access, DWORD reserved) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegDeleteValueA(HKEY key, LPCSTR valueName) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegDeleteKeyValueA(HKEY key, LPCSTR subKey, LPCSTR valueName) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegDeleteTreeA(HKEY key, LPCSTR subKey) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                     LPDWORD size) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegGetValueA(HKEY key, LPCSTR subKey, LPCSTR valueName, DWORD flags, LPDWORD type,
                                 LPVOID data, LPDWORD size) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                   DWORD size) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD size) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                                  LPSTR keyClass, LPDWORD classSize, PFILETIME lastWrite) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                                  LPDWORD type, LPBYTE data, LPDWORD size) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved,
                                     LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClassLength,
                                     LPDWORD values, LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                                     LPDWORD securityDescriptor, PFILETIME lastWrite) VARNOTH_NOEXCEPT;

/* ---- Registry lifetime ------------------------------------------------------------------- */
/* Saves the hives and ends the registry for the process: later opens and creations fail. */
VARNOTH_EXPORT void OnRegistryTerminate(void) VARNOTH_NOEXCEPT;
/* Whether the application's Info dictionary marks it as an App Store build. */
VARNOTH_EXPORT bool IsAppStoreProduct(void) VARNOTH_NOEXCEPT;

#ifdef __cplusplus
}
#endif

/* Generic names, as the Windows headers define them. Define VARNOTH_NO_GENERIC_NAMES to keep
 * only the names above. RegQueryValueEx, RegCreateKeyEx, RegDeleteKeyEx, RegDeleteKeyValue and
 * RegGetValue are functions of their own (wide) and are never renamed; ANSI callers use their
 * A forms by name. */
#ifndef VARNOTH_NO_GENERIC_NAMES
#ifdef UNICODE
#define RegOpenKeyEx RegOpenKeyExW
#define RegOpenKey RegOpenKeyW
#define RegCreateKey RegCreateKeyW
#define RegDeleteKey RegDeleteKeyW
#define RegDeleteValue RegDeleteValueW
#define RegDeleteTree RegDeleteTreeW
#define RegSetValueEx RegSetValueExW
#define RegSetValue RegSetValueW
#define RegEnumKey RegEnumKeyW
#define RegEnumKeyEx RegEnumKeyExW
#define RegEnumValue RegEnumValueW
#define RegQueryInfoKey RegQueryInfoKeyW
#else
#define RegOpenKeyEx RegOpenKeyExA
#define RegOpenKey RegOpenKeyA
#define RegCreateKey RegCreateKeyA
#define RegDeleteKey RegDeleteKeyA
#define RegDeleteValue RegDeleteValueA
#define RegDeleteTree RegDeleteTreeA
#define RegSetValueEx RegSetValueExA
#define RegSetValue RegSetValueA
#define RegEnumKey RegEnumKeyA
#define RegEnumKeyEx RegEnumKeyExA
#define RegEnumValue RegEnumValueA
#define RegQueryInfoKey RegQueryInfoKeyA
#endif
#endif

/* ---- Change notification ------------------------------------------------------------------ */
#ifndef VARNOTH_HANDLE_DEFINED
#define VARNOTH_HANDLE_DEFINED
typedef void* HANDLE;
typedef int BOOL;
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Filters: a subkey created or deleted; a value set or deleted. Attribute and security changes
 * are accepted and never happen here; thread-agnostic waits are accepted (every wait is). */
#define REG_NOTIFY_CHANGE_NAME 0x00000001L
#define REG_NOTIFY_CHANGE_ATTRIBUTES 0x00000002L
#define REG_NOTIFY_CHANGE_LAST_SET 0x00000004L
#define REG_NOTIFY_CHANGE_SECURITY 0x00000008L
#define REG_NOTIFY_THREAD_AGNOSTIC 0x10000000L

#ifdef __cplusplus
extern "C" {
#endif
/* One-shot: reports the next change of the key (of its subtree when watchSubtree) made by any
 * handle, thread or process; register again after each report. Closing the handle or deleting the
 * key ends the wait as a change does. Synchronous (asynchronous false): blocks the calling thread,
 * other threads keep using the registry; event is ignored. Asynchronous: event is signalled; it
 * must come from VarnothCreateEvent (varnoth/notify.h) or, once a host registered its own
 * signaller with VarnothSetEventSignaller, be any non-null value that the signaller is given.
 * Errors: ERROR_INVALID_HANDLE (key not open, or an event the library cannot signal),
 * ERROR_INVALID_PARAMETER (no filter bit, unknown bits, null event), ERROR_KEY_DELETED. */
VARNOTH_EXPORT LONG RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event,
                                            BOOL asynchronous) VARNOTH_NOEXCEPT;
#ifdef __cplusplus
}
#endif

/* ---- Further entry points ------------------------------------------------------------------ */
/* Besides the roots and types above: HKEY_CLASSES_ROOT is served, as the user's Software\Classes
 * over the machine's (reads see both, the user's entries first; writes and deletions reach the
 * user's side only). REG_MULTI_SZ is stored: read back as each string with its terminator, then
 * one more zero unit; written with or without that last unit; the ANSI functions convert each
 * string. REG_NONE and REG_LINK stay refused. */
#ifdef __cplusplus
extern "C" {
#endif

typedef LONG* PLONG;
typedef const void* LPCVOID;

#define ERROR_INVALID_DATA 13L
#define ERROR_BAD_NETPATH 53L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_KEY_HAS_CHILDREN 1020L
#define REG_MUI_STRING_TRUNCATE 0x00000001

/* Sets a value of a subkey, creating the subkey when missing (null or empty: the key itself). */
VARNOTH_EXPORT LONG RegSetKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data,
                                    DWORD size) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegSetKeyValueA(HKEY key, LPCSTR subKey, LPCSTR valueName, DWORD type, LPCVOID data,
                                    DWORD size) VARNOTH_NOEXCEPT;
/* The default value of a subkey as text; a key without one gives the empty text. *size in bytes. */
VARNOTH_EXPORT LONG RegQueryValueW(HKEY key, LPCWSTR subKey, LPWSTR data, PLONG size) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, PLONG size) VARNOTH_NOEXCEPT;
/* Copies the values and subkeys of key\subKey into target; a target inside the source is refused
 * with ERROR_INVALID_PARAMETER before anything is written. */
VARNOTH_EXPORT LONG RegCopyTreeW(HKEY key, LPCWSTR subKey, HKEY target) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegCopyTreeA(HKEY key, LPCSTR subKey, HKEY target) VARNOTH_NOEXCEPT;
/* Renames key\subKey (null or empty: the key itself, whose handle keeps naming the old path) to
 * newName, a single name; an existing key of that name gives ERROR_ACCESS_DENIED. */
VARNOTH_EXPORT LONG RegRenameKey(HKEY key, LPCWSTR subKey, LPCWSTR newName) VARNOTH_NOEXCEPT;
/* A handle to the root of the user hive, to be closed with RegCloseKey. */
VARNOTH_EXPORT LONG RegOpenCurrentUser(REGSAM access, PHKEY result) VARNOTH_NOEXCEPT;
/* Only this machine: a null or empty name gives a handle of its own on the root, to be closed with
 * RegCloseKey; any other name ERROR_BAD_NETPATH. */
VARNOTH_EXPORT LONG RegConnectRegistryW(LPCWSTR machine, HKEY key, PHKEY result) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegConnectRegistryA(LPCSTR machine, HKEY key, PHKEY result) VARNOTH_NOEXCEPT;
/* A text value as it is; an indirect "@file,-id" text gives ERROR_FILE_NOT_FOUND (there are no
 * resource modules), a malformed one ERROR_INVALID_DATA. outSize in bytes, for the wide form a
 * whole number of characters (else ERROR_INVALID_PARAMETER). */
VARNOTH_EXPORT LONG RegLoadMUIStringW(HKEY key, LPCWSTR valueName, LPWSTR out, DWORD outSize, LPDWORD dataSize,
                                      DWORD flags, LPCWSTR directory) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegLoadMUIStringA(HKEY key, LPCSTR valueName, LPSTR out, DWORD outSize, LPDWORD dataSize,
                                      DWORD flags, LPCSTR directory) VARNOTH_NOEXCEPT;
/* There is no cache of predefined handles: both succeed. */
VARNOTH_EXPORT LONG RegDisablePredefinedCache(void) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegDisablePredefinedCacheEx(void) VARNOTH_NOEXCEPT;

/* ---- Reflection, security, hive files ------------------------------------------------------ */
typedef DWORD SECURITY_INFORMATION;
typedef SECURITY_INFORMATION* PSECURITY_INFORMATION;
typedef void* PSECURITY_DESCRIPTOR;

#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_BADDB 1009L
#define ERROR_PRIVILEGE_NOT_HELD 1314L

#define OWNER_SECURITY_INFORMATION 0x00000001L
#define GROUP_SECURITY_INFORMATION 0x00000002L
#define DACL_SECURITY_INFORMATION 0x00000004L
#define SACL_SECURITY_INFORMATION 0x00000008L

/* Formats of RegSaveKeyEx: every one writes the same property-list hive file. */
#define REG_STANDARD_FORMAT 1
#define REG_LATEST_FORMAT 2
#define REG_NO_COMPRESSION 4
/* Flags of RegRestoreKey: accepted; the restore always replaces the key's subtree. */
#define REG_WHOLE_HIVE_VOLATILE 0x00000001L
#define REG_REFRESH_HIVE 0x00000002L
#define REG_NO_LAZY_FLUSH 0x00000004L
#define REG_FORCE_RESTORE 0x00000008L
/* Option of RegLoadAppKey: accepted; an application hive is private to the handles made from it. */
#define REG_PROCESS_APPKEY 0x00000001L

/* There is one registry view, so nothing is reflected: reflection reports disabled, and enabling
 * or disabling it succeeds without effect. The key must be a root or an open key. */
VARNOTH_EXPORT LONG RegQueryReflectionKey(HKEY base, BOOL* isReflectionDisabled) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegEnableReflectionKey(HKEY base) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegDisableReflectionKey(HKEY base) VARNOTH_NOEXCEPT;
/* Keys carry no security: a descriptor set is accepted and ignored; the one read is an empty
 * self-relative descriptor (20 bytes: revision 1, no owner, group or access lists).
 * RegGetKeySecurity gives ERROR_INSUFFICIENT_BUFFER with the size needed for a smaller buffer. */
VARNOTH_EXPORT LONG RegSetKeySecurity(HKEY key, SECURITY_INFORMATION information,
                                      PSECURITY_DESCRIPTOR descriptor) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegGetKeySecurity(HKEY key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                                      LPDWORD descriptorSize) VARNOTH_NOEXCEPT;
/* Hives are never mounted under the roots: ERROR_PRIVILEGE_NOT_HELD, as for a caller without the
 * restore privilege. RegLoadAppKey opens a hive file of its own. */
VARNOTH_EXPORT LONG RegLoadKeyW(HKEY key, LPCWSTR subKey, LPCWSTR file) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegLoadKeyA(HKEY key, LPCSTR subKey, LPCSTR file) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegUnLoadKeyW(HKEY key, LPCWSTR subKey) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegUnLoadKeyA(HKEY key, LPCSTR subKey) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegReplaceKeyW(HKEY key, LPCWSTR subKey, LPCWSTR newFile, LPCWSTR oldFile) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegReplaceKeyA(HKEY key, LPCSTR subKey, LPCSTR newFile, LPCSTR oldFile) VARNOTH_NOEXCEPT;
/* Writes the key's values and subtree to a new hive file (a property list whose one root key is
 * the saved key); an existing file gives ERROR_ALREADY_EXISTS, a missing folder
 * ERROR_PATH_NOT_FOUND, a failed write ERROR_CANTWRITE. Security attributes are ignored. */
VARNOTH_EXPORT LONG RegSaveKeyW(HKEY key, LPCWSTR file, LPSECURITY_ATTRIBUTES security) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegSaveKeyA(HKEY key, LPCSTR file, LPSECURITY_ATTRIBUTES security) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegSaveKeyExW(HKEY key, LPCWSTR file, LPSECURITY_ATTRIBUTES security,
                                  DWORD flags) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegSaveKeyExA(HKEY key, LPCSTR file, LPSECURITY_ATTRIBUTES security, DWORD flags) VARNOTH_NOEXCEPT;
/* Replaces the key's values and subtree with the root key of a hive file: ERROR_FILE_NOT_FOUND
 * for a missing file, ERROR_BADDB for one that is not a hive. */
VARNOTH_EXPORT LONG RegRestoreKeyW(HKEY key, LPCWSTR file, DWORD flags) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegRestoreKeyA(HKEY key, LPCSTR file, DWORD flags) VARNOTH_NOEXCEPT;
/* Opens a hive file as a private tree and gives a handle to its root key; a missing file is made
 * as an empty hive (ERROR_PATH_NOT_FOUND without its folder, ERROR_CANTWRITE if it cannot be). Keys opened through the handle live in that file only; its changes are saved
 * to it as any hive's are (behind the caller, at RegFlushKey, when the last handle is closed) and
 * other processes' saves to it are seen. Loading a file already loaded shares its tree. */
VARNOTH_EXPORT LONG RegLoadAppKeyW(LPCWSTR file, PHKEY result, REGSAM access, DWORD options,
                                   DWORD reserved) VARNOTH_NOEXCEPT;
VARNOTH_EXPORT LONG RegLoadAppKeyA(LPCSTR file, PHKEY result, REGSAM access, DWORD options,
                                   DWORD reserved) VARNOTH_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#ifndef VARNOTH_NO_GENERIC_NAMES
#ifdef UNICODE
#define RegSetKeyValue RegSetKeyValueW
#define RegQueryValue RegQueryValueW
#define RegCopyTree RegCopyTreeW
#define RegConnectRegistry RegConnectRegistryW
#define RegLoadMUIString RegLoadMUIStringW
#define RegLoadKey RegLoadKeyW
#define RegUnLoadKey RegUnLoadKeyW
#define RegReplaceKey RegReplaceKeyW
#define RegSaveKey RegSaveKeyW
#define RegSaveKeyEx RegSaveKeyExW
#define RegRestoreKey RegRestoreKeyW
#define RegLoadAppKey RegLoadAppKeyW
#else
#define RegSetKeyValue RegSetKeyValueA
#define RegQueryValue RegQueryValueA
#define RegCopyTree RegCopyTreeA
#define RegConnectRegistry RegConnectRegistryA
#define RegLoadMUIString RegLoadMUIStringA
#define RegLoadKey RegLoadKeyA
#define RegUnLoadKey RegUnLoadKeyA
#define RegReplaceKey RegReplaceKeyA
#define RegSaveKey RegSaveKeyA
#define RegSaveKeyEx RegSaveKeyExA
#define RegRestoreKey RegRestoreKeyA
#define RegLoadAppKey RegLoadAppKeyA
#endif
#endif

#endif /* VARNOTH_WINREG_H */
