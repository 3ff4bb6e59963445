/* A tiny program built against an installed libVarnoth. */
#include <varnoth/winreg.h>

#include <stdio.h>
#include <stdlib.h>

/* Creates a key, writes the DWORD 5 and reads it back through the installed header. The exit code
   tells the stage: 1 for creation, 2 for the value, 0 for success. */
int main(void)
{
    HKEY key = NULL;
    DWORD value = 5, out = 0, size = sizeof out;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Consumer", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL))
        return 1;
    RegSetValueExW(key, L"V", 0, REG_DWORD, (const BYTE*)&value, sizeof value);
    if (RegQueryValueEx(key, L"V", NULL, NULL, (BYTE*)&out, &size) || out != 5)
        return 2;
    RegCloseKey(key);
    printf("installed library works\n");
    return 0;
}
