/*
 * Puts key paths, owning handles and byte vectors around the registry's wide-character calls. A
 * path given as text is split into a served root and a subkey, openKey or createKey turns it into
 * an OpenKey that closes its handle when destroyed, and the value functions work on the raw handle
 * taken from it. Failures come back as the library's LONG codes, which describe puts into words.
 * The remaining functions explain problem names and convert between text and stored bytes.
 */
#include "registry_access.h"

#include "unicode.h"

#include <algorithm>
#include <cstring>

namespace vreg {

// The empty case avoids a leading separator: below a root, "Software" gives "Software", and "X"
// below that gives "Software\X". The name is not checked for separators of its own.
KeyPath KeyPath::child(const std::wstring& name) const
{
    KeyPath path = *this;
    path.subkey = subkey.empty() ? name : subkey + L"\\" + name;
    return path;
}

const std::vector<RootKey>& servedRoots()
{
    static const std::vector<RootKey> roots = {
        {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "HKCR"},
        {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "HKCU"},
        {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "HKLM"},
    };
    return roots;
}

KeyPath rootPath(HKEY root)
{
    // The fallback is found by position, so HKEY_CURRENT_USER must stay second in the table.
    // Handle and name are both taken from the entry found, so an unserved HKEY is replaced and not
    // kept under a wrong name.
    const RootKey* found = &servedRoots()[1];
    for (const RootKey& served : servedRoots()) {
        if (served.root == root)
            found = &served;
    }
    KeyPath path;
    path.root = found->root;
    path.rootName = fromUtf8(found->name);
    return path;
}

// Splits at the first backslash: "hkcu\Software\" loses its last character, the root is compared
// as "HKCU" and the subkey is "Software". A "/" does not split, so "HKCU/Software" is refused as
// an unknown root. On failure the error pointer is written without a test, so it must not be null.
std::optional<KeyPath> parseKeyPath(const std::string& text, std::string* error)
{
    std::wstring wide = fromUtf8(text);
    while (!wide.empty() && wide.back() == L'\\')
        wide.pop_back();
    const std::size_t slash = wide.find(L'\\');
    // Without a backslash, slash is npos and substr takes the whole text, so a bare root is
    // accepted.
    const std::string root = upperAscii(toUtf8(wide.substr(0, slash)));
    std::optional<KeyPath> path;
    for (const RootKey& served : servedRoots()) {
        if (root == served.name || root == served.short_)
            path = rootPath(served.root);
    }
    if (!path) {
        *error = root.empty() ? "no key given"
                              : "the root " + root + " is not supported: use HKCR (HKEY_CLASSES_ROOT), HKCU "
                                                     "(HKEY_CURRENT_USER) or HKLM (HKEY_LOCAL_MACHINE)";
        return std::nullopt;
    }
    if (slash != std::wstring::npos) {
        path->subkey = wide.substr(slash + 1);
        // Extra separators right after the root are dropped here; doubled ones further inside the
        // subkey stay as typed.
        while (!path->subkey.empty() && path->subkey.front() == L'\\')
            path->subkey.erase(0, 1);
    }
    return path;
}

OpenKey& OpenKey::operator=(OpenKey&& other) noexcept
{
    // Without this test, assigning a key to itself would close the handle it is to keep. Clearing
    // the source below leaves one owner, so the handle is not closed twice.
    if (this != &other) {
        if (mKey)
            RegCloseKey(mKey);
        mKey = other.mKey;
        other.mKey = nullptr;
    }
    return *this;
}

OpenKey::~OpenKey()
{
    if (mKey)
        RegCloseKey(mKey);
}

// The target is assigned in both cases: a key it held before is closed, and after a failure it is
// empty.
LONG openKey(const KeyPath& path, OpenKey* key)
{
    HKEY handle = nullptr;
    const LONG result = RegOpenKeyExW(path.root, path.subkey.c_str(), 0, KEY_READ, &handle);
    *key = OpenKey(result == ERROR_SUCCESS ? handle : nullptr);
    return result;
}

// An existing key is opened and not replaced. Full access is asked for so that values can be
// written and deleted through the handle; a handle from openKey has read access only.
LONG createKey(const KeyPath& path, OpenKey* key)
{
    HKEY handle = nullptr;
    const LONG result =
        RegCreateKeyExW(path.root, path.subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr);
    *key = OpenKey(result == ERROR_SUCCESS ? handle : nullptr);
    return result;
}

// The buffers are sized once from the key's own maxima and each vector is cut to its real size
// afterwards. A failed size query leaves the maxima at zero, and the loop then runs with small
// buffers.
std::vector<Value> listValues(HKEY key, std::size_t* unreadable)
{
    DWORD longestName = 0, largest = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestName, &largest,
                     nullptr, nullptr);
    std::vector<Value> values;
    // The reported longest name does not count the terminator, so the buffer must be larger than
    // that length.
    std::vector<wchar_t> name(longestName + 2);
    for (DWORD index = 0;; ++index) {
        Value value;
        value.data.resize(largest + 8);
        DWORD nameSize = DWORD(name.size());
        DWORD size = DWORD(value.data.size());
        const LONG result = RegEnumValueW(key, index, name.data(), &nameSize, nullptr, &value.type, value.data.data(),
                                          &size);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        // A value that outgrew the buffers since the size query gives ERROR_MORE_DATA and concerns
        // that index alone, so the loop goes on. Any other error is counted once and ends the
        // list.
        if (result != ERROR_SUCCESS) {
            if (unreadable)
                ++*unreadable;
            if (result != ERROR_MORE_DATA)
                break;  // the key itself failed: no later index will answer
            continue;
        }
        value.name.assign(name.data(), nameSize);
        value.data.resize(size);
        values.push_back(std::move(value));
    }
    return values;
}

