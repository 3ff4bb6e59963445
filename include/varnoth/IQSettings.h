// The hive store interface: one hive's keys and values, addressed by settings keys ("/" between
// groups) holding QVariant values. A registry key is a settings group; a registry value is a
// settings key inside it; a key exists when its default-value entry "@" exists.
#pragma once

#include <varnoth/varnoth_export.h>

#include <QString>
#include <QStringList>
#include <QVariant>

#include <string>

class IQSettings;
namespace varnoth::stores {
class HiveFileSettings;
// The settings object of one of this library's stores that saves its file, or null.
HiveFileSettings* hiveFileOf(const IQSettings* store);
// The machine hive's store, with its read-only rule.
IQSettings* openMachineHive(const std::wstring& path);
}  // namespace varnoth::stores

class VARNOTH_EXPORT IQSettings {
public:
    virtual ~IQSettings();
    virtual bool contains(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    // An absent key gives an invalid QVariant.
    virtual QVariant value(const QString& key) const = 0;
    // Removes the value or group under key and every entry below it.
    virtual void remove(const QString& key) = 0;
    // The names of the group's sub-groups (registry subkeys).
    virtual QStringList childKeys(const QString& group) const = 0;
    // The names of the group's keys (registry values).
    virtual QStringList childValues(const QString& group) const = 0;
    // Writes pending changes to the file.
    virtual void sync() = 0;
    virtual QString fileName() const = 0;
};
