/*
 * Answers questions about the host: the documents folder, the product identity, string resources
 * and the user interface language. Environment variables are asked first where there is one, with
 * the main bundle's property lists or fixed defaults behind them. The property lists are read from
 * disk on each request and not cached. The language identifier is derived from the locale
 * variables, and the numeric language code is then looked up from that identifier.
 */
#include "meskar/meskar.h"

#include "plist/plist_codec.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// An empty path, a file that cannot be opened and a malformed list all give null, so callers can
// pass on the result of a failed lookup directly.
std::unique_ptr<QVariantMap> readDictionary(const std::string& path)
{
    if (path.empty())
        return nullptr;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    auto dictionary = std::make_unique<QVariantMap>();
    if (!varnoth::plist::readPropertyList(file.readAll(), dictionary.get()))
        return nullptr;
    return dictionary;
}

std::string mainBundleResource(const char* name)
{
    const auto bundle = meskar::MainBundle();
    return bundle ? meskar::CopyBundleResourcePath(&*bundle, name, "plist", "") : std::string();
}

// "fr_CA.UTF-8" and "fr_CA@euro" become "fr-CA"; a list "fr:en" gives its first entry.
std::string languageFromLocaleName(std::string name)
{
    // The list is cut first, so that only its first entry counts. "ca_ES.UTF-8@valencia" then
    // loses everything from the dot on and ends as "ca-ES".
    name = name.substr(0, name.find(':'));
    name = name.substr(0, name.find('.'));
    name = name.substr(0, name.find('@'));
    for (char& c : name) {
        if (c == '_')
            c = '-';
    }
    // Tested after the cuts, so "C.UTF-8" also counts as no language.
    if (name == "C" || name == "POSIX")
        return std::string();
    return name;
}

struct LcidRow {
    const char* identifier;
    unsigned int lcid;
};

// The rows without a region are the fallback for regions not listed, so a language needs such a
// row to be found for all its regions.
constexpr LcidRow kLcids[] = {
    {"en", 0x409},    {"en-US", 0x409},   {"en-GB", 0x809},   {"en-AU", 0xC09},   {"en-CA", 0x1009},
    {"fr", 0x40C},    {"fr-FR", 0x40C},   {"fr-CA", 0xC0C},   {"fr-BE", 0x80C},   {"fr-CH", 0x100C},
    {"de", 0x407},    {"de-DE", 0x407},   {"de-AT", 0xC07},   {"de-CH", 0x807},   {"it", 0x410},
    {"it-IT", 0x410}, {"es", 0xC0A},      {"es-ES", 0xC0A},   {"es-MX", 0x80A},   {"ja", 0x411},
    {"ja-JP", 0x411}, {"ko", 0x412},      {"ko-KR", 0x412},   {"zh", 0x804},      {"zh-CN", 0x804},
    {"zh-Hans", 0x804}, {"zh-TW", 0x404}, {"zh-Hant", 0x404}, {"zh-HK", 0xC04},   {"pt", 0x816},
    {"pt-PT", 0x816}, {"pt-BR", 0x416},   {"nl", 0x413},      {"nl-NL", 0x413},   {"ru", 0x419},
    {"ru-RU", 0x419}, {"pl", 0x415},      {"sv", 0x41D},      {"da", 0x406},      {"fi", 0x40B},
    {"nb", 0x414},    {"tr", 0x41F},      {"cs", 0x405},      {"hu", 0x40E},      {"el", 0x408},
};

}  // namespace

// The result points into a static string that each call assigns again, so a caller that keeps the
// path should copy it before the next call.
extern "C" const char* getDocumentsUTF8Path(void)
{
    static std::mutex mutex;
    static std::string path;
    std::lock_guard<std::mutex> lock(mutex);
    const char* xdg = std::getenv("XDG_DOCUMENTS_DIR");
    if (xdg && *xdg) {
        path = xdg;
    } else {
        const char* home = std::getenv("HOME");
        // An unset or empty HOME leaves the choice to Qt.
        path = (home && *home ? std::string(home) : QDir::homePath().toStdString()) + "/Documents";
    }
    return path.c_str();
}

namespace meskar {

const char* ExtraFileInterface::name() const { return "meskar extra files"; }

void ExtraFileInterface::addExtraFile(const char* utf8Path)
{
    MESKAR_LOG(kLogInfo, "extra file in use: %s", utf8Path ? utf8Path : "");
}

ExtraFileInterface* getExtraFileInterface()
{
    // Never deleted, so the pointer stays valid even while the process exits.
    static ExtraFileInterface* instance = new ExtraFileInterface;
    return instance;
}

std::unique_ptr<QVariantMap> CreateProductIdentityDict()
{
    const char* configured = std::getenv("MESKAR_PRODUCT_IDENTITY");
    // A configured path is final: if that file cannot be read the result is null, and the bundle
    // is not tried.
    if (configured && *configured)
        return readDictionary(configured);
    return readDictionary(mainBundleResource("ProductIdentity"));
}

std::wstring loadStringFromWin32ResourceDLL(void* module, unsigned int id)
{
    const auto strings = readDictionary(mainBundleResource("Strings"));
    if (!strings)
        return std::wstring();
    // Keys are the decimal form of the number, so id 101 looks up "101".
    return strings->value(QString::number(id)).toString().toStdWString();
}

}  // namespace meskar

namespace cf_utils {

template <> std::string preferredUILanguageIdentifier<char>()
{
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value)
            continue;
        const std::string identifier = languageFromLocaleName(value);
        // A value that names no language, such as "C", does not end the search: the next variable
        // is tried.
        if (!identifier.empty())
            return identifier;
    }
    return "en";
}

unsigned int preferredUILanguageLCID()
{
    const std::string identifier = preferredUILanguageIdentifier<char>();
    const std::string language = identifier.substr(0, identifier.find('-'));
    // The full identifier is tried against the whole table before the bare language. "fr-CA" gives
    // 0xC0C directly, while "fr-LU" has no row and falls back to "fr", 0x40C.
    for (const std::string& candidate : {identifier, language}) {
        for (const LcidRow& row : kLcids) {
            if (candidate == row.identifier)
                return row.lcid;
        }
    }
    return 0x409;
}

}  // namespace cf_utils
