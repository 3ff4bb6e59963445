#include "hive_options.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "unicode.h"

namespace vreg {
namespace {

const char kMachineEditVariable[] = "QUARN_MORV_LMEDITMODE";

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
    while (!words->empty() && words->front().rfind("--", 0) == 0) {
        const std::string option = words->front();
        if (option == "--machine-edit") {
            ::setenv(kMachineEditVariable, "1", 1);
            words->erase(words->begin());
            continue;
        }
        auto it = kFileOptions.find(option);
        if (it == kFileOptions.end())
            return *error = "unknown option " + option, false;
        if (words->size() < 2)
            return *error = option + " needs a file", false;
        ::setenv(it->second, (*words)[1].c_str(), 1);
        words->erase(words->begin(), words->begin() + 2);
    }
    return true;
}

void chooseDefaultHives()
{
    for (const char* variable : {"MORV_HKLM_FULLPATH", "MORV_BASE_HKCU_FULLPATH", "MORV_DELTA_HKCU_FULLPATH",
                                 "MESKAR_MAIN_BUNDLE", "MESKAR_HOST_APP_BUNDLE", "MESKAR_PRODUCT_IDENTITY"}) {
        if (std::getenv(variable))
            return;
    }
    const std::string dataHome = environment("XDG_DATA_HOME");
    const std::string home = environment("HOME");
    std::string folder = !dataHome.empty() ? dataHome : (home.empty() ? "." : home) + "/.local/share";
    folder += "/varnoth";
    for (std::size_t at = 0; at != std::string::npos;) {
        at = folder.find('/', at + 1);
        ::mkdir(folder.substr(0, at).c_str(), 0700);
    }
    ::setenv("MORV_HKLM_FULLPATH", (folder + "/HKLM.plist").c_str(), 1);
    ::setenv("MORV_BASE_HKCU_FULLPATH", (folder + "/HKCU.plist").c_str(), 1);
    ::setenv("MORV_DELTA_HKCU_FULLPATH", (folder + "/HKCU_V1.plist").c_str(), 1);
}

bool machineHiveWritable()
{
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

HiveFiles configuredHiveFiles()
{
    return {environment("MORV_HKLM_FULLPATH"), environment("MORV_BASE_HKCU_FULLPATH"),
            environment("MORV_DELTA_HKCU_FULLPATH")};
}

}  // namespace vreg
