// HKEY_CLASSES_ROOT: the user's Software\Classes over the machine's, one tree for the caller.
#include <gtest/gtest.h>

#include "api/registry_fixture.h"

#include <varnoth/QvVirtualReg.h>
#include <varnoth/notify.h>

#include <QFile>

namespace {

// Sets up one class tree split over two hives: .txt and txtfile belong to the machine, UserOnly to
// the user, and Both to each of them. The machine's part is written straight to its file and the
// user's part goes through the registry calls. A test can then change things through the view and
// show that the machine's file has stayed the same byte for byte.
class ClassesRootTest : public RegistryTest {
protected:
    ClassesRootTest()
    {
        // Paths in a hive file are upper case with forward slashes. The entry "@" says that a key
        // exists and carries its default value; an empty QVariant there leaves the key without
        // one.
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
        // Taken before the first registry call of the fixture, so that it is what the file held
        // before the registry had a chance to write it.
        mMachineBytes = testing_support::readFile(machinePath());
        HKEY both = createUserKey(L"Software\\Classes\\Both");
        // Both now covers the three cases of the merge: Shared stands on both sides with different
        // texts, M only in the machine's hive and U only in the user's.
        setText(both, L"Shared", L"user");
        setText(both, L"U", L"user");
        RegCloseKey(both);
        RegCloseKey(createUserKey(L"Software\\Classes\\UserOnly"));
    }

    // Walks the indexes upward until a call fails. A name that does not fit ends the list just as
    // its real end does, so the keys used here must stay shorter than 64 characters.
    static std::vector<std::wstring> subKeys(HKEY key)
    {
        std::vector<std::wstring> names;
        for (DWORD i = 0;; ++i) {
            wchar_t name[64];
            // The call replaces the capacity with the length of the name, so it is set afresh in
            // each round.
            DWORD size = 64;
            if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                return names;
            names.emplace_back(name);
        }
    }

    // Works like subKeys, with the type and data arguments left null because only the names are
    // wanted.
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

    // Shuts the registry down first, so that a pending change to the machine's hive would reach
    // the file before it is compared. Handles still open go stale here, which is why the tests
    // call it once they have closed theirs.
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
        // A null name asks for the default value of the subkey.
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
        // The helper gives the error and the text together. The rows that fail expect an empty
        // text beside the error.
        const auto got = text(HKEY_CLASSES_ROOT, row.subKey, row.name);
        EXPECT_EQ(got.first, row.result) << std::string(row.subKey, row.subKey + std::wcslen(row.subKey));
        EXPECT_EQ(got.second, row.text);
    }
    expectMachineHiveUnchanged();
}

