// The host runtime services that have behaviour of their own.
#include "support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testing_support::EnvGuard;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// ---- Logger -----------------------------------------------------------------------------

// The logger reads its level when the default output is restored.
void reloadLogSettings() { meskar::setLogSink(nullptr, kLogError); }

// Each case sets the level variable first and reloads second, because the logger reads its level
// only at the reload. Without the reload a case would run at the level of the one before it.
TEST(Logger, WritesOneLinePerCallAtOrAboveTheConfiguredLevel)
{
    TempDir dir;
    EnvGuard file("MESKAR_LOG_FILE", dir.path("log.txt").toStdString());
    struct Case {
        const char* level;
        bool errorWritten;
        bool infoWritten;
    };
    // The levels act as thresholds: "error" lets only the first call through, "info" lets both
    // through, and "off" stops even errors.
    for (const Case& c : {Case{"error", true, false}, Case{"info", true, true}, Case{"off", false, false}}) {
        EnvGuard level("MESKAR_LOG_LEVEL", std::string(c.level));
        reloadLogSettings();
        // The cases share one log path, so the old file has to go. Otherwise the "off" case would
        // still find the ERROR line left by the "info" case.
        QFile::remove(dir.path("log.txt"));
        _Logger_log(kLogError, "a.cpp", 12, nullptr, "broken %s %d", "thing", 3);
        _Logger_log(kLogInfo, "b.cpp", 34, nullptr, "progress");
        const QByteArray log = readFile(dir.path("log.txt"));
        // A line is the level name, file:line, the formatted message and a newline. Here "broken
        // %s %d" with "thing" and 3 gives "ERROR a.cpp:12 broken thing 3".
        EXPECT_EQ(log.contains("ERROR a.cpp:12 broken thing 3\n"), c.errorWritten) << c.level;
        EXPECT_EQ(log.contains("INFO b.cpp:34 progress\n"), c.infoWritten) << c.level;
    }
    // The last case's level guard has ended by now, so this reload takes the logger off the "off"
    // level before other tests run.
    reloadLogSettings();
}

// The macro has to test the level before it evaluates its arguments. An ordinary function call
// could not do this, since its arguments are evaluated before the call.
TEST(Logger, MessagesBelowTheLevelAreNotFormatted)
{
    EnvGuard level("MESKAR_LOG_LEVEL", std::string("error"));
    reloadLogSettings();
    int formatted = 0;
    // The counter is the evidence: it rises once each time the macro evaluates the argument.
    auto argument = [&formatted] {
        ++formatted;
        return "x";
    };
    MESKAR_LOG(kLogInfo, "%s", argument());
    EXPECT_EQ(formatted, 0);
    // While the capture is in place the same info call goes through, although the level variable
    // still says "error". The count therefore moves from 0 to 1. The capture must come after the
    // first check, or that check would fail.
    testing_support::LogCapture capture;
    MESKAR_LOG(kLogInfo, "%s", argument());
    EXPECT_EQ(formatted, 1);
    EXPECT_TRUE(capture.contains(kLogInfo, "x"));
}

// ---- Conversions ------------------------------------------------------------------------

