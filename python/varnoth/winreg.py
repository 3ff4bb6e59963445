r"""Windows registry access: the standard library's winreg interface over libVarnoth's hives.

A script written for Windows' winreg runs unchanged: the same functions, constants, handle
objects and exceptions (OSError with winerror set: 2 is FileNotFoundError, 5 PermissionError),
values mapped to Python objects as on Windows. The keys are those that ported programs, vreg
and vregedit see; the hive files are found as the library finds them (MORV_HKLM_FULLPATH,
MORV_BASE_HKCU_FULLPATH, MORV_DELTA_HKCU_FULLPATH, else the user's data folder).

Every call may be made from any thread: the library serialises them, and the GIL is released
while it works, so other Python threads run meanwhile.

Where libVarnoth departs from Windows, so does this module:

- Key and value names match without regard to case and are stored upper-cased: EnumKey and
  EnumValue return upper-cased names ("Software\MyApp" lists as "MYAPP"). EnumValue names
  the default value "@" (Windows: ""); QueryValueEx(key, "@") reads it.
- Only HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT (the user's
  Software\Classes over the machine's) are served; HKEY_USERS, HKEY_CURRENT_CONFIG and the
  other roots raise OSError (winerror 87).
- HKEY_LOCAL_MACHINE is read-only unless QUARN_MORV_LMEDITMODE is set: writes to it report
  success and are not kept (a new handle does not see them), where Windows raises
  PermissionError for a user who is not an administrator.
- DeleteValue of a value that does not exist succeeds (Windows: FileNotFoundError); deleting a
  value deletes a subkey of the same name too. DeleteKey refuses a key with subkeys
  (PermissionError), as on Windows.
- One registry view: KEY_WOW64_32KEY and KEY_WOW64_64KEY name the same keys;
  QueryReflectionKey always answers True (disabled), and EnableReflectionKey and
  DisableReflectionKey succeed without effect. Access masks are not checked.
- Stored types: REG_SZ, REG_EXPAND_SZ (read back as REG_SZ), REG_BINARY, REG_DWORD, REG_QWORD,
  REG_MULTI_SZ. Writing REG_NONE, REG_LINK, REG_DWORD_BIG_ENDIAN or a resource type raises
  OSError (winerror 87). A REG_SZ string reads back up to its first "\0", as on Windows.
- ConnectRegistry serves this computer only (None or ""); other names raise OSError (53).
- LoadKey always raises OSError (winerror 1314): foreign hives are not loaded. SaveKey writes
  a new hive file (an existing one raises FileExistsError, winerror 183).
- There are no security descriptors or key classes.
- An error prints as "[Errno 2] The system cannot find the file specified" (the C errno that
  Windows maps the number to); its winerror attribute holds the Windows number, as on Windows.
- Changes are saved within a second (VARNOTH_SAVE_DELAY_MS); FlushKey saves at once and
  raises OSError (winerror 1013) when the save failed.

Change notification, which winreg lacks, is in the varnoth package.
"""
from varnoth._winreg import (
    HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG, HKEY_CURRENT_USER, HKEY_DYN_DATA, HKEY_LOCAL_MACHINE,
    HKEY_PERFORMANCE_DATA, HKEY_USERS,
    KEY_ALL_ACCESS, KEY_CREATE_LINK, KEY_CREATE_SUB_KEY, KEY_ENUMERATE_SUB_KEYS, KEY_EXECUTE,
    KEY_NOTIFY, KEY_QUERY_VALUE, KEY_READ, KEY_SET_VALUE, KEY_WOW64_32KEY, KEY_WOW64_64KEY,
    KEY_WRITE,
    REG_BINARY, REG_CREATED_NEW_KEY, REG_DWORD, REG_DWORD_BIG_ENDIAN, REG_DWORD_LITTLE_ENDIAN,
    REG_EXPAND_SZ, REG_FULL_RESOURCE_DESCRIPTOR, REG_LEGAL_CHANGE_FILTER, REG_LEGAL_OPTION,
    REG_LINK, REG_MULTI_SZ, REG_NO_LAZY_FLUSH, REG_NONE, REG_NOTIFY_CHANGE_ATTRIBUTES,
    REG_NOTIFY_CHANGE_LAST_SET, REG_NOTIFY_CHANGE_NAME, REG_NOTIFY_CHANGE_SECURITY,
    REG_OPENED_EXISTING_KEY, REG_OPTION_BACKUP_RESTORE, REG_OPTION_CREATE_LINK,
    REG_OPTION_NON_VOLATILE, REG_OPTION_OPEN_LINK, REG_OPTION_RESERVED, REG_OPTION_VOLATILE,
    REG_QWORD, REG_QWORD_LITTLE_ENDIAN, REG_REFRESH_HIVE, REG_RESOURCE_LIST,
    REG_RESOURCE_REQUIREMENTS_LIST, REG_SZ, REG_WHOLE_HIVE_VOLATILE,
    CloseKey, ConnectRegistry, CreateKey, CreateKeyEx, DeleteKey, DeleteKeyEx, DeleteValue,
    DisableReflectionKey, EnableReflectionKey, EnumKey, EnumValue, ExpandEnvironmentStrings,
    FlushKey, LoadKey, OpenKey, OpenKeyEx, QueryInfoKey, QueryReflectionKey, QueryValue,
    QueryValueEx, SaveKey, SetValue, SetValueEx,
    HKEYType, error,
)

__all__ = [name for name in dir() if not name.startswith("_")]
