#include "reg_transfer.h"

#include "unicode.h"

namespace vreg {
namespace {

void exportTree(const KeyPath& path, HKEY key, std::wstring* out, const TransferTick& tick)
{
    const std::vector<Value> values = listValues(key);
    if (tick) {
        for (std::size_t i = 0; i < values.size(); ++i)
            tick();
    }
    *out += formatSection(path.full(), values);
    for (const std::wstring& name : listSubkeys(key)) {
        const KeyPath child = path.child(name);
        OpenKey childKey;
        if (openKey(child, &childKey) == ERROR_SUCCESS)
            exportTree(child, childKey.get(), out, tick);
    }
}

std::string displayName(const std::wstring& name) { return name == L"@" ? "(Default)" : toUtf8(name); }

bool applySection(const RegSection& section, const KeyPath& path, TransferError* error, const TransferTick& tick)
{
    if (section.deleteKey) {
        const LONG deleted = RegDeleteKeyW(path.root, path.subkey.c_str());
        if (deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND)
            return true;
        *error = {section.line, "cannot delete " + toUtf8(section.path) + ": " + describe(deleted)};
        return false;
    }
    OpenKey key;
    const LONG created = createKey(path, &key);
    if (created != ERROR_SUCCESS) {
        *error = {section.line, "cannot create " + toUtf8(section.path) + ": " + describe(created)};
        return false;
    }
    for (const RegEntry& entry : section.entries) {
        if (tick)
            tick();
        const LONG result = entry.deleteValue ? RegDeleteValueW(key.get(), entry.value.name.c_str())
                                              : writeValue(key.get(), entry.value);
        if (result != ERROR_SUCCESS && !(entry.deleteValue && result == ERROR_FILE_NOT_FOUND)) {
            *error = {entry.line, "cannot write " + displayName(entry.value.name) + ": " + describe(result)};
            return false;
        }
    }
    return true;
}

}  // namespace

LONG exportKeyTree(const KeyPath& path, std::wstring* text, const TransferTick& tick)
{
    OpenKey key;
    const LONG opened = openKey(path, &key);
    if (opened != ERROR_SUCCESS)
        return opened;
    *text = regFileHeader();
    exportTree(path, key.get(), text, tick);
    return ERROR_SUCCESS;
}

std::string regFileBytes(const std::wstring& text) { return "\xFF\xFE" + toUtf16le(text); }

bool importRegFile(const std::string& bytes, const WritableCheck& mayWrite, TransferError* error,
                   const TransferTick& tick)
{
    std::vector<RegSection> sections;
    ParseError parseError;
    if (!parseRegFile(bytes, &sections, &parseError)) {
        *error = {parseError.line, parseError.message};
        return false;
    }
    // Every key is checked before anything is written, so a bad file changes nothing.
    std::vector<KeyPath> paths;
    for (const RegSection& section : sections) {
        std::string message;
        auto path = parseKeyPath(toUtf8(section.path), &message);
        if (path && path->subkey.empty() && section.deleteKey)
            message = "a hive's root cannot be deleted";
        else if (path && mayWrite && !mayWrite(*path, &message))
            path.reset();
        if (!path || !message.empty()) {
            *error = {section.line, message};
            return false;
        }
        paths.push_back(*path);
    }
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!applySection(sections[i], paths[i], error, tick))
            return false;
    }
    return true;
}

}  // namespace vreg