// Names of both sides, each once, in the sorted order of every other key's lists.
TEST_F(ClassesRootTest, EnumerationListsEachNameOnceInSortedOrder)
{
    HKEY root = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"", 0, KEY_READ, &root), ERROR_SUCCESS);
    // A dot sorts before the letters. BOTH comes from both hives but is listed once, in the place
    // its name gives it and not in that of its hive.
    EXPECT_EQ(subKeys(root), (std::vector<std::wstring>{L".TXT", L"BOTH", L"TXTFILE", L"USERONLY"}));
    DWORD count = 0, values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &count, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    // The machine has three classes and the user two, so adding up the sides would give 5. The
    // count has to match the merged list, which holds BOTH once.
    EXPECT_EQ(count, 4u);
    RegCloseKey(root);

    HKEY both = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Both", 0, KEY_READ, &both), ERROR_SUCCESS);
    EXPECT_EQ(valueNames(both), (std::vector<std::wstring>{L"M", L"SHARED", L"U"}));
    ASSERT_EQ(RegQueryInfoKeyW(both, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    // Each side has two values, and SHARED is one of them on both: 2 + 2 - 1 = 3.
    EXPECT_EQ(values, 3u);
    RegCloseKey(both);
}

// Writes land in the user's hive, also for a class only the machine has; the machine's file stays
// as it was.
TEST_F(ClassesRootTest, WritesGoToTheUsersSide)
{
    HKEY txt = nullptr;
    // At this point .txt exists only in the machine's hive, yet it opens for writing. The user's
    // key comes into being with the first value set.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L".txt", 0, KEY_ALL_ACCESS, &txt), ERROR_SUCCESS);
    setText(txt, nullptr, L"mine");
    setText(txt, L"PerceivedType", L"text");
    RegCloseKey(txt);
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"New\\Verb", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(created);

    // The merge works value by value: the default value is now the user's, while Content Type,
    // which was never written, still comes from the machine. Read by its own path, the machine's
    // key keeps its old text.
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, L".txt", nullptr).second, L"mine");
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, L".txt", L"Content Type").second, L"text/plain");
    EXPECT_EQ(text(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.txt", nullptr).second, L"txtfile");
    EXPECT_EQ(text(HKEY_CURRENT_USER, L"Software\\Classes\\.txt", L"PerceivedType").second, L"text");
    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\New\\Verb", 0, KEY_READ, &opened), ERROR_SUCCESS);
    RegCloseKey(opened);

    expectMachineHiveUnchanged();
    // The shutdown inside expectMachineHiveUnchanged has saved the user's hive, so this must come
    // after it.
    const auto delta = readHive(deltaPath());
    EXPECT_EQ(delta.value("HKEY_CURRENT_USER/SOFTWARE/CLASSES/.TXT/@").toString(), "mine");
    EXPECT_TRUE(delta.contains("HKEY_CURRENT_USER/SOFTWARE/CLASSES/.TXT/PERCEIVEDTYPE"));
    EXPECT_TRUE(delta.contains("HKEY_CURRENT_USER/SOFTWARE/CLASSES/NEW/VERB/@"));
    // Creating New\Verb gives the key in between an entry of its own.
    EXPECT_TRUE(delta.contains("HKEY_CURRENT_USER/SOFTWARE/CLASSES/NEW/@"));
    // Writing to a machine class does not copy its other values. A later change to the machine's
    // Content Type would otherwise be hidden by an old copy.
    EXPECT_FALSE(delta.contains("HKEY_CURRENT_USER/SOFTWARE/CLASSES/.TXT/CONTENT TYPE"));
}

TEST_F(ClassesRootTest, DeletingRemovesTheUsersPartAndTheMachinesShowsAgain)
{
    HKEY both = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Both", 0, KEY_ALL_ACCESS, &both), ERROR_SUCCESS);
    // The user's "user" goes and the machine's "machine" shows through. Deleting through the view
    // succeeds even though the name can still be read afterwards.
    EXPECT_EQ(RegDeleteValueW(both, L"Shared"), ERROR_SUCCESS);
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, L"Both", L"Shared").second, L"machine");
    RegCloseKey(both);

    // Only the user's half of the key is removed: U, which had no other source, is gone, while M
    // is still there.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Both"), ERROR_SUCCESS);
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, L"Both", L"U").first, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(text(HKEY_CLASSES_ROOT, L"Both", L"M").second, L"machine");
    // No machine key stands behind UserOnly, so here the whole key disappears from the view.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"UserOnly"), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"UserOnly", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);

    expectMachineHiveUnchanged();
    const auto delta = readHive(deltaPath());
    EXPECT_FALSE(delta.contains("HKEY_CURRENT_USER/SOFTWARE/CLASSES/BOTH/@"));
    EXPECT_FALSE(delta.contains("HKEY_CURRENT_USER/SOFTWARE/CLASSES/USERONLY/@"));
    // The parent of the deleted classes keeps its entry.
    EXPECT_TRUE(delta.contains("HKEY_CURRENT_USER/SOFTWARE/CLASSES/@"));
}

