// A small program that uses the registry as a ported program does: it writes a key with values of
// three types into the user hive, reads them back and lists them. Without hive settings in the
// environment the library keeps the hives in their default folders (see the README).
#define UNICODE
#include <varnoth/winreg.h>

#include "unicode.h"
#include "value_types.h"

#include <QString>

#include <cstdio>
#include <string>
#include <vector>

int main()
{
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, L"Software\\Varnoth\\Example", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                       nullptr) != ERROR_SUCCESS) {
        std::fprintf(stderr, "cannot create the key\n");
        return 1;
    }
    const wchar_t greeting[] = L"Hello from libVarnoth";
    const DWORD count = 42;
    const unsigned long long big = 0xFEDCBA9876543210ull;
    RegSetValueEx(key, L"Greeting", 0, REG_SZ, reinterpret_cast<const BYTE*>(greeting), sizeof greeting);
    RegSetValueEx(key, L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
    RegSetValueEx(key, L"Big", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&big), sizeof big);
    RegFlushKey(key);

    std::printf("HKEY_CURRENT_USER\\Software\\Varnoth\\Example\n");
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        BYTE data[512];
        DWORD nameSize = 256, type = 0, size = sizeof data;
        if (RegEnumValue(key, index, name, &nameSize, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        const vreg::Value value{name, type, std::vector<unsigned char>(data, data + size)};
        std::string text;
        if (vreg::shapeOf(type) == vreg::DataShape::Text)
            text = vreg::toUtf8(vreg::textOf(value));
        else if (const auto number = vreg::numberOf(value))
            text = "0x" + QString::number(*number, 16).toStdString();
        std::printf("    %-10s %-10s %s\n", QString::fromWCharArray(name).toUtf8().constData(),
                    vreg::valueTypeName(type).c_str(), text.c_str());
    }
    RegCloseKey(key);
    OnRegistryTerminate();
    return 0;
}
