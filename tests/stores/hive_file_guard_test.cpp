// A writable hive file that does not parse is moved aside, never overwritten.
#include "stores/store_fixture.h"

#include <QDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using testing_support::EnvGuard;
using testing_support::LogCapture;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// The plist breaks off inside a key element, so it holds data but cannot be parsed. The tests
// compare moved files with these exact bytes.
const QByteArray kGarbage = "<plist><dict><key>lost";

TEST(HiveFileGuard, CorruptDeltaFileIsMovedAsideAndKeepsItsBytes)
{
    TempDir dir;
    writeFile(dir.path("d.plist"), kGarbage);
    ::chmod(QFile::encodeName(dir.path("d.plist")).constData(), 0644);
    // Takes the first name a moved file would get, so the garbage has to go to ".corrupt.1" and
    // this older copy must survive unchanged.
    writeFile(dir.path("d.plist.corrupt"), "an earlier one");
    LogCapture log;
    {
        // The base file b.plist does not exist here; only the delta, the second path, holds
        // garbage. The block ends before the checks, so they see the files as destruction leaves
        // them.
        CSplittedQSettings store(dir.wpath("b.plist"), dir.wpath("d.plist"));
        store.setValue("K/v", 1);
        store.sync();
    }
    EXPECT_EQ(readFile(dir.path("d.plist.corrupt.1")), kGarbage);
    // The file had mode 0644 before the store opened it, so 0600 shows that the move also tightens
    // the mode and does not carry the old one over.
    EXPECT_EQ(testing_support::fileMode(dir.path("d.plist.corrupt.1")), 0600u) << "the copy of the data is not private";
    EXPECT_EQ(readFile(dir.path("d.plist.corrupt")), QByteArray("an earlier one"));
    EXPECT_EQ(readHive(dir.path("d.plist")), (QSettings::SettingsMap{{"K/v", 1}}));
    EXPECT_TRUE(log.containsText((dir.path("d.plist") + " does not parse").toStdString()));
    EXPECT_TRUE(log.containsText(dir.path("d.plist.corrupt.1").toStdString()));
}

TEST(HiveFileGuard, CorruptBaseFileIsOnlyRead)
{
    TempDir dir;
    writeFile(dir.path("b.plist"), kGarbage);
    {
        CSplittedQSettings store(dir.wpath("b.plist"), dir.wpath("d.plist"));
        // There is no sync here: the value reaches d.plist through the store's destruction at the
        // end of the block.
        store.setValue("K/v", 1);
    }
    EXPECT_EQ(readFile(dir.path("b.plist")), kGarbage);
    // The exact list also rules out a b.plist.corrupt and a lock file left beside the delta.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"b.plist", "d.plist"}));
}

TEST(HiveFileGuard, MachineHiveIsMovedAsideOnlyInMachineEditMode)
{
    TempDir dir;
    writeFile(dir.path("m.plist"), kGarbage);
    {
        EnvGuard editMode("QUARN_MORV_LMEDITMODE", std::nullopt);
        std::unique_ptr<IQSettings> store(varnoth::stores::openMachineHive(dir.wpath("m.plist")));
    }
    // The second block needs this too: it opens the same garbage again, now in edit mode, and must
    // be the one that moves it.
    EXPECT_EQ(readFile(dir.path("m.plist")), kGarbage);
    {
        EnvGuard editMode("QUARN_MORV_LMEDITMODE", "");
        std::unique_ptr<IQSettings> store(varnoth::stores::openMachineHive(dir.wpath("m.plist")));
        store->setValue("K/v", 2);
    }
    EXPECT_EQ(readFile(dir.path("m.plist.corrupt")), kGarbage);
    EXPECT_EQ(readHive(dir.path("m.plist")), (QSettings::SettingsMap{{"K/v", 2}}));
}

TEST(HiveFileGuard, EmptyAndUnreadableFilesAreNotMovedAside)
{
    TempDir dir;
    writeFile(dir.path("empty.plist"), "");
    EXPECT_TRUE(varnoth::stores::quarantineUnparsableHiveFile(dir.path("empty.plist")).isEmpty());
    // A missing file gives the same empty result as a file left in place, so the test above it
    // also needs the check that the file still exists.
    EXPECT_TRUE(varnoth::stores::quarantineUnparsableHiveFile(dir.path("missing.plist")).isEmpty());
    EXPECT_TRUE(QFile::exists(dir.path("empty.plist")));
}

}  // namespace

#include <sys/file.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <memory>

