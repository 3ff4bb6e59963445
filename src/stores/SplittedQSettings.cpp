#include <varnoth/SplittedQSettings.h>

#include "stores/hive_file.h"
#include "stores/registry_lock.h"

#include <QMetaType>
#include <QSettings>

namespace {

// The removed marker: a delta entry holding this text hides the base entry of the same key.
const QString g_removedflag = QString(varnoth::stores::kRemovedMarker);

bool isRemovedItem(const QVariant& value)
{
    return value.typeId() == QMetaType::QString &&
           value.toString().compare(g_removedflag, Qt::CaseSensitive) == 0;
}

QStringList sortedUnique(QStringList names)
{
    names.removeDuplicates();
    names.sort(Qt::CaseSensitive);
    return names;
}

QString joined(const QString& group, const QString& name) { return group.isEmpty() ? name : group + u'/' + name; }

bool sameValue(const QVariant& stored, const QVariant& value)
{
    if (stored.typeId() == QMetaType::QString && value.typeId() == QMetaType::QString)
        return stored.toString().compare(value.toString(), Qt::CaseInsensitive) == 0;
    return stored == value;
}

}  // namespace

// Every method holds the registry lock, so that a host may call the store beside the library's
// thread, which saves and reloads it.
CSplittedQSettings::CSplittedQSettings(const std::wstring& baseFilePath, const std::wstring& deltaFilePath)
    : mDeltaFilePath(deltaFilePath), mBaseFilePath(baseFilePath), mBaseSettings(nullptr), mDeltaSettings(nullptr)
{
    VARNOTH_LOCK_REGISTRY();
    mBaseSettings = varnoth::stores::openHiveFile(mBaseFilePath, QStringLiteral("the base file is only read"));
    mDeltaSettings = varnoth::stores::openWritableHiveFile(mDeltaFilePath);
    mDeltaSettings->setUnderlay(mBaseSettings);
    mDeltaSettings->createOnFirstChange();
    mDeltaSettings->setOwner(this);
}

CSplittedQSettings::~CSplittedQSettings()
{
    VARNOTH_LOCK_REGISTRY();
    // The delta file's save consults the base (a delta entry's key may live there): it goes first.
    varnoth::stores::closeHiveFile(mDeltaSettings);  // saves pending changes
    mDeltaSettings = nullptr;
    varnoth::stores::closeHiveFile(mBaseSettings);
    mBaseSettings = nullptr;
    varnoth::stores::noteStoreChanged();
}

bool CSplittedQSettings::contains(const QString& key) const
{
    VARNOTH_LOCK_REGISTRY();
    if (mDeltaSettings) {
        if (const QVariant* delta = mDeltaSettings->find(key))
            return !isRemovedItem(*delta);
    }
    return mBaseSettings && mBaseSettings->contains(key);
}

QVariant CSplittedQSettings::value(const QString& key) const
{
    VARNOTH_LOCK_REGISTRY();
    // An invalid delta entry (a key's default entry holding nothing) lets the base's show.
    const QVariant* delta = mDeltaSettings ? mDeltaSettings->find(key) : nullptr;
    if (delta && delta->isValid())
        return isRemovedItem(*delta) ? QVariant() : *delta;
    return mBaseSettings ? mBaseSettings->value(key) : QVariant();
}

void CSplittedQSettings::setValue(const QString& key, const QVariant& value)
{
    VARNOTH_LOCK_REGISTRY();
    if (!mDeltaSettings)
        return;
    varnoth::stores::ChangeReport change(this, key, false);
    // The delta file holds only differences: a value equal to the base's is no entry at all.
    const QVariant* base = mBaseSettings && !key.isEmpty() ? mBaseSettings->find(key) : nullptr;
    if (base && sameValue(*base, value))
        mDeltaSettings->removeTree(key);
    else
        mDeltaSettings->setEntry(key, value);
    varnoth::stores::noteStoreChanged();
}

