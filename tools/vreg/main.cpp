// vreg: a registry tool for people, with the syntax and exit codes of Windows' reg.exe
// (0 success, 1 failure). It works through libVarnoth's public interface only.
#include "reg_file.h"
#include "reg_transfer.h"
#include "registry_access.h"
#include "unicode.h"

#include <varnoth/notify.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vreg {
namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

const char kUsage[] =
    "Usage: vreg [hive options] COMMAND ARGUMENTS\n"
    "\n"
    "  vreg query  KEY [/v NAME | /ve] [/s] [/f TEXT] [/t TYPE]\n"
    "  vreg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "  vreg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  vreg copy   KEY1 KEY2 [/s] [/f]\n"
    "  vreg export KEY FILE [/y]\n"
    "  vreg import FILE\n"
    "\n"
    "KEY is ROOT\\Subkey, ROOT one of HKCU, HKEY_CURRENT_USER, HKLM, HKEY_LOCAL_MACHINE.\n"
    "TYPE is REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_QWORD or REG_MULTI_SZ; numbers are decimal\n"
    "or 0x hex; the strings of REG_MULTI_SZ data are separated by \\0 (add /s SEP, query /se SEP).\n"
    "\n"
    "Hive options (for this run):\n"
    "  --hklm FILE        the machine hive file\n"
    "  --hkcu-base FILE   the user hive's read-only base file\n"
    "  --hkcu-delta FILE  the user hive's writable delta file\n"
    "  --machine-edit     allow changes to the machine hive\n"
    "Without them vreg finds the hives as the library does (MORV_* variables, bundle, product\n"
    "identity); when nothing is configured it uses hive files under\n"
    "${XDG_DATA_HOME:-$HOME/.local/share}/varnoth/.\n"
    "Use vreg COMMAND /? for a command's usage.\n";

const std::map<std::string, std::string> kCommandUsage = {
    {"QUERY", "vreg query KEY [/v NAME | /ve] [/s] [/f TEXT] [/t TYPE]\n"
              "  /v NAME  the value NAME only      /ve  the default value only\n"
              "  /s       all subkeys, recursively  /f TEXT  only names and data containing TEXT\n"
              "  /t TYPE  only values of that type\n"
              "  /se SEP  shows REG_MULTI_SZ strings separated by SEP instead of \\0\n"},
    {"ADD", "vreg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
            "  creates KEY; with /v or /ve also writes a value (type REG_SZ unless /t says otherwise).\n"
            "  /s SEP separates REG_MULTI_SZ strings in DATA instead of \\0.\n"
            "  /f overwrites an existing value without asking.\n"},
    {"DELETE", "vreg delete KEY [/v NAME | /ve | /va] [/f]\n"
               "  deletes KEY with all its subkeys, or the value NAME (/v), or every value (/va).\n"
               "  /f deletes without asking.\n"},
    {"COPY", "vreg copy KEY1 KEY2 [/s] [/f]\n  copies the values of KEY1 into KEY2; /s copies the subkeys too.\n"},
    {"EXPORT", "vreg export KEY FILE [/y]\n  writes KEY and its subkeys as a .reg file; /y overwrites FILE.\n"},
    {"IMPORT", "vreg import FILE\n  reads a .reg file (version 5.00 or REGEDIT4) into the registry.\n"},
};

int fail(const std::string& message)
{
    std::fprintf(stderr, "ERROR: %s\n", message.c_str());
    return kFailure;
}

// ---- Arguments --------------------------------------------------------------------------

struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;  // upper-cased switch -> its argument ("" for flags)
    bool has(const std::string& option) const { return options.count(option) != 0; }
    std::string get(const std::string& option) const
    {
        auto it = options.find(option);
        return it == options.end() ? std::string() : it->second;
    }
};

// Only the known switches: a file path such as /tmp/x.reg is an argument, not a switch.
bool isSwitch(const std::string& word)
{
    if (word.size() < 2 || (word[0] != '/' && word[0] != '-'))
        return false;
    const std::string name = upperAscii(word.substr(1));
    for (const char* known : {"V", "VE", "VA", "T", "D", "S", "SE", "F", "Y"}) {
        if (name == known)
            return true;
    }
    return false;
}

