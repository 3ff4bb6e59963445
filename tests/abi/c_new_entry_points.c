/* A C program that knows only winreg.h, shlwapi.h and -lVarnoth, calling every further entry point
 * and each shell helper once and checking what it gets. */
#include <varnoth/shlwapi.h>
#include <varnoth/winreg.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* Like a plain success check, but the wanted code is given, so refusals are tested as strictly as
   successes. A mismatch returns 1 from the enclosing function; wrong data returns its own number,
   2 to 7 in run and 20 to 22 in runHiveFiles, and main hands either on as the exit status. */
#define EXPECT(call, expected)                                                                     \
    do {                                                                                           \
        LONG status_ = (call);                                                                     \
        if (status_ != (expected)) {                                                               \
            fprintf(stderr, "%s:%d: %s = %ld, expected %ld\n", __FILE__, __LINE__, #call, (long)status_, \
                    (long)(expected));                                                             \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

/* Reflection, security and hive files: saved, restored and loaded as an application hive. */
static int runHiveFiles(const char* folder)
{
    HKEY key = NULL, app = NULL, sub = NULL;
    BOOL disabled = FALSE;
    unsigned char descriptor[64];
    char file[256];
    wchar_t wideFile[256];
    DWORD size = sizeof descriptor, number = 5, type = 0;

    EXPECT(RegQueryReflectionKey(HKEY_CURRENT_USER, &disabled), ERROR_SUCCESS);
    /* disabled starts as FALSE, so TRUE can only have come from the call. */
    if (disabled != TRUE)
        return 20;
    EXPECT(RegEnableReflectionKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT(RegDisableReflectionKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT(RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\C\\Saved", &key), ERROR_SUCCESS);
    EXPECT(RegSetValueExW(key, L"N", 0, REG_DWORD, (const BYTE*)&number, sizeof number), ERROR_SUCCESS);
    EXPECT(RegGetKeySecurity(key, OWNER_SECURITY_INFORMATION, descriptor, &size), ERROR_SUCCESS);
    /* size goes in as the room in the buffer, 64, and must come back as the length used, 20. The
       same descriptor is then handed back to RegSetKeySecurity. */
    if (size != 20 || descriptor[0] != 1)
        return 21;
    EXPECT(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
    /* These six calls must be refused, so the paths they name need not exist and
       HKEY_CURRENT_USER\Software is not replaced. */
    EXPECT(RegLoadKeyW(HKEY_LOCAL_MACHINE, L"Mounted", L"/tmp/none"), ERROR_PRIVILEGE_NOT_HELD);
    EXPECT(RegLoadKeyA(HKEY_LOCAL_MACHINE, "Mounted", "/tmp/none"), ERROR_PRIVILEGE_NOT_HELD);
    EXPECT(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, L"Mounted"), ERROR_PRIVILEGE_NOT_HELD);
    EXPECT(RegUnLoadKeyA(HKEY_LOCAL_MACHINE, "Mounted"), ERROR_PRIVILEGE_NOT_HELD);
    EXPECT(RegReplaceKeyW(HKEY_CURRENT_USER, L"Software", L"/tmp/a", L"/tmp/b"), ERROR_PRIVILEGE_NOT_HELD);
    EXPECT(RegReplaceKeyA(HKEY_CURRENT_USER, "Software", "/tmp/a", "/tmp/b"), ERROR_PRIVILEGE_NOT_HELD);

    /* The single-file store writes hive files of its own only in machine-edit mode until it becomes
     * a general store; the setting is kept to the calls that make such files. */
    setenv("QUARN_MORV_LMEDITMODE", "1", 1);
    snprintf(file, sizeof file, "%s/saved.plist", folder);
    EXPECT(RegSaveKeyA(key, file, NULL), ERROR_SUCCESS);
    /* Saving never overwrites: the second save to the same name must fail, which is why each later
       save has a file name of its own. */
    EXPECT(RegSaveKeyA(key, file, NULL), ERROR_ALREADY_EXISTS);
    /* In a wide format string %s takes a narrow string, so folder needs no conversion. */
    swprintf(wideFile, 256, L"%s/saved-w.plist", folder);
    EXPECT(RegSaveKeyW(key, wideFile, NULL), ERROR_SUCCESS);
    swprintf(wideFile, 256, L"%s/saved-ex.plist", folder);
    EXPECT(RegSaveKeyExW(key, wideFile, NULL, REG_LATEST_FORMAT), ERROR_SUCCESS);
    snprintf(file, sizeof file, "%s/saved-exa.plist", folder);
    EXPECT(RegSaveKeyExA(key, file, NULL, REG_LATEST_FORMAT), ERROR_SUCCESS);
    /* The saved files hold N as 5. Changing it to 9 first makes the restore visible: only data
       from the file can bring 5 back. wideFile still names saved-ex.plist here, and file names
       saved-exa.plist. */
    number = 9;
    EXPECT(RegSetValueExW(key, L"N", 0, REG_DWORD, (const BYTE*)&number, sizeof number), ERROR_SUCCESS);
    EXPECT(RegRestoreKeyW(key, wideFile, 0), ERROR_SUCCESS);
    size = sizeof number;
    EXPECT(RegQueryValueExW(key, L"N", NULL, &type, (LPBYTE)&number, &size), ERROR_SUCCESS);
    if (number != 5)
        return 22;
    EXPECT(RegRestoreKeyA(key, file, 0), ERROR_SUCCESS);
    EXPECT(RegCloseKey(key), ERROR_SUCCESS);

    snprintf(file, sizeof file, "%s/saved.plist", folder);
    /* The saved key becomes the root of the application hive, so its value N is found directly
       under app, without a subkey. */
    EXPECT(RegLoadAppKeyA(file, &app, KEY_ALL_ACCESS, 0, 0), ERROR_SUCCESS);
    EXPECT(RegCreateKeyW(app, L"Sub", &sub), ERROR_SUCCESS);
    EXPECT(RegSetValueExW(sub, L"M", 0, REG_DWORD, (const BYTE*)&number, sizeof number), ERROR_SUCCESS);
    EXPECT(RegCloseKey(sub), ERROR_SUCCESS);
    EXPECT(RegCloseKey(app), ERROR_SUCCESS);
    swprintf(wideFile, 256, L"%s/saved.plist", folder);
    /* Loading the file a second time must find Sub\M, which shows that what was written through
       the first handle outlives its closing. */
    EXPECT(RegLoadAppKeyW(wideFile, &app, KEY_READ, 0, 0), ERROR_SUCCESS);
    size = sizeof number;
    EXPECT(RegGetValueW(app, L"Sub", L"M", RRF_RT_REG_DWORD, &type, &number, &size), ERROR_SUCCESS);
    /* size needs no reset, as the DWORD read just before left it at 4. */
    EXPECT(RegGetValueW(app, NULL, L"N", RRF_RT_REG_DWORD, &type, &number, &size), ERROR_SUCCESS);
    EXPECT(RegCloseKey(app), ERROR_SUCCESS);
    /* Cleared before main calls OnRegistryTerminate, which therefore runs without machine-edit
       mode. */
    unsetenv("QUARN_MORV_LMEDITMODE");
    return 0;
}

/* Works through one tree, Software\C: Src is filled, copied and renamed, Sh is made by the shell
   helpers, and the end deletes everything. Later steps rely on what earlier ones left, such as the
   number of values in Src, so a step added in between can change what they must expect. */
static int run(void)
{
    HKEY key = NULL, user = NULL, connected = NULL, copy = NULL;
    const wchar_t text[] = L"hello";
    /* The literal's own terminator supplies the closing empty string: a, 0, b, c, 0, 0 makes six
       characters, and "bc" starts at index 2. */
    const wchar_t list[] = L"a\0bc\0";
    wchar_t back[32];
    char narrow[32];
    DWORD type = 0, size = 0, count = 0, nameSize = 0;
    LONG legacySize = 0;

    /* Nothing has created Src yet: setting a value by path has to create the key as well. */
    EXPECT(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\C\\Src", L"T", REG_SZ, text, sizeof text), ERROR_SUCCESS);
    EXPECT(RegSetKeyValueA(HKEY_CURRENT_USER, "Software\\C\\Src", "N", REG_SZ, "na", 3), ERROR_SUCCESS);
    EXPECT(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\C\\Src", L"L", REG_MULTI_SZ, list, sizeof list),
           ERROR_SUCCESS);
    /* A NULL name sets the key's default value, the one RegQueryValueW and RegQueryValueA read
       below. Src now has four values: T, N, L and the default. */
    EXPECT(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\C\\Src", NULL, REG_SZ, text, sizeof text), ERROR_SUCCESS);
    size = sizeof back;
    EXPECT(RegGetValueW(HKEY_CURRENT_USER, L"Software\\C\\Src", L"L", RRF_RT_ANY, &type, back, &size), ERROR_SUCCESS);
    if (type != REG_MULTI_SZ || size != 6 * sizeof(wchar_t) || wcscmp(back + 2, L"bc") != 0)
        return 2;

    legacySize = sizeof back;
    EXPECT(RegQueryValueW(HKEY_CURRENT_USER, L"Software\\C\\Src", back, &legacySize), ERROR_SUCCESS);
    if (wcscmp(back, text) != 0 || legacySize != (LONG)sizeof text)
        return 3;
    legacySize = sizeof narrow;
    /* The default value was written as wide text and is read here as narrow, so the length is 6
       bytes, five letters and the terminator, whatever the size of wchar_t. */
    EXPECT(RegQueryValueA(HKEY_CURRENT_USER, "Software\\C\\Src", narrow, &legacySize), ERROR_SUCCESS);
    if (strcmp(narrow, "hello") != 0 || legacySize != 6)
        return 4;

    EXPECT(RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\C\\Copy", &copy), ERROR_SUCCESS);
    EXPECT(RegCopyTreeW(HKEY_CURRENT_USER, L"Software\\C\\Src", copy), ERROR_SUCCESS);
    /* copy is Software\C\Copy, inside the tree being copied, so the copy would contain itself and
       must be refused. */
    EXPECT(RegCopyTreeA(HKEY_CURRENT_USER, "Software\\C", copy), ERROR_INVALID_PARAMETER);
    /* The new name is a bare name, not a path: the key stays under Software\C and is opened as
       Renamed from here on. */
    EXPECT(RegRenameKey(HKEY_CURRENT_USER, L"Software\\C\\Src", L"Renamed"), ERROR_SUCCESS);
    EXPECT(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\C\\Renamed", 0, KEY_READ, &key), ERROR_SUCCESS);

    size = sizeof back;
    /* size is passed twice, by value as the room in the buffer and by address for the length that
       comes back. */
    EXPECT(RegLoadMUIStringW(key, L"T", back, size, &size, 0, NULL), ERROR_SUCCESS);
    if (wcscmp(back, text) != 0)
        return 5;
    size = sizeof narrow;
    EXPECT(RegLoadMUIStringA(key, "N", narrow, size, &size, 0, NULL), ERROR_SUCCESS);
    if (strcmp(narrow, "na") != 0 || size != 3)
        return 6;

    EXPECT(RegOpenCurrentUser(KEY_READ, &user), ERROR_SUCCESS);
    EXPECT(RegCloseKey(user), ERROR_SUCCESS);
    EXPECT(RegConnectRegistryW(NULL, HKEY_LOCAL_MACHINE, &connected), ERROR_SUCCESS);
    EXPECT(RegCloseKey(connected), ERROR_SUCCESS);
    /* A NULL machine name means this computer; any other machine must be refused. No handle is
       expected here, so nothing is closed. */
    EXPECT(RegConnectRegistryA("elsewhere", HKEY_LOCAL_MACHINE, &connected), ERROR_BAD_NETPATH);
    EXPECT(RegDisablePredefinedCache(), ERROR_SUCCESS);
    EXPECT(RegDisablePredefinedCacheEx(), ERROR_SUCCESS);

    EXPECT(SHSetValueW(HKEY_CURRENT_USER, L"Software\\C\\Sh", L"T", REG_SZ, text, sizeof text), ERROR_SUCCESS);
    EXPECT(SHSetValueA(HKEY_CURRENT_USER, "Software\\C\\Sh", "A", REG_SZ, "x", 2), ERROR_SUCCESS);
    size = sizeof back;
    EXPECT(SHGetValueW(HKEY_CURRENT_USER, L"Software\\C\\Sh", L"T", &type, back, &size), ERROR_SUCCESS);
    size = sizeof narrow;
    EXPECT(SHGetValueA(HKEY_CURRENT_USER, "Software\\C\\Sh", "A", &type, narrow, &size), ERROR_SUCCESS);
    /* key is still Renamed, so T and N are the values first written to Src. */
    size = sizeof back;
    EXPECT(SHQueryValueExW(key, L"T", NULL, &type, back, &size), ERROR_SUCCESS);
    size = sizeof narrow;
    EXPECT(SHQueryValueExA(key, "N", NULL, &type, narrow, &size), ERROR_SUCCESS);
    /* The count goes in as room in characters and comes back as the name's length, so it is set
       again before each enumeration. */
    nameSize = 32;
    EXPECT(SHEnumValueW(key, 0, back, &nameSize, &type, NULL, NULL), ERROR_SUCCESS);
    nameSize = 32;
    EXPECT(SHEnumValueA(key, 0, narrow, &nameSize, &type, NULL, NULL), ERROR_SUCCESS);
    EXPECT(SHQueryInfoKeyW(key, &count, NULL, NULL, NULL), ERROR_SUCCESS);
    /* count is used again: the call before stored the number of subkeys in it, this one stores the
       number of values. Four are expected, the default value included, since the rename must keep
       them all. */
    EXPECT(SHQueryInfoKeyA(key, NULL, NULL, &count, NULL), ERROR_SUCCESS);
    if (count != 4)
        return 7;
    EXPECT(RegCloseKey(key), ERROR_SUCCESS);
    /* Software\C has the subkeys Copy, Renamed and Sh at this point, so index 0 exists for both
       enumerations. */
    EXPECT(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\C", 0, KEY_READ, &key), ERROR_SUCCESS);
    nameSize = 32;
    EXPECT(SHEnumKeyExW(key, 0, back, &nameSize), ERROR_SUCCESS);
    nameSize = 32;
    EXPECT(SHEnumKeyExA(key, 0, narrow, &nameSize), ERROR_SUCCESS);
    EXPECT(RegCloseKey(key), ERROR_SUCCESS);

    EXPECT(SHCopyKeyW(HKEY_CURRENT_USER, L"Software\\C\\Sh", copy, 0), ERROR_SUCCESS);
    EXPECT(SHCopyKeyA(HKEY_CURRENT_USER, "Software\\C\\Sh", copy, 0), ERROR_SUCCESS);
    EXPECT(RegCloseKey(copy), ERROR_SUCCESS);
    EXPECT(SHDeleteValueW(HKEY_CURRENT_USER, L"Software\\C\\Sh", L"T"), ERROR_SUCCESS);
    EXPECT(SHDeleteValueA(HKEY_CURRENT_USER, "Software\\C\\Sh", "A"), ERROR_SUCCESS);
    /* Only an empty key may go this way. Sh has just lost T and A, its only values, so it is
       deleted; Copy still holds what was copied into it, so it is refused and needs SHDeleteKeyA. */
    EXPECT(SHDeleteEmptyKeyW(HKEY_CURRENT_USER, L"Software\\C\\Sh"), ERROR_SUCCESS);
    EXPECT(SHDeleteEmptyKeyA(HKEY_CURRENT_USER, "Software\\C\\Copy"), ERROR_KEY_HAS_CHILDREN);
    EXPECT(SHDeleteKeyA(HKEY_CURRENT_USER, "Software\\C\\Copy"), ERROR_SUCCESS);
    /* Takes Renamed along with the parent, so runHiveFiles starts without any of these keys. */
    EXPECT(SHDeleteKeyW(HKEY_CURRENT_USER, L"Software\\C"), ERROR_SUCCESS);
    return 0;
}

int main(void)
{
    /* An array, not a pointer to a literal, because mkdtemp writes the chosen name over the X
       characters. */
    char folder[] = "/tmp/varnoth-c-entry-points-XXXXXX";
    char path[256];
    int result;
    if (!mkdtemp(folder))
        return 1;
    snprintf(path, sizeof path, "%s/HKCU.plist", folder);
    /* Both paths are set before the first registry call, so the run keeps its user hive in the
       temporary folder. setenv copies the text, which lets path be used again at once. */
    setenv("MORV_BASE_HKCU_FULLPATH", path, 1);
    snprintf(path, sizeof path, "%s/HKCU_V1.plist", folder);
    setenv("MORV_DELTA_HKCU_FULLPATH", path, 1);
    result = run();
    /* A failed check returns only from run or runHiveFiles, so the cleanup below happens on
       failure too. */
    if (result == 0)
        result = runHiveFiles(folder);
    OnRegistryTerminate();
    /* path still names HKCU_V1.plist, the last name formatted into it. */
    remove(path);
    {
        /* Must list each file runHiveFiles saves: remove deletes a folder only when it is empty. A
           file that an early failure left unmade just makes its own remove fail, which is ignored. */
        const char* names[] = {"saved.plist", "saved-w.plist", "saved-ex.plist", "saved-exa.plist"};
        size_t i;
        for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
            snprintf(path, sizeof path, "%s/%s", folder, names[i]);
            remove(path);
        }
    }
    remove(folder);
    if (result == 0)
        printf("every further entry point and shell helper called\n");
    return result;
}
