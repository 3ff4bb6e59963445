/*
 * Answers questions about value types from one table of names, data shapes and widths. Both
 * lookups search that table, and the type name, shape and number functions build on the lookup by
 * number. A type outside the table is treated as plain bytes and has no number.
 */
#include "value_types.h"

#include "unicode.h"

#include <cstdio>
#include <cstring>

namespace vreg {

const std::vector<ValueType>& storedValueTypes()
{
    static const std::vector<ValueType> types = {
        {REG_SZ, "REG_SZ", DataShape::Text, 0},
        {REG_EXPAND_SZ, "REG_EXPAND_SZ", DataShape::Text, 0},
        {REG_BINARY, "REG_BINARY", DataShape::Bytes, 0},
        {REG_DWORD, "REG_DWORD", DataShape::Number, 4},
        {REG_QWORD, "REG_QWORD", DataShape::Number, 8},
        {REG_MULTI_SZ, "REG_MULTI_SZ", DataShape::Strings, 0},
    };
    return types;
}

// The pointer leads into the static table, so it stays valid and must not be freed; null means the
// type is not stored.
const ValueType* findValueType(DWORD type)
{
    for (const ValueType& known : storedValueTypes()) {
        if (known.type == type)
            return &known;
    }
    return nullptr;
}

const ValueType* findValueType(const std::string& name)
{
    const std::string upper = upperAscii(name);
    for (const ValueType& known : storedValueTypes()) {
        if (upper == known.name)
            return &known;
    }
    return nullptr;
}

std::string valueTypeName(DWORD type)
{
    if (const ValueType* known = findValueType(type))
        return known->name;
    if (type == REG_NONE)
        return "REG_NONE";
    // The longest result, "REG_0x" with eight digits and the terminator, takes 15 characters. Type
    // 11 comes out as "REG_0xb".
    char name[24];
    std::snprintf(name, sizeof name, "REG_0x%x", unsigned(type));
    return name;
}

std::string valueTypeNames()
{
    std::string names;
    for (const ValueType& known : storedValueTypes())
        names += (names.empty() ? "" : ", ") + std::string(known.name);
    return names;
}

DataShape shapeOf(DWORD type)
{
    const ValueType* known = findValueType(type);
    return known ? known->shape : DataShape::Bytes;
}

std::optional<std::uint64_t> numberOf(const Value& value)
{
    const ValueType* known = findValueType(value.type);
    // Data shorter than the type's width gives no number; bytes beyond the width are ignored.
    if (!known || known->shape != DataShape::Number || value.data.size() < known->width)
        return std::nullopt;
    // A REG_DWORD fills only four of the eight bytes, so the others must start at zero.
    std::uint64_t number = 0;
    std::memcpy(&number, value.data.data(), known->width);
    return number;
}

// The width must not exceed 8, the size of the number that is copied from.
std::vector<unsigned char> bytesOfNumber(std::uint64_t number, std::size_t width)
{
    std::vector<unsigned char> bytes(width);
    std::memcpy(bytes.data(), &number, width);
    return bytes;
}

}  // namespace vreg