// Switches that take an argument, per command.
bool takesArgument(const std::string& command, const std::string& option)
{
    if (option == "/V" || option == "/T" || option == "/D" || option == "/SE")
        return true;
    if (option == "/S" && command == "ADD")
        return true;  // the separator of REG_MULTI_SZ strings in /d
    return option == "/F" && command == "QUERY";
}

bool parseArguments(const std::string& command, const std::vector<std::string>& words, Arguments* arguments,
                    std::string* error)
{
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!isSwitch(words[i])) {
            arguments->positional.push_back(words[i]);
            continue;
        }
        std::string option = upperAscii(words[i]);
        option[0] = '/';
        if (takesArgument(command, option)) {
            if (i + 1 >= words.size()) {
                *error = "the switch " + words[i] + " needs an argument";
                return false;
            }
            arguments->options[option] = words[++i];
        } else {
            arguments->options[option] = "";
        }
    }
    return true;
}

bool confirm(const std::string& question)
{
    if (!::isatty(STDIN_FILENO))
        return false;
    std::fprintf(stderr, "%s (Yes/No)? ", question.c_str());
    std::string answer;
    std::getline(std::cin, answer);
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// ---- Values as text -----------------------------------------------------------------------

const std::map<std::string, DWORD> kTypes = {
    {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ}, {"REG_BINARY", REG_BINARY},
    {"REG_DWORD", REG_DWORD}, {"REG_QWORD", REG_QWORD},       {"REG_MULTI_SZ", REG_MULTI_SZ},
};

// How the strings of a REG_MULTI_SZ value are separated on the command line and in query output.
const std::string kMultiSeparator = "\\0";

std::string typeName(DWORD type)
{
    for (const auto& [name, number] : kTypes) {
        if (number == type)
            return name;
    }
    return "REG_NONE";
}

std::string dataText(const Value& value, const std::string& separator = kMultiSeparator)
{
    char buffer[32];
    switch (value.type) {
    case REG_MULTI_SZ: {
        std::string text;
        for (const std::wstring& string : stringsOf(value))
            text += (text.empty() ? "" : separator) + toUtf8(string);
        return text;
    }
    case REG_SZ:
    case REG_EXPAND_SZ:
        return toUtf8(textOf(value));
    case REG_DWORD: {
        DWORD number = 0;
        std::memcpy(&number, value.data.data(), std::min<std::size_t>(4, value.data.size()));
        std::snprintf(buffer, sizeof buffer, "0x%x", number);
        return buffer;
    }
    case REG_QWORD: {
        unsigned long long number = 0;
        std::memcpy(&number, value.data.data(), std::min<std::size_t>(8, value.data.size()));
        std::snprintf(buffer, sizeof buffer, "0x%llx", number);
        return buffer;
    }
    default: {
        std::string hex;
        for (unsigned char byte : value.data) {
            std::snprintf(buffer, sizeof buffer, "%02X", byte);
            hex += buffer;
        }
        return hex;
    }
    }
}

bool parseNumber(const std::string& text, unsigned long long max, unsigned long long* out)
{
    if (text.empty() || text[0] == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned long long number = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || number > max)
        return false;
    *out = number;
    return true;
}

bool valueFromText(DWORD type, const std::string& text, Value* value, std::string* error,
                   const std::string& separator = kMultiSeparator)
{
    value->type = type;
    unsigned long long number = 0;
    switch (type) {
    case REG_MULTI_SZ: {
        std::vector<std::wstring> strings;
        for (std::size_t at = 0; !text.empty();) {
            const std::size_t next = text.find(separator, at);
            strings.push_back(fromUtf8(text.substr(at, next == std::string::npos ? std::string::npos : next - at)));
            if (next == std::string::npos)
                break;
            at = next + separator.size();
        }
        for (const std::wstring& string : strings) {
            if (string.empty()) {
                *error = "invalid REG_MULTI_SZ data \"" + text + "\": empty strings cannot stand in the list";
                return false;
            }
        }
        value->data = bytesOfStrings(strings);
        return true;
    }
    case REG_SZ:
    case REG_EXPAND_SZ:
        value->data = bytesOfText(fromUtf8(text));
        return true;
    case REG_DWORD:
        if (!parseNumber(text, 0xFFFFFFFFull, &number)) {
            *error = "invalid REG_DWORD data \"" + text + "\": a number from 0 to 4294967295 (or 0x hex) expected";
            return false;
        }
        value->data.resize(4);
        std::memcpy(value->data.data(), &number, 4);
        return true;
    case REG_QWORD:
        if (!parseNumber(text, ~0ull, &number)) {
            *error = "invalid REG_QWORD data \"" + text + "\": a 64-bit unsigned number (or 0x hex) expected";
            return false;
        }
        value->data.resize(8);
        std::memcpy(value->data.data(), &number, 8);
        return true;
    default:
        value->data.clear();
        if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            *error = "invalid REG_BINARY data \"" + text + "\": pairs of hexadecimal digits expected";
            return false;
        }
        for (std::size_t i = 0; i < text.size(); i += 2)
            value->data.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
        return true;
    }
}

