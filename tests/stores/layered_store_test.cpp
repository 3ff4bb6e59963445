// The layered user store's own rules, checked on the files on disk.
#include "stores/store_fixture.h"
#include "stores/store_support.h"

#include <gtest/gtest.h>

namespace {

using testing_support::TempDir;

const QString kMarker = QStringLiteral("QUARN_MORV_REG_REMOVED");

class LayeredStore : public ::testing::Test {
protected:
    void SetUp() override { rewriteBase({{"A/@", QVariant()}, {"A/x", "abc"}, {"A/B/@", QVariant()}, {"A/B/y", "1"}}); }
    void rewriteBase(const QSettings::SettingsMap& map)
    {
        writeHive(basePath(), map);
        mBaseBytes = testing_support::readFile(basePath());
    }

    QString basePath() const { return mDir.path("HKCU.plist"); }
    QString deltaPath() const { return mDir.path("HKCU_V1.plist"); }
    std::unique_ptr<CSplittedQSettings> open() const
    {
        return std::make_unique<CSplittedQSettings>(basePath().toStdWString(), deltaPath().toStdWString());
    }
    QSettings::SettingsMap deltaAfterSync(IQSettings& store) const
    {
        store.sync();
        EXPECT_EQ(testing_support::readFile(basePath()), mBaseBytes) << "the base file is never written";
        return readHive(deltaPath());
    }

