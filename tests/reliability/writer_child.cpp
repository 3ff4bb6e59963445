// A program that writes values and saves after each one, reporting every saved value on standard
// output. Usage: varnoth_writer_child user|machine PREFIX COUNT (COUNT 0: until killed)
#define UNICODE
#include <varnoth/winreg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const bool machine = std::strcmp(argv[1], "machine") == 0;
    const std::string prefix = argv[2];
    const long count = std::atol(argv[3]);
    HKEY key = nullptr;
    if (RegCreateKeyEx(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, L"Software\\Reliability", 0, nullptr, 0,
                       KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 3;
    for (long i = 0; count == 0 || i < count; ++i) {
        const std::wstring name = std::wstring(prefix.begin(), prefix.end()) + std::to_wstring(i);
        const std::wstring data = L"data of " + name;
        if (RegSetValueEx(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          DWORD((data.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
            return 4;
        if (RegFlushKey(key) != ERROR_SUCCESS)
            return 5;
        std::printf("%ld\n", i);
        std::fflush(stdout);
    }
    RegCloseKey(key);
    return 0;
}
