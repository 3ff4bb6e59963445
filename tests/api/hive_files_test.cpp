// Reflection, key security and hive files: each row the call, its result, the caller's buffer
// (guard bytes past the declared size stay) and size afterwards, and the files it leaves.
#include <gtest/gtest.h>

#include "api/registry_fixture.h"

#include <QFile>
#include <QFileInfo>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace {

// A non-null value that no call returned as a handle, so the rows can tell ERROR_INVALID_HANDLE
// apart from the ERROR_INVALID_PARAMETER that a null key gives.
HKEY garbage() { return reinterpret_cast<HKEY>(std::uintptr_t(0x5A5A5A50)); }

// GoogleTest builds a new fixture object for each test, so the constructor clears the mode before
// the test body opens its first key. The order matters because a store takes its save rule when it
// is created.
class HiveFiles : public RegistryTest {
protected:
    // Saved, restored and application hive files are written outside machine-edit mode.
    HiveFiles() { set("QUARN_MORV_LMEDITMODE", std::nullopt); }

    // A key with a value, a default value and a subkey with a value.
    HKEY makeSource(const wchar_t* path)
    {
        // The caller owns the returned handle and must close it; the subkey's handle is closed
        // here. Tests rely on this exact shape, down to the number of entries a saved copy has.
        HKEY key = createUserKey(path);
        // A null name writes the default value, which shows up in a hive file under "@".
        setText(key, nullptr, L"top");
        setText(key, L"A", L"alpha");
        HKEY sub = nullptr;
        EXPECT_EQ(RegCreateKeyW(key, L"Sub", &sub), ERROR_SUCCESS);
        const DWORD number = 42;
        EXPECT_EQ(RegSetValueExW(sub, L"N", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
        RegCloseKey(sub);
        return key;
    }

    // Returns ~0u when the value can't be read as a REG_DWORD, so a missing key, a missing value
    // and a wrong type look alike. A stored 0xFFFFFFFF could not be told from a failure; the tests
    // store small numbers such as 42 for this reason to hold.
    static DWORD number(HKEY key, const wchar_t* subKey, const wchar_t* name)
    {
        // The size goes in as the capacity of the buffer, so it must start at 4 and not at 0.
        DWORD value = 0, size = sizeof value;
        return RegGetValueW(key, subKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS ? value
                                                                                                          : ~0u;
    }
};

TEST_F(HiveFiles, ReflectionIsAlwaysDisabled)
{
    HKEY key = createUserKey(L"Software\\Refl");
    // The key is deleted by its path while this handle stays open. The handle itself is still
    // known, which is why its row expects ERROR_KEY_DELETED and not ERROR_INVALID_HANDLE, and why
    // it still has to be closed at the end.
    HKEY deleted = createUserKey(L"Software\\Gone");
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Gone");
    struct Row {
        const char* name;
        HKEY key;
        LONG result;  // of each of the three calls
    };
    // Refusals come in three kinds: a null key or an unsupported root is a bad parameter, an
    // unknown pointer is a bad handle, and an open handle to a removed key says so.
    const Row rows[] = {
        {"user_root", HKEY_CURRENT_USER, ERROR_SUCCESS},     {"machine_root", HKEY_LOCAL_MACHINE, ERROR_SUCCESS},
        {"open_key", key, ERROR_SUCCESS},                    {"refused_root", HKEY_USERS, ERROR_INVALID_PARAMETER},
        {"null", nullptr, ERROR_INVALID_PARAMETER},          {"garbage", garbage(), ERROR_INVALID_HANDLE},
        {"deleted_key", deleted, ERROR_KEY_DELETED},
    };
    for (const Row& row : rows) {
        // 7 is neither TRUE nor FALSE, so a refused call that wrote to the output would be
        // noticed, and a successful one must really store TRUE.
        BOOL disabled = 7;
        EXPECT_EQ(RegQueryReflectionKey(row.key, &disabled), row.result) << row.name;
        EXPECT_EQ(disabled, row.result == ERROR_SUCCESS ? TRUE : 7) << row.name;
        EXPECT_EQ(RegEnableReflectionKey(row.key), row.result) << row.name;
        EXPECT_EQ(RegDisableReflectionKey(row.key), row.result) << row.name;
    }
    // The key is valid here, so the null output alone causes the refusal.
    EXPECT_EQ(RegQueryReflectionKey(key, nullptr), ERROR_INVALID_PARAMETER);
    RegCloseKey(deleted);
    RegCloseKey(key);
}

TEST_F(HiveFiles, SecurityIsAcceptedAndReadAsAnEmptyDescriptor)
{
    HKEY key = createUserKey(L"Software\\Sec");
    // Four bytes are listed and the remaining sixteen are zero by aggregate initialisation. The
    // same array is the expected result of reading and the input for setting.
    const std::array<BYTE, 20> empty = {1, 0, 0x00, 0x80};
    // The declared size is what goes in and sizeAfter what must come back. With haveSize false the
    // call gets a null size pointer, so the local variable has to keep its old value.
    struct Row {
        const char* name;
        bool buffer;
        DWORD declared;
        bool haveSize;
        LONG result;
        DWORD sizeAfter;
        bool written;
    };
    // The descriptor needs 20 bytes. Declaring 20 is enough, declaring 19 fails but reports 20,
    // and a null buffer with size 0 is the usual way to ask for the size first.
    const Row rows[] = {
        {"fits", true, 40, true, ERROR_SUCCESS, 20, true},
        {"exact", true, 20, true, ERROR_SUCCESS, 20, true},
        {"too_small", true, 19, true, ERROR_INSUFFICIENT_BUFFER, 20, false},
        {"size_only", false, 0, true, ERROR_INSUFFICIENT_BUFFER, 20, false},
        {"no_size", true, 40, false, ERROR_INVALID_PARAMETER, 40, false},
    };
    for (const Row& row : rows) {
        // 48 bytes is more than the largest declared size of 40, which leaves at least 8 guard
        // bytes to catch a write past the end.
        std::array<BYTE, 48> buffer;
        buffer.fill(0xEE);
        DWORD size = row.declared;
        EXPECT_EQ(RegGetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    row.buffer ? buffer.data() : nullptr, row.haveSize ? &size : nullptr),
                  row.result)
            << row.name;
        EXPECT_EQ(size, row.sizeAfter) << row.name;
        // An untouched buffer is all 0xEE and can't equal the descriptor, so this one comparison
        // serves both the written and the unwritten rows.
        EXPECT_EQ(std::memcmp(buffer.data(), empty.data(), empty.size()) == 0, row.written) << row.name;
        // After a successful read the check starts at byte 20, so in the "fits" row bytes 20 to 39
        // must stay as well, although they lie inside the declared size. After a failure the whole
        // buffer is checked.
        for (std::size_t i = row.written ? empty.size() : 0; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xEE) << row.name << " byte " << i;
    }
    // The parameter is a pointer to non-const data, hence the cast of the constant array.
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, const_cast<BYTE*>(empty.data())), ERROR_SUCCESS);
    EXPECT_EQ(RegSetKeySecurity(HKEY_CURRENT_USER, DACL_SECURITY_INFORMATION, const_cast<BYTE*>(empty.data())),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetKeySecurity(garbage(), DACL_SECURITY_INFORMATION, const_cast<BYTE*>(empty.data())),
              ERROR_INVALID_HANDLE);
    RegCloseKey(key);
}

