// The further Win32 entry points: setting through a subkey, the default value as text, copying
// and renaming trees, the current user's root, connecting to this machine, plain text strings.
#include <gtest/gtest.h>

#include "api/registry_fixture.h"

namespace {

// A non-null handle value that no call here handed out. Most calls are expected to answer it with
// ERROR_INVALID_HANDLE; RegConnectRegistryW is the exception and answers ERROR_INVALID_PARAMETER.
HKEY garbage() { return reinterpret_cast<HKEY>(std::uintptr_t(0x5A5A5A50)); }

// Shared ground for the tests below, which mostly work in two stages: they check each call's
// result and read the registry back through the API, then call OnRegistryTerminate and look at the
// delta file. The file is read only after that call, and its entries spell key and value names in
// upper case joined by slashes, with "@" for a key's default value.
class EntryPointTest : public RegistryTest {
protected:
    // Tests for a key by opening it for reading and closing it again, so no handle is left behind.
    // Whatever the error, a failed open counts as absent.
    static bool exists(HKEY root, const wchar_t* subKey)
    {
        HKEY key = nullptr;
        const LONG result = RegOpenKeyExW(root, subKey, 0, KEY_READ, &key);
        if (result == ERROR_SUCCESS)
            RegCloseKey(key);
        return result == ERROR_SUCCESS;
    }

    // Src with a value, a default value and a grandchild with a value.
    void makeSource()
    {
        HKEY src = createUserKey(L"Src");
        // A null name addresses the key's default value, which the delta file lists as "@".
        setText(src, nullptr, L"top");
        setText(src, L"A", L"alpha");
        RegCloseKey(src);
        // Only the deepest path is created. Sub comes into being on the way, and the copy and
        // rename tests open it by name.
        HKEY grand = createUserKey(L"Src\\Sub\\Grand");
        const DWORD number = 42;
        ASSERT_EQ(RegSetValueExW(grand, L"N", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
        RegCloseKey(grand);
    }
};

TEST_F(EntryPointTest, SetKeyValueCreatesTheSubkeyAndSetsTheValue)
{
    const auto x = wide(L"x");
    const DWORD number = 7;
    struct Row {
        const char* name;
        HKEY root;
        const wchar_t* subKey;
        DWORD type;
        const void* data;
        DWORD size;
        LONG result;
    };
    // The rows run in order and share the value name V. "number" leaves 7 in Skv, and
    // "refused_type" then aims at that same value, so the 7 found in the delta file at the end
    // also shows that the refused call changed nothing.
    const Row rows[] = {
        {"new_subkey", HKEY_CURRENT_USER, L"Skv\\Deep", REG_SZ, x.data(), DWORD(x.size()), ERROR_SUCCESS},
        {"number", HKEY_CURRENT_USER, L"Skv", REG_DWORD, &number, 4, ERROR_SUCCESS},
        {"refused_type", HKEY_CURRENT_USER, L"Skv", REG_NONE, x.data(), DWORD(x.size()), ERROR_INVALID_PARAMETER},
        {"refused_root", HKEY_USERS, L"Skv", REG_SZ, x.data(), DWORD(x.size()), ERROR_INVALID_PARAMETER},
        {"garbage_handle", garbage(), L"Skv", REG_SZ, x.data(), DWORD(x.size()), ERROR_INVALID_HANDLE},
    };
    for (const Row& row : rows)
        EXPECT_EQ(RegSetKeyValueW(row.root, row.subKey, L"V", row.type, row.data, row.size), row.result) << row.name;
    // The size counts bytes: h, the two UTF-8 bytes of é and the terminator make 4. Read back as
    // wide text it is two characters.
    EXPECT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, "Skv", "A", REG_SZ, "h\xc3\xa9", 4), ERROR_SUCCESS);
    const char unterminated[3] = {'a', 'b', 'c'};  // text is read within the size, never past it
    // Size 2 covers a and b only, with no terminator inside it, and the stored text is expected to
    // be "ab".
    EXPECT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, "Skv", "Cut", REG_SZ, unterminated, 2), ERROR_SUCCESS);
    HKEY skv = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Skv", 0, KEY_ALL_ACCESS, &skv), ERROR_SUCCESS);
    // With a null subkey the value goes into the key behind the handle itself.
    EXPECT_EQ(RegSetKeyValueW(skv, nullptr, L"Self", REG_SZ, x.data(), DWORD(x.size())), ERROR_SUCCESS);
    RegCloseKey(skv);

    EXPECT_EQ(text(HKEY_CURRENT_USER, L"Skv\\Deep", L"V").second, L"x");
    EXPECT_EQ(text(HKEY_CURRENT_USER, L"Skv", L"A").second, L"h\u00e9");
    EXPECT_EQ(text(HKEY_CURRENT_USER, L"Skv", L"Self").second, L"x");
    EXPECT_EQ(text(HKEY_CURRENT_USER, L"Skv", L"Cut").second, L"ab");
    OnRegistryTerminate();
    const auto delta = readHive(deltaPath());
    EXPECT_EQ(delta.value("HKEY_CURRENT_USER/SKV/DEEP/V").toString(), "x");
    EXPECT_EQ(delta.value("HKEY_CURRENT_USER/SKV/V").toInt(), 7);
    EXPECT_FALSE(delta.contains("HKEY_CURRENT_USER/SKV/NONE"));
}

