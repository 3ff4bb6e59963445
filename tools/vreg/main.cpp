// vreg: a registry tool for people, with the syntax and exit codes of Windows' reg.exe
// (0 success, 1 failure). It works through libVarnoth's public interface only.
#include "hive_options.h"
#include "key_tree.h"
#include "reg_file.h"
#include "reg_transfer.h"
#include "registry_access.h"
#include "unicode.h"
#include "value_types.h"

#include <varnoth/notify.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vreg {
namespace {

// Returning this also decides what is saved: finish() writes the changed hives when a command's
// result is this value and leaves the files alone otherwise. A command that changed the registry
// and wants it kept must therefore end with it, directly or through completed().
constexpr int kSuccess = 0;
// Also the result of a query with /f that finds nothing, and of an export that lost items without
// --lossy, although neither of them is an error in the running of the command.
constexpr int kFailure = 1;

// Goes to standard output when help was asked for, and to standard error with kFailure when no
// command was given.
const char kUsage[] =
    "Usage: vreg [hive options] COMMAND ARGUMENTS\n"
    "\n"
    "  vreg query  KEY [/v NAME | /ve] [/s] [/f TEXT [/k] [/d] [/c] [/e]] [/t TYPE]\n"
    "  vreg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/s SEP] [/f]\n"
    "  vreg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  vreg copy   KEY1 KEY2 [/s] [/f]\n"
    "  vreg export KEY FILE [/y] [--lossy]\n"
    "  vreg import FILE [--skip-unsupported] [--strict]\n"
    "  vreg get    KEY NAME              prints only the data of one value\n"
    "  vreg set    KEY NAME [TYPE] DATA  writes one value\n"
    "  vreg watch  KEY [/s]              prints each change under KEY until interrupted\n"
    "\n"
    "KEY is ROOT\\Subkey, ROOT one of HKCR, HKEY_CLASSES_ROOT, HKCU, HKEY_CURRENT_USER, HKLM,\n"
    "HKEY_LOCAL_MACHINE; quote it, so that the shell keeps its backslashes. Names are shown\n"
    "upper-cased: they are matched without regard to case. NAME \"\" is the default value; a value\n"
    "named @ or holding \\ or / is refused (the registry would read it otherwise).\n"
    "TYPE is REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_QWORD or REG_MULTI_SZ; numbers are decimal\n"
    "or 0x hex; the strings of REG_MULTI_SZ data are separated by \\0 (add /s SEP, query /se SEP).\n"
    "/reg:32 and /reg:64 are accepted and change nothing: there is one registry view.\n"
    "\n"
    "Hive options (for this run):\n"
    "  --hklm FILE        the machine hive file\n"
    "  --hkcu-base FILE   the user hive's read-only base file\n"
    "  --hkcu-delta FILE  the user hive's writable delta file\n"
    "  --machine-edit     allow changes to the machine hive\n"
    "Without them vreg finds the hives as the library does (MORV_* variables, bundle, product\n"
    "identity); when nothing is configured the machine hive is /etc/xdg/varnoth/HKLM.plist\n"
    "(written by root with --machine-edit) and the user hive is under\n"
    "${XDG_DATA_HOME:-$HOME/.local/share}/varnoth/.\n"
    "Use vreg COMMAND /? for a command's usage, vreg --version for the version.\n";

// The keys are the upper-cased command names, and run() takes this table as the list of commands:
// a word without an entry here is "unknown command" before anything else looks at it. A new
// command needs an entry here, a branch in run() and, if it takes switches, a row in kSwitches.
const std::map<std::string, std::string> kCommandUsage = {
    {"QUERY", "vreg query KEY [/v NAME | /ve] [/s] [/f TEXT [/k] [/d] [/c] [/e]] [/t TYPE]\n"
              "  /v NAME  the value NAME only      /ve  the default value only\n"
              "  /s       all subkeys, recursively  /t TYPE  only values of that type\n"
              "  /f TEXT  only keys, value names and data containing TEXT; with /k key names only,\n"
              "           /d data only, /c case-sensitive, /e the whole name or data equal to TEXT\n"
              "  /se SEP  shows REG_MULTI_SZ strings separated by SEP instead of \\0\n"},
    {"ADD", "vreg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/s SEP] [/f]\n"
            "  creates KEY; with /v or /ve also writes a value (type REG_SZ unless /t says otherwise;\n"
            "  a number without /d is 0). /s SEP separates REG_MULTI_SZ strings in DATA instead of \\0;\n"
            "  a separator at the end closes the last string.\n"
            "  /f overwrites an existing value without asking.\n"},
    {"DELETE", "vreg delete KEY [/v NAME | /ve | /va] [/f]\n"
               "  deletes KEY with all its subkeys, or the value NAME (/v), the default value (/ve),\n"
               "  or every value (/va).\n"
               "  /f deletes without asking; without it, \"y\" on standard input confirms.\n"},
    {"COPY", "vreg copy KEY1 KEY2 [/s] [/f]\n  copies the values of KEY1 into KEY2; /s copies the subkeys too.\n"},
    {"EXPORT", "vreg export KEY FILE [/y] [--lossy]\n"
               "  writes KEY and its subkeys as a .reg file; /y overwrites FILE. What a .reg file cannot\n"
               "  give back is listed and the exit code is 1, unless --lossy is given.\n"},
    {"IMPORT", "vreg import FILE [--skip-unsupported] [--strict]\n"
               "  reads a .reg file (version 5.00 or REGEDIT4) into the registry; a bad file changes\n"
               "  nothing. --skip-unsupported leaves out values of types the registry does not store.\n"
               "  A \"/\" in a key path separates keys; it is said, or with --strict the file refused.\n"},
    {"GET", "vreg get KEY NAME\n  prints the data of the value NAME (\"\" for the default value), nothing else.\n"},
    {"SET", "vreg set KEY NAME [TYPE] DATA\n  writes the value NAME (REG_SZ unless TYPE says otherwise), creating KEY.\n"},
    {"WATCH", "vreg watch KEY [/s]\n  prints each change of KEY (with /s: of KEY and every key below it) with its time,\n"
              "  as it happens, until interrupted.\n"},
};

// Prints and hands back kFailure, so that a caller can write "return fail(...)". It does not end
// the process: a caller that forgets the return runs on.
int fail(const std::string& message)
{
    std::fprintf(stderr, "ERROR: %s\n", message.c_str());
    return kFailure;
}

// ---- Arguments --------------------------------------------------------------------------

struct Arguments {
    // In the order typed, without the command itself. For set that is KEY NAME DATA, or KEY NAME
    // TYPE DATA.
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;  // upper-cased switch -> its argument ("" for flags)
    // The way to tell a missing switch from one given an empty argument, as get() answers "" for
    // both. The difference matters for /d: without it a number becomes 0, with an empty argument
    // the number is refused.
    bool has(const std::string& option) const { return options.count(option) != 0; }
    std::string get(const std::string& option) const
    {
        auto it = options.find(option);
        return it == options.end() ? std::string() : it->second;
    }
};

// The switches of each command (get, set and watch take none here).
const std::map<std::string, std::vector<std::string>> kSwitches = {
    {"QUERY", {"/V", "/VE", "/S", "/F", "/K", "/D", "/C", "/E", "/T", "/SE"}},
    {"ADD", {"/V", "/VE", "/T", "/D", "/S", "/F"}},
    {"DELETE", {"/V", "/VE", "/VA", "/F"}},
    {"COPY", {"/S", "/F"}},
    {"EXPORT", {"/Y", "--lossy"}},
    {"IMPORT", {"--skip-unsupported", "--strict"}},
};

// A word that reads as a switch ("/v", "-f", "--lossy"); a file path such as /tmp/x.reg is an
// argument, and so is an existing file named like a switch.
bool looksLikeSwitch(const std::string& word)
{
    // A lone "-" or "/" is data. A further slash or a dot makes the word a path: "/tmp/x.reg" has
    // its second slash at index 4, and "-a.reg" has a dot, so both are arguments, while "/v" goes
    // on to the next tests.
    if (word.size() < 2 || (word[0] != '/' && word[0] != '-') || word.find_first_of("/.", 1) != std::string::npos)
        return false;
    if (word[0] == '-' && word[1] != '-' && !std::isalpha(static_cast<unsigned char>(word[1])))
        return false;  // "-5" is data
    return ::access(word.c_str(), F_OK) != 0;
}

// The switch in the form kSwitches lists it: "/v" and "-v" are "/V"; "--lossy" stays.
std::string switchName(const std::string& word)
{
    // The long switches are matched in the case they are typed in; upper-casing them here would
    // stop them from matching their lower-case entries in kSwitches.
    if (word.compare(0, 2, "--") == 0)
        return word;
    // The word must not be empty, since its first character is overwritten; looksLikeSwitch() has
    // already asked for at least two. "-ve" becomes "-VE" and then "/VE".
    std::string name = upperAscii(word);
    name[0] = '/';
    return name;
}

// Expects the form that switchName() gives, so that "-reg:64" is recognized as well.
bool isViewSwitch(const std::string& name) { return name == "/REG:32" || name == "/REG:64"; }

// A command without a row in kSwitches knows no switch at all, so the answer is false for it.
bool knownSwitch(const std::string& command, const std::string& name)
{
    const auto known = kSwitches.find(command);
    return known != kSwitches.end() &&
           std::find(known->second.begin(), known->second.end(), name) != known->second.end();
}

// Switches that take an argument, per command: in a query /d means "search the data only".
bool takesArgument(const std::string& command, const std::string& option)
{
    // These take an argument in whichever command lists them; the letters below change their
    // meaning from one command to another.
    if (option == "/V" || option == "/T" || option == "/SE")
        return true;
    if (option == "/D")
        return command != "QUERY";
    if (option == "/S" && command == "ADD")
        return true;  // the separator of REG_MULTI_SZ strings in /d
    // In a query /f is followed by the text to search for; in add, delete and copy it is a flag
    // that suppresses the question.
    return option == "/F" && command == "QUERY";
}

// Sorts the words into positional arguments and switches: "KEY /v Name /f" for add gives one
// positional word, /V with "Name" and /F with "". A switch given twice keeps its last argument. On
// false *error is set, and *arguments may be partly filled and should not be used.
bool parseArguments(const std::string& command, const std::vector<std::string>& words, Arguments* arguments,
                    std::string* error)
{
    const bool takesSwitches = kSwitches.count(command) != 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Tested before takesSwitches, so that get and set, which have no switches of their own,
        // accept these words too.
        if (looksLikeSwitch(words[i]) && isViewSwitch(switchName(words[i])))
            continue;  // one registry view: nothing to choose
        // For get and set the remaining words are taken as they stand, so that data such as "/x"
        // can be written without being read as a switch.
        if (!takesSwitches || !looksLikeSwitch(words[i])) {
            arguments->positional.push_back(words[i]);
            continue;
        }
        const std::string option = switchName(words[i]);
        if (!knownSwitch(command, option)) {
            *error = "unknown switch " + words[i] + " for vreg " + lowerAscii(command) + "; see vreg " +
                     lowerAscii(command) + " /?";
            return false;
        }
        // The word after such a switch is consumed without being examined, so that "/d -v" stores
        // the text "-v" instead of starting another switch.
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

// The answer to a question: typed on the terminal, or a line given on standard input by a
// script ("echo y | vreg delete KEY"). No answer within a few seconds, or none at all, is "no".
bool confirm(const std::string& question)
{
    // The question goes to standard error, so that it stays visible, and out of the results, when
    // standard output is redirected.
    std::fprintf(stderr, "%s (Yes/No)? ", question.c_str());
    std::fflush(stderr);
    // The wait of 5000 ms applies to pipes and files only; a person at a terminal may take as long
    // as needed. A timeout and a failed poll both count as "no". Without the limit a script that
    // leaves its input open and silent would hang here.
    if (!::isatty(STDIN_FILENO)) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 5000) <= 0) {
            std::fprintf(stderr, "\n");
            return false;
        }
    }
    // Input that has already ended gets past the poll but gives no line, and the answer is then
    // empty, which is "no".
    std::string answer;
    if (!std::getline(std::cin, answer))
        answer.clear();
    // A terminal has shown the answer while it was typed; for piped input it is printed here, so
    // that a log holds both question and answer and the next message starts on a new line.
    if (!::isatty(STDIN_FILENO))
        std::fprintf(stderr, "%s\n", answer.c_str());
    // The first character alone decides: "y", "Yes" and "yep" agree, while " y" with a leading
    // space does not.
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// A key path that cannot be parsed, with a hint for the usual shell mistakes.
int badKeyPath(const std::string& text, const std::string& error)
{
    std::string hint;
    const std::string upper = upperAscii(text);
    if (text.find('/') != std::string::npos) {
        hint = " (use \\ between key names, as in \"HKCU\\Software\\Name\")";
    } else if (text.find('\\') == std::string::npos) {
        // An unquoted HKCU\Software reaches the program as "HKCUSoftware". A text without any
        // backslash that starts with a root's long or short name and goes on after it is taken for
        // that case; a bare "HKCU" is not longer than the name and gets no hint.
        for (const RootKey& served : servedRoots()) {
            for (const std::string root : {served.name, served.short_}) {
                if (upper.size() > root.size() && upper.compare(0, root.size(), root) == 0)
                    hint = " (the shell removed its backslashes: quote the key path, as in 'HKCU\\Software\\Name')";
            }
        }
    }
    // The hint is only added to the parser's own message and may be empty; the result is a failure
    // either way.
    return fail("invalid key " + text + ": " + error + hint);
}

