// Path placeholders: the table's rows, their order, and both conversions.
#include <gtest/gtest.h>

#include "keys/key_fixture.h"

namespace {

using testing_support::EnvGuard;

// Checks the table that swaps folder paths for placeholders when strings are stored, and back when
// they are read. The first key object fills CRegSettings::mReplaceMappings from the environment
// and later ones reuse it, so variables must be set before build(). SetUp fixes the variables and
// the product identity that these rows come from. The conversions apply the rows from first to
// last, so the order of the table decides which placeholder a path gets.
class Placeholders : public KeyTest {
protected:
    void SetUp() override
    {
        set("HOME", "/Users/a");
        set("XDG_DOCUMENTS_DIR", "/Users/a/Documents");
        set("MESKAR_MAIN_BUNDLE", "/Apps/X.app");
        set("MESKAR_HOST_APP_BUNDLE", std::nullopt);
        set("LANGUAGE", std::nullopt);
        set("LC_ALL", std::nullopt);
        set("LC_MESSAGES", std::nullopt);
        set("LANG", "fr_CA.UTF-8");
        testing_support::writeFile(mDir.path("identity.plist"),
                                   "<plist><dict><key>MORVPRODUCTSUPPPORT</key><string>/Support/P</string></dict></plist>");
        set("MESKAR_PRODUCT_IDENTITY", mDir.path("identity.plist").toStdString());
    }
    void set(const char* name, std::optional<std::string> value)
    {
        mGuards.push_back(std::make_unique<EnvGuard>(name, std::move(value)));
    }
    // The first key object builds the table from the environment of that moment.
    std::unique_ptr<CRegSettings> build() { return key(L"HKEY_CURRENT_USER\\"); }

    std::vector<std::unique_ptr<EnvGuard>> mGuards;
};

TEST_F(Placeholders, TableRowsInTheirOrder)
{
    // The returned key is dropped at once; the table it built is shared and stays.
    build();
    std::vector<std::pair<std::string, std::string>> rows;
    for (const EnvPair& row : CRegSettings::mReplaceMappings)
        rows.emplace_back(row.qsEnv.toStdString(), row.qsPath.toStdString());
    // The order matters: %RUNROOT%/support must come before the shorter %RUNROOT%, or its paths
    // would be caught by the general row. %USERHOME% comes before %UserProfile%, which has the
    // same path, so it wins on storing.
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                        {"%USERHOME%", "/Users/a"},
                        {"%UserProfile%", "/Users/a"},
                        {"%RUNROOT%/support", "/Apps/X.app/Contents/Resources/Support"},
                        {"%RUNROOT%", "/Apps/X.app/Contents"},
                        {"%NSDOCUMENTDIRECTORY%", "/Users/a/Documents"},
                        {"%MORVLANGABBREV%", "@fr-CA@"},
                        {"%MORVUILCID%", "@c0c@"},
                        {"%LANG2LONG%", "fr_FR"},
                        {"%MORVPRODUCTSUPPPORT%", "/Support/P"},
                    }));
}

TEST_F(Placeholders, ConversionsApplyRowsFirstToLastIgnoringCase)
{
    auto k = build();
    struct Row {
        const char* stored;  // what PathToEnv gives for the path
        const char* path;
    };
    // The first path also lies in the documents folder, but the home row is applied earlier and
    // leaves nothing for %NSDOCUMENTDIRECTORY% to match.
    const Row roundTrips[] = {
        {"%USERHOME%/Documents/f.txt", "/Users/a/Documents/f.txt"},
        {"%RUNROOT%/support/x", "/Apps/X.app/Contents/Resources/Support/x"},
        {"%RUNROOT%/MacOS/x", "/Apps/X.app/Contents/MacOS/x"},
        {"%MORVPRODUCTSUPPPORT%/y", "/Support/P/y"},
        {"no folder here", "no folder here"},
    };
    for (const Row& row : roundTrips) {
        EXPECT_EQ(k->PathToEnv(row.path), QString(row.stored)) << row.path;
        EXPECT_EQ(k->EnvToPath(row.stored), QString(row.path)) << row.stored;
    }
    // This works in one direction only: storing /Users/a/x gives %USERHOME%/x, never
    // %UserProfile%/x.
    EXPECT_EQ(k->EnvToPath("%UserProfile%/x"), "/Users/a/x");
    EXPECT_EQ(k->EnvToPath("%userhome%/x"), "/Users/a/x");
    EXPECT_EQ(k->PathToEnv("/USERS/A/x"), "%USERHOME%/x");
    EXPECT_EQ(k->EnvToPath("%LANG2LONG%"), "fr_FR");
}

