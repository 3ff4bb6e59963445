// The key object: construction, key names, existence and scope.
#include "keys/keys_p.h"
#include "stores/registry_lock.h"

#include "stores/hive_format.h"
#include "stores/store_support.h"

#include <meskar/meskar.h>

#include <cwchar>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <algorithm>
#include <unordered_set>
#include <vector>

const wchar_t* g_szDefaultKeyValueName = L"@";

uint64_t CRegSettings::mTimeOfLastChange = 0;


namespace varnoth::keys {
namespace {

// The live key objects, in an open-addressing set of pointers: checking a handle costs a hash
// and a probe or two, with no allocation per key object.
class LiveKeySet {
public:
    bool contains(const void* key) const
    {
        // The two marker values are never keys, whatever a caller passes as a handle.
        if (mCount == 0 || key == nullptr || key == tombstone())
            return false;
        for (std::size_t i = slotOf(key);; i = (i + 1) & mask()) {
            if (mSlots[i] == key)
                return true;
            if (mSlots[i] == nullptr)
                return false;
        }
    }

    void insert(const void* key)
    {
        if ((mUsed + 1) * 4 >= mSlots.size() * 3)
            rehash(std::max<std::size_t>(64, mCount * 4));
        std::size_t i = slotOf(key);
        while (mSlots[i] != nullptr && mSlots[i] != tombstone())
            i = (i + 1) & mask();
        if (mSlots[i] == nullptr)
            ++mUsed;
        mSlots[i] = key;
        ++mCount;
    }

    void erase(const void* key)
    {
        if (mCount == 0)
            return;
        for (std::size_t i = slotOf(key);; i = (i + 1) & mask()) {
            if (mSlots[i] == nullptr)
                return;
            if (mSlots[i] == key) {
                mSlots[i] = tombstone();
                --mCount;
                return;
            }
        }
    }

    template <typename F> void forEach(F f) const
    {
        for (const void* key : mSlots) {
            if (key != nullptr && key != tombstone())
                f(key);
        }
    }

private:
    static const void* tombstone() { return reinterpret_cast<const void*>(std::uintptr_t(1)); }
    std::size_t mask() const { return mSlots.size() - 1; }
    std::size_t slotOf(const void* key) const
    {
        const auto bits = reinterpret_cast<std::uintptr_t>(key);
        return std::size_t((bits * 0x9E3779B97F4A7C15ull) >> 20) & mask();
    }
    void rehash(std::size_t capacity)
    {
        std::size_t size = 64;
        while (size < capacity)
            size *= 2;
        std::vector<const void*> old(size, nullptr);
        old.swap(mSlots);
        mCount = 0;
        mUsed = 0;
        for (const void* key : old) {
            if (key != nullptr && key != tombstone())
                insert(key);
        }
    }