TEST_F(HiveFiles, MountingHivesNeedsAPrivilegeNobodyHolds)
{
    // No step creates this file, and the load rows still expect the privilege error, not a missing
    // file. The lambdas capture both strings by reference, so these must outlive the rows.
    const std::wstring file = mDir.wpath("mounted.plist");
    const std::string narrow = mDir.path("mounted.plist").toStdString();
    struct Row {
        const char* name;
        std::function<LONG()> call;
        LONG result;
    };
    // The last row shows the order of the checks: a bad handle is reported before the missing
    // privilege.
    const Row rows[] = {
        {"load_wide", [&] { return RegLoadKeyW(HKEY_LOCAL_MACHINE, L"Mounted", file.c_str()); },
         ERROR_PRIVILEGE_NOT_HELD},
        {"load_narrow", [&] { return RegLoadKeyA(HKEY_CURRENT_USER, "Mounted", narrow.c_str()); },
         ERROR_PRIVILEGE_NOT_HELD},
        {"unload_wide", [] { return RegUnLoadKeyW(HKEY_LOCAL_MACHINE, L"Mounted"); }, ERROR_PRIVILEGE_NOT_HELD},
        {"unload_narrow", [] { return RegUnLoadKeyA(HKEY_LOCAL_MACHINE, "Mounted"); }, ERROR_PRIVILEGE_NOT_HELD},
        {"replace_wide", [&] { return RegReplaceKeyW(HKEY_CURRENT_USER, L"Software", file.c_str(), L"/x"); },
         ERROR_PRIVILEGE_NOT_HELD},
        {"replace_narrow", [&] { return RegReplaceKeyA(HKEY_CURRENT_USER, "Software", narrow.c_str(), "/x"); },
         ERROR_PRIVILEGE_NOT_HELD},
        {"garbage_handle", [&] { return RegLoadKeyW(garbage(), L"Mounted", file.c_str()); }, ERROR_INVALID_HANDLE},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.call(), row.result) << row.name;
    // A refused load must not leave an empty hive behind.
    EXPECT_FALSE(QFileInfo::exists(mDir.path("mounted.plist")));
}

