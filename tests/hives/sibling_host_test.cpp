// A host program that says it is the sibling document host uses the bundle's base file itself
// as its per-user hive file, unless it runs in the sandbox.
#include "hives/hive_fixture.h"

#include <gtest/gtest.h>

// Defines the function by which a host program declares itself the sibling document host, exported
// with default visibility so that it stays visible outside this binary. The tests then follow
// GetHKCUFile to the bundle's base file, or to the per-user copy in the sandbox. Further tests use
// the same bundle to check the placeholders and the name given to a default value.
extern "C" __attribute__((visibility("default"))) bool iAmZorlanDoc() { return true; }

namespace {

class SiblingHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        mBundle = mEnv.makeBundle("App.app", {"HKCU.plist"});
        mEnv.set("MESKAR_MAIN_BUNDLE", mBundle.toStdString());
        // Nothing here creates the copy folder, so a file in it shows that the per-user copy was
        // made.
        mEnv.setProductIdentityDelta(mEnv.path("copy/HKCU_V1.plist"));
    }
    HiveEnvironment mEnv;
    QString mBundle;
};

TEST_F(SiblingHost, UsesTheWritableBaseFileDirectly)
{
    ASSERT_TRUE(qvIsZorlanDoc());
    EXPECT_EQ(GetHKCUFile(), mBundle + "/Contents/Resources/Registry/HKCU.plist");
    EXPECT_FALSE(QFile::exists(mEnv.path("copy/HKCU_V1.plist")));
}

TEST_F(SiblingHost, InTheSandboxUsesThePerUserCopy)
{
    mEnv.set("MESKAR_SANDBOXED", "1");
    EXPECT_EQ(GetHKCUFile(), mEnv.path("copy/HKCU_V1.plist"));
    EXPECT_TRUE(QFile::exists(mEnv.path("copy/HKCU_V1.plist")));
}

}  // namespace

#include "keys/keys_p.h"

#include <varnoth/NonSplittedQSettings.h>

namespace {

TEST_F(SiblingHost, PlaceholdersNameTheLocalRootAndAShortLanguage)
{
    testing_support::EnvGuard lang("LANGUAGE", std::string("en_GB"));
    // The table is built by the first key object and then kept, so LANGUAGE must be set before
    // this reset and the key constructed after it.
    varnoth::keys::resetEnvMappings();
    CNonSplittedQSettings store(mEnv.path("h.plist").toStdWString());
    CRegSettings key(L"HKEY_CURRENT_USER\\", &store, false);
    // Stops the test before rows 0 and 1 are indexed in a shorter table.
    ASSERT_GE(CRegSettings::mReplaceMappings.size(), 2);
    EXPECT_EQ(CRegSettings::mReplaceMappings[0].qsEnv, "%localroot%");
    EXPECT_EQ(CRegSettings::mReplaceMappings[0].qsPath, mBundle + "/Contents/Resources/UserDataCache");
    EXPECT_EQ(CRegSettings::mReplaceMappings[1].qsPath, CRegSettings::mReplaceMappings[0].qsPath);
    EXPECT_EQ(key.PathToEnv(mBundle + "/Contents/Resources/UserDataCache/f"), "%localroot%/f");
    // en_GB comes out as en-us, so the region of the setting is not carried over.
    EXPECT_EQ(key.EnvToPath("%MORVLANGABBREV%"), "en-us");
}

}  // namespace

namespace {

TEST_F(SiblingHost, DefaultValueIsEnumeratedUnderTheEmptyName)
{
    CNonSplittedQSettings store(mEnv.path("e.plist").toStdWString());
    CRegSettings key(L"HKEY_CURRENT_USER\\Software\\E", &store, false);
    const wchar_t text[] = L"dflt";
    ASSERT_EQ(key.SetValue(nullptr, 1, reinterpret_cast<const unsigned char*>(text), sizeof text), 0u);
    // Filled beforehand, so an empty result proves that a terminator was written to the first
    // place.
    wchar_t name[8] = {L'x', L'x', 0};
    unsigned int size = 8;
    unsigned int type = 0;
    ASSERT_EQ(key.EnumValue(0, name, &size, &type, nullptr, nullptr), 0u);
    // The length leaves out the terminator, so the empty name counts 0.
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(name, L"");
    EXPECT_EQ(type, 1u);
}

}  // namespace
