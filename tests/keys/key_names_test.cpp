// Key path normal form, settings keys, parents, existence and scope.
#include <gtest/gtest.h>

#include "keys/key_fixture.h"

namespace {

TEST_F(KeyTest, ToNiceKeyTurnsBackslashesIntoSlashesInThreeSteps)
{
    const std::pair<const wchar_t*, const char*> rows[] = {
        {L"Software\\Vendor\\App", "Software/Vendor/App"},
        {L"A\\/B", "A/B"},
        {L"A/\\B", "A/B"},
        {L"A\\\\B", "A//B"},
        {L"A\\\\/B", "A//B"},
        {L"\\A\\", "/A/"},
        {L"already/nice", "already/nice"},
        {L"", ""},
        {nullptr, ""},
    };
    auto k = key(L"");
    for (const auto& [in, expected] : rows) {
        EXPECT_EQ(k->ToNiceKey(in), QString(expected)) << expected;
        EXPECT_EQ(QString::fromStdWString(k->ToCStringNiceKey(in)), QString(expected)) << expected;
    }
}

TEST_F(KeyTest, GetFullKeyWithAndWithoutCaseSensitivity)
{
    struct Row {
        const wchar_t* keyPath;
        bool caseSensitive;
        const wchar_t* name;
        const char* expected;
    };
    const Row rows[] = {
        {L"HKEY_CURRENT_USER\\Software", false, L"Vendor", "HKEY_CURRENT_USER/SOFTWARE/VENDOR"},
        {L"HKEY_CURRENT_USER\\Software", true, L"Vendor", "HKEY_CURRENT_USER/Software/Vendor"},
        {L"HKEY_CURRENT_USER\\Software", false, nullptr, "HKEY_CURRENT_USER/SOFTWARE"},
        {L"HKEY_CURRENT_USER\\Software", true, L"", "HKEY_CURRENT_USER/Software"},
        {L"HKEY_CURRENT_USER/", false, L"A", "HKEY_CURRENT_USER/A"},
        {L"HKEY_CURRENT_USER\\", false, L"a\\b", "HKEY_CURRENT_USER/A/B"},
        {L"HKEY_CURRENT_USER\\Software", false, L"\u00e9t\u00e9", "HKEY_CURRENT_USER/SOFTWARE/\u00c9T\u00c9"},
    };
    for (const Row& row : rows) {
        auto k = key(row.keyPath, row.caseSensitive);
        EXPECT_EQ(k->GetFullKey(row.name), QString::fromUtf8(row.expected)) << row.expected;
    }
    EXPECT_EQ(key(L"HKEY_CURRENT_USER\\Software")->key(), "HKEY_CURRENT_USER/Software") << "mKey keeps its case";
}

TEST_F(KeyTest, GetParentKeyDropsTheLastComponent)
{
    const std::pair<const char*, const char*> rows[] = {
        {"HKEY_CURRENT_USER/A/B", "HKEY_CURRENT_USER/A"},
        {"HKEY_CURRENT_USER/A/B/", "HKEY_CURRENT_USER/A"},
        {"HKEY_CURRENT_USER", ""},
        {"HKEY_CURRENT_USER/", ""},
        {"/A", ""},
        {"", ""},
        {"/", ""},
    };
    auto k = key(L"");
    for (const auto& [path, parent] : rows)
        EXPECT_EQ(k->GetParentKey(path), QString(parent)) << path;
}

TEST_F(KeyTest, ExistAsksForTheDefaultValueEntry)
{
    mStore.setValue("HKEY_CURRENT_USER/SOFTWARE/@", QVariant());
    mStore.setValue("HKEY_CURRENT_USER/@", QVariant());
    EXPECT_TRUE(key(L"HKEY_CURRENT_USER\\Software")->Exist());
    EXPECT_TRUE(key(L"HKEY_CURRENT_USER/")->Exist());
    EXPECT_TRUE(key(L"hkey_current_user/software")->Exist());
    EXPECT_FALSE(key(L"HKEY_CURRENT_USER/Software", true)->Exist()) << "case-sensitive keeps the letter case";
    EXPECT_FALSE(key(L"HKEY_CURRENT_USER/Other")->Exist());
    EXPECT_FALSE(key(L"")->Exist());
    mStore.setValue("", 1);  // the empty settings key is what an empty path asks for
    EXPECT_EQ(key(L"")->Exist(), mStore.contains(""));
}

TEST_F(KeyTest, MachineScopeIsTheRootNameAnywhereWithCase)
{
    EXPECT_TRUE(key(L"HKEY_LOCAL_MACHINE\\Software")->IsLocalMachineScope());
    EXPECT_TRUE(key(L"HKEY_CURRENT_USER/Software/HKEY_LOCAL_MACHINE")->IsLocalMachineScope());
    EXPECT_FALSE(key(L"hkey_local_machine/Software")->IsLocalMachineScope());
    EXPECT_TRUE(key(L"HKEY_LOCAL_MACHINE\\Software")->IsLocalMachineReadonly());
    EXPECT_FALSE(key(L"HKEY_CURRENT_USER\\Software")->IsLocalMachineReadonly());
    testing_support::EnvGuard later("QUARN_MORV_LMEDITMODE", "1");
    EXPECT_TRUE(key(L"HKEY_LOCAL_MACHINE\\Software")->IsLocalMachineReadonly()) << "read once per process";
}

TEST(StdStr, ReplaceCountsAndSkipsWhatItInserted)
{
    CStdStr<wchar_t> text(L"aaa");
    EXPECT_EQ(text.Replace(L"a", L"aa"), 3);
    EXPECT_EQ(text, L"aaaaaa");
    EXPECT_EQ(text.Replace(nullptr, L"x"), 0);
    EXPECT_EQ(text.Replace(L"", L"x"), 0);
    EXPECT_EQ(text.Replace(L"aa", nullptr), 3);
    EXPECT_EQ(text, L"");
}

TEST(StdStr, AssignsATailOfItselfAndNull)
{
    CStdStr<wchar_t> text(L"prefix-tail");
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
    EXPECT_EQ(CStdStr<wchar_t>(reinterpret_cast<const wchar_t*>(101)), L"Resource text");
    EXPECT_EQ(CStdStr<wchar_t>(reinterpret_cast<const wchar_t*>(102)), L"");
    CStdStr<wchar_t> kept(L"kept");
    EXPECT_FALSE(kept.Load(102, nullptr));
    EXPECT_EQ(kept, L"kept");
}

}  // namespace