TEST_F(HiveFiles, SavedKeyIsANewHiveFileOfItsSubtree)
{
    HKEY source = makeSource(L"Software\\Src");
    const QString file = mDir.path("saved.plist");
    struct Row {
        const char* name;
        std::function<LONG()> call;
        LONG result;
    };
    // The order of the rows matters: the first creates the file that the next two must find in
    // place. A save never overwrites, and an existing folder counts as an existing file.
    const Row rows[] = {
        {"new_file", [&] { return RegSaveKeyW(source, file.toStdWString().c_str(), nullptr); }, ERROR_SUCCESS},
        {"existing_file", [&] { return RegSaveKeyW(source, file.toStdWString().c_str(), nullptr); },
         ERROR_ALREADY_EXISTS},
        {"existing_file_narrow", [&] { return RegSaveKeyA(source, file.toStdString().c_str(), nullptr); },
         ERROR_ALREADY_EXISTS},
        {"existing_folder", [&] { return RegSaveKeyExW(source, mDir.wpath("").c_str(), nullptr, 0); },
         ERROR_ALREADY_EXISTS},
        {"missing_folder", [&] { return RegSaveKeyExW(source, mDir.wpath("no/such.plist").c_str(), nullptr, 0); },
         ERROR_PATH_NOT_FOUND},
        {"no_file", [&] { return RegSaveKeyExA(source, nullptr, nullptr, REG_LATEST_FORMAT); },
         ERROR_INVALID_PARAMETER},
        {"garbage_handle", [&] { return RegSaveKeyW(garbage(), mDir.wpath("g.plist").c_str(), nullptr); },
         ERROR_INVALID_HANDLE},
        {"a_root_whole", [&] { return RegSaveKeyExW(HKEY_CURRENT_USER, mDir.wpath("user.plist").c_str(), nullptr, 0); },
         ERROR_SUCCESS},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.call(), row.result) << row.name;
    RegCloseKey(source);
    // In a saved file the saved key itself becomes SAVED_KEY and names are in upper case, so value
    // N of Software\Src\Sub is found at SAVED_KEY/SUB/N.
    const auto saved = readHive(file);
    EXPECT_EQ(saved.value("SAVED_KEY/@").toString(), "top");
    EXPECT_EQ(saved.value("SAVED_KEY/A").toString(), "alpha");
    EXPECT_EQ(saved.value("SAVED_KEY/SUB/N").toInt(), 42);
    // Three entries are looked up above, so the count leaves room for just one more. An entry from
    // a parent or sibling key would break it.
    EXPECT_EQ(saved.size(), 4) << "the root, its two values and the subkey's value: nothing of the rest";
    // Saving the root keeps the full path below it, so the same value now lies under SOFTWARE/SRC.
    EXPECT_TRUE(readHive(mDir.path("user.plist")).contains("SAVED_KEY/SOFTWARE/SRC/SUB/N"));
    EXPECT_FALSE(QFileInfo::exists(mDir.path("g.plist")));
}

