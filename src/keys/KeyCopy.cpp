// A key tree copied value by value and key by key through the key objects' own operations, so
// that every placeholder, type and existence rule of a single write holds for the copy too.
#include "keys/key_copy.h"

#include "keys/keys_p.h"
#include "stores/registry_lock.h"

#include <memory>
#include <vector>

namespace varnoth::keys {
namespace {

// Deeper than any key path fits (a path holds at most 1023 characters).
constexpr int kDeepestCopy = 512;

// The child's settings path as the parent forms its own: the children are made case-sensitive so
// that the name found in the store is used as it is.
std::wstring childPath(CRegSettings* parent, const QString& name)
{
    QString path = parent->GetFullKey(nullptr);
    if (!path.endsWith(u'/'))
        path += u'/';
    return (path + name).toStdWString();
}

unsigned int copyValues(CRegSettings* source, CRegSettings* target)
{
    const QStringList names = source->ListChildValues(L"");
    for (const QString& name : names) {
        const std::wstring wide = name.toStdWString();
        unsigned int type = 0, size = 0;
        if (source->GetValue(wide.c_str(), &type, nullptr, &size) != kSuccess)
            continue;
        std::vector<unsigned char> data(std::size_t(size) + 4, 0);
        if (source->GetValue(wide.c_str(), &type, data.data(), &size) != kSuccess)
            continue;
        // The default entry of a key without a default value holds no value to copy.
        if (const unsigned int result = target->SetValue(wide.c_str(), type, data.data(), size))
            return result;
    }
    return kSuccess;
}

unsigned int copyInto(CRegSettings* source, CRegSettings* target, int depth)
{
    if (depth > kDeepestCopy)
        return kInvalidParameter;
    target->CreateKey(nullptr, nullptr);
    if (const unsigned int result = copyValues(source, target))
        return result;
    const QStringList children = source->ListChildKeys(L"");
    for (const QString& child : children) {
        CRegSettings from(childPath(source, child).c_str(), source->store(), true);
        CRegSettings to(childPath(target, child).c_str(), target->store(), true);
        if (!from.Exist())
            continue;
        if (const unsigned int result = copyInto(&from, &to, depth + 1))
            return result;
    }
    return kSuccess;
}

}  // namespace

unsigned int copyKeyTree(CRegSettings* source, CRegSettings* target)
{
    VARNOTH_LOCK_REGISTRY();
    if (!source || !target)
        return kInvalidParameter;
    if (target->IsLocalMachineReadonly())
        return kAccessDenied;
    return copyInto(source, target, 0);
}

}  // namespace varnoth::keys

namespace varnoth::keys {
namespace {

bool isAtOrBelow(const QString& path, const QString& ancestor)
{
    return path == ancestor || path.startsWith(ancestor + u'/');
}

bool isSingleName(const wchar_t* name)
{
    if (!name || !*name)
        return false;
    for (const wchar_t* p = name; *p; ++p) {
        if (*p == L'\\' || *p == L'/')
            return false;
    }
    return true;
}

}  // namespace

unsigned int copyTree(CRegSettings* source, const WrittenPlace& from, CRegSettings* target, const WrittenPlace& to)
{
    VARNOTH_LOCK_REGISTRY();
    const bool sameHive = from.ownStore == to.ownStore && from.machineHive == to.machineHive;
    if (sameHive && isAtOrBelow(to.path, from.path))
        return kInvalidParameter;
    return copyKeyTree(source, target);
}

unsigned int renameKey(CRegSettings* key, const wchar_t* newName)
{
    VARNOTH_LOCK_REGISTRY();
    if (!isSingleName(newName))
        return kInvalidParameter;
    QString path = key->key();
    while (path.endsWith(u'/'))
        path.chop(1);
    const QString parentPath = key->GetParentKey(path);
    if (parentPath.isEmpty())
        return kInvalidParameter;  // a root has no name to change
    if (key->IsLocalMachineReadonly())
        return kAccessDenied;
    IQSettings* store = key->store();
    CRegSettings parent(parentPath.toStdWString().c_str(), store, key->caseSensitive());
    CRegSettings renamed((parentPath + u'/' + fromUtf32(newName)).toStdWString().c_str(), store,
                         key->caseSensitive());
    if (renamed.Exist())
        return kAccessDenied;
    if (const unsigned int result = copyKeyTree(key, &renamed))
        return result;
    const std::wstring oldName = path.mid(parentPath.size() + 1).toStdWString();
    return parent.DeleteKey(oldName.c_str());
}

unsigned int replaceKeyTree(CRegSettings* source, CRegSettings* target)
{
    VARNOTH_LOCK_REGISTRY();
    if (const unsigned int result = emptyKey(*target))
        return result;
    return copyKeyTree(source, target);
}

}  // namespace varnoth::keys
