// libMeskar: the services of the host runtime that the registry library calls, written for
// Linux. Narrow strings are UTF-8 throughout; wide strings are wchar_t (UTF-32).
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#define MESKAR_EXPORT __attribute__((visibility("default")))

// ---- Logger ------------------------------------------------------------------------------
enum __Logger_Level { kLogError = 3, kLogInfo = 5 };

extern "C" {
// One line: "LEVEL file:line message". MESKAR_LOG_LEVEL = error (default), info or off;
// MESKAR_LOG_FILE appends to that file instead of standard error.
MESKAR_EXPORT void _Logger_log(__Logger_Level level, const char* file, int line, const char* text,
                               const char* format, ...) __attribute__((format(printf, 5, 6)));

// ---- Conversions: new[] strings that the caller frees with delete[]; null in, null out.
// Invalid input becomes U+FFFD.
MESKAR_EXPORT wchar_t* ConvertMBSToWide(const char* narrow);
MESKAR_EXPORT char* ConvertWideToMBS(const wchar_t* wide);

// ---- Files -----------------------------------------------------------------------------
// Copies source over target (replacing it unless failIfExists); a copy onto itself is a no-op.
MESKAR_EXPORT bool CopyFile(const wchar_t* source, const wchar_t* target, bool failIfExists);
MESKAR_EXPORT bool DeleteFile(const wchar_t* path);

// ---- Modules, time, sandbox --------------------------------------------------------------
MESKAR_EXPORT void* GetModuleHandle(const wchar_t* name);  // null: the main program
MESKAR_EXPORT void* GetProcAddress(void* module, const char* name);
MESKAR_EXPORT uint32_t GetTickCount(void);                 // monotonic milliseconds
MESKAR_EXPORT bool IsSandboxed(void);                      // MESKAR_SANDBOXED=1

// ---- Host folders and resources ------------------------------------------------------------
MESKAR_EXPORT const char* getDocumentsUTF8Path(void);  // owned by the runtime
MESKAR_EXPORT void* AfxGetResourceHandle(void);
}

namespace meskar {

// Whether a message of this level would be written; lets callers skip formatting.
MESKAR_EXPORT bool logEnabled(__Logger_Level level);

// Sends log lines to a function instead of the file (tests); null restores the default.
// maxLevel is the most verbose level that reaches the sink.
using LogSink = std::function<void(__Logger_Level level, const char* file, int line, const std::string& message)>;
MESKAR_EXPORT void setLogSink(LogSink sink, __Logger_Level maxLevel);

MESKAR_EXPORT std::wstring toWide(const std::string& utf8);
MESKAR_EXPORT std::string toUtf8(const std::wstring& wide);

// A bundle: a folder B with B/Contents/Resources/ and optionally B/Contents/Info.plist.
struct Bundle {
    std::string folder;
};

// The main bundle: MESKAR_MAIN_BUNDLE, else B when the program is B/Contents/MacOS/<name>.
MESKAR_EXPORT std::optional<Bundle> MainBundle();
// B/Contents/Resources/<subfolder>/<name>[.<type>] when that file exists, else empty.
MESKAR_EXPORT std::string CopyBundleResourcePath(const Bundle* bundle, const std::string& name,
                                                 const std::string& type, const std::string& subfolder);
// A value of B/Contents/Info.plist; invalid when absent.
MESKAR_EXPORT QVariant BundleInfoDictionaryValue(const Bundle* bundle, const QString& key);

// The extra-file interface of the host: its second operation is told about files in use.
class MESKAR_EXPORT ExtraFileInterface {
public:
    virtual const char* name() const;
    virtual void addExtraFile(const char* utf8Path);
};
MESKAR_EXPORT ExtraFileInterface* getExtraFileInterface();

// The product identity dictionary: MESKAR_PRODUCT_IDENTITY, else the main bundle's
// Resources/ProductIdentity.plist; null when neither exists.
MESKAR_EXPORT std::unique_ptr<QVariantMap> CreateProductIdentityDict();

// String resource of the main bundle's Resources/Strings.plist; empty when missing.
MESKAR_EXPORT std::wstring loadStringFromWin32ResourceDLL(void* module, unsigned int id);

}  // namespace meskar

namespace cf_utils {

enum BundlePath { kBundleFolder = 0, kResourcesFolder = 1 };

// The host application bundle: MESKAR_HOST_APP_BUNDLE; null when not set.
MESKAR_EXPORT std::unique_ptr<meskar::Bundle> CreateHostAppCFBundle();

template <typename Char> std::basic_string<Char> GetHostAppBundlePath();
template <typename Char> std::basic_string<Char> MainBundleGetSpecialPath(BundlePath which);
template <typename Char> std::basic_string<Char> preferredUILanguageIdentifier();
template <> MESKAR_EXPORT std::string GetHostAppBundlePath<char>();
template <> MESKAR_EXPORT std::string MainBundleGetSpecialPath<char>(BundlePath which);
// From LANGUAGE, LC_ALL, LC_MESSAGES, LANG (first set): fr_CA.UTF-8 gives fr-CA; default en.
template <> MESKAR_EXPORT std::string preferredUILanguageIdentifier<char>();
MESKAR_EXPORT unsigned int preferredUILanguageLCID();  // default 0x409

}  // namespace cf_utils

// Formats through the logger only when the level is enabled, so arguments cost nothing otherwise.
#define MESKAR_LOG(level, ...)                                                   \
    do {                                                                         \
        if (meskar::logEnabled(level))                                           \
            _Logger_log(level, __FILE__, __LINE__, nullptr, __VA_ARGS__);        \
    } while (0)