TEST_F(HiveFiles, RestoredKeyHoldsExactlyTheFilesContent)
{
    // The target gets a value and a subkey that the file lacks, which shows that a restore
    // replaces the content and does not merge into it.
    HKEY source = makeSource(L"Software\\Src");
    ASSERT_EQ(RegSaveKeyW(source, mDir.wpath("saved.plist").c_str(), nullptr), ERROR_SUCCESS);
    RegCloseKey(source);
    HKEY target = createUserKey(L"Software\\Dst");
    setText(target, L"Stale", L"goes");
    // Closed at once, so no handle is open below the target when it is restored.
    RegCloseKey(createUserKey(L"Software\\Dst\\OldSub"));
    testing_support::writeFile(mDir.path("garbage.plist"), QByteArray("not a hive"));
    struct Row {
        const char* name;
        std::function<LONG()> call;
        LONG result;
    };
    // The failing rows must come first: each of them checks that Stale is still there, and the
    // successful restore in the last row removes it.
    const Row rows[] = {
        {"missing_file", [&] { return RegRestoreKeyW(target, mDir.wpath("none.plist").c_str(), 0); },
         ERROR_FILE_NOT_FOUND},
        {"not_a_hive", [&] { return RegRestoreKeyA(target, mDir.path("garbage.plist").toStdString().c_str(), 0); },
         ERROR_BADDB},
        {"no_file", [&] { return RegRestoreKeyW(target, nullptr, 0); }, ERROR_INVALID_PARAMETER},
        {"saved_file", [&] { return RegRestoreKeyW(target, mDir.wpath("saved.plist").c_str(), REG_FORCE_RESTORE); },
         ERROR_SUCCESS},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.call(), row.result) << row.name;
        if (row.result != ERROR_SUCCESS) {
            EXPECT_EQ(text(target, nullptr, L"Stale").second, L"goes") << row.name << ": nothing changed";
        }
    }
    EXPECT_EQ(text(target, nullptr, nullptr).second, L"top");
    EXPECT_EQ(number(target, L"Sub", L"N"), 42u);
    // The checks above read the restored key in memory; those below read what reached the disk.
    RegCloseKey(target);
    EXPECT_EQ(readHive(mDir.path("garbage.plist")).size(), 0) << "a file that is only read is never moved";
    EXPECT_TRUE(QFileInfo::exists(mDir.path("garbage.plist")));
    // Termination writes the user hive, so the delta file can be read only after it. Entries have
    // moved to their new place by then: SAVED_KEY/A of the file has become
    // HKEY_CURRENT_USER/SOFTWARE/DST/A.
    OnRegistryTerminate();
    const auto hive = readHive(deltaPath());
    EXPECT_EQ(hive.value("HKEY_CURRENT_USER/SOFTWARE/DST/A").toString(), "alpha");
    EXPECT_EQ(hive.value("HKEY_CURRENT_USER/SOFTWARE/DST/SUB/N").toInt(), 42);
    EXPECT_FALSE(hive.contains("HKEY_CURRENT_USER/SOFTWARE/DST/STALE"));
    EXPECT_FALSE(hive.contains("HKEY_CURRENT_USER/SOFTWARE/DST/OLDSUB/@"));
}