// ---- Values as text -----------------------------------------------------------------------

// How the strings of a REG_MULTI_SZ value are separated on the command line and in query output.
const std::string kMultiSeparator = "\\0";

std::string typeName(DWORD type) { return valueTypeName(type); }

// Two upper-case digits for a byte with nothing between them: the bytes 10 and 255 give "0AFF".
// valueFromText() reads this form back, so the output of get can be given to add or set as
// REG_BINARY data.
std::string hexText(const std::vector<unsigned char>& bytes)
{
    std::string hex;
    char pair[4];
    for (unsigned char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        hex += pair;
    }
    return hex;
}

// The one text form of data, shared by query, get and watch. QueryFilter::matches() searches this
// text as well, so a change of format here also changes what /f finds.
std::string dataText(const Value& value, const std::string& separator = kMultiSeparator)
{
    // The switch has no default label, so that compilers which check enum switches can point here
    // when a shape is added. Bytes leaves the switch and is written as hex below.
    switch (shapeOf(value.type)) {
    case DataShape::Strings: {
        std::string text;
        for (const std::wstring& string : stringsOf(value))
            text += (text.empty() ? "" : separator) + toUtf8(string);
        return text;
    }
    case DataShape::Text:
        return toUtf8(textOf(value));
    case DataShape::Number: {
        // Large enough for the longest number: "0x", 16 digits and the terminator make 19
        // characters. Data shorter than the width of its type has no number and is shown as 0x0.
        char number[24];
        std::snprintf(number, sizeof number, "0x%llx", static_cast<unsigned long long>(numberOf(value).value_or(0)));
        return number;
    }
    case DataShape::Bytes:
        break;
    }
    return hexText(value.data);
}

