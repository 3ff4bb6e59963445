#include <varnoth/NonSplittedQSettings.h>

#include "live/live.h"
#include "stores/hive_file.h"

#include <varnoth/SplittedQSettings.h>

#include <QSettings>

namespace {

varnoth::stores::HiveFileSettings* ownFile(const std::wstring& path, QSettings* settings)
{
    return path.empty() ? nullptr : static_cast<varnoth::stores::HiveFileSettings*>(settings);
}

}  // namespace

// The machine hive is written only in machine-edit mode, decided once, here: every save path
// (sync, destruction, QSettings' own deferred save) goes through the settings object's rule.
// Only a file that may be written is moved aside when it does not parse.
CNonSplittedQSettings::CNonSplittedQSettings(const std::wstring& path) : mFilePath(path), mSettings(nullptr)
{
    mSettings = varnoth::stores::openWritableHiveFile(
        path, varnoth::stores::machineEditMode()
                  ? QString()
                  : QStringLiteral("the machine hive is written only in machine-edit mode"));
}

CNonSplittedQSettings::CNonSplittedQSettings(QSettings* settings) : mSettings(settings) {}

CNonSplittedQSettings::~CNonSplittedQSettings()
{
    if (!mFilePath.empty() && mSettings) {
        varnoth::stores::closeHiveFile(mSettings);  // saves pending changes
        mSettings = nullptr;
        varnoth::stores::noteStoreChanged();
    }
}

bool CNonSplittedQSettings::contains(const QString& key) const
{
    return mSettings && mSettings->contains(key);
}

void CNonSplittedQSettings::setValue(const QString& key, const QVariant& value)
{
    if (!mSettings)
        return;
    varnoth::live::ChangeScope change(this, key, false);
    if (auto* file = ownFile(mFilePath, mSettings)) {
        file->setEntry(key, value, true);
    } else {
        mSettings->setValue(key, value);
    }
    varnoth::stores::noteStoreChanged();
}

QVariant CNonSplittedQSettings::value(const QString& key) const
{
    if (!mSettings)
        return QVariant(0u);
    return mSettings->value(key, QVariant());
}

void CNonSplittedQSettings::remove(const QString& key)
{
    if (!mSettings)
        return;
    varnoth::live::ChangeScope change(this, key, true);
    if (auto* file = ownFile(mFilePath, mSettings)) {
        file->removeTree(key);
    } else {
        mSettings->beginGroup(key);
        mSettings->remove(QString());
        mSettings->endGroup();
    }
    varnoth::stores::noteStoreChanged();
}

QStringList CNonSplittedQSettings::childKeys(const QString& group) const
{
    return mSettings ? varnoth::stores::listInGroup(mSettings, group, &QSettings::childGroups) : QStringList();
}

QStringList CNonSplittedQSettings::childValues(const QString& group) const
{
    return mSettings ? varnoth::stores::listInGroup(mSettings, group, &QSettings::childKeys) : QStringList();
}

// The outcome is kept by the settings object (lastSaveOutcome); the interface stays void.
void CNonSplittedQSettings::sync()
{
    if (!mSettings)
        return;
    if (auto* file = ownFile(mFilePath, mSettings)) {
        varnoth::live::storeSaved(this, file->save().saved);
    } else {
        mSettings->sync();
        varnoth::live::storeSaved(this, mSettings->status() == QSettings::NoError);
    }
    varnoth::stores::noteStoreChanged();  // a save also reloads what other processes saved
}

QString CNonSplittedQSettings::fileName() const
{
    return mSettings ? mSettings->fileName() : QString();
}

varnoth::stores::HiveFileSettings* varnoth::stores::hiveFileOf(const IQSettings* store)
{
    if (const auto* single = dynamic_cast<const CNonSplittedQSettings*>(store))
        return ownFile(single->mFilePath, single->mSettings);
    if (const auto* layered = dynamic_cast<const CSplittedQSettings*>(store))
        return static_cast<HiveFileSettings*>(layered->mDeltaSettings);
    return nullptr;
}
