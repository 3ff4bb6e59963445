// REG_MULTI_SZ end to end: Windows' layout for callers, a property-list array of strings on disk.
#include <gtest/gtest.h>

#include "api/registry_fixture.h"

#include <string>

namespace {

using Units = std::u32string;  // wchar_t is one 32-bit unit here

// Copies the raw 32-bit units byte for byte and adds no terminator. A row therefore decides
// exactly which zero units the registry function gets to see.
std::vector<BYTE> bytesOf(const Units& units)
{
    std::vector<BYTE> bytes(units.size() * 4);
    std::memcpy(bytes.data(), units.data(), bytes.size());
    return bytes;
}

// The size is in bytes, as the registry functions report it, and the division drops a trailing
// partial unit: 7 bytes give one unit.
Units unitsOf(const BYTE* data, DWORD size) { return Units(reinterpret_cast<const char32_t*>(data), size / 4); }

// Both helpers return a value in a form that a test can compare in one expression. read() asks the
// live registry through the wide functions, while onDisk() ends the registry and looks into the
// saved delta file, so it has to come after the registry calls of a test.
class MultiTextTest : public RegistryTest {
protected:
    // The value as a wide caller reads it, with its type and size.
    Units read(HKEY key, const wchar_t* name, LONG* result = nullptr, DWORD* type = nullptr)
    {
        // The first query passes no buffer, so it only learns the size and type. The second one
        // then offers exactly that size, which also checks that an exact fit is accepted.
        DWORD size = 0, actualType = 0;
        LONG status = RegQueryValueExW(key, name, nullptr, &actualType, nullptr, &size);
        // The 16 spare bytes keep the vector non-empty even for a size of zero. data() is then a
        // real pointer, and the second call cannot turn into another size query.
        std::vector<BYTE> data(size + 16, 0xEE);
        if (status == ERROR_SUCCESS)
            status = RegQueryValueExW(key, name, nullptr, &actualType, data.data(), &size);
        if (result)
            *result = status;
        if (type)
            *type = actualType;
        // A failed read gives an empty list of units, which a successful read of no data would
        // give too. A caller that must tell them apart passes result.
        return status == ERROR_SUCCESS ? unitsOf(data.data(), size) : Units();
    }

