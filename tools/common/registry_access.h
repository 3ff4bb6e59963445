// The registry as the tool sees it: key paths with their roots, and values as typed bytes, all
// through the library's public interface.
#pragma once

#include <varnoth/winreg.h>

#include <optional>
#include <string>
#include <vector>

namespace vreg {

struct KeyPath {
    HKEY root = nullptr;
    std::wstring rootName;  // HKEY_CLASSES_ROOT, HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE
    std::wstring subkey;    // without leading or trailing backslashes; may be empty

    std::wstring full() const { return subkey.empty() ? rootName : rootName + L"\\" + subkey; }
    KeyPath child(const std::wstring& name) const;
};

// "HKCU\Software\X", "HKEY_LOCAL_MACHINE\...", "HKCR\.txt". Other roots give an error text.
std::optional<KeyPath> parseKeyPath(const std::string& text, std::string* error);

// The roots the registry serves, as the tools show them: HKEY_CLASSES_ROOT (the user's
// Software\Classes over the machine's), HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE.
struct RootKey {
    HKEY root;
    const char* name;   // HKEY_CURRENT_USER
    const char* short_;  // HKCU
};
const std::vector<RootKey>& servedRoots();
// The path of a root itself; the root's name for another HKEY is HKEY_CURRENT_USER's.
KeyPath rootPath(HKEY root);

struct Value {
    std::wstring name;  // "@" is the default value
    DWORD type = REG_NONE;
    std::vector<unsigned char> data;
};

// An open key, closed with the object.
class OpenKey {
public:
    OpenKey() = default;
    explicit OpenKey(HKEY key) : mKey(key) {}
    OpenKey(OpenKey&& other) noexcept : mKey(other.mKey) { other.mKey = nullptr; }
    OpenKey& operator=(OpenKey&& other) noexcept;
    ~OpenKey();
    HKEY get() const { return mKey; }
    explicit operator bool() const { return mKey != nullptr; }

private:
    HKEY mKey = nullptr;
};

LONG openKey(const KeyPath& path, OpenKey* key);
LONG createKey(const KeyPath& path, OpenKey* key);
// Every value of the key; those that cannot be read are counted in unreadable when given.
std::vector<Value> listValues(HKEY key, std::size_t* unreadable = nullptr);
std::vector<std::wstring> listSubkeys(HKEY key);
LONG readValue(HKEY key, const std::wstring& name, Value* value);
LONG writeValue(HKEY key, const Value& value);
// Deletes a value; "@" is the default value, cleared as RegDeleteValue(key, NULL) clears it.
LONG deleteValue(HKEY key, const std::wstring& name);

// Why a value name that a user typed or a file gave cannot be written under that name: "@",
// which is the default value's own name in the hive file, and a key separator (\ or /), which
// the registry reads as a subkey. Empty when the name is fine.
std::string valueNameProblem(const std::wstring& name);
// A key path with "/" in it, which the registry takes as a separator as it takes "\": the words
// that say which keys it makes; empty for a path without one.
std::string slashSeparatorNote(const KeyPath& path);

// What an error number means, in words.
std::string describe(LONG error);

// Wide text of a REG_SZ value's data (UTF-32 units up to the terminator).
std::wstring textOf(const Value& value);
std::vector<unsigned char> bytesOfText(const std::wstring& text);

}  // namespace vreg
