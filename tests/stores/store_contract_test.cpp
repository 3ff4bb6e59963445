// The contract of a hive store, run over both stores.
#include "stores/store_fixture.h"

#include <gtest/gtest.h>

namespace {

using testing_support::TempDir;

// One parameter of the suite. make builds the store inside the folder it is given, and writtenFile
// must name the file that this same make lets the store write, because the sync test reads that
// file back.
struct StoreKind {
    const char* name;
    std::function<std::unique_ptr<IQSettings>(const TempDir&)> make;
    QString writtenFile;  // the file that receives the changes, relative to the folder
};

// Each test gets its own fixture, and so its own folder. Tests hold the store in a local variable,
// which goes away before mDir and mEditMode do.
class StoreContract : public ::testing::TestWithParam<StoreKind> {
protected:
    std::unique_ptr<IQSettings> makeStore() { return GetParam().make(mDir); }
    QString writtenFile() const { return mDir.path(GetParam().writtenFile); }
    // The single-file store is the machine hive's: it writes only in machine-edit mode.
    testing_support::EnvGuard mEditMode{"QUARN_MORV_LMEDITMODE", "1"};
    TempDir mDir;
};

TEST_P(StoreContract, ListsSubGroupsAsChildKeysAndKeysAsChildValues)
{
    auto store = makeStore();
    store->setValue("G/x", 1);
    store->setValue("G/y", "two");
    // An invalid default entry is enough to make A a sub-group. B below has no default entry and
    // is listed only because of the value z under it.
    store->setValue("G/A/@", QVariant());
    store->setValue("G/B/z", 3);
    EXPECT_EQ(store->childKeys("G"), (QStringList{"A", "B"}));
    EXPECT_EQ(store->childValues("G"), (QStringList{"x", "y"}));
    EXPECT_TRUE(store->childKeys("Nothing").isEmpty());
}

TEST_P(StoreContract, AbsentKeyIsAnInvalidValueNotAnEmptyString)
{
    auto store = makeStore();
    EXPECT_FALSE(store->contains("G/x"));
    EXPECT_FALSE(store->value("G/x").isValid());
}

// Presence and validity are separate answers: contains says true while value gives the same
// invalid QVariant as for an absent key, so isValid cannot serve as a test for presence.
TEST_P(StoreContract, InvalidValueMakesTheKeyPresent)
{
    auto store = makeStore();
    store->setValue("G/@", QVariant());
    EXPECT_TRUE(store->contains("G/@"));
    EXPECT_FALSE(store->value("G/@").isValid());
}

TEST_P(StoreContract, RemoveOfAGroupRemovesEverythingBelowItAndTheEntryOfItsName)
{
    auto store = makeStore();
    store->setValue("G", "value named like the group");
    store->setValue("G/x", 1);
    store->setValue("G/A/B/y", 2);
    // Keep lies outside G and must survive, which shows that the removal stops at the group.
    store->setValue("Keep/x", 3);
    store->remove("G");
    EXPECT_FALSE(store->contains("G"));
    EXPECT_FALSE(store->contains("G/x"));
    EXPECT_FALSE(store->contains("G/A/B/y"));
    EXPECT_TRUE(store->childKeys("G").isEmpty());
    EXPECT_EQ(store->value("Keep/x"), QVariant(3));
}

// A key with a "/" doubled anywhere, or one at either end, names the entry of its normal form;
// the key is long enough that the doubling falls at every place of the units tested together.
TEST_P(StoreContract, ExtraSlashesNameTheNormalEntry)
{
    auto store = makeStore();
    const QString normal = QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/A/BC/DEF/GHIJ/K.L/M-N/OPQRS/T");
    QStringList variants = {'/' + normal, normal + '/', "//" + normal + "//"};
    // The search runs over normal while the insertion works on a copy, so positions stay right.
    // Nine slashes give nine variants, twelve with the three above.
    for (qsizetype at = normal.indexOf(u'/'); at >= 0; at = normal.indexOf(u'/', at + 1))
        variants.append(QString(normal).insert(at, u'/'));
    int written = 0;
    for (const QString& variant : variants) {
        SCOPED_TRACE(variant.toStdString());
        // Every round writes a new number, 1 and -1, then 2 and -2, so a value left from an
        // earlier round cannot pass for this one.
        store->setValue(variant, ++written);
        EXPECT_EQ(store->value(normal), QVariant(written));
        EXPECT_TRUE(store->contains(variant));
        store->setValue(normal, -written);
        EXPECT_EQ(store->value(variant), QVariant(-written));
    }
    // A single T shows that no variant left a second entry beside the normal one.
    EXPECT_EQ(store->childValues("HKEY_CURRENT_USER/SOFTWARE/A/BC/DEF/GHIJ/K.L/M-N/OPQRS"), QStringList{"T"});
}

// A QSettings group left open would prefix later keys, turning "top" into "G/top" or "G/A/top";
// the last checks look for exactly those.
TEST_P(StoreContract, OperationsLeaveTheStoreAtTheTopLevel)
{
    auto store = makeStore();
    store->setValue("G/A/x", 1);
    store->childKeys("G");
    store->childValues("G/A");
    store->remove("G/A/none");
    store->setValue("top", 2);
    EXPECT_EQ(store->value("top"), QVariant(2));
    EXPECT_FALSE(store->contains("G/top"));
    EXPECT_FALSE(store->contains("G/A/top"));
}

TEST_P(StoreContract, SyncWritesEveryTypeToTheFileAndItReadsBack)
{
    auto store = makeStore();
    const QSettings::SettingsMap values{
        {"K/@", QVariant()},
        {"K/S", QStringLiteral("text \u00e9")},
        {"K/D", 7},
        {"K/Q", QVariant::fromValue(Q_UINT64_C(0xFFFFFFFFFFFFFFFF))},
        {"K/B", QByteArray("\x00\x01", 2)},
    };
    for (auto it = values.begin(); it != values.end(); ++it)
        store->setValue(it.key(), it.value());
    store->sync();
    // The file's bytes are parsed anew, so values held only in memory cannot satisfy this.
    // Comparing whole maps also catches extra entries.
    EXPECT_EQ(readHive(writtenFile()), values);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, StoreContract,
    ::testing::Values(
        StoreKind{"single_file",
                  [](const TempDir& dir) { return std::make_unique<CNonSplittedQSettings>(dir.wpath("HKLM.plist")); },
                  "HKLM.plist"},
        StoreKind{"layered",
                  [](const TempDir& dir) {
                      // No base file is created here, so removals in this suite meet only delta
                      // entries; hiding base values is tested with the layered store.
                      return std::make_unique<CSplittedQSettings>(dir.wpath("HKCU.plist"), dir.wpath("delta.plist"));
                  },
                  "delta.plist"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SingleFileStore, WithoutASettingsObjectAnswersEmpty)
{
    CNonSplittedQSettings store(static_cast<QSettings*>(nullptr));
    store.setValue("x", 1);
    EXPECT_FALSE(store.contains("x"));
    EXPECT_EQ(store.value("x"), QVariant(0u));
    // QVariant can compare numbers of different types as equal, so the type is checked separately.
    // The answer is an unsigned zero, not the invalid value an absent key gives.
    EXPECT_EQ(store.value("x").typeId(), QMetaType::UInt);
    EXPECT_TRUE(store.childKeys("").isEmpty());
    EXPECT_TRUE(store.childValues("").isEmpty());
    EXPECT_TRUE(store.fileName().isEmpty());
}

TEST(SingleFileStore, LeavesAHandedSettingsObjectAliveAndUsable)
{
    TempDir dir;
    QSettings settings(dir.path("own.plist"), varnoth::plist::hiveSettingsFormat());
    {
        CNonSplittedQSettings store(&settings);
        store.setValue("a/b", 5);
        EXPECT_EQ(store.fileName(), dir.path("own.plist"));
    }
    EXPECT_EQ(settings.value("a/b"), QVariant(5));
}

}  // namespace
