// The property-list format of the hive files, registered once with QSettings.
#pragma once

#include <QSettings>

namespace varnoth::plist {

// The format to open hive files with: extension "plist", case-sensitive keys.
QSettings::Format hiveSettingsFormat();

// A settings key becomes a property-list key by rotating "/" -> ".", "." -> U+00B7,
// U+00B7 -> "/"; reading rotates back. Part of the file format: never change it.
QString settingsKeyToFileKey(const QString& key);
QString fileKeyToSettingsKey(const QString& key);

// The read and write functions of the format, usable on bytes without QSettings' file cache.
bool readHiveBytes(const QByteArray& bytes, QSettings::SettingsMap* map);
QByteArray writeHiveBytes(const QSettings::SettingsMap& map);

}  // namespace varnoth::plist
