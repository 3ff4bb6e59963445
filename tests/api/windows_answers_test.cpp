// Calls whose answers follow Windows' documentation: each row gives the call, the result, what the
// caller's buffer holds (guard bytes past the declared size stay), the size afterwards and, where
// the call changes the hive, what the hive holds after a reload.
#include <gtest/gtest.h>

#include "api/registry_fixture.h"

#include <varnoth/shlwapi.h>

#include <QFileInfo>

#include <sys/stat.h>
#include <utime.h>

#include <array>
#include <cstring>
#include <ctime>
#include <functional>

namespace {

// Drives the registry calls through tables of rows: a row holds the arguments or a lambda making
// the call, one loop compares the result codes, and what the calls left behind is then checked
// through the API and, in several tests, in the hive read back from disk. Rows of a table often
// share one key and run from top to bottom, so a later row can rest on what an earlier one did.
// Handles are closed before the reload, because reloadedUserHive ends the registry; a test that
// calls the API after that revives it first.
constexpr BYTE kGuard = 0xEE;

using namespace std::string_literals;

// A caller's buffer of a declared size inside a larger one: the bytes past the size must stay.
struct GuardedBuffer {
    // The declared size may be at most 64, the size of the array. At 64 no guard bytes are left
    // and guardKept is true whatever was written; at 6 it checks the remaining 58.
    explicit GuardedBuffer(DWORD declared) : declared(declared) { bytes.fill(kGuard); }
    BYTE* data() { return bytes.data(); }
    bool guardKept() const
    {
        for (std::size_t i = declared; i < bytes.size(); ++i) {
            if (bytes[i] != kGuard)
                return false;
        }
        return true;
    }
    std::array<BYTE, 64> bytes{};
    DWORD declared;
};

// Adds to the registry fixture a way to see what reached the disk, and two conversions that turn
// FILETIME and Unix times into one 64-bit scale so that they can be compared.
class DocumentedAnswers : public RegistryTest {
protected:
    // The hive as a new process reads it: the registry ended and the delta file read back.
    QSettings::SettingsMap reloadedUserHive()
    {
        // The delta file is read after the registry has ended, so that the map holds what was
        // saved and not what is merely in memory.
        OnRegistryTerminate();
        return readHive(deltaPath());
    }

