// Registry values as settings values: the registry type rides on the QVariant's type.
#include "keys/keys_p.h"
#include "stores/hive_format.h"
#include "stores/store_support.h"
#include "stores/registry_lock.h"

#include <meskar/meskar.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace varnoth::keys;

namespace {

bool isEmptyName(const wchar_t* name) { return !name || !*name; }

// Reads the first characters of a REG_SZ buffer, up to its first zero unit and never past cbData.
QString takeWideText(const unsigned char* data, unsigned int cbData)
{
    return data ? fromUtf32(data, cbData / 4) : QString();
}

unsigned int readInteger(const QVariant& value, bool wide, unsigned char* data, unsigned int* cbData)
{
    if (!cbData)
        return kSuccess;
    bool ok = false;
    const qint64 number = wide ? value.toLongLong(&ok) : value.toInt(&ok);
    if (!ok)
        return kFileNotFound;
    const unsigned int callerSize = *cbData;
    const unsigned int size = wide ? 8 : 4;
    *cbData = size;
    if (!data)
        return kSuccess;
    if (callerSize < size)
        return kMoreData;
    // Only the value's own bytes are written: the caller's size may be larger than its buffer.
    if (wide) {
        std::memcpy(data, &number, 8);
    } else {
        const qint32 narrow = qint32(number);
        std::memcpy(data, &narrow, 4);
    }
    return kSuccess;
}

// The number of UTF-32 units writeUtf32 makes of text: a surrogate pair is one, anything else one
// per UTF-16 unit (a lone surrogate becomes the replacement character).
qint64 utf32Length(const QString& text)
{
    qint64 pairs = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i + 1 < size; ++i) {
        if (text.at(i).isHighSurrogate() && text.at(i + 1).isLowSurrogate()) {
            ++pairs;
            ++i;
        }
    }
    return qint64(size) - pairs;
}

// A string list in Windows' layout: each string in UTF-32 with its terminator, then one more
// zero unit (an empty list is that zero unit alone).
unsigned int readMultiText(const QStringList& strings, unsigned char* data, unsigned int* cbData)
{
    if (!cbData)
        return kSuccess;
    qint64 units = 1;
    for (const QString& text : strings)
        units += utf32Length(text) + 1;
    const qint64 size = 4 * units;
    if (size > qint64(0xFFFFFFFFu))
        return kFileNotFound;
    const unsigned int callerSize = *cbData;
    *cbData = unsigned(size);
    if (!data)
        return kSuccess;
    if (callerSize < size)
        return kMoreData;
    unsigned char* out = data;
    for (const QString& text : strings) {
        writeUtf32(text, out);
        out += 4 * (std::size_t(utf32Length(text)) + 1);
    }
    const char32_t zero = 0;
    std::memcpy(out, &zero, 4);
    return kSuccess;
}

// The strings of a REG_MULTI_SZ buffer: each ends at a zero unit, empty ones included, so that
// the bytes written read back as they were. The list's own terminator, an empty string after the
// last one, is not a string of it; a last string without its terminator is taken as it is.
QStringList takeMultiText(const unsigned char* data, unsigned int cbData)
{
    QStringList strings;
    if (!data)
        return strings;
    const unsigned int units = cbData / 4;
    std::u32string text;
    for (unsigned int i = 0; i < units; ++i) {
        char32_t c;
        std::memcpy(&c, data + 4 * std::size_t(i), 4);
        if (c != 0) {
            text.push_back(c);
            continue;
        }
        strings.append(QString::fromUcs4(text.data(), qsizetype(text.size())));
        text.clear();
    }
    if (!text.empty())
        strings.append(QString::fromUcs4(text.data(), qsizetype(text.size())));
    else if (!strings.isEmpty() && strings.constLast().isEmpty())
        strings.removeLast();
    return strings;
}

bool isStringList(const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList)
        return true;
    const QVariantList list = value.toList();
    return std::all_of(list.begin(), list.end(),
                       [](const QVariant& element) { return element.typeId() == QMetaType::QString; });
}

unsigned int readBinary(const QVariant& value, unsigned char* data, unsigned int* cbData)
{
    if (!cbData)
        return kSuccess;
    const QByteArray bytes = value.toByteArray();
    const unsigned int callerSize = *cbData;
    *cbData = unsigned(bytes.size());
    if (!data)
        return kSuccess;
    if (unsigned(bytes.size()) > callerSize)
        return kMoreData;
    if (bytes.isEmpty())
        return kSuccess;
    std::memcpy(data, bytes.constData(), std::size_t(bytes.size()));
    return kSuccess;
}

// ---- The value forms: how each registry type is written as a settings value and read back.

