// The current user's own copy of the user hive, and the questions about the host around it.
#pragma once

#include <varnoth/varnoth_export.h>

#include <QString>

// The per-user hive file: MORV_HKCU_FULLPATH, the bundle's base file itself in a sibling
// document host that may write it, else "HKCUDeltaFilePath" of the product identity, created
// as a copy of the bundle's base file on first use. Empty when there is none.
VARNOTH_EXPORT QString GetHKCUFile();

// True when target exists or was created as a private copy (mode 0600) of the base file.
VARNOTH_EXPORT bool CopyFromBaseHKCUIfNotExist(const QString& target);

// Whether the host program exports "iAmZorlanDoc" and it answers true.
VARNOTH_EXPORT bool qvIsZorlanDoc();

extern "C" {
// Whether the main bundle's Info dictionary holds "IsAppStore" with the integer value 1.
VARNOTH_EXPORT bool IsAppStoreProduct() noexcept;
}
