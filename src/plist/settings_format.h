// The property-list format of the hive files, registered once with QSettings.
#pragma once

#include <QSettings>

#include <cstdint>
#include <utility>
#include <vector>

namespace varnoth::plist {

// The format to open hive files with: extension "plist", case-sensitive keys.
QSettings::Format hiveSettingsFormat();

// A settings key becomes a property-list key by rotating "/" -> ".", "." -> U+00B7,
// U+00B7 -> "/"; reading rotates back. Part of the file format: never change it.
QString settingsKeyToFileKey(const QString& key);
QString fileKeyToSettingsKey(const QString& key);

// The read and write functions of the format, usable on bytes without QSettings' file cache. The
// bytes are parsed in place: a caller that moves them in spares a copy.
bool readHiveBytes(QByteArray bytes, QSettings::SettingsMap* map);
QByteArray writeHiveBytes(const QSettings::SettingsMap& map);
// The same bytes from entries given in the map's order (settings key and value), so that a file
// can be written from more than one map without merging them into a new one first.
using EntryRef = std::pair<const QString*, const QVariant*>;
QByteArray writeHiveEntries(const std::vector<EntryRef>& entries);

// What the format's write function did with the temporary file that QSettings handed it.
struct HiveWrite {
    bool ok = false;
    int error = 0;               // errno of the call that failed
    const char* step = nullptr;  // which call failed, for the log
    std::uint64_t device = 0;    // identity of the temporary, which becomes the hive file
    std::uint64_t inode = 0;
    std::int64_t size = 0;
};

// The owners of hive files follow every read and write through the format. A hook that is not
// set is skipped. The file names are the ones QSettings gives its devices (absolute paths).
struct HiveFileHooks {
    // Before a write: returns the entries to write (map itself, or one filtered into storage), or
    // null to refuse the save, so that QSettings commits nothing.
    const QSettings::SettingsMap* (*admit)(const QString& file, const QSettings::SettingsMap& map,
                                           QSettings::SettingsMap* storage) = nullptr;
    void (*written)(const QString& file, const HiveWrite& write) = nullptr;
    void (*read)(const QString& file, bool parsed) = nullptr;
};
void setHiveFileHooks(const HiveFileHooks& hooks);

}  // namespace varnoth::plist