// Accepts the whole text or nothing, and leaves *out alone on failure. With max 0xFFFFFFFF,
// "4294967295" passes and "4294967296" is refused.
bool parseNumber(const std::string& text, unsigned long long max, unsigned long long* out)
{
    // strtoull accepts a minus sign and wraps the result, so that "-1" would become the largest
    // 64-bit number; it is turned away before the call.
    if (text.empty() || text[0] == '-')
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    // The base is chosen here and not left to strtoull, whose base 0 would read "010" as octal 8;
    // here it is 10. "0x" with no digit after it is read as decimal, stops at the "x" and is
    // refused below.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned long long number = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || number > max)
        return false;
    *out = number;
    return true;
}

// The strings of REG_MULTI_SZ data as reg.exe reads them: a separator at the end closes the last
// string, so "a\0b\0" is two strings and "\0" (like "") an empty list; only an empty string
// between two others is refused, as it would end the list on reading.
bool stringsFromText(const std::string& text, const std::string& separator, std::vector<std::wstring>* strings,
                     std::string* error)
{
    // One separator at the end is removed, not more. "a\0b\0" becomes "a\0b" and gives two
    // strings; "a\0\0" becomes "a\0", whose second string is empty, and the loop refuses it.
    std::string rest = text;
    if (rest.size() >= separator.size() && rest.compare(rest.size() - separator.size(), separator.size(), separator) == 0)
        rest.resize(rest.size() - separator.size());
    if (rest.empty() && !text.empty() && text != separator) {
        *error = "invalid REG_MULTI_SZ data \"" + text + "\": empty strings cannot stand in the list";
        return false;
    }
    // The text is walked by position and left unchanged. For "a\0b" the first turn takes "a" from
    // 0 up to the separator at 1, the second starts at 3, finds no further separator, takes "b"
    // and leaves. An empty text skips the loop and gives an empty list.
    for (std::size_t at = 0; !rest.empty();) {
        const std::size_t next = rest.find(separator, at);
        const std::string one = rest.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (one.empty()) {
            *error = "invalid REG_MULTI_SZ data \"" + text + "\": empty strings cannot stand in the list";
            return false;
        }
        strings->push_back(fromUtf8(one));
        if (next == std::string::npos)
            break;
        at = next + separator.size();
    }
    return true;
}

// Turns command-line text into the type and data of *value; the name is left to the caller. On
// false *error is set and the value must not be written, as its type is already filled in while
// its data is not.
bool valueFromText(DWORD type, const std::string& text, Value* value, std::string* error,
                   const std::string& separator = kMultiSeparator)
{
    value->type = type;
    const ValueType* known = findValueType(type);
    // A type the table does not hold is read as hex bytes. The Number case may use known without a
    // test, because a null pointer has already led to Bytes here.
    switch (known ? known->shape : DataShape::Bytes) {
    case DataShape::Strings: {
        std::vector<std::wstring> strings;
        if (!stringsFromText(text, separator, &strings, error))
            return false;
        value->data = bytesOfStrings(strings);
        return true;
    }
    case DataShape::Text:
        value->data = bytesOfText(fromUtf8(text));
        return true;
    case DataShape::Number: {
        // The width picks both the largest number accepted and the wording of the message: four
        // bytes allow up to 4294967295, otherwise the full 64 bits are allowed.
        const bool dword = known->width == 4;
        unsigned long long number = 0;
        if (!parseNumber(text, dword ? 0xFFFFFFFFull : ~0ull, &number)) {
            *error = "invalid " + typeName(type) + " data \"" + text + "\": " +
                     (dword ? "a number from 0 to 4294967295" : "a 64-bit unsigned number") + " (or 0x hex) expected";
            return false;
        }
        value->data = bytesOfNumber(number, known->width);
        return true;
    }
    case DataShape::Bytes:
        break;
    }
    // The bytes are appended one by one below, so data that the caller's value already held has to
    // go first.
    value->data.clear();
    // Checked before the conversion, because std::stoul throws on a pair without digits and would
    // quietly stop at a bad second character. Empty text passes and gives a value without bytes.
    if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        *error = "invalid " + typeName(type) + " data \"" + text + "\": pairs of hexadecimal digits expected";
        return false;
    }
    // "0AFF" is taken as "0A" and "FF" and gives the bytes 10 and 255.
    for (std::size_t i = 0; i < text.size(); i += 2)
        value->data.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return true;
}

// For messages and listings only. The default value is stored under the name "@", while a user
// addresses it with an empty NAME; valueNameArgument() does that translation in the other
// direction.
std::string displayName(const std::wstring& name) { return name == L"@" ? "(Default)" : toUtf8(name); }

// ---- Progress on long runs ---------------------------------------------------------------

class Progress {
public:
    // The text is kept as a pointer, not copied, so it must outlive the object; the callers pass
    // string literals.
    explicit Progress(const char* what) : mWhat(what), mStart(std::chrono::steady_clock::now()) {}
    // Overwrites the progress line with the final count and ends it. Export and import keep the
    // object in a block of its own, so that this happens before they print errors or warnings,
    // which would otherwise land on the unfinished line.
    ~Progress()
    {
        if (mShown)
            std::fprintf(stderr, "\r%s %zu values\n", mWhat, mCount);
    }
    // Serves as the callback of exportKeyTree() and importRegFile(), which take a bool result; it
    // returns true on each path.
    bool tick()
    {
        // The count goes up on each call, but the terminal and the clock are asked only at
        // multiples of 1000, which keeps the cost per value small. With standard error redirected
        // no progress is printed.
        if (++mCount % 1000 != 0 || !::isatty(STDERR_FILENO))
            return true;
        // A run that is over within a second stays silent, however many values it handles.
        if (std::chrono::steady_clock::now() - mStart < std::chrono::seconds(1))
            return true;
        mShown = true;
        std::fprintf(stderr, "\r%s %zu values...", mWhat, mCount);
        return true;
    }

private:
    const char* mWhat;
    std::chrono::steady_clock::time_point mStart;
    std::size_t mCount = 0;
    bool mShown = false;
};

