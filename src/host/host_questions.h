// What the layers above ask of the host program: its bundle's base user hive file, the product
// identity, whether it is a sibling document host, and the per-user hive file. Answered from the
// host's bundle and environment alone, below the key layer, so that keys links without the hives.
#pragma once

#include <varnoth/UserHiveFile.h>  // GetHKCUFile, qvIsZorlanDoc

#include <QString>

// The base user hive file in the main bundle's resources; empty when there is none.
QString BaseHKCUFilePath();
// Whether the base user hive file can be read.
bool IsBaseHKCUFileAccessible();

namespace varnoth::host {

// A text entry of the product identity dictionary; empty when absent or not a text.
QString productIdentityText(const QString& entry);
// A text entry of the product identity dictionary, "~" at its start standing for the home folder.
QString productIdentityPath(const QString& entry);

}  // namespace varnoth::host