    std::vector<const void*> mSlots = std::vector<const void*>(64, nullptr);
    std::size_t mCount = 0;  // live keys
    std::size_t mUsed = 0;   // slots not empty, tombstones included
};

struct LiveKeys {
    std::mutex mutex;
    LiveKeySet keys;
    std::unordered_set<const void*> deleted;  // live key objects whose key was deleted
};

LiveKeys& liveKeys()
{
    static LiveKeys* live = new LiveKeys;  // key objects may outlive every other static
    return *live;
}

}  // namespace

bool isLiveKeyObject(const void* handle)
{
    LiveKeys& live = liveKeys();
    std::lock_guard<std::mutex> lock(live.mutex);
    return live.keys.contains(handle);
}

KeyObjectState keyObjectState(const void* handle)
{
    LiveKeys& live = liveKeys();
    std::lock_guard<std::mutex> lock(live.mutex);
    if (!live.keys.contains(handle))
        return KeyObjectState::None;
    return !live.deleted.empty() && live.deleted.count(handle) ? KeyObjectState::Deleted : KeyObjectState::Live;
}

void registerKeyObject(CRegSettings* key)
{
    LiveKeys& live = liveKeys();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.keys.insert(key);
}

void unregisterKeyObject(CRegSettings* key)
{
    LiveKeys& live = liveKeys();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.keys.erase(key);
    if (!live.deleted.empty())
        live.deleted.erase(key);
}

void detachKeyObjects(const IQSettings* store)
{
    LiveKeys& live = liveKeys();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.keys.forEach([store](const void* handle) {
        auto* key = static_cast<CRegSettings*>(const_cast<void*>(handle));
        if (key->store() == store)
            key->rebindStore(stores::inertStore());
    });
}

void markKeysDeleted(const IQSettings* store, const QString& path)
{
    QString under = path;
    while (under.endsWith(u'/'))
        under.chop(1);
    LiveKeys& live = liveKeys();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.keys.forEach([&](const void* handle) {
        auto* key = static_cast<CRegSettings*>(const_cast<void*>(handle));
        if (key->store() != store)
            return;
        // The settings path the object addresses, in the letter case its entries have.
        const QString name = key->GetFullKey(nullptr);
        if (name.startsWith(under) && (name.size() == under.size() || name[under.size()] == u'/'))
            live.deleted.insert(handle);
    });
}

bool isSeparatorsOnly(const wchar_t* name)
{
    if (!name || !*name)
        return false;
    for (; *name; ++name) {
        if (*name != L'\\' && *name != L'/')
            return false;
    }
    return true;
}

unsigned int wideLength(const QString& text)
{
    // Most names and values hold no surrogate at all: one pass that the compiler can vectorise.
    const char16_t* units = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    qsizetype surrogates = 0;
    for (qsizetype i = 0; i < size; ++i)
        surrogates += (units[i] & 0xF800) == 0xD800;
    if (surrogates == 0)
        return unsigned(size);
    // A surrogate pair is one character; a lone surrogate is written as one replacement character.
    unsigned int length = unsigned(size);
    for (qsizetype i = 0; i + 1 < size; ++i) {
        if (QChar::isHighSurrogate(units[i]) && QChar::isLowSurrogate(units[i + 1])) {
            --length;
            ++i;
        }
    }
    return length;
}

QString fromUtf32(const wchar_t* text)
{
    if (!text)
        return QString();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(text), qsizetype(std::wcslen(text)));
}

void writeUtf32(const QString& text, unsigned char* out)
{
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* end = p + text.size();
    while (p < end) {
        char32_t c = *p++;
        if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p))
            c = QChar::surrogateToUcs4(char16_t(c), *p++);
        else if (QChar::isSurrogate(c))
            c = QChar::ReplacementCharacter;
        std::memcpy(out, &c, 4);
        out += 4;
    }
    const char32_t zero = 0;
    std::memcpy(out, &zero, 4);
}

}  // namespace varnoth::keys

CRegSettings::CRegSettings(const wchar_t* key, IQSettings* store, bool caseSensitive)
    : mKey(ToNiceKey(key)), mStore(store), mCaseSensitive(caseSensitive), mSubKeyCache(nullptr), mTimeOfSubKeyCache(0)
{
    mUpperKey = mKey.toUpper();
    VARNOTH_LOCK_REGISTRY();
    CreateEnvMappings();
    varnoth::keys::registerKeyObject(this);
}

CRegSettings::~CRegSettings()
{
    varnoth::keys::unregisterKeyObject(this);
    clearSubKeyCache();
    dropValueCache();
}

void CRegSettings::rebindStore(IQSettings* store)
{
    mStore = store;
    mGenerationOfKnownEntries = 0;
    clearSubKeyCache();
    dropValueCache();
}

QString varnoth::keys::niceForm(QString key)
{
    if (!key.contains(u'\\'))
        return key;
    key.replace(QStringLiteral("\\/"), QStringLiteral("/"));
    key.replace(QStringLiteral("/\\"), QStringLiteral("/"));
    key.replace(u'\\', u'/');
    return key;
}