    static std::uint64_t fileTime(const FILETIME& time)
    {
        // The high half is widened before the shift; shifting a 32-bit value by 32 would be
        // undefined.
        return (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    }
    static std::uint64_t fileTimeOfUnix(std::time_t seconds)
    {
        // FILETIME counts steps of 100 ns from 1601, so a second is 10,000,000 steps and the
        // constant is the FILETIME of Unix time 0. For 978307200 the result is 126227808000000000.
        return 116444736000000000ull + std::uint64_t(seconds) * 10000000ull;
    }
};

// ---- RegLoadMUIString and RegRenameKey: the checks Windows makes, in its order.

TEST_F(DocumentedAnswers, LoadMuiStringTellsMalformedIndirectTextApart)
{
    HKEY key = createUserKey(L"Software\\Mui");
    struct Row {
        const wchar_t* stored;
        DWORD outSize;
        LONG result;
    };
    // ERROR_FILE_NOT_FOUND here means that the text was accepted as indirect and the search for
    // its module failed. The ERROR_INVALID_DATA rows each break the form in one place: no digits
    // after the minus, a letter after the digits, no comma, no minus sign, or no file name. In the
    // last row the text is fine and the size is at fault: wchar_t has 4 bytes here, and 6 is not a
    // multiple of 4.
    const Row rows[] = {
        {L"plain", 64, ERROR_SUCCESS},
        {L"@file.dll,-12", 64, ERROR_FILE_NOT_FOUND},          // well formed, no module to load it from
        {L"@file.dll,-12;comment, with a comma", 64, ERROR_FILE_NOT_FOUND},
        {L"@file.dll,-", 64, ERROR_INVALID_DATA},
        {L"@file.dll,-1x", 64, ERROR_INVALID_DATA},
        {L"@unknown.dll", 64, ERROR_INVALID_DATA},
        {L"@file,a", 64, ERROR_INVALID_DATA},
        {L"@file,12", 64, ERROR_INVALID_DATA},
        {L"@,-12", 64, ERROR_INVALID_DATA},
        {L"plain", 6, ERROR_INVALID_PARAMETER},  // not a whole number of characters
    };
    for (const Row& row : rows) {
        // The same value is overwritten for each row. The last row leaves "plain" in it, which the
        // narrow calls after the loop read, so a new row belongs before that one.
        setText(key, L"T", row.stored);
        GuardedBuffer out(row.outSize);
        DWORD dataSize = 0;
        EXPECT_EQ(RegLoadMUIStringW(key, L"T", reinterpret_cast<wchar_t*>(out.data()), row.outSize, &dataSize, 0,
                                    nullptr),
                  row.result)
            << QString::fromWCharArray(row.stored).toStdString() << " in " << row.outSize;
        EXPECT_TRUE(out.guardKept());
    }
    char narrow[8];
    // "plain" takes 6 bytes with its terminator, so 5 is too small and 7 is enough. Both sizes are
    // odd, which shows that the whole-character rule of the wide call does not reach the narrow
    // one.
    EXPECT_EQ(RegLoadMUIStringA(key, "T", narrow, 5, nullptr, 0, nullptr), ERROR_MORE_DATA)
        << "a narrow size in bytes may be odd";
    EXPECT_EQ(RegLoadMUIStringA(key, "T", narrow, 7, nullptr, 0, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(narrow, "plain");
    RegCloseKey(key);
}

// The two rows with a missing subkey pair it with a null name and with a name holding a backslash.
// Both names are refused for Old, yet here the answer is ERROR_FILE_NOT_FOUND, which proves the
// order of the checks.
TEST_F(DocumentedAnswers, RenameKeyOpensTheSubkeyBeforeItChecksTheNewName)
{
    RegCloseKey(createUserKey(L"Software\\Ren\\Old"));
    RegCloseKey(createUserKey(L"Software\\Ren\\Taken"));
    HKEY parent = createUserKey(L"Software\\Ren");
    struct Row {
        const wchar_t* subKey;
        const wchar_t* newName;
        LONG result;
    };
    // The successful rename has to stay last: once Old has become New, a row naming Old would fail
    // at opening it and no longer reach the check it is meant for.
    const Row rows[] = {
        {L"Missing", nullptr, ERROR_FILE_NOT_FOUND},
        {L"Missing", L"a\\b", ERROR_FILE_NOT_FOUND},
        {L"Old", nullptr, ERROR_INVALID_PARAMETER},
        {L"Old", L"", ERROR_INVALID_PARAMETER},
        {L"Old", L"a\\b", ERROR_INVALID_PARAMETER},
        {L"Old", L"Taken", ERROR_ACCESS_DENIED},
        {L"Old", L"New", ERROR_SUCCESS},
    };
    for (const Row& row : rows)
        EXPECT_EQ(RegRenameKey(parent, row.subKey, row.newName), row.result)
            << QString::fromWCharArray(row.subKey).toStdString();
    RegCloseKey(parent);
    const auto hive = reloadedUserHive();
    // A key shows up on disk as an entry ending in "/@", under an upper-case path, so looking for
    // that entry tells whether the key exists even when it has no values.
    EXPECT_TRUE(hive.contains("HKEY_CURRENT_USER/SOFTWARE/REN/NEW/@"));
    EXPECT_FALSE(hive.contains("HKEY_CURRENT_USER/SOFTWARE/REN/OLD/@"));
}

// ---- RegSetValueW and RegSetValueA: a subkey's default value, the text measured.

TEST_F(DocumentedAnswers, SetValueSetsTheDefaultValueOfASubkey)
{
    HKEY key = createUserKey(L"Software\\Legacy");
    const wchar_t childText[] = L"child default";
    struct Row {
        const char* name;
        // The call is stored, not made, while the table is built; it runs in the loop below. The
        // lambdas hold key by reference, so the key must stay open until that loop has ended.
        std::function<LONG()> call;
        LONG result;
    };
    // The size argument runs through 0, 1, 14 and 999 and the full text is expected each time, so
    // the size must not limit what is stored. The narrow row passes 1 for a text of 3 bytes, where
    // the last two form one UTF-8 character; cutting it at the size would lose that character.
    const Row rows[] = {
        // A caller that passes characters, not bytes, still gets its whole text.
        {"wide_child_size_in_characters", [&] { return RegSetValueW(key, L"Child", REG_SZ, childText, 14); },
         ERROR_SUCCESS},
        {"wide_null_subkey_is_the_key", [&] { return RegSetValueW(key, nullptr, REG_SZ, L"self", 0); }, ERROR_SUCCESS},
        {"wide_deep_subkey_created", [&] { return RegSetValueW(key, L"A\\B", REG_SZ, L"deep", 999); }, ERROR_SUCCESS},
        {"wide_other_type", [&] { return RegSetValueW(key, L"Refused", REG_EXPAND_SZ, L"x", 8); },
         ERROR_INVALID_PARAMETER},
        {"wide_no_text", [&] { return RegSetValueW(key, L"Refused", REG_SZ, nullptr, 0); }, ERROR_INVALID_PARAMETER},
        {"narrow_child", [&] { return RegSetValueA(key, "Narrow", REG_SZ, "n\xc3\xa9", 1); }, ERROR_SUCCESS},
        {"narrow_empty_subkey_is_the_key", [&] { return RegSetValueA(key, "", REG_SZ, "self again", 0); },
         ERROR_SUCCESS},
        {"narrow_other_type", [&] { return RegSetValueA(key, "Refused", REG_DWORD, "x", 4); },
         ERROR_INVALID_PARAMETER},
        {"root_itself", [] { return RegSetValueW(HKEY_CURRENT_USER, L"Software\\Legacy\\ViaRoot", REG_SZ, L"r", 0); },
         ERROR_SUCCESS},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.call(), row.result) << row.name;
    wchar_t back[32];
    LONG size = sizeof back;
    ASSERT_EQ(RegQueryValueW(key, L"Child", back, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(back), childText);
    // The size comes back in bytes with the terminator: 13 characters and the null make 14, times
    // 4 is 56. The 14 passed when writing was the count of characters.
    EXPECT_EQ(size, LONG(sizeof childText));
    EXPECT_EQ(text(key, nullptr, L"Child").first, ERROR_FILE_NOT_FOUND) << "no value named after the subkey";
    RegCloseKey(key);
    const auto hive = reloadedUserHive();
    EXPECT_EQ(hive.value("HKEY_CURRENT_USER/SOFTWARE/LEGACY/CHILD/@").toString(), "child default");
    // Two rows write the default value of the key itself, first "self" and then "self again", so
    // the later text is what the file must hold.
    EXPECT_EQ(hive.value("HKEY_CURRENT_USER/SOFTWARE/LEGACY/@").toString(), "self again");
    EXPECT_EQ(hive.value("HKEY_CURRENT_USER/SOFTWARE/LEGACY/A/B/@").toString(), "deep");
    EXPECT_EQ(hive.value("HKEY_CURRENT_USER/SOFTWARE/LEGACY/NARROW/@").toString(), QString::fromUtf8("n\xc3\xa9"));
    EXPECT_EQ(hive.value("HKEY_CURRENT_USER/SOFTWARE/LEGACY/VIAROOT/@").toString(), "r");
    // The refused calls named a subkey that did not exist. Its absence shows that the arguments
    // are checked before the subkey is created.
    EXPECT_FALSE(hive.contains("HKEY_CURRENT_USER/SOFTWARE/LEGACY/REFUSED/@"));
}

// ---- Last-write times: the key's last change in this process, else its hive file's time.

TEST_F(DocumentedAnswers, LastWriteTimeFollowsTheHiveFileThenThisProcesssChanges)
{
    // SOFTWARE gets a subkey OLD so that RegEnumKeyExW has an entry whose time can be checked
    // beside the time of the key itself.
    writeHive(basePath(), {{"HKEY_CURRENT_USER/@", QVariant()}, {"HKEY_CURRENT_USER/SOFTWARE/@", QVariant()},
                           {"HKEY_CURRENT_USER/SOFTWARE/OLD/@", QVariant()}});
    const std::time_t longAgo = 978307200;  // 2001-01-01
    const utimbuf times{longAgo, longAgo};
    // The file's time is set after writing, as writing would move it to the present, and before
    // the key is opened, so that the hive is loaded with the old time.
    ASSERT_EQ(::utime(QFile::encodeName(basePath()).constData(), &times), 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    // Both structures start with times that cannot be the expected one, and that differ from each
    // other, so a call that succeeds without filling its structure fails the comparison.
    FILETIME info{1, 1}, enumerated{2, 2};
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &info),
              ERROR_SUCCESS);
    wchar_t name[16];
    DWORD nameSize = 16;
    ASSERT_EQ(RegEnumKeyExW(key, 0, name, &nameSize, nullptr, nullptr, nullptr, &enumerated), ERROR_SUCCESS);
    EXPECT_EQ(fileTime(info), fileTimeOfUnix(longAgo)) << "the hive file's time";
    EXPECT_EQ(fileTime(enumerated), fileTimeOfUnix(longAgo));

    // Creating a subkey counts as a change of its parent. The handle to Software was opened before
    // the change and must report the new time without being reopened.
    RegCloseKey(createUserKey(L"Software\\New"));
    const std::uint64_t now = fileTimeOfUnix(std::time(nullptr));
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &info),
              ERROR_SUCCESS);
    // 50,000,000 steps of 100 ns are 5 seconds. The margin is needed on both sides, because
    // std::time drops the fraction of a second and reads the clock a little after the change.
    EXPECT_GT(fileTime(info), now - 50000000ull) << "within 5 s of the change";
    EXPECT_LT(fileTime(info), now + 50000000ull);
    RegCloseKey(key);
}

// ---- REG_MULTI_SZ: empty strings are strings of the list.

TEST_F(DocumentedAnswers, MultiStringsWithEmptyStringsReadBackAsWritten)
{
    HKEY key = createUserKey(L"Software\\Multi");
    struct Row {
        const char* name;
        std::u32string written;
        QStringList onDisk;
    };
    // The s suffix keeps the nulls inside the literals, which a plain pointer would cut at the
    // first one. In "four_empty" five nulls make four empty strings and the end of the list. The
    // longest row has 12 characters, 48 bytes, which leaves 16 guard bytes in the buffer of 64.
    const Row rows[] = {
        {"empty_in_the_middle", U"one\0\0three\0\0"s, {"one", "", "three"}},
        {"four_empty", U"\0\0\0\0\0"s, {"", "", "", ""}},
        {"empty_last", U"a\0\0\0"s, {"a", ""}},
    };
    for (const Row& row : rows) {
        const auto* bytes = reinterpret_cast<const BYTE*>(row.written.data());
        // A char32_t has 4 bytes, the same as wchar_t on this platform, so the string's memory can
        // be handed to the wide call as it is.
        const DWORD size = DWORD(row.written.size() * 4);
        ASSERT_EQ(RegSetValueExW(key, QString(row.name).toStdWString().c_str(), 0, REG_MULTI_SZ, bytes, size),
                  ERROR_SUCCESS);
        GuardedBuffer back(size);
        DWORD type = 0, backSize = size;
        ASSERT_EQ(RegQueryValueExW(key, QString(row.name).toStdWString().c_str(), nullptr, &type, back.data(),
                                   &backSize),
                  ERROR_SUCCESS)
            << row.name;
        EXPECT_EQ(backSize, size) << row.name;
        EXPECT_EQ(std::memcmp(back.data(), bytes, size), 0) << row.name << ": the bytes written";
        EXPECT_TRUE(back.guardKept()) << row.name;
    }
    // The narrow form keeps them too: "x", "", "z".
    const char narrow[] = "x\0\0z\0";
    // The array has 6 bytes: x, two nulls, z, the written null and the literal's own null, which
    // ends the list. Taking sizeof is what includes that last one.
    ASSERT_EQ(RegSetValueExA(key, "Narrow", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(narrow), sizeof narrow),
              ERROR_SUCCESS);
    char narrowBack[16];
    std::memset(narrowBack, '#', sizeof narrowBack);
    DWORD narrowSize = sizeof narrowBack;
    ASSERT_EQ(RegQueryValueExA(key, "Narrow", nullptr, nullptr, reinterpret_cast<BYTE*>(narrowBack), &narrowSize),
              ERROR_SUCCESS);
    EXPECT_EQ(narrowSize, DWORD(sizeof narrow));
    EXPECT_EQ(std::memcmp(narrowBack, narrow, sizeof narrow), 0);
    // The call was told of 16 bytes but needs 6, so the seventh byte must still hold the filler.
    EXPECT_EQ(narrowBack[sizeof narrow], '#');
    RegCloseKey(key);
    const auto hive = reloadedUserHive();
    // The names were written in lower case; on disk the path is in upper case, hence toUpper.
    for (const Row& row : rows)
        EXPECT_EQ(hive.value(QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/MULTI/") + QString(row.name).toUpper())
                      .toStringList(),
                  row.onDisk)
            << row.name;
    EXPECT_EQ(hive.value("HKEY_CURRENT_USER/SOFTWARE/MULTI/NARROW").toStringList(), (QStringList{"x", "", "z"}));
}

// ---- The default value can be deleted; the key stays.

TEST_F(DocumentedAnswers, DeletingTheDefaultValueKeepsTheKey)
{
    // The base file is written before the first key is created, so that BASED is part of the hive
    // when it is loaded.
    writeHive(basePath(), {{"HKEY_CURRENT_USER/@", QVariant()}, {"HKEY_CURRENT_USER/BASED/@", QString("from base")}});
    HKEY key = createUserKey(L"Software\\Dflt");
    struct Row {
        const char* name;
        std::function<void()> before;
        std::function<LONG()> call;
        LONG result;
    };
    // The order of the rows matters. "null_name_when_not_set" relies on the row before it having
    // deleted the value, and "base_files_default_gone" on its predecessor too. The "@" row expects
    // ERROR_NOT_FOUND, a different code from the ERROR_FILE_NOT_FOUND of an unset default, and
    // leaves its "d" in place for the checks after the loop.
    const Row rows[] = {
        {"null_name_when_set", [&] { setText(key, nullptr, L"d"); }, [&] { return RegDeleteValueW(key, nullptr); },
         ERROR_SUCCESS},
        {"null_name_when_not_set", [] {}, [&] { return RegDeleteValueW(key, nullptr); }, ERROR_FILE_NOT_FOUND},
        {"empty_name_when_set", [&] { setText(key, nullptr, L"d"); }, [&] { return RegDeleteValueW(key, L""); },
         ERROR_SUCCESS},
        {"narrow_empty_name", [&] { setText(key, nullptr, L"d"); }, [&] { return RegDeleteValueA(key, ""); },
         ERROR_SUCCESS},
        {"through_a_subkey", [&] { setText(key, nullptr, L"d"); },
         [] { return RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Dflt", nullptr); }, ERROR_SUCCESS},
        {"shell_helper", [&] { setText(key, nullptr, L"d"); },
         [] { return SHDeleteValueW(HKEY_CURRENT_USER, L"Software\\Dflt", L""); }, ERROR_SUCCESS},
        {"at_sign_is_no_name_of_it", [&] { setText(key, nullptr, L"d"); }, [&] { return RegDeleteValueW(key, L"@"); },
         ERROR_NOT_FOUND},
        {"base_files_default", [] {}, [] { return RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Based", L""); },
         ERROR_SUCCESS},
        {"base_files_default_gone", [] {}, [] { return RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Based", L""); },
         ERROR_FILE_NOT_FOUND},
    };
    for (const Row& row : rows) {
        row.before();
        EXPECT_EQ(row.call(), row.result) << row.name;
    }
    EXPECT_EQ(text(HKEY_CURRENT_USER, L"Software\\Dflt", nullptr).first, ERROR_SUCCESS) << "the last row kept it";
    EXPECT_EQ(RegDeleteValueW(key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(text(HKEY_CURRENT_USER, L"Software\\Dflt", nullptr).first, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(text(HKEY_CURRENT_USER, L"Based", nullptr).first, ERROR_FILE_NOT_FOUND) << "the base file's is hidden";
    // Starting at 9 makes sure that the 0 checked below was written by the call.
    DWORD values = 9;
    EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 0u);
    RegCloseKey(key);
    const auto hive = reloadedUserHive();
    // The "@" entry stands for both the key's existence and its default value. Deleting the value
    // therefore has to leave the entry with an invalid QVariant; removing the entry would take
    // away the sign that the key exists.
    EXPECT_TRUE(hive.contains("HKEY_CURRENT_USER/SOFTWARE/DFLT/@")) << "the key's own entry stays";
    EXPECT_FALSE(hive.value("HKEY_CURRENT_USER/SOFTWARE/DFLT/@").isValid()) << "holding no value";
    varnoth::hives::reviveAfterTermination();  // the hive read anew from its files
    HKEY reopened = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Based", 0, KEY_READ, &reopened), ERROR_SUCCESS);
    EXPECT_EQ(text(reopened, nullptr, nullptr).first, ERROR_FILE_NOT_FOUND) << "still hidden after the reload";
    RegCloseKey(reopened);
}

// ---- Predefined roots always exist, also with no hive file yet.

TEST_F(DocumentedAnswers, RootsAnswerAsEmptyKeysWithoutAHiveFile)
{
    set("MORV_HKLM_FULLPATH", mDir.path("absent/HKLM.plist").toStdString());
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT}) {
        // The counts start at 9, so a call that succeeds without writing them cannot pass for an
        // empty key.
        DWORD subKeys = 9, values = 9, longest = 9;
        EXPECT_EQ(RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &subKeys, &longest, nullptr, &values, nullptr,
                                   nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(subKeys, 0u);
        EXPECT_EQ(values, 0u);
        wchar_t name[8];
        DWORD nameSize = 8;
        EXPECT_EQ(RegEnumKeyExW(root, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
        char narrow[8];
        // The size is both input and output, so it is set again before the next call in case the
        // previous one changed it.
        nameSize = 8;
        EXPECT_EQ(RegEnumKeyExA(root, 0, narrow, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
        EXPECT_EQ(RegEnumKeyW(root, 0, name, 8), ERROR_NO_MORE_ITEMS);
        HKEY opened = nullptr;
        EXPECT_EQ(RegOpenKeyExW(root, nullptr, 0, KEY_READ, &opened), ERROR_SUCCESS);
        EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
    }
    HKEY missing = nullptr;
    // Only the root itself is taken for granted; a key below it still has to exist to be opened.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryInfoKeyW(HKEY_USERS, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER)
        << "the refused roots stay refused";
    // Ending the registry is the point where pending changes would be saved, so the check for the
    // file comes after it. Earlier, a missing file would prove little.
    OnRegistryTerminate();
    EXPECT_FALSE(QFileInfo::exists(mDir.path("absent/HKLM.plist"))) << "reading a root writes nothing";
}

// ---- A handle to a deleted key: the same number from every call that needs its key.

TEST_F(DocumentedAnswers, AHandleToADeletedKeyGivesKeyDeletedEverywhere)
{
    // The handle is taken before the delete, and the delete goes through the root by path, so
    // doomed stays open while its key disappears underneath it.
    HKEY doomed = createUserKey(L"Software\\Doomed");
    HKEY other = createUserKey(L"Software\\Other");
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Doomed"), ERROR_SUCCESS);
    struct Row {
        const char* name;
        std::function<LONG()> call;
    };
    DWORD size = 0;
    HKEY opened = nullptr;
    // The key named other is valid in both copy rows, so the error must come from doomed, once as
    // the source and once as the target.
    const Row rows[] = {
        {"query", [&] { return RegQueryValueExW(doomed, L"V", nullptr, nullptr, nullptr, &size); }},
        {"open", [&] { return RegOpenKeyExW(doomed, L"X", 0, KEY_READ, &opened); }},
        {"copy_from", [&] { return RegCopyTreeW(doomed, nullptr, other); }},
        {"copy_into", [&] { return RegCopyTreeW(other, nullptr, doomed); }},
        {"rename", [&] { return RegRenameKey(doomed, nullptr, L"Reborn"); }},
        {"save", [&] { return RegSaveKeyW(doomed, mDir.wpath("doomed.plist").c_str(), nullptr); }},
        {"security", [&] { return RegGetKeySecurity(doomed, 0, nullptr, &size); }},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.call(), ERROR_KEY_DELETED) << row.name;
    // Closing does not need the key, so it still succeeds and the handle of a deleted key can be
    // given back as usual.
    EXPECT_EQ(RegCloseKey(doomed), ERROR_SUCCESS);
    RegCloseKey(other);
}

}  // namespace