    TempDir mDir;
    QByteArray mBaseBytes;
};

TEST_F(LayeredStore, ReplacingAndRestoringABaseValue)
{
    auto store = open();
    store->setValue("A/x", "new");
    EXPECT_EQ(deltaAfterSync(*store), (QSettings::SettingsMap{{"A/x", "new"}}));
    EXPECT_EQ(store->value("A/x"), QVariant("new"));

    // Equal to the base ignoring case: the delta entry goes and the base shows, in its own case.
    store->setValue("A/x", "ABC");
    EXPECT_TRUE(deltaAfterSync(*store).isEmpty());
    EXPECT_EQ(store->value("A/x"), QVariant("abc"));
}

TEST_F(LayeredStore, RemovingABaseValueWritesAMarkerThatHidesIt)
{
    auto store = open();
    store->remove("A/x");
    EXPECT_EQ(deltaAfterSync(*store), (QSettings::SettingsMap{{"A/x", kMarker}}));
    EXPECT_FALSE(store->contains("A/x"));
    EXPECT_FALSE(store->value("A/x").isValid());
    EXPECT_FALSE(store->childValues("A").contains("x"));

    store->setValue("A/x", "abc");
    EXPECT_TRUE(deltaAfterSync(*store).isEmpty());
    EXPECT_EQ(store->value("A/x"), QVariant("abc"));
}

TEST_F(LayeredStore, RemovingAValueTheBaseNeverHeldWritesNoMarker)
{
    auto store = open();
    store->setValue("A/z", "2");
    store->remove("A/z");
    EXPECT_TRUE(deltaAfterSync(*store).isEmpty());
    store->remove("Q");
    EXPECT_TRUE(deltaAfterSync(*store).isEmpty());
}

TEST_F(LayeredStore, RemovingABaseGroupMarksEveryBaseValueAndDropsDeltaOnlyEntries)
{
    auto store = open();
    store->setValue("A/z", "2");
    store->setValue("A/C/@", QVariant());
    store->remove("A");
    EXPECT_EQ(deltaAfterSync(*store),
              (QSettings::SettingsMap{{"A/@", kMarker}, {"A/x", kMarker}, {"A/B/@", kMarker}, {"A/B/y", kMarker}}));
    EXPECT_FALSE(store->childKeys("").contains("A"));
    EXPECT_TRUE(store->childKeys("A").isEmpty());
    EXPECT_TRUE(store->childValues("A").isEmpty());
}

TEST_F(LayeredStore, RemovingABaseGroupAlsoMarksTheValueNamedLikeIt)
{
    rewriteBase({{"G", "value"}, {"G/x", 1}});
    auto store = open();
    store->remove("G");
    EXPECT_EQ(deltaAfterSync(*store), (QSettings::SettingsMap{{"G", kMarker}, {"G/x", kMarker}}));
}

TEST_F(LayeredStore, AGroupWithoutDefaultEntryStaysListedAfterRemoval)
{
    rewriteBase({{"P/@", QVariant()}, {"P/G/x", 1}});
    auto store = open();
    store->remove("P/G");
    EXPECT_FALSE(store->contains("P/G/x"));
    EXPECT_EQ(store->childKeys("P"), QStringList{"G"});
}

TEST_F(LayeredStore, MarkerTextInOtherCaseIsAnOrdinaryValue)
{
    auto store = open();
    store->setValue("A/x", "quarn_morv_reg_removed");
    EXPECT_TRUE(store->contains("A/x"));
    EXPECT_EQ(store->value("A/x"), QVariant("quarn_morv_reg_removed"));
    EXPECT_TRUE(store->childValues("A").contains("x"));
}

TEST_F(LayeredStore, InvalidDeltaEntryIsPresentAndReadsTheBaseValue)
{
    auto store = open();
    store->setValue("A/New/@", QVariant());
    EXPECT_TRUE(store->contains("A/New/@"));
    EXPECT_FALSE(store->value("A/New/@").isValid());
    writeHive(deltaPath(), {{"A/x", QVariant()}});
    auto fresh = std::make_unique<CSplittedQSettings>(basePath().toStdWString(),
                                                      mDir.wpath("HKCU_V1.plist"));
    EXPECT_TRUE(fresh->contains("A/x"));
    EXPECT_EQ(fresh->value("A/x"), QVariant("abc"));
}

// The listing that carries each value merges both files in one walk: it must name what
// childValues names and give what value() gives, for every way the delta covers the base.
TEST_F(LayeredStore, ValuesListedWithTheirDataMatchTheLookups)
{
    rewriteBase({{"A/@", QVariant()}, {"A/a", "base a"}, {"A/b", "base b"}, {"A/c", "base c"},
                 {"A/d", "base d"}, {"A/B/@", QVariant()}, {"A/B/y", "1"}, {"A!", "beside"}});
    writeHive(deltaPath(), {{"A/a", "delta a"},     // replaces the base's
                            {"A/b", kMarker},       // hides it
                            {"A/c", QVariant()},    // holds nothing: the base's shows
                            {"A/e", "delta only"},  // only in the delta
                            {"A/f", kMarker},       // a marker over nothing
                            {"A/C/z", 2}});         // a sub-group's value, not the group's
    auto store = open();
    for (const QString& group : {QStringLiteral("A"), QStringLiteral("A/B"), QStringLiteral("A/C"), QString()}) {
        varnoth::stores::NamedValues listed;
        ASSERT_TRUE(varnoth::stores::listValuesWithData(store.get(), group, &listed));
        QStringList names;
        for (const auto& [name, value] : listed) {
            names.append(name);
            EXPECT_EQ(value, store->value(group.isEmpty() ? name : group + '/' + name)) << name.toStdString();
        }
        EXPECT_EQ(names, store->childValues(group)) << group.toStdString();
    }
    EXPECT_EQ(store->childValues("A"), (QStringList{"@", "a", "c", "d", "e"}));
    EXPECT_EQ(store->value("A/c"), QVariant("base c"));
}

// Key creation asks for a path's entry and its default entry in one walk of each file: it must
// answer what contains answers, for every way the files hold them, also past the entries that
// sort between a path and its default entry ("K!", "K.TXT/...").
TEST_F(LayeredStore, KeyEntriesFromOneWalkMatchTheLookups)
{
    rewriteBase({{"BASE/@", QVariant()},         // a key only the base holds
                 {"BASE/VALUE", "v"},            // a value of it, only in the base
                 {"HIDDEN/@", QVariant()},       // hidden by a delta marker
                 {"NAMED", "a value"},           // a value named like a key, in the base
                 {"NAMED/@", QVariant()},        // and that key
                 {"EMPTIED/@", "base default"},  // its default, let show by an empty delta entry
                 {"MANY/@", QVariant()}});
    QSettings::SettingsMap delta{{"HIDDEN/@", kMarker},  {"NAMED", kMarker},     {"EMPTIED/@", QVariant()},
                                 {"DELTA/@", QVariant()}, {"NEAR!/@", QVariant()}, {"NEAR.TXT/@", QVariant()},
                                 {"NEAR/@", QVariant()},  {"MARKED/@", kMarker}};
    delta.insert("FAR/@", QVariant());
    for (const char* between : {"!", "#/@", "$/X", "-", ".1/@", ".2/@", ".3/@"}) {
        delta.insert(QString("MANY") + between, 1);  // the base holding the key
        delta.insert(QString("FAR") + between, 1);   // the delta holding it
    }
    writeHive(deltaPath(), delta);
    auto layered = open();
    CNonSplittedQSettings single(deltaPath().toStdWString());  // markers are values of their own there
    const QStringList paths = {"BASE",   "BASE/VALUE", "HIDDEN", "NAMED",  "EMPTIED", "DELTA", "NEAR",
                               "MARKED", "MANY",       "FAR",    "NONE",   "NEAR.T", "/BASE/",  "ZZZ"};
    for (IQSettings* store : {static_cast<IQSettings*>(layered.get()), static_cast<IQSettings*>(&single)}) {
        for (const QString& path : paths) {
            SCOPED_TRACE(path.toStdString());
            varnoth::stores::KeyEntries found;
            ASSERT_TRUE(varnoth::stores::findKeyEntries(store, path, &found));
            EXPECT_EQ(found.pathIsEntry, store->contains(path));
            EXPECT_EQ(found.defaultEntry, store->contains(varnoth::stores::defaultValueEntry(path)));
        }
        varnoth::stores::KeyEntries unused;
        EXPECT_FALSE(varnoth::stores::findKeyEntries(store, "/", &unused)) << "no key path: contains is asked";
    }
    EXPECT_TRUE(layered->contains("BASE/@"));
    EXPECT_FALSE(layered->contains("HIDDEN/@"));
}

TEST_F(LayeredStore, SubGroupIsHiddenOnlyByAMarkerUnderItsNameOrItsDefaultEntry)
{
    writeHive(deltaPath(), {{"A/B", "not a marker"}, {"A/B/@", kMarker}, {"A/D/@", kMarker}, {"A/D/v", 1}});
    auto store = open();
    EXPECT_EQ(store->childKeys("A"), QStringList{"B"});
}

TEST_F(LayeredStore, RecreatingARemovedKeyListsItAgainAndKeepsTheOtherMarkers)
{
    auto store = open();
    store->remove("A/B");
    store->setValue("A/B/@", QVariant());
    EXPECT_EQ(deltaAfterSync(*store), (QSettings::SettingsMap{{"A/B/y", kMarker}}));
    EXPECT_EQ(store->childKeys("A"), QStringList{"B"});
    EXPECT_FALSE(store->contains("A/B/y"));
}

TEST_F(LayeredStore, ListingsAreTheSortedUnionOfBothFiles)
{
    rewriteBase({{"R/b/@", QVariant()}, {"R/a/@", QVariant()}, {"R/v2", 1}, {"R/V1", 1}});
    auto store = open();
    store->setValue("R/A/@", QVariant());
    store->setValue("R/b/x", 1);
    store->setValue("R/v0", 1);
    store->setValue("R/V1", 2);
    EXPECT_EQ(store->childKeys("R"), (QStringList{"A", "a", "b"}));
    EXPECT_EQ(store->childValues("R"), (QStringList{"V1", "v0", "v2"}));
}

TEST_F(LayeredStore, FileNameIsTheBaseFile)
{
    EXPECT_EQ(open()->fileName(), basePath());
}

TEST_F(LayeredStore, MissingBaseFileReadsAsEmpty)
{
    CSplittedQSettings store(mDir.wpath("no-such-base.plist"), mDir.wpath("d.plist"));
    EXPECT_FALSE(store.contains("A/x"));
    store.setValue("A/x", 1);
    EXPECT_EQ(store.value("A/x"), QVariant(1));
}

TEST_F(LayeredStore, CreatesTheDeltaFileReadableByItsOwnerOnly)
{
    auto store = open();
    store->setValue("A/n", 1);
    store->sync();
    EXPECT_EQ(testing_support::fileMode(deltaPath()), 0600u);

    testing_support::writeFile(mDir.path("existing.plist"), "");
    ::chmod(QFile::encodeName(mDir.path("existing.plist")).constData(), 0644);
    CSplittedQSettings other(basePath().toStdWString(), mDir.wpath("existing.plist"));
    other.setValue("A/n", 1);
    other.sync();
    EXPECT_EQ(testing_support::fileMode(mDir.path("existing.plist")), 0644u) << "an existing file keeps its mode";
}

}  // namespace

#include <QCoreApplication>

namespace {

// Only the store's save writes the file: a running event loop saves nothing by itself.
TEST_F(LayeredStore, EventLoopSavesNothingByItself)
{
    int argc = 1;
    char name[] = "store_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    auto store = open();
    store->setValue("A/looped", 5);
    QCoreApplication::processEvents();
    EXPECT_FALSE(readHive(deltaPath()).contains("A/looped")) << "the event loop saved it";
    store->sync();
    EXPECT_EQ(readHive(deltaPath()).value("A/looped"), QVariant(5));
}

}  // namespace