bool CSplittedQSettings::containsKeyValue(QSettings* settings, const QString& key, const QVariant& value) const
{
    VARNOTH_LOCK_REGISTRY();
    if (!settings || key.isEmpty() || !settings->contains(key))
        return false;
    return sameValue(settings->value(key), value);
}

void CSplittedQSettings::remove(const QString& key)
{
    VARNOTH_LOCK_REGISTRY();
    if (!mDeltaSettings)
        return;
    varnoth::stores::ChangeReport change(this, key, true);
    // The subtree goes as a whole, also what other processes saved into it meanwhile.
    mDeltaSettings->removeTree(key);
    if (mBaseSettings && !key.isEmpty() && (mBaseSettings->contains(key) || mBaseSettings->hasChildren(key)))
        removeExistedKey(key);
    varnoth::stores::noteStoreChanged();
}

bool CSplittedQSettings::containsKey(QSettings* settings, const QString& key) const
{
    VARNOTH_LOCK_REGISTRY();
    if (!settings || key.isEmpty())
        return false;
    if (settings->contains(key))
        return true;
    settings->beginGroup(key);
    const bool nonEmpty = !settings->childKeys().isEmpty() || !settings->childGroups().isEmpty();
    settings->endGroup();
    return nonEmpty;
}

// What the base file holds at and below key is hidden by markers in the delta file.
void CSplittedQSettings::removeExistedKey(const QString& key)
{
    VARNOTH_LOCK_REGISTRY();
    if (!mBaseSettings || !mDeltaSettings)
        return;
    if (mBaseSettings->contains(key))
        mDeltaSettings->setEntry(key, g_removedflag);
    for (const QString& group : mBaseSettings->childGroups(key))
        removeExistedKey(joined(key, group));
    for (const QString& child : mBaseSettings->childKeys(key))
        mDeltaSettings->setEntry(joined(key, child), g_removedflag);
}

void CSplittedQSettings::removeUnexistedKey(const QString& key)
{
    VARNOTH_LOCK_REGISTRY();
    if (mDeltaSettings)
        mDeltaSettings->removeTree(key);
}

QStringList CSplittedQSettings::childKeys(const QString& group) const
{
    VARNOTH_LOCK_REGISTRY();
    if (!mBaseSettings || !mDeltaSettings)
        return QStringList();
    QStringList names = mBaseSettings->childGroups(group);
    if (mDeltaSettings->isEmpty())
        return names;  // sorted, each once
    for (const QString& name : mDeltaSettings->childGroups(group)) {
        // A sub-group is hidden by a marker under its own name or in its default-value entry.
        const QString path = joined(group, name);
        const QVariant deciding = mDeltaSettings->contains(path)
                                      ? mDeltaSettings->value(path)
                                      : mDeltaSettings->value(varnoth::stores::defaultValueEntry(path));
        if (isRemovedItem(deciding))
            names.removeAll(name);
        else
            names.append(name);
    }
    return sortedUnique(names);
}

QStringList CSplittedQSettings::childValues(const QString& group) const
{
    VARNOTH_LOCK_REGISTRY();
    if (!mBaseSettings || !mDeltaSettings)
        return QStringList();
    // One ordered walk of both files, the delta's markers hiding what they cover.
    QStringList names;
    const varnoth::stores::NamedValues values = mDeltaSettings->childValuesWithData(group);
    names.reserve(qsizetype(values.size()));
    for (const auto& value : values) names.append(value.first);
    return names;
}

// The outcome is kept (lastSaveOutcome) and reported by the delta file's save.
void CSplittedQSettings::sync()
{
    VARNOTH_LOCK_REGISTRY();
    if (mDeltaSettings)
        mDeltaSettings->save();
}

QString CSplittedQSettings::fileName() const
{
    VARNOTH_LOCK_REGISTRY();
    return mBaseSettings ? mBaseSettings->path() : QString();
}