std::string displayName(const std::wstring& name) { return name == L"@" ? "(Default)" : toUtf8(name); }

bool requireWritable(const KeyPath& path, std::string* error)
{
    if (path.root == HKEY_LOCAL_MACHINE && !std::getenv("QUARN_MORV_LMEDITMODE")) {
        *error = "the machine hive is read-only: use --machine-edit to change " + toUtf8(path.full());
        return false;
    }
    return true;
}

// ---- Progress on long runs ---------------------------------------------------------------

class Progress {
public:
    explicit Progress(const char* what) : mWhat(what), mStart(std::chrono::steady_clock::now()) {}
    ~Progress()
    {
        if (mShown)
            std::fprintf(stderr, "\r%s %zu values\n", mWhat, mCount);
    }
    void tick()
    {
        if (++mCount % 1000 != 0 || !::isatty(STDERR_FILENO))
            return;
        if (std::chrono::steady_clock::now() - mStart < std::chrono::seconds(1))
            return;
        mShown = true;
        std::fprintf(stderr, "\r%s %zu values...", mWhat, mCount);
    }

private:
    const char* mWhat;
    std::chrono::steady_clock::time_point mStart;
    std::size_t mCount = 0;
    bool mShown = false;
};

// ---- Commands ------------------------------------------------------------------------------

struct QueryFilter {
    std::optional<std::wstring> valueName;
    std::optional<DWORD> type;
    std::wstring find;  // upper-cased
    std::string separator = kMultiSeparator;
};

bool matches(const QueryFilter& filter, const Value& value)
{
    if (filter.valueName && upperWide(*filter.valueName) != upperWide(value.name))
        return false;
    if (filter.type && *filter.type != value.type)
        return false;
    if (filter.find.empty())
        return true;
    return upperWide(value.name).find(filter.find) != std::wstring::npos ||
           upperWide(fromUtf8(dataText(value, filter.separator))).find(filter.find) != std::wstring::npos;
}

void queryKey(const KeyPath& path, HKEY key, const QueryFilter& filter, bool recursive, std::size_t* found)
{
    std::vector<Value> values;
    for (const Value& value : listValues(key)) {
        if (matches(filter, value))
            values.push_back(value);
    }
    const bool searching = !filter.find.empty() || filter.valueName || filter.type;
    if (!values.empty() || !searching) {
        std::printf("\n%s\n", toUtf8(path.full()).c_str());
        for (const Value& value : values) {
            std::printf("    %s    %s    %s\n", displayName(value.name).c_str(), typeName(value.type).c_str(),
                        dataText(value, filter.separator).c_str());
        }
        *found += values.size();
    }
    const std::vector<std::wstring> subkeys = listSubkeys(key);
    if (!recursive) {
        if (!searching) {
            std::printf("\n");
            for (const std::wstring& name : subkeys)
                std::printf("%s\n", toUtf8(path.child(name).full()).c_str());
        }
        return;
    }
    for (const std::wstring& name : subkeys) {
        const KeyPath child = path.child(name);
        OpenKey childKey;
        if (openKey(child, &childKey) == ERROR_SUCCESS)
            queryKey(child, childKey.get(), filter, true, found);
    }
}

