// Moving keys between the registry and .reg files: the export walk and the import's apply step,
// shared by every tool so that the formats cannot drift apart.
#pragma once

#include "reg_file.h"
#include "registry_access.h"

#include <functional>
#include <string>
#include <vector>

namespace vreg {

// Called once per value moved, for progress displays; false stops the transfer (Cancel).
using TransferTick = std::function<bool()>;

// What an export could not put in the file so that an import gives it back.
struct ExportReport {
    std::vector<std::string> lost;  // "KEY: value NAME: why", one per value or key left out
    bool cancelled = false;         // the tick stopped it: the text is incomplete
};

// The whole .reg text (header included) of the key at path and every key below it. Values whose
// names would address a subkey when read back (a "\" or "/" in them), keys whose names cannot
// stand on a line and values that cannot be read are left out and listed in the report.
LONG exportKeyTree(const KeyPath& path, std::wstring* text, const TransferTick& tick = {},
                   ExportReport* report = nullptr);

// The .reg file bytes as written to disk: a UTF-16LE byte-order mark and the text.
std::string regFileBytes(const std::wstring& text);

struct TransferError {
    int line = 0;  // in the .reg file; 0 when no line is to blame
    std::string message;
    bool cancelled = false;  // the tick stopped it; what was applied before stays applied
};

// Whether a key may be written; false with a message (for example: the machine hive is read-only).
using WritableCheck = std::function<bool(const KeyPath& path, std::string* error)>;

struct ImportOptions {
    // Values of types the registry does not store are left out (and listed) instead of refusing
    // the whole file.
    bool skipUnsupported = false;
    // A key path with "/" in it (which the registry takes as a separator) refuses the file
    // instead of being noted.
    bool strict = false;
};

struct ImportReport {
    std::vector<std::string> skipped;  // "line N: KEY: value NAME (hex(T))"
    std::vector<HKEY> roots;           // the roots written to, for the caller's save
    std::vector<std::string> notes;    // "line N: ...": what the registry makes of the file otherwise than written
    bool expandableText = false;       // REG_EXPAND_SZ values, which are stored as REG_SZ
};

// Parses the whole file and checks everything the registry would refuse before anything is
// written, then applies it. A write that still fails stops the import: the caller then must not
// save, so that the hive files stay as they were.
bool importRegFile(const std::string& bytes, const WritableCheck& mayWrite, TransferError* error,
                   const TransferTick& tick = {}, const ImportOptions& options = {}, ImportReport* report = nullptr);

}  // namespace vreg