// ---- Commands ------------------------------------------------------------------------------

// The roots that the command changed: they are saved, and the save checked, at the end.
std::vector<HKEY> gWrittenRoots;

// Has to be called by a command that changed something under root; without it neither completed()
// nor finish() flushes that root or notices a failed save. Repeated calls for one root add it
// once.
void wrote(HKEY root)
{
    if (std::find(gWrittenRoots.begin(), gWrittenRoots.end(), root) == gWrittenRoots.end())
        gWrittenRoots.push_back(root);
}

// With nothing configured, what is wrong with the default folder of root's hive, as " (...)";
// empty when nothing is seen.
std::string hiveFolderNote(HKEY root)
{
    // The machine hive is one file; for the other roots the delta file is examined, since that is
    // the user hive's writable part.
    const HiveFiles files = configuredHiveFiles();
    const std::string why = defaultFolderProblem(root == HKEY_LOCAL_MACHINE ? files.machine : files.userDelta);
    return why.empty() ? std::string() : " (" + why + ")";
}

// Saves what the command changed; a save that failed is the command's failure.
int saveWrittenRoots()
{
    // A failed root does not stop the loop: the others are still flushed, each failure gets its
    // own message, and one of them is enough to make the result a failure.
    int result = kSuccess;
    for (HKEY root : gWrittenRoots) {
        const LONG flushed = RegFlushKey(root);
        if (flushed != ERROR_SUCCESS) {
            result = fail("the changes to " + toUtf8(rootPath(root).rootName) + " could not be saved: " +
                          describe(flushed) + hiveFolderNote(root));
        }
    }
    // finish() calls this function again after a command that went through completed(); the
    // emptied list makes that second call do nothing.
    gWrittenRoots.clear();
    return result;
}

// The end of a command that succeeded: success is said only once its changes are on disk.
int completed()
{
    // Commands that print only data, or nothing, such as get and set, do not come through here and
    // leave the save to finish().
    const int saved = saveWrittenRoots();
    if (saved == kSuccess)
        std::printf("The operation completed successfully.\n");
    return saved;
}

// What a query shows. An unset optional sets no limit, and those that are set must hold together:
// /v with /t shows a value only when both its name and its type fit.
struct QueryFilter {
    std::optional<std::wstring> valueName;
    std::optional<DWORD> type;
    std::optional<std::wstring> find;
    // keys is read by queryKey(), names and data by matches(). All three are on for a plain /f; /k
    // and /d narrow them down in commandQuery().
    bool keys = true, names = true, data = true;  // where /f looks
    bool caseSensitive = false, exact = false;
    std::string separator = kMultiSeparator;  // between REG_MULTI_SZ strings in what is shown

    bool searching() const { return find || valueName || type; }
    // Must be called only while find is set, as it is dereferenced without a test. Without /c both
    // sides are upper-cased, so "path" is found in "MyPaths"; with /e the whole text has to be
    // equal.
    bool found(const std::wstring& text) const
    {
        const std::wstring have = caseSensitive ? text : upperWide(text);
        const std::wstring want = caseSensitive ? *find : upperWide(*find);
        return exact ? have == want : have.find(want) != std::wstring::npos;
    }
    bool matches(const Value& value) const
    {
        // Value names are compared without regard to case even with /c, which concerns the text of
        // /f alone.
        if (valueName && upperWide(*valueName) != upperWide(value.name))
            return false;
        if (type && *type != value.type)
            return false;
        if (!find)
            return true;
        // The default value is searched under an empty name, so that looking for "@" does not hit
        // it by its stored name. Data is searched in the form it is shown in: a number 42 appears
        // as 0x2a and is found by "2a", not by "42".
        return (names && found(value.name == L"@" ? L"" : value.name)) || (data && found(fromUtf8(dataText(value, separator))));
    }
};

void printValue(const Value& value, const std::string& separator = kMultiSeparator)
{
    std::printf("    %s    %s    %s\n", displayName(value.name).c_str(), typeName(value.type).c_str(),
                dataText(value, separator).c_str());
}

// Prints one key and, with recursive set, what lies below it. *found is added to and not reset, so
// that one counter runs through the whole recursion; commandQuery() starts it at 0 and takes the
// exit code from it.
void queryKey(const KeyPath& path, HKEY key, const QueryFilter& filter, bool recursive, std::size_t* found)
{
    std::vector<Value> values;
    for (const Value& value : listValues(key)) {
        if (filter.matches(value))
            values.push_back(value);
    }
    // With a filter, a key without a matching value prints no heading here; without one, the
    // heading appears even for an empty key.
    if (!values.empty() || !filter.searching()) {
        std::printf("\n%s\n", toUtf8(path.full()).c_str());
        for (const Value& value : values)
            printValue(value, filter.separator);
        *found += values.size();
    }
    const std::vector<std::wstring> subkeys = listSubkeys(key);
    if (!recursive) {
        // Subkeys are listed when nothing is filtered, or when /f looks at key names. With /v or
        // /t alone they are left out, because those concern values.
        if (!filter.searching() || (filter.find && filter.keys)) {
            if (!filter.searching())
                std::printf("\n");
            for (const std::wstring& name : subkeys) {
                // Getting here with a filter means that find is set, which found() relies on. The
                // names count as matches only when there is a filter; in a plain listing they
                // leave *found alone.
                if (filter.searching() && !filter.found(name))
                    continue;
                std::printf("%s\n", toUtf8(path.child(name).full()).c_str());
                *found += filter.searching();
            }
        }
        return;
    }
    for (const std::wstring& name : subkeys) {
        const KeyPath child = path.child(name);
        // The child is tested by its own name, apart from its values, which the recursive call
        // looks at. Without a filter nothing is printed here, as the call prints the heading
        // itself.
        if (filter.find && filter.keys && filter.found(name)) {
            std::printf("\n%s\n", toUtf8(child.full()).c_str());
            ++*found;
        }
        // A subkey that cannot be opened is passed over, and the walk goes on with the next one.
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
        const ValueType* type = findValueType(arguments.get("/T"));
        if (!type)
            return fail("unknown type " + arguments.get("/T") + " (" + valueTypeNames() + ")");
        // REG_EXPAND_SZ values are stored as REG_SZ, so a filter on the original type would find
        // nothing; it looks for REG_SZ instead.
        filter.type = type->type == REG_EXPAND_SZ ? REG_SZ : type->type;
    }
    if (arguments.has("/F")) {
        filter.find = fromUtf8(arguments.get("/F"));
        // Giving /k or /d replaces the default of looking everywhere: /k alone leaves key names,
        // /d alone leaves data, both together leave these two. Value names are searched only when
        // neither is given.
        if (arguments.has("/K") || arguments.has("/D")) {
            filter.keys = arguments.has("/K");
            filter.data = arguments.has("/D");
            filter.names = false;
        }
        filter.caseSensitive = arguments.has("/C");
        filter.exact = arguments.has("/E");
    } else if (arguments.has("/K") || arguments.has("/D") || arguments.has("/C") || arguments.has("/E")) {
        // Refused instead of ignored, so that a forgotten /f does not turn an intended search into
        // a full listing with a success code.
        return fail("/k, /d, /c and /e refine a search: use them with /f TEXT");
    }
    if (arguments.has("/SE"))
        filter.separator = arguments.get("/SE");
    OpenKey key;
    const LONG opened = openKey(path, &key);
    if (opened != ERROR_SUCCESS)
        return fail("cannot open " + toUtf8(path.full()) + ": " + describe(opened) + hiveFolderNote(path.root));
    std::size_t found = 0;
    queryKey(path, key.get(), filter, arguments.has("/S"), &found);
    // With /f the number of matches alone decides the exit code, even when /v is given too; the
    // messages about a missing value below are for queries without a search.
    if (filter.find) {
        std::printf("End of search: %zu match(es) found.\n", found);
        return found ? kSuccess : kFailure;
    }
    // found covers the subtree when /s is given, so one key that has the value is enough. A
    // missing named value is a failure, a missing default value is not.
    if (filter.valueName && found == 0) {
        if (*filter.valueName != L"@")
            return fail("the value " + displayName(*filter.valueName) + " of " + toUtf8(path.full()) +
                        " does not exist");
        // A key always has a default value, maybe without data.
        std::printf("\n%s\n    (Default)    REG_SZ    (value not set)\n", toUtf8(path.full()).c_str());
    }
    return kSuccess;
}

