#include "hive_options.h"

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
    while (!words->empty() && words->front().rfind("--", 0) == 0 && words->front() != "--help") {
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
    for (const char* variable : {"MORV_HKLM_FULLPATH", "MORV_BASE_HKCU_FULLPATH", "MORV_DELTA_HKCU_FULLPATH",
                                 "MESKAR_MAIN_BUNDLE", "MESKAR_HOST_APP_BUNDLE", "MESKAR_PRODUCT_IDENTITY"}) {
        if (std::getenv(variable))
            return {environment("MORV_HKLM_FULLPATH"), environment("MORV_BASE_HKCU_FULLPATH"),
                    environment("MORV_DELTA_HKCU_FULLPATH")};
    }
    // Nothing configured: the library keeps the hives in the user's data folder.
    const std::string dataHome = environment("XDG_DATA_HOME");
    const std::string folder = (!dataHome.empty() ? dataHome : environment("HOME") + "/.local/share") + "/varnoth";
    return {folder + "/HKLM.plist", folder + "/HKCU.plist", folder + "/HKCU_V1.plist"};
}

}  // namespace vreg
