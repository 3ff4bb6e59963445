// The per-user hive file and its first-run copy; the App Store question.
#include "hives/hive_fixture.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using testing_support::fileMode;
using testing_support::LogCapture;
using testing_support::readFile;
using testing_support::writeFile;

// Checks which path GetHKCUFile returns and when it creates that file from the bundle's base
// HKCU.plist. SetUp supplies a bundle with a base file but no delta path, so each test adds the
// product identity or environment variable it needs. The log messages tell apart outcomes that
// return the same value. The last test rewrites the bundle's Info.plist to check
// IsAppStoreProduct.
class UserHiveFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        mBundle = mEnv.makeBundle("App.app", {"HKCU.plist"});
        writeFile(basePath(), "<plist><dict><key>A.@</key><string>@Invalid()</string></dict></plist>");
        mEnv.set("MESKAR_MAIN_BUNDLE", mBundle.toStdString());
    }
    QString basePath() const { return mBundle + "/Contents/Resources/Registry/HKCU.plist"; }

    HiveEnvironment mEnv;
    QString mBundle;
};

TEST_F(UserHiveFile, FirstCallCopiesTheBaseFilePrivatelyAndTheSecondFindsIt)
{
    // The leading ~ must expand to HOME, which the environment points at a folder inside the
    // temporary one.
    mEnv.setProductIdentityDelta("~/Library/Vendor/HKCU_V1.plist");
    const QString expected = mEnv.home() + "/Library/Vendor/HKCU_V1.plist";
    {
        LogCapture log;
        EXPECT_EQ(GetHKCUFile(), expected);
        EXPECT_TRUE(log.contains(kLogInfo, "copy from base HKCU succeed."));
    }
    EXPECT_EQ(readFile(expected), readFile(basePath()));
    // Only the owner may read and write the copy, whatever mode the base file has.
    EXPECT_EQ(fileMode(expected), 0600u);

    // A new capture, so the message must come from the second call, which finds the copy instead
    // of making it.
    LogCapture log;
    EXPECT_EQ(GetHKCUFile(), expected);
    EXPECT_TRUE(log.contains(kLogInfo, ("HKCU copy found at " + expected + ", readable and writable.").toStdString()));
}

TEST_F(UserHiveFile, BaseFileProblemsAreLoggedAndGiveNoFile)
{
    mEnv.setProductIdentityDelta(mEnv.path("copy/HKCU_V1.plist"));
    // Leaves write permission only: the base file exists but cannot be read, which is logged
    // differently from a missing one.
    QFile::setPermissions(basePath(), QFileDevice::WriteOwner);
    {
        LogCapture log;
        EXPECT_EQ(GetHKCUFile(), "");
        EXPECT_TRUE(log.contains(kLogError, "Base HKCU.plist does not exist or not readable."));
    }
    QFile::remove(basePath());
    LogCapture log;
    // Called directly with the base file removed: the result is false and no partial file may be
    // left at the destination.
    EXPECT_FALSE(CopyFromBaseHKCUIfNotExist(mEnv.path("copy/HKCU_V1.plist")));
    EXPECT_TRUE(log.contains(kLogError, "Base HKCU.plist not found in App bundle."));
    EXPECT_FALSE(QFile::exists(mEnv.path("copy/HKCU_V1.plist")));
}

TEST_F(UserHiveFile, AnExistingCopyIsFoundWhateverItsPermissions)
{
    writeFile(mEnv.path("mine.plist"), "x");
    QFile::setPermissions(mEnv.path("mine.plist"), QFileDevice::WriteOwner);
    // True here means that a file is present, not that it was copied or can be read.
    EXPECT_TRUE(CopyFromBaseHKCUIfNotExist(mEnv.path("mine.plist")));
    EXPECT_EQ(readFile(mEnv.path("mine.plist")), QByteArray("x"));
}

TEST_F(UserHiveFile, EnvironmentPathIsReturnedAndNothingIsCreated)
{
    mEnv.set("MORV_HKCU_FULLPATH", mEnv.path("nowhere/HKCU_V1.plist").toStdString());
    // The path comes back although neither the file nor its folder exists, so callers must be
    // ready for a missing file.
    EXPECT_EQ(GetHKCUFile(), mEnv.path("nowhere/HKCU_V1.plist"));
    EXPECT_FALSE(QFile::exists(mEnv.path("nowhere")));
}

TEST_F(UserHiveFile, WithoutProductIdentityThereIsNoFile)
{
    // The bundle does have a base file, but nothing names a place for the copy, so the result is
    // empty.
    EXPECT_EQ(GetHKCUFile(), "");
}

TEST_F(UserHiveFile, TheTestProgramIsNoSiblingDocumentHost)
{
    // The sibling host tests expect true from this same call, so the two files must stay in
    // separate programs.
    EXPECT_FALSE(qvIsZorlanDoc());
}

TEST_F(UserHiveFile, AppStoreFlagIsTheIntegerValueOne)
{
    struct Row {
        const char* infoValue;  // null: no entry
        bool expected;
    };
    // Only the string 1 counts: the string true and a real integer element are both refused.
    for (const Row& row : {Row{"<string>1</string>", true}, Row{"<string>0</string>", false},
                           Row{"<string>true</string>", false}, Row{"<integer>1</integer>", false},
                           Row{nullptr, false}}) {
        const QByteArray entry = row.infoValue ? QByteArray("<key>IsAppStore</key>") + row.infoValue : QByteArray();
        // The file is rewritten in each round and the expected answer changes from true to false,
        // so the answer must not be cached.
        writeFile(mBundle + "/Contents/Info.plist", "<plist><dict>" + entry + "</dict></plist>");
        EXPECT_EQ(IsAppStoreProduct(), row.expected) << (row.infoValue ? row.infoValue : "none");
    }
}

}  // namespace