// NAME "" is the default value (stored as "@").
std::wstring valueNameArgument(const std::string& text) { return text.empty() ? L"@" : fromUtf8(text); }

// The value NAME of a command that writes or deletes: "@" itself and key separators are refused.
bool valueNameToChange(const std::string& text, std::wstring* name, std::string* error)
{
    *name = valueNameArgument(text);
    *error = text.empty() ? std::string() : valueNameProblem(*name);
    // An empty NAME skips valueNameProblem(), since its stored form "@" is a name that is refused
    // when a user types it. *name is filled in even when the answer is false.
    return error->empty();
}

// Shared by add, set and import, so that they describe the conversion in the same words.
const char kExpandableTextNote[] = "REG_EXPAND_SZ is stored as REG_SZ here: the value reads back as REG_SZ";

// The value that add or set would write, checked in full before anything is created.
bool valueToWrite(const std::wstring& name, const std::string& typeText, const std::optional<std::string>& data,
                  Value* value, std::string* error, const std::string& separator = kMultiSeparator)
{
    // The type used when typeText is empty, as it is for add without /t and for set without TYPE.
    DWORD type = REG_SZ;
    if (!typeText.empty()) {
        const ValueType* known = findValueType(typeText);
        if (!known) {
            *error = "unknown type " + typeText + " (" + valueTypeNames() + ")";
            return false;
        }
        type = known->type;
    }
    value->name = name;
    // A number given no data at all is 0; given empty data, it is refused.
    const std::string text = data ? *data : shapeOf(type) == DataShape::Number ? "0" : "";
    return valueFromText(type, text, value, error, separator);
}

// Creates the key if needed and writes one value into it. Anything but ERROR_SUCCESS comes with a
// full message in *error, so the callers print that and do not describe the code again.
LONG saveValue(const KeyPath& path, const Value& value, bool overwrite, std::string* error)
{
    OpenKey key;
    const LONG created = createKey(path, &key);
    if (created != ERROR_SUCCESS) {
        *error = "cannot create " + toUtf8(path.full()) + ": " + describe(created);
        return created;
    }
    // Noted as soon as createKey() has succeeded, because that call may have changed the hive
    // already. If a later step fails, the command's failure keeps finish() from saving it.
    wrote(path.root);
    Value existing;
    // The order of the tests matters: with overwrite set nothing is read, and the question is
    // asked only when the value is really there.
    if (!overwrite && readValue(key.get(), value.name, &existing) == ERROR_SUCCESS &&
        !confirm("Value " + displayName(value.name) + " exists, overwrite")) {
        *error = "the value " + displayName(value.name) + " of " + toUtf8(path.full()) +
                 " exists; use /f to overwrite it";
        return ERROR_ACCESS_DENIED;  // not confirmed
    }
    const LONG written = writeValue(key.get(), value);
    if (written != ERROR_SUCCESS)
        *error = "cannot write " + displayName(value.name) + " of " + toUtf8(path.full()) + ": " + describe(written);
    return written;
}

// Does not touch the exit code: a command that only warned still succeeds.
void warn(const std::string& message) { std::fprintf(stderr, "WARNING: %s\n", message.c_str()); }

// What the registry makes of a key path or value otherwise than the command line says.
void noteHowStored(const KeyPath& path, const Value* value)
{
    // value is null when add creates a key without writing a value; then the path alone is looked
    // at.
    const std::string slash = slashSeparatorNote(path);
    if (!slash.empty())
        warn(slash);
    if (value && value->type == REG_EXPAND_SZ)
        warn(kExpandableTextNote);
}

int commandAdd(const KeyPath& path, const Arguments& arguments)
{
    std::string error;
    // Comes first, so that a hive that may not be written is refused before anything in it is
    // touched.
    if (!requireWritable(path, &error))
        return fail(error);
    if (!arguments.has("/V") && !arguments.has("/VE")) {
        OpenKey key;
        const LONG created = createKey(path, &key);
        if (created != ERROR_SUCCESS)
            return fail("cannot create " + toUtf8(path.full()) + ": " + describe(created));
        wrote(path.root);
    } else {
        Value value;
        std::wstring name = L"@";
        if (arguments.has("/V") && !valueNameToChange(arguments.get("/V"), &name, &error))
            return fail(error);
        // Keeps "no /d" apart from an empty /d: valueToWrite() turns the first into 0 for a number
        // and refuses the second.
        const auto data = arguments.has("/D") ? std::optional<std::string>(arguments.get("/D")) : std::nullopt;
        const std::string separator = arguments.has("/S") ? arguments.get("/S") : kMultiSeparator;
        // Splitting at an empty separator has no meaning; it is refused here so that
        // stringsFromText() can rely on a real one.
        if (separator.empty())
            return fail("the separator of /s cannot be empty");
        // Name, type and data are all checked before saveValue() creates the key, so that a typing
        // error does not leave an empty key behind.
        if (!valueToWrite(name, arguments.get("/T"), data, &value, &error, separator))
            return fail(error);
        noteHowStored(path, &value);
        if (saveValue(path, value, arguments.has("/F"), &error) != ERROR_SUCCESS)
            return fail(error);
        return completed();
    }
    noteHowStored(path, nullptr);
    return completed();
}

