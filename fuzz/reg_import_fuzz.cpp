// The input is a .reg file, imported into scratch hives by the tools' parser and apply step.
// Two invariants hold for every input: a refused import leaves every hive file byte-identical
// (everything the registry would refuse is found before anything is written), and after an
// accepted one no saved value lies outside a key that has its own entry.
#define VARNOTH_NO_GENERIC_NAMES
#include <varnoth/RegistryLifetime.h>
#include <varnoth/winreg.h>

#include "hives/hive_slots.h"
#include "plist/settings_format.h"
#include "reg_transfer.h"

#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const char* const kFiles[] = {"HKLM.plist", "HKCU.plist", "HKCU_V1.plist"};

QSettings::SettingsMap seedHive(int which)
{
    if (which == 0)
        return {{"HKEY_LOCAL_MACHINE/@", QVariant()}, {"HKEY_LOCAL_MACHINE/SOFTWARE/@", QVariant()},
                {"HKEY_LOCAL_MACHINE/SOFTWARE/M", QStringLiteral("machine")}};
    if (which == 1)
        return {{"HKEY_CURRENT_USER/@", QVariant()}, {"HKEY_CURRENT_USER/SOFTWARE/@", QVariant()},
                {"HKEY_CURRENT_USER/SOFTWARE/SEED/@", QVariant()}, {"HKEY_CURRENT_USER/SOFTWARE/SEED/B", 1}};
    return {{"HKEY_CURRENT_USER/SOFTWARE/SEED/SUB/@", QVariant()}, {"HKEY_CURRENT_USER/SOFTWARE/SEED/SUB/D", 2},
            {"HKEY_CURRENT_USER/SOFTWARE/SEED/D", QStringLiteral("delta")}};
}

const std::string& folder()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/varnoth-import-fuzz-XXXXXX";
        static std::string created = mkdtemp(pattern);
        std::atexit([] { std::filesystem::remove_all(created); });
        setenv("MORV_HKLM_FULLPATH", (created + "/HKLM.plist").c_str(), 1);
        setenv("MORV_BASE_HKCU_FULLPATH", (created + "/HKCU.plist").c_str(), 1);
        setenv("MORV_DELTA_HKCU_FULLPATH", (created + "/HKCU_V1.plist").c_str(), 1);
        setenv("MESKAR_LOG_LEVEL", "off", 1);
        unsetenv("QUARN_MORV_LMEDITMODE");
        return created;
    }();
    return path;
}

QByteArray readBytes(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const std::string& path, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

QSettings::SettingsMap readMap(const std::string& path)
{
    QSettings::SettingsMap map;
    varnoth::plist::readHiveBytes(readBytes(path), &map);
    return map;
}

// The user hive as it reads: the delta's entries over the base's, removed markers taking theirs.
QSettings::SettingsMap userView(const std::string& dir)
{
    QSettings::SettingsMap view = readMap(dir + "/HKCU.plist");
    const QSettings::SettingsMap delta = readMap(dir + "/HKCU_V1.plist");
    for (auto it = delta.begin(); it != delta.end(); ++it) {
        if (it.value().toString() == QStringLiteral("QUARN_MORV_REG_REMOVED"))
            view.remove(it.key());
        else
            view.insert(it.key(), it.value());
    }
    return view;
}

void requireEveryValueInsideItsKey(const QSettings::SettingsMap& hive, const char* which)
{
    for (auto it = hive.begin(); it != hive.end(); ++it) {
        const QString& entry = it.key();
        const qsizetype slash = entry.lastIndexOf(u'/');
        if (slash < 0 || entry.mid(slash + 1) == QStringLiteral("@"))
            continue;
        if (!hive.contains(entry.left(slash) + QStringLiteral("/@"))) {
            std::fprintf(stderr, "%s: the value %s lies outside any key\n", which, entry.toUtf8().constData());
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& dir = folder();
    QByteArray before[3];
    for (int i = 0; i < 3; ++i) {
        before[i] = varnoth::plist::writeHiveBytes(seedHive(i));
        writeBytes(dir + "/" + kFiles[i], before[i]);
    }
    varnoth::hives::reviveAfterTermination();

    // The first byte's low bit chooses whether unsupported types are skipped or refused.
    vreg::ImportOptions options;
    options.skipUnsupported = size > 0 && (data[0] & 1);
    const vreg::WritableCheck userHiveOnly = [](const vreg::KeyPath& path, std::string* error) {
        if (path.root != HKEY_LOCAL_MACHINE)
            return true;
        *error = "the machine hive is read-only";
        return false;
    };
    vreg::TransferError error;
    const bool imported = vreg::importRegFile(std::string(reinterpret_cast<const char*>(data), size), userHiveOnly,
                                              &error, {}, options);
    OnRegistryTerminate();  // saves whatever the import changed

    if (!imported) {
        for (int i = 0; i < 3; ++i) {
            if (readBytes(dir + "/" + kFiles[i]) != before[i]) {
                std::fprintf(stderr, "a refused import (line %d: %s) changed %s\n", error.line, error.message.c_str(),
                             kFiles[i]);
                std::abort();
            }
        }
        return 0;
    }
    requireEveryValueInsideItsKey(userView(dir), "user hive");
    requireEveryValueInsideItsKey(readMap(dir + "/HKLM.plist"), "machine hive");
    return 0;
}
