// Path placeholders: folders that differ between machines and users are stored as placeholders
// and expanded on reading, so hives survive moving the application or the user's folders.
#include "keys/keys_p.h"

#include "host/host_questions.h"
#include "stores/store_support.h"

#include <meskar/meskar.h>

#include <QDir>

#include <algorithm>
#include <cstdlib>

QList<EnvPair> CRegSettings::mReplaceMappings;

namespace {

bool isInitialized = false;
QString qsLocalRoot;
QString qsRoamingRoot;
QString qsProductSupport;

QString applicationDirPath()
{
    std::string path = cf_utils::GetHostAppBundlePath<char>();
    if (path.empty())
        path = cf_utils::MainBundleGetSpecialPath<char>(cf_utils::kBundleFolder);
    return QString::fromUtf8(path.c_str());
}

QString localroot()
{
    if (qsLocalRoot.isEmpty()) {
        if (IsBaseHKCUFileAccessible())
            qsLocalRoot = applicationDirPath() + QStringLiteral("/Contents/Resources/UserDataCache");
        else
            qsLocalRoot = GetHKCUFile().remove(QStringLiteral("/HKCU_V1.plist"), Qt::CaseSensitive);
    }
    return qsLocalRoot;
}

QString roamingroot()
{
    if (qsRoamingRoot.isEmpty()) {
        qsRoamingRoot = IsBaseHKCUFileAccessible()
                            ? localroot()
                            : localroot().replace(QStringLiteral("local"), QStringLiteral("roaming"), Qt::CaseSensitive);
    }
    return qsRoamingRoot;
}

QString GetMORVProductSupport()
{
    if (qsProductSupport.isEmpty())
        qsProductSupport = varnoth::host::productIdentityText(QStringLiteral("MORVPRODUCTSUPPPORT"));
    return qsProductSupport;
}

QString languageIdentifier() { return QString::fromUtf8(cf_utils::preferredUILanguageIdentifier<char>().c_str()); }

QString languageAbbreviation()
{
    const QString id = languageIdentifier();
    if (qvIsZorlanDoc() && IsBaseHKCUFileAccessible()) {
        if (id.startsWith(QLatin1String("en")))
            return QStringLiteral("en-us");
        if (id.startsWith(QLatin1String("zh-Hans")))
            return QStringLiteral("zh");
        return id;
    }
    return QStringLiteral("@%1@").arg(id);
}

QString uiLanguageLcid() { return QStringLiteral("@%1@").arg(cf_utils::preferredUILanguageLCID(), 0, 16); }

QString longLanguageName()
{
    static const std::pair<const char*, const char*> kNames[] = {
        {"fr", "fr_FR"}, {"ja", "ja_JP"}, {"de", "de_DE"}, {"ko", "ko_KR"},
        {"zh", "zh_CN"}, {"it", "it_IT"}, {"es", "es_ES"},
    };
    const QString id = languageIdentifier();
    for (const auto& [prefix, name] : kNames) {
        if (id.startsWith(QLatin1String(prefix)))
            return QLatin1String(name);
    }
    return QStringLiteral("en_US");
}

// A row with an empty text would match between every two characters: it is left out.
void appendRow(const char* placeholder, const QString& path)
{
    if (!path.isEmpty())
        CRegSettings::mReplaceMappings.append(EnvPair{QLatin1String(placeholder), path});
}

}  // namespace

void varnoth::keys::resetEnvMappings()
{
    isInitialized = false;
    CRegSettings::mReplaceMappings.clear();
    qsLocalRoot.clear();
    qsRoamingRoot.clear();
    qsProductSupport.clear();
}

void CRegSettings::CreateEnvMappings()
{
    if (isInitialized)
        return;
    if (qvIsZorlanDoc()) {
        appendRow("%localroot%", localroot());
        appendRow("%roamingroot%", roamingroot());
    }
    if (varnoth::stores::machineHiveWritable()) {
        isInitialized = true;
        return;
    }
    // Without a bundle there is no run root: "/Contents" alone must never become a placeholder.
    const QString applicationDir = applicationDirPath();
    const QString runRoot = applicationDir.isEmpty() ? QString() : applicationDir + QStringLiteral("/Contents");
    appendRow("%USERHOME%", QDir::homePath());
    appendRow("%UserProfile%", QDir::homePath());
    appendRow("%RUNROOT%/support", runRoot.isEmpty() ? QString() : runRoot + QStringLiteral("/Resources/Support"));
    appendRow("%RUNROOT%", runRoot);
    appendRow("%NSDOCUMENTDIRECTORY%", QString::fromUtf8(getDocumentsUTF8Path()));
    appendRow("%MORVLANGABBREV%", languageAbbreviation());
    appendRow("%MORVUILCID%", uiLanguageLcid());
    appendRow("%LANG2LONG%", longLanguageName());
    appendRow("%MORVPRODUCTSUPPPORT%", GetMORVProductSupport());
    isInitialized = true;
}

namespace {

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; }

// Whether text may hold from, ignoring case. Between ASCII texts, where case is only A-Z against
// a-z, the answer is exact and costs a plain scan; beyond ASCII, where folding can make other
// letters match, it is the full case-insensitive search.
bool mayContain(QStringView text, bool textIsAscii, QStringView from)
{
    if (from.isEmpty())
        return true;  // the replacement decides what an empty row does
    if (text.size() < from.size())
        return false;
    if (!textIsAscii || !isAscii(from))
        return text.contains(from, Qt::CaseInsensitive);
    const char16_t first = asciiLower(from.front().unicode());
    for (qsizetype at = 0; at + from.size() <= text.size(); ++at) {
        if (asciiLower(text[at].unicode()) != first)
            continue;
        qsizetype i = 1;
        while (i < from.size() && asciiLower(text[at + i].unicode()) == asciiLower(from[i].unicode()))
            ++i;
        if (i == from.size())
            return true;
    }
    return false;
}

// Each row's text replaced by its other text, first row to last, ignoring case. Replacing builds
// a case-insensitive matcher; most texts hold no row at all, and a search that finds nothing
// costs far less.
QString replaceEach(const QString& text, const QList<EnvPair>& rows, QString EnvPair::*from, QString EnvPair::*to)
{
    QString result = text;
    bool ascii = isAscii(result);
    for (const EnvPair& row : rows) {
        if (!mayContain(result, ascii, row.*from))
            continue;
        result.replace(row.*from, row.*to, Qt::CaseInsensitive);
        ascii = isAscii(result);
    }
    return result;
}

}  // namespace

QString CRegSettings::PathToEnv(const QString& text)
{
    return replaceEach(text, mReplaceMappings, &EnvPair::qsPath, &EnvPair::qsEnv);
}

QString CRegSettings::EnvToPath(const QString& text)
{
    // Every placeholder holds a "%": a text without one has nothing to expand.
    if (!text.contains(u'%'))
        return text;
    return replaceEach(text, mReplaceMappings, &EnvPair::qsEnv, &EnvPair::qsPath);
}
