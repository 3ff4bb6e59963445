// Key creation, with every missing ancestor, deletion of keys and values with their subtrees, and
// the tree operations built on them.
#include "keys/keys_p.h"
#include "stores/hive_format.h"
#include "stores/registry_lock.h"

#include <meskar/meskar.h>

using namespace varnoth::keys;
using varnoth::stores::defaultValueEntry;
using varnoth::stores::kDefaultEntry;

namespace {

// Whether a name ends in the default-value entry ("@", "SUB/@"): removing that entry would leave
// a key's values without their key.
bool namesDefaultEntry(QString nice)
{
    while (nice.endsWith(u'/'))
        nice.chop(1);
    return nice == kDefaultEntry || nice.endsWith(u'/' + kDefaultEntry);
}

}  // namespace

unsigned int CRegSettings::CreateKey(const wchar_t* subkey, unsigned int* disposition)
{
    VARNOTH_LOCK_REGISTRY();
    if (isSeparatorsOnly(subkey))
        subkey = nullptr;  // the key itself
    const QString full = GetFullKey(subkey);
    MESKAR_LOG(kLogInfo, "Try to creat key: %s", full.toUtf8().constData());

    // Ancestors, from the nearest one up to the hive's root name.
    for (QString parent = GetParentKey(full); !parent.isEmpty(); parent = GetParentKey(parent)) {
        const QString entry = defaultValueEntry(parent);
        if (!mStore->contains(entry))
            CreateAKey(entry);
    }

    const bool existedAsEntry = mStore->contains(full);
    if (!existedAsEntry) {
        const QString entry = defaultValueEntry(full);
        if (!mStore->contains(entry))
            CreateAKey(entry);
    }

    // The whole path is kept, however long: a path cut short would name another key.
    if (mKey != full)
        retarget(full);
    if (disposition)
        *disposition = existedAsEntry ? kOpenedExistingKey : kCreatedNewKey;
    return kSuccess;
}

unsigned int CRegSettings::CreateAKey(QString entry)
{
    VARNOTH_LOCK_REGISTRY();
    MESKAR_LOG(kLogInfo, "Try to creat key: %s", entry.toUtf8().constData());
    if (mStore->contains(entry))
        return kSuccess;
    if (IsLocalMachineReadonly()) {
        MESKAR_LOG(kLogError, "Try to create key: %s at LOCAL_MACHINE!", entry.toUtf8().constData());
        return kAccessDenied;
    }
    writeEntry(mStore, entry, QVariant());
    mTimeOfLastChange = GetTickCount();
    return kSuccess;
}

unsigned int CRegSettings::DeleteKey(const wchar_t* name)
{
    VARNOTH_LOCK_REGISTRY();
    // Neither the key itself nor its root is ever deleted through a name.
    if (!name || !*name || isSeparatorsOnly(name))
        return kNotFound;
    const QString nice = ToNiceKey(name);
    if (namesDefaultEntry(nice))
        return kNotFound;
    const QString full = fullKeyOf(nice);
    if (IsLocalMachineReadonly()) {
        MESKAR_LOG(kLogError, "Try to delete key: %s at LOCAL_MACHINE!", full.toUtf8().constData());
        return kAccessDenied;
    }
    mStore->remove(full);
    mTimeOfLastChange = GetTickCount();
    markKeysDeleted(mStore, full);
    MESKAR_LOG(kLogInfo, "Try to delete key: %s", full.toUtf8().constData());
    return kSuccess;
}

unsigned int varnoth::keys::deleteKeyItself(CRegSettings& key)
{
    VARNOTH_LOCK_REGISTRY();
    const QString full = key.GetFullKey(nullptr);
    if (key.GetParentKey(full).isEmpty())
        return kNotFound;
    if (key.IsLocalMachineReadonly()) {
        MESKAR_LOG(kLogError, "Try to delete key: %s at LOCAL_MACHINE!", full.toUtf8().constData());
        return kAccessDenied;
    }
    key.store()->remove(full);
    CRegSettings::mTimeOfLastChange = GetTickCount();
    markKeysDeleted(key.store(), full);
    MESKAR_LOG(kLogInfo, "Try to delete key: %s", full.toUtf8().constData());
    return kSuccess;
}

unsigned int varnoth::keys::emptyKey(CRegSettings& key)
{
    VARNOTH_LOCK_REGISTRY();
    // Refused before anything changes: the default value counts as much as the named ones.
    if (key.IsLocalMachineReadonly())
        return kAccessDenied;
    const QString path = key.GetFullKey(nullptr);
    IQSettings* store = key.store();
    const QStringList names = store->childKeys(path) + store->childValues(path);
    for (const QString& name : names) {
        if (name == kDefaultEntry)
            continue;
        if (const unsigned int result = key.DeleteKey(name.toStdWString().c_str()))
            return result;
    }
    deleteDefaultValue(key);  // a key without a default value is empty already
    return kSuccess;
}