TEST(Conversions, RoundTripTextAndReplaceInvalidInput)
{
    // The same text in UTF-8 and in wide characters; each row is converted in both directions.
    struct Row {
        const char* name;
        std::string narrow;
        std::wstring wide;
    };
    const Row rows[] = {
        {"ascii", "abc", L"abc"},
        {"non_ascii", "\xe4\xb8\xad\xce\xb1\xf0\x9f\x98\x80", L"\u4e2d\u03b1\U0001F600"},
        {"empty", "", L""},
    };
    for (const Row& row : rows) {
        // The converters return new arrays that the caller owns, hence the array form of
        // unique_ptr, which releases them with delete[].
        std::unique_ptr<wchar_t[]> wide(ConvertMBSToWide(row.narrow.c_str()));
        EXPECT_EQ(std::wstring(wide.get()), row.wide) << row.name;
        std::unique_ptr<char[]> narrow(ConvertWideToMBS(row.wide.c_str()));
        EXPECT_EQ(std::string(narrow.get()), row.narrow) << row.name;
    }
    // Bad input is replaced and the conversion goes on. 0xFF gives one U+FFFD. 0xC3 lacks its
    // continuation byte and gives one more, while the "(" after it is kept. The encoded surrogate
    // ED A0 80 gives three, one for each byte.
    std::unique_ptr<wchar_t[]> fromBad(ConvertMBSToWide("a\xff\xc3(\xed\xa0\x80z"));
    EXPECT_EQ(std::wstring(fromBad.get()), L"a\uFFFD\uFFFD(\uFFFD\uFFFD\uFFFDz");
    // A lone surrogate and a value just past U+10FFFF, the last code point. The second one needs a
    // wchar_t wider than 16 bits.
    const wchar_t badWide[] = {L'a', wchar_t(0xD800), wchar_t(0x110000), L'b', 0};
    std::unique_ptr<char[]> fromBadWide(ConvertWideToMBS(badWide));
    // Each bad character becomes EF BF BD, which is U+FFFD in UTF-8. The literal is split before
    // "b" because b is a hex digit and would otherwise join the escape.
    EXPECT_EQ(std::string(fromBadWide.get()), "a\xef\xbf\xbd\xef\xbf\xbd" "b");
    // Null in gives null out, which differs from the "empty" row, where an empty string gives an
    // allocated empty string.
    EXPECT_EQ(ConvertMBSToWide(nullptr), nullptr);
    EXPECT_EQ(ConvertWideToMBS(nullptr), nullptr);
}

// ---- Files ------------------------------------------------------------------------------

TEST(Files, CopyReplacesTheTargetAndSurvivesACopyOntoItself)
{
    TempDir dir;
    writeFile(dir.path("a"), "source bytes");
    writeFile(dir.path("b"), "old target");
    // The last argument decides what happens to an existing target: false replaces it, true makes
    // the copy fail.
    EXPECT_TRUE(CopyFile(dir.wpath("a").c_str(), dir.wpath("b").c_str(), false));
    EXPECT_EQ(readFile(dir.path("b")), QByteArray("source bytes"));
    EXPECT_FALSE(CopyFile(dir.wpath("a").c_str(), dir.wpath("b").c_str(), true));

    // Copying a file onto itself must leave its bytes alone; opening the target for truncation
    // before reading the source would empty it. The "./a" spelling names the same file, so
    // comparing the path texts would not notice.
    EXPECT_TRUE(CopyFile(dir.wpath("a").c_str(), dir.wpath("a").c_str(), false));
    const std::wstring sameViaDot = dir.wpath("./a");
    EXPECT_TRUE(CopyFile(dir.wpath("a").c_str(), sameViaDot.c_str(), false));
    EXPECT_EQ(readFile(dir.path("a")), QByteArray("source bytes"));

    // A copy whose source is missing must fail without leaving an empty target behind.
    EXPECT_FALSE(CopyFile(dir.wpath("missing").c_str(), dir.wpath("c").c_str(), false));
    EXPECT_FALSE(QFile::exists(dir.path("c")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"a", "b"})) << "no temporary file left";

    EXPECT_TRUE(DeleteFile(dir.wpath("b").c_str()));
    // The file went with the first call, so deleting it again reports failure.
    EXPECT_FALSE(DeleteFile(dir.wpath("b").c_str()));
}

// ---- Bundles and dictionaries -----------------------------------------------------------