    // The value as the delta file holds it after the hives are saved.
    QVariant onDisk(const QString& entry)
    {
        // Terminating is what writes the hives out, so it must come before the file is read. New
        // keys are refused afterwards with ERROR_CANTWRITE.
        OnRegistryTerminate();
        return readHive(deltaPath()).value(entry);
    }
};

// Each row: the data a wide caller writes (and how many bytes it declares), the result, what a
// query then delivers, and the list on disk after a reload.
TEST_F(MultiTextTest, WritesFollowWindowsAndReadBackInItsLayout)
{
    struct Row {
        const char* name;
        Units data;
        DWORD size;  // ~0: the whole data
        LONG result;
        Units layout;
        QStringList disk;
    };
    // Five units, 20 bytes: each string has its own terminator, and one more zero ends the list.
    const Units ab = {U'a', 0, U'b', 0, 0};
    // The declared size cuts the data before it is parsed. In size_ends_the_list, 12 bytes are the
    // three units a, 0, b, and the two missing zeros are supplied on reading. In
    // odd_size_reads_whole_units, 7 bytes hold one whole unit, so b is lost and a, 0, 0 comes
    // back. Zeros alone count as empty strings plus the final one: five zeros are four empty
    // strings, two are one, and a single zero is the empty list.
    const Row rows[] = {
        {"double_terminated", ab, ~0u, ERROR_SUCCESS, ab, {"a", "b"}},
        {"last_terminator_missing", Units{U'a', 0, U'b', 0}, ~0u, ERROR_SUCCESS, ab, {"a", "b"}},
        {"no_terminator_at_all", Units{U'a', 0, U'b'}, ~0u, ERROR_SUCCESS, ab, {"a", "b"}},
        {"size_ends_the_list", ab, 12, ERROR_SUCCESS, ab, {"a", "b"}},
        {"odd_size_reads_whole_units", Units{U'a', U'b', 0, 0}, 7, ERROR_SUCCESS, Units{U'a', 0, 0}, {"a"}},
        // Empty strings are strings of the list, as on Windows: the bytes written read back.
        {"empty_strings_are_kept", Units{U'a', 0, 0, U'b', 0, 0}, ~0u, ERROR_SUCCESS, Units{U'a', 0, 0, U'b', 0, 0},
         {"a", "", "b"}},
        {"only_empty_strings", Units{0, 0, 0, 0, 0}, ~0u, ERROR_SUCCESS, Units{0, 0, 0, 0, 0}, {"", "", "", ""}},
        {"one_empty_string", Units{0, 0}, ~0u, ERROR_SUCCESS, Units{0, 0}, {""}},
        {"empty_string_last", Units{U'a', 0, 0, 0}, ~0u, ERROR_SUCCESS, Units{U'a', 0, 0, 0}, {"a", ""}},
        {"empty_list", Units{0}, ~0u, ERROR_SUCCESS, Units{0}, {}},
        {"zero_size", ab, 0, ERROR_SUCCESS, Units{0}, {}},
        {"outside_the_bmp_is_one_unit", Units{0x1F600, 0, U'x', 0, 0}, ~0u, ERROR_SUCCESS,
         Units{0x1F600, 0, U'x', 0, 0}, {QString::fromUcs4(U"\U0001F600"), "x"}},
        {"at_sign_text_stays_text", Units{U'@', U'I', 0, 0}, ~0u, ERROR_SUCCESS, Units{U'@', U'I', 0, 0}, {"@I"}},
    };
    HKEY key = createUserKey(L"Multi");
    for (const Row& row : rows) {
        const std::vector<BYTE> data = bytesOf(row.data);
        // Zero cannot mean "the whole data", because the zero_size row declares it as a real size
        // next to a non-null pointer.
        const DWORD size = row.size == ~0u ? DWORD(data.size()) : row.size;
        // Widening char by char is enough because the row names are plain ASCII.
        const std::wstring name(row.name, row.name + std::strlen(row.name));
        EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_MULTI_SZ, data.data(), size), row.result) << row.name;
        LONG result = 0;
        DWORD type = 0;
        EXPECT_EQ(read(key, name.c_str(), &result, &type), row.layout) << row.name;
        EXPECT_EQ(type, DWORD(REG_MULTI_SZ)) << row.name;
    }
    RegCloseKey(key);
    // The file is checked in a second pass over the rows, since ending the registry inside the
    // first loop would stop the writes of the rows that follow.
    OnRegistryTerminate();
    const auto delta = readHive(deltaPath());
    for (const Row& row : rows) {
        // Entries are stored in upper case as root, key and value name joined by slashes, so the
        // key Multi is looked up as MULTI.
        const QVariant value = delta.value(QStringLiteral("HKEY_CURRENT_USER/MULTI/") + QString(row.name).toUpper());
        EXPECT_EQ(value.toStringList(), row.disk) << row.name;
        // toStringList() alone proves too little: it turns a plain string into a list of one, and
        // a missing entry into an empty list that would match empty_list. The stored type must be
        // a list as well.
        EXPECT_TRUE(value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList) << row.name;
    }
}

