#pragma once

#include "plist/settings_format.h"
#include "stores/store_support.h"
#include "support/test_support.h"

#include <varnoth/NonSplittedQSettings.h>
#include <varnoth/SplittedQSettings.h>

#include <QFile>
#include <QSettings>

#include <sys/stat.h>

#include <functional>
#include <memory>

// Hive files of a test: written and read as bytes, so the checks see what is on disk.
inline void writeHive(const QString& path, const QSettings::SettingsMap& map)
{
    testing_support::writeFile(path, varnoth::plist::writeHiveBytes(map));
}

inline QSettings::SettingsMap readHive(const QString& path)
{
    QSettings::SettingsMap map;
    varnoth::plist::readHiveBytes(testing_support::readFile(path), &map);
    return map;
}