TEST_F(ClassesRootTest, HandlesThroughTheViewGoStaleWithTheRegistry)
{
    HKEY txt = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L".txt", 0, KEY_READ, &txt), ERROR_SUCCESS);
    OnRegistryTerminate();
    DWORD size = 0;
    // The handle came from the view and not from one of the two hives directly, but shutdown
    // invalidates it like other handles.
    EXPECT_EQ(RegQueryValueExW(txt, nullptr, nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    HKEY again = nullptr;
    // After the shutdown a new open finds nothing either, although the machine's file still holds
    // .txt.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L".txt", 0, KEY_READ, &again), ERROR_FILE_NOT_FOUND);
    // Closing a stale handle succeeds, so a caller may release its handles after the shutdown.
    EXPECT_EQ(RegCloseKey(txt), ERROR_SUCCESS);
}

// A watch through the view fires as one through the user's Software\Classes does, for changes made
// through either; a change outside the classes fires neither.
TEST_F(ClassesRootTest, WatchesThroughTheViewFireLikeTheUsersClasses)
{
    // When watched is null, the root itself is passed to the watch instead of an opened key.
    struct Row {
        const char* name;
        HKEY root;
        const wchar_t* watched;  // under root
        bool subtree;
        HKEY changedRoot;
        const wchar_t* changed;  // the key whose value V is set, under changedRoot
        bool fires;
    };
    // The rows share one registry, and their order matters: the .txt row needs a class that the
    // user has not written yet, so no earlier row may touch it. A watch on the root alone stays
    // silent for a value set in Both, which lies one level down; with the subtree flag such a
    // change counts.
    const Row rows[] = {
        {"view key, change through the view", HKEY_CLASSES_ROOT, L"Both", false, HKEY_CLASSES_ROOT, L"Both", true},
        {"view key, change through the user's classes", HKEY_CLASSES_ROOT, L"Both", false, HKEY_CURRENT_USER,
         L"Software\\Classes\\Both", true},
        {"view key of a machine class, first written by the user", HKEY_CLASSES_ROOT, L".txt", false, HKEY_CLASSES_ROOT,
         L".txt", true},
        {"view root, subtree", HKEY_CLASSES_ROOT, nullptr, true, HKEY_CURRENT_USER, L"Software\\Classes\\UserOnly", true},
        {"view root, key only, change below", HKEY_CLASSES_ROOT, nullptr, false, HKEY_CLASSES_ROOT, L"Both", false},
        {"user's classes, change through the view", HKEY_CURRENT_USER, L"Software\\Classes\\Both", false,
         HKEY_CLASSES_ROOT, L"Both", true},
        {"view, change outside the classes", HKEY_CLASSES_ROOT, nullptr, true, HKEY_CURRENT_USER, L"Software\\Other", false},
    };
    for (const Row& row : rows) {
        HKEY watched = row.root;
        if (row.watched) {
            ASSERT_EQ(RegOpenKeyExW(row.root, row.watched, 0, KEY_ALL_ACCESS, &watched), ERROR_SUCCESS) << row.name;
        }
        // A fresh event for each row keeps a signal from an earlier row from being taken for this
        // one.
        HANDLE event = VarnothCreateEvent();
        // The last argument asks for an asynchronous watch. A waiting call would block the very
        // thread that makes the change below.
        ASSERT_EQ(RegNotifyChangeKeyValue(watched, row.subtree, REG_NOTIFY_CHANGE_LAST_SET, event, true), ERROR_SUCCESS)
            << row.name;
        HKEY changed = nullptr;
        ASSERT_EQ(RegCreateKeyW(row.changedRoot, row.changed, &changed), ERROR_SUCCESS) << row.name;
        setText(changed, L"V", L"changed");
        RegCloseKey(changed);
        // A timeout of 0 only polls, so the event must already be set by the time the write has
        // returned.
        EXPECT_EQ(VarnothWaitEvent(event, 0), row.fires ? VARNOTH_WAIT_OBJECT_0 : VARNOTH_WAIT_TIMEOUT) << row.name;
        // A predefined root was not opened here, so there is nothing to close for it.
        if (row.watched)
            RegCloseKey(watched);
        VarnothCloseEvent(event);
    }
}

// A write to a class only the machine has makes the user's key through the key layer, its
// ancestors included, also for a user with no classes yet.
TEST_F(ClassesRootTest, AWriteToAMachineClassMakesTheUsersKeyAndItsAncestors)
{
    // Takes away what the fixture put below the user's Software, so that neither it nor Classes
    // exists when the write comes.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software"), ERROR_SUCCESS);
    HKEY txt = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L".txt", 0, KEY_ALL_ACCESS, &txt), ERROR_SUCCESS);
    setText(txt, L"PerceivedType", L"text");
    RegCloseKey(txt);
    // Each level is opened on its own, because a value stored under the full path would not by
    // itself show that the keys above it exist.
    for (const wchar_t* path : {L"Software", L"Software\\Classes", L"Software\\Classes\\.txt"}) {
        HKEY opened = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &opened), ERROR_SUCCESS);
        RegCloseKey(opened);
    }
    EXPECT_EQ(text(HKEY_CURRENT_USER, L"Software\\Classes\\.txt", L"PerceivedType").second, L"text");
    expectMachineHiveUnchanged();
}

TEST_F(ClassesRootTest, OtherRootsStayRefused)
{
    for (HKEY root : {HKEY_USERS, HKEY_CURRENT_CONFIG, HKEY_PERFORMANCE_DATA}) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(root, L"Software", 0, KEY_READ, &key), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(RegCreateKeyW(root, L"Software", &key), ERROR_INVALID_PARAMETER);
    }
    // Although it is a merged view, HKEY_CLASSES_ROOT still counts as a predefined root.
    EXPECT_TRUE(IsFixKey(HKEY_CLASSES_ROOT));
}

}  // namespace
