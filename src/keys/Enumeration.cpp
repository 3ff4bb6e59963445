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
    extrasOf(this).valueNames.reset();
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

QStringList CRegSettings::readableValueNames()
{
    if (!varnoth::stores::isGenerationCounted(mStore))
        return ListChildValues(L"");
    const uint64_t generation = varnoth::stores::changeGeneration();
    KeyExtras& extras = extrasOf(this);
    if (!extras.valueNames || extras.generationOfValueNames != generation) {
        extras.valueNames = std::make_unique<QStringList>(ListChildValues(L""));
        extras.generationOfValueNames = generation;
    }
    return *extras.valueNames;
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
    const QStringList names = readableValueNames();
    if (index >= unsigned(names.size()))
        return kNoMoreItems;
    const QString& value = names.at(qsizetype(index));
    const unsigned int length = wideLength(value);
    if (length >= *nameSize) {
        *nameSize = length;
        return kMoreData;
    }
    *nameSize = length;
    writeUtf32(value, reinterpret_cast<unsigned char*>(name));
    const unsigned int result = queryName(value, type, data, cbData);
    // A sibling document host sees the default value under the empty name.
    if (value == varnoth::stores::kDefaultEntry && qvIsZorlanDoc()) {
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
    const QStringList names = readableValueNames();
    if (values)
        *values = unsigned(names.size());
    if (!longestName && !largestValue)
        return kSuccess;
    unsigned int longest = 0;
    unsigned int largest = 0;
    for (const QString& value : names) {
        longest = std::max(longest, wideLength(value));
        unsigned int size = 0;
        queryName(value, nullptr, nullptr, &size);
        largest = std::max(largest, size);
    }
    if (longestName)
        *longestName = longest;
    if (largestValue)
        *largestValue = largest;
    return kSuccess;
}
