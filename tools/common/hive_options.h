// Choosing the hives for one run of a registry tool: the --hklm, --hkcu-base, --hkcu-delta and
// --machine-edit options, and which hive files are in use.
// Everything here must happen before the first registry call of the process.
#pragma once

#include <string>
#include <vector>

#include "registry_access.h"

namespace vreg {

// Takes the hive options from the front of words (removing them) and sets the environment the
// library reads, stopping at a --help, which stays for the caller. False with a message for an
// unknown option or a missing file name.
bool applyHiveOptions(std::vector<std::string>* words, std::string* error);

// Whether the machine hive may be changed in this process (--machine-edit).
bool machineHiveWritable();

// false with a message when path is in the machine hive and that is read-only.
bool requireWritable(const KeyPath& path, std::string* error);

// The hive files of this process: those set through the environment, or with nothing configured at
// all (no MORV_* file, no bundle, no product identity) those the library then keeps in the
// user's data folder (${XDG_DATA_HOME:-~/.local/share}/varnoth/), the machine hive in the
// machine's folder ($XDG_CONFIG_DIRS, /etc/xdg: varnoth/HKLM.plist) where there is one. The
// library's lookup rules, mirrored for the words that show them.
struct HiveFiles {
    std::string machine;  // empty when it comes from a bundle or the product identity
    std::string userBase;
    std::string userDelta;
};

HiveFiles configuredHiveFiles();

// With nothing configured, why the default hive file cannot be saved, in words for a person
// (the home folder missing, the folder another user's, ...); empty when no reason is seen.
std::string defaultFolderProblem(const std::string& file);

}  // namespace vreg
