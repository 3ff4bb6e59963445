#pragma once

#include "hives/hive_files.h"
#include "support/test_support.h"

#include <QDir>

#include <memory>
#include <vector>

// A clean environment for hive lookups: every variable that steers them unset, a home folder and
// bundles inside a temporary folder.
class HiveEnvironment {
public:
    HiveEnvironment()
    {
        for (const char* name : {"MORV_HKLM_FULLPATH", "MORV_BASE_HKCU_FULLPATH", "MORV_DELTA_HKCU_FULLPATH",
                                 "MORV_HKCU_FULLPATH", "QUARN_MORV_LMEDITMODE", "MESKAR_MAIN_BUNDLE",
                                 "MESKAR_HOST_APP_BUNDLE", "MESKAR_PRODUCT_IDENTITY", "MESKAR_SANDBOXED", "XDG_DATA_HOME"})
            mGuards.push_back(std::make_unique<testing_support::EnvGuard>(name, std::nullopt));
        QDir().mkpath(home());
        set("HOME", home().toStdString());
        // The machine's shared folders stay out of reach: a folder of this test's that does not exist.
        set("XDG_CONFIG_DIRS", path("etc-xdg").toStdString());
        deltaHKCUFilePath.clear();
    }

    QString path(const QString& name = QString()) const { return mDir.path(name); }
    QString home() const { return mDir.path("home"); }
    // Where the hives go when nothing else names them.
    QString defaultFolder() const { return home() + "/.local/share/varnoth"; }
    // The default folder made impossible to create, for the paths where no hive can be found.
    void blockDefaultFolder()
    {
        testing_support::writeFile(path("not-a-folder"), "x");
        set("XDG_DATA_HOME", path("not-a-folder/data").toStdString());
    }

    void set(const char* name, std::optional<std::string> value)
    {
        mGuards.push_back(std::make_unique<testing_support::EnvGuard>(name, std::move(value)));
    }

    // A bundle folder with the given registry files; returns its path.
    QString makeBundle(const QString& name, const QStringList& registryFiles)
    {
        const QString bundle = mDir.path(name);
        QDir().mkpath(bundle + "/Contents/Resources/Registry");
        for (const QString& file : registryFiles)
            testing_support::writeFile(bundle + "/Contents/Resources/Registry/" + file, "<plist><dict/></plist>");
        return bundle;
    }

    // A product identity dictionary naming the delta file.
    void setProductIdentityDelta(const QString& deltaPath)
    {
        testing_support::writeFile(path("identity.plist"),
                                   "<plist><dict><key>HKCUDeltaFilePath</key><string>" + deltaPath.toUtf8() +
                                       "</string></dict></plist>");
        set("MESKAR_PRODUCT_IDENTITY", path("identity.plist").toStdString());
    }

private:
    testing_support::TempDir mDir;
    std::vector<std::unique_ptr<testing_support::EnvGuard>> mGuards;
};