namespace {

// Makes a file look a second old.
void age(const QString& path)
{
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    // Taking off a whole second leaves the nanoseconds in range: 100.25 becomes 99.25. Both access
    // and modification time get the result.
    times[0].tv_sec -= 1;
    times[1] = times[0];
    // A failed ASSERT returns only from this helper; the calling test goes on with the failure
    // recorded.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// One lock file goes through the states in turn: naming an owner, empty and new, empty and old but
// held, empty and old and free. Only the last may be removed.
TEST(HiveFileGuard, OnlyAnEmptyUnheldSaveLockIsRemoved)
{
    TempDir dir;
    const QString hive = dir.path("h.plist");
    const QString lock = hive + ".lock";

    writeFile(lock, "4242\nwriter\nhost\n");
    varnoth::stores::clearAbandonedSaveLock(hive);
    EXPECT_TRUE(QFile::exists(lock)) << "a lock naming its owner is for QSettings to judge";

    writeFile(lock, "");
    varnoth::stores::clearAbandonedSaveLock(hive);
    EXPECT_TRUE(QFile::exists(lock)) << "a lock just made may be about to be filled: it is left, not waited for";
    // From here the lock's age no longer protects it, so the next check depends on the flock
    // alone.
    age(lock);
    // A flock belongs to the open file description, so a lock taken through this descriptor
    // conflicts with one tried through another, even within the same process.
    const int holder = ::open(QFile::encodeName(lock).constData(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    varnoth::stores::clearAbandonedSaveLock(hive);
    EXPECT_TRUE(QFile::exists(lock)) << "a held lock belongs to a live writer";
    ::close(holder);

    // Closing the only descriptor released the flock; the file itself is as it was in the step
    // before.
    varnoth::stores::clearAbandonedSaveLock(hive);
    EXPECT_FALSE(QFile::exists(lock)) << "an empty lock that nobody holds is abandoned";
    varnoth::stores::clearAbandonedSaveLock(hive);  // no lock at all: nothing to do

    // A writer killed while taking a stale lock over leaves an empty lock further down.
    writeFile(lock, "4242\nwriter\nhost\n");
    writeFile(lock + ".rmlock", "4243\nwriter\nhost\n");
    writeFile(lock + ".rmlock.rmlock", "");
    // Only the innermost of the three locks is empty and old, so the call on the hive has to
    // follow the ".rmlock" names down past two locks that name owners.
    age(lock + ".rmlock.rmlock");
    varnoth::stores::clearAbandonedSaveLock(hive);
    EXPECT_FALSE(QFile::exists(lock + ".rmlock.rmlock"));
    EXPECT_TRUE(QFile::exists(lock + ".rmlock")) << "locks naming their owner are for QSettings to judge";
}

}  // namespace

#include <QCoreApplication>

namespace {

// Outside machine-edit mode no save path writes the machine hive: not sync, not a running event
// loop, not the store's destruction. A single-file store of the host's own writes its file.
TEST(HiveFileGuard, MachineHiveOutsideEditModeIsWrittenByNoSavePath)
{
    TempDir dir;
    EnvGuard editMode("QUARN_MORV_LMEDITMODE", std::nullopt);
    // A hive that parses keeps quarantine out of this test: if the file changes, a save did it.
    writeHive(dir.path("m.plist"), {{"HKEY_LOCAL_MACHINE/@", QVariant()}});
    const QByteArray before = testing_support::readFile(dir.path("m.plist"));
    int argc = 1;
    char name[] = "store_tests";
    char* argv[] = {name, nullptr};
    // QCoreApplication keeps references to argc and argv, so they are declared before it and
    // outlive it. Without an application object, the save that QSettings requests through an event
    // would not be delivered.
    QCoreApplication application(argc, argv);
    {
        std::unique_ptr<IQSettings> store(varnoth::stores::openMachineHive(dir.wpath("m.plist")));
        store->setValue("HKEY_LOCAL_MACHINE/looped", 5);
        QCoreApplication::processEvents();
        // Checked before sync is called, so a write by the event loop can be told from one by
        // sync.
        EXPECT_EQ(testing_support::readFile(dir.path("m.plist")), before) << "the event loop saved it";
        store->sync();
        EXPECT_EQ(testing_support::readFile(dir.path("m.plist")), before) << "sync saved it";
        EXPECT_TRUE(varnoth::stores::lastSaveOutcome(store.get()).saved) << "not saving by rule is no failure";
        // The change is still readable from the store although the file does not hold it.
        EXPECT_EQ(store->value("HKEY_LOCAL_MACHINE/looped"), QVariant(5));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(testing_support::readFile(dir.path("m.plist")), before) << "destruction saved it";
    // Hidden entries and directories are listed too, so a leftover lock, temporary file or moved
    // copy would show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"m.plist"});

    {
        // The edit-mode guard is still in force here, which shows that the rule applies to the
        // store from openMachineHive and not to every single-file store.
        CNonSplittedQSettings own(dir.wpath("own.plist"));
        own.setValue("K/v", 7);
        own.sync();
        EXPECT_EQ(readHive(dir.path("own.plist")).value("K/v"), QVariant(7)) << "a host's own store did not write";
        EXPECT_TRUE(varnoth::stores::lastSaveOutcome(&own).saved);
        // Set after the last sync, so only the destruction can bring K/w to the file.
        own.setValue("K/w", 8);
    }
    EXPECT_EQ(readHive(dir.path("own.plist")).value("K/w"), QVariant(8)) << "destruction did not save";
}

}  // namespace
