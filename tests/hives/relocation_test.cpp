// Moving the user hive's delta file into another folder, and deleting it there.
#include "hives/hive_fixture.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using testing_support::LogCapture;
using testing_support::readFile;
using testing_support::writeFile;

// Checks how resetHKCU2NewRegDir points the global deltaHKCUFilePath at a new folder, and how
// removeHKCUFromRegDir deletes the file there without touching that global. SetUp names a default
// delta file through the environment and fills it with known bytes, so a copy can be told from an
// older file. HiveEnvironment empties the global when it is constructed, so each test starts with
// no relocation done.
class Relocation : public ::testing::Test {
protected:
    void SetUp() override
    {
        mEnv.set("MORV_DELTA_HKCU_FULLPATH", defaultDelta().toStdString());
        writeFile(defaultDelta(), "default delta bytes");
    }
    QString defaultDelta() const { return mEnv.path("HKCU_V1.plist"); }
    HiveEnvironment mEnv;
};

TEST_F(Relocation, FolderWithOrWithoutTrailingSlashGivesTheSamePath)
{
    // The global is cleared in each round, so the second spelling cannot pass on the path the
    // first one left behind.
    for (const QString& folder : {mEnv.path("r"), mEnv.path("r") + "/"}) {
        deltaHKCUFilePath.clear();
        EXPECT_TRUE(resetHKCU2NewRegDir(folder.toStdWString(), false)) << folder.toStdString();
        EXPECT_EQ(deltaHKCUFilePath, mEnv.path("r/HKCU_V1.plist"));
    }
    EXPECT_FALSE(QFile::exists(mEnv.path("r/HKCU_V1.plist"))) << "without the copy flag no file is made";
}

TEST_F(Relocation, CopyFlagReplacesAFileThatIsThere)
{
    QDir().mkpath(mEnv.path("a/b"));
    // The older bytes differ from the default delta's, so the comparison below fails if the copy
    // is skipped because a file is already there.
    writeFile(mEnv.path("a/b/HKCU_V1.plist"), "older");
    EXPECT_TRUE(resetHKCU2NewRegDir(mEnv.path("a/b").toStdWString(), true));
    EXPECT_EQ(readFile(mEnv.path("a/b/HKCU_V1.plist")), QByteArray("default delta bytes"));
}

TEST_F(Relocation, IntoTheDefaultDeltaFilesOwnFolderWithCopyKeepsTheFile)
{
    // Source and destination are the same file here. Deleting the destination before copying would
    // lose the only content.
    EXPECT_TRUE(resetHKCU2NewRegDir(mEnv.path().toStdWString(), true));
    EXPECT_EQ(deltaHKCUFilePath, defaultDelta());
    EXPECT_EQ(readFile(defaultDelta()), QByteArray("default delta bytes"));
}

TEST_F(Relocation, FailedCopyDoesNotStopTheRelocation)
{
    // With the source gone the copy has nothing to read, yet the call must still return true and
    // set the new path.
    QFile::remove(defaultDelta());
    EXPECT_TRUE(resetHKCU2NewRegDir(mEnv.path("new/deeper").toStdWString(), true));
    EXPECT_EQ(deltaHKCUFilePath, mEnv.path("new/deeper/HKCU_V1.plist"));
}

TEST_F(Relocation, FailuresAreLoggedAndKeepTheDeltaPath)
{
    // A marker path that neither row could produce, so any write to the global on a failure shows
    // up.
    deltaHKCUFilePath = "/kept.plist";
    // A plain file in the place of a parent folder makes creating a-file/sub fail.
    writeFile(mEnv.path("a-file"), "");
    struct Row {
        const char* name;
        std::wstring folder;
        std::string log;
    };
    const Row rows[] = {
        {"empty_folder", L"", "The new reg dir is empty"},
        {"folder_under_a_file", mEnv.path("a-file/sub").toStdWString(),
         ("Can't create the dest reg dir: " + mEnv.path("a-file/sub")).toStdString()},
    };
    for (const Row& row : rows) {
        LogCapture log;
        EXPECT_FALSE(resetHKCU2NewRegDir(row.folder, true)) << row.name;
        EXPECT_TRUE(log.contains(kLogError, row.log)) << row.name;
        EXPECT_EQ(deltaHKCUFilePath, "/kept.plist") << row.name;
    }
}

// A default delta file that cannot be kept (its folder cannot be made) still names the file that
// a relocation makes in a folder that can take it.
TEST_F(Relocation, AnUnusableDefaultFolderStillNamesTheRelocatedFile)
{
    // Takes back the path set in SetUp, so the delta file is named by the product identity
    // instead.
    mEnv.set("MORV_DELTA_HKCU_FULLPATH", std::nullopt);
    mEnv.setProductIdentityDelta("/no/such/folder/HKCU_V1.plist");
    mEnv.blockDefaultFolder();
    ASSERT_TRUE(resetHKCU2NewRegDir(mEnv.path("r").toStdWString(), false));
    EXPECT_EQ(deltaHKCUFilePath, mEnv.path("r/HKCU_V1.plist"));
    EXPECT_FALSE(removeHKCUFromRegDir(mEnv.path("r").toStdWString())) << "nothing there to delete yet";
}

TEST_F(Relocation, RemovalDeletesTheFileAndKeepsTheDeltaPath)
{
    ASSERT_TRUE(resetHKCU2NewRegDir(mEnv.path("r").toStdWString(), true));
    ASSERT_TRUE(QFile::exists(mEnv.path("r/HKCU_V1.plist")));
    // The trailing slash differs from the spelling used to relocate; both must lead to the same
    // file.
    EXPECT_TRUE(removeHKCUFromRegDir(mEnv.path("r/").toStdWString()));
    EXPECT_FALSE(QFile::exists(mEnv.path("r/HKCU_V1.plist")));
    // The global now names a file that no longer exists, so callers cannot take a set path as
    // proof of a file.
    EXPECT_EQ(deltaHKCUFilePath, mEnv.path("r/HKCU_V1.plist"));
    EXPECT_FALSE(removeHKCUFromRegDir(mEnv.path("r").toStdWString())) << "nothing left to delete";
    {
        LogCapture log;
        EXPECT_FALSE(removeHKCUFromRegDir(L""));
        EXPECT_TRUE(log.contains(kLogError, "The new reg dir is empty"));
    }
}

}  // namespace