// Texts shorter than a row, holding it twice, only in other letter case, or beyond ASCII.
TEST_F(Placeholders, EveryOccurrenceOfARowIsReplacedWhateverTheTextAroundIt)
{
    auto k = build();
    struct Row {
        const char16_t* path;
        const char16_t* stored;
    };
    // /Users/ is one character shorter than the home path and must stay as it is, while
    // /users/a:/USERS/A/b holds it twice in other letter cases and gets two placeholders.
    const Row rows[] = {
        {u"/Users/a", u"%USERHOME%"},
        {u"/Users/", u"/Users/"},
        {u"", u""},
        {u"/users/a:/USERS/A/b", u"%USERHOME%:%USERHOME%/b"},
        {u"\u00e9/Users/a/\u4e2d", u"\u00e9%USERHOME%/\u4e2d"},
        {u"x/Support/P/Support/P", u"x%MORVPRODUCTSUPPPORT%%MORVPRODUCTSUPPPORT%"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(k->PathToEnv(QString::fromUtf16(row.path)), QString::fromUtf16(row.stored))
            << QString::fromUtf16(row.path).toStdString();
    }
    // The two placeholders touch, so the second match must start right where the first one ends.
    EXPECT_EQ(k->EnvToPath(QStringLiteral("%userhome%%USERHOME%")), QStringLiteral("/Users/a/Users/a"));
    // A lone percent sign, or a placeholder without its closing one, is ordinary text and passes
    // through unchanged.
    EXPECT_EQ(k->EnvToPath(QStringLiteral("100% sure")), QStringLiteral("100% sure"));
    EXPECT_EQ(k->EnvToPath(QStringLiteral("%USERHOME")), QStringLiteral("%USERHOME"));
}

TEST_F(Placeholders, StringValuesAreStoredWithPlaceholdersAndReadExpanded)
{
    auto k = build();
    const auto path = wideBytes(L"/Users/a/file.txt");
    ASSERT_EQ(k->SetValue(L"P", 1, path.data(), unsigned(path.size())), 0u);
    // Read straight from the store, which shows the placeholder form that GetValue hides by
    // expanding it.
    EXPECT_EQ(mStore.value("HKEY_CURRENT_USER/P"), QVariant("%USERHOME%/file.txt"));
    wchar_t back[32];
    // The size is in bytes: 32 wide characters, enough for the expanded path, which is longer than
    // the 13 characters of /Users/a/f.tx.
    unsigned int size = sizeof back;
    ASSERT_EQ(k->GetValue(L"P", nullptr, back, &size), 0u);
    EXPECT_STREQ(back, L"/Users/a/file.txt");
}

TEST_F(Placeholders, LongLanguageNamesByPrefix)
{
    // The region does not decide: es_MX gives es_ES. A language without an entry of its own, such
    // as pt_BR, falls back to en_US.
    for (const auto& [lang, expected] : std::vector<std::pair<const char*, const char*>>{
             {"pt_BR", "en_US"}, {"zh_Hant", "zh_CN"}, {"ja", "ja_JP"}, {"es_MX", "es_ES"}}) {
        // Without the reset, each later round would read the table built for the first language.
        varnoth::keys::resetEnvMappings();
        set("LANG", std::string(lang));
        build();
        EXPECT_EQ(build()->EnvToPath("%LANG2LONG%"), QString(expected)) << lang;
    }
}

TEST_F(Placeholders, WithoutBundleOrProductSupportTheirRowsAreAbsent)
{
    set("MESKAR_MAIN_BUNDLE", std::nullopt);
    set("MESKAR_PRODUCT_IDENTITY", std::nullopt);
    // SetUp had set both variables, so they have to be gone before this first build. Texts with
    // the missing placeholders are then returned unchanged, not emptied.
    auto k = build();
    EXPECT_EQ(k->PathToEnv("/opt/x/Contents/y"), "/opt/x/Contents/y");
    EXPECT_EQ(k->EnvToPath("%RUNROOT%/x"), "%RUNROOT%/x");
    EXPECT_EQ(k->EnvToPath("%MORVPRODUCTSUPPPORT%/y"), "%MORVPRODUCTSUPPPORT%/y");
}

TEST_F(Placeholders, MachineEditModeLeavesTextsUnchanged)
{
    set("QUARN_MORV_LMEDITMODE", "");
    auto k = build();
    // The table stays empty in this mode, which is why both conversions return their input.
    EXPECT_TRUE(CRegSettings::mReplaceMappings.isEmpty());
    EXPECT_EQ(k->PathToEnv("/Users/a/x"), "/Users/a/x");
    EXPECT_EQ(k->EnvToPath("%USERHOME%/x"), "%USERHOME%/x");
}

TEST_F(Placeholders, TableIsBuiltOnceAndFrozen)
{
    auto k = build();
    set("HOME", "/elsewhere");
    // HOME changed after the first build, and a second key object must not pick the new value up;
    // otherwise paths stored earlier would expand differently within one run.
    auto later = key(L"HKEY_CURRENT_USER\\");
    EXPECT_EQ(later->EnvToPath("%USERHOME%"), "/Users/a");
}

}  // namespace
