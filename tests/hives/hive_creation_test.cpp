// Finding the hive files and building the hive stores.
#include "hives/hive_fixture.h"
#include "stores/store_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::LogCapture;

// Checks which file each hive store ends up on, and what happens when that file or its folder is
// missing. Each case builds a HiveEnvironment, sets variables, bundles or a product identity in
// it, and then calls CreateHKLM or CreateHKCU; the setup has to come first because the paths are
// chosen during creation. Results are read from the store's fileName, from the global
// deltaHKCUFilePath that CreateHKCU sets, from the captured log and from the files on disk. The
// last tests call isFileWritable directly.
enum class Env { Set, SetEmpty, Unset };
// Host.app holds the file in each case, and Neither merely leaves its variable unset. With
// MainHasFile both bundles therefore offer the file, which shows that the main bundle goes before
// the host.
enum class Bundles { MainHasFile, OnlyHostHasFile, Neither };

struct LookupRow {
    const char* name;
    Env env;
    Bundles bundles;
    const char* expected;  // "env", "main", "host", "default" (the data folder) or "" for no store
};

// An empty variable is not the same as an unset one: it ends the search with no store at all, even
// when a bundle has the file. The bundles and the data folder are tried only when the variable is
// unset.
const LookupRow kLookupRows[] = {
    {"env_wins_over_main", Env::Set, Bundles::MainHasFile, "env"},
    {"env_wins_over_host", Env::Set, Bundles::OnlyHostHasFile, "env"},
    {"env_alone", Env::Set, Bundles::Neither, "env"},
    {"empty_env_wins_over_main", Env::SetEmpty, Bundles::MainHasFile, ""},
    {"empty_env_wins_over_host", Env::SetEmpty, Bundles::OnlyHostHasFile, ""},
    {"empty_env_alone", Env::SetEmpty, Bundles::Neither, ""},
    {"main_bundle", Env::Unset, Bundles::MainHasFile, "main"},
    {"host_bundle", Env::Unset, Bundles::OnlyHostHasFile, "host"},
    {"nothing", Env::Unset, Bundles::Neither, "default"},
};

struct HiveKind {
    const char* variable;
    const char* file;
    // The caller owns the store returned, so checkLookup puts it in a unique_ptr at once.
    IQSettings* (*create)();
};

void checkLookup(const HiveKind& kind)
{
    for (const LookupRow& row : kLookupRows) {
        HiveEnvironment env;
        // The delta path is fixed for all rows, so that for the user hive only the base file's
        // place varies.
        env.set("MORV_DELTA_HKCU_FULLPATH", env.path("delta.plist").toStdString());
        const QString main = env.makeBundle("Main.app", row.bundles == Bundles::MainHasFile ? QStringList{kind.file}
                                                                                                : QStringList{});
        const QString host = env.makeBundle("Host.app", QStringList{kind.file});
        env.set("MESKAR_MAIN_BUNDLE", main.toStdString());
        if (row.bundles != Bundles::Neither)
            env.set("MESKAR_HOST_APP_BUNDLE", host.toStdString());
        if (row.env == Env::Set)
            env.set(kind.variable, env.path("from-env.plist").toStdString());
        else if (row.env == Env::SetEmpty)
            env.set(kind.variable, std::string());

        std::unique_ptr<IQSettings> store(kind.create());
        // The expected word is turned into a full path of this row's environment. An empty word
        // matches none of the cases and gives an empty string, which below means that no store may
        // be built.
        const QString expected = QString(row.expected) == "env"    ? env.path("from-env.plist")
                                 : QString(row.expected) == "main" ? main + "/Contents/Resources/Registry/" + kind.file
                                 : QString(row.expected) == "host" ? host + "/Contents/Resources/Registry/" + kind.file
                                 : QString(row.expected) == "default" ? env.defaultFolder() + "/" + kind.file
                                                                      : QString();
        if (expected.isEmpty()) {
            EXPECT_EQ(store, nullptr) << kind.file << " " << row.name;
        } else {
            ASSERT_NE(store, nullptr) << kind.file << " " << row.name;
            EXPECT_EQ(store->fileName(), expected) << kind.file << " " << row.name;
        }
    }
}

TEST(HiveCreation, MachineHiveLookupOrder) { checkLookup({"MORV_HKLM_FULLPATH", "HKLM.plist", CreateHKLM}); }

// The user hive is made of two files, and its fileName is that of the base file. The delta file's
// path is found in deltaHKCUFilePath instead.
TEST(HiveCreation, BaseFileLookupOrder) { checkLookup({"MORV_BASE_HKCU_FULLPATH", "HKCU.plist", CreateHKCU}); }

