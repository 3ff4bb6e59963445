// Key path normal form, settings keys, parents, existence and scope.
#include <gtest/gtest.h>

#include "keys/key_fixture.h"

namespace {

// Each table row is a case of its own, named after what it shows.
struct NiceKeyRow {
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores
    // and must be unique in its table.
    const char* name;
    const wchar_t* in;
    const char* expected;
};

class ToNiceKeyTable : public KeyTest, public ::testing::WithParamInterface<NiceKeyRow> {};

// Both conversions must agree, and the steps run over the whole text one after another. With two
// backslashes and a slash between A and B, the first step joins the second backslash with the
// slash, which leaves one backslash and one slash; the last step turns that backslash into a
// slash, giving A//B.
TEST_P(ToNiceKeyTable, TurnsBackslashesIntoSlashesInThreeSteps)
{
    // The conversion looks only at its argument, so a key object with an empty path will do.
    auto k = key(L"");
    EXPECT_EQ(k->ToNiceKey(GetParam().in), QString(GetParam().expected));
    EXPECT_EQ(QString::fromStdWString(k->ToCStringNiceKey(GetParam().in)), QString(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Rows, ToNiceKeyTable,
                         ::testing::Values(NiceKeyRow{"path", L"Software\\Vendor\\App", "Software/Vendor/App"},
                                           NiceKeyRow{"backslash_slash", L"A\\/B", "A/B"},
                                           NiceKeyRow{"slash_backslash", L"A/\\B", "A/B"},
                                           NiceKeyRow{"two_backslashes", L"A\\\\B", "A//B"},
                                           NiceKeyRow{"pair_made_by_an_earlier_step", L"A\\\\/B", "A//B"},
                                           NiceKeyRow{"leading_and_trailing", L"\\A\\", "/A/"},
                                           NiceKeyRow{"already_nice", L"already/nice", "already/nice"},
                                           NiceKeyRow{"empty", L"", ""}, NiceKeyRow{"null", nullptr, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FullKeyRow {
    const char* name;
    const wchar_t* keyPath;
    bool caseSensitive;
    const wchar_t* valueName;
    const char* expected;
};

class GetFullKeyTable : public KeyTest, public ::testing::WithParamInterface<FullKeyRow> {};

// The path and the name are joined by one slash, which is not doubled when the path already ends
// in one. A null or empty name gives the key's own path with no slash after it. Without case
// sensitivity the whole result is upper-cased, path and name alike, including letters beyond
// ASCII.
TEST_P(GetFullKeyTable, FormsTheSettingsKey)
{
    const FullKeyRow& row = GetParam();
    EXPECT_EQ(key(row.keyPath, row.caseSensitive)->GetFullKey(row.valueName), QString::fromUtf8(row.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GetFullKeyTable,
    ::testing::Values(
        FullKeyRow{"upper_cased", L"HKEY_CURRENT_USER\\Software", false, L"Vendor", "HKEY_CURRENT_USER/SOFTWARE/VENDOR"},
        FullKeyRow{"case_sensitive", L"HKEY_CURRENT_USER\\Software", true, L"Vendor", "HKEY_CURRENT_USER/Software/Vendor"},
        FullKeyRow{"null_name", L"HKEY_CURRENT_USER\\Software", false, nullptr, "HKEY_CURRENT_USER/SOFTWARE"},
        FullKeyRow{"empty_name_case_sensitive", L"HKEY_CURRENT_USER\\Software", true, L"", "HKEY_CURRENT_USER/Software"},
        FullKeyRow{"root_with_slash", L"HKEY_CURRENT_USER/", false, L"A", "HKEY_CURRENT_USER/A"},
        FullKeyRow{"separator_in_name", L"HKEY_CURRENT_USER\\", false, L"a\\b", "HKEY_CURRENT_USER/A/B"},
        FullKeyRow{"non_ascii", L"HKEY_CURRENT_USER\\Software", false, L"\u00e9t\u00e9",
                   "HKEY_CURRENT_USER/SOFTWARE/\u00c9T\u00c9"}),
    [](const auto& info) { return std::string(info.param.name); });

// The normal form by its definition: three replacements, one after another, over the whole text.
QString niceByTheRules(QString text)
{
    // The single backslash has to be replaced last: done first, it would turn a backslash followed
    // by a slash into two slashes instead of one.
    text.replace(QStringLiteral("\\/"), QStringLiteral("/"));
    text.replace(QStringLiteral("/\\"), QStringLiteral("/"));
    text.replace(u'\\', u'/');
    return text;
}

// Every text of up to seven characters from separators and letters of both cases, in ASCII (the
// one-pass conversion) and with a letter beyond ASCII after it (the general path), must come out
// as the three replacements make it.
TEST_F(KeyTest, EveryRunOfSeparatorsIsNormalisedAsTheReplacementsDoOneAfterAnother)
{
    auto k = key(L"HKEY_CURRENT_USER\\Software");
    auto exact = key(L"HKEY_CURRENT_USER\\Software", true);
    const wchar_t alphabet[] = {L'\\', L'/', L'a', L'B'};
    int checked = 0;
    for (int length = 1; length <= 7; ++length) {
        int combinations = 1;
        for (int i = 0; i < length; ++i)
            combinations *= 4;
        for (int code = 0; code < combinations; ++code) {
            std::wstring name;
            // The base-4 digits of the code pick the characters, lowest digit first. For length 2,
            // code 6 gives digit 2 and then digit 1, which is the name a/.
            for (int i = 0, rest = code; i < length; ++i, rest /= 4)
                name.push_back(alphabet[rest % 4]);
            const QString nice = niceByTheRules(QString::fromStdWString(name));
            ASSERT_EQ(k->ToNiceKey(name.c_str()), nice) << QString::fromStdWString(name).toStdString();
            ASSERT_EQ(k->GetFullKey(name.c_str()), ("HKEY_CURRENT_USER/Software/" + nice).toUpper());
            // The joining slash is added even when the name starts with a separator, so a name of
            // one backslash and an a ends in Software//a.
            ASSERT_EQ(exact->GetFullKey(name.c_str()), "HKEY_CURRENT_USER/Software/" + nice);
            const std::wstring wider = name + L"\u00e9";
            ASSERT_EQ(k->ToNiceKey(wider.c_str()), nice + QStringLiteral("\u00e9"));
            ASSERT_EQ(k->GetFullKey(wider.c_str()), ("HKEY_CURRENT_USER/Software/" + nice + QStringLiteral("\u00e9")).toUpper());
            ++checked;
        }
    }
    // The lengths 1 to 7 give 4 + 16 + 64 + 256 + 1024 + 4096 + 16384 = 21844 names. Stopping at
    // length 6 would give 5460, so the bound shows that the longest names were reached.
    EXPECT_GT(checked, 20000);
}

// Characters that upper-case into more than one, lie outside the basic plane, or are no
// characters at all take the general path and come out as before.
TEST_F(KeyTest, NamesBeyondAsciiAreUpperCasedAndDecodedAsText)
{
    auto k = key(L"HKEY_CURRENT_USER\\");
    // The sharp s becomes two letters, so the result is longer than the input and cannot be made
    // character by character in place.
    EXPECT_EQ(k->GetFullKey(L"stra\u00dfe\\x"), QStringLiteral("HKEY_CURRENT_USER/STRASSE/X"));
    // One wide character here takes two UTF-16 units in a QString, and upper-casing must leave the
    // pair together.
    EXPECT_EQ(k->GetFullKey(L"a\U0001F600b"), QStringLiteral("HKEY_CURRENT_USER/A\U0001F600B"));
    // A lone surrogate is not a character, so it comes out as the replacement character U+FFFD
    // while its neighbours are kept.
    const wchar_t notACharacter[] = {L'a', wchar_t(0xD800), L'b', 0};
    EXPECT_EQ(k->GetFullKey(notACharacter), QStringLiteral("HKEY_CURRENT_USER/A\uFFFDB"));
    const wchar_t negative[] = {L'a', wchar_t(-5), 0};
    // The expected text comes from Qt's own decoding of the same units, so the test asks for
    // agreement with Qt and not for a particular replacement.
    EXPECT_EQ(k->GetFullKey(negative), QString::fromUcs4(reinterpret_cast<const char32_t*>(negative)).toUpper().prepend("HKEY_CURRENT_USER/"));
}

// Hosts allocate key objects from their own declaration of the class: the library's object
// must be exactly that size.
TEST(KeyObjectLayout, IsExactlyTheDeclaredFields)
{
    struct HostDeclaration {
        QString mKey;
        IQSettings* mStore;
        bool mCaseSensitive;
        QStringList* mSubKeyCache;
        uint64_t mTimeOfSubKeyCache;
    };
    // A pointer-sized field added to CRegSettings, or a first virtual method with its table
    // pointer, would change the size and fail here. Further state for a key has to be kept outside
    // the object.
    EXPECT_EQ(sizeof(CRegSettings), sizeof(HostDeclaration));
    EXPECT_EQ(alignof(CRegSettings), alignof(HostDeclaration));
}

TEST_F(KeyTest, KeyPathKeepsItsLetterCase)
{
    // The constructor only turns the separators; upper-casing waits until GetFullKey forms the
    // settings key.
    EXPECT_EQ(key(L"HKEY_CURRENT_USER\\Software")->key(), "HKEY_CURRENT_USER/Software");
}

struct ParentRow {
    const char* name;
    const char* path;
    const char* parent;
};

class GetParentKeyTable : public KeyTest, public ::testing::WithParamInterface<ParentRow> {};

// A slash at the end does not count as a component: HKEY_CURRENT_USER/A/B/ has the same parent as
// the path without it. When only one component is there, with or without a slash before or after
// it, the parent is empty.
TEST_P(GetParentKeyTable, DropsTheLastComponent)
{
    EXPECT_EQ(key(L"")->GetParentKey(GetParam().path), QString(GetParam().parent));
}

INSTANTIATE_TEST_SUITE_P(Rows, GetParentKeyTable,
                         ::testing::Values(ParentRow{"two_levels", "HKEY_CURRENT_USER/A/B", "HKEY_CURRENT_USER/A"},
                                           ParentRow{"trailing_slash", "HKEY_CURRENT_USER/A/B/", "HKEY_CURRENT_USER/A"},
                                           ParentRow{"root", "HKEY_CURRENT_USER", ""},
                                           ParentRow{"root_with_slash", "HKEY_CURRENT_USER/", ""},
                                           ParentRow{"leading_slash_only", "/A", ""}, ParentRow{"empty", "", ""},
                                           ParentRow{"slash", "/", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyTest, ExistAsksForTheDefaultValueEntry)
{
    // The invalid values are enough, since existence depends on the entry being there and not on
    // what it holds.
    mStore.setValue("HKEY_CURRENT_USER/SOFTWARE/@", QVariant());
    mStore.setValue("HKEY_CURRENT_USER/@", QVariant());
    EXPECT_TRUE(key(L"HKEY_CURRENT_USER\\Software")->Exist());
    EXPECT_TRUE(key(L"HKEY_CURRENT_USER/")->Exist());
    EXPECT_TRUE(key(L"hkey_current_user/software")->Exist());
    // This object asks for HKEY_CURRENT_USER/Software/@, and the store only holds the upper-case
    // SOFTWARE entry.
    EXPECT_FALSE(key(L"HKEY_CURRENT_USER/Software", true)->Exist()) << "case-sensitive keeps the letter case";
    EXPECT_FALSE(key(L"HKEY_CURRENT_USER/Other")->Exist());
    EXPECT_FALSE(key(L"")->Exist());
    mStore.setValue("", 1);  // the empty settings key is what an empty path asks for
    // Compared with the store's own answer instead of a fixed true, so the test does not depend on
    // whether the store accepts an empty key.
    EXPECT_EQ(key(L"")->Exist(), mStore.contains(""));
}

// The first component must equal HKEY_LOCAL_MACHINE as a whole and in upper case. A longer name
// that starts with it does not count, nor does the same name deeper in the path. The lower-case
// root is refused even though the object is not case-sensitive.
TEST_F(KeyTest, MachineScopeIsDecidedByTheRootAlone)
{
    struct Row {
        const wchar_t* path;
        bool machine;
    };
    for (const Row& row : {Row{L"HKEY_LOCAL_MACHINE\\Software", true}, Row{L"HKEY_LOCAL_MACHINE", true},
                           Row{L"HKEY_LOCAL_MACHINE/", true},
                           Row{L"HKEY_CURRENT_USER/Software/HKEY_LOCAL_MACHINE", false},
                           Row{L"HKEY_CURRENT_USER\\Software\\HKEY_LOCAL_MACHINE_backup", false},
                           Row{L"HKEY_LOCAL_MACHINE_backup/Software", false},
                           Row{L"hkey_local_machine/Software", false}})
        EXPECT_EQ(key(row.path)->IsLocalMachineScope(), row.machine) << QString::fromWCharArray(row.path).toStdString();
    EXPECT_TRUE(key(L"HKEY_LOCAL_MACHINE\\Software")->IsLocalMachineReadonly());
    EXPECT_FALSE(key(L"HKEY_CURRENT_USER\\Software")->IsLocalMachineReadonly());
    // The mode was already read for the machine key above, so setting the variable now changes
    // nothing, not even for a new key object.
    testing_support::EnvGuard later("QUARN_MORV_LMEDITMODE", "1");
    EXPECT_TRUE(key(L"HKEY_LOCAL_MACHINE\\Software")->IsLocalMachineReadonly()) << "read once per process";
}

TEST(StdStr, ReplaceCountsAndSkipsWhatItInserted)
{
    CStdStr<wchar_t> text(L"aaa");
    // The search goes on after the inserted text. If it looked at that text again, replacing a by
    // aa would find a new match each time and not end.
    EXPECT_EQ(text.Replace(L"a", L"aa"), 3);
    EXPECT_EQ(text, L"aaaaaa");
    // A null or empty search text matches nothing, so the count is 0 and the text stays as it was.
    EXPECT_EQ(text.Replace(nullptr, L"x"), 0);
    EXPECT_EQ(text.Replace(L"", L"x"), 0);
    // The matches do not overlap, so six letters hold three pairs, and a null replacement removes
    // them.
    EXPECT_EQ(text.Replace(L"aa", nullptr), 3);
    EXPECT_EQ(text, L"");
}

TEST(StdStr, AssignsATailOfItselfAndNull)
{
    CStdStr<wchar_t> text(L"prefix-tail");
    // The source points into the string's own buffer, just past the 7 characters of prefix-. The
    // assignment must therefore not clear or overwrite that buffer before the tail has been taken.
    text = text.c_str() + 7;
    EXPECT_EQ(text, L"tail");
    text = nullptr;
    EXPECT_TRUE(text.empty());
}

TEST(StdStr, SmallPointerValueIsAStringResource)
{
    testing_support::TempDir dir;
    QDir().mkpath(dir.path("B.app/Contents/Resources"));
    testing_support::writeFile(dir.path("B.app/Contents/Resources/Strings.plist"),
                               "<plist><dict><key>101</key><string>Resource text</string></dict></plist>");
    testing_support::EnvGuard bundle("MESKAR_MAIN_BUNDLE", dir.path("B.app").toStdString());
    // A pointer as small as 101 is taken as a resource number and looked up by that number in the
    // bundle's Strings.plist; it is not read as an address. An unknown number gives an empty
    // string.
    EXPECT_EQ(CStdStr<wchar_t>(reinterpret_cast<const wchar_t*>(101)), L"Resource text");
    EXPECT_EQ(CStdStr<wchar_t>(reinterpret_cast<const wchar_t*>(102)), L"");
    CStdStr<wchar_t> kept(L"kept");
    // A failed Load leaves the old text in place, whereas constructing from the same unknown
    // number gives an empty string.
    EXPECT_FALSE(kept.Load(102, nullptr));
    EXPECT_EQ(kept, L"kept");
}

}  // namespace
