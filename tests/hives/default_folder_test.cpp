// The default hive folders: the XDG and HOME rules, folders and files that must not be trusted,
// and the machine hive shared by the machine's users.
#include "hives/hive_fixture.h"

#include "stores/store_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

using testing_support::LogCapture;
using testing_support::readFile;
using testing_support::writeFile;

constexpr uid_t kOtherUser = 65534;  // nobody

const QByteArray kPlanted =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "\t<key>HKEY_CURRENT_USER.PLANTED.@</key>\n\t<string>@Invalid()</string>\n"
    "\t<key>HKEY_CURRENT_USER.PLANTED.V</key>\n\t<string>from another user</string>\n</dict>\n</plist>\n";

// Whether the user hive store reads and saves its delta file; with why when it does not.
struct Use {
    bool sawPlanted = false;
    bool saved = false;
    QString reason;
};

Use useUserHive()
{
    std::unique_ptr<IQSettings> store(CreateHKCU());
    if (!store)
        return {false, false, QStringLiteral("no store")};
    Use use;
    use.sawPlanted = store->value(QStringLiteral("HKEY_CURRENT_USER/PLANTED/V")).isValid();
    store->setValue(QStringLiteral("HKEY_CURRENT_USER/MINE/V"), QStringLiteral("mine"));
    store->sync();
    const varnoth::stores::SaveOutcome outcome = varnoth::stores::lastSaveOutcome(store.get());
    use.saved = outcome.saved;
    use.reason = outcome.reason;
    return use;
}

// A small hive file, with its folders.
void writeHive(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    writeFile(path, "<plist><dict/></plist>");
}

void chownPath(const QString& path, uid_t owner) { ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), owner, owner), 0); }

void chmodPath(const QString& path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); }

// A relative XDG_DATA_HOME is ignored; without HOME the password database's home is used; a home
// folder that does not exist is never made, and the hive then works in memory, its saves failing.
TEST(DefaultFolder, FollowsTheXdgAndHomeRules)
{
    {
        HiveEnvironment env;
        env.set("XDG_DATA_HOME", "relative-data");
        const QString workingFolder = QDir::currentPath();
        std::unique_ptr<IQSettings> store(CreateHKCU());
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(deltaHKCUFilePath, env.defaultFolder() + "/HKCU_V1.plist");
        EXPECT_FALSE(QFileInfo::exists(workingFolder + "/relative-data")) << "a relative XDG_DATA_HOME was used";
    }
    {
        HiveEnvironment env;
        const QString missingHome = env.path("no-such-home");
        env.set("HOME", missingHome.toStdString());
        LogCapture log;
        const Use use = useUserHive();
        EXPECT_FALSE(use.saved);
        EXPECT_TRUE(use.reason.contains("the home folder " + missingHome + " does not exist")) << use.reason.toStdString();
        EXPECT_FALSE(QFileInfo::exists(missingHome)) << "the home folder was made";
        EXPECT_TRUE(log.containsText("kept in memory only"));
    }
}

