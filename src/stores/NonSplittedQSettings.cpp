#include <varnoth/NonSplittedQSettings.h>

#include "stores/hive_file.h"
#include "stores/registry_lock.h"

#include <varnoth/SplittedQSettings.h>

#include <QSettings>

#include <typeinfo>

// Every method holds the registry lock, so that a host may call the store beside the library's
// thread, which saves and reloads it. Only a file that may be written is moved aside when it does
// not parse.
CNonSplittedQSettings::CNonSplittedQSettings(const std::wstring& path) : CNonSplittedQSettings(path, QString()) {}

CNonSplittedQSettings::CNonSplittedQSettings(const std::wstring& path, const QString& refusal)
    : mFilePath(path), mFile(nullptr)
{
    VARNOTH_LOCK_REGISTRY();
    if (!path.empty()) {
        mFile = varnoth::stores::openWritableHiveFile(path, refusal);
        mFile->setOwner(this);
    }
}

CNonSplittedQSettings::CNonSplittedQSettings(QSettings* settings) : mSettings(settings) {}

CNonSplittedQSettings::~CNonSplittedQSettings()
{
    VARNOTH_LOCK_REGISTRY();
    if (!mFilePath.empty() && mFile) {
        varnoth::stores::closeHiveFile(mFile);  // saves pending changes
        mFile = nullptr;
        varnoth::stores::noteStoreChanged();
    }
}

bool CNonSplittedQSettings::contains(const QString& key) const
{
    VARNOTH_LOCK_REGISTRY();
    if (!mFilePath.empty())
        return mFile && mFile->contains(key);
    return mSettings && mSettings->contains(key);
}

void CNonSplittedQSettings::setValue(const QString& key, const QVariant& value)
{
    VARNOTH_LOCK_REGISTRY();
    if (!mSettings)
        return;
    varnoth::stores::ChangeReport change(this, key, false);
    if (!mFilePath.empty())
        mFile->setEntry(key, value);
    else
        mSettings->setValue(key, value);
    varnoth::stores::noteStoreChanged();
}

QVariant CNonSplittedQSettings::value(const QString& key) const
{
    VARNOTH_LOCK_REGISTRY();
    if (!mSettings)
        return QVariant(0u);
    return !mFilePath.empty() ? mFile->value(key) : mSettings->value(key, QVariant());
}

void CNonSplittedQSettings::remove(const QString& key)
{
    VARNOTH_LOCK_REGISTRY();
    if (!mSettings)
        return;
    varnoth::stores::ChangeReport change(this, key, true);
    if (!mFilePath.empty()) {
        mFile->removeTree(key);
    } else {
        mSettings->beginGroup(key);
        mSettings->remove(QString());
        mSettings->endGroup();
    }
    varnoth::stores::noteStoreChanged();
}

QStringList CNonSplittedQSettings::childKeys(const QString& group) const
{
    VARNOTH_LOCK_REGISTRY();
    if (!mSettings)
        return QStringList();
    return !mFilePath.empty() ? mFile->childGroups(group)
                              : varnoth::stores::listInGroup(mSettings, group, &QSettings::childGroups);
}

QStringList CNonSplittedQSettings::childValues(const QString& group) const
{
    VARNOTH_LOCK_REGISTRY();
    if (!mSettings)
        return QStringList();
    return !mFilePath.empty() ? mFile->childKeys(group)
                              : varnoth::stores::listInGroup(mSettings, group, &QSettings::childKeys);
}

// The outcome is kept by the file (lastSaveOutcome) and reported by it; the interface stays void.
void CNonSplittedQSettings::sync()
{
    VARNOTH_LOCK_REGISTRY();
    if (!mSettings)
        return;
    if (!mFilePath.empty()) {
        mFile->save();
        return;
    }
    mSettings->sync();
    varnoth::stores::reportSaved(this, varnoth::stores::SaveOutcome{mSettings->status() == QSettings::NoError,
                                                                    mSettings->fileName(), QString()});
    varnoth::stores::noteStoreChanged();  // the host's QSettings also reloads what others saved
}

QString CNonSplittedQSettings::fileName() const
{
    VARNOTH_LOCK_REGISTRY();
    if (!mSettings)
        return QString();
    return !mFilePath.empty() ? mFile->path() : mSettings->fileName();
}

varnoth::stores::HiveFileSettings* varnoth::stores::hiveFileOf(const IQSettings* store)
{
    // The user hive's own type first, without a cast's walk of the class tree: every key creation
    // and listing asks.
    if (store && typeid(*store) == typeid(CSplittedQSettings))
        return static_cast<const CSplittedQSettings*>(store)->mDeltaSettings;
    if (const auto* single = dynamic_cast<const CNonSplittedQSettings*>(store))
        return single->mFilePath.empty() ? nullptr : single->mFile;
    if (const auto* layered = dynamic_cast<const CSplittedQSettings*>(store))
        return layered->mDeltaSettings;
    return nullptr;
}
