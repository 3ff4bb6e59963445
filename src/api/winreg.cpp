// The Win32-named entry points: thin fronts of the registry operations. The wide ones forward
// their arguments; the ANSI ones convert UTF-8 names (and REG_SZ data) on the way in and out.
#define VARNOTH_NO_GENERIC_NAMES
#include <varnoth/winreg.h>

#include <varnoth/QvVirtualReg.h>

#include "api/handles.h"
#include "api/multi_text.h"
#include "hives/hive_slots.h"
#include "stores/registry_lock.h"
#include "stores/store_support.h"

#include <meskar/meskar.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

namespace {

using WideText = std::unique_ptr<wchar_t[]>;
using NarrowText = std::unique_ptr<char[]>;

// Converted strings live for the call and are freed on every path.
WideText widen(const char* narrow) { return WideText(ConvertMBSToWide(narrow)); }

// This only reinterprets the pointer. The bytes stay valid no longer than the wide text they come
// from, so callers keep that text alive through the call.
const unsigned char* bytesOf(const wchar_t* text) { return reinterpret_cast<const unsigned char*>(text); }

// Longer than any registry name; a caller's capacity beyond it needs no wide buffer as large.
constexpr DWORD kLongestName = 65536;

// The narrow enumeration rule: the wide name is fetched into a buffer of the caller's capacity,
// then delivered as UTF-8 only when it fits with its terminator.
template <typename WideCall>
LONG enumerateNarrow(LPSTR name, DWORD capacity, LPDWORD nameSizeOut, WideCall call)
{
    if (!name)
        return ERROR_INVALID_PARAMETER;
    // The caller's capacity counts UTF-8 bytes but serves here as a count of wide characters. That
    // suffices because each wide character needs at least one byte in UTF-8.
    const DWORD wideCapacity = std::min(capacity, kLongestName);
    // The extra zeroed element stays outside the size given to the call, so the text is terminated
    // even if the call fills all it was offered. A capacity of 8 makes 9 elements and a size of 8;
    // a capacity of 0 still leaves one element to point at.
    std::vector<wchar_t> wide(std::size_t(wideCapacity) + 1, 0);
    unsigned int size = wideCapacity;
    const LONG result = LONG(call(wide.data(), &size));
    if (result != ERROR_SUCCESS)
        return result;
    const NarrowText narrow(ConvertWideToMBS(wide.data()));
    const std::size_t length = std::strlen(narrow.get());
    // The test is on the UTF-8 length, which can exceed the wide one. Four characters of two bytes
    // each fit a wide capacity of 6 but give length 8 here, so the call fails with the name and
    // its size untouched. Equality fails too, as the terminator needs a byte.
    if (length >= capacity)
        return ERROR_MORE_DATA;
    std::memcpy(name, narrow.get(), length + 1);
    // The reported length leaves out the terminator, although the copy above includes it.
    if (nameSizeOut)
        *nameSizeOut = DWORD(length);
    return ERROR_SUCCESS;
}

// A REG_SZ value delivered as UTF-8 with its terminator, its size counted in narrow bytes.
LONG queryNarrow(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size)
{
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    unsigned int actualType = 0;
    unsigned int wideSize = 0;
    // A first query without a buffer learns the type and the wide size, which decide the path
    // below. It writes to locals, so the caller's type and size are untouched so far.
    LONG result = LONG(QvVirtualRegQueryValue(key, name, nullptr, &actualType, nullptr, &wideSize));
    if (result == ERROR_SUCCESS && actualType == REG_MULTI_SZ)
        return varnoth::api::queryNarrowMultiText(key, name, type, data, size);
    // A failed probe is repeated with the caller's own arguments, so the error comes from the real
    // query. Types other than the two text forms handled here take the same way, with the reserved
    // argument passed on.
    if (result != ERROR_SUCCESS || actualType != REG_SZ)
        return LONG(QvVirtualRegQueryValue(key, name, reserved, type, data, size));
    std::vector<wchar_t> wide;
    // The size found by the probe is used for this second read, so the value must not change in
    // between. The callers hold the registry lock for that reason.
    result = varnoth::api::readWideData(key, name, wideSize, &wide);
    if (result != ERROR_SUCCESS)
        return result;
    if (type)
        *type = REG_SZ;
    // Without a size pointer there can be no buffer either, by the check at the top, so the caller
    // asked for the type alone.
    if (!size)
        return ERROR_SUCCESS;
    const NarrowText narrow(ConvertWideToMBS(wide.data()));
    // The size counts UTF-8 bytes with the terminator, not the wide size of the probe: a single
    // two-byte character is reported as 3.
    return varnoth::api::deliverNarrow(narrow.get(), DWORD(std::strlen(narrow.get()) + 1), data, size);
}

}  // namespace