unsigned int decodeText(CRegSettings& key, const QVariant& value, unsigned char* data, unsigned int* cbData)
{
    const bool isString = value.typeId() == QMetaType::QString;
    if (isString && value.toString() == varnoth::stores::kNoValueMarker)
        return kFileNotFound;  // a default value cleared over a base file's
    if (!cbData)
        return kSuccess;
    const QString text = isString ? key.EnvToPath(value.toString()) : value.toString();
    const unsigned int callerSize = *cbData;
    const qint64 size = 4 * (qint64(wideLength(text)) + 1);
    *cbData = unsigned(size);
    if (!data)
        return kSuccess;
    if (callerSize < size)
        return kMoreData;
    writeUtf32(text, data);
    return kSuccess;
}

unsigned int encodeText(CRegSettings& key, const unsigned char* data, unsigned int cbData, QVariant* value)
{
    const QString text = takeWideText(data, cbData);
    *value = text.isEmpty() ? QString("") : key.PathToEnv(text);
    return kSuccess;
}

unsigned int decodeDword(CRegSettings&, const QVariant& value, unsigned char* data, unsigned int* cbData)
{
    return readInteger(value, false, data, cbData);
}

unsigned int decodeQword(CRegSettings&, const QVariant& value, unsigned char* data, unsigned int* cbData)
{
    return readInteger(value, true, data, cbData);
}

// A buffer the caller did not give cannot be read, whatever size it claims.
bool missingBuffer(const unsigned char* data, unsigned int cbData) { return !data && cbData != 0; }

unsigned int encodeDword(CRegSettings&, const unsigned char* data, unsigned int cbData, QVariant* value)
{
    if (missingBuffer(data, cbData))
        return kInvalidParameter;
    if (cbData == 4) {
        qint32 number;
        std::memcpy(&number, data, 4);
        *value = int(number);
    } else if (cbData == 8) {
        qint64 number;
        std::memcpy(&number, data, 8);
        *value = qlonglong(number);
    } else {
        *value = 0;
    }
    return kSuccess;
}

unsigned int encodeQword(CRegSettings&, const unsigned char* data, unsigned int cbData, QVariant* value)
{
    if (missingBuffer(data, cbData))
        return kInvalidParameter;
    quint64 number = 0;  // the bytes fill it from the low-order end; more than 8 are not read
    if (data)
        std::memcpy(&number, data, std::min<std::size_t>(cbData, 8));
    *value = QVariant::fromValue(qulonglong(number));
    return kSuccess;
}

unsigned int decodeBinary(CRegSettings&, const QVariant& value, unsigned char* data, unsigned int* cbData)
{
    return readBinary(value, data, cbData);
}

unsigned int encodeBinary(CRegSettings&, const unsigned char* data, unsigned int cbData, QVariant* value)
{
    if (missingBuffer(data, cbData))
        return kInvalidParameter;
    *value = data ? QByteArray(reinterpret_cast<const char*>(data), qsizetype(cbData)) : QByteArray("");
    return kSuccess;
}

unsigned int decodeMultiText(CRegSettings&, const QVariant& value, unsigned char* data, unsigned int* cbData)
{
    if (!isStringList(value))
        return kFileNotFound;
    return readMultiText(value.toStringList(), data, cbData);
}

unsigned int encodeMultiText(CRegSettings&, const unsigned char* data, unsigned int cbData, QVariant* value)
{
    if (missingBuffer(data, cbData))
        return kInvalidParameter;
    *value = takeMultiText(data, cbData);
    return kSuccess;
}

// One row per stored registry type: the types written as it, the settings types read back as it.
struct ValueForm {
    unsigned int type;
    unsigned int writtenFrom[2];  // 0 ends the list early (REG_NONE is never stored)
    int storedAs[6];              // QMetaType::UnknownType ends the list early
    unsigned int (*encode)(CRegSettings& key, const unsigned char* data, unsigned int cbData, QVariant* value);
    unsigned int (*decode)(CRegSettings& key, const QVariant& value, unsigned char* data, unsigned int* cbData);
};

const ValueForm kValueForms[] = {
    {kRegDword, {kRegDword}, {QMetaType::Int, QMetaType::Bool, QMetaType::UInt, QMetaType::LongLong}, encodeDword,
     decodeDword},
    {kRegSz,
     {kRegSz, kRegExpandSz},
     {QMetaType::QString, QMetaType::Double, QMetaType::QChar, QMetaType::QDate, QMetaType::QTime,
      QMetaType::QDateTime},
     encodeText,
     decodeText},
    {kRegBinary, {kRegBinary}, {QMetaType::QByteArray}, encodeBinary, decodeBinary},
    {kRegQword, {kRegQword}, {QMetaType::ULongLong}, encodeQword, decodeQword},
    {kRegMultiSz, {kRegMultiSz}, {QMetaType::QStringList, QMetaType::QVariantList}, encodeMultiText, decodeMultiText},
};

