// Registry handles and dispatch: every handle is checked, every path composed and every error
// number chosen here; the fronts above only convert their arguments.
#define VARNOTH_NO_GENERIC_NAMES
#include <varnoth/winreg.h>

#include <varnoth/QvVirtualReg.h>
#include <varnoth/RegistryLifetime.h>

#include "api/app_hives.h"
#include "api/classes_root.h"
#include "api/handles.h"
#include "hives/hive_slots.h"
#include "keys/key_operations.h"
#include "keys/live_keys.h"
#include "live/live.h"
#include "stores/registry_lock.h"
#include "stores/store_support.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

namespace {

constexpr unsigned int kSuccess = ERROR_SUCCESS;
constexpr unsigned int kFileNotFound = ERROR_FILE_NOT_FOUND;
constexpr unsigned int kInvalidHandle = ERROR_INVALID_HANDLE;
constexpr unsigned int kInvalidParameter = ERROR_INVALID_PARAMETER;
constexpr unsigned int kCantWrite = ERROR_CANTWRITE;
constexpr unsigned int kKeyDeleted = ERROR_KEY_DELETED;
constexpr unsigned int kUnsupportedType = ERROR_UNSUPPORTED_TYPE;

const HKEY kRefusedRoots[] = {HKEY_USERS,    HKEY_PERFORMANCE_DATA, HKEY_CURRENT_CONFIG,
                              HKEY_DYN_DATA, HKEY_PERFORMANCE_TEXT, HKEY_PERFORMANCE_NLSTEXT};

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A root's name, a separator and the subkey, in one allocation.
std::wstring rootPath(const wchar_t* root, const wchar_t* subKey)
{
    const std::size_t rootLength = std::wcslen(root), subKeyLength = std::wcslen(subKey);
    std::wstring text;
    text.reserve(rootLength + 1 + subKeyLength);
    text.append(root, rootLength).append(1, L'\\').append(subKey, subKeyLength);
    return text;
}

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
    // An application hive's keys are reached only through its own handles, whatever its root's name.
    if (!IsFixKey(key) && varnoth::api::isAppHiveStore(varnoth::api::keyObject(key)->store()))
        return new CRegSettings(path.text, varnoth::api::keyObject(key)->store(), caseSensitive);
    if (varnoth::api::isClassesPath(path.text))
        return varnoth::api::newClassesKey(path.text, caseSensitive);
    return NewRegSettings(path.text, path.localMachine, caseSensitive);
}

// Whether a key object for this key object's own path would be made in its store: an application
// hive's keys stay in it, and a hive's keys are made in the hive's slot while the registry runs.
bool pathChoosesItsStore(const CRegSettings& object)
{
    IQSettings* store = object.store();
    if (varnoth::api::isAppHiveStore(store))
        return true;
    if (object.key().startsWith(QLatin1String("HKEY_CLASSES_ROOT")))
        return false;
    return !varnoth::hives::isRegistryTerminated() &&
           store == varnoth::hives::hiveStoreIfOpen(object.IsLocalMachineScope());
}

// A key object for a handle's own path, as create makes it. For a live key object whose path
// fits and chooses its store again, a second object of its key, with no path composed and
// converted again; otherwise as keyObjectFor makes it.
CRegSettings* keyObjectForOwnPath(void* key, bool caseSensitive, bool* pathFailed)
{
    if (key && !IsFixKey(key)) {
        const CRegSettings* object = varnoth::api::keyObject(key);
        if (object->key().size() < varnoth::api::kPathBufferLength && pathChoosesItsStore(*object)) {
            *pathFailed = false;
            return CRegSettings::newOnSameKey(*object, caseSensitive);
        }
    }
    return keyObjectFor(key, L"", caseSensitive, pathFailed);
}

// Open and create start from a handle that is a root or a live key object on a live store: the
// error number of any other handle, or success.
unsigned int refusedAsNotOpen(void* key)
{
    const varnoth::api::HandleKind kind = varnoth::api::classify(key);
    return varnoth::api::isOpenable(kind) ? kSuccess : varnoth::api::handleError(kind);
}