TEST(HiveCreation, MachineHiveFromAMissingFileIsStillBuiltAndLogged)
{
    HiveEnvironment env;
    env.set("MORV_HKLM_FULLPATH", env.path("none/HKLM.plist").toStdString());
    // The capture must exist before the store is created, because the line is logged during
    // creation.
    LogCapture log;
    std::unique_ptr<IQSettings> store(CreateHKLM());
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(log.contains(kLogInfo, ("Loading HKLM:" + env.path("none/HKLM.plist")).toStdString()));
}

// No usable default folder: the user hive still works, in memory, and says why at each save; a
// delta file the product identity names is used once its folder exists.
TEST(HiveCreation, UserHiveWithoutAUsableFolderIsKeptInMemoryAndLogged)
{
    {
        // The inner block ends this environment, with its blocked folder, before the second one is
        // set up.
        HiveEnvironment env;
        env.blockDefaultFolder();
        LogCapture log;
        std::unique_ptr<IQSettings> store(CreateHKCU());
        ASSERT_NE(store, nullptr);
        store->setValue(QStringLiteral("HKEY_CURRENT_USER/V"), 1);
        // Reading the value back before the sync shows that the store works in memory; the failed
        // save afterwards is reported through the outcome.
        EXPECT_EQ(store->value(QStringLiteral("HKEY_CURRENT_USER/V")).toInt(), 1);
        store->sync();
        const auto outcome = varnoth::stores::lastSaveOutcome(store.get());
        EXPECT_FALSE(outcome.saved);
        EXPECT_TRUE(outcome.reason.contains("the hive folder " + env.path("not-a-folder/data/varnoth") +
                                            " is refused: it cannot be created"))
            << outcome.reason.toStdString();
        EXPECT_TRUE(log.containsText("kept in memory only"));
    }
    HiveEnvironment env;
    env.set("MORV_BASE_HKCU_FULLPATH", env.path("base.plist").toStdString());
    env.setProductIdentityDelta("~/Library/Prefs/HKCU_V1.plist");
    // The folder is made before CreateHKCU runs, since a delta file named by the product identity
    // is used only if its folder can take it. The "~" stands for the environment's home.
    QDir().mkpath(env.home() + "/Library/Prefs");
    LogCapture log;
    std::unique_ptr<IQSettings> store(CreateHKCU());
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(deltaHKCUFilePath, env.home() + "/Library/Prefs/HKCU_V1.plist");
    EXPECT_TRUE(log.contains(kLogInfo, ("Loading base HKCU:" + env.path("base.plist") + ", delta HKCU:" +
                                        deltaHKCUFilePath).toStdString()));
    EXPECT_TRUE(log.contains(kLogInfo, ("extra file in use: " + deltaHKCUFilePath).toStdString()));
}

