// CRegSettings: one open registry key bound to the hive store that holds it. Every registry
// handle that is not a predefined root is a pointer to one of these.
//
// Key paths use "/" between components and start with the hive's root name
// ("HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"). Unless the object is case-sensitive, every
// settings key it forms is upper-cased, so names match without regard to case. A key exists
// exactly when its store holds its default-value entry, the settings key "@" in its group.
//
// Sizes are in bytes unless they name wide characters; a wide character is 4 bytes (UTF-32).
// Results are Windows error numbers.
#pragma once

#include <varnoth/IQSettings.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

namespace varnoth::keys {
struct ReadableValues;
}

// One row of the placeholder table: the placeholder and the text it stands for.
struct VARNOTH_EXPORT EnvPair {
    QString qsEnv;
    QString qsPath;
};

template <typename Char> class CStdStr;

// A wide string that can also be made from a string resource identifier (a pointer value below
// 0x10000), as Windows string classes can.
template <> class VARNOTH_EXPORT CStdStr<wchar_t> : public std::wstring {
public:
    CStdStr() = default;
    CStdStr(const wchar_t* text);
    CStdStr& operator=(const wchar_t* text);
    // Loads string resource id of module (null: the program's resources); false when empty.
    bool Load(unsigned int id, void* module);
    // Replaces every occurrence of old by replacement (null: empty); returns how many.
    int Replace(const wchar_t* old, const wchar_t* replacement);
};

// The name of a key's default value: "@".
VARNOTH_EXPORT extern const wchar_t* g_szDefaultKeyValueName;

class VARNOTH_EXPORT CRegSettings {
public:
    // key: a key path in any separator form (null: empty); store: not owned, must outlive the
    // object; caseSensitive: keep the letter case of names in the settings keys formed.
    CRegSettings(const wchar_t* key, IQSettings* store, bool caseSensitive);
    ~CRegSettings();
    CRegSettings(const CRegSettings&) = delete;
    CRegSettings& operator=(const CRegSettings&) = delete;
    // Another key object of other's key in other's store, made from the path forms other keeps
    // instead of converting the path again.
    VARNOTH_NO_EXPORT static CRegSettings* newOnSameKey(const CRegSettings& other, bool caseSensitive);

    // ---- Key names
    QString ToNiceKey(const wchar_t* key);
    CStdStr<wchar_t> ToCStringNiceKey(const wchar_t* key);
    QString GetFullKey(const wchar_t* name);
    bool Exist();
    QString GetParentKey(QString path);
    bool IsLocalMachineScope() const;
    bool IsLocalMachineReadonly() const;

    // ---- Path placeholders
    static void CreateEnvMappings();
    QString PathToEnv(const QString& text);
    QString EnvToPath(const QString& text);

    // ---- Values. type, data and cbData may each be null; *cbData is the buffer's size on entry
    // and the value's size on return. A buffer too small gives ERROR_MORE_DATA and is untouched.
    unsigned int GetValue(const wchar_t* name, unsigned int* type, void* data, unsigned int* cbData);
    unsigned int ParseValue(const QString& settingsKey, unsigned int* type, unsigned char* data,
                            unsigned int* cbData);
    unsigned int SetValue(const wchar_t* name, unsigned int type, const unsigned char* data, unsigned int cbData);

    // ---- Keys
    unsigned int CreateKey(const wchar_t* subkey, unsigned int* disposition);
    unsigned int CreateAKey(QString defaultValueEntry);
    unsigned int DeleteKey(const wchar_t* name);

    // ---- Enumeration. Name sizes are in wide characters.
    void clearSubKeyCache();
    QStringList* getSubKeys();
    QStringList ListChildKeys(const wchar_t* name);
    QStringList ListChildValues(const wchar_t* name);
    unsigned int EnumKey(unsigned int index, wchar_t* name, unsigned int* nameSize);
    unsigned int EnumValue(unsigned int index, wchar_t* name, unsigned int* nameSize, unsigned int* type,
                           unsigned char* data, unsigned int* cbData);
    unsigned int GetKeyInfo(unsigned int* subKeys, unsigned int* longestSubKey);
    unsigned int GetValueInfo(unsigned int* values, unsigned int* longestName, unsigned int* largestValue);

    // The tick of the last key creation or deletion in the process.
    static uint64_t mTimeOfLastChange;
    // The placeholder table, built once by the first key object.
    static QList<EnvPair> mReplaceMappings;

    const QString& key() const { return mKey; }
    IQSettings* store() const { return mStore; }
    VARNOTH_NO_EXPORT bool caseSensitive() const { return mCaseSensitive; }
    // Points the object at another store (an inert one once its hive store is gone).
    VARNOTH_NO_EXPORT void rebindStore(IQSettings* store);

private:
    VARNOTH_NO_EXPORT CRegSettings(const CRegSettings& other, bool caseSensitive);
    VARNOTH_NO_EXPORT QString fullKeyOf(QString niceName) const;
    VARNOTH_NO_EXPORT unsigned int queryName(const QString& name, unsigned int* type, unsigned char* data,
                                             unsigned int* cbData);
    VARNOTH_NO_EXPORT const varnoth::keys::ReadableValues& readableValues();
    VARNOTH_NO_EXPORT bool knownToExist(QStringView path);
    VARNOTH_NO_EXPORT unsigned int writeKeyEntry(const QString& defaultValueEntry);
    VARNOTH_NO_EXPORT void dropValueCache();
    // Makes the object the key at path (a full path as GetFullKey forms it).
    VARNOTH_NO_EXPORT void retarget(const QString& path);

    // Exactly the fields that hosts compile against, in their order: what else the library keeps
    // for a key object lives beside it, inside the library.
    QString mKey;
    IQSettings* mStore;
    bool mCaseSensitive;
    QStringList* mSubKeyCache;
    uint64_t mTimeOfSubKeyCache;
};