// The switches are tried in a fixed order: /v or /ve deletes one value, else /va deletes the
// values of the key, else the key itself goes. Each branch asks unless /f is given, and an early
// return leaves the root unnoted, so that nothing is saved.
int commandDelete(const KeyPath& path, const Arguments& arguments)
{
    std::string error;
    if (!requireWritable(path, &error))
        return fail(error);
    OpenKey key;
    const LONG opened = openKey(path, &key);
    if (opened != ERROR_SUCCESS)
        return fail("cannot open " + toUtf8(path.full()) + ": " + describe(opened) + hiveFolderNote(path.root));
    const bool force = arguments.has("/F");
    if (arguments.has("/V") || arguments.has("/VE")) {
        std::wstring name = L"@";
        if (arguments.has("/V") && !valueNameToChange(arguments.get("/V"), &name, &error))
            return fail(error);
        Value existing;
        // Looked up before the question, so that nobody is asked to confirm the deletion of a
        // value that is not there.
        if (readValue(key.get(), name, &existing) != ERROR_SUCCESS)
            return fail("the value " + displayName(name) + " of " + toUtf8(path.full()) + " does not exist");
        if (!force && !confirm("Delete the registry value " + displayName(name)))
            return fail("not confirmed: use /f to delete without asking");
        const LONG deleted = deleteValue(key.get(), name);
        // Can still happen after a successful read: a key has a default value even when no data
        // was set for it, and then there is nothing to delete.
        if (deleted == ERROR_FILE_NOT_FOUND)
            return fail("the value " + displayName(name) + " of " + toUtf8(path.full()) + " is not set");
        if (deleted != ERROR_SUCCESS)
            return fail("cannot delete " + displayName(name) + ": " + describe(deleted));
    } else if (arguments.has("/VA")) {
        if (!force && !confirm("Delete all values under the registry key " + toUtf8(path.full())))
            return fail("not confirmed: use /f to delete without asking");
        for (const Value& value : listValues(key.get())) {
            const LONG deleted = deleteValue(key.get(), value.name);
            // An unset default value may be in the list without being deletable, which is no
            // reason to stop. Another error ends the command, and since the root is not noted, the
            // values already deleted stay in the hive file.
            if (deleted != ERROR_SUCCESS && !(deleted == ERROR_FILE_NOT_FOUND && value.name == L"@"))
                return fail("cannot delete " + displayName(value.name) + ": " + describe(deleted));
        }
    } else {
        // A subkey that is empty or made of separators only, as in "HKCU\", names the root itself.
        if (path.subkey.find_first_not_of(L"\\/") == std::wstring::npos)
            return fail("a hive's root cannot be deleted");
        if (!force && !confirm("Permanently delete the registry key " + toUtf8(path.full())))
            return fail("not confirmed: use /f to delete without asking");
        // Lets go of the handle opened above, so that the command does not hold open the key it is
        // about to delete.
        key = OpenKey();
        const LONG deleted = RegDeleteKeyW(path.root, path.subkey.c_str());
        if (deleted != ERROR_SUCCESS)
            return fail("cannot delete " + toUtf8(path.full()) + ": " + describe(deleted));
    }
    wrote(path.root);
    return completed();
}

// The key names of a path, upper-cased, whichever separators and how many of them it uses.
std::vector<std::wstring> keyNames(const KeyPath& path)
{
    // The root name comes first and a separator is added to the end of the path, so that the last
    // name is closed like the others. Empty names are dropped: the subkey "Software\\Foo/bar"
    // gives SOFTWARE, FOO and BAR after the root.
    std::vector<std::wstring> names{path.rootName};
    std::wstring name;
    for (wchar_t c : path.subkey + L"\\") {
        if (c != L'\\' && c != L'/') {
            name += c;
        } else if (!name.empty()) {
            names.push_back(upperWide(name));
            name.clear();
        }
    }
    return names;
}

int commandCopy(const KeyPath& from, const KeyPath& to, const Arguments& arguments)
{
    std::string error;
    if (!requireWritable(to, &error))
        return fail(error);
    // Lists of names are compared instead of the paths as typed, so that two spellings of one key,
    // differing in case or separators, are recognized as the same key.
    const std::vector<std::wstring> source = keyNames(from), target = keyNames(to);
    if (source == target)
        return fail("cannot copy " + toUtf8(from.full()) + " onto itself");
    // Copying HKCU\A with subkeys to HKCU\A\B would put the copy inside the tree being read. The
    // source names must all stand at the start of the longer target; as whole names are compared,
    // HKCU\AB does not count as lying below HKCU\A. Without /s only values are copied, and this is
    // allowed.
    if (arguments.has("/S") && target.size() > source.size() && std::equal(source.begin(), source.end(), target.begin()))
        return fail("cannot copy " + toUtf8(from.full()) + " with its subkeys into its own subkey " + toUtf8(to.full()));
    OpenKey existing;
    // Asked only when the target exists and has values of its own; a new or empty target is filled
    // without a question.
    if (!arguments.has("/F") && openKey(to, &existing) == ERROR_SUCCESS && !listValues(existing.get()).empty() &&
        !confirm("Overwrite the values of " + toUtf8(to.full())))
        return fail(toUtf8(to.full()) + " has values already; use /f to overwrite them");
    const LONG result = copyKeyTree(from, to, arguments.has("/S"));
    if (result != ERROR_SUCCESS)
        return fail("cannot copy " + toUtf8(from.full()) + " to " + toUtf8(to.full()) + ": " + describe(result));
    wrote(to.root);
    return completed();
}

int commandExport(const KeyPath& path, const std::string& file, const Arguments& arguments)
{
    OpenKey key;
    const LONG opened = openKey(path, &key);
    if (opened != ERROR_SUCCESS)
        return fail("cannot open " + toUtf8(path.full()) + ": " + describe(opened) + hiveFolderNote(path.root));
    // Settled before the export, so that a long run is not followed by a question whose answer may
    // be "no".
    if (!arguments.has("/Y") && ::access(file.c_str(), F_OK) == 0 && !confirm("File " + file + " already exists. Overwrite it"))
        return fail("the file " + file + " exists; use /y to overwrite it");
    std::wstring text;
    ExportReport report;
    LONG exported;
    {
        Progress progress("exported");
        exported = exportKeyTree(path, &text, [&progress] { return progress.tick(); }, &report);
    }
    if (exported != ERROR_SUCCESS)
        return fail("cannot open " + toUtf8(path.full()) + ": " + describe(exported));
    // Opened only after the export has succeeded, because opening truncates: a key that cannot be
    // exported leaves an existing file as it was.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << regFileBytes(text);
    // Closed before the test, since the last buffered bytes are written by the close and a full
    // disk may show up only then.
    out.close();
    if (!out)
        return fail("cannot write the file " + file);
    // The file is already written at this point and is kept in both cases; --lossy only turns the
    // error into a warning and the exit code into success.
    if (!report.lost.empty()) {
        const bool lossy = arguments.has("--lossy");
        std::fprintf(stderr, "%s: %zu item(s) could not be exported to %s:\n", lossy ? "WARNING" : "ERROR",
                     report.lost.size(), file.c_str());
        for (const std::string& line : report.lost)
            std::fprintf(stderr, "  %s\n", line.c_str());
        if (!lossy) {
            std::fprintf(stderr, "The file holds everything else; use --lossy to accept the loss.\n");
            return kFailure;
        }
    }
    return completed();
}

