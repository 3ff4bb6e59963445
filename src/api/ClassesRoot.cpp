// The merged HKEY_CLASSES_ROOT view, as a store over the two hive stores. It holds no pointer to
// them: each call takes the hive slots as they are, so a hive store torn down (termination,
// isolation) is never reached through it.
#include "api/classes_root.h"

#include <varnoth/QvVirtualReg.h>
#include <varnoth/RegistryLifetime.h>

#include "hives/hive_slots.h"
#include "stores/registry_lock.h"

#include <cwchar>

namespace varnoth::api {
namespace {

const QString kRootName = QStringLiteral("HKEY_CLASSES_ROOT");
const QString kUserClasses = QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/CLASSES");
const QString kMachineClasses = QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/CLASSES");

// The rest of a merged-view settings key after its root name ("" for the root, "/..." below it),
// or false for a key outside the view.
bool restOf(const QString& key, QStringView* rest)
{
    if (!key.startsWith(kRootName, Qt::CaseInsensitive))
        return false;
    if (key.size() > kRootName.size() && key.at(kRootName.size()) != u'/')
        return false;
    *rest = QStringView(key).mid(kRootName.size());
    return true;
}

QString onSide(const QString& side, QStringView rest)
{
    QString key;
    key.reserve(side.size() + rest.size());
    key += side;
    key += rest;
    return key;
}

// A hive store, made on first use as a key object of that hive would make it.
IQSettings* hive(bool machine)
{
    IQSettings* store = hives::hiveStoreIfOpen(machine);
    if (store || hives::isRegistryTerminated())
        return store;
    delete NewRegSettings(machine ? L"HKEY_LOCAL_MACHINE" : L"HKEY_CURRENT_USER", machine, false);
    return hives::hiveStoreIfOpen(machine);
}

QString parentGroup(const QString& key)
{
    const qsizetype slash = key.lastIndexOf(u'/', key.endsWith(u'/') ? key.size() - 2 : key.size() - 1);
    return slash <= 0 ? QString() : key.left(slash);
}

class ClassesStore final : public IQSettings {
public:
    bool contains(const QString& key) const override
    {
        QStringView rest;
        if (!restOf(key, &rest))
            return false;
        IQSettings* user = hive(false);
        if (user && user->contains(onSide(kUserClasses, rest)))
            return true;
        IQSettings* machine = hive(true);
        return machine && machine->contains(onSide(kMachineClasses, rest));
    }

    QVariant value(const QString& key) const override
    {
        QStringView rest;
        if (!restOf(key, &rest))
            return QVariant();
        if (IQSettings* user = hive(false)) {
            const QVariant mine = user->value(onSide(kUserClasses, rest));
            if (mine.isValid())
                return mine;
        }
        IQSettings* machine = hive(true);
        return machine ? machine->value(onSide(kMachineClasses, rest)) : QVariant();
    }

    // A write to a class that only the machine has makes the user's key, with its ancestors, so
    // that the user's side stays a tree of existing keys.
    void setValue(const QString& key, const QVariant& value) override
    {
        QStringView rest;
        IQSettings* user = hive(false);
        if (!restOf(key, &rest) || !user)
            return;
        const QString target = onSide(kUserClasses, rest);
        for (QString group = parentGroup(target); !group.isEmpty(); group = parentGroup(group)) {
            const QString entry = group.endsWith(u'/') ? group + u'@' : group + QStringLiteral("/@");
            if (entry != target && !user->contains(entry))
                user->setValue(entry, QVariant());
        }
        user->setValue(target, value);
    }

    void remove(const QString& key) override
    {
        QStringView rest;
        IQSettings* user = hive(false);
        if (restOf(key, &rest) && !rest.isEmpty() && rest != QLatin1String("/") && user)
            user->remove(onSide(kUserClasses, rest));
    }

    QStringList childKeys(const QString& group) const override { return merged(group, &IQSettings::childKeys); }
    QStringList childValues(const QString& group) const override
    {
        return merged(group, &IQSettings::childValues);
    }

    void sync() override
    {
        if (IQSettings* user = hives::hiveStoreIfOpen(false))
            user->sync();
    }

    QString fileName() const override
    {
        IQSettings* user = hives::hiveStoreIfOpen(false);
        return user ? user->fileName() : QString();
    }

private:
    // The user's names first, then the machine's that the user lacks.
    QStringList merged(const QString& group, QStringList (IQSettings::*list)(const QString&) const) const
    {
        QStringView rest;
        if (!restOf(group, &rest))
            return {};
        QStringList names;
        if (IQSettings* user = hive(false))
            names = (user->*list)(onSide(kUserClasses, rest));
        if (IQSettings* machine = hive(true)) {
            const QStringList theirs = (machine->*list)(onSide(kMachineClasses, rest));
            for (const QString& name : theirs) {
                if (!names.contains(name, Qt::CaseInsensitive))
                    names.append(name);
            }
        }
        return names;
    }
};

}  // namespace

bool isClassesPath(const wchar_t* path)
{
    const std::size_t length = std::wcslen(kClassesRootName);
    if (!path || std::wcsncmp(path, kClassesRootName, length) != 0)
        return false;
    return path[length] == 0 || path[length] == L'\\' || path[length] == L'/';
}

IQSettings* classesStore()
{
    static ClassesStore* store = new ClassesStore;  // never destroyed: key objects may point here
    return store;
}

CRegSettings* newClassesKey(const wchar_t* path, bool caseSensitive)
{
    VARNOTH_LOCK_REGISTRY();
    if (hives::isRegistryTerminated())
        return nullptr;
    return new CRegSettings(path, classesStore(), caseSensitive);
}

bool isClassesKeyStale(const CRegSettings* object)
{
    return object->store() == classesStore() && hives::isRegistryTerminated();
}

QString storedPathOf(const CRegSettings* object)
{
    QString path = object->key().toUpper();
    while (path.endsWith(u'/'))
        path.chop(1);
    QStringView rest;
    if (object->store() == classesStore() && restOf(path, &rest))
        return onSide(kUserClasses, rest);
    return path;
}

}  // namespace varnoth::api