class BundleTest : public ::testing::Test {
protected:
    // Builds a small bundle on disk for each test. The directories have to exist before the files
    // are written, and this one path creates Contents and Resources on the way. HKLM.plist holds
    // only "x" because the tests look up its path and do not parse it.
    void SetUp() override
    {
        QDir().mkpath(mDir.path("App.app/Contents/Resources/Registry"));
        writeFile(mDir.path("App.app/Contents/Resources/Registry/HKLM.plist"), "x");
        writeFile(mDir.path("App.app/Contents/Info.plist"),
                  "<plist><dict><key>IsAppStore</key><string>1</string></dict></plist>");
        writeFile(mDir.path("App.app/Contents/Resources/Strings.plist"),
                  "<plist><dict><key>101</key><string>Hello \xce\xb1</string></dict></plist>");
        writeFile(mDir.path("App.app/Contents/Resources/ProductIdentity.plist"),
                  "<plist><dict><key>HKCUDeltaFilePath</key><string>~/\xe4\xb8\xad/HKCU_V1.plist</string></dict></plist>");
    }
    std::string bundle() const { return mDir.path("App.app").toStdString(); }
    TempDir mDir;
};

TEST_F(BundleTest, MainBundleFromTheEnvironmentAndItsResources)
{
    EnvGuard main("MESKAR_MAIN_BUNDLE", bundle());
    const auto found = meskar::MainBundle();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->folder, bundle());
    // The extension may be part of the name or passed separately, and both forms give the same
    // path. A resource that does not exist gives an empty string, not the path it would have had.
    EXPECT_EQ(meskar::CopyBundleResourcePath(&*found, "HKLM.plist", "", "Registry"),
              bundle() + "/Contents/Resources/Registry/HKLM.plist");
    EXPECT_EQ(meskar::CopyBundleResourcePath(&*found, "HKLM", "plist", "Registry"),
              bundle() + "/Contents/Resources/Registry/HKLM.plist");
    EXPECT_EQ(meskar::CopyBundleResourcePath(&*found, "HKCU.plist", "", "Registry"), "");
    EXPECT_EQ(meskar::CopyBundleResourcePath(nullptr, "HKLM.plist", "", "Registry"), "");
    EXPECT_EQ(meskar::BundleInfoDictionaryValue(&*found, "IsAppStore"), QVariant("1"));
    // A missing key gives an invalid QVariant, so it can be told from a key with an empty value.
    EXPECT_FALSE(meskar::BundleInfoDictionaryValue(&*found, "Missing").isValid());
    EXPECT_EQ(cf_utils::MainBundleGetSpecialPath<char>(cf_utils::kBundleFolder), bundle());
    // The numeric id is looked up as a text key in Strings.plist: 101 finds the entry and 102,
    // which has none, gives an empty string.
    EXPECT_EQ(meskar::loadStringFromWin32ResourceDLL(nullptr, 101), L"Hello \u03b1");
    EXPECT_EQ(meskar::loadStringFromWin32ResourceDLL(nullptr, 102), L"");
}

TEST_F(BundleTest, WithoutBundleSettingsThereIsNoBundle)
{
    // Both variables are unset, so settings of the machine running the test cannot supply a
    // bundle. The fixture's bundle is still on disk but must not be found.
    EnvGuard main("MESKAR_MAIN_BUNDLE", std::nullopt);
    EnvGuard host("MESKAR_HOST_APP_BUNDLE", std::nullopt);
    EXPECT_FALSE(meskar::MainBundle());
    EXPECT_EQ(cf_utils::CreateHostAppCFBundle(), nullptr);
    EXPECT_EQ(cf_utils::GetHostAppBundlePath<char>(), "");
    EXPECT_EQ(meskar::loadStringFromWin32ResourceDLL(nullptr, 101), L"");
}

TEST_F(BundleTest, ProductIdentityComesFromTheSettingThenTheMainBundle)
{
    EnvGuard main("MESKAR_MAIN_BUNDLE", bundle());
    {
        // With the setting absent the dictionary comes from ProductIdentity.plist in the main
        // bundle. The inner scope ends this guard before the next one takes over the same
        // variable.
        EnvGuard identity("MESKAR_PRODUCT_IDENTITY", std::nullopt);
        const auto dict = meskar::CreateProductIdentityDict();
        ASSERT_NE(dict, nullptr);
        EXPECT_EQ(dict->value("HKCUDeltaFilePath").toString(), QStringLiteral("~/\u4e2d/HKCU_V1.plist"));
    }
    writeFile(mDir.path("identity.plist"), "<plist><dict><key>MORVPRODUCTSUPPPORT</key><string>/s</string></dict></plist>");
    EnvGuard identity("MESKAR_PRODUCT_IDENTITY", mDir.path("identity.plist").toStdString());
    const auto dict = meskar::CreateProductIdentityDict();
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(dict->value("MORVPRODUCTSUPPPORT"), QVariant("/s"));
    // A setting that names a missing file gives null. There is no fall back to the main bundle,
    // although its ProductIdentity.plist is still there.
    EnvGuard missing("MESKAR_PRODUCT_IDENTITY", mDir.path("none.plist").toStdString());
    EXPECT_EQ(meskar::CreateProductIdentityDict(), nullptr);
}

