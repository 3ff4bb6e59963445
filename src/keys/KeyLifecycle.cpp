// Key creation, with every missing ancestor, and deletion of keys and values with their subtrees.
#include "keys/keys_p.h"
#include "stores/registry_lock.h"

#include <meskar/meskar.h>

using namespace varnoth::keys;

namespace {

QString defaultValueEntry(const QString& path)
{
    return path.endsWith(u'/') ? path + u'@' : path + QStringLiteral("/@");
}

}  // namespace

unsigned int CRegSettings::CreateKey(const wchar_t* subkey, unsigned int* disposition)
{
    VARNOTH_LOCK_REGISTRY();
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
    if (!name || !*name)
        return kNotFound;
    const QString full = GetFullKey(name);
    if (IsLocalMachineReadonly()) {
        MESKAR_LOG(kLogError, "Try to delete key: %s at LOCAL_MACHINE!", full.toUtf8().constData());
        return kAccessDenied;
    }
    mStore->remove(full);
    mTimeOfLastChange = GetTickCount();
    MESKAR_LOG(kLogInfo, "Try to delete key: %s", full.toUtf8().constData());
    return kSuccess;
}
