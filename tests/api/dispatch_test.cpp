// Handles, dispatch and error numbers of the registry operations.
#include <gtest/gtest.h>

#include "api/registry_fixture.h"

#include <varnoth/QvVirtualReg.h>

#include <QFile>

#include <functional>

namespace {

using testing_support::LogCapture;

const HKEY kRefusedRoots[] = {HKEY_CLASSES_ROOT,     HKEY_USERS,      HKEY_PERFORMANCE_DATA,   HKEY_CURRENT_CONFIG,
                              HKEY_DYN_DATA,         HKEY_PERFORMANCE_TEXT, HKEY_PERFORMANCE_NLSTEXT};

TEST_F(RegistryTest, RootsAreTheSignExtendedWindowsValues)
{
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(HKEY_CURRENT_USER), std::uintptr_t(0xFFFFFFFF80000001ull));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(HKEY_PERFORMANCE_NLSTEXT), std::uintptr_t(0xFFFFFFFF80000060ull));
    for (HKEY root : kRefusedRoots)
        EXPECT_TRUE(IsFixKey(root));
    EXPECT_TRUE(IsFixKey(HKEY_CURRENT_USER));
    EXPECT_TRUE(IsFixKey(HKEY_LOCAL_MACHINE));
    EXPECT_FALSE(IsFixKey(reinterpret_cast<HKEY>(std::uintptr_t(0x80000001u))));
    EXPECT_FALSE(IsFixKey(nullptr));
}

// Every operation on a refused root: invalid parameter, and neither hive is written.
TEST_F(RegistryTest, RefusedRootsGiveInvalidParameterForEveryOperationAndWriteNothing)
{
    const auto text = wide(L"x");
    struct Operation {
        const char* name;
        std::function<LONG(HKEY)> call;
    };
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
    EXPECT_EQ(RegQueryValueEx(HKEY_CURRENT_USER, L"V", nullptr, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(HKEY_CURRENT_USER, L"V", 0, REG_SZ, text.data(), 8), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegEnumValueW(HKEY_CURRENT_USER, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\A"), ERROR_SUCCESS) << "deletion through a root works";
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\A", 0, 0, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, OpeningFindsCreatedKeysWhateverTheLetterCase)
{
    RegCloseKey(createUserKey(L"Software\\A"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\A", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(static_cast<CRegSettings*>(key)->key(), "HKEY_CURRENT_USER/Software/A");
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software\\a", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);

    key = reinterpret_cast<HKEY>(0x1234);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Never\\Created", 0, 0, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    key = reinterpret_cast<HKEY>(0x1234);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, 0, &key), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key, reinterpret_cast<HKEY>(0x1234)) << "left as it was";
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, nullptr, &key), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, CaseSensitiveOptionKeepsTheLetterCaseInTheHive)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"A\\B\\C", 0, nullptr, VARNOTH_REG_OPTION_CASE_SENSITIVE, 0, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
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
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE) << "closed twice";
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(key, L"V", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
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
    EXPECT_EQ(RegQueryValueEx(key, L"V", nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteValueW(nullptr, L"V"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(nullptr, L"V"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteValueW(key, nullptr), ERROR_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(key, L""), ERROR_NOT_FOUND);
    EXPECT_EQ(RegSetValueExW(key, L"V", 0, REG_MULTI_SZ, data, 4), ERROR_INVALID_PARAMETER);
    wchar_t name[8];
    DWORD nameSize = 8;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueEx(key, L"Missing", nullptr, nullptr, data, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryTest, QueryInfoAskedForNothingItComputesWritesNothing)
{
    HKEY key = createUserKey(L"Software\\I");
    wchar_t keyClass[4] = {L'c', 0};
    DWORD classSize = 77;
    FILETIME lastWrite{11, 22};
    EXPECT_EQ(RegQueryInfoKeyW(key, keyClass, &classSize, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, &lastWrite),
              ERROR_SUCCESS);
    EXPECT_EQ(classSize, 77u);
    EXPECT_EQ(keyClass[0], L'c');
    EXPECT_EQ(lastWrite.dwLowDateTime, 11u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, CreatingAnExistingKeyGivesASecondIndependentHandle)
{
    HKEY first = createUserKey(L"Software\\Twice");
    HKEY second = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Twice", 0, nullptr, 0, 0, nullptr, &second, &disposition),
              ERROR_SUCCESS);
    EXPECT_NE(first, second);
    EXPECT_EQ(RegCloseKey(first), ERROR_SUCCESS);
    const auto text = wide(L"still usable");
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
    ASSERT_EQ(RegGetValue(parent, L"A", L"V", RRF_RT_ANY, &type, &out, &size), ERROR_SUCCESS);
    EXPECT_EQ(out, 42u);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(RegGetValue(parent, L"Missing", L"V", 0, &type, &out, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(parent);
}

TEST_F(RegistryTest, PathsLongerThanTheBufferAreRefusedAndNothingIsWritten)
{
    const std::wstring longPath(1100, L'p');
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, longPath.c_str(), &key), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, longPath.c_str(), 0, 0, &key), ERROR_INVALID_PARAMETER);
    HKEY near = createUserKey(std::wstring(990, L'n').c_str());
    EXPECT_EQ(RegSetValueExW(near, std::wstring(40, L'v').c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&key), 4),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(near);
    OnRegistryTerminate();
    for (const QString& entry : readHive(deltaPath()).keys())
        EXPECT_LE(entry.size(), 1023) << entry.left(40).toStdString();
}

TEST_F(RegistryTest, ReadOnlyMachineHiveRefusesDeletionButHandsOutKeys)
{
    writeHive(machinePath(), {{"HKEY_LOCAL_MACHINE/@", QVariant()}, {"HKEY_LOCAL_MACHINE/OLD/@", QVariant()}});
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Old"), ERROR_ACCESS_DENIED);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, L"New", &key), ERROR_SUCCESS);
    ASSERT_NE(key, nullptr);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"New", 0, 0, &key), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Old", 0, 0, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(RegistryTest, MissingMachineHiveIsLoggedAndRetried)
{
    set("MORV_HKLM_FULLPATH", std::nullopt);
    // Nor can the default data folder be made: a file stands where it would be.
    testing_support::writeFile(mDir.path("not-a-folder"), "x");
    set("XDG_DATA_HOME", mDir.path("not-a-folder/data").toStdString());
    LogCapture log;
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"", 0, 0, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, L"X", &key), ERROR_CANTWRITE);
    EXPECT_TRUE(log.contains(kLogError, "Fail to create QSettings instance!"));
    writeHive(machinePath(), {{"HKEY_LOCAL_MACHINE/@", QVariant()}});
    set("MORV_HKLM_FULLPATH", machinePath().toStdString());
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"", 0, 0, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

}  // namespace
