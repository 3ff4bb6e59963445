// Key creation, with every missing ancestor, deletion of keys and values with their subtrees, and
// the tree operations built on them.
#include "keys/keys_p.h"
#include "stores/hive_format.h"
#include "stores/registry_lock.h"
#include "stores/store_support.h"

#include <meskar/meskar.h>

#include <cstdint>

using namespace varnoth::keys;
using varnoth::stores::defaultValueEntry;
using varnoth::stores::kDefaultEntry;

namespace {

// Whether a path ends in the default-value entry ("@", "KEY/SUB/@"): removing that entry would
// leave a key's values without their key.
bool namesDefaultEntry(const QString& path)
{
    qsizetype end = path.size();
    while (end > 0 && path[end - 1] == u'/')
        --end;
    return end > 0 && path[end - 1] == u'@' && (end == 1 || path[end - 2] == u'/');
}

// A path in the one form the store also gives it: what is known about it can be compared by text.
bool isPlainPath(const QString& path)
{
    return !path.isEmpty() && varnoth::stores::inSettingsForm(path);
}

bool isAtOrUnder(const QString& path, QStringView ancestor)
{
    return path.startsWith(ancestor) && (path.size() == ancestor.size() || path[ancestor.size()] == u'/');
}

// The key most recently created or found by CreateKey, whose entries and ancestors' entries
// exist: creating its siblings or subkeys need not ask the store about them again. A deletion
// through the key layer cuts it back to what the deletion left; any other change that could
// remove entries voids it (entriesStillKnown). Guarded by the registry lock.
struct KnownKey {
    const IQSettings* store = nullptr;
    QString path;
    std::uint64_t generation = 0;
};

KnownKey& knownKey()
{
    static KnownKey* known = new KnownKey;  // key objects may outlive every other static
    return *known;
}

void forgetKnownUnder(const IQSettings* store, const QString& deleted)
{
    KnownKey& known = knownKey();
    if (known.store != store || !isAtOrUnder(known.path, deleted))
        return;
    // The path known begins with the deleted one: cut in place, it needs no text of its own
    // once the key object that created it is gone.
    const qsizetype slash = deleted.lastIndexOf(u'/');
    known.path.truncate(slash > 0 ? slash : 0);
    if (known.path.isEmpty())
        known.store = nullptr;
}

// Removes the subtree at path and marks the key objects in it deleted. When the path is in the
// store's own form, every key object the removal affects has been told, so the change leaves
// what is known about other keys standing.
void removeSubtree(IQSettings* store, const QString& path)
{
    const bool accounted = isPlainPath(path);
    if (accounted)
        beginCountedChange();
    store->remove(path);
    CRegSettings::mTimeOfLastChange = GetTickCount();
    markKeysDeleted(store, path);
    if (accounted) {
        forgetKnownUnder(store, path);
        endCountedChange();
    }
}

// Whether path is an entry (a value named like the key) and, when it is not, whether the key's
// default entry exists: from one walk where the store can, else asked in that order.
varnoth::stores::KeyEntries keyEntriesOf(IQSettings* store, const QString& path)
{
    varnoth::stores::KeyEntries found;
    if (varnoth::stores::findKeyEntries(store, path, &found))
        return found;
    found.pathIsEntry = store->contains(path);
    found.defaultEntry = !found.pathIsEntry && store->contains(defaultValueEntry(path));
    return found;
}

}  // namespace

// Whether the key at path (a plain path as GetFullKey forms it) and its ancestors are known to
// exist, from this object's own writes or from the last key created.
bool CRegSettings::knownToExist(QStringView path)
{
    const KeyExtras& extras = extrasOf(this);
    const QString& own = mCaseSensitive ? mKey : extras.upperKey;
    if (extras.generationOfKnownEntries != 0 && isAtOrUnder(own, path) &&
        entriesStillKnown(extras.generationOfKnownEntries))
        return true;
    const KnownKey& known = knownKey();
    return known.store == mStore && isAtOrUnder(known.path, path) && entriesStillKnown(known.generation);
}

unsigned int CRegSettings::CreateKey(const wchar_t* subkey, unsigned int* disposition)
{
    VARNOTH_LOCK_REGISTRY();
    if (isSeparatorsOnly(subkey))
        subkey = nullptr;  // the key itself
    const QString full = GetFullKey(subkey);
    MESKAR_LOG(kLogInfo, "Try to creat key: %s", full.toUtf8().constData());

    // What is known to exist is trusted only for paths in the store's own form, and never with
    // info logging on, whose trace lines every check makes.
    const bool plain = isPlainPath(full) && varnoth::stores::isGenerationCounted(mStore) &&
                       !meskar::logEnabled(kLogInfo);
    const auto createMissing = [this](const QString& entry) {
        MESKAR_LOG(kLogInfo, "Try to creat key: %s", entry.toUtf8().constData());
        writeKeyEntry(entry);
    };
    // Ancestors, from the nearest one up to the hive's root name, or to the first known to exist;
    // each is a part of full, made a text of its own only when the store is asked about it.
    for (QStringView parent = parentPathOf(full); !parent.isEmpty(); parent = parentPathOf(parent)) {
        if (plain && knownToExist(parent))
            break;
        const QString entry = defaultValueEntry(parent);
        if (!mStore->contains(entry))
            createMissing(entry);
    }

    const varnoth::stores::KeyEntries found = keyEntriesOf(mStore, full);
    const bool existedAsEntry = found.pathIsEntry;
    if (!existedAsEntry && !found.defaultEntry)
        createMissing(defaultValueEntry(full));

    // The whole path is kept, however long: a path cut short would name another key.
    if (mKey != full)
        retarget(full);
    // In the read-only machine hive the entries may not have been written.
    if (plain && !existedAsEntry && !IsLocalMachineReadonly()) {
        const std::uint64_t now = varnoth::stores::changeGeneration();
        knownKey() = KnownKey{mStore, full, now};
        extrasOf(this).generationOfKnownEntries = now;
    }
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
    return writeKeyEntry(entry);
}

// Writes a key's default-value entry, which the caller found missing.
unsigned int CRegSettings::writeKeyEntry(const QString& entry)
{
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
    const QString full = GetFullKey(name);
    if (namesDefaultEntry(full))
        return kNotFound;
    if (IsLocalMachineReadonly()) {
        MESKAR_LOG(kLogError, "Try to delete key: %s at LOCAL_MACHINE!", full.toUtf8().constData());
        return kAccessDenied;
    }
    removeSubtree(mStore, full);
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
    removeSubtree(key.store(), full);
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
