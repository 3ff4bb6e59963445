// Property-list bytes <-> the QVariant values that a settings file holds, with the value forms
// that Qt uses for property-list settings files. Reading accepts XML and binary property lists;
// writing produces XML, byte for byte in the layout that Qt writes.
#pragma once

#include <QByteArray>
#include <QStringView>
#include <QVariantMap>

#include <cstddef>
#include <vector>

namespace varnoth::plist {

// Containers nested deeper than this are a format error, never a deep recursion.
inline constexpr int kMaxNesting = 512;

// Reads a property list whose top level is a dictionary. False on any format error, with
// *top left empty.
bool readPropertyList(const QByteArray& bytes, QVariantMap* top);

// One entry of a top-level dictionary as read.
struct ReadEntry {
    QString key;
    QVariant value;
};
// Reads a property list whose top level is a dictionary into its entries in the file's order (a
// key listed twice is there twice), for a caller that changes the keys before it maps them.
// False on any format error, with *entries left empty. XML is parsed inside the bytes: a caller
// that moves them in spares a copy.
bool readPropertyListEntries(QByteArray bytes, std::vector<ReadEntry>* entries);
// The entries as a map, where a key listed twice has its later value.
QVariantMap mapOfEntries(std::vector<ReadEntry>&& entries);

bool readXmlPropertyList(const char* data, std::size_t size, QVariantMap* top);
// Parses in place: data is changed.
bool readXmlPropertyListEntries(char* data, std::size_t size, std::vector<ReadEntry>* entries);
bool readBinaryPropertyList(const char* data, std::size_t size, QVariantMap* top);
bool isBinaryPropertyList(const char* data, std::size_t size);

// Writes the dictionary as an XML property list, its keys in QString order.
QByteArray writePropertyList(const QVariantMap& top);

// One entry of a top-level dictionary; the key's characters and the value outlive the call.
struct DictEntry {
    QStringView key;
    const QVariant* value;
};
// Writes the entries, in the order given, as the top-level dictionary of an XML property list.
QByteArray writePropertyList(const std::vector<DictEntry>& top);

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUtf8(const char* data, std::size_t size);

}  // namespace varnoth::plist
