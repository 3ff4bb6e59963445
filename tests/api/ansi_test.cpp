// The ANSI entry points: UTF-8 names and text, and their size conventions.
#include <gtest/gtest.h>

#include "api/registry_fixture.h"

#include <algorithm>
#include <iterator>

namespace {

// Exactly the declared bytes are text, one trailing zero byte dropped; the old RegSetValueA
// measures the text instead.
TEST_F(RegistryTest, SetValueExAReadsExactlyTheDeclaredBytes)
{
    // A row's size is passed on as the declared byte count, whatever the literal really holds. A
    // row can therefore declare less than its text, or claim 5 bytes where there are none.
    struct Row {
        const char* name;
        const char* bytes;  // null: no data
        DWORD size;
        std::wstring stored;
    };
    // With 4 declared bytes "abc" loses its zero byte; with 3 there is none to drop, and both are
    // stored as abc. In the row with the inner zero, the 6 bytes are a, b, 0, c, d, 0, and what
    // follows the first zero is not stored.
    const Row rows[] = {
        {"terminated", "abc", 4, L"abc"},
        {"without_terminator", "abc", 3, L"abc"},
        {"declared_size_cuts_longer_text", "abcXYZ", 3, L"abc"},
        {"size_0_is_empty", "abc", 0, L""},
        {"zero_inside_keeps_the_first_part", "ab\0cd", 6, L"ab"},
        {"utf8", "h\xc3\xa9", 3, L"h\u00e9"},
        {"null_data", nullptr, 5, L""},
    };
    // The rows write the same value in turn, so each one replaces the last. An empty row must
    // therefore really clear the abc or ab of the rows before it.
    HKEY key = createUserKey(L"Ansi");
    for (const Row& row : rows) {
        ASSERT_EQ(RegSetValueExA(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(row.bytes), row.size),
                  ERROR_SUCCESS)
            << row.name;
        // The '#' filling shows which elements the query wrote. Sixteen elements are more than the
        // longest row needs.
        wchar_t text[16];
        std::fill(std::begin(text), std::end(text), L'#');
        DWORD type = 0, size = sizeof text;
        ASSERT_EQ(RegQueryValueEx(key, L"Text", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
        // The size is in bytes with the terminator counted, and a wide character takes four bytes
        // here: abc gives 4 * (3 + 1) = 16, an empty text still gives 4.
        EXPECT_EQ(size, DWORD(4 * (row.stored.size() + 1))) << row.name;
        EXPECT_EQ(std::wstring(text), row.stored) << row.name;
        // Index length + 1 is the first element after the terminator, 4 for abc.
        EXPECT_EQ(text[row.stored.size() + 1], L'#') << row.name << ": nothing past the terminator";
    }
    // The old form sets the default value of the subkey it names.
    ASSERT_EQ(RegSetValueA(key, "Old", REG_SZ, "abc", 1), ERROR_SUCCESS);
    // A null buffer asks for the size alone. Three characters and the terminator make 16 bytes;
    // had the declared length of 1 been obeyed, only "a" would be stored and the answer would be
    // 8.
    LONG size = 0;
    ASSERT_EQ(RegQueryValueW(key, L"Old", nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 16) << "RegSetValueA measures the text";
    RegCloseKey(key);
    // The file is read after the registry is shut down, since changes are held in memory until
    // they are saved. On disk the names are upper case, and the default value is the entry "@"
    // below its key.
    OnRegistryTerminate();
    EXPECT_EQ(readHive(deltaPath()).value("HKEY_CURRENT_USER/ANSI/TEXT").toString(), "") << "the last row on disk";
    EXPECT_EQ(readHive(deltaPath()).value("HKEY_CURRENT_USER/ANSI/OLD/@").toString(), "abc");
}

TEST_F(RegistryTest, ExpandableTextFromAnsiIsConvertedLikeText)
{
    HKEY key = createUserKey(L"Ansi");
    // The 10 declared bytes are six for %TEMP%, one for the backslash, two for the accented letter
    // and one for the terminator.
    ASSERT_EQ(RegSetValueExA(key, "Exp", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("%TEMP%\\\xc3\xa9"), 10),
              ERROR_SUCCESS);
    wchar_t text[16] = {};
    DWORD size = sizeof text, type = 0;
    ASSERT_EQ(RegQueryValueEx(key, L"Exp", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, L"%TEMP%\\\u00e9");
    // The value was set as REG_EXPAND_SZ but reads back as plain REG_SZ, and the name between the
    // percent signs is delivered unexpanded.
    EXPECT_EQ(type, DWORD(REG_SZ));
    RegCloseKey(key);
}

TEST_F(RegistryTest, QueryValueExADeliversNarrowTextCountedInBytes)
{
    HKEY key = createUserKey(L"Ansi");
    RegSetValueExA(key, "T", 0, REG_SZ, reinterpret_cast<const BYTE*>("h\xc3\xa9llo"), 7);
    const DWORD number = 7;
    RegSetValueExA(key, "N", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExA(key, "T", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(size, 7u) << "six UTF-8 bytes and the terminator";
    char text[16];
    std::memset(text, 'x', sizeof text);
    // One byte short of the 7 that are needed. The call gives no partial text: it reports the full
    // size and leaves the buffer as it was, so a caller can retry with the size it got back.
    size = 6;
    EXPECT_EQ(RegQueryValueExA(key, "T", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(text[0], 'x');
    size = 7;
    ASSERT_EQ(RegQueryValueExA(key, "T", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "h\xc3\xa9llo");
    DWORD out = 0;
    size = 4;
    // A number has no narrow form, so its four bytes come through unchanged. Flags of 0 accept
    // whatever type is stored.
    ASSERT_EQ(RegGetValueA(HKEY_CURRENT_USER, "Ansi", "N", 0, &type, &out, &size), ERROR_SUCCESS);
    EXPECT_EQ(out, 7u);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    RegCloseKey(key);
}

TEST_F(RegistryTest, AnsiEnumerationNeedsRoomForTheTerminator)
{
    HKEY parent = createUserKey(L"Enum");
    // Only the subkey's existence matters, so its handle is closed at once.
    RegCloseKey(createUserKey(L"Enum\\ABCDE"));
    char name[8];
    // ABCDE has five letters and needs six bytes with its terminator. This older form takes the
    // capacity by value and so cannot report how much was missing.
    EXPECT_EQ(RegEnumKeyA(parent, 0, name, 5), ERROR_MORE_DATA);
    ASSERT_EQ(RegEnumKeyA(parent, 0, name, 6), ERROR_SUCCESS);
    EXPECT_STREQ(name, "ABCDE");

    // The count means two things: going in it is the capacity with room for the terminator, coming
    // back it is the length without it, here 8 in and 5 out. It has to be set again before each
    // further call.
    DWORD size = 8;
    ASSERT_EQ(RegEnumKeyExA(parent, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(size, 5u) << "without the terminator";
    size = 0xFFFFFFFF;  // a capacity no buffer has: no wide buffer of that size is made
    ASSERT_EQ(RegEnumKeyExA(parent, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "ABCDE");
    wchar_t wideName[8];
    size = 8;
    ASSERT_EQ(RegEnumKeyExW(parent, 0, wideName, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(size, 5u) << "without the terminator, as the narrow form";

    const DWORD value = 1;
    RegSetValueExA(parent, "Val", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    std::memset(name, 'x', sizeof name);
    // A name buffer without a size pointer has no known capacity. The call treats it as too small
    // and writes nothing into it.
    EXPECT_EQ(RegEnumValueA(parent, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(name[0], 'x');
    size = 8;
    DWORD type = 0;
    ASSERT_EQ(RegEnumValueA(parent, 0, name, &size, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    // The value was set as "Val", but names are kept in upper case and are listed that way.
    EXPECT_STREQ(name, "VAL");
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(type, DWORD(REG_DWORD));

    DWORD subKeysA = 0, subKeysW = 0, valuesA = 0, valuesW = 0, longestA = 0, longestW = 0;
    RegQueryInfoKeyA(parent, nullptr, nullptr, nullptr, &subKeysA, &longestA, nullptr, &valuesA, nullptr, nullptr,
                     nullptr, nullptr);
    RegQueryInfoKeyW(parent, nullptr, nullptr, nullptr, &subKeysW, &longestW, nullptr, &valuesW, nullptr, nullptr,
                     nullptr, nullptr);
    // The wide form serves as the yardstick for the narrow one. ABCDE is plain ASCII, so its
    // length is the same in bytes as in characters.
    EXPECT_EQ(subKeysA, subKeysW);
    EXPECT_EQ(longestA, longestW);
    EXPECT_EQ(valuesA, valuesW);
    RegCloseKey(parent);
}

// Text comes back as UTF-8 with narrow sizes, as RegQueryValueExA gives it.
TEST_F(RegistryTest, EnumValueADeliversNarrowTextAndReportsWhatDoesNotFit)
{
    HKEY key = createUserKey(L"EnumA");
    // The key holds this one value, so index 0 finds it for each row below. Its text is three
    // UTF-8 bytes and a terminator.
    ASSERT_EQ(RegSetValueExA(key, "TXT", 0, REG_SZ, reinterpret_cast<const BYTE*>("h\xc3\xa9"), 4), ERROR_SUCCESS);
    struct Row {
        const char* name;
        DWORD nameCapacity;
        DWORD dataCapacity;  // 0: no data buffer
        LONG result;
        const char* nameBack;  // null: the name buffer is untouched
        DWORD nameSizeBack;
        DWORD sizeBack;
        const char* dataBack;  // null: the data buffer is untouched
    };
    // TXT needs 4 bytes with its terminator and so does the text, which makes "exact" the smallest
    // pair that works. When either buffer is too small neither is written: the name size keeps the
    // caller's number, while the data size still becomes the 4 that are needed.
    const Row rows[] = {
        {"fits", 8, 16, ERROR_SUCCESS, "TXT", 3, 4, "h\xc3\xa9"},
        {"exact", 4, 4, ERROR_SUCCESS, "TXT", 3, 4, "h\xc3\xa9"},
        {"size_only", 8, 0, ERROR_SUCCESS, "TXT", 3, 4, nullptr},
        {"data_too_small_leaves_the_name", 8, 3, ERROR_MORE_DATA, nullptr, 8, 4, nullptr},
        {"name_without_room_for_terminator", 3, 16, ERROR_MORE_DATA, nullptr, 3, 4, nullptr},
        {"name_too_small", 1, 16, ERROR_MORE_DATA, nullptr, 1, 4, nullptr},
    };
    for (const Row& row : rows) {
        char name[8], data[16];
        std::memset(name, '#', sizeof name);
        std::memset(data, '#', sizeof data);
        DWORD nameSize = row.nameCapacity, type = 0, size = row.dataCapacity;
        EXPECT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, &type,
                                row.dataCapacity ? reinterpret_cast<BYTE*>(data) : nullptr, &size),
                  row.result)
            << row.name;
        // The type and the data size are checked for failing rows too, since a caller needs them
        // to make room and try again.
        EXPECT_EQ(type, DWORD(REG_SZ)) << row.name;
        EXPECT_EQ(size, row.sizeBack) << row.name;
        EXPECT_EQ(nameSize, row.nameSizeBack) << row.name;
        if (row.nameBack) {
            EXPECT_STREQ(name, row.nameBack) << row.name;
            // The byte right after the terminator must still hold the filling.
            EXPECT_EQ(name[std::strlen(row.nameBack) + 1], '#') << row.name;
        } else {
            EXPECT_EQ(name[0], '#') << row.name;
        }
        if (row.dataBack) {
            EXPECT_STREQ(data, row.dataBack) << row.name;
            EXPECT_EQ(data[std::strlen(row.dataBack) + 1], '#') << row.name;
        } else {
            EXPECT_EQ(data[0], '#') << row.name;
        }
    }
    RegCloseKey(key);
}

TEST_F(RegistryTest, AnsiDeletionFrontsAndNullHandles)
{
    // A null handle is reported differently by the two deletions: a value counts as not found, a
    // key as a bad parameter.
    EXPECT_EQ(RegDeleteValueA(nullptr, "V"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(nullptr, "K"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteKeyValueA(HKEY_CURRENT_USER, "No\\Such", "V"), ERROR_FILE_NOT_FOUND);
    HKEY key = nullptr;
    // The subkey name is given in UTF-8, with two bytes for each accented letter. The wide query
    // further down uses the same name, so it would miss the key if the narrow form converted it
    // differently.
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Del\\\xc3\xa9t\xc3\xa9", &key), ERROR_SUCCESS);
    const DWORD value = 1;
    RegSetValueExA(key, "V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
    EXPECT_EQ(RegDeleteKeyValueA(HKEY_CURRENT_USER, "Del\\\xc3\xa9t\xc3\xa9", "V"), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Del\\\u00e9t\u00e9", L"V", 0, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    // Del was created with a subkey below it and is deleted all the same. Neither the view flag
    // nor the 99 in the reserved argument changes the result.
    EXPECT_EQ(RegDeleteKeyExA(HKEY_CURRENT_USER, "Del", KEY_WOW64_64KEY, 99), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Del", 0, 0, &key), ERROR_FILE_NOT_FOUND);
}

}  // namespace
