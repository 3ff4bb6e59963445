/* A C program that knows only winreg.h, shlwapi.h and -lVarnoth, calling every further entry point
 * and each shell helper once and checking what it gets. */
#include <varnoth/shlwapi.h>
#include <varnoth/winreg.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define EXPECT(call, expected)                                                                     \
    do {                                                                                           \
        LONG status_ = (call);                                                                     \
        if (status_ != (expected)) {                                                               \
            fprintf(stderr, "%s:%d: %s = %ld, expected %ld\n", __FILE__, __LINE__, #call, (long)status_, \
                    (long)(expected));                                                             \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

static int run(void)
{
    HKEY key = NULL, user = NULL, connected = NULL, copy = NULL;
    const wchar_t text[] = L"hello";
    const wchar_t list[] = L"a\0bc\0";
    wchar_t back[32];
    char narrow[32];
    DWORD type = 0, size = 0, count = 0, nameSize = 0;
    LONG legacySize = 0;

    EXPECT(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\C\\Src", L"T", REG_SZ, text, sizeof text), ERROR_SUCCESS);
    EXPECT(RegSetKeyValueA(HKEY_CURRENT_USER, "Software\\C\\Src", "N", REG_SZ, "na", 3), ERROR_SUCCESS);
    EXPECT(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\C\\Src", L"L", REG_MULTI_SZ, list, sizeof list),
           ERROR_SUCCESS);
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
    EXPECT(RegQueryValueA(HKEY_CURRENT_USER, "Software\\C\\Src", narrow, &legacySize), ERROR_SUCCESS);
    if (strcmp(narrow, "hello") != 0 || legacySize != 6)
        return 4;

    EXPECT(RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\C\\Copy", &copy), ERROR_SUCCESS);
    EXPECT(RegCopyTreeW(HKEY_CURRENT_USER, L"Software\\C\\Src", copy), ERROR_SUCCESS);
    EXPECT(RegCopyTreeA(HKEY_CURRENT_USER, "Software\\C", copy), ERROR_INVALID_PARAMETER);
    EXPECT(RegRenameKey(HKEY_CURRENT_USER, L"Software\\C\\Src", L"Renamed"), ERROR_SUCCESS);
    EXPECT(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\C\\Renamed", 0, KEY_READ, &key), ERROR_SUCCESS);

    size = sizeof back;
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
    EXPECT(RegConnectRegistryA("elsewhere", HKEY_LOCAL_MACHINE, &connected), ERROR_BAD_NETPATH);
    EXPECT(RegDisablePredefinedCache(), ERROR_SUCCESS);
    EXPECT(RegDisablePredefinedCacheEx(), ERROR_SUCCESS);

    EXPECT(SHSetValueW(HKEY_CURRENT_USER, L"Software\\C\\Sh", L"T", REG_SZ, text, sizeof text), ERROR_SUCCESS);
    EXPECT(SHSetValueA(HKEY_CURRENT_USER, "Software\\C\\Sh", "A", REG_SZ, "x", 2), ERROR_SUCCESS);
    size = sizeof back;
    EXPECT(SHGetValueW(HKEY_CURRENT_USER, L"Software\\C\\Sh", L"T", &type, back, &size), ERROR_SUCCESS);
    size = sizeof narrow;
    EXPECT(SHGetValueA(HKEY_CURRENT_USER, "Software\\C\\Sh", "A", &type, narrow, &size), ERROR_SUCCESS);
    size = sizeof back;
    EXPECT(SHQueryValueExW(key, L"T", NULL, &type, back, &size), ERROR_SUCCESS);
    size = sizeof narrow;
    EXPECT(SHQueryValueExA(key, "N", NULL, &type, narrow, &size), ERROR_SUCCESS);
    nameSize = 32;
    EXPECT(SHEnumValueW(key, 0, back, &nameSize, &type, NULL, NULL), ERROR_SUCCESS);
    nameSize = 32;
    EXPECT(SHEnumValueA(key, 0, narrow, &nameSize, &type, NULL, NULL), ERROR_SUCCESS);
    EXPECT(SHQueryInfoKeyW(key, &count, NULL, NULL, NULL), ERROR_SUCCESS);
    EXPECT(SHQueryInfoKeyA(key, NULL, NULL, &count, NULL), ERROR_SUCCESS);
    if (count != 4)
        return 7;
    EXPECT(RegCloseKey(key), ERROR_SUCCESS);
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
    EXPECT(SHDeleteEmptyKeyW(HKEY_CURRENT_USER, L"Software\\C\\Sh"), ERROR_SUCCESS);
    EXPECT(SHDeleteEmptyKeyA(HKEY_CURRENT_USER, "Software\\C\\Copy"), ERROR_KEY_HAS_CHILDREN);
    EXPECT(SHDeleteKeyA(HKEY_CURRENT_USER, "Software\\C\\Copy"), ERROR_SUCCESS);
    EXPECT(SHDeleteKeyW(HKEY_CURRENT_USER, L"Software\\C"), ERROR_SUCCESS);
    return 0;
}

int main(void)
{
    char folder[] = "/tmp/varnoth-c-entry-points-XXXXXX";
    char path[256];
    int result;
    if (!mkdtemp(folder))
        return 1;
    snprintf(path, sizeof path, "%s/HKCU.plist", folder);
    setenv("MORV_BASE_HKCU_FULLPATH", path, 1);
    snprintf(path, sizeof path, "%s/HKCU_V1.plist", folder);
    setenv("MORV_DELTA_HKCU_FULLPATH", path, 1);
    result = run();
    OnRegistryTerminate();
    remove(path);
    remove(folder);
    if (result == 0)
        printf("every further entry point and shell helper called\n");
    return result;
}
