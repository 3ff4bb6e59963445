// Internals of hive file lookup shared by hive creation, the hive slots and relocation.
#pragma once

#include "host/host_questions.h"

#include <varnoth/QSettingsCreator.h>

#include <meskar/meskar.h>

#include <QString>

// The delta file in use; empty until the first user hive store or relocation sets it.
extern QString deltaHKCUFilePath;

QString GetDefaultDeltaHKCUFile();
// The file itself readable and writable, or else its folder able to take a new file.
bool isFileWritable(const QString& path);
QString GetHKLMFileFromCFBundle(const meskar::Bundle* bundle);
QString GetBaseHKCUFileFromCFBundle(const meskar::Bundle* bundle);
