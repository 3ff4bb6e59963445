// The key object: construction, key names, existence and scope.
#include "keys/keys_p.h"
#include "stores/registry_lock.h"

#include "stores/hive_file.h"
#include "stores/hive_format.h"
#include "stores/store_support.h"

#include <meskar/meskar.h>

#include <QFile>

#include <sys/stat.h>
#include <time.h>

#include <cwchar>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <unordered_set>
#include <vector>

const wchar_t* g_szDefaultKeyValueName = L"@";

uint64_t CRegSettings::mTimeOfLastChange = 0;


namespace varnoth::keys {
namespace {

// The change generations that the key objects' own entry writes produced. Every other change
// (a deletion, a save that reloads what other processes saved, a store destroyed) may have
// removed entries; entriesSafeSince is the generation of the latest such change seen. Guarded
// by the registry lock.
std::uint64_t lastCountedGeneration = 0;
std::uint64_t entriesSafeSince = 0;

void noteUncountedChanges(std::uint64_t generation)
{
    if (generation != lastCountedGeneration)
        entriesSafeSince = generation;
}

// The normal form of a run of separators is a run of "/": "\/" merges into one "/", then "/\"
// in what that left; every other separator is one "/" of its own. Counts the "/" it becomes.
qsizetype slashesOfRun(const wchar_t* run, qsizetype length)
{
    qsizetype slashes = 0;
    bool pendingSlash = false;  // a "/" that a following "\" would merge with
    const auto merge = [&](bool slash) {
        if (slash) {
            slashes += pendingSlash ? 1 : 0;
            pendingSlash = true;
        } else {
            ++slashes;
            pendingSlash = false;
        }
    };
    for (qsizetype i = 0; i < length;) {
        const bool backslashSlash = run[i] == L'\\' && i + 1 < length && run[i + 1] == L'/';
        merge(backslashSlash || run[i] == L'/');
        i += backslashSlash ? 2 : 1;
    }
    return slashes + (pendingSlash ? 1 : 0);
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

char16_t asciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - (u'a' - u'A')) : c; }

// Writes the normal form of an ASCII text at out, upper-cased if asked, in one pass; returns
// the end of what it wrote, or null at the first character that is not ASCII (the caller then
// takes the general path). out has room for length units.
char16_t* appendAsciiNiceForm(const wchar_t* text, qsizetype length, bool upper, char16_t* out)
{
    for (qsizetype i = 0; i < length;) {
        const wchar_t c = text[i];
        if (std::uint32_t(c) >= 0x80)
            return nullptr;
        if (isSeparator(c)) {
            qsizetype end = i + 1;
            while (end < length && isSeparator(text[end]))
                ++end;
            out = std::fill_n(out, slashesOfRun(text + i, end - i), u'/');
            i = end;
            continue;
        }
        *out++ = upper ? asciiUpper(char16_t(c)) : char16_t(c);
        ++i;
    }
    return out;
}

// text's normal form after prefix (and a "/" unless prefix is empty or ends with one), or a
// null string when text is not ASCII.
QString asciiNiceForm(const QString& prefix, const wchar_t* text, qsizetype length, bool upper)
{
    const bool slash = !prefix.isEmpty() && !prefix.endsWith(u'/');
    QString result(prefix.size() + (slash ? 1 : 0) + length, Qt::Uninitialized);
    auto* begin = reinterpret_cast<char16_t*>(result.data());
    char16_t* out = std::copy_n(reinterpret_cast<const char16_t*>(prefix.constData()), prefix.size(), begin);
    if (slash)
        *out++ = u'/';
    out = appendAsciiNiceForm(text, length, upper, out);
    if (!out)
        return QString();
    result.truncate(out - begin);
    return result;
}

// QString::toUpper looks every character up in the Unicode tables; ASCII needs no tables, and
// ASCII without a lower-case letter (a path that GetFullKey formed) is shared as it is.
QString upperCased(const QString& text)
{
    const char16_t* units = reinterpret_cast<const char16_t*>(text.constData());
    bool nonAscii = false, lower = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        nonAscii |= units[i] >= 0x80;
        lower |= units[i] >= u'a' && units[i] <= u'z';
    }
    if (nonAscii)
        return text.toUpper();
    if (!lower)
        return text;
    QString upper(text.size(), Qt::Uninitialized);
    std::transform(units, units + text.size(), reinterpret_cast<char16_t*>(upper.data()), asciiUpper);
    return upper;
}

}  // namespace