// Each row: the subkey asked for, the caller's buffer size (or none), the result, the size after
// and the text delivered.
TEST_F(EntryPointTest, QueryValueGivesTheDefaultValueAsText)
{
    HKEY with = createUserKey(L"Qv\\With");
    setText(with, nullptr, L"text");
    RegCloseKey(with);
    // This key exists but never gets a default value, which is a different case from the missing
    // key further down.
    RegCloseKey(createUserKey(L"Qv\\Without"));
    HKEY number = createUserKey(L"Qv\\Number");
    const DWORD n = 3;
    ASSERT_EQ(RegSetValueExW(number, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4), ERROR_SUCCESS);
    RegCloseKey(number);
    struct Row {
        const wchar_t* subKey;
        bool buffer;
        LONG size;
        LONG result;
        LONG sizeAfter;
        std::wstring text;  // what the buffer holds afterwards ("~" : untouched)
    };
    // Sizes are in bytes and include the terminator, with wchar_t taking 4: "text" is (4 + 1) * 4
    // = 20. A buffer of 16 would hold the letters but not the terminator, so it gets
    // ERROR_MORE_DATA, the needed 20 and no text. A key without a default value succeeds with an
    // empty string, whose terminator alone makes 4. The last two failures leave the caller's size
    // at 256.
    const Row rows[] = {
        {L"Qv\\With", true, 64 * 4, ERROR_SUCCESS, 20, L"text"},
        {L"Qv\\With", false, 0, ERROR_SUCCESS, 20, L"~"},
        {L"Qv\\With", true, 16, ERROR_MORE_DATA, 20, L"~"},
        {L"Qv\\Without", true, 64 * 4, ERROR_SUCCESS, 4, L""},
        {L"Qv\\Number", true, 64 * 4, ERROR_INVALID_DATA, 64 * 4, L"~"},
        {L"Qv\\Missing", true, 64 * 4, ERROR_FILE_NOT_FOUND, 64 * 4, L"~"},
    };
    for (const Row& row : rows) {
        wchar_t buffer[64];
        std::wmemset(buffer, L'~', 64);
        // Ending the string after one character makes an untouched buffer compare equal to "~".
        buffer[1] = 0;
        LONG size = row.size;
        EXPECT_EQ(RegQueryValueW(HKEY_CURRENT_USER, row.subKey, row.buffer ? buffer : nullptr, &size), row.result);
        EXPECT_EQ(size, row.sizeAfter);
        EXPECT_EQ(std::wstring(buffer), row.text);
    }
    char narrow[16];
    LONG size = sizeof narrow;
    EXPECT_EQ(RegQueryValueA(HKEY_CURRENT_USER, "Qv\\With", narrow, &size), ERROR_SUCCESS);
    // The narrow call counts narrow bytes: four letters and a terminator.
    EXPECT_EQ(size, 5);
    EXPECT_STREQ(narrow, "text");
    EXPECT_EQ(RegQueryValueW(garbage(), L"Qv", nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST_F(EntryPointTest, CopyTreeCopiesEveryValueAndSubkey)
{
    makeSource();
    HKEY dst = createUserKey(L"Dst");
    // The contents of Src go straight into Dst, without a Src level between: Src\A turns up as
    // Dst\A.
    ASSERT_EQ(RegCopyTreeW(HKEY_CURRENT_USER, L"Src", dst), ERROR_SUCCESS);
    RegCloseKey(dst);
    EXPECT_EQ(text(HKEY_CURRENT_USER, L"Dst", nullptr).second, L"top");
    EXPECT_EQ(text(HKEY_CURRENT_USER, L"Dst", L"A").second, L"alpha");
    DWORD number = 0, size = 4;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Dst\\Sub\\Grand", L"N", RRF_RT_ANY, nullptr, &number, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(number, 42u);
    // Copying must leave the source as it was.
    EXPECT_EQ(text(HKEY_CURRENT_USER, L"Src", L"A").second, L"alpha");
    // Here the target is a root that lies above the source, which is allowed, as only a target at
    // or below the source would never end. Sub's own name is dropped, so Grand lands directly
    // under the root.
    ASSERT_EQ(RegCopyTreeA(HKEY_CURRENT_USER, "Src\\Sub", HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT_TRUE(exists(HKEY_CURRENT_USER, L"Grand"));
    OnRegistryTerminate();
    const auto delta = readHive(deltaPath());
    EXPECT_EQ(delta.value("HKEY_CURRENT_USER/DST/SUB/GRAND/N").toInt(), 42);
    EXPECT_EQ(delta.value("HKEY_CURRENT_USER/GRAND/N").toInt(), 42);
}

// A copy that could not end, or that may not be written, writes nothing at all.
TEST_F(EntryPointTest, CopyTreeRefusesBeforeWriting)
{
    makeSource();
    HKEY sub = nullptr, self = nullptr, classes = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Src\\Sub", 0, KEY_ALL_ACCESS, &sub), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Src", 0, KEY_ALL_ACCESS, &self), ERROR_SUCCESS);
    // The same key is made through the user's Software\Classes and opened below through
    // HKEY_CLASSES_ROOT. Copying Software into it is therefore a copy into its own subtree,
    // although the two handles start from different roots.
    HKEY user = createUserKey(L"Software\\Classes\\Inside");
    RegCloseKey(user);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Inside", 0, KEY_ALL_ACCESS, &classes), ERROR_SUCCESS);
    // The machine hive has to hold M before the open below can find it. That open succeeds even
    // with KEY_ALL_ACCESS; the refusal is expected only when the copy tries to write there.
    writeHive(machinePath(), {{"HKEY_LOCAL_MACHINE/@", QVariant()}, {"HKEY_LOCAL_MACHINE/M/@", QVariant()}});
    HKEY machine = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"M", 0, KEY_ALL_ACCESS, &machine), ERROR_SUCCESS);
    struct Row {
        const char* name;
        HKEY key;
        const wchar_t* subKey;
        HKEY target;
        LONG result;
    };
    // The first four rows all have a target at or inside the source, reached by path, by the
    // source's own handle or through the classes view. A null target and a garbage one are told
    // apart by their errors.
    const Row rows[] = {
        {"target_below_source", HKEY_CURRENT_USER, L"Src", sub, ERROR_INVALID_PARAMETER},
        {"target_is_source", HKEY_CURRENT_USER, L"Src", self, ERROR_INVALID_PARAMETER},
        {"source_handle_itself", self, nullptr, sub, ERROR_INVALID_PARAMETER},
        {"classes_view_inside_user_tree", HKEY_CURRENT_USER, L"Software", classes, ERROR_INVALID_PARAMETER},
        {"read_only_machine_target", HKEY_CURRENT_USER, L"Src", machine, ERROR_ACCESS_DENIED},
        {"missing_source", HKEY_CURRENT_USER, L"Nope", sub, ERROR_FILE_NOT_FOUND},
        {"garbage_source", garbage(), L"Src", sub, ERROR_INVALID_HANDLE},
        {"garbage_target", HKEY_CURRENT_USER, L"Src", garbage(), ERROR_INVALID_HANDLE},
        {"null_target", HKEY_CURRENT_USER, L"Src", nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const Row& row : rows)
        EXPECT_EQ(RegCopyTreeW(row.key, row.subKey, row.target), row.result) << row.name;
    for (HKEY key : {sub, self, classes, machine})
        RegCloseKey(key);
    // Taken before termination, so that a rewrite of the machine file at that point would show as
    // a difference.
    const QByteArray machineBytes = testing_support::readFile(machinePath());
    OnRegistryTerminate();
    EXPECT_EQ(testing_support::readFile(machinePath()), machineBytes);
    const auto delta = readHive(deltaPath());
    // Looks for traces of a copy that started before it was refused. Copying Src into Src\Sub
    // would leave SRC/SUB/A or SRC/SUB/SUB, while SRC/SUB/GRAND/N belongs to the source and
    // passes. Under Classes\Inside only the key's own "@" entry may appear.
    for (const QString& entry : delta.keys()) {
        EXPECT_FALSE(entry.startsWith("HKEY_CURRENT_USER/SRC/SUB/A") || entry.startsWith("HKEY_CURRENT_USER/SRC/SUB/SUB") ||
                     entry.startsWith("HKEY_CURRENT_USER/SRC/SRC") || (entry.contains("CLASSES/INSIDE/") && !entry.endsWith("CLASSES/INSIDE/@")))
            << entry.toStdString();
    }
}

TEST_F(EntryPointTest, RenameKeyMovesTheWholeTree)
{
    makeSource();
    RegCloseKey(createUserKey(L"Taken"));
    struct Row {
        const char* name;
        HKEY key;
        const wchar_t* subKey;
        const wchar_t* newName;
        LONG result;
    };
    // The successful rename stands last because the refused rows before it need Src still in place
    // under its old name. The new name must be a single, non-empty name, not a path, and must not
    // belong to an existing sibling.
    const Row rows[] = {
        {"name_taken", HKEY_CURRENT_USER, L"Src", L"Taken", ERROR_ACCESS_DENIED},
        {"path_as_new_name", HKEY_CURRENT_USER, L"Src", L"A\\B", ERROR_INVALID_PARAMETER},
        {"empty_new_name", HKEY_CURRENT_USER, L"Src", L"", ERROR_INVALID_PARAMETER},
        {"missing", HKEY_CURRENT_USER, L"Nope", L"Other", ERROR_FILE_NOT_FOUND},
        {"root_itself", HKEY_CURRENT_USER, nullptr, L"Other", ERROR_INVALID_PARAMETER},
        {"garbage", garbage(), L"Src", L"Other", ERROR_INVALID_HANDLE},
        {"renamed", HKEY_CURRENT_USER, L"Src", L"Moved", ERROR_SUCCESS},
    };
    for (const Row& row : rows)
        EXPECT_EQ(RegRenameKey(row.key, row.subKey, row.newName), row.result) << row.name;
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, L"Src"));
    EXPECT_EQ(text(HKEY_CURRENT_USER, L"Moved", L"A").second, L"alpha");
    EXPECT_TRUE(exists(HKEY_CURRENT_USER, L"Moved\\Sub\\Grand"));
    HKEY moved = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Moved\\Sub", 0, KEY_ALL_ACCESS, &moved), ERROR_SUCCESS);
    // A null subkey renames the key behind the handle, which a root does not allow, as the
    // "root_itself" row shows.
    EXPECT_EQ(RegRenameKey(moved, nullptr, L"Sub2"), ERROR_SUCCESS);
    RegCloseKey(moved);
    EXPECT_TRUE(exists(HKEY_CURRENT_USER, L"Moved\\Sub2\\Grand"));
    OnRegistryTerminate();
    const auto delta = readHive(deltaPath());
    // After two renames the file must hold the tree under its final names only, with neither SRC
    // nor MOVED/SUB left as keys.
    EXPECT_FALSE(delta.contains("HKEY_CURRENT_USER/SRC/@"));
    EXPECT_EQ(delta.value("HKEY_CURRENT_USER/MOVED/@").toString(), "top");
    EXPECT_EQ(delta.value("HKEY_CURRENT_USER/MOVED/SUB2/GRAND/N").toInt(), 42);
    EXPECT_FALSE(delta.contains("HKEY_CURRENT_USER/MOVED/SUB/@"));
}

