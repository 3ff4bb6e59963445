// Handles, dispatch and error numbers of the registry operations.
#include <gtest/gtest.h>

#include "api/registry_fixture.h"
#include "stores/hive_format.h"

#include <varnoth/QvVirtualReg.h>
#include <varnoth/VirtualRegistry.h>

#include <QFile>

#include <functional>

namespace {

using testing_support::LogCapture;

// The two roots with hives of their own and the classes view are left out, since calls on those
// are served.
const HKEY kRefusedRoots[] = {HKEY_USERS,    HKEY_PERFORMANCE_DATA, HKEY_CURRENT_CONFIG,
                              HKEY_DYN_DATA, HKEY_PERFORMANCE_TEXT, HKEY_PERFORMANCE_NLSTEXT};

TEST_F(RegistryTest, RootsAreTheSignExtendedWindowsValues)
{
    // The 32-bit root number has its top bit set, so widening it as a signed number fills the
    // upper half with ones: 0x80000001 becomes 0xFFFFFFFF80000001.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(HKEY_CURRENT_USER), std::uintptr_t(0xFFFFFFFF80000001ull));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(HKEY_PERFORMANCE_NLSTEXT), std::uintptr_t(0xFFFFFFFF80000060ull));
    for (HKEY root : kRefusedRoots)
        EXPECT_TRUE(IsFixKey(root));
    EXPECT_TRUE(IsFixKey(HKEY_CURRENT_USER));
    EXPECT_TRUE(IsFixKey(HKEY_LOCAL_MACHINE));
    // The same number widened without its sign is not a root. Code that passes a root through an
    // unsigned 32-bit integer ends up with this value.
    EXPECT_FALSE(IsFixKey(reinterpret_cast<HKEY>(std::uintptr_t(0x80000001u))));
    EXPECT_FALSE(IsFixKey(nullptr));
}

// Every operation on a refused root: invalid parameter, and neither hive is written.
TEST_F(RegistryTest, RefusedRootsGiveInvalidParameterForEveryOperationAndWriteNothing)
{
    const auto text = wide(L"x");
    struct Operation {
        const char* name;
        // A std::function is needed because the "set" entry captures the text.
        std::function<LONG(HKEY)> call;
    };
    // Apart from the root, the arguments are ones that an accepted key could take, so the error
    // can only come from the root. The 8 bytes given to "set" are one wide character and its
    // terminator.
    const Operation operations[] = {
        {"open", [](HKEY root) { HKEY k = nullptr; return RegOpenKeyExW(root, L"A", 0, 0, &k); }},
        {"create", [](HKEY root) { HKEY k = nullptr; return RegCreateKeyW(root, L"A", &k); }},
        {"close", [](HKEY root) { return RegCloseKey(root); }},
        {"set", [&](HKEY root) { return RegSetValueExW(root, L"V", 0, REG_SZ, text.data(), 8); }},
        {"query", [](HKEY root) { DWORD size = 0; return RegQueryValueEx(root, L"V", nullptr, nullptr, nullptr, &size); }},
        {"get", [](HKEY root) { DWORD size = 0; return RegGetValue(root, L"A", L"V", 0, nullptr, nullptr, &size); }},
        {"delete_key", [](HKEY root) { return RegDeleteKeyW(root, L"A"); }},
        {"delete_value", [](HKEY root) { return RegDeleteValueW(root, L"V"); }},
        {"enum_key", [](HKEY root) { wchar_t n[8]; DWORD s = 8; return RegEnumKeyExW(root, 0, n, &s, nullptr, nullptr, nullptr, nullptr); }},
        {"enum_value", [](HKEY root) { wchar_t n[8]; DWORD s = 8; return RegEnumValueW(root, 0, n, &s, nullptr, nullptr, nullptr, nullptr); }},
        {"info", [](HKEY root) { DWORD n = 0; return RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
    };
    for (HKEY root : kRefusedRoots) {
        for (const Operation& op : operations)
            EXPECT_EQ(op.call(root), ERROR_INVALID_PARAMETER) << op.name << " on " << root;
    }
    // Shutdown is the last moment at which a pending change could be written, so the files are
    // looked for after it. Even an empty hive file would count as a write.
    OnRegistryTerminate();
    EXPECT_FALSE(QFile::exists(deltaPath()));
    EXPECT_FALSE(QFile::exists(machinePath()));
}

TEST_F(RegistryTest, OperationsThatNeedAKeyObjectRefuseTheUserRootItself)
{
    createUserKey(L"Software\\A");
    const auto text = wide(L"x");
    DWORD size = 0;
    wchar_t name[8];
    DWORD nameSize = 8;
    // Reading or setting a value takes an opened key, and the bare root is refused for both. A
    // caller that wants the root's own values opens it with an empty subkey first.
    EXPECT_EQ(RegQueryValueEx(HKEY_CURRENT_USER, L"V", nullptr, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(HKEY_CURRENT_USER, L"V", 0, REG_SZ, text.data(), 8), ERROR_INVALID_PARAMETER);
    // Listings read a root as the key it is: "SOFTWARE" does not fit 8 characters, and the root
    // holds no value.
    EXPECT_EQ(RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    EXPECT_EQ(RegEnumValueW(HKEY_CURRENT_USER, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    // A predefined root was never opened, so it cannot be closed.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_INVALID_PARAMETER);
    // Here the root is only the starting point of a path, which is allowed. The open that follows
    // shows that the deletion really took place.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\A"), ERROR_SUCCESS) << "deletion through a root works";
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\A", 0, 0, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, OpeningFindsCreatedKeysWhateverTheLetterCase)
{
    RegCloseKey(createUserKey(L"Software\\A"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\A", 0, KEY_READ, &key), ERROR_SUCCESS);
    // An opened key's handle is a pointer to its CRegSettings, so the cast holds for handles from
    // open and create but not for the predefined roots. The path keeps the letter case the caller
    // used and has forward slashes.
    EXPECT_EQ(static_cast<CRegSettings*>(key)->key(), "HKEY_CURRENT_USER/Software/A");
    RegCloseKey(key);
    // The lower-case path finds the same key, because without the case option the lookup does not
    // depend on how the caller spells it.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software\\a", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);

    // The handle starts as a non-null leftover, to show that a failed open clears it. A caller
    // that overlooks the error then holds null and not an old handle.
    key = reinterpret_cast<HKEY>(0x1234);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Never\\Created", 0, 0, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
}

TEST_F(RegistryTest, CaseSensitiveOptionKeepsTheLetterCaseInTheHive)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"A\\B\\C", 0, nullptr, VARNOTH_REG_OPTION_CASE_SENSITIVE, 0, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // Without the option the path is folded to upper case, so Up\Per is stored as UP/PER.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Up\\Per", 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
    OnRegistryTerminate();
    const auto delta = readHive(deltaPath());
    EXPECT_TRUE(delta.contains("HKEY_CURRENT_USER/A/B/C/@"));
    EXPECT_TRUE(delta.contains("HKEY_CURRENT_USER/UP/PER/@"));
}

TEST_F(RegistryTest, HandlesThatAreNotOpenAreRefusedWithoutBeingTouched)
{
    HKEY key = createUserKey(L"Software\\A");
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The handle now points to an object that is gone. It has to be recognised by its value alone,
    // since reading through it would touch freed memory.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE) << "closed twice";
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(key, L"V", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    // This address is readable memory but no key, so a call that took it for one would read or
    // overwrite the integer instead of failing cleanly. That it is still 0 at the end shows that
    // no call wrote there.
    int notAKey = 0;
    HKEY garbage = reinterpret_cast<HKEY>(&notAKey);
    EXPECT_EQ(RegSetValueExW(garbage, L"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&notAKey), 4),
              ERROR_INVALID_HANDLE);
    HKEY result = nullptr;
    EXPECT_EQ(RegOpenKeyExW(garbage, L"X", 0, 0, &result), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCreateKeyW(garbage, L"X", &result), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteKeyW(garbage, L"X"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegFlushKey(garbage), ERROR_INVALID_HANDLE);
    EXPECT_EQ(notAKey, 0);
    // Small values, the live set's own markers among them, after a key was closed.
    for (std::uintptr_t small : {1u, 2u, 8u, 0x1000u}) {
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueEx(reinterpret_cast<HKEY>(small), L"V", nullptr, nullptr, nullptr, &size),
                  ERROR_INVALID_HANDLE)
            << small;
    }
}

TEST_F(RegistryTest, ErrorNumbersOfTheDispatchTable)
{
    HKEY key = createUserKey(L"Software\\E");
    BYTE data[4];
    // A data buffer without a size pointer is refused, since the call cannot know how much room
    // there is.
    EXPECT_EQ(RegQueryValueEx(key, L"V", nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
    // Without a handle, deleting a value reports that it was not found, while deleting a key
    // reports a bad parameter. The narrow forms behave the same.
    EXPECT_EQ(RegDeleteValueW(nullptr, L"V"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(nullptr, L"V"), ERROR_INVALID_PARAMETER);
    // The null and the empty name clear the default value, which a new key does not have.
    EXPECT_EQ(RegDeleteValueW(key, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(key, L""), ERROR_FILE_NOT_FOUND);
    // "@" is how the hive spells the default value. As a name from the caller it is refused with
    // an error of its own, so that it cannot be mistaken for a value that is merely missing.
    EXPECT_EQ(RegDeleteValueW(key, L"@"), ERROR_NOT_FOUND);
    // Four bytes are supplied, so it is the type REG_NONE that is refused here and not the data.
    EXPECT_EQ(RegSetValueExW(key, L"V", 0, REG_NONE, data, 4), ERROR_INVALID_PARAMETER);
    wchar_t name[8];
    DWORD nameSize = 8;
    // A new key has no subkeys, so index 0 is already past the end.
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueEx(key, L"Missing", nullptr, nullptr, data, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryTest, QueryInfoAskedForNothingItComputesWritesNothing)
{
    HKEY key = createUserKey(L"Software\\I");
    wchar_t keyClass[4] = {L'c', 0};
    // The starting values make a write visible: 77 and the letter c must survive although both
    // class arguments are given, while the 22 in the time must be replaced.
    DWORD classSize = 77;
    FILETIME lastWrite{11, 22};
    EXPECT_EQ(RegQueryInfoKeyW(key, keyClass, &classSize, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, &lastWrite),
              ERROR_SUCCESS);
    EXPECT_EQ(classSize, 77u);
    EXPECT_EQ(keyClass[0], L'c');
    EXPECT_NE(lastWrite.dwHighDateTime, 22u) << "the last-write time is always written";
    RegCloseKey(key);
}

// A subkey created through a key handle is the key of the handle's path and the subkey, in the
// letter case the creation asks for, whatever the handle's own case and its own option.
TEST_F(RegistryTest, SubkeysCreatedThroughAHandleAreThoseOfItsPath)
{
    RegCloseKey(createUserKey(L"Software\\Mixed"));
    HKEY opened = nullptr;
    // The hive stores this key as SOFTWARE/MIXED, but the handle remembers the path as it was
    // given here. The two spellings are what the rows below tell apart.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Mixed", 0, KEY_ALL_ACCESS, &opened), ERROR_SUCCESS);
    HKEY kept = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Kept\\Case", 0, nullptr, VARNOTH_REG_OPTION_CASE_SENSITIVE, 0,
                              nullptr, &kept, nullptr),
              ERROR_SUCCESS);
    struct Row {
        HKEY parent;
        const wchar_t* subKey;
        DWORD options;
        const char* key;
    };
    // Without the option the whole path is folded, the parent's part included, so Below under
    // Kept/Case becomes KEPT/CASE/BELOW. With it, both parts stay as they are and Kept/Case/Below
    // is a second, separate key. The empty subkey stands for the parent itself, again in folded
    // form.
    const Row rows[] = {
        {opened, L"Plain", 0, "HKEY_CURRENT_USER/SOFTWARE/MIXED/PLAIN"},
        {opened, L"Own\\Case", VARNOTH_REG_OPTION_CASE_SENSITIVE, "HKEY_CURRENT_USER/Software/Mixed/Own/Case"},
        {opened, L"", 0, "HKEY_CURRENT_USER/SOFTWARE/MIXED"},
        {kept, L"Below", 0, "HKEY_CURRENT_USER/KEPT/CASE/BELOW"},
        {kept, L"Below", VARNOTH_REG_OPTION_CASE_SENSITIVE, "HKEY_CURRENT_USER/Kept/Case/Below"},
    };
    for (const Row& row : rows) {
        HKEY created = nullptr;
        ASSERT_EQ(RegCreateKeyExW(row.parent, row.subKey, 0, nullptr, row.options, 0, nullptr, &created, nullptr),
                  ERROR_SUCCESS);
        // Even the empty subkey gives a new handle, so closing the result in this loop leaves the
        // parent open for the rows that follow.
        EXPECT_NE(created, row.parent);
        EXPECT_EQ(static_cast<CRegSettings*>(created)->key(), QString(row.key));
        setText(created, L"V", L"written");
        EXPECT_EQ(RegCloseKey(created), ERROR_SUCCESS);
    }
    EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(kept), ERROR_SUCCESS);
    OnRegistryTerminate();
    const auto delta = readHive(deltaPath());
    // The "@" entry shows that the key itself was made, and V that a write through the new handle
    // went to the same path. The two spellings of Below must both be there, neither having
    // replaced the other.
    for (const Row& row : rows)
        EXPECT_TRUE(delta.contains(QString(row.key) + "/@") && delta.contains(QString(row.key) + "/V")) << row.key;
}

// Keys of the base file, created and deleted through a handle: a deletion hides what the base
// holds with markers in the delta file, a creation afterwards brings back the key only, and a key
// the delta alone held leaves nothing behind.
TEST_F(RegistryTest, BaseFileKeysComeAndGoThroughMarkers)
{
    const QString based = "HKEY_CURRENT_USER/SOFTWARE/BASED";
    // The base file is in place before the first registry call of this test. Based exists there
    // with one value, and the delta file starts out without entries.
    writeHive(basePath(), {{"HKEY_CURRENT_USER/@", QVariant()},
                           {"HKEY_CURRENT_USER/SOFTWARE/@", QVariant()},
                           {based + "/@", QVariant()},
                           {based + "/V", QString("from base")}});
    HKEY software = createUserKey(L"Software");
    // The handle is closed again at once, since only the effect of the creation on the hive is of
    // interest.
    const auto createAndClose = [software](const wchar_t* name) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(software, name, 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    };
    // Saves first, then gives back the whole delta file. Comparing the full map also catches
    // entries that should not be there. Flushing instead of shutting down keeps the software
    // handle usable for the next step.
    const auto deltaNow = [&] {
        EXPECT_EQ(RegFlushKey(software), ERROR_SUCCESS);
        return readHive(deltaPath());
    };
    createAndClose(L"Based");
    EXPECT_EQ(text(HKEY_CURRENT_USER, L"Software\\Based", L"V").second, L"from base");
    EXPECT_EQ(deltaNow(), QSettings::SettingsMap{}) << "a key the base holds is not written again";

    // A marker is an ordinary entry in the delta file that stands in for one the base holds. The
    // base file is not edited, so each of its entries below the deleted key needs one: "@" for the
    // key and V for the value.
    const QString marker = QString(varnoth::stores::kRemovedMarker);
    EXPECT_EQ(RegDeleteKeyW(software, L"Based"), ERROR_SUCCESS);
    EXPECT_EQ(text(HKEY_CURRENT_USER, L"Software\\Based", L"V").first, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(deltaNow(), (QSettings::SettingsMap{{based + "/@", marker}, {based + "/V", marker}}));

    // Creating the key again drops only the marker on "@". The one on V stays, for without it the
    // old text from the base file would come back with the key.
    createAndClose(L"Based");
    EXPECT_EQ(text(HKEY_CURRENT_USER, L"Software\\Based", L"V").first, ERROR_FILE_NOT_FOUND) << "its value stays gone";
    HKEY back = nullptr;
    EXPECT_EQ(RegOpenKeyExW(software, L"Based", 0, KEY_READ, &back), ERROR_SUCCESS) << "the key is back";
    EXPECT_EQ(RegCloseKey(back), ERROR_SUCCESS);
    EXPECT_EQ(deltaNow(), (QSettings::SettingsMap{{based + "/V", marker}}));

    // Transient exists in the delta file alone, so deleting it takes its entries out and needs no
    // marker. Deleting Based again restores the marker on "@" beside the one still on V, and the
    // map is the same as after the first deletion.
    createAndClose(L"Transient");
    EXPECT_EQ(RegDeleteKeyW(software, L"Transient"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(software, L"Based"), ERROR_SUCCESS);
    EXPECT_EQ(deltaNow(), (QSettings::SettingsMap{{based + "/@", marker}, {based + "/V", marker}}));
    EXPECT_EQ(RegCloseKey(software), ERROR_SUCCESS);
}

TEST_F(RegistryTest, CreatingAnExistingKeyGivesASecondIndependentHandle)
{
    HKEY first = createUserKey(L"Software\\Twice");
    HKEY second = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Twice", 0, nullptr, 0, 0, nullptr, &second, &disposition),
              ERROR_SUCCESS);
    // Each creation gives a separate object, so closing one handle cannot pull the key away from
    // the other.
    EXPECT_NE(first, second);
    EXPECT_EQ(RegCloseKey(first), ERROR_SUCCESS);
    const auto text = wide(L"still usable");
    // The write comes after the first handle is closed. If the two shared an object, this call
    // would be refused.
    EXPECT_EQ(RegSetValueExW(second, L"V", 0, REG_SZ, text.data(), DWORD(text.size())), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(second), ERROR_SUCCESS);
}

TEST_F(RegistryTest, GetValueThroughASubkeyLeavesNoHandleOpen)
{
    HKEY key = createUserKey(L"Software\\G\\A");
    const DWORD value = 42;
    RegSetValueExW(key, L"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\G", 0, 0, &parent), ERROR_SUCCESS);
    DWORD out = 0, size = 4, type = 0;
    // The subkey is looked up relative to the parent handle, so the caller need not open A. The
    // size of 4 going in is exactly what the number needs.
    ASSERT_EQ(RegGetValue(parent, L"A", L"V", RRF_RT_ANY, &type, &out, &size), ERROR_SUCCESS);
    EXPECT_EQ(out, 42u);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    // A missing subkey gives the same error as a missing value, so the caller cannot tell the two
    // apart from it.
    EXPECT_EQ(RegGetValue(parent, L"Missing", L"V", 0, &type, &out, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(parent);
}

TEST_F(RegistryTest, PathsLongerThanTheBufferAreRefusedAndNothingIsWritten)
{
    // A full entry path may have at most 1023 characters, the length checked at the end. A subkey
    // of 1100 is over that before the root's name is added.
    const std::wstring longPath(1100, L'p');
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, longPath.c_str(), &key), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, longPath.c_str(), 0, 0, &key), ERROR_INVALID_PARAMETER);
    // The root's name and its slash take 18 characters, so this key comes to 1008 and is accepted.
    // Another slash and 40 characters for the value name make 1049, so the limit must be checked
    // on the joined path and not on each part.
    HKEY near = createUserKey(std::wstring(990, L'n').c_str());
    // The data is four bytes of a local variable, used only because they can be read.
    EXPECT_EQ(RegSetValueExW(near, std::wstring(40, L'v').c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&key), 4),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(near);
    OnRegistryTerminate();
    // Looks at the length of each saved entry, the accepted key of 1008 characters among them.
    for (const QString& entry : readHive(deltaPath()).keys())
        EXPECT_LE(entry.size(), 1023) << entry.left(40).toStdString();
}

TEST_F(RegistryTest, ReadOnlyMachineHiveRefusesDeletionButHandsOutKeys)
{
    writeHive(machinePath(), {{"HKEY_LOCAL_MACHINE/@", QVariant()}, {"HKEY_LOCAL_MACHINE/OLD/@", QVariant()}});
    // The key exists, so the refusal is about changing the machine's hive and not about a missing
    // name.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Old"), ERROR_ACCESS_DENIED);
    HKEY key = nullptr;
    // The creation reports success and hands out a handle, but the key is not added to the
    // read-only hive, as the open below shows. A successful creation here therefore does not mean
    // that others can find the key.
    EXPECT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, L"New", &key), ERROR_SUCCESS);
    ASSERT_NE(key, nullptr);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"New", 0, 0, &key), ERROR_FILE_NOT_FOUND);
    // Reading is not restricted: a key that is in the file opens normally.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Old", 0, 0, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

// Without a usable default folder the machine hive is kept in memory: it can be changed in
// machine-edit mode, and each save of it fails, logged.
TEST_F(RegistryTest, MachineHiveWithoutAUsableFolderIsKeptInMemory)
{
    set("MORV_HKLM_FULLPATH", std::nullopt);
    set("XDG_CONFIG_DIRS", mDir.path("no-shared-folder").toStdString());
    // Nor can the default data folder be made: a file stands where it would be.
    testing_support::writeFile(mDir.path("not-a-folder"), "x");
    set("XDG_DATA_HOME", mDir.path("not-a-folder/data").toStdString());
    set("QUARN_MORV_LMEDITMODE", "1");
    // The capture starts before the first registry call, so that a message logged while the hive
    // is being set up is caught too.
    LogCapture log;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, L"X", &key), ERROR_SUCCESS);
    // The creation worked in memory, but there is no file to save to. The failure comes out with
    // the flush, and the key can still be closed normally afterwards.
    EXPECT_EQ(RegFlushKey(key), ERROR_CANTWRITE);
    RegCloseKey(key);
    EXPECT_TRUE(log.containsText("kept in memory only"));
}

// ---- Names made of separators, and the key itself through the empty name

// HKEY_CURRENT_USER\Software\Seed with a value, a default value and a subkey, saved.
class SeededRegistry : public RegistryTest {
protected:
    void SetUp() override
    {
        // The handle stays open through the test and is the one the deletions and opens are tried
        // on. No case option is given, so the key is stored as SOFTWARE/SEED.
        mKey = createUserKey(L"Software\\Seed");
        const auto text = wide(L"kept");
        ASSERT_EQ(RegSetValueExW(mKey, L"V", 0, REG_SZ, text.data(), DWORD(text.size())), ERROR_SUCCESS);
        // A null name sets the default value, so the key's "@" entry holds a text as well. A
        // deletion that cleared only the default value would show up in the comparison.
        ASSERT_EQ(RegSetValueExW(mKey, nullptr, 0, REG_SZ, text.data(), DWORD(text.size())), ERROR_SUCCESS);
        RegCloseKey(createUserKey(L"Software\\Seed\\CHILD"));
        // The file has to be written before it can be copied into mSaved.
        ASSERT_EQ(RegFlushKey(mKey), ERROR_SUCCESS);
        mSaved = readHive(deltaPath());
        // Guards the comparison itself: if nothing had been saved, an empty snapshot would match
        // an empty file and the tests would pass without proving anything.
        ASSERT_TRUE(mSaved.contains("HKEY_CURRENT_USER/SOFTWARE/SEED/V"));
    }
    // The result is not checked, so a test that has closed mKey may leave it null. A test must not
    // leave a closed handle here, as it would be closed a second time.
    void TearDown() override { RegCloseKey(mKey); }

    // What is on disk after a save, and what a fresh handle sees, are as they were.
    void expectUnchanged(const std::string& what)
    {
        // Saving brings a change that so far exists only in memory out to the file, where the
        // comparison can see it.
        ASSERT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
        EXPECT_EQ(readHive(deltaPath()), mSaved) << what;
        HKEY fresh = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Seed\\CHILD", 0, 0, &fresh), ERROR_SUCCESS) << what;
        RegCloseKey(fresh);
        DWORD size = 0;
        // With a null buffer only the presence of V is tested; its text is covered by the
        // comparison of the files.
        EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Seed", L"V", 0, nullptr, nullptr, &size), ERROR_SUCCESS)
            << what;
    }

    // Owned by the fixture and closed in TearDown.
    HKEY mKey = nullptr;
    // The whole hive as it was after SetUp, so that added entries count as a difference just as
    // lost ones do.
    QSettings::SettingsMap mSaved;
};

// Separators only, also where a NUL cuts the rest of the name off.
const std::wstring kSeparatorNames[] = {L"/", L"\\", L"\\/\\", L"//", std::wstring(L"\\\0CHILD", 7),
                                        std::wstring(L"/\0V", 3)};

// Going through c_str() stops at the first zero, as a function taking a plain C string would. The
// seven characters of the name with CHILD behind the zero thus become a single backslash, and the
// CHILD part is never seen.
std::string narrowOf(const std::wstring& name) { return QString::fromWCharArray(name.c_str()).toStdString(); }

TEST_F(SeededRegistry, SeparatorOnlyNamesAreRefusedByEveryDeletionAndDeleteNothing)
{
    VirtualRegistry strategy;
    struct Deletion {
        const char* name;
        // Both spellings of the name are passed, and an entry uses the one its function takes.
        std::function<LONG(HKEY key, const wchar_t* wideName, const char* narrowName)> call;
    };
    // The list runs through the wide and narrow calls and the two older layers with their own
    // result types, whose numbers are cast to LONG for the comparison. The key-value forms get a
    // null or empty subkey, so the separators arrive as the value name.
    const Deletion deletions[] = {
        {"RegDeleteKeyW", [](HKEY k, const wchar_t* n, const char*) { return RegDeleteKeyW(k, n); }},
        {"RegDeleteKeyEx", [](HKEY k, const wchar_t* n, const char*) { return RegDeleteKeyEx(k, n, 0, 0); }},
        {"RegDeleteKeyExW", [](HKEY k, const wchar_t* n, const char*) { return RegDeleteKeyExW(k, n, 0, 0); }},
        {"RegDeleteKeyA", [](HKEY k, const wchar_t*, const char* n) { return RegDeleteKeyA(k, n); }},
        {"RegDeleteKeyExA", [](HKEY k, const wchar_t*, const char* n) { return RegDeleteKeyExA(k, n, 0, 0); }},
        {"RegDeleteTreeW", [](HKEY k, const wchar_t* n, const char*) { return RegDeleteTreeW(k, n); }},
        {"RegDeleteTreeA", [](HKEY k, const wchar_t*, const char* n) { return RegDeleteTreeA(k, n); }},
        {"RegDeleteValueW", [](HKEY k, const wchar_t* n, const char*) { return RegDeleteValueW(k, n); }},
        {"RegDeleteValueA", [](HKEY k, const wchar_t*, const char* n) { return RegDeleteValueA(k, n); }},
        {"RegDeleteKeyValue", [](HKEY k, const wchar_t* n, const char*) { return RegDeleteKeyValue(k, nullptr, n); }},
        {"RegDeleteKeyValueW", [](HKEY k, const wchar_t* n, const char*) { return RegDeleteKeyValueW(k, L"", n); }},
        {"RegDeleteKeyValueA", [](HKEY k, const wchar_t*, const char* n) { return RegDeleteKeyValueA(k, nullptr, n); }},
        {"QvVirtualRegDeleteKey", [](HKEY k, const wchar_t* n, const char*) { return LONG(QvVirtualRegDeleteKey(k, n)); }},
        {"QvVirtualRegDeleteValue", [](HKEY k, const wchar_t* n, const char*) { return LONG(QvVirtualRegDeleteValue(k, n)); }},
        {"StrategyRegDeleteKey",
         [&](HKEY k, const wchar_t* n, const char*) { return LONG(strategy.StrategyRegDeleteKey(k, n, false)); }},
        {"StrategyRegDeleteValue",
         [&](HKEY k, const wchar_t* n, const char*) { return LONG(strategy.StrategyRegDeleteValue(k, n)); }},
    };
    for (const std::wstring& name : kSeparatorNames) {
        const std::string narrow = narrowOf(name);
        for (const Deletion& deletion : deletions) {
            // The root is tried as well because the damage there would be greatest. With its
            // separators stripped the name is empty, and an empty name can mean the key itself: a
            // deletion that took it so would remove Seed, or aim at the whole user hive.
            for (HKEY key : {mKey, HKEY_CURRENT_USER}) {
                const std::string what = std::string(deletion.name) + "(" + (key == mKey ? "key" : "root") + ", \"" +
                                         narrow + "\")";
                EXPECT_EQ(deletion.call(key, name.c_str(), narrow.c_str()), ERROR_NOT_FOUND) << what;
            }
        }
    }
    // One comparison after the loops is enough, since nothing in them puts back what a deletion
    // had taken.
    expectUnchanged("after every deletion");
    DWORD size = 0;
    // Deleting a key also marks its open handles. This handle still answering shows that no
    // refused deletion marked it by mistake.
    EXPECT_EQ(RegQueryValueExW(mKey, L"V", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS) << "the handle still works";
}

TEST_F(SeededRegistry, SeparatorOnlyNamesOpenAndCreateTheKeyItselfAndCreateNothing)
{
    // The creations below fold their path to upper case, and this path is already in that form, so
    // one expected text serves for open and create.
    const QString seed = static_cast<CRegSettings*>(mKey)->key();
    for (const std::wstring& name : kSeparatorNames) {
        const std::string what = narrowOf(name);
        HKEY opened = nullptr;
        // Opening reads a name of separators as the empty name, which stands for the key itself.
        // That does no harm here, unlike in a deletion, where the same name is refused.
        ASSERT_EQ(RegOpenKeyExW(mKey, name.c_str(), 0, 0, &opened), ERROR_SUCCESS) << what;
        EXPECT_EQ(static_cast<CRegSettings*>(opened)->key(), seed) << what;
        RegCloseKey(opened);
        ASSERT_EQ(RegOpenKeyExA(mKey, what.c_str(), 0, 0, &opened), ERROR_SUCCESS) << what;
        EXPECT_EQ(static_cast<CRegSettings*>(opened)->key(), seed) << what;
        RegCloseKey(opened);
        ASSERT_EQ(RegCreateKeyExW(mKey, name.c_str(), 0, nullptr, 0, 0, nullptr, &opened, nullptr), ERROR_SUCCESS)
            << what;
        EXPECT_EQ(static_cast<CRegSettings*>(opened)->key(), seed) << what;
        RegCloseKey(opened);
        ASSERT_EQ(RegCreateKeyA(mKey, what.c_str(), &opened), ERROR_SUCCESS) << what;
        EXPECT_EQ(static_cast<CRegSettings*>(opened)->key(), seed) << what;
        RegCloseKey(opened);
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, 0, &opened), ERROR_SUCCESS) << what;
        // The root's own key keeps the slash at the end of its path, while the paths of other keys
        // have none.
        EXPECT_EQ(static_cast<CRegSettings*>(opened)->key(), "HKEY_CURRENT_USER/") << what;
        RegCloseKey(opened);
        ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, name.c_str(), &opened), ERROR_SUCCESS) << what;
        EXPECT_EQ(static_cast<CRegSettings*>(opened)->key(), "HKEY_CURRENT_USER/") << what;
        RegCloseKey(opened);
    }
    // A creation that took a separator for a real name would have left an extra entry in the file.
    expectUnchanged("after opening and creating");
}

TEST_F(SeededRegistry, NullOrEmptySubkeyOpensTheKeyItself)
{
    // The starting handle is kept beside the call, so that the result can be compared with it.
    struct Row {
        const char* name;
        HKEY from;
        std::function<LONG(HKEY, PHKEY)> open;
        const char* path;
    };
    const Row rows[] = {
        {"RegOpenKeyExW_null", mKey, [](HKEY k, PHKEY r) { return RegOpenKeyExW(k, nullptr, 0, 0, r); },
         "HKEY_CURRENT_USER/SOFTWARE/SEED"},
        {"RegOpenKeyExW_empty", mKey, [](HKEY k, PHKEY r) { return RegOpenKeyExW(k, L"", 0, 0, r); },
         "HKEY_CURRENT_USER/SOFTWARE/SEED"},
        {"RegOpenKeyA_null", mKey, [](HKEY k, PHKEY r) { return RegOpenKeyA(k, nullptr, r); },
         "HKEY_CURRENT_USER/SOFTWARE/SEED"},
        {"RegOpenKeyExW_null_root", HKEY_CURRENT_USER,
         [](HKEY k, PHKEY r) { return RegOpenKeyExW(k, nullptr, 0, 0, r); }, "HKEY_CURRENT_USER/"},
    };
    for (const Row& row : rows) {
        HKEY opened = nullptr;
        ASSERT_EQ(row.open(row.from, &opened), ERROR_SUCCESS) << row.name;
        // A handle of its own can be closed without closing the one it was opened from. If the
        // same one came back, the close below would leave mKey stale.
        EXPECT_NE(opened, row.from) << row.name << ": a handle of its own";
        EXPECT_EQ(static_cast<CRegSettings*>(opened)->key(), row.path) << row.name;
        EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS) << row.name;
    }
    EXPECT_EQ(RegCloseKey(mKey), ERROR_SUCCESS) << "the first handle is still open";
    // TearDown closes mKey, so it gets a valid handle again. Seed already exists, and creating it
    // once more adds nothing to the hive, as the comparison right after shows.
    mKey = createUserKey(L"Software\\Seed");
    expectUnchanged("after opening");
}

TEST_F(SeededRegistry, DeletingTheKeyItselfLeavesItsHandlesRefusingAllButClosing)
{
    HKEY other = nullptr, child = nullptr;
    // The three handles reach the deletion in different ways: other was opened by its own path in
    // mixed case, child lies below the key, and mKey is the one the deletion is called on.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Seed", 0, 0, &other), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(mKey, L"CHILD", 0, 0, &child), ERROR_SUCCESS);
    // The name begins with the same letters as the deleted key, so a comparison by plain prefix
    // would take it along.
    HKEY sibling = createUserKey(L"Software\\SeedSibling");
    // The empty name stands for the key behind the handle. A null name is refused instead.
    ASSERT_EQ(RegDeleteKeyW(mKey, L""), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    // The slash at the end of the prefix keeps SEEDSIBLING out of the check while covering the
    // key's own "@", its values and CHILD.
    for (const QString& entry : readHive(deltaPath()).keys())
        EXPECT_FALSE(entry.startsWith("HKEY_CURRENT_USER/SOFTWARE/SEED/")) << entry.toStdString();
    EXPECT_TRUE(readHive(deltaPath()).contains("HKEY_CURRENT_USER/SOFTWARE/SEEDSIBLING/@"));

    const auto text = wide(L"x");
    // A deleted key has its own error, different from that of a handle that is not open. The
    // object stays alive until the caller closes it, so the close succeeds once, and only after
    // that is the handle invalid.
    for (HKEY deleted : {mKey, other, child}) {
        DWORD size = 0, nameSize = 8;
        wchar_t name[8];
        HKEY result = nullptr;
        EXPECT_EQ(RegQueryValueExW(deleted, L"V", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
        EXPECT_EQ(RegSetValueExW(deleted, L"V", 0, REG_SZ, text.data(), 8), ERROR_KEY_DELETED);
        EXPECT_EQ(RegEnumKeyExW(deleted, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
        EXPECT_EQ(RegEnumValueW(deleted, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
        EXPECT_EQ(RegOpenKeyExW(deleted, L"CHILD", 0, 0, &result), ERROR_KEY_DELETED);
        // A creation below the deleted key must fail too, since otherwise the key would come back
        // as the parent of the new one.
        EXPECT_EQ(RegCreateKeyW(deleted, L"NEW", &result), ERROR_KEY_DELETED);
        EXPECT_EQ(RegDeleteKeyW(deleted, L""), ERROR_KEY_DELETED);
        EXPECT_EQ(RegDeleteTreeW(deleted, nullptr), ERROR_KEY_DELETED);
        EXPECT_EQ(RegFlushKey(deleted), ERROR_KEY_DELETED);
        EXPECT_EQ(RegQueryInfoKeyW(deleted, nullptr, nullptr, nullptr, &size, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
                  ERROR_KEY_DELETED);
        EXPECT_EQ(RegCloseKey(deleted), ERROR_SUCCESS);
        EXPECT_EQ(RegCloseKey(deleted), ERROR_INVALID_HANDLE);
    }
    // The loop has closed this handle, and clearing it keeps TearDown from closing it again.
    mKey = nullptr;
    EXPECT_EQ(RegSetValueExW(sibling, L"V", 0, REG_SZ, text.data(), 8), ERROR_SUCCESS) << "a sibling is untouched";
    RegCloseKey(sibling);
    OnRegistryTerminate();
    // Looked at once more after the final save: none of the refused calls has brought the key
    // back.
    EXPECT_FALSE(readHive(deltaPath()).contains("HKEY_CURRENT_USER/SOFTWARE/SEED/@"));
}

// Deletion marks the handles of the key it removed, as the hive spells it, and no other.
TEST_F(RegistryTest, DeletionMarksOnlyTheHandlesOfTheDeletedKey)
{
    // Returns the open handle, which the caller has to close. The case option is what lets two
    // names that differ only in case stand side by side.
    auto createCaseSensitive = [](const wchar_t* path) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, VARNOTH_REG_OPTION_CASE_SENSITIVE, 0, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    };
    // Name and name are two keys in the hive. Comparing handles without regard to case would mark
    // both when one is deleted.
    HKEY upper = createCaseSensitive(L"Cs\\Name");
    HKEY lower = createCaseSensitive(L"Cs\\name");
    // SeedMore tests the other mistake, that of matching the start of a name without looking for
    // the separator after it.
    HKEY longer = createUserKey(L"Software\\SeedMore");
    HKEY deleted = createUserKey(L"Software\\Seed");
    HKEY below = createUserKey(L"Software\\Seed\\Below");
    EXPECT_EQ(RegDeleteKeyW(upper, L""), ERROR_SUCCESS);
    // The path is given in mixed case, while the hive holds it as SOFTWARE/SEED. The marking has
    // to follow the stored spelling to reach the two handles.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Seed"), ERROR_SUCCESS) << "through the root";
    const DWORD value = 1;
    // A write tells a marked handle from a live one. Only the deleted Name, Seed and the key below
    // Seed refuse it; the two that merely look similar accept it.
    EXPECT_EQ(RegSetValueExW(upper, L"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_KEY_DELETED);
    EXPECT_EQ(RegSetValueExW(lower, L"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(longer, L"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(deleted, L"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_KEY_DELETED);
    EXPECT_EQ(RegSetValueExW(below, L"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_KEY_DELETED);
    // Closing works for marked and unmarked handles alike.
    for (HKEY key : {upper, lower, longer, deleted, below})
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    OnRegistryTerminate();
    const auto disk = readHive(deltaPath());
    EXPECT_FALSE(disk.contains("HKEY_CURRENT_USER/Cs/Name/@"));
    // The writes that were accepted must reach the disk, and the refused ones must leave nothing
    // there.
    EXPECT_TRUE(disk.contains("HKEY_CURRENT_USER/Cs/name/V"));
    EXPECT_FALSE(disk.contains("HKEY_CURRENT_USER/SOFTWARE/SEED/V"));
    EXPECT_TRUE(disk.contains("HKEY_CURRENT_USER/SOFTWARE/SEEDMORE/V"));
}

TEST_F(SeededRegistry, TheEmptyKeyNameDeletesNoRootAndTheDefaultEntryNoValue)
{
    HKEY rootKey = nullptr;
    // An opened handle of the root is a different case from the root constant, and neither may be
    // used to delete the root itself.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"", 0, 0, &rootKey), ERROR_SUCCESS);
    struct Row {
        const char* name;
        std::function<LONG()> call;
        LONG result;
    };
    // What counts is the last part of the path: CHILD\@ names the "@" entry, and a separator after
    // it does not hide that. In CHILD@ the sign is just a letter of a longer name; no such key
    // exists, and the deletion reports success without changing anything. A null key name is
    // refused, unlike the empty one.
    const Row rows[] = {
        {"RegDeleteKeyW(root, \"\")", [] { return RegDeleteKeyW(HKEY_CURRENT_USER, L""); }, ERROR_NOT_FOUND},
        {"RegDeleteKeyExW(root, \"\")", [] { return RegDeleteKeyExW(HKEY_CURRENT_USER, L"", 0, 0); }, ERROR_NOT_FOUND},
        {"RegDeleteKeyA(machine root, \"\")", [] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""); }, ERROR_NOT_FOUND},
        {"RegDeleteKeyW(root's own key, \"\")", [&] { return RegDeleteKeyW(rootKey, L""); }, ERROR_NOT_FOUND},
        {"RegDeleteKeyW(key, null)", [&] { return RegDeleteKeyW(mKey, nullptr); }, ERROR_NOT_FOUND},
        {"RegDeleteValueW(key, \"@\")", [&] { return RegDeleteValueW(mKey, L"@"); }, ERROR_NOT_FOUND},
        {"RegDeleteValueA(key, \"@\")", [&] { return RegDeleteValueA(mKey, "@"); }, ERROR_NOT_FOUND},
        {"RegDeleteKeyValueW(key, null, \"@\")", [&] { return RegDeleteKeyValueW(mKey, nullptr, L"@"); },
         ERROR_NOT_FOUND},
        {"RegDeleteKeyValueA(root, Software\\Seed, \"@\")",
         [] { return RegDeleteKeyValueA(HKEY_CURRENT_USER, "Software\\Seed", "@"); }, ERROR_NOT_FOUND},
        {"RegDeleteKeyW(key, CHILD\\@)", [&] { return RegDeleteKeyW(mKey, L"CHILD\\@"); }, ERROR_NOT_FOUND},
        {"RegDeleteKeyW(key, CHILD\\@\\)", [&] { return RegDeleteKeyW(mKey, L"CHILD\\@\\"); }, ERROR_NOT_FOUND},
        {"RegDeleteKeyW(key, @/)", [&] { return RegDeleteKeyW(mKey, L"@/"); }, ERROR_NOT_FOUND},
        {"RegDeleteKeyW(key, CHILD@), no such key", [&] { return RegDeleteKeyW(mKey, L"CHILD@"); }, ERROR_SUCCESS},
        {"QvVirtualRegDeleteValue(key, \"@\")", [&] { return LONG(QvVirtualRegDeleteValue(mKey, L"@")); },
         ERROR_NOT_FOUND},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.call(), row.result) << row.name;
    RegCloseKey(rootKey);
    expectUnchanged("after refused deletions");
}

TEST_F(RegistryTest, MachineScopeIsTheRootsAndTreeEmptyingChecksTheDefaultValueToo)
{
    // The only thing below this key is its default value, so the refusal that follows must come
    // from looking at the "@" entry and not just at named values or subkeys.
    writeHive(machinePath(), {{"HKEY_LOCAL_MACHINE/@", QVariant()}, {"HKEY_LOCAL_MACHINE/SOFTWARE/@", QString("dflt")}});
    HKEY machine = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, 0, &machine), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(machine, nullptr), ERROR_ACCESS_DENIED);
    wchar_t text[8] = {};
    DWORD size = sizeof text;
    // The text is read back because a tree deletion could have cleared the default value before it
    // reported the error.
    ASSERT_EQ(RegQueryValueExW(machine, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, L"dflt") << "the default value is still there";
    // Deleting the key itself through its handle is refused in the same way as emptying it.
    EXPECT_EQ(RegDeleteKeyW(machine, L""), ERROR_ACCESS_DENIED);
    RegCloseKey(machine);

    // The name of the machine root appears in this path, but the key belongs to the user. Whether
    // a key is the machine's must be decided by the root it starts from and not by searching the
    // whole path.
    HKEY user = createUserKey(L"Software\\HKEY_LOCAL_MACHINE_backup");
    RegCloseKey(createUserKey(L"Software\\HKEY_LOCAL_MACHINE_backup\\X"));
    EXPECT_FALSE(static_cast<CRegSettings*>(user)->IsLocalMachineScope());
    EXPECT_EQ(RegDeleteKeyW(user, L"X"), ERROR_SUCCESS) << "a user key, whatever its name holds";
    // With a null subkey this works on the contents of the key behind the handle, and for a user
    // key it is allowed.
    EXPECT_EQ(RegDeleteTreeW(user, nullptr), ERROR_SUCCESS);
    RegCloseKey(user);
    EXPECT_EQ(readHive(machinePath()).value("HKEY_LOCAL_MACHINE/SOFTWARE/@").toString(), "dflt");
}

// ---- RegGetValue's flags

TEST_F(RegistryTest, GetValueAppliesItsTypeFlags)
{
    HKEY key = createUserKey(L"Software\\Flags");
    const auto text = wide(L"abc");
    RegSetValueExW(key, L"S", 0, REG_SZ, text.data(), DWORD(text.size()));
    const DWORD dword = 7;
    RegSetValueExW(key, L"D", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4);
    const std::uint64_t qword = 9;
    RegSetValueExW(key, L"Q", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&qword), 8);
    // Both binary values are cut from these bytes: B4 has the width of a DWORD, B3 is one byte
    // short of it, and neither fits a QWORD.
    const BYTE four[] = {1, 2, 3, 4};
    RegSetValueExW(key, L"B4", 0, REG_BINARY, four, 4);
    RegSetValueExW(key, L"B3", 0, REG_BINARY, four, 3);
    RegCloseKey(key);

    // A zeroed of -2 makes neither check on the start of the buffer. Such rows rely on the
    // reported type and size, and on firstByte where one is given.
    struct Row {
        const char* name;
        const wchar_t* value;
        DWORD flags;
        DWORD declared;  // the caller's size, within a 24-byte buffer of 0xEE
        LONG result;
        DWORD type;      // 0: not written
        DWORD size;      // after the call
        int zeroed;      // bytes zeroed from the start (-1: the first byte is 0xEE)
        int firstByte = -1;  // the first byte delivered (-1: not checked)
    };
    // Windows reads the value before it refuses its type: the type and size are reported and the
    // data delivered, or zeroed under RRF_ZEROONFAILURE.
    const Row rows[] = {
        {"no_type_bit_restricts_nothing", L"D", 0, 16, ERROR_SUCCESS, REG_DWORD, 4, -2},
        {"sz_asked_dword_stored", L"D", RRF_RT_REG_SZ, 16, ERROR_UNSUPPORTED_TYPE, REG_DWORD, 4, -2, 7},
        {"sz_asked_dword_stored_zeroed", L"D", RRF_RT_REG_SZ | RRF_ZEROONFAILURE, 16, ERROR_UNSUPPORTED_TYPE, REG_DWORD,
         4, 16},
        {"refused_and_too_small", L"S", RRF_RT_REG_DWORD, 8, ERROR_UNSUPPORTED_TYPE, REG_SZ, 16, -1},
        {"dword", L"D", RRF_RT_REG_DWORD, 16, ERROR_SUCCESS, REG_DWORD, 4, -2},
        {"rt_dword_takes_4_byte_binary", L"B4", RRF_RT_DWORD, 16, ERROR_SUCCESS, REG_BINARY, 4, -2},
        {"rt_dword_3_byte_binary_mismatch", L"B3", RRF_RT_DWORD, 16, ERROR_DATATYPE_MISMATCH, REG_BINARY, 3, -2, 1},
        {"rt_qword_4_byte_binary_mismatch", L"B4", RRF_RT_QWORD, 16, ERROR_DATATYPE_MISMATCH, REG_BINARY, 4, -2, 1},
        {"both_views", L"S", RRF_RT_ANY | RRF_SUBKEY_WOW6464KEY | RRF_SUBKEY_WOW6432KEY, 16, ERROR_INVALID_PARAMETER, 0,
         16, -1},
        {"rt_qword", L"Q", RRF_RT_QWORD, 16, ERROR_SUCCESS, REG_QWORD, 8, -2},
        {"binary_any_size", L"B3", RRF_RT_REG_BINARY, 16, ERROR_SUCCESS, REG_BINARY, 3, -2},
        {"any", L"S", RRF_RT_ANY, 16, ERROR_SUCCESS, REG_SZ, 16, -2},
        {"sz_with_wow64_view", L"S", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, 16, ERROR_SUCCESS, REG_SZ, 16, -2},
        {"expand_sz_needs_noexpand", L"S", RRF_RT_REG_EXPAND_SZ, 16, ERROR_INVALID_PARAMETER, 0, 16, -1},
        {"expand_sz_noexpand_text_reads_as_sz", L"S", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, 16, ERROR_UNSUPPORTED_TYPE,
         REG_SZ, 16, -2, 'a'},
        {"too_small_zeroed", L"S", RRF_RT_REG_SZ | RRF_ZEROONFAILURE, 8, ERROR_MORE_DATA, REG_SZ, 16, 8},
        {"missing_zeroed", L"None", RRF_RT_ANY | RRF_ZEROONFAILURE, 12, ERROR_FILE_NOT_FOUND, 0, 12, 12},
    };
    // In "refused_and_too_small" two errors apply, as S needs 16 bytes and only 8 are declared.
    // The type error is the one reported, the size still says 16, and with no room for the text
    // the buffer stays untouched. A binary value of the wrong width gives ERROR_DATATYPE_MISMATCH
    // instead, because its type was accepted and only its length was not.
    for (const Row& row : rows) {
        // The largest declared size is 16, so at least 8 bytes behind it must never change.
        BYTE buffer[24];
        std::memset(buffer, 0xEE, sizeof buffer);
        DWORD type = 0, size = row.declared;
        EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Flags", row.value, row.flags, &type, buffer, &size),
                  row.result)
            << row.name;
        EXPECT_EQ(type, row.type) << row.name;
        EXPECT_EQ(size, row.size) << row.name;
        // Zeroing covers the whole declared size and not just the length of the value. A refused
        // DWORD of 4 bytes with 16 declared leaves 16 zero bytes, and a missing value with 12
        // declared leaves 12.
        if (row.zeroed > 0) {
            for (int i = 0; i < row.zeroed; ++i)
                EXPECT_EQ(buffer[i], 0) << row.name << " byte " << i;
        } else if (row.zeroed == -1) {
            EXPECT_EQ(buffer[0], 0xEE) << row.name;
        }
        // Shows that the data was delivered although the call failed: 7 is the low byte of the
        // stored number, and 'a' that of the first wide character.
        if (row.firstByte >= 0) {
            EXPECT_EQ(buffer[0], row.firstByte) << row.name;
        }
        // The guard starts at the declared size or, if that is further on, at the end of what was
        // zeroed or reported. For "dword" that is max(4, 16) = 16, so bytes 16 to 23 are checked;
        // for "too_small_zeroed" it is max(8, 8) = 8.
        const std::size_t untouchedFrom = row.zeroed > 0 ? std::size_t(row.zeroed) : std::size_t(row.size);
        for (std::size_t i = std::max<std::size_t>(untouchedFrom, row.declared); i < sizeof buffer; ++i)
            EXPECT_EQ(buffer[i], 0xEE) << row.name << ": guard byte " << i;
    }
    char narrow[8];
    DWORD type = 0, size = sizeof narrow;
    EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, "Software\\Flags", "S", RRF_RT_REG_SZ, &type, narrow, &size), ERROR_SUCCESS);
    // The narrow form counts its own bytes: three letters and the terminator make 4, where the
    // wide form reports 16 for the same value.
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(narrow, "abc");
    // The last call left 4 here, so the full capacity is put back before the next one.
    size = sizeof narrow;
    EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, "Software\\Flags", "S", RRF_RT_REG_DWORD, &type, narrow, &size),
              ERROR_UNSUPPORTED_TYPE);
    VirtualRegistry strategy;
    // This interface counts in unsigned int, and its result has that type too, hence the cast in
    // the comparison. The type pointer may be null, and the flags are applied even then.
    unsigned int strategySize = 4, out = 0;
    EXPECT_EQ(strategy.StrategyRegGetValue(HKEY_CURRENT_USER, L"Software\\Flags", L"D", RRF_RT_REG_SZ, nullptr, &out,
                                           &strategySize),
              unsigned(ERROR_UNSUPPORTED_TYPE));
}

}  // namespace
