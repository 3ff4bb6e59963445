// The store's own hive file against other writers: a replaced file is always seen, whatever its
// size and time; a save merges over the file as it is on disk; links to other users' files and
// the process's umask are left alone.
#include "stores/store_fixture.h"

#include <gtest/gtest.h>

#include <QDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using testing_support::LogCapture;
using testing_support::readFile;
using testing_support::TempDir;

// Replaces path by a new file holding entries that has the size and modification time of the
// old one: what a fast second save of another process looks like to a size and time check.
void replaceKeepingSizeAndTime(const QString& path, const QSettings::SettingsMap& entries)
{
    struct stat old {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &old), 0);
    const QString other = path + ".other";
    writeHive(other, entries);
    ASSERT_EQ(QFileInfo(other).size(), qint64(old.st_size)) << "the test needs two files of one size";
    const struct timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(other).constData(), times, 0), 0);
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
}

const QSettings::SettingsMap kFirst = {{"K/@", QString()}, {"K/a", "1"}};
const QSettings::SettingsMap kSecond = {{"K/@", QString()}, {"K/a", "2"}};

// Another process's save that looks like the file this process read (same size, same time) is
// still merged into the next save, not overwritten by the stale copy.
TEST(HiveFile, AReplacementOfTheSameSizeAndTimeIsMergedIntoTheNextSave)
{
    TempDir dir;
    const QString path = dir.path("h.plist");
    writeHive(path, kFirst);
    CNonSplittedQSettings store(path.toStdWString());
    ASSERT_EQ(store.value("K/a"), QVariant("1"));
    store.setValue("K/mine", "x");
    replaceKeepingSizeAndTime(path, kSecond);
    store.sync();
    ASSERT_TRUE(varnoth::stores::lastSaveOutcome(&store).saved);
    const QSettings::SettingsMap onDisk = readHive(path);
    EXPECT_EQ(onDisk.value("K/a"), QVariant("2")) << "the other writer's value was lost";
    EXPECT_EQ(onDisk.value("K/mine"), QVariant("x"));
    EXPECT_EQ(store.value("K/a"), QVariant("2")) << "the store answers from a stale copy";
}

// A reload is a read: the other writer's change is seen, this process's pending change stays
// pending and still reaches the file at the next save; nothing is written by the reload.
TEST(HiveFile, AReloadReadsTheReplacementAndKeepsPendingChanges)
{
    TempDir dir;
    const QString path = dir.path("h.plist");
    writeHive(path, kFirst);
    CNonSplittedQSettings store(path.toStdWString());
    store.setValue("K/mine", "x");
    replaceKeepingSizeAndTime(path, kSecond);
    const QByteArray replaced = readFile(path);
    EXPECT_TRUE(varnoth::stores::reloadStore(&store, true));
    EXPECT_EQ(store.value("K/a"), QVariant("2"));
    EXPECT_EQ(store.value("K/mine"), QVariant("x"));
    EXPECT_EQ(readFile(path), replaced) << "the reload wrote the file";
    EXPECT_FALSE(varnoth::stores::reloadStore(&store, true)) << "the same file read twice";
    store.sync();
    EXPECT_EQ(readHive(path).value("K/mine"), QVariant("x"));
    EXPECT_EQ(readHive(path).value("K/a"), QVariant("2"));
}

// The merge rule over another writer's save: this process's deletion takes what the other
// added below the deleted key along; a value written under a key that the other deleted is not
// saved (no file holds a value without its key).
TEST(HiveFile, TheMergeRuleAppliesOverAnotherWritersSave)
{
    TempDir dir;
    const QString path = dir.path("h.plist");
    writeHive(path, {{"D/@", QString()}, {"D/old", 1}, {"G/@", QString()}, {"G/v", 1}});
    CNonSplittedQSettings store(path.toStdWString());
    store.remove("D");
    store.setValue("G/mine", 2);
    writeHive(path, {{"D/@", QString()}, {"D/old", 1}, {"D/added", 3}});  // G deleted elsewhere
    LogCapture log;
    store.sync();
    const QSettings::SettingsMap onDisk = readHive(path);
    EXPECT_FALSE(onDisk.contains("D/added")) << "the deletion did not take the subtree as a whole";
    EXPECT_FALSE(onDisk.contains("D/@"));
    EXPECT_FALSE(onDisk.contains("G/mine")) << "a value was saved without its key";
    EXPECT_TRUE(log.containsText("G/mine"));
}