// The whole file, refused when it is not a regular file or pipe that ends within the size limit.
bool readInput(const std::string& file, std::string* bytes, std::string* error)
{
    // 64 times 2 to the power of 20, that is 67108864 bytes; a file of exactly this size is still
    // accepted.
    constexpr std::size_t kLimit = 64u << 20;
    std::ifstream in(file, std::ios::binary);
    struct stat info {};
    if (!in || ::stat(file.c_str(), &info) != 0) {
        *error = "cannot read the file " + file;
        return false;
    }
    // On Linux a folder can be opened for reading and fails only when it is read, so it is
    // recognized by its mode to give a clearer message.
    if (S_ISDIR(info.st_mode)) {
        *error = file + " is a folder, not a .reg file";
        return false;
    }
    std::vector<char> chunk(1 << 20);
    // The last, partly filled chunk makes read() fail although bytes have arrived, so gcount() is
    // asked as well; without it the end of the file would be lost. 2.5 MiB come as two full chunks
    // and one half, and the next turn gets 0 bytes and stops.
    while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0) {
        bytes->append(chunk.data(), std::size_t(in.gcount()));
        // The size is counted while reading and not taken from stat, because a pipe has no size to
        // ask for; an endless one is stopped at most one chunk past the limit.
        if (bytes->size() > kLimit) {
            *error = "the file " + file + " is larger than 64 MiB; a .reg file that large is refused";
            return false;
        }
    }
    // Tells a read error from the normal end of the input, which also ends the loop.
    if (in.bad()) {
        *error = "cannot read the file " + file;
        return false;
    }
    return true;
}

int commandImport(const std::string& file, const Arguments& arguments)
{
    std::string bytes, message;
    if (!readInput(file, &bytes, &message))
        return fail(message);
    TransferError error;
    ImportOptions options;
    options.skipUnsupported = arguments.has("--skip-unsupported");
    options.strict = arguments.has("--strict");
    ImportReport report;
    bool imported;
    {
        Progress progress("imported");
        imported = importRegFile(bytes, requireWritable, &error, [&progress] { return progress.tick(); }, options, &report);
    }
    // Done before the result is looked at; after a failed import the roots stay in the list, but
    // finish() sees the failure and does not save them.
    for (HKEY root : report.roots)
        wrote(root);
    if (!imported)
        return fail(file + ":" + std::to_string(error.line) + ": " + error.message);
    // The first five characters of a note are replaced by the file name and a colon. substr()
    // throws when the text is shorter than that, so the notes, and the skipped lines below, must
    // have at least five characters.
    for (const std::string& note : report.notes)
        warn(file + ":" + note.substr(5));
    if (report.expandableText)
        warn(file + ": " + kExpandableTextNote);
    // Values left out on request are listed but do not make the import fail.
    if (!report.skipped.empty()) {
        std::fprintf(stderr, "WARNING: %zu value(s) of unsupported types were not imported:\n", report.skipped.size());
        for (const std::string& line : report.skipped)
            std::fprintf(stderr, "  %s:%s\n", file.c_str(), line.substr(5).c_str());
    }
    return completed();
}


// Prints the data and a line end, without name, type or success line, so that a script can capture
// the output directly.
int commandGet(const KeyPath& path, const std::string& name)
{
    OpenKey key;
    const LONG opened = openKey(path, &key);
    if (opened != ERROR_SUCCESS)
        return fail("cannot open " + toUtf8(path.full()) + ": " + describe(opened) + hiveFolderNote(path.root));
    Value value;
    const LONG read = readValue(key.get(), valueNameArgument(name), &value);
    if (read != ERROR_SUCCESS)
        return fail("the value " + displayName(valueNameArgument(name)) + " of " + toUtf8(path.full()) +
                    " does not exist");
    std::printf("%s\n", dataText(value).c_str());
    return kSuccess;
}

int commandSet(const KeyPath& path, const std::vector<std::string>& positional)
{
    std::string error;
    if (!requireWritable(path, &error))
        return fail(error);
    // run() has made sure of three or four words. The last one is DATA in both forms, and the
    // third is TYPE only when there are four.
    const bool typed = positional.size() == 4;
    std::wstring name;
    Value value;
    if (!valueNameToChange(positional[1], &name, &error) ||
        !valueToWrite(name, typed ? positional[2] : "", positional.back(), &value, &error))
        return fail(error);
    noteHowStored(path, &value);
    // Overwrites without asking and prints nothing on success; the changed root is saved by
    // finish(), which also reports a failed save.
    return saveValue(path, value, true, &error) == ERROR_SUCCESS ? kSuccess : fail(error);
}

// Success saves what the command changed and reports a save that failed. A refusal saves
// nothing, so that every hive file stays as it was, whatever was changed in memory before.
[[noreturn]] void finish(int result)
{
    if (result == kSuccess)
        result = saveWrittenRoots();  // commands that print no success line (set)
    // std::_Exit() does not write out buffered output, so both streams are flushed first;
    // otherwise printed results could be lost when a command fails.
    std::fflush(stdout);
    std::fflush(stderr);
    if (result != kSuccess)
        std::_Exit(result);  // before the library's exit-time save
    OnRegistryTerminate();
    std::exit(result);
}

