// Enumeration by index, with the subkey cache, and the counts and longest lengths of a key.
#include "keys/keys_p.h"
#include "stores/registry_lock.h"

#include "host/host_questions.h"
#include "stores/hive_format.h"
#include "stores/store_support.h"

#include <meskar/meskar.h>

#include <algorithm>
#include <cstring>

using namespace varnoth::keys;

void CRegSettings::clearSubKeyCache()
{
    delete mSubKeyCache;
    mSubKeyCache = nullptr;
}

void CRegSettings::dropValueCache()
{
    VARNOTH_LOCK_REGISTRY();
    extrasOf(this).values.reset();
}

QStringList* CRegSettings::getSubKeys()
{
    VARNOTH_LOCK_REGISTRY();
    // A change stamped in the very tick of the filling may have come after it: the list is only
    // trusted when every change is older than it.
    if (mTimeOfLastChange >= mTimeOfSubKeyCache)
        clearSubKeyCache();
    if (!mSubKeyCache) {
        mSubKeyCache = new QStringList(ListChildKeys(L""));
        mTimeOfSubKeyCache = GetTickCount();
    }
    return mSubKeyCache;
}

QStringList CRegSettings::ListChildKeys(const wchar_t* name)
{
    VARNOTH_LOCK_REGISTRY();
    return mStore->childKeys(GetFullKey(name));
}

QStringList CRegSettings::ListChildValues(const wchar_t* name)
{
    VARNOTH_LOCK_REGISTRY();
    QStringList names = mStore->childValues(GetFullKey(name));
    names.erase(std::remove_if(names.begin(), names.end(),
                               [this](const QString& value) {
                                   return queryName(value, nullptr, nullptr, nullptr) != kSuccess;
                               }),
                names.end());
    return names;
}

namespace {

// Whether a listed name is already in the form queryName would give it: no backslash to turn,
// and (for a key that ignores case) nothing to upper-case.
bool isSettingsForm(const QString& name, bool caseSensitive)
{
    const char16_t* units = reinterpret_cast<const char16_t*>(name.utf16());
    return !name.isEmpty() && std::none_of(units, units + name.size(), [caseSensitive](char16_t u) {
        return u == u'\\' || u >= 0x80 || (!caseSensitive && u >= u'a' && u <= u'z');
    });
}

}  // namespace

// The listing looks every value up to know whether it is readable; what it found is kept, so that
// delivering the value later needs no second lookup.
const ReadableValues& CRegSettings::readableValues()
{
    VARNOTH_LOCK_REGISTRY();
    KeyExtras& extras = extrasOf(this);
    // A host's own store counts no changes: its listing is never trusted past the call.
    const bool counted = varnoth::stores::isGenerationCounted(mStore);
    const uint64_t generation = varnoth::stores::changeGeneration();
    if (extras.values && counted && extras.generationOfValues == generation)
        return *extras.values;
    auto values = std::make_unique<ReadableValues>();
    // The listing holds each entry's value where the store keeps them ordered; a name that is
    // not in the settings form is looked up as queryName would.
    varnoth::stores::NamedValues listed;
    const QString group = GetFullKey(L"");
    const bool withData = varnoth::stores::listValuesWithData(mStore, group, &listed);
    if (!withData) {
        for (const QString& name : mStore->childValues(group)) listed.emplace_back(name, QVariant());
    }
    values->items.reserve(listed.size());
    const QString& path = mCaseSensitive ? mKey : extras.upperKey;
    const QString prefix = path.endsWith(u'/') ? path : path + u'/';  // as fullKeyOf joins them
    for (auto& [name, value] : listed) {
        if (!withData || !isSettingsForm(name, mCaseSensitive)) {
            const QString settingsKey =
                isSettingsForm(name, mCaseSensitive)
                    ? prefix + name
                    : fullKeyOf(niceForm(name.isEmpty() ? QString(varnoth::stores::kDefaultEntry) : name));
            value = mStore->value(settingsKey);
        }
        if (decodeValue(*this, value, nullptr, nullptr, nullptr) == kSuccess)
            values->items.push_back(ReadableValue{std::move(name), std::move(value)});
    }
    extras.values = std::move(values);
    extras.generationOfValues = generation;
    return *extras.values;
}

unsigned int CRegSettings::EnumKey(unsigned int index, wchar_t* name, unsigned int* nameSize)
{
    VARNOTH_LOCK_REGISTRY();
    const QStringList* names = getSubKeys();
    if (index >= unsigned(names->size()))
        return kNoMoreItems;
    const QString& subkey = names->at(qsizetype(index));
    // The name and its terminator are written, nothing else; the length excludes the terminator.
    const unsigned int length = wideLength(subkey);
    if (length >= *nameSize)
        return kMoreData;
    *nameSize = length;
    writeUtf32(subkey, reinterpret_cast<unsigned char*>(name));
    return kSuccess;
}

unsigned int CRegSettings::EnumValue(unsigned int index, wchar_t* name, unsigned int* nameSize, unsigned int* type,
                                     unsigned char* data, unsigned int* cbData)
{
    VARNOTH_LOCK_REGISTRY();
    const std::vector<ReadableValue>& values = readableValues().items;
    if (index >= values.size())
        return kNoMoreItems;
    const ReadableValue& value = values[index];
    const unsigned int length = wideLength(value.name);
    if (length >= *nameSize) {
        *nameSize = length;
        return kMoreData;
    }
    *nameSize = length;
    writeUtf32(value.name, reinterpret_cast<unsigned char*>(name));
    const unsigned int result = decodeValue(*this, value.value, type, data, cbData);
    // A sibling document host sees the default value under the empty name.
    if (value.name == varnoth::stores::kDefaultEntry && qvIsZorlanDoc()) {
        name[0] = 0;
        *nameSize = 0;
    }
    return result;
}

unsigned int CRegSettings::GetKeyInfo(unsigned int* subKeys, unsigned int* longestSubKey)
{
    VARNOTH_LOCK_REGISTRY();
    const QStringList* names = getSubKeys();
    if (subKeys)
        *subKeys = unsigned(names->size());
    if (longestSubKey) {
        unsigned int longest = 0;
        for (const QString& subkey : *names)
            longest = std::max(longest, wideLength(subkey));
        *longestSubKey = longest;
    }
    return kSuccess;
}

unsigned int CRegSettings::GetValueInfo(unsigned int* values, unsigned int* longestName, unsigned int* largestValue)
{
    VARNOTH_LOCK_REGISTRY();
    const std::vector<ReadableValue>& readable = readableValues().items;
    if (values)
        *values = unsigned(readable.size());
    if (!longestName && !largestValue)
        return kSuccess;
    unsigned int longest = 0;
    unsigned int largest = 0;
    for (const ReadableValue& value : readable) {
        longest = std::max(longest, wideLength(value.name));
        unsigned int size = 0;
        decodeValue(*this, value.value, nullptr, nullptr, &size);
        largest = std::max(largest, size);
    }
    if (longestName)
        *longestName = longest;
    if (largestValue)
        *largestValue = largest;
    return kSuccess;
}
