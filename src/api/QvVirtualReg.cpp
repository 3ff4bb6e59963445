// Registry handles and dispatch: every handle is checked, every path composed and every error
// number chosen here; the fronts above only convert their arguments.
#include <varnoth/QvVirtualReg.h>
#include <varnoth/RegistryLifetime.h>

#include "api/classes_root.h"
#include "api/handles.h"
#include "keys/keys_p.h"
#include "stores/registry_lock.h"
#include "stores/store_support.h"

#include <cstring>
#include <cwchar>
#include <string>

namespace {

constexpr unsigned int kSuccess = 0;
constexpr unsigned int kFileNotFound = 2;
constexpr unsigned int kInvalidHandle = 6;
constexpr unsigned int kInvalidParameter = 87;
constexpr unsigned int kCantWrite = 1013;
constexpr unsigned int kCaseSensitiveOption = 0x10;

constexpr std::uintptr_t rootValue(std::uint32_t low) { return std::uintptr_t(std::intptr_t(std::int32_t(low))); }

constexpr std::uintptr_t kUserRoot = rootValue(0x80000001u);
constexpr std::uintptr_t kMachineRoot = rootValue(0x80000002u);
constexpr std::uintptr_t kClassesRoot = rootValue(0x80000000u);
constexpr std::uintptr_t kRefusedRoots[] = {rootValue(0x80000003u), rootValue(0x80000004u),
                                            rootValue(0x80000005u), rootValue(0x80000006u), rootValue(0x80000050u),
                                            rootValue(0x80000060u)};

const wchar_t kUserRootPrefix[] = L"HKEY_CURRENT_USER\\";
const wchar_t kMachineRootPrefix[] = L"HKEY_LOCAL_MACHINE\\";
const wchar_t kClassesRootPrefix[] = L"HKEY_CLASSES_ROOT\\";

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool copyBounded(const std::wstring& text, wchar_t* buffer, int length)
{
    // A path that does not fit is refused, never cut: a shorter path names another key.
    if (text.size() + 1 > std::size_t(length))
        return false;
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// The path of a handle and a subkey, in a buffer of the composed-path size.
struct ComposedPath {
    wchar_t text[varnoth::api::kPathBufferLength];
    bool localMachine = false;
};

bool compose(void* key, const wchar_t* subKey, ComposedPath* path)
{
    return RegGetPathByKey(key, subKey, &path->localMachine, path->text, varnoth::api::kPathBufferLength);
}

// A key object for a handle's own path (and a subkey, for opening), as open, create and delete
// through a root make them. Null with *pathFailed telling why: the path could not be composed,
// or the hive store is unavailable.
CRegSettings* keyObjectFor(void* key, const wchar_t* subKey, bool caseSensitive, bool* pathFailed)
{
    ComposedPath path;
    *pathFailed = !compose(key, subKey, &path);
    if (*pathFailed)
        return nullptr;
    if (varnoth::api::isClassesPath(path.text))
        return varnoth::api::newClassesKey(path.text, caseSensitive);
    return NewRegSettings(path.text, path.localMachine, caseSensitive);
}

// The error number of a handle where a key object is needed, or success with the object.
unsigned int requireKeyObject(void* key, CRegSettings** object)
{
    using varnoth::api::HandleKind;
    switch (varnoth::api::classify(key)) {
    case HandleKind::Key:
        *object = varnoth::api::keyObject(key);
        return kSuccess;
    case HandleKind::StaleKey:
    case HandleKind::NotAHandle:
        return kInvalidHandle;
    default:
        return kInvalidParameter;
    }
}

// Whether the key's path and the name fit a composed path. The normal form of a name is never
// longer than the name, so only names near the limit are measured exactly.
// Open and create start from a handle that is a root or a live key object on a live store.
bool refusedAsNotOpen(void* key)
{
    const varnoth::api::HandleKind kind = varnoth::api::classify(key);
    return kind == varnoth::api::HandleKind::NotAHandle || kind == varnoth::api::HandleKind::StaleKey;
}

bool fullPathFits(CRegSettings* object, const wchar_t* name)
{
    const std::size_t keyLength = std::size_t(object->key().size());
    const std::size_t nameLength = name ? std::wcslen(name) : 0;
    if (keyLength + 1 + nameLength < std::size_t(varnoth::api::kPathBufferLength))
        return true;
    const QString nice = object->ToNiceKey(name);
    const bool slash = !nice.isEmpty() && !object->key().endsWith(u'/');
    return std::size_t(object->key().size()) + (slash ? 1 : 0) + std::size_t(nice.size()) <
           std::size_t(varnoth::api::kPathBufferLength);
}

}  // namespace

namespace varnoth::api {

HandleKind classify(void* handle)
{
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (!handle)
        return HandleKind::Null;
    if (value == kUserRoot)
        return HandleKind::UserRoot;
    if (value == kMachineRoot)
        return HandleKind::MachineRoot;
    if (value == kClassesRoot)
        return HandleKind::ClassesRoot;
    if (IsFixKey(handle))
        return HandleKind::RefusedRoot;
    if (!keys::isLiveKeyObject(handle))
        return HandleKind::NotAHandle;
    const CRegSettings* object = keyObject(handle);
    return object->store() == stores::inertStore() || isClassesKeyStale(object) ? HandleKind::StaleKey
                                                                                : HandleKind::Key;
}

}  // namespace varnoth::api

bool IsFixKey(void* key)
{
    const auto value = reinterpret_cast<std::uintptr_t>(key);
    if (value == kUserRoot || value == kMachineRoot || value == kClassesRoot)
        return true;
    for (std::uintptr_t refused : kRefusedRoots) {
        if (value == refused)
            return true;
    }
    return false;
}

bool RegGetPathByKey(void* key, const wchar_t* subKey, bool* localMachine, wchar_t* buffer, int length)
{
    using varnoth::api::HandleKind;
    VARNOTH_LOCK_REGISTRY();
    if (!key || !subKey || !buffer || length < 1)
        return false;
    buffer[0] = 0;
    bool machine = false;
    std::wstring text;
    switch (varnoth::api::classify(key)) {
    case HandleKind::UserRoot:
        text = std::wstring(kUserRootPrefix) + subKey;
        break;
    case HandleKind::MachineRoot:
        machine = true;
        text = std::wstring(kMachineRootPrefix) + subKey;
        break;
    case HandleKind::ClassesRoot:
        text = std::wstring(kClassesRootPrefix) + subKey;
        break;
    case HandleKind::Key:
    case HandleKind::StaleKey: {
        const CRegSettings* object = varnoth::api::keyObject(key);
        machine = object->IsLocalMachineScope();
        text = object->key().toStdWString();
        const bool endsWithSeparator = !text.empty() && isSeparator(text.back());
        if (!isSeparator(subKey[0]) && !endsWithSeparator)
            text += L'/';
        text += subKey;
        break;
    }
    default:
        return false;
    }
    if (localMachine)
        *localMachine = machine;
    return copyBounded(text, buffer, length);
}

unsigned int QvVirtualRegOpenKey(void* key, const wchar_t* subKey, unsigned int, unsigned int, void** result)
{
    VARNOTH_LOCK_REGISTRY();
    if (!result)
        return kInvalidParameter;
    if (refusedAsNotOpen(key))
        return kInvalidHandle;
    bool pathFailed = false;
    CRegSettings* object = keyObjectFor(key, subKey, false, &pathFailed);
    if (pathFailed)
        return kInvalidParameter;
    if (!object) {
        *result = nullptr;
        return kFileNotFound;
    }
    if (!object->Exist()) {
        delete object;
        *result = nullptr;
        return kFileNotFound;
    }
    *result = object;
    return kSuccess;
}

unsigned int QvVirtualRegCreateKey(void* key, const wchar_t* subKey, unsigned int, wchar_t*, unsigned int options,
                                   unsigned int, void*, void** result, unsigned int* disposition)
{
    VARNOTH_LOCK_REGISTRY();
    if (!result)
        return kInvalidParameter;
    *result = nullptr;
    if (refusedAsNotOpen(key))
        return kInvalidHandle;
    bool pathFailed = false;
    CRegSettings* object = keyObjectFor(key, L"", (options & kCaseSensitiveOption) != 0, &pathFailed);
    if (pathFailed)
        return kInvalidParameter;
    if (!object)
        return kCantWrite;
    if (!fullPathFits(object, subKey)) {
        delete object;
        return kInvalidParameter;
    }
    object->CreateKey(subKey, disposition);
    *result = object;
    return kSuccess;
}

unsigned int QvVirtualRegCloseKey(void* key)
{
    using varnoth::api::HandleKind;
    VARNOTH_LOCK_REGISTRY();
    switch (varnoth::api::classify(key)) {
    case HandleKind::Key:
    case HandleKind::StaleKey:
        delete varnoth::api::keyObject(key);
        return kSuccess;
    case HandleKind::NotAHandle:
        return kInvalidHandle;
    default:
        return kInvalidParameter;
    }
}

unsigned int QvVirtualRegQueryValue(void* key, const wchar_t* valueName, unsigned int*, unsigned int* type,
                                    unsigned char* data, unsigned int* size)
{
    VARNOTH_LOCK_REGISTRY();
    if (!valueName)
        valueName = g_szDefaultKeyValueName;
    CRegSettings* object = nullptr;
    const unsigned int handleError = requireKeyObject(key, &object);
    if (handleError == kInvalidParameter || (data && !size))
        return kInvalidParameter;
    if (handleError != kSuccess)
        return handleError;
    if (!fullPathFits(object, valueName))
        return kInvalidParameter;
    return object->GetValue(valueName, type, data, size);
}

unsigned int QvVirtualRegGetValue(void* key, const wchar_t* subKey, const wchar_t* valueName, unsigned int,
                                  unsigned int* type, void* data, unsigned int* size)
{
    VARNOTH_LOCK_REGISTRY();
    void* target = key;
    if (subKey) {
        const unsigned int opened = QvVirtualRegOpenKey(key, subKey, 0, 0, &target);
        if (opened != kSuccess)
            return opened;
    }
    const unsigned int result =
        QvVirtualRegQueryValue(target, valueName, nullptr, type, static_cast<unsigned char*>(data), size);
    if (subKey)
        QvVirtualRegCloseKey(target);
    return result;
}

unsigned int QvVirtualRegSetValue(void* key, const wchar_t* valueName, unsigned int, unsigned int type,
                                  const unsigned char* data, unsigned int size)
{
    VARNOTH_LOCK_REGISTRY();
    if (!valueName || !*valueName)
        valueName = g_szDefaultKeyValueName;
    CRegSettings* object = nullptr;
    if (const unsigned int error = requireKeyObject(key, &object))
        return error;
    if (!fullPathFits(object, valueName))
        return kInvalidParameter;
    return object->SetValue(valueName, type, data, size);
}

unsigned int QvVirtualRegDeleteKey(void* key, const wchar_t* subKey)
{
    using varnoth::api::HandleKind;
    VARNOTH_LOCK_REGISTRY();
    const HandleKind kind = varnoth::api::classify(key);
    switch (kind) {
    case HandleKind::Null:
        return kInvalidParameter;
    case HandleKind::NotAHandle:
    case HandleKind::StaleKey:
        return kInvalidHandle;
    case HandleKind::Key: {
        CRegSettings* object = varnoth::api::keyObject(key);
        if (subKey && !fullPathFits(object, subKey))
            return kInvalidParameter;
        return object->DeleteKey(subKey);
    }
    default:
        break;
    }
    bool pathFailed = false;
    CRegSettings* object = keyObjectFor(key, L"", false, &pathFailed);
    if (pathFailed)
        return kInvalidParameter;
    if (!object)
        return kCantWrite;
    const unsigned int result = subKey && !fullPathFits(object, subKey) ? kInvalidParameter : object->DeleteKey(subKey);
    delete object;
    return result;
}

unsigned int QvVirtualRegDeleteValue(void* key, const wchar_t* valueName)
{
    VARNOTH_LOCK_REGISTRY();
    if (!key)
        return kFileNotFound;
    return QvVirtualRegDeleteKey(key, valueName);
}

unsigned int QvVirtualRegEnumKeyEx(void* key, unsigned int index, wchar_t* name, unsigned int* nameSize,
                                   unsigned int*, wchar_t*, unsigned int*, _FILETIME*)
{
    VARNOTH_LOCK_REGISTRY();
    CRegSettings* object = nullptr;
    if (const unsigned int error = requireKeyObject(key, &object))
        return error;
    if (!name || !nameSize)
        return kInvalidParameter;
    return object->EnumKey(index, name, nameSize);
}

unsigned int QvVirtualRegEnumValue(void* key, unsigned int index, wchar_t* name, unsigned int* nameSize,
                                   unsigned int*, unsigned int* type, unsigned char* data, unsigned int* size)
{
    VARNOTH_LOCK_REGISTRY();
    CRegSettings* object = nullptr;
    if (const unsigned int error = requireKeyObject(key, &object))
        return error;
    if (!name || !nameSize)
        return kInvalidParameter;
    return object->EnumValue(index, name, nameSize, type, data, size);
}

unsigned int QvVirtualRegQueryInfoKey(void* key, wchar_t*, unsigned int*, unsigned int*, unsigned int* subKeys,
                                      unsigned int* maxSubKeyLength, unsigned int*, unsigned int* values,
                                      unsigned int* maxValueNameLength, unsigned int* maxValueLength, unsigned int*,
                                      _FILETIME*)
{
    VARNOTH_LOCK_REGISTRY();
    CRegSettings* object = nullptr;
    if (const unsigned int error = requireKeyObject(key, &object))
        return error;
    unsigned int result = kSuccess;
    if (subKeys || maxSubKeyLength)
        result = object->GetKeyInfo(subKeys, maxSubKeyLength);
    if (!values && !maxValueNameLength && !maxValueLength)
        return result;
    return object->GetValueInfo(values, maxValueNameLength, maxValueLength);
}
