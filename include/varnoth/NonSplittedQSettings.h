// The single-file hive store (the machine hive): a thin layer over one QSettings file.
#pragma once

#include <varnoth/IQSettings.h>

#include <string>

class QSettings;

class VARNOTH_EXPORT CNonSplittedQSettings : public IQSettings {
public:
    // Opens the property-list file at path; the store owns the settings object.
    explicit CNonSplittedQSettings(const std::wstring& path);
    // Works on a settings object that the caller keeps owning (may be null: an empty store).
    explicit CNonSplittedQSettings(QSettings* settings);
    ~CNonSplittedQSettings() override;

    CNonSplittedQSettings(const CNonSplittedQSettings&) = delete;
    CNonSplittedQSettings& operator=(const CNonSplittedQSettings&) = delete;

    bool contains(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    QVariant value(const QString& key) const override;
    void remove(const QString& key) override;
    QStringList childKeys(const QString& group) const override;
    QStringList childValues(const QString& group) const override;
    void sync() override;
    QString fileName() const override;

private:
    friend varnoth::stores::HiveFileSettings* varnoth::stores::hiveFileOf(const IQSettings*);
    std::wstring mFilePath;  // empty when the settings object was handed in
    QSettings* mSettings;    // owned exactly when mFilePath is not empty
};
