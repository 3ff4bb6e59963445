// Peak memory of a process that opens a 100,000-value user hive through the API and reads one
// value, beside the same for raw QSettings. Prints one JSON object.
#include "bench_support.h"

#include <varnoth/winreg.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Reads VmHWM, the kernel's high-water mark of resident memory in kB. The mark never falls, so two
// calls show growth above the earlier peak, not current use. Gives -1 when the file can't be
// opened or has no such line.
long peakKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The label is six characters, so the number is parsed from index 6: stol skips the blanks
        // and stops at the unit, and "VmHWM:   5120 kB" gives 5120.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace

// Usage: bench_hive_memory make FILE | api FILE | raw FILE
int main(int argc, char** argv)
{
    quietLogs();
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    const QString file = QString::fromLocal8Bit(argv[2]);
    const int values = 100000;
    // The hive is made in a run of its own, as the memory for this map would otherwise raise the
    // peak that the other modes measure.
    if (mode == "make") {
        QSettings::SettingsMap map;
        for (int i = 0; i < values; ++i)
            map.insert("HKEY_CURRENT_USER/SOFTWARE/BENCH/VALUE" + QString::number(i), QStringLiteral("text number %1").arg(i));
        map.insert("HKEY_CURRENT_USER/SOFTWARE/BENCH/@", QVariant());
        QFile out(file);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(varnoth::plist::writeHiveBytes(map));
        return 0;
    }
    const long before = peakKilobytes();
    if (mode == "raw") {
        QSettings raw(file, varnoth::plist::hiveSettingsFormat());
        volatile bool found = raw.contains("HKEY_CURRENT_USER/SOFTWARE/BENCH/VALUE5");
        (void)found;
    } else {
        ::setenv("MORV_BASE_HKCU_FULLPATH", (file + ".missing-base").toUtf8().constData(), 1);
        ::setenv("MORV_DELTA_HKCU_FULLPATH", file.toUtf8().constData(), 1);
        // Both path variables are set before the first registry call of the process.
        HKEY key = nullptr;
        RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Bench", 0, KEY_READ, &key);
        wchar_t text[64];
        // The size is in bytes, not characters: 256 where wchar_t has four bytes, ample for "text
        // number 5".
        DWORD size = sizeof text;
        RegQueryValueEx(key, L"Value5", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
        RegCloseKey(key);
    }
    std::printf("{\"mode\": \"%s\", \"values\": %d, \"peak_kb_before_open\": %ld, \"peak_kb_after_open\": %ld}\n",
                mode.c_str(), values, before, peakKilobytes());
    return 0;
}