QString CRegSettings::ToNiceKey(const wchar_t* key)
{
    return varnoth::keys::niceForm(varnoth::keys::fromUtf32(key));
}

CStdStr<wchar_t> CRegSettings::ToCStringNiceKey(const wchar_t* key)
{
    CStdStr<wchar_t> nice(key);
    nice.Replace(L"\\/", L"/");
    nice.Replace(L"/\\", L"/");
    nice.Replace(L"\\", L"/");
    return nice;
}

QString CRegSettings::GetFullKey(const wchar_t* name)
{
    return fullKeyOf(ToNiceKey(name));
}

// Upper-casing maps each character on its own, so the key path's upper-case form is kept and
// only the name is upper-cased per call.
QString CRegSettings::fullKeyOf(QString nice) const
{
    QString full = mCaseSensitive ? mKey : mUpperKey;
    if (!nice.isEmpty()) {
        if (!full.endsWith(u'/'))
            full += u'/';
        full += mCaseSensitive ? nice : nice.toUpper();
    }
    return full;
}

bool CRegSettings::Exist()
{
    VARNOTH_LOCK_REGISTRY();
    const QString path = GetFullKey(nullptr);
    return mStore->contains(path.isEmpty() ? QString(varnoth::stores::kDefaultEntry)
                                           : varnoth::stores::defaultValueEntry(path));
}

QString CRegSettings::GetParentKey(QString path)
{
    const qsizetype from = path.endsWith(u'/') ? path.size() - 2 : path.size() - 1;
    if (from < 0)
        return QString();
    const qsizetype slash = path.lastIndexOf(u'/', from);
    return slash <= 0 ? QString() : path.left(slash);
}

// The scope is the root's: the first component of the path, not a name that merely contains it.
bool CRegSettings::IsLocalMachineScope() const
{
    static const QString machineRoot = QString::fromWCharArray(varnoth::keys::kMachineRootName);
    return mKey.startsWith(machineRoot, Qt::CaseSensitive) &&
           (mKey.size() == machineRoot.size() || mKey[machineRoot.size()] == u'/');
}

bool CRegSettings::IsLocalMachineReadonly() const
{
    static const bool machineHiveReadOnly = std::getenv("QUARN_MORV_LMEDITMODE") == nullptr;
    return IsLocalMachineScope() && machineHiveReadOnly;
}

// ---- CStdStr<wchar_t> -----------------------------------------------------------------------

CStdStr<wchar_t>::CStdStr(const wchar_t* text)
{
    if (text && reinterpret_cast<std::uintptr_t>(text) < 0x10000)
        Load(unsigned(reinterpret_cast<std::uintptr_t>(text) & 0xFFFF), nullptr);
    else
        *this = text;
}

CStdStr<wchar_t>& CStdStr<wchar_t>::operator=(const wchar_t* text)
{
    if (!text) {
        clear();
        return *this;
    }
    const wchar_t* begin = data();
    if (text >= begin && text <= begin + size()) {
        const std::wstring tail(text);  // a tail of this very string
        assign(tail);
    } else {
        assign(text);
    }
    return *this;
}

bool CStdStr<wchar_t>::Load(unsigned int id, void* module)
{
    if (!module)
        module = AfxGetResourceHandle();
    const std::wstring text = meskar::loadStringFromWin32ResourceDLL(module, id);
    if (text.empty())
        return false;
    assign(text);
    return true;
}

int CStdStr<wchar_t>::Replace(const wchar_t* old, const wchar_t* replacement)
{
    if (!old || !*old)
        return 0;
    const std::wstring from(old);
    const std::wstring to(replacement ? replacement : L"");
    int count = 0;
    for (size_type at = find(from); at != npos; at = find(from, at + to.size())) {
        replace(at, from.size(), to);
        ++count;
    }
    return count;
}