TEST_F(EntryPointTest, CurrentUserAndConnectingToThisMachine)
{
    HKEY user = nullptr;
    ASSERT_EQ(RegOpenCurrentUser(KEY_READ, &user), ERROR_SUCCESS);
    // The call gives a handle of its own, not the predefined constant, so it is closed like other
    // opened keys.
    EXPECT_NE(user, HKEY_CURRENT_USER);
    HKEY child = nullptr;
    // The handle was asked for with KEY_READ, yet creating a subkey through it is expected to
    // succeed.
    ASSERT_EQ(RegCreateKeyW(user, L"ViaUser", &child), ERROR_SUCCESS);
    RegCloseKey(child);
    EXPECT_EQ(RegCloseKey(user), ERROR_SUCCESS);
    EXPECT_TRUE(exists(HKEY_CURRENT_USER, L"ViaUser"));
    EXPECT_EQ(RegOpenCurrentUser(KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

    struct Row {
        const wchar_t* machine;
        HKEY root;
        LONG result;
    };
    // A null or empty machine name means this machine, and another name gives ERROR_BAD_NETPATH.
    // HKEY_USERS is refused even locally.
    const Row rows[] = {
        {nullptr, HKEY_LOCAL_MACHINE, ERROR_SUCCESS},  {L"", HKEY_CURRENT_USER, ERROR_SUCCESS},
        {nullptr, HKEY_CLASSES_ROOT, ERROR_SUCCESS},   {L"\\\\server", HKEY_LOCAL_MACHINE, ERROR_BAD_NETPATH},
        {L"server", HKEY_CURRENT_USER, ERROR_BAD_NETPATH}, {nullptr, HKEY_USERS, ERROR_INVALID_PARAMETER},
        {nullptr, garbage(), ERROR_INVALID_PARAMETER},
    };
    // A connection is a handle of its own on the root, which RegCloseKey closes as Windows does.
    for (const Row& row : rows) {
        // Reset for each row, so that the null check after a failure shows no handle was handed
        // out.
        HKEY connected = nullptr;
        EXPECT_EQ(RegConnectRegistryW(row.machine, row.root, &connected), row.result);
        if (row.result != ERROR_SUCCESS) {
            EXPECT_EQ(connected, nullptr);
            continue;
        }
        EXPECT_NE(connected, row.root);
        // Asks for no details at all; success alone shows that the new handle is usable.
        EXPECT_EQ(RegQueryInfoKeyW(connected, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegCloseKey(connected), ERROR_SUCCESS);
    }
    HKEY connected = nullptr;
    EXPECT_EQ(RegConnectRegistryA("", HKEY_LOCAL_MACHINE, &connected), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(connected), ERROR_SUCCESS);
    EXPECT_EQ(RegConnectRegistryA("other", HKEY_LOCAL_MACHINE, &connected), ERROR_BAD_NETPATH);
    EXPECT_EQ(RegConnectRegistryW(nullptr, HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDisablePredefinedCache(), ERROR_SUCCESS);
    EXPECT_EQ(RegDisablePredefinedCacheEx(), ERROR_SUCCESS);
}

// Each row: the value, the buffer's size in bytes, the flags, whether a size is asked for, the
// result, the size reported and the text delivered ("~": untouched).
TEST_F(EntryPointTest, LoadMUIStringGivesPlainTextAsItIs)
{
    HKEY key = createUserKey(L"Mui");
    setText(key, L"Plain", L"Hello");
    setText(key, L"Indirect", L"@%SystemRoot%\\system32\\shell32.dll,-100");
    const DWORD n = 1;
    ASSERT_EQ(RegSetValueExW(key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4), ERROR_SUCCESS);
    struct Row {
        const wchar_t* value;
        DWORD bytes;
        DWORD flags;
        bool askSize;
        LONG result;
        DWORD size;
        std::wstring text;
    };
    // "Hello" needs (5 + 1) * 4 = 24 bytes, so 24 just fits and 20 does not. Truncating into 12
    // bytes leaves room for three characters, "He" and the terminator. Truncation cannot be
    // combined with asking for the size. Text starting with "@" refers to a resource and is not
    // delivered as it stands.
    const Row rows[] = {
        {L"Plain", 64, 0, true, ERROR_SUCCESS, 24, L"Hello"},
        {L"Plain", 24, 0, true, ERROR_SUCCESS, 24, L"Hello"},
        {L"Plain", 20, 0, true, ERROR_MORE_DATA, 24, L"~"},
        {L"Plain", 12, REG_MUI_STRING_TRUNCATE, false, ERROR_SUCCESS, 0, L"He"},
        {L"Plain", 64, REG_MUI_STRING_TRUNCATE, true, ERROR_INVALID_PARAMETER, 0, L"~"},
        {L"Plain", 64, 2, true, ERROR_INVALID_PARAMETER, 0, L"~"},
        {L"Indirect", 256, 0, true, ERROR_FILE_NOT_FOUND, 0, L"~"},
        {L"Number", 64, 0, true, ERROR_INVALID_DATA, 0, L"~"},
        {L"Missing", 64, 0, true, ERROR_FILE_NOT_FOUND, 0, L"~"},
    };
    for (const Row& row : rows) {
        wchar_t buffer[64];
        std::wmemset(buffer, L'~', 64);
        buffer[1] = 0;
        // Starting from 0 lets a 0 in the row mean that no size was reported, or that none was
        // asked for.
        DWORD size = 0;
        EXPECT_EQ(RegLoadMUIStringW(key, row.value, buffer, row.bytes, row.askSize ? &size : nullptr, row.flags,
                                    nullptr),
                  row.result);
        EXPECT_EQ(size, row.size);
        EXPECT_EQ(std::wstring(buffer), row.text);
    }
    char narrow[16] = {};
    DWORD size = 0;
    EXPECT_EQ(RegLoadMUIStringA(key, "Plain", narrow, sizeof narrow, &size, 0, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(narrow, "Hello");
    EXPECT_EQ(size, 6u);
    // Three bytes are too few for the 6 that the narrow text takes, and the size still names the
    // full need.
    EXPECT_EQ(RegLoadMUIStringA(key, "Plain", narrow, 3, &size, 0, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(RegLoadMUIStringW(garbage(), L"Plain", nullptr, 0, &size, 0, nullptr), ERROR_INVALID_HANDLE);
    RegCloseKey(key);
}

}  // namespace
