#include <varnoth/SplittedQSettings.h>

#include "live/live.h"
#include "stores/hive_file.h"

#include <QMetaType>
#include <QSettings>

namespace {

// The removed marker: a delta entry holding this text hides the base entry of the same key.
const QString g_removedflag = QString(varnoth::stores::kRemovedMarker);

varnoth::stores::HiveFileSettings* deltaFile(QSettings* settings)
{
    return static_cast<varnoth::stores::HiveFileSettings*>(settings);
}

bool isRemovedItem(const QVariant& value)
{
    return value.typeId() == QMetaType::QString &&
           value.toString().compare(g_removedflag, Qt::CaseSensitive) == 0;
}

// Stands for "no entry" in a single lookup: no settings file can hold a value of this type.
struct AbsentEntry {};

const QVariant& absentEntry()
{
    static const QVariant absent = QVariant::fromValue(AbsentEntry{});
    return absent;
}


QStringList sortedUnique(QStringList names)
{
    names.removeDuplicates();
    names.sort(Qt::CaseSensitive);
    return names;
}

}  // namespace

CSplittedQSettings::CSplittedQSettings(const std::wstring& baseFilePath, const std::wstring& deltaFilePath)
    : mDeltaFilePath(deltaFilePath), mBaseFilePath(baseFilePath), mBaseSettings(nullptr), mDeltaSettings(nullptr)
{
    mBaseSettings = varnoth::stores::openHiveFile(mBaseFilePath, QStringLiteral("the base file is only read"));
    auto* delta = varnoth::stores::openWritableHiveFile(mDeltaFilePath);
    delta->setUnderlay(mBaseSettings);
    delta->createOnFirstChange();
    mDeltaSettings = delta;
}

CSplittedQSettings::~CSplittedQSettings()
{
    // The delta file's save consults the base (a delta entry's key may live there): it goes first.
    varnoth::stores::closeHiveFile(mDeltaSettings);  // saves pending changes
    mDeltaSettings = nullptr;
    delete mBaseSettings;
    mBaseSettings = nullptr;
    varnoth::stores::noteStoreChanged();
}

bool CSplittedQSettings::contains(const QString& key) const
{
    if (mDeltaSettings) {
        const QVariant delta = mDeltaSettings->value(key, absentEntry());
        if (delta.typeId() != absentEntry().typeId())
            return !isRemovedItem(delta);
    }
    return mBaseSettings && mBaseSettings->contains(key);
}

QVariant CSplittedQSettings::value(const QString& key) const
{
    const QVariant delta = mDeltaSettings ? mDeltaSettings->value(key, QVariant()) : QVariant();
    if (isRemovedItem(delta))
        return QVariant();
    if (!delta.isValid())
        return mBaseSettings ? mBaseSettings->value(key, QVariant()) : QVariant();
    return delta;
}

void CSplittedQSettings::setValue(const QString& key, const QVariant& value)
{
    if (!mDeltaSettings)
        return;
    varnoth::live::ChangeScope change(this, key, false);
    // The delta file holds only differences: a value equal to the base's is no entry at all.
    if (containsKeyValue(mBaseSettings, key, value)) {
        deltaFile(mDeltaSettings)->removeTree(key);
    } else {
        deltaFile(mDeltaSettings)->setEntry(key, value, true);
    }
    varnoth::stores::noteStoreChanged();
}

bool CSplittedQSettings::containsKeyValue(QSettings* settings, const QString& key, const QVariant& value) const
{
    if (!settings || key.isEmpty() || !settings->contains(key))
        return false;
    const QVariant stored = settings->value(key);
    if (stored.typeId() == QMetaType::QString && value.typeId() == QMetaType::QString)
        return stored.toString().compare(value.toString(), Qt::CaseInsensitive) == 0;
    return stored == value;
}

void CSplittedQSettings::remove(const QString& key)
{
    if (!mDeltaSettings)
        return;
    varnoth::live::ChangeScope change(this, key, true);
    // The subtree goes as a whole, also what other processes saved into it meanwhile.
    deltaFile(mDeltaSettings)->noteSubtreeDeleted(key);
    if (containsKey(mBaseSettings, key))
        removeExistedKey(key);
    else
        removeUnexistedKey(key);
    varnoth::stores::noteStoreChanged();
}

bool CSplittedQSettings::containsKey(QSettings* settings, const QString& key) const
{
    if (!settings || key.isEmpty())
        return false;
    if (settings->contains(key))
        return true;
    settings->beginGroup(key);
    const bool nonEmpty = !settings->childKeys().isEmpty() || !settings->childGroups().isEmpty();
    settings->endGroup();
    return nonEmpty;
}

void CSplittedQSettings::removeExistedKey(const QString& key)
{
    if (!mBaseSettings || !mDeltaSettings)
        return;
    if (mBaseSettings->contains(key))
        deltaFile(mDeltaSettings)->setEntry(key, g_removedflag);
    mBaseSettings->beginGroup(key);
    mDeltaSettings->beginGroup(key);

    // Names are taken relative to the groups just entered, so the rule applies again below.
    QStringList groups = mBaseSettings->childGroups() + mDeltaSettings->childGroups();
    groups.removeDuplicates();
    for (const QString& group : groups)
        remove(group);
    QStringList keys = mBaseSettings->childKeys() + mDeltaSettings->childKeys();
    keys.removeDuplicates();
    for (const QString& child : keys)
        remove(child);

    mDeltaSettings->endGroup();
    mBaseSettings->endGroup();
}

void CSplittedQSettings::removeUnexistedKey(const QString& key)
{
    if (!mDeltaSettings)
        return;
    deltaFile(mDeltaSettings)->removeTree(key);
}

QStringList CSplittedQSettings::childKeys(const QString& group) const
{
    if (!mBaseSettings || !mDeltaSettings)
        return QStringList();
    QStringList names = varnoth::stores::listInGroup(mBaseSettings, group, &QSettings::childGroups);
    mDeltaSettings->beginGroup(group);
    for (const QString& name : mDeltaSettings->childGroups()) {
        // A sub-group is hidden by a marker under its own name or in its default-value entry.
        const QVariant deciding = mDeltaSettings->contains(name)
                                      ? mDeltaSettings->value(name)
                                      : mDeltaSettings->value(varnoth::stores::defaultValueEntry(name), QVariant());
        if (isRemovedItem(deciding))
            names.removeAll(name);
        else
            names.append(name);
    }
    mDeltaSettings->endGroup();
    return sortedUnique(names);
}

QStringList CSplittedQSettings::childValues(const QString& group) const
{
    if (!mBaseSettings || !mDeltaSettings)
        return QStringList();
    QStringList names = varnoth::stores::listInGroup(mBaseSettings, group, &QSettings::childKeys);
    mDeltaSettings->beginGroup(group);
    for (const QString& name : mDeltaSettings->childKeys()) {
        if (isRemovedItem(mDeltaSettings->value(name)))
            names.removeAll(name);
        else
            names.append(name);
    }
    mDeltaSettings->endGroup();
    return sortedUnique(names);
}

void CSplittedQSettings::sync()
{
    if (!mDeltaSettings)
        return;
    // The outcome is kept (lastSaveOutcome); the background thread learns it too.
    varnoth::live::storeSaved(this, deltaFile(mDeltaSettings)->save().saved);
    varnoth::stores::noteStoreChanged();
}

QString CSplittedQSettings::fileName() const
{
    return mBaseSettings ? mBaseSettings->fileName() : QString();
}