const ValueForm* formStoredAs(int typeId)
{
    for (const ValueForm& form : kValueForms) {
        for (int stored : form.storedAs) {
            if (stored == typeId && stored != QMetaType::UnknownType)
                return &form;
        }
    }
    return nullptr;
}

const ValueForm* formWritten(unsigned int type)
{
    for (const ValueForm& form : kValueForms) {
        for (unsigned int written : form.writtenFrom) {
            if (written == type && written != 0)
                return &form;
        }
    }
    return nullptr;
}

}  // namespace

unsigned int CRegSettings::GetValue(const wchar_t* name, unsigned int* type, void* data, unsigned int* cbData)
{
    if (isEmptyName(name))
        name = g_szDefaultKeyValueName;
    return ParseValue(GetFullKey(name), type, static_cast<unsigned char*>(data), cbData);
}

// GetValue for a name that is already text.
unsigned int CRegSettings::queryName(const QString& name, unsigned int* type, unsigned char* data,
                                     unsigned int* cbData)
{
    return ParseValue(fullKeyOf(niceForm(name.isEmpty() ? QString(varnoth::stores::kDefaultEntry) : name)), type, data, cbData);
}

unsigned int CRegSettings::ParseValue(const QString& settingsKey, unsigned int* type, unsigned char* data,
                                      unsigned int* cbData)
{
    VARNOTH_LOCK_REGISTRY();
    MESKAR_LOG(kLogInfo, "Try to read value of registry item: %s", settingsKey.toUtf8().constData());
    return decodeValue(*this, mStore->value(settingsKey), type, data, cbData);
}

unsigned int varnoth::keys::decodeValue(CRegSettings& key, const QVariant& value, unsigned int* type,
                                        unsigned char* data, unsigned int* cbData)
{
    const ValueForm* form = formStoredAs(value.typeId());
    if (!form)
        return kFileNotFound;
    const unsigned int result = form->decode(key, value, data, cbData);
    if (type && (result == kSuccess || result == kMoreData))
        *type = form->type;
    return result;
}

unsigned int CRegSettings::SetValue(const wchar_t* name, unsigned int type, const unsigned char* data,
                                    unsigned int cbData)
{
    VARNOTH_LOCK_REGISTRY();
    if (isEmptyName(name))
        name = g_szDefaultKeyValueName;
    const QString settingsKey = GetFullKey(name);
    if (IsLocalMachineReadonly())
        MESKAR_LOG(kLogError, "Try to setValue on key: %s at LOCAL_MACHINE!", settingsKey.toUtf8().constData());
    // The check writes nothing while the entries are known to exist; with info logging on it runs
    // all the same, for its trace lines.
    const bool entriesKnown =
        entriesStillKnown(extrasOf(this).generationOfKnownEntries) && !meskar::logEnabled(kLogInfo);
    if (!entriesKnown)
        CreateKey(nullptr, nullptr);
    MESKAR_LOG(kLogInfo, "Try to set value for key: %s", settingsKey.toUtf8().constData());
    const ValueForm* form = formWritten(type);
    if (!form) {
        std::unique_ptr<char[]> narrow(ConvertWideToMBS(name));
        MESKAR_LOG(kLogError, "unsupported registry value type, type=%d; value name=%s", int(type), narrow.get());
        return kInvalidParameter;
    }
    QVariant value;
    if (const unsigned int refused = form->encode(*this, data, cbData, &value))
        return refused;
    writeEntry(mStore, settingsKey, value);
    // The entries are now known to exist, except in the read-only machine hive, where they may be
    // missing and each write reports them.
    if (!IsLocalMachineReadonly() && varnoth::stores::isGenerationCounted(mStore))
        extrasOf(this).generationOfKnownEntries = varnoth::stores::changeGeneration();
    return kSuccess;
}

unsigned int varnoth::keys::deleteDefaultValue(CRegSettings& key)
{
    VARNOTH_LOCK_REGISTRY();
    if (key.IsLocalMachineReadonly())
        return kAccessDenied;
    if (key.GetValue(nullptr, nullptr, nullptr, nullptr) != kSuccess)
        return kFileNotFound;
    const QString path = key.GetFullKey(nullptr);
    const QString entry =
        path.isEmpty() ? QString(varnoth::stores::kDefaultEntry) : varnoth::stores::defaultValueEntry(path);
    writeEntry(key.store(), entry, QVariant());
    if (key.store()->value(entry).isValid())
        writeEntry(key.store(), entry, QString(varnoth::stores::kNoValueMarker));  // a base file's default
    return kSuccess;
}
