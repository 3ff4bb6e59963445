/*
 * Turns the leading hive options of a command line into environment variables, and works out from
 * the environment which hive files are in use. applyHiveOptions writes that shared state and the
 * other public functions read it, so it has to run before them. nothingConfigured is the switch
 * between explicit paths and default folders, and both configuredHiveFiles and
 * defaultFolderProblem depend on it.
 */
#include "hive_options.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <map>

#include "unicode.h"

namespace vreg {
namespace {

const char kMachineEditVariable[] = "QUARN_MORV_LMEDITMODE";

// Unset and empty give the same result here, unlike the bare getenv tests below, where a variable
// set to nothing still counts as set.
std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

bool applyHiveOptions(std::vector<std::string>* words, std::string* error)
{
    static const std::map<std::string, const char*> kFileOptions = {
        {"--hklm", "MORV_HKLM_FULLPATH"},
        {"--hkcu-base", "MORV_BASE_HKCU_FULLPATH"},
        {"--hkcu-delta", "MORV_DELTA_HKCU_FULLPATH"},
    };
    while (!words->empty() && words->front().rfind("--", 0) == 0 && words->front() != "--help") {
        // A copy, because erasing from words would invalidate a reference to its front.
        const std::string option = words->front();
        if (option == "--machine-edit") {
            ::setenv(kMachineEditVariable, "1", 1);
            words->erase(words->begin());
            continue;
        }
        auto it = kFileOptions.find(option);
        // The comma expression stores the message and then returns false. Options handled before
        // the bad one stay removed from words and remain in the environment.
        if (it == kFileOptions.end())
            return *error = "unknown option " + option, false;
        if (words->size() < 2)
            return *error = option + " needs a file", false;
        ::setenv(it->second, (*words)[1].c_str(), 1);
        words->erase(words->begin(), words->begin() + 2);
    }
    return true;
}

bool machineHiveWritable()
{
    // Presence alone decides: even an empty value or "0", possibly inherited from the parent
    // process, makes the hive writable.
    return std::getenv(kMachineEditVariable) != nullptr;
}

bool requireWritable(const KeyPath& path, std::string* error)
{
    if (path.root == HKEY_LOCAL_MACHINE && !machineHiveWritable()) {
        *error = "the machine hive is read-only: use --machine-edit to change " + toUtf8(path.full());
        return false;
    }
    return true;
}

namespace {

bool isFolder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The home folder as the library takes it: $HOME when absolute, else the password database's.
std::string homeFolder()
{
    const std::string home = environment("HOME");
    if (!home.empty() && home[0] == '/')
        return home;
    const passwd* entry = ::getpwuid(::geteuid());
    return entry && entry->pw_dir && entry->pw_dir[0] == '/' ? entry->pw_dir : "";
}

// The user's default hive folder: $XDG_DATA_HOME/varnoth when absolute, else ~/.local/share/varnoth.
std::string userHiveFolder()
{
    const std::string dataHome = environment("XDG_DATA_HOME");
    if (!dataHome.empty() && dataHome[0] == '/')
        return dataHome + "/varnoth";
    // Without a home folder this becomes "/.local/share/varnoth"; defaultFolderProblem reports the
    // missing home before it looks at that folder.
    return homeFolder() + "/.local/share/varnoth";
}

// The machine's shared hive: the first $XDG_CONFIG_DIRS/varnoth/HKLM.plist there is, else the
// first that can be made; empty without either.
std::string sharedMachineHive()
{
    std::vector<std::string> folders;
    std::stringstream list(environment("XDG_CONFIG_DIRS"));
    for (std::string folder; std::getline(list, folder, ':');) {
        // Relative entries are skipped: "/a:b:/c" leaves /a/varnoth and /c/varnoth.
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(folder + "/varnoth");
    }
    if (folders.empty())
        folders.push_back("/etc/xdg/varnoth");
    // Two passes, so that an existing hive in a late folder wins over an earlier folder where one
    // could merely be created.
    for (const std::string& folder : folders) {
        if (::access((folder + "/HKLM.plist").c_str(), F_OK) == 0)
            return folder + "/HKLM.plist";
    }
    for (const std::string& folder : folders) {
        if (isFolder(folder) && ::access(folder.c_str(), W_OK) == 0)
            return folder + "/HKLM.plist";
    }
    return std::string();
}

bool nothingConfigured()
{
    for (const char* variable : {"MORV_HKLM_FULLPATH", "MORV_BASE_HKCU_FULLPATH", "MORV_DELTA_HKCU_FULLPATH",
                                 "MESKAR_MAIN_BUNDLE", "MESKAR_HOST_APP_BUNDLE", "MESKAR_PRODUCT_IDENTITY"}) {
        // One variable is enough, even when empty. With just --hklm given, configuredHiveFiles
        // therefore returns empty names for both user hives instead of the defaults.
        if (std::getenv(variable))
            return false;
    }
    return true;
}

}  // namespace

HiveFiles configuredHiveFiles()
{
    if (!nothingConfigured())
        return {environment("MORV_HKLM_FULLPATH"), environment("MORV_BASE_HKCU_FULLPATH"),
                environment("MORV_DELTA_HKCU_FULLPATH")};
    const std::string folder = userHiveFolder();
    const std::string machine = sharedMachineHive();
    return {machine.empty() ? folder + "/HKLM.plist" : machine, folder + "/HKCU.plist", folder + "/HKCU_V1.plist"};
}

std::string defaultFolderProblem(const std::string& file)
{
    if (!nothingConfigured() || file.empty())
        return std::string();
    const std::string folder = file.substr(0, file.rfind('/'));
    const std::string home = homeFolder();
    // The home folder matters only when XDG_DATA_HOME is not absolute, the same condition under
    // which userHiveFolder uses it.
    if (environment("XDG_DATA_HOME").rfind('/', 0) != 0 && (home.empty() || !isFolder(home)))
        return home.empty() ? "there is no home folder" : "the home folder " + home + " does not exist";
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return "the folder " + folder + " cannot be created";
    // Root is accepted as owner besides the current user, for the folder and for the file.
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return "the folder " + folder + " belongs to another user";
    // A file that does not exist yet is no problem: stat fails and both file checks are passed
    // over. The call overwrites info, so the folder's owner has to be tested before it.
    if (::stat(file.c_str(), &info) == 0 && info.st_uid != ::geteuid() && info.st_uid != 0)
        return file + " belongs to another user";
    if (::stat(file.c_str(), &info) == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)))
        return "others can write " + file;
    if (::access(folder.c_str(), W_OK) != 0)
        return "the folder " + folder + " is not writable";
    return std::string();
}

}  // namespace vreg