TEST_F(HiveFiles, ApplicationHiveIsAPrivateTreeSavedToItsFile)
{
    const QString file = mDir.path("app.plist");
    struct Row {
        const char* name;
        std::function<LONG(HKEY*)> call;
        LONG result;
    };
    // The first row creates the file and the second loads it while the first handle is still open.
    // Both handles are kept, and the later steps need them in positions 0 and 1.
    const Row rows[] = {
        {"missing_file_made", [&](HKEY* key) { return RegLoadAppKeyW(file.toStdWString().c_str(), key, KEY_ALL_ACCESS, 0, 0); },
         ERROR_SUCCESS},
        {"loaded_again_shares", [&](HKEY* key) { return RegLoadAppKeyA(file.toStdString().c_str(), key, KEY_READ, 0, 0); },
         ERROR_SUCCESS},
        {"no_file", [](HKEY* key) { return RegLoadAppKeyW(nullptr, key, KEY_READ, 0, 0); }, ERROR_INVALID_PARAMETER},
        {"no_result", [&](HKEY*) { return RegLoadAppKeyW(file.toStdWString().c_str(), nullptr, KEY_READ, 0, 0); },
         ERROR_INVALID_PARAMETER},
        {"unknown_option", [&](HKEY* key) { return RegLoadAppKeyW(file.toStdWString().c_str(), key, KEY_READ, 0x80, 0); },
         ERROR_INVALID_PARAMETER},
        {"a_folder", [&](HKEY* key) { return RegLoadAppKeyW(mDir.wpath("").c_str(), key, KEY_READ, 0, 0); },
         ERROR_ACCESS_DENIED},
        {"missing_folder", [&](HKEY* key) { return RegLoadAppKeyW(mDir.wpath("no/app.plist").c_str(), key, KEY_READ, 0, 0); },
         ERROR_PATH_NOT_FOUND},
    };
    std::vector<HKEY> handles(std::size(rows), nullptr);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        // The start value 1 is neither null nor a real handle. A failing row may clear the output
        // or leave it alone, but must not hand out a key; the "no_result" row never passes the
        // pointer on.
        HKEY key = reinterpret_cast<HKEY>(1);
        EXPECT_EQ(rows[i].call(&key), rows[i].result) << rows[i].name;
        if (rows[i].result != ERROR_SUCCESS)
            EXPECT_TRUE(key == nullptr || key == reinterpret_cast<HKEY>(1)) << rows[i].name;
        else
            handles[i] = key;
    }
    // The steps below use both handles, so the test stops here if either load failed.
    ASSERT_TRUE(handles[0] && handles[1]);
    EXPECT_TRUE(QFileInfo::exists(file)) << "a missing file is made as an empty hive";

    // Written through the first handle and read through the second, with no save in between.
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyW(handles[0], L"Settings", &sub), ERROR_SUCCESS);
    const DWORD seven = 7;
    ASSERT_EQ(RegSetValueExW(sub, L"Seven", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), 4), ERROR_SUCCESS);
    EXPECT_EQ(number(handles[1], L"Settings", L"Seven"), 7u) << "the second load shares the tree";
    HKEY absolute = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Settings", 0, KEY_READ, &absolute), ERROR_FILE_NOT_FOUND)
        << "not reachable through the roots";
    // The flush is asked of a subkey, yet it saves the hive the subkey belongs to.
    EXPECT_EQ(RegFlushKey(sub), ERROR_SUCCESS);
    EXPECT_EQ(readHive(file).value("SAVED_KEY/SETTINGS/SEVEN").toInt(), 7) << "flushed to its own file";
    EXPECT_FALSE(readHive(deltaPath()).contains("SAVED_KEY/SETTINGS/SEVEN"));

    // Set after the flush, so the earlier save can't account for it in the file.
    const DWORD eight = 8;
    ASSERT_EQ(RegSetValueExW(sub, L"Eight", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&eight), 4), ERROR_SUCCESS);
    // The subkey's handle keeps the hive in use too, so all three are closed before the file is
    // read. It also means that no application hive is open here when the process forks.
    RegCloseKey(sub);
    RegCloseKey(handles[0]);
    RegCloseKey(handles[1]);
    EXPECT_EQ(readHive(file).value("SAVED_KEY/SETTINGS/EIGHT").toInt(), 8) << "saved when the last handle closed";

    // Another process loads the same file and its change reaches the file for this one.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports by exit code, since a failed expectation recorded in its copy of the test
    // would not reach the parent.
    if (child == 0) {
        HKEY key = nullptr;
        const DWORD nine = 9;
        // The operands run from left to right and stop at the first failure, so the key is used
        // only if it was loaded. Closing comes last because it saves the change.
        const bool ok = RegLoadAppKeyW(file.toStdWString().c_str(), &key, KEY_ALL_ACCESS, 0, 0) == ERROR_SUCCESS &&
                        RegSetKeyValueW(key, L"Settings", L"Nine", REG_DWORD, &nine, 4) == ERROR_SUCCESS &&
                        RegCloseKey(key) == ERROR_SUCCESS;
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which exit
        // would run and flush a second time.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    // Waiting makes sure that the child has closed its hive before the file is loaded again.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    HKEY again = nullptr;
    ASSERT_EQ(RegLoadAppKeyW(file.toStdWString().c_str(), &again, KEY_READ, 0, 0), ERROR_SUCCESS);
    // Nine comes from the child and Eight from this process, so the child's save has kept what was
    // in the file already.
    EXPECT_EQ(number(again, L"Settings", L"Nine"), 9u);
    EXPECT_EQ(number(again, L"Settings", L"Eight"), 8u);
    RegCloseKey(again);
}

TEST_F(HiveFiles, ApplicationHiveIsWrittenBehindTheCaller)
{
    set("VARNOTH_SAVE_DELAY_MS", std::string("20"));
    const QString file = mDir.path("behind.plist");
    HKEY app = nullptr;
    ASSERT_EQ(RegLoadAppKeyW(file.toStdWString().c_str(), &app, KEY_ALL_ACCESS, 0, 0), ERROR_SUCCESS);
    const DWORD five = 5;
    ASSERT_EQ(RegSetValueExW(app, L"Five", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&five), 4), ERROR_SUCCESS);
    // The library's thread saves it, with the handle still open; bounded by a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The file is read every 10 ms for at most 10 seconds. The loop ends as soon as the entry
    // appears, so the long deadline costs time only when the save fails to come.
    while (!readHive(file).contains("SAVED_KEY/FIVE") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(readHive(file).value("SAVED_KEY/FIVE").toInt(), 5);
    // Closed after the check, because closing saves as well and would hide a missing background
    // save.
    RegCloseKey(app);
}

}  // namespace
