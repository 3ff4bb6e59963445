#pragma once

#include "plist/settings_format.h"

#include <QDir>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

// A folder of its own for each benchmark program, removed at exit.
inline QTemporaryDir& benchDir()
{
    static QTemporaryDir* dir = new QTemporaryDir(QDir::tempPath() + "/varnoth-bench-XXXXXX");
    return *dir;
}

inline QString benchPath(const QString& name) { return benchDir().path() + "/" + name; }

// A hive file of n string values under one group, written directly in the hive format.
inline QString makeHiveFile(const QString& name, const QString& group, int n, int subkeys = 0)
{
    QSettings::SettingsMap map;
    map.insert(group + "/@", QVariant());
    for (int i = 0; i < n; ++i)
        map.insert(group + "/VALUE" + QString::number(i), QStringLiteral("text number %1").arg(i));
    for (int i = 0; i < subkeys; ++i)
        map.insert(group + "/SUB" + QString::number(i) + "/@", QVariant());
    const QString path = benchPath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(varnoth::plist::writeHiveBytes(map));
    return path;
}

inline void quietLogs() { ::setenv("MESKAR_LOG_LEVEL", "off", 1); }
