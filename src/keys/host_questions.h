// What the placeholder table and enumeration ask of the host. The hive layer, which finds the hive
// files, answers them; they are declared here so that the key layer includes nothing above it.
#pragma once

#include <varnoth/UserHiveFile.h>  // qvIsZorlanDoc

#include <QString>

// Whether the base user hive file can be read.
bool IsBaseHKCUFileAccessible();

namespace varnoth::hives {
// A text entry of the product identity dictionary; empty when absent or not a text.
QString productIdentityText(const QString& entry);
}  // namespace varnoth::hives