extern "C" {

// ---- Wide functions -------------------------------------------------------------------------

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) noexcept
{
    return LONG(QvVirtualRegOpenKey(key, subKey, options, access, result));
}

LONG RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result) noexcept
{
    // The short form has no options or access to give, so both are passed as 0.
    return LONG(QvVirtualRegOpenKey(key, subKey, 0, 0, result));
}

// The name without a suffix is a real function that takes wide text and holds the body, while the
// W form calls it. Several pairs below are built the same way, so a change in behaviour belongs in
// the unsuffixed one.
LONG RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                    LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) noexcept
{
    return LONG(QvVirtualRegCreateKey(key, subKey, reserved, keyClass, options, access, security, result, disposition));
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                     LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) noexcept
{
    return RegCreateKeyEx(key, subKey, reserved, keyClass, options, access, security, result, disposition);
}

LONG RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result) noexcept
{
    // With a null disposition the caller is not told whether the key was created or was already
    // there.
    return LONG(QvVirtualRegCreateKey(key, subKey, 0, nullptr, 0, 0, nullptr, result, nullptr));
}

LONG RegCloseKey(HKEY key) noexcept { return LONG(QvVirtualRegCloseKey(key)); }

// Finds the store behind the handle, saves it and turns the outcome into an error number. An
// opened key names its own store; a root stands for one of the two hives.
LONG RegFlushKey(HKEY key) noexcept
{
    using varnoth::api::HandleKind;
    // The lock covers both the save and the reading of its outcome, so that the outcome belongs to
    // this save.
    VARNOTH_LOCK_REGISTRY();
    IQSettings* store = nullptr;
    const HandleKind kind = varnoth::api::classify(key);
    switch (kind) {
    case HandleKind::Key:
        store = varnoth::api::keyObject(key)->store();
        break;
    // These two roots share the user's hive store; the argument is true only for the machine hive.
    case HandleKind::UserRoot:
    case HandleKind::ClassesRoot:
        store = varnoth::hives::hiveStoreIfOpen(false);
        break;
    case HandleKind::MachineRoot:
        store = varnoth::hives::hiveStoreIfOpen(true);
        break;
    default:
        return LONG(varnoth::api::handleError(kind));
    }
    // The store keeps its own save rule (the machine hive only in machine-edit mode) and the
    // outcome of the save.
    if (!store)
        return ERROR_SUCCESS;
    // The call's own result is not used. Success is read from the outcome kept for this store, so
    // the two lines must stay in this order.
    store->sync();
    const varnoth::stores::SaveOutcome outcome = varnoth::stores::lastSaveOutcome(store);
    if (outcome.saved)
        return ERROR_SUCCESS;
    MESKAR_LOG(kLogError, "Hive file %s could not be saved: %s", outcome.file.toUtf8().constData(),
               outcome.reason.toUtf8().constData());
    return ERROR_CANTWRITE;
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) noexcept { return LONG(QvVirtualRegDeleteKey(key, subKey)); }

// The access mask and the reserved argument are ignored, so a registry view asked for through the
// mask has no effect on which key is deleted.
LONG RegDeleteKeyEx(HKEY key, LPCWSTR subKey, REGSAM, DWORD) noexcept
{
    return LONG(QvVirtualRegDeleteKey(key, subKey));
}

LONG RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM access, DWORD reserved) noexcept
{
    return RegDeleteKeyEx(key, subKey, access, reserved);
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) noexcept { return LONG(QvVirtualRegDeleteValue(key, valueName)); }

LONG RegDeleteKeyValue(HKEY key, LPCWSTR subKey, LPCWSTR valueName) noexcept
{
    // Opening, deleting and closing happen under one lock, so no other holder of it can act
    // between the steps.
    VARNOTH_LOCK_REGISTRY();
    HKEY opened = nullptr;
    const unsigned int result = QvVirtualRegOpenKey(key, subKey, 0, 0, &opened);
    if (result != ERROR_SUCCESS)
        return LONG(result);
    const unsigned int deleted = QvVirtualRegDeleteValue(opened, valueName);
    // The handle is closed whether or not the deletion worked, and the caller gets the result of
    // the deletion, not of the close.
    QvVirtualRegCloseKey(opened);
    return LONG(deleted);
}