TEST_F(MultiTextTest, BadWritesAreRefusedAndWriteNothing)
{
    HKEY key = createUserKey(L"Multi");
    // A null pointer is refused when the size says there are bytes to read. The wide and the ANSI
    // function are both tried, as each takes the data in its own encoding.
    EXPECT_EQ(RegSetValueExW(key, L"Null", 0, REG_MULTI_SZ, nullptr, 8), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(key, "NullA", 0, REG_MULTI_SZ, nullptr, 8), ERROR_INVALID_PARAMETER);
    const auto none = bytesOf(Units{U'a', 0, 0});
    // The data is a well-formed buffer with its true size, which leaves the type REG_NONE as the
    // reason for the refusal.
    EXPECT_EQ(RegSetValueExW(key, L"None", 0, REG_NONE, none.data(), DWORD(none.size())), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
    OnRegistryTerminate();
    const auto delta = readHive(deltaPath());
    // Looking in the saved file also catches a refused write that had left an entry behind in
    // memory.
    for (const char* name : {"NULL", "NULLA", "NONE"})
        EXPECT_FALSE(delta.contains(QStringLiteral("HKEY_CURRENT_USER/MULTI/") + name)) << name;
}

// The caller's buffer: a null buffer asks for the size, too small a one is refused untouched, a
// larger one keeps every byte past the data.
TEST_F(MultiTextTest, QueryFillsOnlyTheDataAndReportsTheSize)
{
    HKEY key = createUserKey(L"Multi");
    // Nine units: 3 + 1 for the first string, 3 + 1 for the second and one final zero, so 36
    // bytes.
    const auto data = bytesOf(Units{U'o', U'n', U'e', 0, U't', U'w', U'o', 0, 0});
    ASSERT_EQ(RegSetValueExW(key, L"L", 0, REG_MULTI_SZ, data.data(), DWORD(data.size())), ERROR_SUCCESS);
    struct Row {
        const char* name;
        bool buffer;
        DWORD size;
        LONG result;
        DWORD sizeAfter;
        bool filled;
    };
    // The size goes in as the room offered and comes out as the room needed. With 32 bytes the
    // last unit does not fit, so the call fails but still reports 36, and the caller can retry
    // with that.
    const Row rows[] = {
        {"size_only", false, 0, ERROR_SUCCESS, 36, false},
        {"one_unit_short", true, 32, ERROR_MORE_DATA, 36, false},
        {"exact", true, 36, ERROR_SUCCESS, 36, true},
        {"larger", true, 64, ERROR_SUCCESS, 36, true},
    };
    for (const Row& row : rows) {
        // The real buffer has 64 bytes whatever size the row declares, so a write past the
        // declared size lands in the 0xEE pattern and is noticed.
        std::vector<BYTE> buffer(64, 0xEE);
        DWORD size = row.size, type = 0;
        EXPECT_EQ(RegQueryValueExW(key, L"L", nullptr, &type, row.buffer ? buffer.data() : nullptr, &size), row.result)
            << row.name;
        EXPECT_EQ(size, row.sizeAfter) << row.name;
        // The type is reported even when the data did not fit.
        EXPECT_EQ(type, DWORD(REG_MULTI_SZ)) << row.name;
        const std::vector<BYTE> untouched(64, 0xEE);
        if (row.filled) {
            EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin())) << row.name;
            // The 28 bytes after the data must still hold the pattern, even where the caller
            // declared all 64 as available.
            EXPECT_TRUE(std::all_of(buffer.begin() + 36, buffer.end(), [](BYTE b) { return b == 0xEE; })) << row.name;
        } else {
            EXPECT_EQ(buffer, untouched) << row.name;
        }
    }
    RegCloseKey(key);
}