int commandQuery(const KeyPath& path, const Arguments& arguments)
{
    QueryFilter filter;
    if (arguments.has("/V"))
        filter.valueName = fromUtf8(arguments.get("/V"));
    if (arguments.has("/VE"))
        filter.valueName = L"@";
    if (arguments.has("/T")) {
        auto it = kTypes.find(upperAscii(arguments.get("/T")));
        if (it == kTypes.end())
            return fail("unknown type " + arguments.get("/T"));
        filter.type = it->second == REG_EXPAND_SZ ? REG_SZ : it->second;
    }
    filter.find = upperWide(fromUtf8(arguments.get("/F")));
    if (arguments.has("/SE"))
        filter.separator = arguments.get("/SE");
    OpenKey key;
    const LONG opened = openKey(path, &key);
    if (opened != ERROR_SUCCESS)
        return fail("cannot open " + toUtf8(path.full()) + ": " + describe(opened));
    std::size_t found = 0;
    queryKey(path, key.get(), filter, arguments.has("/S"), &found);
    if (filter.valueName && found == 0 && filter.find.empty())
        return fail("the value " + displayName(*filter.valueName) + " of " + toUtf8(path.full()) + " does not exist");
    if (!filter.find.empty()) {
        std::printf("End of search: %zu match(es) found.\n", found);
        return found ? kSuccess : kFailure;
    }
    return kSuccess;
}

int commandAdd(const KeyPath& path, const Arguments& arguments)
{
    std::string error;
    if (!requireWritable(path, &error))
        return fail(error);
    OpenKey key;
    const LONG created = createKey(path, &key);
    if (created != ERROR_SUCCESS)
        return fail("cannot create " + toUtf8(path.full()) + ": " + describe(created));
    if (arguments.has("/V") || arguments.has("/VE")) {
        const std::wstring name = arguments.has("/VE") ? L"@" : fromUtf8(arguments.get("/V"));
        DWORD type = REG_SZ;
        if (arguments.has("/T")) {
            auto it = kTypes.find(upperAscii(arguments.get("/T")));
            if (it == kTypes.end())
                return fail("unknown type " + arguments.get("/T") +
                            " (REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_QWORD, REG_MULTI_SZ)");
            type = it->second;
        }
        Value value;
        value.name = name;
        const std::string separator = arguments.has("/S") ? arguments.get("/S") : kMultiSeparator;
        if (separator.empty())
            return fail("the separator of /s cannot be empty");
        if (!valueFromText(type, arguments.get("/D"), &value, &error, separator))
            return fail(error);
        Value existing;
        if (!arguments.has("/F") && readValue(key.get(), name, &existing) == ERROR_SUCCESS &&
            !confirm("Value " + displayName(name) + " exists, overwrite"))
            return fail("the value " + displayName(name) + " of " + toUtf8(path.full()) +
                        " exists; use /f to overwrite it");
        const LONG written = writeValue(key.get(), value);
        if (written != ERROR_SUCCESS)
            return fail("cannot write " + displayName(name) + " of " + toUtf8(path.full()) + ": " + describe(written));
    }
    std::printf("The operation completed successfully.\n");
    return kSuccess;
}