LONG RegDeleteKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName) noexcept
{
    return RegDeleteKeyValue(key, subKey, valueName);
}

// With a subkey: deletes it. With a null or empty one: empties the key, which stays.
LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey) noexcept
{
    VARNOTH_LOCK_REGISTRY();
    if (subKey && *subKey)
        return LONG(QvVirtualRegDeleteKey(key, subKey));
    // Reached only when there is no subkey, where the handle itself names the key to empty.
    if (!key)
        return ERROR_INVALID_PARAMETER;
    return LONG(varnoth::api::emptyKeyOf(key));
}

LONG RegQueryValueEx(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) noexcept
{
    return LONG(QvVirtualRegQueryValue(key, valueName, reserved, type, data, size));
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) noexcept
{
    return RegQueryValueEx(key, valueName, reserved, type, data, size);
}

LONG RegGetValue(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type, LPVOID data,
                 LPDWORD size) noexcept
{
    return LONG(QvVirtualRegGetValue(key, subKey, valueName, flags, type, data, size));
}

LONG RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type, LPVOID data,
                  LPDWORD size) noexcept
{
    return RegGetValue(key, subKey, valueName, flags, type, data, size);
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size) noexcept
{
    return LONG(QvVirtualRegSetValue(key, valueName, reserved, type, data, size));
}

// The old form sets the default value of a subkey (created when missing) to a text it measures,
// whatever the size says.
LONG RegSetValueW(HKEY key, LPCWSTR subKey, DWORD type, LPCWSTR data, DWORD) noexcept
{
    if (type != REG_SZ || !data)
        return ERROR_INVALID_PARAMETER;
    // The size is in bytes and includes the terminator. With a wide character of four bytes, "abc"
    // gives (3 + 1) * 4 = 16.
    const DWORD size = DWORD((std::wcslen(data) + 1) * sizeof(wchar_t));
    return RegSetKeyValueW(key, subKey, nullptr, REG_SZ, data, size);
}

LONG RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameSize) noexcept
{
    // The capacity comes by value, so the call gets a local copy to write to. The resulting length
    // is dropped, and the caller has to find the end of the name by its terminator.
    unsigned int size = nameSize;
    return LONG(QvVirtualRegEnumKeyEx(key, index, name, &size, nullptr, nullptr, nullptr, nullptr));
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved, LPWSTR keyClass,
                   LPDWORD classSize, PFILETIME lastWrite) noexcept
{
    return LONG(QvVirtualRegEnumKeyEx(key, index, name, nameSize, reserved, keyClass, classSize, lastWrite));
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD size) noexcept
{
    return LONG(QvVirtualRegEnumValue(key, index, name, nameSize, reserved, type, data, size));
}

LONG RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                      LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                      LPDWORD maxValueLength, LPDWORD securityDescriptor, PFILETIME lastWrite) noexcept
{
    return LONG(QvVirtualRegQueryInfoKey(key, keyClass, classSize, reserved, subKeys, maxSubKeyLength, maxClassLength,
                                         values, maxValueNameLength, maxValueLength, securityDescriptor, lastWrite));
}

// ---- ANSI functions -------------------------------------------------------------------------

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) noexcept
{
    // The converted name is a temporary that lives until the end of the whole expression, so it
    // outlasts the call. The same holds for the other one-line fronts below.
    return LONG(QvVirtualRegOpenKey(key, widen(subKey).get(), options, access, result));
}

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) noexcept { return RegOpenKeyW(key, widen(subKey).get(), result); }

LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) noexcept
{
    return RegCreateKeyW(key, widen(subKey).get(), result);
}

// The class name is ignored and passed on as null.
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR, DWORD options, REGSAM access,
                     LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) noexcept
{
    return RegCreateKeyEx(key, widen(subKey).get(), reserved, nullptr, options, access, security, result, disposition);
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) noexcept
{
    if (!key)
        return ERROR_INVALID_PARAMETER;
    return LONG(QvVirtualRegDeleteKey(key, widen(subKey).get()));
}

