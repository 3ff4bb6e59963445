// The HKEY_CLASSES_ROOT view over the two hive stores: see classes_root_store.h.
#include "stores/classes_root_store.h"

#include "stores/hive_format.h"

namespace varnoth::stores {
namespace {

const QString kRootName = QStringLiteral("HKEY_CLASSES_ROOT");
const QString kUserClasses = QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/CLASSES");
const QString kMachineClasses = QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/CLASSES");

const QString& sidePrefix(bool machine) { return machine ? kMachineClasses : kUserClasses; }

// The rest of a settings key after prefix ("" for prefix itself, "/..." below it), or false for
// a key outside it.
bool restAfter(const QString& prefix, const QString& key, QStringView* rest)
{
    if (!key.startsWith(prefix, Qt::CaseInsensitive))
        return false;
    if (key.size() > prefix.size() && key.at(prefix.size()) != u'/')
        return false;
    *rest = QStringView(key).mid(prefix.size());
    return true;
}

QString joined(const QString& prefix, QStringView rest)
{
    QString key;
    key.reserve(prefix.size() + rest.size());
    key += prefix;
    key += rest;
    return key;
}

QString keyOf(const QString& entry)
{
    const qsizetype slash = entry.lastIndexOf(u'/');
    return slash < 0 ? QString() : entry.left(slash);
}

}  // namespace

ClassesRootStore::ClassesRootStore(SideStore side, MakeUserKey makeUserKey) : mSide(side), mMakeUserKey(makeUserKey)
{
    live::addView(this);
}

bool ClassesRootStore::contains(const QString& key) const
{
    QStringView rest;
    if (!restAfter(kRootName, key, &rest))
        return false;
    IQSettings* user = mSide(false);
    if (user && user->contains(joined(kUserClasses, rest)))
        return true;
    IQSettings* machine = mSide(true);
    return machine && machine->contains(joined(kMachineClasses, rest));
}

QVariant ClassesRootStore::value(const QString& key) const
{
    QStringView rest;
    if (!restAfter(kRootName, key, &rest))
        return QVariant();
    if (IQSettings* user = mSide(false)) {
        const QVariant mine = user->value(joined(kUserClasses, rest));
        if (mine.isValid())
            return mine;
    }
    IQSettings* machine = mSide(true);
    return machine ? machine->value(joined(kMachineClasses, rest)) : QVariant();
}

// A write to a class that only the machine has needs the user's key first (for the key's own
// entry, its parent), so that the user's side stays a tree of existing keys: the key layer makes it.
void ClassesRootStore::setValue(const QString& key, const QVariant& value)
{
    QStringView rest;
    IQSettings* user = mSide(false);
    if (!restAfter(kRootName, key, &rest) || !user)
        return;
    const QString target = joined(kUserClasses, rest);
    const QString owner = keyOf(target);
    const QString needed = target.endsWith(u'/' + kDefaultEntry) ? keyOf(owner) : owner;
    if (!needed.isEmpty() && !user->contains(defaultValueEntry(needed)))
        mMakeUserKey(needed);
    user->setValue(target, value);
}

void ClassesRootStore::remove(const QString& key)
{
    QStringView rest;
    IQSettings* user = mSide(false);
    if (restAfter(kRootName, key, &rest) && !rest.isEmpty() && rest != QLatin1String("/") && user)
        user->remove(joined(kUserClasses, rest));
}

QStringList ClassesRootStore::childKeys(const QString& group) const { return merged(group, &IQSettings::childKeys); }

QStringList ClassesRootStore::childValues(const QString& group) const
{
    return merged(group, &IQSettings::childValues);
}

void ClassesRootStore::sync()
{
    if (IQSettings* user = mSide(false))
        user->sync();
}

QString ClassesRootStore::fileName() const
{
    IQSettings* user = mSide(false);
    return user ? user->fileName() : QString();
}

QString ClassesRootStore::viewPathOf(bool machine, const QString& hivePath) const
{
    QStringView rest;
    return restAfter(sidePrefix(machine), hivePath, &rest) ? joined(kRootName, rest) : QString();
}

QString ClassesRootStore::hivePathOf(bool machine, const QString& viewPath) const
{
    QStringView rest;
    return restAfter(kRootName, viewPath, &rest) ? joined(sidePrefix(machine), rest) : QString();
}

// Both sides' names, each once (the user's spelling where both have it), in the order of the
// hive stores' own lists.
QStringList ClassesRootStore::merged(const QString& group, QStringList (IQSettings::*list)(const QString&) const) const
{
    QStringView rest;
    if (!restAfter(kRootName, group, &rest))
        return {};
    QStringList names;
    if (IQSettings* user = mSide(false))
        names = (user->*list)(joined(kUserClasses, rest));
    if (IQSettings* machine = mSide(true)) {
        for (const QString& name : (machine->*list)(joined(kMachineClasses, rest))) {
            if (!names.contains(name, Qt::CaseInsensitive))
                names.append(name);
        }
    }
    names.sort(Qt::CaseSensitive);
    return names;
}

}  // namespace varnoth::stores