int commandDelete(const KeyPath& path, const Arguments& arguments)
{
    std::string error;
    if (!requireWritable(path, &error))
        return fail(error);
    OpenKey key;
    const LONG opened = openKey(path, &key);
    if (opened != ERROR_SUCCESS)
        return fail("cannot open " + toUtf8(path.full()) + ": " + describe(opened));
    const bool force = arguments.has("/F");
    if (arguments.has("/VE"))
        return fail("the default value of " + toUtf8(path.full()) + " cannot be deleted, only overwritten");
    if (arguments.has("/V")) {
        const std::wstring name = fromUtf8(arguments.get("/V"));
        Value existing;
        if (readValue(key.get(), name, &existing) != ERROR_SUCCESS)
            return fail("the value " + toUtf8(name) + " of " + toUtf8(path.full()) + " does not exist");
        if (!force && !confirm("Delete the registry value " + toUtf8(name)))
            return fail("not confirmed: use /f to delete without asking");
        const LONG deleted = RegDeleteValueW(key.get(), name.c_str());
        if (deleted != ERROR_SUCCESS)
            return fail("cannot delete " + toUtf8(name) + ": " + describe(deleted));
    } else if (arguments.has("/VA")) {
        if (!force && !confirm("Delete all values under the registry key " + toUtf8(path.full())))
            return fail("not confirmed: use /f to delete without asking");
        for (const Value& value : listValues(key.get())) {
            if (value.name != L"@")
                RegDeleteValueW(key.get(), value.name.c_str());
        }
    } else {
        if (path.subkey.empty())
            return fail("a hive's root cannot be deleted");
        if (!force && !confirm("Permanently delete the registry key " + toUtf8(path.full())))
            return fail("not confirmed: use /f to delete without asking");
        key = OpenKey();
        const LONG deleted = RegDeleteKeyW(path.root, path.subkey.c_str());
        if (deleted != ERROR_SUCCESS)
            return fail("cannot delete " + toUtf8(path.full()) + ": " + describe(deleted));
    }
    std::printf("The operation completed successfully.\n");
    return kSuccess;
}

LONG copyTree(const KeyPath& from, const KeyPath& to, bool recursive)
{
    OpenKey source, target;
    LONG result = openKey(from, &source);
    if (result == ERROR_SUCCESS)
        result = createKey(to, &target);
    if (result != ERROR_SUCCESS)
        return result;
    for (const Value& value : listValues(source.get())) {
        result = writeValue(target.get(), value);
        if (result != ERROR_SUCCESS)
            return result;
    }
    if (!recursive)
        return ERROR_SUCCESS;
    for (const std::wstring& name : listSubkeys(source.get())) {
        result = copyTree(from.child(name), to.child(name), true);
        if (result != ERROR_SUCCESS)
            return result;
    }
    return ERROR_SUCCESS;
}

int commandCopy(const KeyPath& from, const KeyPath& to, const Arguments& arguments)
{
    std::string error;
    if (!requireWritable(to, &error))
        return fail(error);
    OpenKey existing;
    if (!arguments.has("/F") && openKey(to, &existing) == ERROR_SUCCESS && !listValues(existing.get()).empty() &&
        !confirm("Overwrite the values of " + toUtf8(to.full())))
        return fail(toUtf8(to.full()) + " has values already; use /f to overwrite them");
    const LONG result = copyTree(from, to, arguments.has("/S"));
    if (result != ERROR_SUCCESS)
        return fail("cannot copy " + toUtf8(from.full()) + " to " + toUtf8(to.full()) + ": " + describe(result));
    std::printf("The operation completed successfully.\n");
    return kSuccess;
}

int commandExport(const KeyPath& path, const std::string& file, const Arguments& arguments)
{
    OpenKey key;
    const LONG opened = openKey(path, &key);
    if (opened != ERROR_SUCCESS)
        return fail("cannot open " + toUtf8(path.full()) + ": " + describe(opened));
    if (!arguments.has("/Y") && ::access(file.c_str(), F_OK) == 0 && !confirm("File " + file + " already exists. Overwrite it"))
        return fail("the file " + file + " exists; use /y to overwrite it");
    std::wstring text;
    LONG exported;
    {
        Progress progress("exported");
        exported = exportKeyTree(path, &text, [&progress] { progress.tick(); });
    }
    if (exported != ERROR_SUCCESS)
        return fail("cannot open " + toUtf8(path.full()) + ": " + describe(exported));
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << regFileBytes(text);
    out.close();
    if (!out)
        return fail("cannot write the file " + file);
    std::printf("The operation completed successfully.\n");
    return kSuccess;
}

int commandImport(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fail("cannot read the file " + file);
    std::stringstream bytes;
    bytes << in.rdbuf();
    TransferError error;
    bool imported;
    {
        Progress progress("imported");
        imported = importRegFile(bytes.str(), requireWritable, &error, [&progress] { progress.tick(); });
    }
    if (!imported)
        return fail(file + ":" + std::to_string(error.line) + ": " + error.message);
    std::printf("The operation completed successfully.\n");
    return kSuccess;
}

// ---- Hives ------------------------------------------------------------------------------

