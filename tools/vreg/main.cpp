// vreg: a registry tool for people, with the syntax and exit codes of Windows' reg.exe
// (0 success, 1 failure). It works through libVarnoth's public interface only.
#include "reg_file.h"
#include "reg_transfer.h"
#include "registry_access.h"
#include "unicode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <chrono>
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
    "TYPE is REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD or REG_QWORD; numbers are decimal or 0x hex.\n"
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
              "  /t TYPE  only values of that type\n"},
    {"ADD", "vreg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
            "  creates KEY; with /v or /ve also writes a value (type REG_SZ unless /t says otherwise).\n"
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
    for (const char* known : {"V", "VE", "VA", "T", "D", "S", "F", "Y"}) {
        if (name == known)
            return true;
    }
    return false;
}

// Switches that take an argument, per command.
bool takesArgument(const std::string& command, const std::string& option)
{
    if (option == "/V" || option == "/T" || option == "/D")
        return true;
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
    {"REG_DWORD", REG_DWORD}, {"REG_QWORD", REG_QWORD},
};

std::string typeName(DWORD type)
{
    for (const auto& [name, number] : kTypes) {
        if (number == type)
            return name;
    }
    return "REG_NONE";
}

std::string dataText(const Value& value)
{
    char buffer[32];
    switch (value.type) {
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

bool valueFromText(DWORD type, const std::string& text, Value* value, std::string* error)
{
    value->type = type;
    unsigned long long number = 0;
    switch (type) {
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
           upperWide(fromUtf8(dataText(value))).find(filter.find) != std::wstring::npos;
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
                        dataText(value).c_str());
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
                            " (REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_QWORD)");
            type = it->second;
        }
        Value value;
        value.name = name;
        if (!valueFromText(type, arguments.get("/D"), &value, &error))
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