// ---- Language, documents, sandbox, modules ------------------------------------------------

TEST(HostInfo, LanguageIdentifierAndLcidFromTheLocaleVariables)
{
    // An unset variable is nullopt, which is different from one set to an empty string, as in the
    // fifth row.
    struct Row {
        std::optional<std::string> language, lcAll, lang;
        const char* identifier;
        unsigned lcid;
    };
    // LANGUAGE wins over LC_ALL, and LC_ALL over LANG. Only the first entry of a list counts, so
    // "ja_JP:en" gives "ja-JP". Suffixes such as ".UTF-8" and "@euro" are dropped and "_" becomes
    // "-". The unknown "xx_YY" keeps its identifier, but its number falls back to 0x409.
    const Row rows[] = {
        {std::nullopt, std::nullopt, std::nullopt, "en", 0x409},
        {std::nullopt, std::nullopt, "fr_CA.UTF-8", "fr-CA", 0xC0C},
        {std::nullopt, "de_DE@euro", "fr_CA.UTF-8", "de-DE", 0x407},
        {"ja_JP:en", "de_DE", std::nullopt, "ja-JP", 0x411},
        {std::string(""), std::nullopt, "C.UTF-8", "en", 0x409},
        {std::nullopt, std::nullopt, "pt_BR", "pt-BR", 0x416},
        {std::nullopt, std::nullopt, "xx_YY", "xx-YY", 0x409},
    };
    // Held unset for the whole loop, since the rows do not cover it and a value from the
    // surrounding environment could change their results.
    EnvGuard messages("LC_MESSAGES", std::nullopt);
    for (const Row& row : rows) {
        EnvGuard language("LANGUAGE", row.language);
        EnvGuard all("LC_ALL", row.lcAll);
        EnvGuard lang("LANG", row.lang);
        EXPECT_EQ(cf_utils::preferredUILanguageIdentifier<char>(), row.identifier);
        EXPECT_EQ(cf_utils::preferredUILanguageLCID(), row.lcid) << row.identifier;
    }
}

TEST(HostInfo, DocumentsSandboxTicksAndModules)
{
    {
        EnvGuard xdg("XDG_DOCUMENTS_DIR", std::string("/docs"));
        EXPECT_STREQ(getDocumentsUTF8Path(), "/docs");
    }
    {
        EnvGuard xdg("XDG_DOCUMENTS_DIR", std::nullopt);
        // Without the XDG variable the path is HOME followed by "/Documents".
        EnvGuard home("HOME", std::string("/home/u"));
        EXPECT_STREQ(getDocumentsUTF8Path(), "/home/u/Documents");
    }
    {
        EnvGuard sandbox("MESKAR_SANDBOXED", std::string("1"));
        EXPECT_TRUE(IsSandboxed());
    }
    EnvGuard sandbox("MESKAR_SANDBOXED", std::nullopt);
    EXPECT_FALSE(IsSandboxed());
    const uint32_t first = GetTickCount();
    // Two calls may fall within the same tick, so equal values are accepted.
    EXPECT_GE(GetTickCount(), first);
    // A null name asks for the running program itself. Looking up an unknown symbol in that handle
    // must give null.
    void* self = GetModuleHandle(nullptr);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(GetProcAddress(self, "no_such_function_here"), nullptr);
    EXPECT_NE(meskar::getExtraFileInterface(), nullptr);
}

}  // namespace
