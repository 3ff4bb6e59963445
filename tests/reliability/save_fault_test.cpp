// Saves that fail: whatever file system call fails on the way, the old hive file stays as it
// was (or the complete new one is in place), the failure is reported, nothing is left behind,
// and the changes stay in memory for the next save.
#include <gtest/gtest.h>

#include "api/registry_fixture.h"
#include "support/fault_injection.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace {

using fault_injection::Call;
using testing_support::LogCapture;
using testing_support::readFile;

// Makes saves of the registry fail and then checks the return code, the log, the hive file and the
// folder around it. SaveFaults crosses a table of injected faults with three ways of saving: a
// flush in this process, and termination or exit in a child started by runChild(). The fault is
// armed after the change is made, so the counted calls belong to the save under test. The other
// tests use real obstacles instead: a full file system, paths that can't be written, and a second
// process changing the same keys.
enum class Leaves { OldFile, NewFile };

struct SaveFault {
    const char* name;
    Call call;
    // Counts from 1 among calls of the same kind: the second Open is the temporary, after the
    // lock.
    int nth;
    bool fromThenOn;
    int error;
    // In short_write_once the rest can still be written, so the save succeeds; with fromThenOn
    // set, the writes that follow fail with error.
    bool shortWrite;
    Leaves leaves;
    // Separate from leaves: opening and flushing the folder come after the rename, so the new file
    // can be in place although the save counts as failed.
    bool reported;
};

// The calls of one save, in order, inside the hive's folder: creating the lock, the temporary,
// opening the folder; writing the lock, then the hive; flushing the hive, then the folder;
// linking the temporary in and renaming it over the hive.
const SaveFault kSaveFaults[] = {
    {"every_open", Call::Open, 1, true, EACCES, false, Leaves::OldFile, true},
    {"open_of_the_lock", Call::Open, 1, false, ENOSPC, false, Leaves::OldFile, true},
    {"open_of_the_temporary", Call::Open, 2, false, ENOSPC, false, Leaves::OldFile, true},
    {"write_of_the_lock", Call::Write, 1, false, ENOSPC, false, Leaves::OldFile, true},
    {"write_enospc", Call::Write, 2, false, ENOSPC, false, Leaves::OldFile, true},
    {"write_eio_from_then_on", Call::Write, 2, true, EIO, false, Leaves::OldFile, true},
    {"short_write_then_enospc", Call::Write, 2, true, ENOSPC, true, Leaves::OldFile, true},
    {"short_write_once", Call::Write, 2, false, ENOSPC, true, Leaves::NewFile, false},
    {"every_fsync", Call::Fsync, 1, true, EIO, false, Leaves::OldFile, true},
    {"open_of_the_folder", Call::Open, 3, false, EMFILE, false, Leaves::NewFile, true},
    {"fsync_of_the_folder", Call::Fsync, 2, false, EIO, false, Leaves::NewFile, true},
    {"link", Call::Link, 1, true, ENOSPC, false, Leaves::OldFile, true},
    {"rename", Call::Rename, 1, true, EIO, false, Leaves::OldFile, true},
};

// The order must match kPaths in caseName(), which is indexed by the enumerator's value.
enum class SavePath { FlushKey, Termination, Exit };

struct SaveCase {
    SaveFault fault;
    SavePath path;
};

// WithParamInterface is used because RegistryTest already brings gtest's Test base.
// DeleteVersusWrite derives from this class for tests without a parameter, so nothing it uses may
// call GetParam(); plan() does, and runChild() reaches it when armed is true.
class SaveFaults : public RegistryTest, public ::testing::WithParamInterface<SaveCase> {
protected:
    const QString kSeed = "HKEY_CURRENT_USER/SOFTWARE/SEED/";