void beginCountedChange() { noteUncountedChanges(stores::changeGeneration()); }

void endCountedChange() { lastCountedGeneration = stores::changeGeneration(); }

void writeEntry(IQSettings* store, const QString& settingsKey, const QVariant& value)
{
    beginCountedChange();
    store->setValue(settingsKey, value);
    endCountedChange();
}

bool entriesStillKnown(std::uint64_t recorded)
{
    const std::uint64_t now = stores::changeGeneration();
    noteUncountedChanges(now);
    lastCountedGeneration = now;
    return recorded != 0 && recorded >= entriesSafeSince;
}

QString fromUtf32(const unsigned char* data, std::size_t maxUnits)
{
    // Units are read with memcpy: the caller's buffer need not be aligned for them.
    const auto unitAt = [data](std::size_t i) {
        char32_t c;
        std::memcpy(&c, data + 4 * i, 4);
        return c;
    };
    std::size_t length = 0;
    bool ascii = true;
    for (; length < maxUnits; ++length) {
        const char32_t c = unitAt(length);
        if (c == 0)
            break;
        ascii = ascii && c < 0x80;
    }
    if (ascii) {
        QString text(qsizetype(length), Qt::Uninitialized);
        for (std::size_t i = 0; i < length; ++i)
            text[qsizetype(i)] = QChar(char16_t(unitAt(i)));
        return text;
    }
    std::u32string units(length, U'\0');
    std::memcpy(units.data(), data, 4 * length);
    return QString::fromUcs4(units.data(), qsizetype(length));
}

namespace {

// FILETIME counts 100 ns from 1601; the Unix epoch is that many of them later.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

std::uint64_t fileTimeOf(const struct timespec& time)
{
    return kUnixEpochAsFileTime + std::uint64_t(time.tv_sec) * 10000000ull + std::uint64_t(time.tv_nsec) / 100u;
}

// The wall-clock time of a tick of GetTickCount (a monotonic count of milliseconds).
struct timespec wallTimeOfTick(std::uint64_t tick)
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t ago = std::uint64_t(GetTickCount() - std::uint32_t(tick));
    const std::int64_t nanoseconds = std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec - std::int64_t(ago) * 1000000;
    return {time_t(nanoseconds / 1000000000), long(nanoseconds % 1000000000)};
}

std::uint64_t modificationTime(const QString& file)
{
    struct stat info {};
    if (file.isEmpty() || ::stat(QFile::encodeName(file).constData(), &info) != 0)
        return 0;
    return fileTimeOf(info.st_mtim);
}

}  // namespace

// A layered hive's keys are in its base file and its delta file: the later of the two counts.
std::uint64_t lastWriteTime(const CRegSettings& key)
{
    VARNOTH_LOCK_REGISTRY();
    std::uint64_t time = modificationTime(key.store()->fileName());
    if (const stores::HiveFileSettings* written = stores::hiveFileOf(key.store()))
        time = std::max(time, modificationTime(written->path()));
    if (CRegSettings::mTimeOfLastChange != 0)
        time = std::max(time, fileTimeOf(wallTimeOfTick(CRegSettings::mTimeOfLastChange)));
    return time;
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
    VARNOTH_LOCK_REGISTRY();
    CreateEnvMappings();
    varnoth::keys::registerKeyObject(this).upperKey = varnoth::keys::upperCased(mKey);
}

CRegSettings::CRegSettings(const CRegSettings& other, bool caseSensitive)
    : mKey(other.mKey), mStore(other.mStore), mCaseSensitive(caseSensitive), mSubKeyCache(nullptr),
      mTimeOfSubKeyCache(0)
{
    VARNOTH_LOCK_REGISTRY();
    CreateEnvMappings();
    const QString& upperKey = varnoth::keys::extrasOf(&other).upperKey;  // extras stay where they are
    varnoth::keys::registerKeyObject(this).upperKey = upperKey;
}