LONG RegDeleteKeyExA(HKEY key, LPCSTR subKey, REGSAM, DWORD) noexcept { return RegDeleteKeyA(key, subKey); }

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) noexcept
{
    return LONG(QvVirtualRegDeleteValue(key, widen(valueName).get()));
}

LONG RegDeleteKeyValueA(HKEY key, LPCSTR subKey, LPCSTR valueName) noexcept
{
    return RegDeleteKeyValue(key, widen(subKey).get(), widen(valueName).get());
}

// An empty subkey stays empty after conversion, so it empties the key instead of deleting one.
LONG RegDeleteTreeA(HKEY key, LPCSTR subKey) noexcept { return RegDeleteTreeW(key, widen(subKey).get()); }

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) noexcept
{
    // The narrow query first probes the value and then reads it, and this lock keeps both steps on
    // the same value.
    VARNOTH_LOCK_REGISTRY();
    return queryNarrow(key, widen(valueName).get(), reserved, type, data, size);
}

LONG RegGetValueA(HKEY key, LPCSTR subKey, LPCSTR valueName, DWORD flags, LPDWORD type, LPVOID data,
                  LPDWORD size) noexcept
{
    VARNOTH_LOCK_REGISTRY();
    HKEY target = key;
    // The test is for null, not for empty: an empty subkey is also opened and gives a handle to
    // close. The close below uses the same test, so the two must change together, or the caller's
    // own key would be closed or a handle leaked.
    if (subKey) {
        const LONG opened = RegOpenKeyExA(key, subKey, 0, 0, &target);
        if (opened != ERROR_SUCCESS)
            return opened;
    }
    const WideText name = widen(valueName);
    // The flags are applied around the narrow query, not the wide one, so the type, data and size
    // seen there are already those of the UTF-8 form.
    const LONG result = LONG(varnoth::api::queryWithFlags(
        flags, type, static_cast<LPBYTE>(data), size, [&](unsigned int* t, unsigned char* d, unsigned int* s) {
            return unsigned(queryNarrow(target, name.get(), nullptr, t, d, s));
        }));
    if (subKey)
        QvVirtualRegCloseKey(target);
    return result;
}

// Text values (REG_SZ, and REG_EXPAND_SZ likewise) arrive as UTF-8 and are stored as wide text:
// exactly size bytes are read, one trailing zero byte dropped.
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size) noexcept
{
    const WideText name = widen(valueName);
    if (type == REG_MULTI_SZ) {
        // Null data is accepted only with a size of 0, since otherwise there would be bytes to
        // read and nowhere to read them from.
        if (!data && size != 0)
            return ERROR_INVALID_PARAMETER;
        const std::vector<wchar_t> list = varnoth::api::wideMultiText(data, size);
        // The size is in bytes at four per wide character, so a list of five elements is stored as
        // 20 bytes.
        return LONG(QvVirtualRegSetValue(key, name.get(), reserved, type, bytesOf(list.data()),
                                         unsigned(4 * list.size())));
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return LONG(QvVirtualRegSetValue(key, name.get(), reserved, type, data, size));
    std::string bytes;
    // The caller's bytes need not be terminated, so they are copied into a string that adds its
    // own terminator. Null data gives an empty text whatever the size.
    if (data && size > 0)
        bytes.assign(reinterpret_cast<const char*>(data), size);
    if (!bytes.empty() && bytes.back() == '\0')
        bytes.pop_back();
    // The conversion gets only a pointer, so it ends at the first zero byte: the five bytes of
    // "ab", a zero and "cd" would store "ab" alone.
    const WideText text = widen(bytes.c_str());
    const std::size_t length = std::wcslen(text.get());
    // The terminator is not counted. "abc" sent with size 4 loses its zero byte above, converts to
    // 3 characters and is stored with a size of 12.
    return LONG(QvVirtualRegSetValue(key, name.get(), reserved, type, bytesOf(text.get()), unsigned(4 * length)));
}

LONG RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD) noexcept
{
    if (type != REG_SZ || !data)
        return ERROR_INVALID_PARAMETER;
    // The counted terminator is dropped again on the way, when RegSetKeyValueA passes the text to
    // RegSetValueExA.
    return RegSetKeyValueA(key, subKey, nullptr, REG_SZ, data, DWORD(std::strlen(data) + 1));
}

LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) noexcept
{
    VARNOTH_LOCK_REGISTRY();
    // The null pointer means that no length is reported, as this form takes its capacity by value.
    return enumerateNarrow(name, nameSize, nullptr, [&](wchar_t* wide, unsigned int* size) {
        return QvVirtualRegEnumKeyEx(key, index, wide, size, nullptr, nullptr, nullptr, nullptr);
    });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR, LPDWORD,
                   PFILETIME lastWrite) noexcept
{
    VARNOTH_LOCK_REGISTRY();
    if (!nameSize)
        return ERROR_MORE_DATA;
    // The size is read by value as the capacity, and the same pointer receives the length only on
    // success. After ERROR_MORE_DATA it still holds the caller's capacity.
    return enumerateNarrow(name, *nameSize, nameSize, [&](wchar_t* wide, unsigned int* size) {
        return QvVirtualRegEnumKeyEx(key, index, wide, size, reserved, nullptr, nullptr, lastWrite);
    });
}

// The name as UTF-8 and the data as RegQueryValueExA gives it. A name or data that does not fit
// gives ERROR_MORE_DATA with the type and the data's size still reported; neither the name nor its
// length is written then.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPDWORD type, LPBYTE data,
                   LPDWORD size) noexcept
{
    VARNOTH_LOCK_REGISTRY();
    // The arguments are checked before anything is written, so these failures leave all the
    // outputs as they were.
    if (!nameSize)
        return ERROR_MORE_DATA;
    if (!name)
        return ERROR_INVALID_PARAMETER;
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    const DWORD capacity = *nameSize;
    std::vector<wchar_t> wide(std::size_t(std::min(capacity, kLongestName)) + 1, 0);
    unsigned int wideSize = unsigned(wide.size() - 1);
    unsigned int storedType = 0;
    // Only the name and type are fetched here. The data is read later by name, and the lock keeps
    // the index and that name on the same value.
    LONG result = LONG(QvVirtualRegEnumValue(key, index, wide.data(), &wideSize, reserved, &storedType, nullptr, nullptr));
    // The retry relies on the first call having left the name's full length in the size. With a
    // capacity of 4 and a name of 6 characters, the buffer grows to 7 elements and the second call
    // is told 7. The limit keeps a huge reported length from being allocated.
    if (result == ERROR_MORE_DATA && wideSize < kLongestName) {
        // The whole name is fetched all the same: the type and size are reported for it.
        wide.assign(std::size_t(wideSize) + 1, 0);
        // Raised only after the buffer was sized from the old number, so that the capacity equals
        // the buffer's elements, terminator included.
        wideSize += 1;
        result = LONG(QvVirtualRegEnumValue(key, index, wide.data(), &wideSize, reserved, &storedType, nullptr, nullptr));
    }
    if (result != ERROR_SUCCESS)
        return result;
    const NarrowText narrow(ConvertWideToMBS(wide.data()));
    const std::size_t length = std::strlen(narrow.get());
    // Measured in UTF-8 bytes against the caller's real capacity, so a name that needed the retry
    // does not fit here either.
    const bool nameFits = length < capacity;
    if (type)
        *type = storedType;
    // When the name does not fit, a null buffer turns this into a size request and the caller's
    // data stays unwritten. The type is null because it was already delivered above.
    const LONG dataResult = queryNarrow(key, wide.data(), nullptr, nullptr, nameFits ? data : nullptr, size);
    if (!nameFits || dataResult == ERROR_MORE_DATA)
        return ERROR_MORE_DATA;
    std::memcpy(name, narrow.get(), length + 1);
    *nameSize = DWORD(length);
    // Success and errors other than ERROR_MORE_DATA both end here, so the name and its length are
    // delivered even when reading the data failed in another way.
    return dataResult;
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR, LPDWORD, LPDWORD reserved, LPDWORD subKeys, LPDWORD maxSubKeyLength,
                      LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                      LPDWORD securityDescriptor, PFILETIME lastWrite) noexcept
{
    // The class buffer and its size are ignored and stay unwritten; the other pointers go straight
    // to the wide query.
    return LONG(QvVirtualRegQueryInfoKey(key, nullptr, nullptr, reserved, subKeys, maxSubKeyLength, maxClassLength,
                                         values, maxValueNameLength, maxValueLength, securityDescriptor, lastWrite));
}

}  // extern "C"
