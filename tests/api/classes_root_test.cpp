// HKEY_CLASSES_ROOT: the user's Software\Classes over the machine's, one tree for the caller.
#include <gtest/gtest.h>

#include "api/registry_fixture.h"

#include <varnoth/QvVirtualReg.h>

#include <QFile>

namespace {

class ClassesRootTest : public RegistryTest {
protected:
    ClassesRootTest()
    {
        const QString classes = QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/CLASSES/");
        writeHive(machinePath(), {
                                     {"HKEY_LOCAL_MACHINE/@", QVariant()},
                                     {"HKEY_LOCAL_MACHINE/SOFTWARE/@", QVariant()},
                                     {classes + "@", QVariant()},
                                     {classes + ".TXT/@", QString("txtfile")},
                                     {classes + ".TXT/CONTENT TYPE", QString("text/plain")},
                                     {classes + "TXTFILE/@", QString("Text Document")},
                                     {classes + "BOTH/@", QVariant()},
                                     {classes + "BOTH/M", QString("machine")},
                                     {classes + "BOTH/SHARED", QString("machine")},
                                 });
        mMachineBytes = testing_support::readFile(machinePath());
        HKEY both = createUserKey(L"Software\\Classes\\Both");
        setText(both, L"Shared", L"user");
        setText(both, L"U", L"user");
        RegCloseKey(both);
        RegCloseKey(createUserKey(L"Software\\Classes\\UserOnly"));
    }

    static std::vector<std::wstring> subKeys(HKEY key)
    {
        std::vector<std::wstring> names;
        for (DWORD i = 0;; ++i) {
            wchar_t name[64];
            DWORD size = 64;
            if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                return names;
            names.emplace_back(name);
        }
    }

    static std::vector<std::wstring> valueNames(HKEY key)
    {
        std::vector<std::wstring> names;
        for (DWORD i = 0;; ++i) {
            wchar_t name[64];
            DWORD size = 64;
            if (RegEnumValueW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                return names;
            names.emplace_back(name);
        }
    }

    void expectMachineHiveUnchanged()
    {
        OnRegistryTerminate();
        EXPECT_EQ(testing_support::readFile(machinePath()), mMachineBytes);
    }

    QByteArray mMachineBytes;
};

TEST_F(ClassesRootTest, ReadsSeeTheUsersEntryFirstAndTheMachinesWhereTheUserHasNone)
{
    struct Row {
        const wchar_t* subKey;
        const wchar_t* name;
        LONG result;
        std::wstring text;
    };
    const Row rows[] = {
        {L".txt", nullptr, ERROR_SUCCESS, L"txtfile"},             // machine only
        {L".TXT", L"Content Type", ERROR_SUCCESS, L"text/plain"},  // any letter case
        {L"Both", L"Shared", ERROR_SUCCESS, L"user"},              // both sides: the user's wins
        {L"Both", L"M", ERROR_SUCCESS, L"machine"},
        {L"Both", L"U", ERROR_SUCCESS, L"user"},
        {L"UserOnly", nullptr, ERROR_FILE_NOT_FOUND, L""},
        {L"Missing", nullptr, ERROR_FILE_NOT_FOUND, L""},
    };
    for (const Row& row : rows) {
        const auto got = text(HKEY_CLASSES_ROOT, row.subKey, row.name);
        EXPECT_EQ(got.first, row.result) << std::string(row.subKey, row.subKey + std::wcslen(row.subKey));
        EXPECT_EQ(got.second, row.text);
    }
    expectMachineHiveUnchanged();
}

TEST_F(ClassesRootTest, EnumerationListsEachSubkeyOnceAndTheUsersValuesFirst)
{
    HKEY root = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"", 0, KEY_READ, &root), ERROR_SUCCESS);
    EXPECT_EQ(subKeys(root), (std::vector<std::wstring>{L"BOTH", L"USERONLY", L".TXT", L"TXTFILE"}));
    DWORD count = 0, values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &count, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(count, 4u);
    RegCloseKey(root);