// A hive file that is a link to another user's file is not written through; the save fails and
// says why. A link to a file of the process's own user is written through, the link kept.
TEST(HiveFile, ALinkIsWrittenThroughOnlyToAFileOfTheProcesssUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    TempDir dir;
    const QString foreign = dir.path("foreign.plist");
    writeHive(foreign, kFirst);
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    const QByteArray before = readFile(foreign);
    const QString link = dir.path("h.plist");
    ASSERT_TRUE(QFile::link(foreign, link));
    {
        LogCapture log;
        CNonSplittedQSettings store(link.toStdWString());
        store.setValue("K/mine", "x");
        store.sync();
        const varnoth::stores::SaveOutcome outcome = varnoth::stores::lastSaveOutcome(&store);
        EXPECT_FALSE(outcome.saved);
        EXPECT_TRUE(outcome.reason.contains("another user")) << outcome.reason.toStdString();
        EXPECT_TRUE(log.containsText((link + " is not written").toStdString()));
    }
    EXPECT_EQ(readFile(foreign), before);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(foreign).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u) << "the other user's file changed hands";
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    const QString own = dir.path("own.plist");
    writeHive(own, kFirst);
    const QString ownLink = dir.path("own_link.plist");
    ASSERT_TRUE(QFile::link(own, ownLink));
    CNonSplittedQSettings store(ownLink.toStdWString());
    store.setValue("K/mine", "y");
    store.sync();
    EXPECT_TRUE(varnoth::stores::lastSaveOutcome(&store).saved);
    EXPECT_EQ(readHive(own).value("K/mine"), QVariant("y"));
    EXPECT_TRUE(QFileInfo(ownLink).isSymLink()) << "the link was replaced by a file";
}

// Saves never change the process's umask: files that a host thread creates meanwhile keep the
// mode the host's umask gives them.
TEST(HiveFile, SavesLeaveTheUmaskOfTheProcessAlone)
{
    TempDir dir;
    const mode_t old = ::umask(022);
    std::atomic<bool> done{false};
    std::atomic<int> wrongModes{0}, created{0};
    std::thread host([&] {
        const QByteArray file = QFile::encodeName(dir.path("host_file"));
        while (!done.load()) {
            const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            struct stat info {};
            if (fd >= 0 && ::fstat(fd, &info) == 0 && (info.st_mode & 0777) != 0644)
                wrongModes.fetch_add(1);
            if (fd >= 0)
                ::close(fd);
            ::unlink(file.constData());
            created.fetch_add(1);
        }
    });
    {
        CSplittedQSettings store(dir.wpath("b.plist"), dir.wpath("d.plist"));
        for (int i = 0; i < 300; ++i) {
            store.setValue("K/v", i);
            store.sync();
        }
    }
    done = true;
    host.join();
    ::umask(old);
    EXPECT_GT(created.load(), 0);
    EXPECT_EQ(wrongModes.load(), 0) << "files of the host were made with another umask";
    EXPECT_EQ(testing_support::fileMode(dir.path("d.plist")), 0600u);
}

// Listings answer from the view in the order QSettings gives: sorted, each name once, a group
// whose name another group's name begins with included.
TEST(HiveFile, ListingsAreSortedAndSkipWholeSubtrees)
{
    TempDir dir;
    const QString path = dir.path("h.plist");
    writeHive(path, {{"A/B/x", 1}, {"A/B!/y", 2}, {"A/B/C/z", 3}, {"A/v", 4}, {"A/B0", 5}, {"top", 6}});
    CNonSplittedQSettings store(path.toStdWString());
    EXPECT_EQ(store.childKeys("A"), (QStringList{"B", "B!"}));
    EXPECT_EQ(store.childValues("A"), (QStringList{"B0", "v"}));
    EXPECT_EQ(store.childKeys(""), (QStringList{"A"}));
    EXPECT_EQ(store.childValues(""), (QStringList{"top"}));
    EXPECT_EQ(store.childKeys("A/B/"), (QStringList{"C"})) << "a key with a trailing slash";
    store.remove("A/B");
    EXPECT_EQ(store.childKeys("A"), (QStringList{"B!"}));
    EXPECT_FALSE(store.contains("A/B/C/z"));
    EXPECT_TRUE(store.contains("A/B0"));
}

// A group's direct children, from every entry below it: what the listings must give.
void expectChildren(const QSettings::SettingsMap& entries, const QString& group, const QStringList& keys,
                    const QStringList& values)
{
    QStringList groups, names;
    const QString prefix = group.isEmpty() ? group : group + u'/';
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!it.key().startsWith(prefix))
            continue;
        const QString rest = it.key().mid(prefix.size());
        const qsizetype slash = rest.indexOf(u'/');
        if (slash < 0)
            names.append(rest);
        else if (!groups.contains(rest.left(slash)))
            groups.append(rest.left(slash));
    }
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(keys, groups) << group.toStdString();
    EXPECT_EQ(values, names) << group.toStdString();
}

