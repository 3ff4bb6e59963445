// Hive slots, termination, isolation, handles that outlive their store, and saving.
#include <gtest/gtest.h>

#include "api/registry_fixture.h"

#include <varnoth/RegistryLifetime.h>

#include <QFile>

namespace {

using testing_support::LogCapture;

TEST_F(RegistryTest, KeysOfOneHiveShareOneStore)
{
    HKEY a = createUserKey(L"A");
    HKEY b = createUserKey(L"B");
    // An open key's handle points to a CRegSettings, and comparing the store pointers shows that
    // both keys work on one object, not on two copies of the same data.
    EXPECT_EQ(static_cast<CRegSettings*>(a)->store(), static_cast<CRegSettings*>(b)->store());
    // The shared store is the one in the global slot for the user hive.
    EXPECT_EQ(static_cast<CRegSettings*>(a)->store(), gs_QSettings_HKCU);
    RegCloseKey(a);
    RegCloseKey(b);
}

TEST_F(RegistryTest, TerminationSavesTheUserHiveAndRefusesNewKeys)
{
    HKEY key = createUserKey(L"Software\\T");
    const auto text = wide(L"saved");
    RegSetValueExW(key, L"V", 0, REG_SZ, text.data(), DWORD(text.size()));
    RegCloseKey(key);
    // The handle is closed already, so closing a user key does not save, unlike closing the last
    // handle of an application hive.
    EXPECT_TRUE(readHive(deltaPath()).isEmpty()) << "changes stay in memory until saved";
    OnRegistryTerminate();
    EXPECT_EQ(readHive(deltaPath()).value("HKEY_CURRENT_USER/SOFTWARE/T/V"), QVariant("saved"));
    OnRegistryTerminate();  // a second call does nothing

    // Capturing starts after both terminations, so the message must come from the refused calls
    // below.
    LogCapture log;
    // Opening reports a missing key although the file now holds Software\T, while creating and
    // deleting report that they can't write.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\T", 0, 0, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, L"X", &key), ERROR_CANTWRITE);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"X"), ERROR_CANTWRITE);
    EXPECT_TRUE(log.contains(kLogError, "Registry has been terminated, all operations related registry will fail!"));
}

TEST_F(RegistryTest, MachineHiveIsSavedAtTerminationOnlyInMachineEditMode)
{
    // An entry "@" with no value makes the root exist with an empty default, which is enough for
    // it to be opened.
    writeHive(machinePath(), {{"HKEY_LOCAL_MACHINE/@", QVariant()}});
    const QByteArray before = testing_support::readFile(machinePath());
    HKEY key = nullptr;
    // An empty subkey opens the root itself and gives a real handle that has to be closed.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"", 0, 0, &key), ERROR_SUCCESS);
    const DWORD value = 1;
    RegSetValueExW(key, L"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
    OnRegistryTerminate();
    // The whole file is compared byte by byte, so even a rewrite with the same entries in another
    // form would fail.
    EXPECT_EQ(testing_support::readFile(machinePath()), before);
}

// The steps are those of the test above, but the mode is set before the machine root is first
// opened; setting it later would miss the creation of the store.
TEST_F(RegistryTest, MachineEditModeAtTerminationSavesTheMachineHive)
{
    writeHive(machinePath(), {{"HKEY_LOCAL_MACHINE/@", QVariant()}});
    set("QUARN_MORV_LMEDITMODE", "");  // the store takes its save rule when it is created
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"", 0, 0, &key), ERROR_SUCCESS);
    const DWORD value = 1;
    RegSetValueExW(key, L"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
    OnRegistryTerminate();
    EXPECT_EQ(readHive(machinePath()).value("HKEY_LOCAL_MACHINE/V"), QVariant(1));
}

TEST_F(RegistryTest, HandlesOutlivingTheirStoreRefuseEverythingButClosing)
{
    // Two handles go stale together: one is used and closed after the isolation, the other stays
    // open through the termination as well.
    HKEY user = createUserKey(L"Software\\Stale");
    HKEY other = createUserKey(L"Software\\Other");
    // Switching to the new place drops the store that both handles refer to.
    ASSERT_TRUE(isolateRegistryToNewRegPlace(mDir.path("isolated").toStdWString(), false));
    const auto text = wide(L"x");
    DWORD size = 0;
    wchar_t name[8];
    DWORD nameSize = 8;
    // 8 bytes are one character and its terminator, at four bytes for each wchar_t.
    EXPECT_EQ(RegSetValueExW(user, L"V", 0, REG_SZ, text.data(), 8), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueEx(user, L"V", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegEnumKeyExW(user, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteKeyW(user, L"X"), ERROR_INVALID_HANDLE);
    HKEY child = nullptr;
    EXPECT_EQ(RegOpenKeyExW(user, L"X", 0, 0, &child), ERROR_INVALID_HANDLE);
    // Closing must still work, since the handle outlives the store and the caller has no other way
    // to release it.
    EXPECT_EQ(RegCloseKey(user), ERROR_SUCCESS);
    OnRegistryTerminate();
    EXPECT_EQ(RegQueryValueEx(other, L"V", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(other), ERROR_SUCCESS);
}

TEST_F(RegistryTest, IsolationMovesLaterChangesToTheNewDeltaFile)
{
    // The handle is closed but nothing has been saved yet, so the key reaches the old file only
    // through the drop of the store.
    RegCloseKey(createUserKey(L"Before"));
    // The old store is saved before its file is copied; the other way round, Before would be
    // missing from the new file.
    ASSERT_TRUE(isolateRegistryToNewRegPlace(mDir.path("iso").toStdWString(), true));
    EXPECT_TRUE(readHive(deltaPath()).contains("HKEY_CURRENT_USER/BEFORE/@")) << "dropping the store saved it";
    RegCloseKey(createUserKey(L"After"));
    OnRegistryTerminate();
    // The path passed in is a folder, and the delta file gets a fixed name inside it.
    const auto isolated = readHive(mDir.path("iso/HKCU_V1.plist"));
    EXPECT_TRUE(isolated.contains("HKEY_CURRENT_USER/AFTER/@"));
    EXPECT_TRUE(isolated.contains("HKEY_CURRENT_USER/BEFORE/@")) << "the copy flag started it from the old file";
    EXPECT_FALSE(readHive(deltaPath()).contains("HKEY_CURRENT_USER/AFTER/@"));
}

TEST_F(RegistryTest, FailedIsolationStillDropsTheStoreAndKeepsTheDeltaPath)
{
    HKEY key = createUserKey(L"K");
    // An empty path is refused, but the store is gone by then, so the caller's handles are stale
    // even after a false result.
    EXPECT_FALSE(isolateRegistryToNewRegPlace(L"", false));
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(key, L"V", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    RegCloseKey(key);
    HKEY again = nullptr;
    // The key is found again because a new store is loaded from the unchanged delta path, where
    // the drop had saved it.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"K", 0, 0, &again), ERROR_SUCCESS);
    EXPECT_EQ(deltaHKCUFilePath, deltaPath());
    RegCloseKey(again);
}

TEST_F(RegistryTest, RemoveIsolateRegLeavesOpenKeysUsable)
{
    ASSERT_TRUE(isolateRegistryToNewRegPlace(mDir.path("iso").toStdWString(), true));
    HKEY key = createUserKey(L"K");
    // The isolated place is removed while a key in it is open. The write that follows must still
    // succeed, as it goes to the store in memory.
    EXPECT_TRUE(removeIsolateReg(mDir.path("iso").toStdWString()));
    const DWORD value = 3;
    EXPECT_EQ(RegSetValueExW(key, L"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(RegistryTest, FlushKeySavesTheHiveNow)
{
    HKEY key = createUserKey(L"Software\\F");
    const DWORD value = 9;
    RegSetValueExW(key, L"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    // Read while the key is still open and without termination, so the flush alone can have
    // written it.
    EXPECT_EQ(readHive(deltaPath()).value("HKEY_CURRENT_USER/SOFTWARE/F/V"), QVariant(9));
    // A predefined root can be flushed without being opened, but a null key and HKEY_USERS are bad
    // parameters.
    EXPECT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT_EQ(RegFlushKey(nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegFlushKey(HKEY_USERS), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

// A null or an empty subkey empties the key, which stays with an empty default, on disk too.
class DeleteTreeOfTheKeyItself : public RegistryTest, public ::testing::WithParamInterface<const wchar_t*> {};

// Runs once with a null and once with an empty subkey, and checks the result in memory, on disk
// and after reopening.
TEST_P(DeleteTreeOfTheKeyItself, EmptiesTheKeyAndKeepsIt)
{
    HKEY key = createUserKey(L"Tree");
    // Two levels deep, so the delete has to work through the whole tree below the key.
    RegCloseKey(createUserKey(L"Tree\\Sub\\Deep"));
    const auto text = wide(L"v");
    RegSetValueExW(key, L"V", 0, REG_SZ, text.data(), 8);
    RegSetValueExW(key, nullptr, 0, REG_SZ, text.data(), 8);
    ASSERT_EQ(RegDeleteTreeW(key, GetParam()), ERROR_SUCCESS);
    // Starting at 9 proves that the zeros below were stored by the call.
    DWORD subKeys = 9, values = 9;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    // The key's empty default does not count as a value, though the file keeps an "@" entry for
    // it.
    EXPECT_EQ(values, 0u);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    const auto disk = readHive(deltaPath());
    EXPECT_TRUE(disk.contains("HKEY_CURRENT_USER/TREE/@"));
    // The entry is there but holds no value: it marks that the key exists, while the text "v" set
    // as its default is gone.
    EXPECT_FALSE(disk.value("HKEY_CURRENT_USER/TREE/@").isValid());
    EXPECT_FALSE(disk.contains("HKEY_CURRENT_USER/TREE/V"));
    EXPECT_FALSE(disk.contains("HKEY_CURRENT_USER/TREE/SUB/@"));
    HKEY reopened = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Tree", 0, 0, &reopened), ERROR_SUCCESS);
    RegCloseKey(reopened);
    // Naming the key from its parent removes the key too, unlike the call above.
    EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Tree"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Tree", 0, 0, &reopened), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

// The test name depends on whether the pointer is null, not on the text: nullptr gives "null" and
// L"" gives "empty".
INSTANTIATE_TEST_SUITE_P(Subkey, DeleteTreeOfTheKeyItself, ::testing::Values(nullptr, L""),
                         [](const auto& info) { return std::string(info.param ? "empty" : "null"); });

}  // namespace