TEST_F(MultiTextTest, AnsiFunctionsConvertEachString)
{
    HKEY key = createUserKey(L"Multi");
    // "hé", "b": UTF-8, last terminator missing.
    const char narrow[] = "h\xc3\xa9\0b";
    // Five bytes stop right after the b, leaving out the NUL that the literal adds. The two bytes
    // of the accented letter become the single unit 0xE9 when read wide.
    ASSERT_EQ(RegSetValueExA(key, "N", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(narrow), 5), ERROR_SUCCESS);
    EXPECT_EQ(read(key, L"N"), (Units{U'h', 0xE9, 0, U'b', 0, 0}));

    const char expected[] = "h\xc3\xa9\0b\0";  // and the array's own final NUL
    struct Row {
        const char* name;
        bool buffer;
        DWORD size;
        LONG result;
        DWORD sizeAfter;
    };
    // ANSI sizes count UTF-8 bytes: 3 + 1 for the first string, 1 + 1 for the second and one final
    // NUL make 7, although the wide layout has only six units.
    const Row rows[] = {
        {"size_only", false, 0, ERROR_SUCCESS, 7},
        {"short", true, 6, ERROR_MORE_DATA, 7},
        {"exact", true, 7, ERROR_SUCCESS, 7},
    };
    for (const Row& row : rows) {
        char buffer[16];
        std::memset(buffer, 'x', sizeof buffer);
        DWORD size = row.size, type = 0;
        EXPECT_EQ(RegQueryValueExA(key, "N", nullptr, &type, row.buffer ? reinterpret_cast<BYTE*>(buffer) : nullptr,
                                   &size),
                  row.result)
            << row.name;
        EXPECT_EQ(size, row.sizeAfter) << row.name;
        EXPECT_EQ(type, DWORD(REG_MULTI_SZ)) << row.name;
        if (row.result == ERROR_SUCCESS && row.buffer)
            EXPECT_EQ(std::memcmp(buffer, expected, 7), 0) << row.name;
        else
            EXPECT_EQ(buffer[0], 'x') << row.name;
    }
    char got[16] = {};
    DWORD size = sizeof got, type = 0;
    // This call finds the key from the root by itself and must deliver the same seven bytes as the
    // query on the open key.
    ASSERT_EQ(RegGetValueA(HKEY_CURRENT_USER, "Multi", "N", 0, &type, got, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(std::memcmp(got, expected, 7), 0);
    RegCloseKey(key);
    // onDisk() ends the registry, so it comes last, after the key is closed.
    EXPECT_EQ(onDisk("HKEY_CURRENT_USER/MULTI/N").toStringList(), (QStringList{QStringLiteral("h\u00e9"), "b"}));
}

TEST_F(MultiTextTest, EnumerationAndKeyInformationCountTheLayout)
{
    HKEY key = createUserKey(L"Multi");
    const auto list = bytesOf(Units{U'a', U'b', U'c', 0, U'd', 0, 0});  // 28 bytes
    const auto text = wide(L"xy");                                       // 12 bytes
    ASSERT_EQ(RegSetValueExW(key, L"L", 0, REG_MULTI_SZ, list.data(), DWORD(list.size())), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"T", 0, REG_SZ, text.data(), DWORD(text.size())), ERROR_SUCCESS);
    DWORD values = 0, longestData = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                               &longestData, nullptr, nullptr),
              ERROR_SUCCESS);
    // The maximum counts bytes including the terminators: 7 units of 4 bytes for the list against
    // 12 bytes for the string.
    EXPECT_EQ(longestData, 28u);
    bool seen = false;
    // No order of the values is assumed. The list is found by its name, and seen makes the test
    // fail if it never turns up.
    for (DWORD i = 0; i < values; ++i) {
        wchar_t name[8];
        // Both sizes are overwritten by the call, so they are set anew for each index. The name
        // size counts characters, the data size bytes.
        DWORD nameSize = 8, type = 0, size = 64;
        BYTE data[64];
        ASSERT_EQ(RegEnumValueW(key, i, name, &nameSize, nullptr, &type, data, &size), ERROR_SUCCESS);
        if (std::wstring(name) != L"L")
            continue;
        seen = true;
        EXPECT_EQ(type, DWORD(REG_MULTI_SZ));
        EXPECT_EQ(unitsOf(data, size), (Units{U'a', U'b', U'c', 0, U'd', 0, 0}));
    }
    EXPECT_TRUE(seen);
    RegCloseKey(key);
}

// A list that QSettings itself wrote into a hive file is read as REG_MULTI_SZ; an array holding
// anything but strings is no registry value.
TEST_F(MultiTextTest, ListsThatQSettingsWroteAreRead)
{
    {
        // The inner scope matters: QSettings writes its changes to the file when it is destroyed,
        // and that has to happen before the first registry call below.
        QSettings settings(deltaPath(), varnoth::plist::hiveSettingsFormat());
        settings.setValue("HKEY_CURRENT_USER/@", QVariant());
        settings.setValue("HKEY_CURRENT_USER/OWN/@", QVariant());
        settings.setValue("HKEY_CURRENT_USER/OWN/LIST", QStringList{"first", "second"});
        // One integer among the strings is enough to disqualify the whole array.
        settings.setValue("HKEY_CURRENT_USER/OWN/MIXED", QVariantList{QString("a"), 5});
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Own", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0;
    LONG result = 0;
    EXPECT_EQ(read(key, L"List", &result, &type), (Units{U'f', U'i', U'r', U's', U't', 0, U's', U'e', U'c', U'o',
                                                        U'n', U'd', 0, 0}));
    EXPECT_EQ(type, DWORD(REG_MULTI_SZ));
    // The mixed array is reported like a value that does not exist, while its key still opens and
    // the list beside it stays readable.
    read(key, L"Mixed", &result);
    EXPECT_EQ(result, ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

}  // namespace