TEST(HiveFile, ListingsSkipSubtreesOfEverySize)
{
    // Sub-groups of 1 to 20 entries, some nested, some named so that "." sorts them before their
    // neighbours, between the group's own values.
    QSettings::SettingsMap entries;
    for (int size = 1; size <= 20; ++size) {
        const QString sub = QStringLiteral("R/G%1").arg(size, 2, 10, QChar(u'0'));
        entries.insert(QStringLiteral("R/V%1").arg(size, 2, 10, QChar(u'0')), size);
        for (int i = 0; i < size; ++i)
            entries.insert(sub + (i % 3 ? QStringLiteral("/v%1").arg(i) : QStringLiteral("/N%1/x").arg(i)), i);
        entries.insert(sub + QStringLiteral(".dot/y"), size);
    }
    TempDir dir;
    const QString path = dir.path("h.plist");
    writeHive(path, entries);
    CNonSplittedQSettings store(path.toStdWString());
    for (const QString& group : {QStringLiteral("R"), QStringLiteral("R/G09"), QStringLiteral("R/G20"), QString()}) {
        expectChildren(entries, group, store.childKeys(group), store.childValues(group));
        varnoth::stores::NamedValues listed;
        ASSERT_TRUE(varnoth::stores::listValuesWithData(&store, group, &listed));
        QStringList names;
        for (const auto& [name, value] : listed) {
            names.append(name);
            EXPECT_EQ(value, entries.value(group.isEmpty() ? name : group + u'/' + name)) << name.toStdString();
        }
        EXPECT_EQ(names, store.childValues(group)) << group.toStdString();
    }
}

// Saves over the file this process knew write the file from its last state and the changes
// since, and keep that state for the next save: each round's file is what its changes make of
// the last one. The neighbours of a deleted key that sort between it and its subtree ("K!", "K.x")
// and those after it ("K0", "KA") stay.
struct SaveRound {
    std::vector<std::string> changes;  // "-key" removes key and its subtree, "+key=value" sets it
    QSettings::SettingsMap file;       // what the file holds after the round's save
};
struct SaveRoundsCase {
    const char* name;
    std::vector<SaveRound> rounds;
};
void PrintTo(const SaveRoundsCase& rounds, std::ostream* out) { *out << rounds.name; }

void applyChange(CNonSplittedQSettings* store, const std::string& change)
{
    const QString text = QString::fromStdString(change.substr(1));
    if (change[0] == '-')
        store->remove(text);
    else
        store->setValue(text.section(u'=', 0, 0), text.section(u'=', 1));
}

class SavesOverTheKnownFile : public testing::TestWithParam<SaveRoundsCase> {};

const QSettings::SettingsMap kNeighbours = {{"K/@", "k"},  {"K/a", "1"},  {"K/B/@", "b"}, {"K!", "2"},
                                            {"K.x", "3"},  {"K0", "4"},   {"KA/@", "ka"}, {"top", "5"}};

TEST_P(SavesOverTheKnownFile, WriteEachRoundOverTheLast)
{
    TempDir dir;
    const QString path = dir.path("h.plist");
    writeHive(path, kNeighbours);
    CNonSplittedQSettings store(path.toStdWString());
    int round = 0;
    for (const SaveRound& each : GetParam().rounds) {
        ++round;
        for (const std::string& change : each.changes) applyChange(&store, change);
        store.sync();
        ASSERT_TRUE(varnoth::stores::lastSaveOutcome(&store).saved) << "round " << round;
        EXPECT_EQ(readHive(path), each.file) << "round " << round;
    }
}

QSettings::SettingsMap neighboursWith(std::initializer_list<const char*> gone,
                                      std::initializer_list<std::pair<const char*, const char*>> set)
{
    QSettings::SettingsMap map = kNeighbours;
    for (const char* key : gone) map.remove(key);
    for (const auto& [key, value] : set) map.insert(key, QString::fromUtf8(value));
    return map;
}

INSTANTIATE_TEST_SUITE_P(
    HiveFile, SavesOverTheKnownFile,
    testing::Values(
        SaveRoundsCase{"SetsOnly",
                       {{{"+K/a=9", "+K/new=n"}, neighboursWith({}, {{"K/a", "9"}, {"K/new", "n"}})},
                        {{"+K/a=8"}, neighboursWith({}, {{"K/a", "8"}, {"K/new", "n"}})}}},
        SaveRoundsCase{"ADeletedKeyLeavesTheKeysThatSortBesideIt",
                       {{{"-K"}, neighboursWith({"K/@", "K/a", "K/B/@"}, {})},
                        {{"+K/@=again"}, neighboursWith({"K/a", "K/B/@"}, {{"K/@", "again"}})}}},
        SaveRoundsCase{"SetsUnderADeletionMadeBeforeThem",
                       {{{"-K", "+K/B/@=new", "-KA"}, neighboursWith({"K/@", "K/a", "KA/@"}, {{"K/B/@", "new"}})}}},
        SaveRoundsCase{"ADeletionOfAValueBesideTheKey",
                       {{{"-K!", "-K/B"}, neighboursWith({"K!", "K/B/@"}, {})},
                        {{"-K.x", "+K!=back"}, neighboursWith({"K.x", "K/B/@"}, {{"K!", "back"}})}}},
        SaveRoundsCase{"EverythingDeletedAndOneEntrySet",
                       {{{"-", "+top=6"}, {{"top", "6"}}}, {{"+K0=7"}, {{"top", "6"}, {"K0", "7"}}}}}),
    [](const testing::TestParamInfo<SaveRoundsCase>& info) { return std::string(info.param.name); });

}  // namespace