CRegSettings* CRegSettings::newOnSameKey(const CRegSettings& other, bool caseSensitive)
{
    return new CRegSettings(other, caseSensitive);
}

CRegSettings::~CRegSettings()
{
    VARNOTH_LOCK_REGISTRY();
    varnoth::keys::unregisterKeyObject(this);  // its extras with it
    clearSubKeyCache();
}

void CRegSettings::rebindStore(IQSettings* store)
{
    VARNOTH_LOCK_REGISTRY();
    mStore = store;
    varnoth::keys::extrasOf(this).generationOfKnownEntries = 0;
    clearSubKeyCache();
    dropValueCache();
}

void CRegSettings::retarget(const QString& path)
{
    mKey = path;
    varnoth::keys::KeyExtras& extras = varnoth::keys::extrasOf(this);
    extras.upperKey = varnoth::keys::upperCased(path);
    extras.generationOfKnownEntries = 0;
    extras.values.reset();
    clearSubKeyCache();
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

// ASCII text, by far the most common, is converted and normalised in one pass; other text goes
// through UTF-32 decoding and the replacements one after another.
QString CRegSettings::ToNiceKey(const wchar_t* key)
{
    if (!key || !*key)
        return QString();
    const qsizetype length = qsizetype(std::wcslen(key));
    QString nice = varnoth::keys::asciiNiceForm(QString(), key, length, false);
    return nice.isNull() ? varnoth::keys::niceForm(varnoth::keys::fromUtf32(key)) : nice;
}

CStdStr<wchar_t> CRegSettings::ToCStringNiceKey(const wchar_t* key)
{
    CStdStr<wchar_t> nice(key);
    nice.Replace(L"\\/", L"/");
    nice.Replace(L"/\\", L"/");
    nice.Replace(L"\\", L"/");
    return nice;
}

// Upper-casing maps each character on its own, so the key path's upper-case form is kept and
// only the name is upper-cased per call.
QString CRegSettings::GetFullKey(const wchar_t* name)
{
    VARNOTH_LOCK_REGISTRY();
    const QString& path = mCaseSensitive ? mKey : varnoth::keys::extrasOf(this).upperKey;
    if (!name || !*name)
        return path;
    const qsizetype length = qsizetype(std::wcslen(name));
    QString full = varnoth::keys::asciiNiceForm(path, name, length, !mCaseSensitive);
    return full.isNull() ? fullKeyOf(ToNiceKey(name)) : full;
}

QString CRegSettings::fullKeyOf(QString nice) const
{
    VARNOTH_LOCK_REGISTRY();
    QString full = mCaseSensitive ? mKey : varnoth::keys::extrasOf(this).upperKey;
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
    const QString& path = mCaseSensitive ? mKey : varnoth::keys::extrasOf(this).upperKey;
    return mStore->contains(path.isEmpty() ? QString(varnoth::stores::kDefaultEntry)
                                           : varnoth::stores::defaultValueEntry(path));
}

QStringView varnoth::keys::parentPathOf(QStringView path)
{
    const qsizetype from = path.endsWith(u'/') ? path.size() - 2 : path.size() - 1;
    if (from < 0)
        return QStringView();
    const qsizetype slash = path.lastIndexOf(u'/', from);
    return slash <= 0 ? QStringView() : path.left(slash);
}

QString CRegSettings::GetParentKey(QString path) { return varnoth::keys::parentPathOf(path).toString(); }

// The scope is the root's: the first component of the path, not a name that merely contains it.
bool CRegSettings::IsLocalMachineScope() const
{
    static const QString machineRoot = QString::fromWCharArray(varnoth::keys::kMachineRootName);
    // The user's keys differ at the sixth unit ("HKEY_C"): most paths are told without a compare.
    if (mKey.size() < machineRoot.size() || mKey[5] != machineRoot[5])
        return false;
    return mKey.startsWith(machineRoot, Qt::CaseSensitive) &&
           (mKey.size() == machineRoot.size() || mKey[machineRoot.size()] == u'/');
}

bool CRegSettings::IsLocalMachineReadonly() const
{
    return IsLocalMachineScope() && !varnoth::stores::machineHiveWritable();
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