// With nothing configured at all, the hives live in the user's data folder, so vreg works on a
// fresh machine.
void chooseDefaultHives()
{
    for (const char* variable : {"MORV_HKLM_FULLPATH", "MORV_BASE_HKCU_FULLPATH", "MORV_DELTA_HKCU_FULLPATH",
                                 "MESKAR_MAIN_BUNDLE", "MESKAR_HOST_APP_BUNDLE", "MESKAR_PRODUCT_IDENTITY"}) {
        if (std::getenv(variable))
            return;
    }
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string folder = dataHome && *dataHome ? dataHome : std::string(home ? home : ".") + "/.local/share";
    folder += "/varnoth";
    std::string partial;
    for (std::size_t at = 0; at != std::string::npos;) {
        at = folder.find('/', at + 1);
        partial = folder.substr(0, at);
        ::mkdir(partial.c_str(), 0700);
    }
    ::setenv("MORV_HKLM_FULLPATH", (folder + "/HKLM.plist").c_str(), 1);
    ::setenv("MORV_BASE_HKCU_FULLPATH", (folder + "/HKCU.plist").c_str(), 1);
    ::setenv("MORV_DELTA_HKCU_FULLPATH", (folder + "/HKCU_V1.plist").c_str(), 1);
}

// ---- watch KEY [/s]: prints each change under the key as it happens, until interrupted.
int commandWatch(const std::vector<std::string>& words)
{
    static volatile std::sig_atomic_t interrupted = 0;
    const bool subtree = words.size() == 2 && upperAscii(words[1]) == "/S";
    if (words.empty() || words.size() > 2 || (words.size() == 2 && !subtree))
        return fail("usage: vreg watch KEY [/s]");
    std::string error;
    const auto path = parseKeyPath(words[0], &error);
    if (!path)
        return fail("invalid key " + words[0] + ": " + error);
    if (!std::getenv("MESKAR_LOG_LEVEL"))
        ::setenv("MESKAR_LOG_LEVEL", "off", 1);
    chooseDefaultHives();
    OpenKey key;
    if (const LONG opened = openKey(*path, &key))
        return fail(toUtf8(path->full()) + ": " + describe(opened));

    // What the watch covers, flattened: "K path" for each key, "V path\name" -> type and data.
    using Entries = std::map<std::wstring, std::pair<DWORD, std::vector<unsigned char>>>;
    std::function<void(const KeyPath&, HKEY, bool, Entries*)> capture = [&](const KeyPath& at, HKEY handle,
                                                                             bool descend, Entries* out) {
        (*out)[L"K" + at.full()] = {};
        for (const Value& value : listValues(handle))
            (*out)[L"V" + at.full() + L"\\" + value.name] = {value.type, value.data};
        for (const std::wstring& name : listSubkeys(handle)) {
            HKEY raw = nullptr;
            if (!descend)
                (*out)[L"K" + at.child(name).full()] = {};
            else if (RegOpenKeyExW(handle, name.c_str(), 0, KEY_READ, &raw) == ERROR_SUCCESS)
                capture(at.child(name), OpenKey(raw).get(), true, out);
        }
    };
    auto report = [](const std::wstring& entry, const char* what) {
        const auto now = std::chrono::system_clock::now();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        const int millis = int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&seconds));
        std::printf("%s.%03d  %s %s %s\n", stamp, millis, entry[0] == L'K' ? "key" : "value", what,
                    toUtf8(entry.substr(1)).c_str());
        std::fflush(stdout);
    };

    Entries before;
    capture(*path, key.get(), subtree, &before);
    HANDLE event = VarnothCreateEvent();
    std::signal(SIGINT, [](int) { interrupted = 1; });
    std::signal(SIGTERM, [](int) { interrupted = 1; });
    std::printf("watching %s%s; interrupt to stop\n", toUtf8(path->full()).c_str(), subtree ? " and its subkeys" : "");
    std::fflush(stdout);
    int result = kSuccess;
    while (!interrupted) {
        const LONG armed = RegNotifyChangeKeyValue(key.get(), subtree,
                                                   REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event, true);
        if (armed == ERROR_KEY_DELETED) {
            report(L"K" + path->full(), "deleted");
            break;
        }
        if (armed != ERROR_SUCCESS) {
            result = fail(toUtf8(path->full()) + ": " + describe(armed));
            break;
        }
        while (!interrupted && VarnothWaitEvent(event, 100) != VARNOTH_WAIT_OBJECT_0) {
        }
        Entries after;
        capture(*path, key.get(), subtree, &after);
        for (const auto& [entry, data] : after) {
            const auto old = before.find(entry);
            if (old == before.end())
                report(entry, entry[0] == L'K' ? "created" : "set");
            else if (old->second != data)
                report(entry, "set");
        }
        for (const auto& entry : before) {
            if (!after.count(entry.first))
                report(entry.first, "deleted");
        }
        before = std::move(after);
    }
    VarnothCloseEvent(event);
    return result;
}