// ---- watch KEY [/s]: prints each change under the key as it happens, until interrupted.
int commandWatch(const std::vector<std::string>& words)
{
    // A signal handler may write only to a few kinds of object, of which this is one. It is static
    // so that the handlers, lambdas without captures, can reach it.
    static volatile std::sig_atomic_t interrupted = 0;
    const bool subtree = words.size() == 2 && upperAscii(words[1]) == "/S";
    if (words.empty() || words.size() > 2 || (words.size() == 2 && !subtree))
        return fail("usage: vreg watch KEY [/s]");
    std::string error;
    const auto path = parseKeyPath(words[0], &error);
    if (!path)
        return fail("invalid key " + words[0] + ": " + error);
    // A level that the user has set is kept. run() does the same for the other commands, but hands
    // over to watch before it gets there.
    if (!std::getenv("MESKAR_LOG_LEVEL"))
        ::setenv("MESKAR_LOG_LEVEL", "off", 1);
    OpenKey key;
    if (const LONG opened = openKey(*path, &key))
        return fail(toUtf8(path->full()) + ": " + describe(opened));

    // What the watch covers, flattened: "K path" for each key, "V path\name" -> type and data.
    using Entries = std::map<std::wstring, std::pair<DWORD, std::vector<unsigned char>>>;
    // A std::function, because a lambda held in an auto variable could not call itself this way.
    // Keys are stored with empty data, so that they can appear and disappear but not count as
    // changed.
    std::function<void(const KeyPath&, HKEY, bool, Entries*)> capture = [&](const KeyPath& at, HKEY handle,
                                                                             bool descend, Entries* out) {
        (*out)[L"K" + at.full()] = {};
        for (const Value& value : listValues(handle))
            (*out)[L"V" + at.full() + L"\\" + value.name] = {value.type, value.data};
        // Without /s the direct subkeys are entered by name only, so their creation and deletion
        // are seen but not what happens inside them. With /s a subkey that can no longer be opened
        // is left out, and the comparison reports it as deleted.
        for (const std::wstring& name : listSubkeys(handle)) {
            HKEY raw = nullptr;
            if (!descend)
                (*out)[L"K" + at.child(name).full()] = {};
            else if (RegOpenKeyExW(handle, name.c_str(), 0, KEY_READ, &raw) == ERROR_SUCCESS)
                capture(at.child(name), OpenKey(raw).get(), true, out);
        }
    };
    // A value set is shown with its new data, as query shows it.
    auto report = [](const std::wstring& entry, const char* what, const Entries::mapped_type* data = nullptr) {
        const auto now = std::chrono::system_clock::now();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        // The part of the current second in thousandths, which strftime cannot print; it is added
        // after the stamp with three digits.
        const int millis = int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&seconds));
        std::string shown;
        if (data) {
            const Value value{L"", data->first, data->second};
            shown = "    " + typeName(value.type) + "    " + dataText(value);
        }
        std::printf("%s.%03d  %s %s %s%s\n", stamp, millis, entry[0] == L'K' ? "key" : "value", what,
                    toUtf8(entry.substr(1)).c_str(), shown.c_str());
        // Needed when the output goes to a pipe or file, where lines would otherwise wait in the
        // buffer and appear long after the change.
        std::fflush(stdout);
    };

    // The notification does not say what has changed, so each round takes a new picture of the key
    // and compares it with this one.
    Entries before;
    capture(*path, key.get(), subtree, &before);
    HANDLE event = VarnothCreateEvent();
    // The handlers only set the flag; the loops below notice it, so that the event is closed and
    // the function returns in the normal way.
    std::signal(SIGINT, [](int) { interrupted = 1; });
    std::signal(SIGTERM, [](int) { interrupted = 1; });
    std::printf("watching %s%s; interrupt to stop\n", toUtf8(path->full()).c_str(), subtree ? " and its subkeys" : "");
    std::fflush(stdout);
    int result = kSuccess;
    while (!interrupted) {
        // Asked for again in each round, as one request signals one change. The last argument
        // makes the call return at once and signal the event later.
        const LONG armed = RegNotifyChangeKeyValue(key.get(), subtree,
                                                   REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event, true);
        // The watched key itself is gone, so there is nothing left to wait for; this is reported
        // as a change and the command ends with success.
        if (armed == ERROR_KEY_DELETED) {
            report(L"K" + path->full(), "deleted");
            break;
        }
        if (armed != ERROR_SUCCESS) {
            result = fail(toUtf8(path->full()) + ": " + describe(armed));
            break;
        }
        // Waits in slices of 100 ms, so that an interrupt is noticed soon even when nothing
        // changes. After an interrupt the comparison below still runs once and shows what has
        // changed up to then.
        while (!interrupted && VarnothWaitEvent(event, 100) != VARNOTH_WAIT_OBJECT_0) {
        }
        Entries after;
        capture(*path, key.get(), subtree, &after);
        // Finds what is new or different; what has gone is found by the second loop. The map sorts
        // "K" before "V", so a new key is reported before the values in it.
        for (const auto& [entry, data] : after) {
            const auto old = before.find(entry);
            const bool value = entry[0] == L'V';
            if (old == before.end())
                report(entry, value ? "set" : "created", value ? &data : nullptr);
            else if (old->second != data)
                report(entry, "set", &data);
        }
        for (const auto& entry : before) {
            if (!after.count(entry.first))
                report(entry.first, "deleted");
        }
        before = std::move(after);
    }
    // Reached on an interrupt as well as after a failure or the deletion of the key. Watch changes
    // nothing in the registry, so its result goes back through run() and not through finish().
    VarnothCloseEvent(event);
    return result;
}

// Takes the words after the program name, picks the command and checks its arguments. Once a
// command other than watch has started, the way out is finish(), which does not return; the plain
// returns are for help, watch and errors found before any change.
int run(std::vector<std::string> words)
{
    if (words.size() == 1 && (words[0] == "/?" || words[0] == "-h" || words[0] == "-?" ||
                              upperAscii(words[0]) == "HELP" || words[0] == "--help"))
        return std::printf("%s", kUsage), kSuccess;
    if (words.size() == 1 && words[0] == "--version")
        return std::printf("vreg %s\n", VREG_VERSION), kSuccess;
    // Hive options come before the command.
    std::string optionError;
    if (!applyHiveOptions(&words, &optionError))
        return fail(optionError);
    // Help is tested a second time for the case that hive options stood in front of it; the first
    // test sees a single word only.
    if (!words.empty() && words[0] == "--help")
        return std::printf("%s", kUsage), kSuccess;
    if (words.empty())
        return std::fprintf(stderr, "%s", kUsage), kFailure;
    const std::string command = upperAscii(words[0]);
    // With the command removed, the first positional word is the key, or the file for import.
    words.erase(words.begin());
    auto usage = kCommandUsage.find(command);
    if (usage == kCommandUsage.end())
        return fail("unknown command " + command + "; see vreg --help");
    if (!words.empty() && (words[0] == "/?" || words[0] == "-h" || words[0] == "--help"))
        return std::printf("%s", usage->second.c_str()), kSuccess;
    if (command == "WATCH")
        return commandWatch(words);

    Arguments arguments;
    std::string error;
    if (!parseArguments(command, words, &arguments, &error))
        return fail(error);
    const std::size_t count = arguments.positional.size();
    // The branches below index the positional words without further tests and rely on this check:
    // set needs three or four, copy, export and get two, the others one.
    const bool countOk = command == "SET"                                              ? count == 3 || count == 4
                         : command == "COPY" || command == "EXPORT" || command == "GET" ? count == 2
                                                                                        : count == 1;
    if (!countOk)
        return fail("wrong number of arguments; usage: " + usage->second);
    if (arguments.has("/V") && arguments.has("/VE"))
        return fail("/v and /ve cannot be used together");

    if (!std::getenv("MESKAR_LOG_LEVEL"))
        ::setenv("MESKAR_LOG_LEVEL", "off", 1);  // vreg reports errors in words of its own
    // Handled before the key path is parsed, because the argument of import is a file name.
    if (command == "IMPORT")
        finish(commandImport(arguments.positional[0], arguments));
    const auto path = parseKeyPath(arguments.positional[0], &error);
    if (!path)
        return badKeyPath(arguments.positional[0], error);
    if (command == "QUERY")
        finish(commandQuery(*path, arguments));
    if (command == "ADD")
        finish(commandAdd(*path, arguments));
    if (command == "DELETE")
        finish(commandDelete(*path, arguments));
    if (command == "EXPORT")
        finish(commandExport(*path, arguments.positional[1], arguments));
    if (command == "GET")
        finish(commandGet(*path, arguments.positional[1]));
    if (command == "SET")
        finish(commandSet(*path, arguments.positional));
    // Only copy is left here. A command added to kCommandUsage without a branch above would be
    // treated as a copy, and with one positional word this index would be out of range.
    const auto target = parseKeyPath(arguments.positional[1], &error);
    if (!target)
        return badKeyPath(arguments.positional[1], error);
    finish(commandCopy(*path, *target, arguments));
}

}  // namespace
}  // namespace vreg

int main(int argc, char** argv)
{
    try {
        return vreg::run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& exception) {
        // An exception may come in the middle of a change, so the process ends without the
        // exit-time handlers, as finish() does after a failure.
        std::fprintf(stderr, "ERROR: %s\n", exception.what());
        std::fflush(stderr);
        std::_Exit(1);  // nothing half-done is saved
    }
}