// Like ssh with its folder: a default folder or hive file of another user's, or one that others
// can write, is never read nor written; the hive works in memory and each save fails with why.
// A folder of the user's own at a looser mode is narrowed to 0700.
TEST(DefaultFolder, AFolderOrFileNotTheUsersOwnIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making files of another user needs root";
    struct Row {
        const char* name;
        std::function<void(HiveEnvironment&, const QString& folder)> arrange;
        const char* refusal;  // empty: the folder is used
    };
    const Row rows[] = {
        {"folder_of_another_user",
         [](HiveEnvironment&, const QString& folder) {
             QDir().mkpath(folder);
             chmodPath(folder, 0777);
             chownPath(folder, kOtherUser);
         },
         "it belongs to another user (uid 65534)"},
        {"link_made_by_another_user",
         [](HiveEnvironment& env, const QString& folder) {
             QDir().mkpath(env.path("theirs"));
             chmodPath(env.path("theirs"), 0777);
             chownPath(env.path("theirs"), kOtherUser);
             QDir().mkpath(QFileInfo(folder).path());
             ASSERT_TRUE(QFile::link(env.path("theirs"), folder));
             chownPath(folder, kOtherUser);
             writeFile(env.path("theirs/HKCU_V1.plist"), kPlanted);
         },
         "it is a symbolic link made by another user (uid 65534)"},
        {"file_of_another_user_in_an_open_folder",
         [](HiveEnvironment&, const QString& folder) {
             QDir().mkpath(folder);
             chmodPath(folder, 0777);
             writeFile(folder + "/HKCU_V1.plist", kPlanted);
             chownPath(folder + "/HKCU_V1.plist", kOtherUser);
         },
         "it belongs to another user (uid 65534)"},
        {"own_file_others_can_write",
         [](HiveEnvironment&, const QString& folder) {
             QDir().mkpath(folder);
             writeFile(folder + "/HKCU_V1.plist", kPlanted);
             chmodPath(folder + "/HKCU_V1.plist", 0666);
         },
         "others can write it (mode 0666)"},
        {"own_folder_at_a_loose_mode", [](HiveEnvironment&, const QString& folder) {
             QDir().mkpath(folder);
             chmodPath(folder, 0755);
         },
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HiveEnvironment env;
        row.arrange(env, env.defaultFolder());
        const QString delta = env.defaultFolder() + "/HKCU_V1.plist";
        const QByteArray before = readFile(delta);
        LogCapture log;
        const Use use = useUserHive();
        EXPECT_FALSE(use.sawPlanted) << "a planted hive was read";
        if (*row.refusal) {
            EXPECT_FALSE(use.saved);
            EXPECT_TRUE(use.reason.contains(row.refusal)) << use.reason.toStdString();
            EXPECT_TRUE(log.containsText(row.refusal));
            EXPECT_EQ(readFile(delta), before) << "the refused file was written";
        } else {
            EXPECT_TRUE(use.saved) << use.reason.toStdString();
            EXPECT_EQ(testing_support::fileMode(env.defaultFolder()), 0700u);
            EXPECT_TRUE(log.containsText("was mode 0755; narrowed to 0700"));
            EXPECT_TRUE(readFile(delta).contains("HKEY_CURRENT_USER.MINE.V"));
        }
    }
}

// With no variable naming it, the machine hive is the machine's: varnoth/HKLM.plist in the first
// of $XDG_CONFIG_DIRS that has one, else made where a varnoth folder can take it; only without
// either the user's own file.
TEST(MachineHive, IsTheSharedFileWhereThereIsOne)
{
    struct Row {
        const char* name;
        std::function<void(HiveEnvironment&)> arrange;
        const char* expected;  // relative to the test's folder; "user" for the user's own file
        const char* refusal = "";
    };
    const Row rows[] = {
        {"no_shared_folder", [](HiveEnvironment&) {}, "user"},
        {"file_in_the_second_folder",
         [](HiveEnvironment& env) { writeHive(env.path("etc2/varnoth/HKLM.plist")); },
         "etc2/varnoth/HKLM.plist"},
        {"first_writable_folder_takes_a_new_file",
         [](HiveEnvironment& env) {
             QDir().mkpath(env.path("etc1/varnoth"));
             QDir().mkpath(env.path("etc2/varnoth"));
         },
         "etc1/varnoth/HKLM.plist"},
        {"an_existing_file_wins_over_a_folder_before_it",
         [](HiveEnvironment& env) {
             QDir().mkpath(env.path("etc1/varnoth"));
             writeHive(env.path("etc2/varnoth/HKLM.plist"));
         },
         "etc2/varnoth/HKLM.plist"},
        {"folder_of_another_user",
         [](HiveEnvironment& env) {
             writeHive(env.path("etc1/varnoth/HKLM.plist"));
             chmodPath(env.path("etc1/varnoth"), 0777);
             if (::geteuid() == 0)
                 chownPath(env.path("etc1/varnoth"), kOtherUser);
         },
         "etc1/varnoth/HKLM.plist", "the machine's hive folder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HiveEnvironment env;
        env.set("XDG_CONFIG_DIRS", ("relative:" + env.path("etc1") + ":" + env.path("etc2")).toStdString());
        row.arrange(env);
        std::unique_ptr<IQSettings> machine(CreateHKLM());
        ASSERT_NE(machine, nullptr);
        const QString expected = QString(row.expected) == "user" ? env.defaultFolder() + "/HKLM.plist" : env.path(row.expected);
        // A refused file is kept in memory, under a name of its own that ends in the file's.
        EXPECT_TRUE(machine->fileName().endsWith(expected)) << machine->fileName().toStdString();
        if (QString(row.expected) == "etc1/varnoth/HKLM.plist" && !*row.refusal) {
            EXPECT_EQ(testing_support::fileMode(expected), 0644u) << "every user reads the shared file";
            EXPECT_TRUE(readFile(expected).contains("<key>HKEY_LOCAL_MACHINE.@</key>"));
        }
        if (*row.refusal) {
            const QString refusal = row.refusal;
            if (::geteuid() != 0)
                continue;  // the folder is one's own
            ::setenv("QUARN_MORV_LMEDITMODE", "1", 1);
            std::unique_ptr<IQSettings> editable(CreateHKLM());
            ::unsetenv("QUARN_MORV_LMEDITMODE");
            editable->setValue(QStringLiteral("HKEY_LOCAL_MACHINE/X/V"), 1);
            editable->sync();
            const auto outcome = varnoth::stores::lastSaveOutcome(editable.get());
            EXPECT_FALSE(outcome.saved);
            EXPECT_TRUE(outcome.reason.contains(refusal)) << outcome.reason.toStdString();
        }
    }
}

}  // namespace
