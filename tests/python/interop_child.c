/* A C program beside the Python tests, on the same hive files: "write PATH" creates
 * HKCU\PATH with one value of each stored type and a subkey; "read PATH" prints every value of
 * HKCU\PATH as "NAME TYPE DATA" (text as UTF-8, numbers in decimal, bytes in hex, strings of a
 * REG_MULTI_SZ joined by '|') and then "key NAME" for each subkey. */
#include <varnoth/winreg.h>

#include <stdio.h>
#include <string.h>

/* Writes or reads one key of the current user's hive through the C registry API. main() picks
   write_values() or read_values() by the first argument; reading enumerates the values and then
   the subkeys, with print_data() turning the bytes of a value into text. A successful write is
   flushed before the program ends, and the exit code tells at which stage a run failed. */
static int write_values(const char* path)
{
    HKEY key, child;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL))
        return 1;
    static const wchar_t text[] = L"written by C \u65e5\u672c\u8a9e \U0001F600";
    /* The explicit final \0 and the literal's own terminator together close the list, and sizeof
       counts both. */
    static const wchar_t list[] = L"one\0\0three\0";
    DWORD number = 0xCAFEF00D;
    unsigned long long big = 0x0123456789ABCDEFULL;
    static const BYTE blob[] = {0x00, 0x01, 0xFE, 0xFF};
    /* The chain stops at the first call that fails, and || leaves 1 rather than the error code.
       The subkey is created last, so child is set whenever failed is 0. */
    LONG failed = RegSetValueExW(key, L"Text", 0, REG_SZ, (const BYTE*)text, sizeof text) ||
                  RegSetValueExW(key, L"Number", 0, REG_DWORD, (const BYTE*)&number, sizeof number) ||
                  RegSetValueExW(key, L"Big", 0, REG_QWORD, (const BYTE*)&big, sizeof big) ||
                  RegSetValueExW(key, L"Blob", 0, REG_BINARY, blob, sizeof blob) ||
                  RegSetValueExW(key, L"List", 0, REG_MULTI_SZ, (const BYTE*)list, sizeof list) ||
                  RegCreateKeyExW(key, L"\u5b50\u30ad\u30fc", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &child, NULL);
    if (!failed)
        RegCloseKey(child);
    failed = failed || RegFlushKey(key);
    RegCloseKey(key);
    return failed ? 2 : 0;
}

static void print_data(DWORD type, const BYTE* data, DWORD size)
{
    unsigned long long number = 0;
    switch (type) {
    case REG_SZ: printf("%s", (const char*)data); break;
    case REG_DWORD:
    case REG_QWORD:
        /* number starts as zero, so four bytes fill its low half on a little-endian machine:
           0xCAFEF00D prints 3405705229. The cap keeps longer data within number. */
        memcpy(&number, data, size < sizeof number ? size : sizeof number);
        printf("%llu", number);
        break;
    case REG_MULTI_SZ:
        /* Each step skips a string and its NUL, and an empty string ends the list: a, NUL, b, NUL,
           NUL prints a|b. */
        for (const char* next = (const char*)data; next < (const char*)data + size && *next;) {
            printf("%s%s", next == (const char*)data ? "" : "|", next);
            next += strlen(next) + 1;
        }
        break;
    default:
        for (DWORD i = 0; i < size; ++i)
            printf("%02x", data[i]);
    }
}

static int read_values(const char* path)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key))
        return 1;
    static char name[16384];
    static BYTE data[1 << 20];
    for (DWORD index = 0;; ++index) {
        /* The call overwrites these sizes with the lengths it found, so they are set again for
           each index. One byte of data is held back for the terminator added below. */
        DWORD name_size = sizeof name, size = sizeof data - 1, type = 0;
        LONG result = RegEnumValueA(key, index, name, &name_size, NULL, &type, data, &size);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result)
            return 2;
        data[size] = 0;
        printf("%s %u ", name, type);
        print_data(type, data, size);
        printf("\n");
    }
    for (DWORD index = 0;; ++index) {
        DWORD name_size = sizeof name;
        LONG result = RegEnumKeyExA(key, index, name, &name_size, NULL, NULL, NULL, NULL);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result)
            return 3;
        printf("key %s\n", name);
    }
    RegCloseKey(key);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: interop_child write|read PATH\n");
        return 64;
    }
    if (strcmp(argv[1], "write") == 0)
        return write_values(argv[2]);
    if (strcmp(argv[1], "read") == 0)
        return read_values(argv[2]);
    return 64;
}
