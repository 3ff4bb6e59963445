// Moving keys between the registry and .reg files: the export walk and the import's apply step,
// shared by every tool so that the formats cannot drift apart.
#pragma once

#include "reg_file.h"
#include "registry_access.h"

#include <functional>
#include <string>
#include <vector>

namespace vreg {

// Called once per value moved, for progress displays.
using TransferTick = std::function<void()>;

// The whole .reg text (header included) of the key at path and every key below it.
LONG exportKeyTree(const KeyPath& path, std::wstring* text, const TransferTick& tick = {});

// The .reg file bytes as written to disk: a UTF-16LE byte-order mark and the text.
std::string regFileBytes(const std::wstring& text);

struct TransferError {
    int line = 0;  // in the .reg file; 0 when no line is to blame
    std::string message;
};

// Whether a key may be written; false with a message (for example: the machine hive is read-only).
using WritableCheck = std::function<bool(const KeyPath& path, std::string* error)>;

// Parses the whole file and checks every key before anything is written, then applies it.
bool importRegFile(const std::string& bytes, const WritableCheck& mayWrite, TransferError* error,
                   const TransferTick& tick = {});

}  // namespace vreg
