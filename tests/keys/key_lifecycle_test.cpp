// Key creation with its ancestors, deletion with its subtree, and the read-only machine hive.
#include <gtest/gtest.h>

#include "keys/key_fixture.h"

#include <QSettings>

#include <functional>
#include <utility>
#include <vector>

namespace {

using varnoth::keys::kAccessDenied;
using varnoth::keys::kNotFound;
using varnoth::keys::kSuccess;

TEST_F(KeyTest, CreatingAKeyWritesEveryMissingAncestorThenTheKey)
{
    testing_support::LogCapture log;
    auto k = key(L"HKEY_CURRENT_USER\\");
    unsigned int disposition = 0;
    ASSERT_EQ(k->CreateKey(L"a\\B\\c", &disposition), kSuccess);
    EXPECT_EQ(disposition, 1u);
    // CreateKey moves the object to the key it made, with the path in upper case.
    EXPECT_EQ(k->key(), "HKEY_CURRENT_USER/A/B/C");
    // A key is marked by an @ entry that holds an invalid value: contains finds the entry, yet
    // there is no value to read from it.
    for (const char* entry : {"HKEY_CURRENT_USER/@", "HKEY_CURRENT_USER/A/@", "HKEY_CURRENT_USER/A/B/@",
                              "HKEY_CURRENT_USER/A/B/C/@"}) {
        EXPECT_TRUE(mStore.contains(entry)) << entry;
        EXPECT_FALSE(mStore.value(entry).isValid()) << entry;
    }
    // Keeps the creation messages whose path ends in @ and cuts off their prefix, which is 18
    // characters long.
    std::vector<std::string> created;
    for (const auto& line : log.lines()) {
        if (line.message.rfind("Try to creat key: ", 0) == 0 && line.message.back() == '@')
            created.push_back(line.message.substr(18));
    }
    // The ancestors are logged from the nearest one up to the root, and the requested key comes
    // last.
    EXPECT_EQ(created, (std::vector<std::string>{"HKEY_CURRENT_USER/A/B/@", "HKEY_CURRENT_USER/A/@",
                                                 "HKEY_CURRENT_USER/@", "HKEY_CURRENT_USER/A/B/C/@"}));
}

TEST_F(KeyTest, CreatingAnExistingKeyWritesNothingAndStampsNothing)
{
    key(L"HKEY_CURRENT_USER\\")->CreateKey(L"A", nullptr);
    // A marker value: a creation that wrote something would replace it with a real time.
    CRegSettings::mTimeOfLastChange = 12345;
    unsigned int disposition = 0;
    // The first CreateKey moved its object to A, so repeating the same creation takes a new object
    // at the root.
    auto k = key(L"HKEY_CURRENT_USER\\");
    EXPECT_EQ(k->CreateKey(L"A", &disposition), kSuccess);
    EXPECT_EQ(disposition, 1u) << "existence through the default entry alone reads as created";
    EXPECT_EQ(CRegSettings::mTimeOfLastChange, 12345u);
}

TEST_F(KeyTest, AValueNamedLikeTheKeyMakesItOpenedButNotExisting)
{
    // This puts a plain value at the path of A, with no A/@ beside it. CreateKey reports 2 for
    // that and adds no default entry, so Exist, which looks for A/@, stays false.
    mStore.setValue("HKEY_CURRENT_USER/A", 1);
    unsigned int disposition = 0;
    auto k = key(L"HKEY_CURRENT_USER\\");
    k->CreateKey(L"A", &disposition);
    EXPECT_EQ(disposition, 2u);
    EXPECT_FALSE(k->Exist());
}

TEST_F(KeyTest, CaseSensitiveCreationKeepsTheLetterCase)
{
    auto k = key(L"HKEY_CURRENT_USER\\", true);
    k->CreateKey(L"Mixed\\Case", nullptr);
    EXPECT_TRUE(mStore.contains("HKEY_CURRENT_USER/Mixed/Case/@"));
    EXPECT_FALSE(mStore.contains("HKEY_CURRENT_USER/MIXED/CASE/@"));
}

TEST_F(KeyTest, LongPathsAreKeptWhole)
{
    const std::wstring longName(2000, L'n');
    auto k = key(L"HKEY_CURRENT_USER\\");
    k->CreateKey((longName + L"\\end").c_str(), nullptr);
    // The root with its slash has 18 characters, the long name 2000 and /end 4, so a path cut
    // anywhere would fail here.
    EXPECT_EQ(k->key().size(), qsizetype(18 + 2000 + 4));
    EXPECT_TRUE(k->Exist());
}

TEST_F(KeyTest, DeletingASubkeyRemovesItsTreeAndAValueOfTheSameName)
{
    auto root = key(L"HKEY_CURRENT_USER\\");
    root->CreateKey(L"P\\S\\Deep", nullptr);
    // The store now holds P/S both as a value and as a group with entries below it; the deletion
    // must take both.
    mStore.setValue("HKEY_CURRENT_USER/P/S", QStringLiteral("value named S"));
    mStore.setValue("HKEY_CURRENT_USER/P/S/Deep/v", 1);
    mStore.setValue("HKEY_CURRENT_USER/P/Other", 2);
    auto parent = key(L"HKEY_CURRENT_USER\\P");
    // Reset to zero so that the check after the deletion can only pass if DeleteKey set the time
    // itself.
    CRegSettings::mTimeOfLastChange = 0;
    // The lower-case name still reaches P/S, because the object is not case-sensitive and
    // upper-cases the path.
    EXPECT_EQ(parent->DeleteKey(L"s"), kSuccess);
    EXPECT_GT(CRegSettings::mTimeOfLastChange, 0u);
    EXPECT_FALSE(mStore.contains("HKEY_CURRENT_USER/P/S"));
    EXPECT_FALSE(mStore.contains("HKEY_CURRENT_USER/P/S/@"));
    EXPECT_FALSE(mStore.contains("HKEY_CURRENT_USER/P/S/Deep/v"));
    EXPECT_TRUE(mStore.contains("HKEY_CURRENT_USER/P/Other"));
    // A name that matches nothing still gives success, unlike a null or empty name, which gives
    // kNotFound.
    EXPECT_EQ(parent->DeleteKey(L"nothing-here"), kSuccess);
}

// Creation skips asking the store about keys it knows exist (the last key created, a key object's
// own written key). Whatever way such a key goes, what is created under it afterwards must bring
// back its entries, and so must a write through a key object inside it.
TEST_F(KeyTest, KeysKnownToExistAreCheckedAgainAfterAnyDeletion)
{
    using Deletion = std::function<void(CRegSettings& root, CRegSettings& a, IQSettings& store)>;
    const std::vector<std::pair<const char*, Deletion>> deletions = {
        {"through another key object", [](CRegSettings& root, CRegSettings&, IQSettings&) { root.DeleteKey(L"A"); }},
        {"through a name with extra separators",
         [](CRegSettings& root, CRegSettings&, IQSettings&) { root.DeleteKey(L"\\A"); }},
        {"through a key object on the key itself",
         [](CRegSettings&, CRegSettings& a, IQSettings&) { varnoth::keys::deleteKeyItself(a); }},
        {"through the store itself",
         [](CRegSettings&, CRegSettings&, IQSettings& store) { store.remove("HKEY_CURRENT_USER/A"); }},
    };
    for (const auto& [how, deleteA] : deletions) {
        SCOPED_TRACE(how);
        // CreateKey leaves this object standing on A/B, so its writes, here and at the end of the
        // round, go to A/B/V.
        auto inside = key(L"HKEY_CURRENT_USER");
        ASSERT_EQ(inside->CreateKey(L"A\\B", nullptr), kSuccess);
        const auto text = wideBytes(L"x");
        ASSERT_EQ(inside->SetValue(L"V", 1, text.data(), unsigned(text.size())), kSuccess);
        // Creating a second key under A makes A/S the last key created, while the first object
        // still has A/B as its own written key. Both kinds of knowledge are then in place before A
        // goes.
        auto sibling = key(L"HKEY_CURRENT_USER\\A");
        ASSERT_EQ(sibling->CreateKey(L"S", nullptr), kSuccess);
        ASSERT_TRUE(mStore.contains("HKEY_CURRENT_USER/A/S/@"));

        // The deletion gets new key objects or the store, so neither of the two objects above
        // takes part in it.
        deleteA(*key(L"HKEY_CURRENT_USER"), *key(L"HKEY_CURRENT_USER\\A"), mStore);
        ASSERT_FALSE(mStore.contains("HKEY_CURRENT_USER/A/@"));
        // Creating A/B/C must write the entries of A and A/B again, although both were known to
        // exist a moment ago.
        ASSERT_EQ(key(L"HKEY_CURRENT_USER\\A")->CreateKey(L"B\\C", nullptr), kSuccess);
        for (const char* entry : {"HKEY_CURRENT_USER/A/@", "HKEY_CURRENT_USER/A/B/@", "HKEY_CURRENT_USER/A/B/C/@"})
            EXPECT_TRUE(mStore.contains(entry)) << entry;

        // The second half tries a write instead of a creation. A is cleared, created and deleted
        // once more, so the object on A/B has to find out that its own entry and that of A are
        // gone.
        mStore.remove("HKEY_CURRENT_USER/A");
        key(L"HKEY_CURRENT_USER")->CreateKey(L"A", nullptr);
        key(L"HKEY_CURRENT_USER")->DeleteKey(L"A");
        ASSERT_EQ(inside->SetValue(L"V", 1, text.data(), unsigned(text.size())), kSuccess);
        EXPECT_TRUE(mStore.contains("HKEY_CURRENT_USER/A/B/@")) << "the write brings its key back";
        EXPECT_TRUE(mStore.contains("HKEY_CURRENT_USER/A/@"));
        // Leaves the store without A, so the next way of deleting starts from the same state.
        mStore.remove("HKEY_CURRENT_USER/A");
    }
}

TEST_F(KeyTest, DeletingWithoutANameIsNotFound)
{
    auto k = key(L"HKEY_CURRENT_USER\\P");
    testing_support::LogCapture log;
    EXPECT_EQ(k->DeleteKey(nullptr), kNotFound);
    EXPECT_EQ(k->DeleteKey(L""), kNotFound);
    // The refusal comes without any log line, unlike the refusal in the read-only machine hive.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(KeyTest, ReadOnlyMachineHiveRefusesDeletionAndSilentlySkipsCreation)
{
    // The entries are put straight into the store, since creation through a key object is skipped
    // in this hive.
    mStore.setValue("HKEY_LOCAL_MACHINE/@", QVariant());
    mStore.setValue("HKEY_LOCAL_MACHINE/OLD/@", QVariant());
    auto k = key(L"HKEY_LOCAL_MACHINE\\");
    testing_support::LogCapture log;
    EXPECT_EQ(k->DeleteKey(L"Old"), kAccessDenied);
    EXPECT_TRUE(log.contains(kLogError, "Try to delete key: HKEY_LOCAL_MACHINE/OLD at LOCAL_MACHINE!"));
    EXPECT_TRUE(mStore.contains("HKEY_LOCAL_MACHINE/OLD/@"));

    // The skipped creation still returns success and still moves the object to the new path; only
    // the error line and the absent entry show that nothing was written.
    EXPECT_EQ(k->CreateKey(L"New", nullptr), kSuccess);
    EXPECT_TRUE(log.contains(kLogError, "Try to create key: HKEY_LOCAL_MACHINE/NEW/@ at LOCAL_MACHINE!"));
    EXPECT_FALSE(mStore.contains("HKEY_LOCAL_MACHINE/NEW/@"));
    EXPECT_EQ(k->key(), "HKEY_LOCAL_MACHINE/NEW");
    // CreateAKey, called directly with a settings key, does report the refusal that CreateKey
    // hides.
    EXPECT_EQ(k->CreateAKey("HKEY_LOCAL_MACHINE/X/@"), kAccessDenied);
}

}  // namespace
