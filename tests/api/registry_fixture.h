#pragma once

#include "hives/hive_files.h"
#include "hives/hive_slots.h"
#include "plist/settings_format.h"
#include "support/test_support.h"

#include <varnoth/RegSettings.h>
#include <varnoth/winreg.h>

#include <QSettings>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// A fresh registry of a test: the machine hive, the base file and the delta file in a temporary
// folder, named by the environment. The hive slots are process-wide, so each test runs in its
// own process.
class RegistryTest : public ::testing::Test {
protected:
    RegistryTest()
    {
        set("MORV_HKLM_FULLPATH", machinePath().toStdString());
        set("MORV_BASE_HKCU_FULLPATH", basePath().toStdString());
        set("MORV_DELTA_HKCU_FULLPATH", deltaPath().toStdString());
        for (const char* name : {"QUARN_MORV_LMEDITMODE", "MORV_HKCU_FULLPATH", "MESKAR_MAIN_BUNDLE",
                                 "MESKAR_HOST_APP_BUNDLE", "MESKAR_PRODUCT_IDENTITY"})
            set(name, std::nullopt);
        deltaHKCUFilePath.clear();
    }

    // The hives are saved and let go while their folder still exists; the exit-time save would
    // otherwise bring the folder back.
    ~RegistryTest() override { OnRegistryTerminate(); }

    void set(const char* name, std::optional<std::string> value)
    {
        mGuards.push_back(std::make_unique<testing_support::EnvGuard>(name, std::move(value)));
    }

    QString machinePath() const { return mDir.path("HKLM.plist"); }
    QString basePath() const { return mDir.path("HKCU.plist"); }
    QString deltaPath() const { return mDir.path("HKCU_V1.plist"); }

    static QSettings::SettingsMap readHive(const QString& path)
    {
        QSettings::SettingsMap map;
        varnoth::plist::readHiveBytes(testing_support::readFile(path), &map);
        return map;
    }
    static void writeHive(const QString& path, const QSettings::SettingsMap& map)
    {
        testing_support::writeFile(path, varnoth::plist::writeHiveBytes(map));
    }

    static std::vector<BYTE> wide(const std::wstring& text)
    {
        std::vector<BYTE> bytes((text.size() + 1) * 4, 0);
        std::memcpy(bytes.data(), text.c_str(), text.size() * 4);
        return bytes;
    }

    // A REG_SZ value written through an open key.
    void setText(HKEY key, const wchar_t* name, const std::wstring& text)
    {
        const auto data = wide(text);
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, data.data(), DWORD(data.size())), ERROR_SUCCESS);
    }

    // A value read through a root and a subkey: the result, and the text on success.
    static std::pair<LONG, std::wstring> text(HKEY root, const wchar_t* subKey, const wchar_t* name)
    {
        wchar_t buffer[64] = {};
        DWORD size = sizeof buffer;
        const LONG result = RegGetValueW(root, subKey, name, RRF_RT_ANY, nullptr, buffer, &size);
        return {result, result == ERROR_SUCCESS ? std::wstring(buffer) : std::wstring()};
    }

    // A key of the user hive, created and open.
    HKEY createUserKey(const wchar_t* path)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }

    testing_support::TempDir mDir;
    std::vector<std::unique_ptr<testing_support::EnvGuard>> mGuards;
};
