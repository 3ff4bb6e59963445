#include "plist/settings_format.h"

#include "plist/plist_codec.h"

#include <QIODevice>

#include <algorithm>
#include <vector>

namespace varnoth::plist {
namespace {

constexpr char16_t kMiddleDot = 0x00B7;

QString rotate(const QString& key, char16_t from0, char16_t to0, char16_t from1, char16_t to1, char16_t from2,
               char16_t to2)
{
    QString rotated = key;
    for (QChar& c : rotated) {
        const char16_t u = c.unicode();
        if (u == from0)
            c = QChar(to0);
        else if (u == from1)
            c = QChar(to1);
        else if (u == from2)
            c = QChar(to2);
    }
    return rotated;
}

bool readHive(QIODevice& device, QSettings::SettingsMap& map)
{
    return readHiveBytes(device.readAll(), &map);
}

bool writeHive(QIODevice& device, const QSettings::SettingsMap& map)
{
    const QByteArray bytes = writeHiveBytes(map);
    return device.write(bytes) == bytes.size();
}

}  // namespace

QString settingsKeyToFileKey(const QString& key)
{
    return rotate(key, u'/', u'.', u'.', kMiddleDot, kMiddleDot, u'/');
}

QString fileKeyToSettingsKey(const QString& key)
{
    return rotate(key, u'.', u'/', kMiddleDot, u'.', u'/', kMiddleDot);
}

bool readHiveBytes(const QByteArray& bytes, QSettings::SettingsMap* map)
{
    QVariantMap top;
    if (!readPropertyList(bytes, &top))
        return false;
    for (auto it = top.constBegin(); it != top.constEnd(); ++it)
        map->insert(map->cend(), fileKeyToSettingsKey(it.key()), it.value());
    return true;
}

QByteArray writeHiveBytes(const QSettings::SettingsMap& map)
{
    // Rotation changes the order of keys, so the file's dictionary is sorted afresh.
    QVariantMap top;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        top.insert(top.cend(), settingsKeyToFileKey(it.key()), it.value());
    return writePropertyList(top);
}

QSettings::Format hiveSettingsFormat()
{
    // Qt allows few format registrations per process: register once.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("plist"), readHive, writeHive, Qt::CaseSensitive);
    return format;
}

}  // namespace varnoth::plist
