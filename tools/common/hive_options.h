// Choosing the hives for one run of a registry tool: the --hklm, --hkcu-base, --hkcu-delta and
// --machine-edit options, and hive files in the user's data folder when nothing is configured.
// Everything here must happen before the first registry call of the process.
#pragma once

#include <string>
#include <vector>

#include "registry_access.h"

namespace vreg {

// Takes the hive options from the front of words (removing them) and sets the environment the
// library reads. False with a message for an unknown option or a missing file name.
bool applyHiveOptions(std::vector<std::string>* words, std::string* error);

// With no hive configured at all (no MORV_* file, no bundle, no product identity), points the
// three hive files at ${XDG_DATA_HOME:-$HOME/.local/share}/varnoth/.
void chooseDefaultHives();

// Whether the machine hive may be changed in this process (--machine-edit).
bool machineHiveWritable();

// false with a message when path is in the machine hive and that is read-only.
bool requireWritable(const KeyPath& path, std::string* error);

struct HiveFiles {
    std::string machine;  // empty when not set through the environment
    std::string userBase;
    std::string userDelta;
};

HiveFiles configuredHiveFiles();

}  // namespace vreg
