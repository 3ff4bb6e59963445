// HKEY_CLASSES_ROOT for the entry points: key objects on the classes view store, made over the
// hive slots as they are at each call.
#include "api/classes_root.h"

#include <varnoth/QvVirtualReg.h>
#include <varnoth/RegistryLifetime.h>

#include "hives/hive_slots.h"
#include "stores/classes_root_store.h"
#include "stores/registry_lock.h"

#include <cwchar>
#include <memory>

namespace varnoth::api {
namespace {

// A hive store, made on first use as a key object of that hive would make it.
IQSettings* hive(bool machine)
{
    IQSettings* store = hives::hiveStoreIfOpen(machine);
    if (store || hives::isRegistryTerminated())
        return store;
    delete NewRegSettings(machine ? L"HKEY_LOCAL_MACHINE" : L"HKEY_CURRENT_USER", machine, false);
    return hives::hiveStoreIfOpen(machine);
}

// The key layer makes a key of the user's hive, with its ancestors.
void makeUserKey(const QString& path)
{
    const QString root = QStringLiteral("HKEY_CURRENT_USER");
    if (!path.startsWith(root + u'/', Qt::CaseInsensitive))
        return;
    std::unique_ptr<CRegSettings> key(NewRegSettings(L"HKEY_CURRENT_USER", false, false));
    if (!key)
        return;
    const std::wstring below = path.mid(root.size() + 1).replace(u'/', u'\\').toStdWString();
    key->CreateKey(below.c_str(), nullptr);
}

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
    // Never destroyed: key objects may point here.
    static auto* store = new stores::ClassesRootStore(&hive, &makeUserKey);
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
    if (object->store() != classesStore())
        return path;
    const QString user = static_cast<const stores::ClassesRootStore*>(classesStore())->hivePathOf(false, path);
    return user.isEmpty() ? path : user;
}

}  // namespace varnoth::api
