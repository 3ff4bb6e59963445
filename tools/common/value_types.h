// The value types the registry stores, in one table: the name users type and see, and the shape
// of the data. Every tool asks the table; code that handles data switches on the shape only, so
// that a type is described once.
#pragma once

#include "registry_access.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vreg {

enum class DataShape {
    Text,     // one string with its terminator (REG_SZ, REG_EXPAND_SZ)
    Strings,  // a list of strings, each with its terminator, then one more (REG_MULTI_SZ)
    Number,   // a little-endian unsigned number of ValueType::width bytes (REG_DWORD, REG_QWORD)
    Bytes,    // anything else
};

struct ValueType {
    DWORD type;
    const char* name;  // "REG_SZ"
    DataShape shape;
    std::size_t width;  // the bytes of a Number; 0 for the other shapes
};

// The stored types, in the order they are listed to users.
const std::vector<ValueType>& storedValueTypes();
// Null for a type the registry does not store.
const ValueType* findValueType(DWORD type);
const ValueType* findValueType(const std::string& name);  // "reg_dword" as well as "REG_DWORD"

// "REG_SZ", ...; "REG_NONE" for 0 and "REG_0x1f" for a number the table does not hold.
std::string valueTypeName(DWORD type);
// The names of the stored types, separated by ", ", for messages.
std::string valueTypeNames();
// Bytes for a type the table does not hold.
DataShape shapeOf(DWORD type);

// The number of a Number value; nothing when the data is shorter than the type's width.
std::optional<std::uint64_t> numberOf(const Value& value);
std::vector<unsigned char> bytesOfNumber(std::uint64_t number, std::size_t width);

}  // namespace vreg
