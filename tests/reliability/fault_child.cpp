// A program for the save tests, linked with the fault-injection shim. Usage:
//   varnoth_fault_child terminate   sets Software\Seed NEW=2, arms VARNOTH_FAULT, ends the
//                                   registry, disarms: the exit-time save then tries again
//   varnoth_fault_child exit        sets NEW=2, arms VARNOTH_FAULT and returns: the exit-time
//                                   save meets the fault
//   varnoth_fault_child delete KEY  deletes HKEY_CURRENT_USER\KEY with its subkeys, flushes
//   varnoth_fault_child set KEY     sets CHILD in HKEY_CURRENT_USER\KEY, flushes
// Prints the number of injected faults; exits with the first failing call's code, else 0.
#define UNICODE
#include <varnoth/RegistryLifetime.h>
#include <varnoth/winreg.h>

#include "support/fault_injection.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::wstring widen(const char* text) { return std::wstring(text, text + std::strlen(text)); }

LONG setNew()
{
    HKEY key = nullptr;
    LONG rc = RegCreateKeyEx(HKEY_CURRENT_USER, L"Software\\Seed", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                             nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    const DWORD value = 2;
    rc = RegSetValueEx(key, L"NEW", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 100;
    const std::string mode = argv[1];
    LONG rc = ERROR_SUCCESS;
    if (mode == "terminate" || mode == "exit") {
        rc = setNew();
        fault_injection::armFromEnvironment();
        if (mode == "terminate") {
            OnRegistryTerminate();
            fault_injection::disarm();
        }
    } else if (mode == "delete" && argc == 3) {
        rc = RegDeleteTreeW(HKEY_CURRENT_USER, widen(argv[2]).c_str());
        if (rc == ERROR_SUCCESS)
            rc = RegFlushKey(HKEY_CURRENT_USER);
    } else if (mode == "set" && argc == 3) {
        HKEY key = nullptr;
        rc = RegOpenKeyEx(HKEY_CURRENT_USER, widen(argv[2]).c_str(), 0, KEY_ALL_ACCESS, &key);
        if (rc == ERROR_SUCCESS) {
            const DWORD value = 7;
            rc = RegSetValueEx(key, L"CHILD", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
            if (rc == ERROR_SUCCESS)
                rc = RegFlushKey(key);
            RegCloseKey(key);
        }
    } else {
        return 100;
    }
    std::printf("%d\n", fault_injection::injected());
    std::fflush(stdout);
    return int(rc);
}
