#include <varnoth/NonSplittedQSettings.h>

#include "live/live.h"
#include "stores/store_support.h"

#include <QSettings>

#include <cstdlib>

namespace {

// The machine hive is written only in machine-edit mode; only then must a file that does not
// parse be kept from being overwritten.
bool machineEditMode() { return std::getenv("QUARN_MORV_LMEDITMODE") != nullptr; }


}  // namespace

CNonSplittedQSettings::CNonSplittedQSettings(const std::wstring& path) : mFilePath(path), mSettings(nullptr)
{
    if (machineEditMode())
        varnoth::stores::quarantineUnparsableHiveFile(QString::fromStdWString(path));
    mSettings = varnoth::stores::openHiveFile(path);
}

CNonSplittedQSettings::CNonSplittedQSettings(QSettings* settings) : mSettings(settings) {}

CNonSplittedQSettings::~CNonSplittedQSettings()
{
    if (!mFilePath.empty() && mSettings) {
        varnoth::stores::clearAbandonedSaveLock(mSettings->fileName());
        delete mSettings;  // saves pending changes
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
    mSettings->setValue(key, value);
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
    mSettings->beginGroup(key);
    mSettings->remove(QString());
    mSettings->endGroup();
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

void CNonSplittedQSettings::sync()
{
    if (!mSettings)
        return;
    varnoth::stores::clearAbandonedSaveLock(mSettings->fileName());
    mSettings->sync();
    varnoth::live::storeSaved(this, mSettings->status() == QSettings::NoError);
    varnoth::stores::noteStoreChanged();  // a save also reloads what other processes saved
}

QString CNonSplittedQSettings::fileName() const
{
    return mSettings ? mSettings->fileName() : QString();
}
