#pragma once

#include "plist/settings_format.h"

#include <QSettings>

// One settings entry through the hive format: the bytes written, and what reading them gives.
struct RoundTrip {
    QByteArray file;
    bool readOk = false;
    QVariant value;
};

inline RoundTrip roundTrip(const QVariant& value)
{
    RoundTrip result;
    QSettings::SettingsMap map;
    map.insert(QStringLiteral("K"), value);
    result.file = varnoth::plist::writeHiveBytes(map);
    QSettings::SettingsMap back;
    result.readOk = varnoth::plist::readHiveBytes(result.file, &back);
    result.value = back.value(QStringLiteral("K"));
    return result;
}

// The lines between the entry's <key> and </dict>: the value's element as written.
inline QByteArray valueElement(const QByteArray& file)
{
    const QByteArray keyLine = "\t<key>K</key>\n";
    const qsizetype start = file.indexOf(keyLine) + keyLine.size();
    return file.mid(start, file.lastIndexOf("</dict>") - start);
}