int run(std::vector<std::string> words)
{
    // Hive options come before the command.
    while (!words.empty() && words[0].rfind("--", 0) == 0) {
        const std::string option = words[0];
        words.erase(words.begin());
        if (option == "--help")
            return std::printf("%s", kUsage), kSuccess;
        if (option == "--machine-edit") {
            ::setenv("QUARN_MORV_LMEDITMODE", "1", 1);
            continue;
        }
        static const std::map<std::string, const char*> kHiveOptions = {
            {"--hklm", "MORV_HKLM_FULLPATH"},
            {"--hkcu-base", "MORV_BASE_HKCU_FULLPATH"},
            {"--hkcu-delta", "MORV_DELTA_HKCU_FULLPATH"},
        };
        auto it = kHiveOptions.find(option);
        if (it == kHiveOptions.end() || words.empty())
            return fail(it == kHiveOptions.end() ? "unknown option " + option : option + " needs a file");
        ::setenv(it->second, words[0].c_str(), 1);
        words.erase(words.begin());
    }
    if (words.empty())
        return std::fprintf(stderr, "%s", kUsage), kFailure;
    const std::string command = upperAscii(words[0]);
    words.erase(words.begin());
    if (command == "WATCH")
        return commandWatch(words);
    auto usage = kCommandUsage.find(command);
    if (usage == kCommandUsage.end())
        return fail("unknown command " + command + "; see vreg --help");
    if (!words.empty() && words[0] == "/?")
        return std::printf("%s", usage->second.c_str()), kSuccess;

    Arguments arguments;
    std::string error;
    if (!parseArguments(command, words, &arguments, &error))
        return fail(error);
    const std::size_t needed = command == "IMPORT" ? 1 : (command == "COPY" || command == "EXPORT") ? 2 : 1;
    if (arguments.positional.size() != needed)
        return fail("wrong number of arguments; usage: " + usage->second);
    if (arguments.has("/V") && arguments.has("/VE"))
        return fail("/v and /ve cannot be used together");

    if (!std::getenv("MESKAR_LOG_LEVEL"))
        ::setenv("MESKAR_LOG_LEVEL", "off", 1);  // vreg reports errors in words of its own
    chooseDefaultHives();
    if (command == "IMPORT") {
        const int result = commandImport(arguments.positional[0]);
        OnRegistryTerminate();  // one save at the end, whatever the size of the file
        return result;
    }
    const auto path = parseKeyPath(arguments.positional[0], &error);
    if (!path)
        return fail("invalid key " + arguments.positional[0] + ": " + error);
    int result = kFailure;
    if (command == "QUERY") {
        result = commandQuery(*path, arguments);
    } else if (command == "ADD") {
        result = commandAdd(*path, arguments);
    } else if (command == "DELETE") {
        result = commandDelete(*path, arguments);
    } else if (command == "EXPORT") {
        result = commandExport(*path, arguments.positional[1], arguments);
    } else {
        const auto target = parseKeyPath(arguments.positional[1], &error);
        if (!target)
            return fail("invalid key " + arguments.positional[1] + ": " + error);
        result = commandCopy(*path, *target, arguments);
    }
    OnRegistryTerminate();
    return result;
}

}  // namespace
}  // namespace vreg

int main(int argc, char** argv)
{
    return vreg::run(std::vector<std::string>(argv + 1, argv + argc));
}