// Whether the key's path and the name fit a composed path. The normal form of a name is never
// longer than the name, so only names near the limit are measured exactly.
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
    live::refreshIfReplaced();  // another process's save is seen before the hive is touched
    if (!handle)
        return HandleKind::Null;
    if (handle == HKEY_CURRENT_USER)
        return HandleKind::UserRoot;
    if (handle == HKEY_LOCAL_MACHINE)
        return HandleKind::MachineRoot;
    if (handle == HKEY_CLASSES_ROOT)
        return HandleKind::ClassesRoot;
    if (IsFixKey(handle))
        return HandleKind::RefusedRoot;
    switch (keys::keyObjectState(handle)) {
    case keys::KeyObjectState::None:
        return HandleKind::NotAHandle;
    case keys::KeyObjectState::Deleted:
        return HandleKind::DeletedKey;
    case keys::KeyObjectState::Live:
        break;
    }
    const CRegSettings* object = keyObject(handle);
    return object->store() == stores::inertStore() || isClassesKeyStale(object) ? HandleKind::StaleKey
                                                                                : HandleKind::Key;
}

unsigned int keyObjectOf(void* handle, CRegSettings** object)
{
    const HandleKind kind = classify(handle);
    if (kind == HandleKind::Key)
        *object = keyObject(handle);
    return handleError(kind);
}

KeyForCall::KeyForCall(void* handle)
{
    const HandleKind kind = classify(handle);
    if (kind == HandleKind::UserRoot || kind == HandleKind::MachineRoot || kind == HandleKind::ClassesRoot) {
        mResult = QvVirtualRegOpenKey(handle, L"", 0, 0, &mOpened);
        mObject = static_cast<CRegSettings*>(mOpened);
    } else {
        mResult = handleError(kind);
        mObject = keyObject(handle);
    }
}

KeyForCall::~KeyForCall()
{
    if (mOpened)
        QvVirtualRegCloseKey(mOpened);
}

unsigned int handleError(HandleKind kind)
{
    switch (kind) {
    case HandleKind::Key:
        return kSuccess;
    case HandleKind::StaleKey:
    case HandleKind::NotAHandle:
        return kInvalidHandle;
    case HandleKind::DeletedKey:
        return kKeyDeleted;
    default:
        return kInvalidParameter;
    }
}

unsigned int emptyKeyOf(void* handle)
{
    VARNOTH_LOCK_REGISTRY();
    const HandleKind kind = classify(handle);
    if (kind == HandleKind::Key)
        return keys::emptyKey(*keyObject(handle));
    if (kind != HandleKind::UserRoot && kind != HandleKind::MachineRoot)
        return handleError(kind);
    bool pathFailed = false;
    CRegSettings* root = keyObjectFor(handle, L"", false, &pathFailed);
    if (!root)
        return pathFailed ? kInvalidParameter : kCantWrite;
    const unsigned int result = keys::emptyKey(*root);
    delete root;
    return result;
}

namespace {
constexpr unsigned int kTypeBits = RRF_RT_ANY;

unsigned int typeBit(unsigned int type)
{
    switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    default: return 0;
    }
}
}  // namespace

unsigned int flagsRefusal(unsigned int flags)
{
    // One view is asked for at a time.
    if ((flags & RRF_SUBKEY_WOW6464KEY) && (flags & RRF_SUBKEY_WOW6432KEY))
        return kInvalidParameter;
    // Expandable text is asked for only together with the request not to expand it.
    if ((flags & RRF_RT_REG_EXPAND_SZ) && (flags & kTypeBits) != kTypeBits && !(flags & RRF_NOEXPAND))
        return kInvalidParameter;
    return kSuccess;
}

bool restrictsType(unsigned int flags)
{
    const unsigned int allowed = flags & kTypeBits;
    return allowed != 0 && allowed != kTypeBits;
}

unsigned int typeRefusal(unsigned int flags, unsigned int type, unsigned int size)
{
    const unsigned int allowed = flags & kTypeBits;
    if (!(allowed & typeBit(type)))
        return kUnsupportedType;
    // With a number type asked for too, binary data passes only as a number of that width.
    if (type == REG_BINARY && (allowed & (RRF_RT_REG_DWORD | RRF_RT_REG_QWORD))) {
        const bool asDword = (allowed & RRF_RT_REG_DWORD) && size == 4;
        const bool asQword = (allowed & RRF_RT_REG_QWORD) && size == 8;
        if (!asDword && !asQword)
            return ERROR_DATATYPE_MISMATCH;
    }
    return kSuccess;
}