    void seed()
    {
        HKEY key = createUserKey(L"Software\\Seed");
        const DWORD value = 1;
        ASSERT_EQ(RegSetValueExW(key, L"OLD", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
        ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
        RegCloseKey(key);
        // Taken after the flush: these are the bytes an OldFile fault has to leave untouched.
        mOldBytes = readFile(deltaPath());
        ASSERT_EQ(readHive(deltaPath()).value(kSeed + "OLD"), QVariant(1));
    }
    fault_injection::Plan plan() const
    {
        const SaveFault& f = GetParam().fault;
        // The last field is the folder whose calls are counted, so file access elsewhere doesn't
        // shift nth.
        return {f.call, f.nth, f.fromThenOn, f.error, f.shortWrite, mDir.path().toStdString()};
    }
    void expectFileAfterFailure() const
    {
        const SaveFault& f = GetParam().fault;
        // For NewFile the value NEW, which the seed doesn't have, shows that the rename took
        // place.
        if (f.leaves == Leaves::OldFile)
            EXPECT_EQ(readFile(deltaPath()).toStdString(), mOldBytes.toStdString()) << "the old file is not byte-identical";
        else
            EXPECT_EQ(readHive(deltaPath()).value(kSeed + "NEW"), QVariant(2)) << "the new file is not complete";
        EXPECT_EQ(QDir(mDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{"HKCU_V1.plist"})
            << "a temporary or a lock is left behind";
    }
    // The child runs with the same hive files; the plan goes through the environment.
    QProcess* runChild(const QStringList& arguments, bool armed)
    {
        // The caller owns the object; the tests put it in a unique_ptr.
        auto* child = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MESKAR_LOG_LEVEL", "error");
        // Without a fault the variable is removed, so that one set around the test run can't reach
        // the child.
        if (armed)
            env.insert("VARNOTH_FAULT", QString::fromStdString(fault_injection::encode(plan())));
        else
            env.remove("VARNOTH_FAULT");
        child->setProcessEnvironment(env);
        child->start(QStringLiteral(VARNOTH_FAULT_CHILD), arguments);
        EXPECT_TRUE(child->waitForFinished(60000));
        return child;
    }

    QByteArray mOldBytes;
};

TEST_P(SaveFaults, OldFileStaysErrorIsReportedAndTheChangeIsSavedLater)
{
    seed();
    const SaveFault& f = GetParam().fault;
    switch (GetParam().path) {
    case SavePath::FlushKey: {
        HKEY key = createUserKey(L"Software\\Seed");
        const DWORD value = 2;
        ASSERT_EQ(RegSetValueExW(key, L"NEW", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
        LogCapture log;
        // The flush is the one registry call made while the fault is armed, so nth is counted
        // within that save.
        fault_injection::arm(plan());
        const LONG rc = RegFlushKey(key);
        const int injected = fault_injection::injected();
        fault_injection::disarm();
        ASSERT_GT(injected, 0) << "the fault never happened";
        // Code and log message have to agree: short_write_once expects success and no message,
        // while fsync_of_the_folder expects both the error and the message although the new file
        // is there.
        EXPECT_EQ(rc, f.reported ? ERROR_CANTWRITE : ERROR_SUCCESS);
        EXPECT_EQ(log.containsText((deltaPath() + " could not be saved").toStdString()), f.reported);
        expectFileAfterFailure();

        DWORD read = 0, size = 4;
        // Asks the registry, because after an OldFile fault the file doesn't have NEW.
        EXPECT_EQ(RegQueryValueExW(key, L"NEW", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(read, 2u) << "the change is gone from memory";
        // The fault is disarmed by now, so this flush has to write what the failed one left
        // pending.
        EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
        EXPECT_EQ(readHive(deltaPath()).value(kSeed + "NEW"), QVariant(2)) << "the next save did not retry it";
        EXPECT_EQ(readHive(deltaPath()).value(kSeed + "OLD"), QVariant(1));
        RegCloseKey(key);
        break;
    }
    case SavePath::Termination: {
        // The save at termination fails; the exit-time save of the same process saves it.
        OnRegistryTerminate();
        // The child sets NEW, arms the fault, calls OnRegistryTerminate() and disarms, which
        // leaves the save at exit undisturbed.
        std::unique_ptr<QProcess> child(runChild({"terminate"}, true));
        // The child's code comes from setting NEW and not from the save, so 0 is expected whatever
        // the fault.
        EXPECT_EQ(child->exitCode(), 0);
        EXPECT_GT(child->readAllStandardOutput().trimmed().toInt(), 0) << "the fault never happened";
        const QByteArray errors = child->readAllStandardError();
        EXPECT_EQ(errors.contains((deltaPath() + " could not be saved at termination").toUtf8()), f.reported)
            << errors.toStdString();
        // NEW has to be in the file even for an OldFile fault, which is why
        // expectFileAfterFailure() doesn't fit here.
        EXPECT_EQ(readHive(deltaPath()).value(kSeed + "NEW"), QVariant(2)) << "the exit-time save did not retry it";
        EXPECT_EQ(readHive(deltaPath()).value(kSeed + "OLD"), QVariant(1));
        EXPECT_EQ(QDir(mDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"HKCU_V1.plist"});
        break;
    }
    case SavePath::Exit: {
        OnRegistryTerminate();
        std::unique_ptr<QProcess> child(runChild({"exit"}, true));
        EXPECT_EQ(child->exitCode(), 0);
        const QByteArray errors = child->readAllStandardError();
        EXPECT_EQ(errors.contains((deltaPath() + " could not be saved at exit").toUtf8()), f.reported)
            << errors.toStdString();
        // No later save follows in the child, so after an OldFile fault the file still holds the
        // seed's bytes and NEW is gone with the process.
        expectFileAfterFailure();
        break;
    }
    }
}

std::vector<SaveCase> allSaveCases()
{
    std::vector<SaveCase> cases;
    // 13 faults times 3 paths give 39 cases.
    for (const SaveFault& fault : kSaveFaults)
        for (SavePath path : {SavePath::FlushKey, SavePath::Termination, SavePath::Exit})
            cases.push_back({fault, path});
    return cases;
}

std::string caseName(const ::testing::TestParamInfo<SaveCase>& info)
{
    static const char* const kPaths[] = {"flush_key", "termination", "exit"};
    // The fault rename with SavePath::Exit is named rename_at_exit.
    return std::string(info.param.fault.name) + "_at_" + kPaths[int(info.param.path)];
}

INSTANTIATE_TEST_SUITE_P(Calls, SaveFaults, ::testing::ValuesIn(allSaveCases()), caseName);

// A real file system that is full: the save fails, the old file stays, and once there is room
// again the next save writes everything.
TEST_F(RegistryTest, FullFileSystemKeepsTheOldFileAndSavesWhenThereIsRoomAgain)
{
    const QString mountPoint = mDir.path("small");
    QDir().mkpath(mountPoint);
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "mounting a small file system is not allowed here";
    // Unmounts on each way out of the test, also after a failed ASSERT, and before the fixture's
    // folder goes. MNT_DETACH works even while a file on the mount is still open.
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(mountPoint)};
    const QString delta = mountPoint + "/HKCU_V1.plist";
    set("MORV_DELTA_HKCU_FULLPATH", delta.toStdString());
    // Goes with each change of MORV_DELTA_HKCU_FULLPATH in these tests, before the first registry
    // call.
    deltaHKCUFilePath.clear();

    HKEY key = createUserKey(L"Software\\Full");
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExW(key, L"OLD", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    const QByteArray old = readFile(delta);
    {
        QFile filler(mountPoint + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(1024, 'x');
        // QFile buffers what it writes, so flush() is what reports the full file system; with 64
        // KiB in all, the loop ends after at most 64 blocks.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    const std::vector<BYTE> big = wide(std::wstring(2000, L'v'));
    ASSERT_EQ(RegSetValueExW(key, L"BIG", 0, REG_SZ, big.data(), DWORD(big.size())), ERROR_SUCCESS);
    EXPECT_EQ(RegFlushKey(key), ERROR_CANTWRITE);
    EXPECT_EQ(readFile(delta), old);
    // QDir sorts names without regard to case, so filler comes first. A leftover temporary or lock
    // would be a third entry.
    EXPECT_EQ(QDir(mountPoint).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"filler", "HKCU_V1.plist"}));

    QFile::remove(mountPoint + "/filler");
    EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    EXPECT_EQ(readHive(delta).value("HKEY_CURRENT_USER/SOFTWARE/FULL/BIG").toString().size(), 2000);
    RegCloseKey(key);
    // Ends the registry while the small file system is still mounted; the destructor of unmount
    // runs after this line.
    OnRegistryTerminate();
}

// Every file the library creates is its owner's only from its first byte, whatever the umask.
TEST_F(RegistryTest, FilesTheLibraryCreatesArePrivateUnderAnOpenUmask)
{
    // With a umask of 0 nothing is masked off, so a file requested with mode 0666 would get it and
    // fail the test.
    const mode_t old = ::umask(0);
    fault_injection::watchCreations(mDir.path().toStdString());
    HKEY key = createUserKey(L"Software\\Private");
    EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    RegCloseKey(key);
    // Fetched before the empty path below ends the watch.
    const std::vector<fault_injection::Created> created = fault_injection::creations();
    fault_injection::watchCreations("");
    ::umask(old);
    EXPECT_EQ(testing_support::fileMode(deltaPath()), 0600u);
    bool lockSeen = false;
    // The hive's final mode can't tell how the lock or the temporary was created, so each creation
    // is checked with its own mode.
    for (const fault_injection::Created& file : created) {
        EXPECT_EQ(file.mode, 0600u) << file.path;
        lockSeen = lockSeen || QString::fromStdString(file.path).endsWith(".lock");
    }
    EXPECT_TRUE(lockSeen) << "the save took no lock: nothing was checked";
}

}  // namespace

namespace {

// Hive paths that are not regular files, or that the process may not write: never opened in a
// way that blocks, never renamed aside, never replaced; the store works in memory and a flush
// reports that nothing was saved.
struct HostilePath {
    const char* name;
    // Makes the delta path (and what it points to) inside folder; returns the delta path.
    std::function<QString(const QString& folder)> make;
};

// Opening a FIFO for reading normally blocks until a writer opens it, which is how a plain open of
// the hive would hang.
QString makeFifo(const QString& path)
{
    ::mkfifo(QFile::encodeName(path).constData(), 0600);
    return path;
}

// Returns the link's own path, so the result can serve directly as the delta path.
QString makeLink(const QString& target, const QString& link)
{
    ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData());
    return link;
}

const QByteArray kOldHive = varnoth::plist::writeHiveBytes(
    {{"HKEY_CURRENT_USER/@", QVariant()}, {"HKEY_CURRENT_USER/SOFTWARE/@", QVariant()}});

QString makeHive(const QString& path, unsigned mode)
{
    // The content goes in first, because after a chmod to 0 an unprivileged process couldn't open
    // the file. chmod, unlike creation, isn't reduced by the umask.
    testing_support::writeFile(path, kOldHive);
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

// The builders run inside the test, on its own folder. In lock_path_is_a_folder the hive itself is
// writable, but the name the lock needs is taken.
const HostilePath kHostilePaths[] = {
    {"fifo", [](const QString& d) { return makeFifo(d + "/d.plist"); }},
    {"folder", [](const QString& d) { QDir().mkpath(d + "/d.plist"); return d + "/d.plist"; }},
    {"character_device_through_symlink", [](const QString& d) { return makeLink("/dev/null", d + "/d.plist"); }},
    {"symlink_to_fifo", [](const QString& d) { return makeLink(makeFifo(d + "/fifo"), d + "/d.plist"); }},
    {"symlink_to_folder",
     [](const QString& d) { QDir().mkpath(d + "/sub"); return makeLink(d + "/sub", d + "/d.plist"); }},
    {"lock_path_is_a_folder",
     [](const QString& d) { QDir().mkpath(d + "/d.plist.lock"); return makeHive(d + "/d.plist", 0600); }},
    {"mode_000", [](const QString& d) { return makeHive(d + "/d.plist", 0); }},
    {"read_only_folder",
     [](const QString& d) {
         // Here the hive is writable and its folder isn't, so the lock and the temporary can't be
         // created beside it. The folder's mode is set last, once the hive is inside.
         QDir().mkpath(d + "/ro");
         makeHive(d + "/ro/d.plist", 0600);
         ::chmod(QFile::encodeName(d + "/ro").constData(), 0555);
         return d + "/ro/d.plist";
     },
     },
};

// Owner and permission bits are left out: Unprivileged changes the owner, and that must not count
// as a change made by the store.
struct NodeState {
    mode_t type = 0;
    dev_t rdev = 0;
    QString link;
    QByteArray bytes;
    bool operator==(const NodeState& o) const
    {
        return type == o.type && rdev == o.rdev && link == o.link && bytes == o.bytes;
    }
};

NodeState nodeState(const QString& path)
{
    NodeState state;
    struct stat info {};
    // lstat() looks at a link itself and not at its target. A path that doesn't exist leaves type
    // at 0, so two absent paths compare equal.
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0) {
        state.type = info.st_mode & S_IFMT;
        state.rdev = info.st_rdev;
    }
    state.link = QFileInfo(path).symLinkTarget();
    // Reading is limited to regular files; a FIFO would block here.
    if (S_ISREG(state.type))
        state.bytes = readFile(path);
    return state;
}

QStringList treeOf(const QString& folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << it.next();
    // QDirIterator promises no order, and the two listings are compared item by item.
    names.sort();
    return names;
}

// Runs the rest of a test as an unprivileged user, so that file permissions apply to it.
class Unprivileged {
public:
    // Root passes permission checks, so without this mode_000 and read_only_folder would be no
    // obstacle. The tree is handed to the new user first, so that the other cases fail for their
    // own reason and not for lack of access to the folder.
    explicit Unprivileged(const QString& folder)
    {
        if (::geteuid() != 0)
            return;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        ::lchown(QFile::encodeName(folder).constData(), kNobody, kNobody);
        // lchown() changes a link itself, so the owner of /dev/null stays as it is.
        while (it.hasNext())
            ::lchown(QFile::encodeName(it.next()).constData(), kNobody, kNobody);
        // Changes the effective user alone; the saved user id stays 0, which is what lets
        // restore() go back.
        mDropped = ::seteuid(kNobody) == 0;
    }
    ~Unprivileged() { restore(); }
    void restore()
    {
        // Turns false once root is back, so a second call does nothing; after a failure it stays
        // true and the destructor tries again.
        if (mDropped)
            mDropped = ::seteuid(0) != 0;
    }

private:
    static constexpr uid_t kNobody = 65534;
    bool mDropped = false;
};

class HostilePaths : public RegistryTest, public ::testing::WithParamInterface<HostilePath> {};

TEST_P(HostilePaths, StoreWorksInMemoryAndNeverReplacesThePath)
{
    ::alarm(60);  // a store that blocks on the path fails the test instead of hanging it
    const QString delta = GetParam().make(mDir.path());
    set("MORV_DELTA_HKCU_FULLPATH", delta.toStdString());
    deltaHKCUFilePath.clear();
    const NodeState before = nodeState(delta);
    // Follows links, so for a symlink the second snapshot is of its target; for other paths it is
    // the same node again.
    const QString resolved = QFileInfo(delta).canonicalFilePath();
    const NodeState targetBefore = nodeState(resolved);
    const QStringList treeBefore = treeOf(mDir.path());

    // Comes after the snapshots, which may need root to read, and before the first registry call,
    // so the library meets the path with reduced rights from the start.
    Unprivileged user(mDir.path());
    LogCapture log;
    HKEY key = createUserKey(L"Software\\Hostile");
    const DWORD value = 5;
    ASSERT_EQ(RegSetValueExW(key, L"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
    EXPECT_EQ(RegFlushKey(key), ERROR_CANTWRITE);
    DWORD read = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(key, L"V", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
    EXPECT_EQ(read, 5u) << "the store does not keep the change in memory";
    RegCloseKey(key);
    // Runs before restore(), so that a save at termination meets the same obstacle as the flush.
    OnRegistryTerminate();
    user.restore();

    EXPECT_TRUE(log.containsText("could not be saved")) << "the failure is not logged";
    EXPECT_TRUE(nodeState(delta) == before) << "the path was replaced or changed";
    EXPECT_TRUE(nodeState(resolved) == targetBefore) << "what the path points to was changed";
    EXPECT_EQ(treeOf(mDir.path()), treeBefore) << "files were created or moved";
    ::alarm(0);
}

INSTANTIATE_TEST_SUITE_P(Paths, HostilePaths, ::testing::ValuesIn(kHostilePaths),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty file is an empty hive, saved into as any other.
TEST_F(RegistryTest, ZeroByteHiveFileIsAnEmptyHive)
{
    testing_support::writeFile(deltaPath(), "");
    HKEY key = createUserKey(L"Software\\Empty");
    EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    RegCloseKey(key);
    // No value was set, so the key's own @ entry is what shows that the key was saved.
    EXPECT_TRUE(readHive(deltaPath()).contains("HKEY_CURRENT_USER/SOFTWARE/EMPTY/@"));
}

// A symlink to a regular hive file is written through: the link stays, its target changes.
TEST_F(RegistryTest, SymlinkToARegularHiveIsWrittenThrough)
{
    const QString target = makeHive(mDir.path("target.plist"), 0600);
    const QString delta = makeLink(target, mDir.path("d.plist"));
    set("MORV_DELTA_HKCU_FULLPATH", delta.toStdString());
    deltaHKCUFilePath.clear();
    HKEY key = createUserKey(L"Software\\Linked");
    EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    RegCloseKey(key);
    // A rename onto the link's path would have put a regular file there, and symLinkTarget() would
    // be empty.
    EXPECT_EQ(QFileInfo(delta).symLinkTarget(), target);
    EXPECT_TRUE(readHive(target).contains("HKEY_CURRENT_USER/SOFTWARE/LINKED/@"));
    EXPECT_TRUE(readHive(target).contains("HKEY_CURRENT_USER/SOFTWARE/@"));
}

// Two processes, one deleting a key while the other writes under it, in both orders: the file
// never holds a value without its key, and re-creating the key brings nothing back.
class DeleteVersusWrite : public SaveFaults {
protected:
    // Saves V in D\SUB as the state both processes start from and leaves the handle open in mSub;
    // each test closes it itself.
    void SetUp() override
    {
        HKEY key = createUserKey(L"Software\\D\\SUB");
        const DWORD value = 1;
        ASSERT_EQ(RegSetValueExW(key, L"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
        ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
        mSub = key;
    }
    void expectNoOrphans() const
    {
        const QSettings::SettingsMap hive = readHive(deltaPath());
        for (auto it = hive.begin(); it != hive.end(); ++it) {
            // The key of a value, or the parent key of a default entry.
            QString key = it.key().left(std::max<qsizetype>(it.key().lastIndexOf('/'), 0));
            // D/SUB/V needs the entry D/SUB/@, and D/SUB/@ needs D/@. For HKEY_CURRENT_USER/@ no
            // slash is left, lastIndexOf() gives -1, the maximum makes it 0, and the empty key
            // passes as the root.
            if (it.key().endsWith("/@"))
                key = key.left(std::max<qsizetype>(key.lastIndexOf('/'), 0));
            EXPECT_TRUE(key.isEmpty() || hive.contains(key + "/@"))
                << it.key().toStdString() << " is saved without its key";
        }
    }
    // name has to be in upper case, because the lookup in the file uses it unchanged and the hive
    // stores names that way.
    void expectRecreatedKeyIsEmpty(const wchar_t* name)
    {
        HKEY again = createUserKey(L"Software\\D\\SUB");
        DWORD size = 0;
        // With null data the call reports just whether the value exists and its size.
        EXPECT_EQ(RegQueryValueExW(again, name, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(RegQueryValueExW(again, L"V", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(RegFlushKey(again), ERROR_SUCCESS);
        RegCloseKey(again);
        EXPECT_FALSE(readHive(deltaPath()).contains("HKEY_CURRENT_USER/SOFTWARE/D/SUB/" + QString::fromWCharArray(name)));
        expectNoOrphans();
    }
    HKEY mSub = nullptr;
};

TEST_F(DeleteVersusWrite, WriteUnderAKeyAnotherProcessDeletedIsNotSavedWithoutItsKey)
{
    std::unique_ptr<QProcess> child(runChild({"delete", "Software\\D"}, false));
    ASSERT_EQ(child->exitCode(), 0);
    // Whether this process has seen the other's save yet or not, the value is never saved without
    // its key; once it has, the handle is one to a deleted key, as on Windows.
    const DWORD value = 2;
    const LONG written = RegSetValueExW(mSub, L"BNEW", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    EXPECT_TRUE(written == ERROR_SUCCESS || written == ERROR_KEY_DELETED) << written;
    // The flush has to give the same answer as the write: success while the deletion is unnoticed,
    // ERROR_KEY_DELETED afterwards.
    EXPECT_EQ(RegFlushKey(mSub), written);
    // A handle to a deleted key must not keep the rest of the hive from being saved.
    EXPECT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    RegCloseKey(mSub);
    EXPECT_FALSE(readHive(deltaPath()).contains("HKEY_CURRENT_USER/SOFTWARE/D/SUB/BNEW"));
    expectNoOrphans();
    expectRecreatedKeyIsEmpty(L"BNEW");
}

TEST_F(DeleteVersusWrite, DeletionRemovesWhatAnotherProcessAddedUnderTheKey)
{
    RegCloseKey(mSub);
    std::unique_ptr<QProcess> child(runChild({"set", "Software\\D\\SUB"}, false));
    ASSERT_EQ(child->exitCode(), 0);
    // Confirms the starting point: without CHILD in the file, the deletion would have nothing of
    // the other process to remove.
    ASSERT_TRUE(readHive(deltaPath()).contains("HKEY_CURRENT_USER/SOFTWARE/D/SUB/CHILD"));
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\D"), ERROR_SUCCESS);
    EXPECT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    // The prefix ends in a slash, so it covers D's own @ entry and what lies below it, but not a
    // sibling such as D2.
    for (const QString& entry : readHive(deltaPath()).keys())
        EXPECT_FALSE(entry.startsWith("HKEY_CURRENT_USER/SOFTWARE/D/")) << entry.toStdString() << " survived";
    expectRecreatedKeyIsEmpty(L"CHILD");
}

}  // namespace
