// The shell's registry helpers, through their own header.
#include <gtest/gtest.h>

#include "api/registry_fixture.h"

#include <varnoth/shlwapi.h>

namespace {

// Runs the shell's SH functions against the same hives that the Reg functions use. Keys and values
// made through one family are opened, queried or counted through the other, in wide and ANSI
// forms, so both must agree on error codes, sizes and names. Each test does its registry work
// first, then ends the registry and checks the saved delta file; that order is needed because the
// file is written on termination. The made-up handle here is not null and was not returned by an
// open call, and it must give ERROR_INVALID_HANDLE.
HKEY garbage() { return reinterpret_cast<HKEY>(std::uintptr_t(0x5A5A5A50)); }

class ShellHelperTest : public RegistryTest {
protected:
    // Any failure to open counts as absent, not only ERROR_FILE_NOT_FOUND. The handle is closed
    // again at once, so a check leaves no key open.
    static bool exists(const wchar_t* subKey)
    {
        HKEY key = nullptr;
        const LONG result = RegOpenKeyExW(HKEY_CURRENT_USER, subKey, 0, KEY_READ, &key);
        if (result == ERROR_SUCCESS)
            RegCloseKey(key);
        return result == ERROR_SUCCESS;
    }
};

// Each row: the subkey and value asked for, the caller's size (or no buffer), the result, the
// type and size reported and the text delivered ("~": untouched).
TEST_F(ShellHelperTest, SetAndGetValueThroughASubkey)
{
    const auto hello = wide(L"hello");
    // Neither Sh nor Made exists yet: setting a value creates the path to it. The data is 24
    // bytes, five letters and the terminator at 4 bytes each.
    ASSERT_EQ(SHSetValueW(HKEY_CURRENT_USER, L"Sh\\Made", L"Text", REG_SZ, hello.data(), DWORD(hello.size())),
              ERROR_SUCCESS);
    // Four bytes: h, two for the accented letter, and the NUL of the literal.
    ASSERT_EQ(SHSetValueA(HKEY_CURRENT_USER, "Sh\\Made", "Narrow", REG_SZ, "h\xc3\xa9", 4), ERROR_SUCCESS);
    struct Row {
        const wchar_t* subKey;
        const wchar_t* value;
        bool buffer;
        DWORD size;
        LONG result;
        DWORD type;
        DWORD sizeAfter;
        std::wstring text;
    };
    // Sizes are those of the wide text whichever function wrote it, so the narrow value of 4 bytes
    // is reported as 12, three units. With 20 bytes of room "hello" fails, yet the needed 24 and
    // the type are still reported. When the key or value is missing, type and size keep what the
    // caller put in, 0 and 256.
    const Row rows[] = {
        {L"Sh\\Made", L"Text", true, 64 * 4, ERROR_SUCCESS, REG_SZ, 24, L"hello"},
        {L"Sh\\Made", L"Text", false, 0, ERROR_SUCCESS, REG_SZ, 24, L"~"},
        {L"Sh\\Made", L"Text", true, 20, ERROR_MORE_DATA, REG_SZ, 24, L"~"},
        {L"Sh\\Made", L"Narrow", true, 64 * 4, ERROR_SUCCESS, REG_SZ, 12, L"h\u00e9"},
        {L"Sh\\Made", L"Missing", true, 64 * 4, ERROR_FILE_NOT_FOUND, 0, 64 * 4, L"~"},
        {L"Sh\\Missing", L"Text", true, 64 * 4, ERROR_FILE_NOT_FOUND, 0, 64 * 4, L"~"},
    };
    for (const Row& row : rows) {
        wchar_t buffer[64];
        std::wmemset(buffer, L'~', 64);
        // The terminator makes an untouched buffer read as "~", which is what the rows without
        // delivered text expect.
        buffer[1] = 0;
        DWORD size = row.size, type = 0;
        EXPECT_EQ(SHGetValueW(HKEY_CURRENT_USER, row.subKey, row.value, &type, row.buffer ? buffer : nullptr, &size),
                  row.result);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(size, row.sizeAfter);
        EXPECT_EQ(std::wstring(buffer), row.text);
    }
    char narrow[16] = {};
    DWORD size = sizeof narrow, type = 0;
    EXPECT_EQ(SHGetValueA(HKEY_CURRENT_USER, "Sh\\Made", "Narrow", &type, narrow, &size), ERROR_SUCCESS);
    EXPECT_STREQ(narrow, "h\xc3\xa9");
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(SHGetValueW(garbage(), L"Sh", L"Text", nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    // A root that can be named but not written this way gives ERROR_INVALID_PARAMETER, unlike the
    // unknown handle above.
    EXPECT_EQ(SHSetValueW(HKEY_USERS, L"Sh", L"Text", REG_SZ, hello.data(), 24), ERROR_INVALID_PARAMETER);

    HKEY made = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Sh\\Made", 0, KEY_READ, &made), ERROR_SUCCESS);
    wchar_t buffer[16] = {};
    // The size still holds 4 from the narrow read, so it has to be reset to the room that this
    // buffer offers.
    size = sizeof buffer;
    EXPECT_EQ(SHQueryValueExW(made, L"Text", nullptr, &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_STREQ(buffer, L"hello");
    // The wide query left 24 here, more than the 16 bytes that narrow has, so the reset also keeps
    // the call within the buffer.
    size = sizeof narrow;
    EXPECT_EQ(SHQueryValueExA(made, "Text", nullptr, &type, narrow, &size), ERROR_SUCCESS);
    EXPECT_STREQ(narrow, "hello");
    // Five letters and the NUL, one byte each, although the value was written as 24 bytes of wide
    // text.
    EXPECT_EQ(size, 6u);
    RegCloseKey(made);
    OnRegistryTerminate();
    EXPECT_EQ(readHive(deltaPath()).value("HKEY_CURRENT_USER/SH/MADE/NARROW").toString(), QStringLiteral("h\u00e9"));
}

TEST_F(ShellHelperTest, DeletingValuesKeysAndOnlyEmptyKeys)
{
    const DWORD one = 1;
    ASSERT_EQ(SHSetValueW(HKEY_CURRENT_USER, L"Del\\WithValue", L"V", REG_DWORD, &one, 4), ERROR_SUCCESS);
    ASSERT_EQ(SHSetValueW(HKEY_CURRENT_USER, L"Del\\WithChild\\Child", L"V", REG_DWORD, &one, 4), ERROR_SUCCESS);
    // These keys get no value and no subkey, and their handles are closed immediately, so they are
    // ready to be deleted as empty.
    RegCloseKey(createUserKey(L"Del\\Empty"));
    RegCloseKey(createUserKey(L"Del\\EmptyA"));
    struct Row {
        const char* name;
        // Lambdas without captures convert to plain function pointers, so building the table calls
        // nothing; the work happens when the loop reaches the row.
        LONG (*call)();
        LONG result;
    };
    // The rows are a script and depend on their order. WithValue is first refused because it holds
    // V, then V is deleted, and only then does the same call succeed. WithChild is refused by the
    // empty-key function because of its subkey and later removed whole by SHDeleteKeyW.
    const Row rows[] = {
        {"value_stops_it", [] { return SHDeleteEmptyKeyW(HKEY_CURRENT_USER, L"Del\\WithValue"); }, ERROR_KEY_HAS_CHILDREN},
        {"subkey_stops_it", [] { return SHDeleteEmptyKeyW(HKEY_CURRENT_USER, L"Del\\WithChild"); }, ERROR_KEY_HAS_CHILDREN},
        {"empty_goes", [] { return SHDeleteEmptyKeyW(HKEY_CURRENT_USER, L"Del\\Empty"); }, ERROR_SUCCESS},
        {"empty_goes_ansi", [] { return SHDeleteEmptyKeyA(HKEY_CURRENT_USER, "Del\\EmptyA"); }, ERROR_SUCCESS},
        {"missing", [] { return SHDeleteEmptyKeyW(HKEY_CURRENT_USER, L"Del\\Missing"); }, ERROR_FILE_NOT_FOUND},
        {"garbage", [] { return SHDeleteEmptyKeyW(garbage(), L"Del"); }, ERROR_INVALID_HANDLE},
        {"value", [] { return SHDeleteValueW(HKEY_CURRENT_USER, L"Del\\WithValue", L"V"); }, ERROR_SUCCESS},
        {"now_empty", [] { return SHDeleteEmptyKeyW(HKEY_CURRENT_USER, L"Del\\WithValue"); }, ERROR_SUCCESS},
        {"value_missing_key", [] { return SHDeleteValueA(HKEY_CURRENT_USER, "Del\\Nope", "V"); }, ERROR_FILE_NOT_FOUND},
        {"tree", [] { return SHDeleteKeyW(HKEY_CURRENT_USER, L"Del\\WithChild"); }, ERROR_SUCCESS},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.call(), row.result) << row.name;
    EXPECT_FALSE(exists(L"Del\\Empty"));
    EXPECT_FALSE(exists(L"Del\\EmptyA"));
    EXPECT_FALSE(exists(L"Del\\WithValue"));
    EXPECT_FALSE(exists(L"Del\\WithChild\\Child"));
    // Del itself was only created on the way to the keys below it, and it must go as well before
    // the file is checked.
    EXPECT_EQ(SHDeleteKeyA(HKEY_CURRENT_USER, "Del"), ERROR_SUCCESS);
    OnRegistryTerminate();
    // The prefix also covers the entries of the subkeys and any entry that stands for a key
    // without values.
    for (const QString& entry : readHive(deltaPath()).keys())
        EXPECT_FALSE(entry.startsWith("HKEY_CURRENT_USER/DEL")) << entry.toStdString();
}

TEST_F(ShellHelperTest, CopyEnumerateAndDescribeAsTheRegistryFunctionsDo)
{
    const auto text = wide(L"abc");
    // The size is 16 bytes: three letters and the terminator. From comes into being as the parent
    // of Child and gets its own value on the next line.
    ASSERT_EQ(SHSetValueW(HKEY_CURRENT_USER, L"From\\Child", L"LongerName", REG_SZ, text.data(), 16), ERROR_SUCCESS);
    ASSERT_EQ(SHSetValueW(HKEY_CURRENT_USER, L"From", L"V", REG_SZ, text.data(), 16), ERROR_SUCCESS);
    HKEY to = createUserKey(L"To");
    // The content of From is copied, not the key itself: V lands directly in To, and Child becomes
    // To\Child.
    ASSERT_EQ(SHCopyKeyW(HKEY_CURRENT_USER, L"From", to, 0), ERROR_SUCCESS);
    HKEY toA = createUserKey(L"ToA");
    ASSERT_EQ(SHCopyKeyA(HKEY_CURRENT_USER, "From", toA, 0), ERROR_SUCCESS);
    RegCloseKey(toA);
    EXPECT_EQ(SHCopyKeyW(HKEY_CURRENT_USER, L"From", garbage(), 0), ERROR_INVALID_HANDLE);

    DWORD subKeys = 0, longestKey = 0, values = 0, longestValue = 0;
    ASSERT_EQ(SHQueryInfoKeyW(to, &subKeys, &longestKey, &values, &longestValue), ERROR_SUCCESS);
    DWORD regSubKeys = 0, regLongestKey = 0, regValues = 0, regLongestValue = 0;
    ASSERT_EQ(RegQueryInfoKeyW(to, nullptr, nullptr, nullptr, &regSubKeys, &regLongestKey, nullptr, &regValues,
                               &regLongestValue, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // Only the direct members count. LongerName belongs to Child, so To has one value, V, and the
    // longest value name is that of V.
    EXPECT_EQ(subKeys, 1u);
    EXPECT_EQ(values, 1u);
    // The lengths are compared with what RegQueryInfoKeyW reports rather than with fixed numbers,
    // so the two functions are held to the same way of counting.
    EXPECT_EQ(longestKey, regLongestKey);
    EXPECT_EQ(longestValue, regLongestValue);
    // Results that the caller does not want may be passed as null.
    ASSERT_EQ(SHQueryInfoKeyA(to, &subKeys, nullptr, &values, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 1u);

    wchar_t name[16];
    DWORD size = 16;
    ASSERT_EQ(SHEnumKeyExW(to, 0, name, &size), ERROR_SUCCESS);
    // The key was created as Child, but its name is enumerated in upper case.
    EXPECT_STREQ(name, L"CHILD");
    size = 16;
    EXPECT_EQ(SHEnumKeyExW(to, 1, name, &size), ERROR_NO_MORE_ITEMS);
    char narrow[16];
    size = 16;
    ASSERT_EQ(SHEnumKeyExA(to, 0, narrow, &size), ERROR_SUCCESS);
    EXPECT_STREQ(narrow, "CHILD");
    wchar_t data[8];
    DWORD type = 0, dataSize = sizeof data;
    // The name size counts characters and is overwritten by every call, hence the reset before
    // each one; dataSize counts bytes.
    size = 16;
    ASSERT_EQ(SHEnumValueW(to, 0, name, &size, &type, data, &dataSize), ERROR_SUCCESS);
    EXPECT_STREQ(name, L"V");
    EXPECT_STREQ(data, L"abc");
    EXPECT_EQ(type, DWORD(REG_SZ));
    size = 16;
    // Without a data buffer and size, only the name and the type are delivered.
    ASSERT_EQ(SHEnumValueA(to, 0, narrow, &size, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(narrow, "V");
    EXPECT_EQ(SHEnumValueW(garbage(), 0, name, &size, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    RegCloseKey(to);
    OnRegistryTerminate();
    const auto delta = readHive(deltaPath());
    EXPECT_EQ(delta.value("HKEY_CURRENT_USER/TO/CHILD/LONGERNAME").toString(), "abc");
    EXPECT_EQ(delta.value("HKEY_CURRENT_USER/TOA/V").toString(), "abc");
}

}  // namespace
