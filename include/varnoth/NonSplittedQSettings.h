// The single-file hive store: one property-list file that it reads and writes (the machine hive
// is one, made with its read-only rule), or a settings object of the host's.
#pragma once

#include <varnoth/IQSettings.h>

#include <string>

class QSettings;

class VARNOTH_EXPORT CNonSplittedQSettings : public IQSettings {
public:
    // Opens the property-list file at path; sync() and destruction write it.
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
    friend IQSettings* varnoth::stores::openMachineHive(const std::wstring&);
    // A file that the store never writes, for refusal's reason.
    CNonSplittedQSettings(const std::wstring& path, const QString& refusal);

    std::wstring mFilePath;  // empty when the settings object was handed in
    union {
        QSettings* mSettings;                      // the host's, when mFilePath is empty
        varnoth::stores::HiveFileSettings* mFile;  // the store's own file otherwise
    };
};