bool zeroesOnFailure(unsigned int flags) { return (flags & RRF_ZEROONFAILURE) != 0; }

}  // namespace varnoth::api

bool IsFixKey(void* key)
{
    // Every root lies within the 0x100 handles from HKEY_CLASSES_ROOT on: a key object never does.
    if (reinterpret_cast<std::uintptr_t>(key) - reinterpret_cast<std::uintptr_t>(HKEY_CLASSES_ROOT) >= 0x100)
        return false;
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT)
        return true;
    for (HKEY refused : kRefusedRoots) {
        if (key == refused)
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
        text = rootPath(varnoth::keys::kUserRootName, subKey);
        break;
    case HandleKind::MachineRoot:
        machine = true;
        text = rootPath(varnoth::keys::kMachineRootName, subKey);
        break;
    case HandleKind::ClassesRoot:
        text = rootPath(varnoth::api::kClassesRootName, subKey);
        break;
    case HandleKind::Key:
    case HandleKind::StaleKey: {
        const CRegSettings* object = varnoth::api::keyObject(key);
        machine = object->IsLocalMachineScope();
        text = object->key().toStdWString();
        const bool endsWithSeparator = !text.empty() && isSeparator(text.back());
        if (subKey[0] && !isSeparator(subKey[0]) && !endsWithSeparator)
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
    if (const unsigned int error = refusedAsNotOpen(key))
        return error;
    // A null name, and one made of separators only, open the key itself.
    if (!subKey || varnoth::keys::isSeparatorsOnly(subKey))
        subKey = L"";
    bool pathFailed = false;
    CRegSettings* object = keyObjectFor(key, subKey, false, &pathFailed);
    if (pathFailed)
        return kInvalidParameter;
    if (!object) {
        *result = nullptr;
        return kFileNotFound;
    }
    // A served root always exists, also before its hive file does.
    if (!object->Exist() && !(subKey[0] == 0 && IsFixKey(key))) {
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
    if (const unsigned int error = refusedAsNotOpen(key))
        return error;
    bool pathFailed = false;
    CRegSettings* object =
        keyObjectForOwnPath(key, (options & VARNOTH_REG_OPTION_CASE_SENSITIVE) != 0, &pathFailed);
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
    case HandleKind::DeletedKey: {
        varnoth::live::handleClosed(key);
        IQSettings* store = varnoth::api::keyObject(key)->store();
        delete varnoth::api::keyObject(key);
        varnoth::api::releaseAppHiveIfUnused(store);
        return kSuccess;
    }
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
    const unsigned int handleError = varnoth::api::keyObjectOf(key, &object);
    if (handleError == kInvalidParameter || (data && !size))
        return kInvalidParameter;
    if (handleError != kSuccess)
        return handleError;
    if (!fullPathFits(object, valueName))
        return kInvalidParameter;
    return object->GetValue(valueName, type, data, size);
}

unsigned int QvVirtualRegGetValue(void* key, const wchar_t* subKey, const wchar_t* valueName, unsigned int flags,
                                  unsigned int* type, void* data, unsigned int* size)
{
    VARNOTH_LOCK_REGISTRY();
    void* target = key;
    if (subKey) {
        const unsigned int opened = QvVirtualRegOpenKey(key, subKey, 0, 0, &target);
        if (opened != kSuccess)
            return opened;
    }
    const unsigned int result = varnoth::api::queryWithFlags(
        flags, type, static_cast<unsigned char*>(data), size,
        [&](unsigned int* t, unsigned char* d, unsigned int* s) {
            return QvVirtualRegQueryValue(target, valueName, nullptr, t, d, s);
        });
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
    if (const unsigned int error = varnoth::api::keyObjectOf(key, &object))
        return error;
    if (!fullPathFits(object, valueName))
        return kInvalidParameter;
    return object->SetValue(valueName, type, data, size);
}

namespace {

// Deletion of a name under a handle. Only a key object's own key may go through the exact empty
// name, and only when self is allowed; every other name is the key layer's to check.
unsigned int deleteName(void* key, const wchar_t* name, bool self)
{
    using varnoth::api::HandleKind;
    VARNOTH_LOCK_REGISTRY();
    const HandleKind kind = varnoth::api::classify(key);
    if (kind == HandleKind::Key) {
        CRegSettings* object = varnoth::api::keyObject(key);
        if (self && name && !*name)
            return varnoth::keys::deleteKeyItself(*object);
        if (name && !fullPathFits(object, name))
            return kInvalidParameter;
        return object->DeleteKey(name);
    }
    if (kind == HandleKind::Null || !varnoth::api::isOpenable(kind))
        return varnoth::api::handleError(kind);
    bool pathFailed = false;
    CRegSettings* object = keyObjectFor(key, L"", false, &pathFailed);
    if (pathFailed)
        return kInvalidParameter;
    if (!object)
        return kCantWrite;
    const unsigned int result = name && !fullPathFits(object, name) ? kInvalidParameter : object->DeleteKey(name);
    delete object;
    return result;
}

}  // namespace

unsigned int QvVirtualRegDeleteKey(void* key, const wchar_t* subKey) { return deleteName(key, subKey, true); }

namespace {

// The default value goes through the null or empty name; its entry, the key's own, stays.
unsigned int deleteDefaultValue(void* key)
{
    using varnoth::api::HandleKind;
    VARNOTH_LOCK_REGISTRY();
    const HandleKind kind = varnoth::api::classify(key);
    if (kind == HandleKind::Key)
        return varnoth::keys::deleteDefaultValue(*varnoth::api::keyObject(key));
    if (!varnoth::api::isOpenable(kind))
        return varnoth::api::handleError(kind);
    bool pathFailed = false;
    std::unique_ptr<CRegSettings> object(keyObjectFor(key, L"", false, &pathFailed));
    if (!object)
        return pathFailed ? kInvalidParameter : kCantWrite;
    return varnoth::keys::deleteDefaultValue(*object);
}

}  // namespace

unsigned int QvVirtualRegDeleteValue(void* key, const wchar_t* valueName)
{
    if (!key)
        return kFileNotFound;
    if (!valueName || !*valueName)
        return deleteDefaultValue(key);
    return deleteName(key, valueName, false);
}

namespace {

void writeLastWriteTime(const CRegSettings& object, _FILETIME* lastWrite)
{
    if (!lastWrite)
        return;
    const std::uint64_t time = varnoth::keys::lastWriteTime(object);
    lastWrite->dwLowDateTime = DWORD(time & 0xFFFFFFFFu);
    lastWrite->dwHighDateTime = DWORD(time >> 32);
}

}  // namespace

unsigned int QvVirtualRegEnumKeyEx(void* key, unsigned int index, wchar_t* name, unsigned int* nameSize,
                                   unsigned int*, wchar_t*, unsigned int*, _FILETIME* lastWrite)
{
    VARNOTH_LOCK_REGISTRY();
    const varnoth::api::KeyForCall listed(key);
    if (const unsigned int error = listed.result())
        return error;
    if (!name || !nameSize)
        return kInvalidParameter;
    const unsigned int result = listed.object()->EnumKey(index, name, nameSize);
    if (result == kSuccess)
        writeLastWriteTime(*listed.object(), lastWrite);
    return result;
}

unsigned int QvVirtualRegEnumValue(void* key, unsigned int index, wchar_t* name, unsigned int* nameSize,
                                   unsigned int*, unsigned int* type, unsigned char* data, unsigned int* size)
{
    VARNOTH_LOCK_REGISTRY();
    const varnoth::api::KeyForCall listed(key);
    if (const unsigned int error = listed.result())
        return error;
    if (!name || !nameSize)
        return kInvalidParameter;
    return listed.object()->EnumValue(index, name, nameSize, type, data, size);
}

unsigned int QvVirtualRegQueryInfoKey(void* key, wchar_t*, unsigned int*, unsigned int*, unsigned int* subKeys,
                                      unsigned int* maxSubKeyLength, unsigned int*, unsigned int* values,
                                      unsigned int* maxValueNameLength, unsigned int* maxValueLength, unsigned int*,
                                      _FILETIME* lastWrite)
{
    VARNOTH_LOCK_REGISTRY();
    const varnoth::api::KeyForCall listed(key);
    if (const unsigned int error = listed.result())
        return error;
    CRegSettings* object = listed.object();
    writeLastWriteTime(*object, lastWrite);
    unsigned int result = kSuccess;
    if (subKeys || maxSubKeyLength)
        result = object->GetKeyInfo(subKeys, maxSubKeyLength);
    if (!values && !maxValueNameLength && !maxValueLength)
        return result;
    return object->GetValueInfo(values, maxValueNameLength, maxValueLength);
}