// Nothing configured: all three files in the private data folder, made as empty hives, and a
// program's first value saved there.
TEST(HiveCreation, UnconfiguredHivesAreMadeInTheDataFolder)
{
    for (const bool xdg : {false, true}) {
        HiveEnvironment env;
        if (xdg)
            env.set("XDG_DATA_HOME", env.path("xdg").toStdString());
        ::umask(000);
        // The umask is 000 while the stores are created, so it removes no permission bits. The
        // modes checked below, 0700 and 0600, must then have been asked for by the code itself.
        // The umask belongs to the whole process and is put to 022 right after.
        const QString folder = xdg ? env.path("xdg/varnoth") : env.defaultFolder();
        std::unique_ptr<IQSettings> machine(CreateHKLM());
        std::unique_ptr<IQSettings> user(CreateHKCU());
        ::umask(022);
        ASSERT_NE(machine, nullptr);
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(machine->fileName(), folder + "/HKLM.plist");
        EXPECT_EQ(deltaHKCUFilePath, folder + "/HKCU_V1.plist");
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << "xdg " << xdg;
        ASSERT_EQ(::stat(QFile::encodeName(folder + "/HKCU_V1.plist").constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << "xdg " << xdg;
        for (const char* file : {"HKLM.plist", "HKCU.plist", "HKCU_V1.plist"}) {
            const QByteArray bytes = testing_support::readFile(folder + "/" + file);
            // The third letter tells the files apart: HKLM.plist has an L there, both HKCU files a
            // C.
            const QByteArray root = file[2] == 'L' ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
            EXPECT_TRUE(bytes.contains("<key>" + root + ".@</key>")) << file << ": " << bytes.toStdString();
        }
        user->setValue(QStringLiteral("HKEY_CURRENT_USER/Software/V"), 7);
        user->sync();
        // In the file the parts of a path are joined by dots, where the store's own interface
        // takes slashes.
        EXPECT_TRUE(testing_support::readFile(folder + "/HKCU_V1.plist").contains("HKEY_CURRENT_USER.Software.V"));
        EXPECT_FALSE(testing_support::readFile(folder + "/HKCU.plist").contains("SOFTWARE")) << "the base file is left";
    }
}

// The folder does not exist, so a test for writability would have turned this path down; a path
// from the environment is taken as given.
TEST(HiveCreation, DeltaFromTheEnvironmentIsUsedWithoutWritabilityTest)
{
    HiveEnvironment env;
    env.set("MORV_BASE_HKCU_FULLPATH", env.path("base.plist").toStdString());
    env.set("MORV_DELTA_HKCU_FULLPATH", "/nonexistent-folder/delta.plist");
    std::unique_ptr<IQSettings> store(CreateHKCU());
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(deltaHKCUFilePath, "/nonexistent-folder/delta.plist");
}

TEST(HiveCreation, HomeFolderWithCharactersOutsideAsciiConverts)
{
    HiveEnvironment env;
    // The home folder has a space and letters of two scripts, and the file name has accents, so
    // both the variable and the identity's path must survive conversion to and from UTF-8.
    const QString home = env.path(QStringLiteral("\u7528\u6237 \u03b1\u03b2"));
    QDir().mkpath(home + "/Library");
    env.set("HOME", home.toStdString());
    env.setProductIdentityDelta(QStringLiteral("~/Library/\u00e9t\u00e9.plist"));
    EXPECT_EQ(GetDefaultDeltaHKCUFile(), home + QStringLiteral("/Library/\u00e9t\u00e9.plist"));
}

TEST(HiveCreation, RelocatedDeltaWinsOverTheEnvironment)
{
    HiveEnvironment env;
    env.set("MORV_BASE_HKCU_FULLPATH", env.path("base.plist").toStdString());
    env.set("MORV_DELTA_HKCU_FULLPATH", env.path("default.plist").toStdString());
    // The move has to come before CreateHKCU. The folder is then the new one, while the file name,
    // default.plist, is still taken from the environment's path.
    ASSERT_TRUE(resetHKCU2NewRegDir(env.path("moved").toStdWString(), false));
    std::unique_ptr<IQSettings> store(CreateHKCU());
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(deltaHKCUFilePath, env.path("moved/default.plist"));
}

TEST(Writability, FileFolderAndSlashCases)
{
    HiveEnvironment env;
    testing_support::writeFile(env.path("exists.plist"), "");
    struct Row {
        const char* name;
        QString path;
        bool writable;
        std::string log;
    };
    // An empty log text means that nothing at all may be logged, not that the log is left
    // unchecked. The "missing_folder" row shows that only the direct parent counts: a folder that
    // would first have to be made is not writable.
    const Row rows[] = {
        {"existing_file", env.path("exists.plist"), true,
         ("HKCU found at " + env.path("exists.plist") + ", readable and writable.").toStdString()},
        {"missing_file_in_writable_folder", env.path("new.plist"), true,
         ("The parent folder " + env.path() + " of HKCU is readable and writable.").toStdString()},
        {"missing_folder", env.path("none/new.plist"), false, ""},
        {"no_slash", "relative-name.plist", false,
         "Can't find the last index of the slash in path relative-name.plist, readable and writable."},
        {"empty", "", false, ""},
    };
    for (const Row& row : rows) {
        // A new capture for each row keeps lines of earlier rows out of the check for an empty
        // log.
        LogCapture log;
        EXPECT_EQ(isFileWritable(row.path), row.writable) << row.name;
        if (!row.log.empty())
            EXPECT_TRUE(log.contains(kLogInfo, row.log)) << row.name;
        else
            EXPECT_TRUE(log.lines().empty()) << row.name;
    }
}

TEST(Writability, FileAtTheRootTestsTheRootFolder)
{
    LogCapture log;
    // Whether the root folder is writable depends on who runs the test, so the expected answer is
    // asked of the system. The path's only slash is its first character; the parent must then be
    // "/" and not an empty string.
    const bool rootWritable = ::access("/", R_OK | W_OK | X_OK) == 0;
    EXPECT_EQ(isFileWritable("/varnoth-no-such-file.plist"), rootWritable);
    EXPECT_EQ(log.contains(kLogInfo, "The parent folder / of HKCU is readable and writable."), rootWritable);
}

}  // namespace
