/*
 * Copies and counts registry branches, opening keys by path and returning the registry's error
 * codes.
 */
#include "key_tree.h"

namespace vreg {

LONG copyKeyTree(const KeyPath& from, const KeyPath& to, bool withSubkeys)
{
    OpenKey source, target;
    LONG result = openKey(from, &source);
    // The target is created only once the source has opened, so a missing source leaves no empty
    // key behind.
    if (result == ERROR_SUCCESS)
        result = createKey(to, &target);
    if (result != ERROR_SUCCESS)
        return result;
    if (withSubkeys)
        return RegCopyTreeW(source.get(), nullptr, target.get());
    for (const Value& value : listValues(source.get())) {
        result = writeValue(target.get(), value);
        // Values written before the failure stay in the target.
        if (result != ERROR_SUCCESS)
            return result;
    }
    return ERROR_SUCCESS;
}

LONG countKeyTree(const KeyPath& path, TreeCount* count)
{
    OpenKey key;
    const LONG opened = openKey(path, &key);
    if (opened != ERROR_SUCCESS)
        return opened;
    DWORD values = 0;
    RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                     nullptr, nullptr);
    // The totals are added to, not reset, so the caller passes a zeroed count; the recursion
    // relies on this.
    count->values += values;
    for (const std::wstring& name : listSubkeys(key.get())) {
        // Counted before the descent, so a subkey that cannot be opened still counts as one.
        ++count->subkeys;
        countKeyTree(path.child(name), count);
    }
    return ERROR_SUCCESS;
}

}  // namespace vreg