    HKEY both = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Both", 0, KEY_READ, &both), ERROR_SUCCESS);
    EXPECT_EQ(valueNames(both), (std::vector<std::wstring>{L"SHARED", L"U", L"M"}));
    ASSERT_EQ(RegQueryInfoKeyW(both, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 3u);
    RegCloseKey(both);
}

// Writes land in the user's hive, also for a class only the machine has; the machine's file stays
// as it was.
TEST_F(ClassesRootTest, WritesGoToTheUsersSide)
{
    HKEY txt = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L".txt", 0, KEY_ALL_ACCESS, &txt), ERROR_SUCCESS);
    setText(txt, nullptr, L"mine");
    setText(txt, L"PerceivedType", L"text");
    RegCloseKey(txt);
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"New\\Verb", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(created);

    EXPECT_EQ(text(HKEY_CLASSES_ROOT, L".txt", nullptr).second, L"mine");
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, L".txt", L"Content Type").second, L"text/plain");
    EXPECT_EQ(text(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.txt", nullptr).second, L"txtfile");
    EXPECT_EQ(text(HKEY_CURRENT_USER, L"Software\\Classes\\.txt", L"PerceivedType").second, L"text");
    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\New\\Verb", 0, KEY_READ, &opened), ERROR_SUCCESS);
    RegCloseKey(opened);

    expectMachineHiveUnchanged();
    const auto delta = readHive(deltaPath());
    EXPECT_EQ(delta.value("HKEY_CURRENT_USER/SOFTWARE/CLASSES/.TXT/@").toString(), "mine");
    EXPECT_TRUE(delta.contains("HKEY_CURRENT_USER/SOFTWARE/CLASSES/.TXT/PERCEIVEDTYPE"));
    EXPECT_TRUE(delta.contains("HKEY_CURRENT_USER/SOFTWARE/CLASSES/NEW/VERB/@"));
    EXPECT_TRUE(delta.contains("HKEY_CURRENT_USER/SOFTWARE/CLASSES/NEW/@"));
    EXPECT_FALSE(delta.contains("HKEY_CURRENT_USER/SOFTWARE/CLASSES/.TXT/CONTENT TYPE"));
}

TEST_F(ClassesRootTest, DeletingRemovesTheUsersPartAndTheMachinesShowsAgain)
{
    HKEY both = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Both", 0, KEY_ALL_ACCESS, &both), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(both, L"Shared"), ERROR_SUCCESS);
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, L"Both", L"Shared").second, L"machine");
    RegCloseKey(both);

    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Both"), ERROR_SUCCESS);
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, L"Both", L"U").first, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, L"Both", L"M").second, L"machine");
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"UserOnly"), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"UserOnly", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);

    expectMachineHiveUnchanged();
    const auto delta = readHive(deltaPath());
    EXPECT_FALSE(delta.contains("HKEY_CURRENT_USER/SOFTWARE/CLASSES/BOTH/@"));
    EXPECT_FALSE(delta.contains("HKEY_CURRENT_USER/SOFTWARE/CLASSES/USERONLY/@"));
    EXPECT_TRUE(delta.contains("HKEY_CURRENT_USER/SOFTWARE/CLASSES/@"));
}

TEST_F(ClassesRootTest, HandlesThroughTheViewGoStaleWithTheRegistry)
{
    HKEY txt = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L".txt", 0, KEY_READ, &txt), ERROR_SUCCESS);
    OnRegistryTerminate();
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(txt, nullptr, nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    HKEY again = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L".txt", 0, KEY_READ, &again), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(txt), ERROR_SUCCESS);
}

TEST_F(ClassesRootTest, OtherRootsStayRefused)
{
    for (HKEY root : {HKEY_USERS, HKEY_CURRENT_CONFIG, HKEY_PERFORMANCE_DATA}) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(root, L"Software", 0, KEY_READ, &key), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(RegCreateKeyW(root, L"Software", &key), ERROR_INVALID_PARAMETER);
    }
    EXPECT_TRUE(IsFixKey(HKEY_CLASSES_ROOT));
}

}  // namespace
