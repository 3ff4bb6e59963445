/*
 * Turns a registry tree into .reg text and applies .reg bytes to the registry. The export walks
 * the tree depth first, appends one section for each key it can keep to a single string, and lists
 * what it leaves out in the report. The import works in two passes: the first parses the file,
 * resolves and checks every section, and the second writes section i through resolved path i. A
 * failed import explains itself in the TransferError, while the reports collect what did not stop
 * the transfer.
 */
#include "reg_transfer.h"

#include "unicode.h"

#include <varnoth/QvVirtualReg.h>

#include <QString>

#include <algorithm>
#include <set>

namespace vreg {
namespace {

std::string displayName(const std::wstring& name) { return name == L"@" ? "(Default)" : toUtf8(name); }

// Appends the key's own section, then recurses into its subkeys. The handle is borrowed from the
// caller, and each level keeps its child's key open until that whole subtree is done.
void exportTree(const KeyPath& path, HKEY key, std::wstring* out, const TransferTick& tick, ExportReport* report)
{
    std::size_t unreadable = 0;
    std::vector<Value> values;
    for (Value& value : listValues(key, &unreadable)) {
        // A cancel here returns before this key's section is appended, so the text ends with a
        // whole section. An empty tick means the walk cannot be stopped.
        if (tick && !tick()) {
            report->cancelled = true;
            return;
        }
        if (value.name.find_first_of(L"\\/") != std::wstring::npos) {
            report->lost.push_back(toUtf8(path.full()) + ": value " + displayName(value.name) +
                                   ": its name would address a subkey when imported");
            continue;
        }
        values.push_back(std::move(value));
    }
    // listValues only counts the values it could not read, so the report can give a number here
    // but no names.
    if (unreadable)
        report->lost.push_back(toUtf8(path.full()) + ": " + std::to_string(unreadable) + " value(s) could not be read");
    *out += formatSection(path.full(), values);
    for (const std::wstring& name : listSubkeys(key)) {
        const KeyPath child = path.child(name);
        // Skipping the child also skips everything below it, because the recursion is not reached;
        // the report gets one line for the whole subtree.
        if (name.find_first_of(L"\r\n") != std::wstring::npos) {
            report->lost.push_back(toUtf8(child.full()) + ": a key name with a line break cannot stand in a .reg file");
            continue;
        }
        OpenKey childKey;
        const LONG opened = openKey(child, &childKey);
        if (opened != ERROR_SUCCESS) {
            report->lost.push_back(toUtf8(child.full()) + ": cannot be opened: " + describe(opened));
            continue;
        }
        exportTree(child, childKey.get(), out, tick, report);
        // The flag is the only way a stop travels up, as the function returns nothing; without
        // this check each outer level would go on with its next subkey.
        if (report->cancelled)
            return;
    }
}

// The registry composes a key's path, and a value's path after one more separator, in 1023
// characters at most, counted in its own upper-cased UTF-16 form (in which "ß" is "SS"). The path
// is composed by the registry itself, so that the two cannot disagree on its form.
constexpr int kLongestPath = 1023;

// With an empty valueName only the key path is measured. A path the registry cannot compose at all
// counts as not fitting.
bool composedPathFits(const KeyPath& path, const std::wstring& valueName = std::wstring())
{
    std::vector<wchar_t> buffer(std::size_t(kLongestPath) + 1);
    bool localMachine = false;
    if (!RegGetPathByKey(path.root, path.subkey.c_str(), &localMachine, buffer.data(), int(buffer.size())))
        return false;
    // QString counts UTF-16 units, so a character above U+FFFF counts as two, and upper-casing
    // comes first because it can lengthen the text.
    qsizetype length = QString::fromWCharArray(buffer.data()).toUpper().size();
    // The 1 is the separator: a path of 1000 units leaves room for a name of 22 (1000 + 1 + 22 =
    // 1023), and one of 23 is refused. The default value comes in as "@" and so adds two.
    if (!valueName.empty())
        length += 1 + QString::fromStdWString(valueName).toUpper().size();
    return length <= kLongestPath;
}

// Whether a subkey path, once its separators are taken out, names anything below the root.
bool namesASubkey(const std::wstring& subkey) { return subkey.find_first_not_of(L"\\/") != std::wstring::npos; }

// Applies one checked section. Nothing is rolled back on failure: entries written before the
// failing one stay in the registry.
bool applySection(const RegSection& section, const KeyPath& path, TransferError* error, const TransferTick& tick)
{
    if (section.deleteKey) {
        // A key that is already absent is what the section asks for, so it counts as deleted. The
        // section's entries are not looked at.
        const LONG deleted = RegDeleteKeyW(path.root, path.subkey.c_str());
        if (deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND)
            return true;
        *error = {section.line, "cannot delete " + toUtf8(section.path) + ": " + describe(deleted)};
        return false;
    }
    OpenKey key;
    // This runs before the entries are looked at, so a section without entries, or with nothing
    // but value deletions, still creates its key.
    const LONG created = createKey(path, &key);
    if (created != ERROR_SUCCESS) {
        *error = {section.line, "cannot create " + toUtf8(section.path) + ": " + describe(created)};
        return false;
    }
    for (const RegEntry& entry : section.entries) {
        if (tick && !tick()) {
            *error = {entry.line, "cancelled"};
            error->cancelled = true;
            return false;
        }
        const LONG result =
            entry.deleteValue ? deleteValue(key.get(), entry.value.name) : writeValue(key.get(), entry.value);
        // Only a deletion may meet a missing value; the same code from a write is an error.
        if (result != ERROR_SUCCESS && !(entry.deleteValue && result == ERROR_FILE_NOT_FOUND)) {
            *error = {entry.line, "cannot write " + displayName(entry.value.name) + ": " + describe(result)};
            return false;
        }
    }
    return true;
}

// "/" in a key path is a separator here: said once per key, or with strict the file refused.
bool noteSlashSeparator(const KeyPath& path, int line, const ImportOptions& options, std::set<std::wstring>* noted,
                        ImportReport* report, TransferError* error)
{
    const std::string note = slashSeparatorNote(path);
    // The set holds upper-cased paths, so HKCU\A/b and HKCU\a/B give one note. Paths without a "/"
    // never enter it, as the empty note is tested first.
    if (note.empty() || !noted->insert(upperWide(path.full())).second)
        return true;
    if (options.strict) {
        *error = {line, note + " (without --strict the file is imported so)"};
        return false;
    }
    report->notes.push_back("line " + std::to_string(line) + ": " + note);
    return true;
}

}  // namespace

// When the key cannot be opened, the error is returned and the text is left untouched. A cancelled
// export still returns ERROR_SUCCESS, so the caller must look at the report's cancelled flag
// before using the text.
LONG exportKeyTree(const KeyPath& path, std::wstring* text, const TransferTick& tick, ExportReport* report)
{
    OpenKey key;
    const LONG opened = openKey(path, &key);
    if (opened != ERROR_SUCCESS)
        return opened;
    // The walk writes to its report and reads cancelled back from it, so it needs one even when
    // the caller gave none.
    ExportReport ignored;
    *text = regFileHeader();
    exportTree(path, key.get(), text, tick, report ? report : &ignored);
    return ERROR_SUCCESS;
}

std::string regFileBytes(const std::wstring& text) { return "\xFF\xFE" + toUtf16le(text); }

bool importRegFile(const std::string& bytes, const WritableCheck& mayWrite, TransferError* error,
                   const TransferTick& tick, const ImportOptions& options, ImportReport* report)
{
    ImportReport ignored;
    if (!report)
        report = &ignored;
    std::vector<RegSection> sections;
    ParseError parseError;
    if (!parseRegFile(bytes, &sections, &parseError)) {
        *error = {parseError.line, parseError.message};
        return false;
    }
    // Everything is checked before anything is written, so a bad file changes nothing.
    std::vector<KeyPath> paths;
    std::set<std::wstring> notedPaths;
    // The report is filled during this pass, so it can already hold notes, skipped values and
    // roots when a later section refuses the file or a write fails.
    for (RegSection& section : sections) {
        std::string message;
        auto path = parseKeyPath(toUtf8(section.path), &message);
        // The test looks past separators because parseKeyPath strips backslashes only:
        // [-HKEY_CURRENT_USER\/] leaves the subkey "/", which is not empty but still names the
        // root. Resetting the path on a refusal by mayWrite makes it hold even if no message was
        // set.
        if (path && section.deleteKey && !namesASubkey(path->subkey))
            message = "a hive's root cannot be deleted";
        else if (path && mayWrite && !mayWrite(*path, &message))
            path.reset();
        if (!path || !message.empty()) {
            *error = {section.line, message};
            return false;
        }
        if (!noteSlashSeparator(*path, section.line, options, &notedPaths, report, error))
            return false;
        if (!composedPathFits(*path)) {
            *error = {section.line, "the key path is longer than the registry's " + std::to_string(kLongestPath) +
                                        " characters"};
            return false;
        }
        std::vector<RegEntry> kept;
        for (RegEntry& entry : section.entries) {
            // Deletions and unsupported values are measured too, so skipUnsupported does not let
            // an overlong name through.
            if (!composedPathFits(*path, entry.value.name)) {
                *error = {entry.line, "the key path and the value name " + displayName(entry.value.name) +
                                          " are longer together than the registry's " +
                                          std::to_string(kLongestPath) + " characters"};
                return false;
            }
            report->expandableText |= entry.value.type == REG_EXPAND_SZ && !entry.deleteValue;
            if (!entry.unsupported) {
                kept.push_back(std::move(entry));
                continue;
            }
            const std::string what = "value " + displayName(entry.value.name) + " of " + toUtf8(path->full()) +
                                     " has the type " + typeForm(entry.value.type);
            if (!options.skipUnsupported) {
                *error = {entry.line, what + ", which the registry does not store (--skip-unsupported imports the rest)"};
                return false;
            }
            report->skipped.push_back("line " + std::to_string(entry.line) + ": " + what);
        }
        // The section stays in the list even if all its values were skipped; its key is then still
        // created. Every section adds exactly one path, which keeps the two lists in step for the
        // loop below.
        section.entries = std::move(kept);
        paths.push_back(*path);
        if (std::find(report->roots.begin(), report->roots.end(), path->root) == report->roots.end())
            report->roots.push_back(path->root);
    }
    // Sections are applied in file order, so a later one overrides an earlier one for the same
    // value. The first failure ends the loop with the earlier sections already applied.
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!applySection(sections[i], paths[i], error, tick))
            return false;
    }
    return true;
}

}  // namespace vreg