// Any error ends the list as its regular end does, so an empty result does not prove that the key
// has no subkeys.
std::vector<std::wstring> listSubkeys(HKEY key)
{
    DWORD longest = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &longest, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    std::vector<std::wstring> names;
    std::vector<wchar_t> name(longest + 2);
    for (DWORD index = 0;; ++index) {
        DWORD size = DWORD(name.size());
        const LONG result = RegEnumKeyExW(key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS)
            break;
        names.emplace_back(name.data(), size);
    }
    return names;
}

// Asks for the size first and for the data second. If the second call fails, name and type are
// already filled in, so the value may be used only after ERROR_SUCCESS.
LONG readValue(HKEY key, const std::wstring& name, Value* value)
{
    DWORD size = 0;
    LONG result = RegQueryValueExW(key, name.c_str(), nullptr, &value->type, nullptr, &size);
    if (result != ERROR_SUCCESS)
        return result;
    value->name = name.empty() ? L"@" : name;
    value->data.resize(size);
    result = RegQueryValueExW(key, name.c_str(), nullptr, &value->type, value->data.data(), &size);
    value->data.resize(size);
    return result;
}

// The name goes through unchanged, "@" included, and is not checked here; valueNameProblem is the
// check for names that come from outside.
LONG writeValue(HKEY key, const Value& value)
{
    return RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.empty() ? nullptr : value.data.data(),
                          DWORD(value.data.size()));
}

LONG deleteValue(HKEY key, const std::wstring& name)
{
    return RegDeleteValueW(key, name == L"@" ? nullptr : name.c_str());
}

std::string valueNameProblem(const std::wstring& name)
{
    if (name == L"@")
        return "a value cannot be named \"@\": that is the default value's own name here (the default value is "
               "/ve, \"\" or @= in a .reg file)";
    if (name.find_first_of(L"\\/") != std::wstring::npos)
        return "the value name \"" + toUtf8(name) +
               "\" holds a key separator (\\ or /), which this registry reads as a subkey";
    return std::string();
}

// Only the subkey is examined. For HKCU\a/b the note names HKEY_CURRENT_USER\a\b as the key that
// is made; the replacement works on a copy, so the caller's path keeps its "/".
std::string slashSeparatorNote(const KeyPath& path)
{
    if (path.subkey.find(L'/') == std::wstring::npos)
        return std::string();
    KeyPath made = path;
    std::replace(made.subkey.begin(), made.subkey.end(), L'/', L'\\');
    return "\"/\" separates keys here, as \"\\\" does: " + toUtf8(path.full()) + " is the key " + toUtf8(made.full());
}

std::string describe(LONG error)
{
    switch (error) {
    case ERROR_SUCCESS: return "success";
    case ERROR_FILE_NOT_FOUND: return "the system was unable to find the specified registry key or value";
    case ERROR_ACCESS_DENIED: return "access is denied (the machine hive is read-only without --machine-edit)";
    case ERROR_INVALID_HANDLE: return "the key is not open";
    case ERROR_INVALID_PARAMETER: return "invalid parameter (a path too long, an unsupported type or root)";
    case ERROR_MORE_DATA: return "more data is available than the buffer holds";
    case ERROR_CANTWRITE: return "the hive cannot be written (no hive file, or the registry has ended)";
    case ERROR_NOT_FOUND: return "the default value cannot be deleted";
    // A code without words of its own is shown as its number, so messages stay useful for errors
    // not listed here.
    default: return "error " + std::to_string(error);
    }
}

// Stops at the first zero unit or after the last whole one: 10 bytes without a terminator give two
// characters and the odd two bytes are ignored. The units are copied out because the bytes need
// not be aligned for a char32_t.
std::wstring textOf(const Value& value)
{
    std::wstring text;
    for (std::size_t at = 0; at + 4 <= value.data.size(); at += 4) {
        char32_t c;
        std::memcpy(&c, value.data.data() + at, 4);
        if (c == 0)
            break;
        text += wchar_t(c);
    }
    return text;
}

// The extra zeroed unit is the terminator, which counts as data: with a four-byte wchar_t "ab"
// takes 12 bytes, and empty text takes 4.
std::vector<unsigned char> bytesOfText(const std::wstring& text)
{
    std::vector<unsigned char> bytes((text.size() + 1) * sizeof(wchar_t), 0);
    std::memcpy(bytes.data(), text.c_str(), text.size() * sizeof(wchar_t));
    return bytes;
}

}  // namespace vreg
