// A program that writes registry values and ends without terminating the registry: by returning
// from main, or by calling exit() from another thread. Its next run reads the values back.
// Usage: varnoth_exit_child write|write-thread|read
#define UNICODE
#include <varnoth/winreg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

static int writeValues()
{
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, L"Software\\Exit", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
        return 1;
    const DWORD value = 4242;
    RegSetValueEx(key, L"Answer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return 0;
}

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "write") == 0)
        return writeValues();
    if (std::strcmp(mode, "write-thread") == 0) {
        if (writeValues())
            return 1;
        std::thread([] { std::exit(0); }).join();
        return 1;
    }
    DWORD value = 0, size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Exit", L"Answer", RRF_RT_ANY, nullptr, &value, &size))
        return 2;
    std::printf("%u\n", value);
    return value == 4242 ? 0 : 3;
}
