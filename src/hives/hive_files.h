// Internals of hive file lookup shared by hive creation, the per-user hive file and relocation.
#pragma once

#include <varnoth/QSettingsCreator.h>
#include <varnoth/UserHiveFile.h>

#include <meskar/meskar.h>

#include <QString>

// The delta file in use; empty until the first user hive store or relocation sets it.
extern QString deltaHKCUFilePath;

QString GetDefaultDeltaHKCUFile();
// The file itself readable and writable, or else its folder able to take a new file.
bool isFileWritable(const QString& path);
QString GetHKLMFileFromCFBundle(const meskar::Bundle* bundle);
QString GetBaseHKCUFileFromCFBundle(const meskar::Bundle* bundle);
QString BaseHKCUFilePath();
bool IsBaseHKCUFileAccessible();

namespace varnoth::hives {

// A text entry of the product identity dictionary, "~" at its start standing for the home folder.
QString productIdentityPath(const QString& entry);
// A text entry of the product identity dictionary; empty when absent or not a text.
QString productIdentityText(const QString& entry);

}  // namespace varnoth::hives
