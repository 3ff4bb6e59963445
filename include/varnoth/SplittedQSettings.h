// The layered hive store (the user hive).
//
// Two property-list files: the base file, shipped with the application and only ever read, and
// the delta file, the current user's, the single writer. Reads look in the delta file first,
// then in the base file. Deleting what the base file holds writes a removed marker under the
// same key into the delta file; a marker hides the base entry from every read and listing.
#pragma once

#include <varnoth/IQSettings.h>

#include <string>

class QSettings;

class VARNOTH_EXPORT CSplittedQSettings : public IQSettings {
public:
    CSplittedQSettings(const std::wstring& baseFilePath, const std::wstring& deltaFilePath);
    ~CSplittedQSettings() override;

    CSplittedQSettings(const CSplittedQSettings&) = delete;
    CSplittedQSettings& operator=(const CSplittedQSettings&) = delete;

    bool contains(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    QVariant value(const QString& key) const override;
    void remove(const QString& key) override;
    QStringList childKeys(const QString& group) const override;
    QStringList childValues(const QString& group) const override;
    void sync() override;
    // The base file's name; the delta file is not reported.
    QString fileName() const override;

    // Whether a settings object holds key with value (texts compared without case), or holds
    // anything at or below key.
    bool containsKeyValue(QSettings* settings, const QString& key, const QVariant& value) const;
    bool containsKey(QSettings* settings, const QString& key) const;
    void removeExistedKey(const QString& key);
    void removeUnexistedKey(const QString& key);

private:
    friend varnoth::stores::HiveFileSettings* varnoth::stores::hiveFileOf(const IQSettings*);

    std::wstring mDeltaFilePath;
    std::wstring mBaseFilePath;
    varnoth::stores::HiveFileSettings* mBaseSettings;
    varnoth::stores::HiveFileSettings* mDeltaSettings;
};
