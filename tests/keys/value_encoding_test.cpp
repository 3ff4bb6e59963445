// Registry values written and read back: types, sizes, bytes and buffer rules.
#include <gtest/gtest.h>

#include <functional>

#include "keys/key_fixture.h"

#include <QDateTime>

#include <limits>

namespace {

using varnoth::keys::kFileNotFound;
using varnoth::keys::kInvalidParameter;
using varnoth::keys::kMoreData;
using varnoth::keys::kSuccess;

// One write and what the following read must give. Type and size are listed separately for the two
// directions because they can differ: type 2 reads back as type 1, and text gains a terminator
// that the caller did not count.
struct WriteRow {
    const char* name;
    unsigned int type;
    std::vector<unsigned char> data;
    // May be smaller than the data, which cuts the value, but must not be larger, as SetValue may
    // read that many bytes. The empty rows use 0.
    unsigned int cbData;  // as the caller declares it
    unsigned int writeResult;
    unsigned int typeBack;  // read back through a large buffer
    unsigned int sizeBack;
    // Its length is also where the untouched part of the read buffer begins.
    std::vector<unsigned char> bytesBack;
};

// For text the declared size is divided into whole characters of 4 bytes, and the read adds a
// terminator. Size 8 keeps ab and reads back as 12 bytes; size 2 holds no whole character and
// reads back as the terminator alone, 4 bytes. A zero inside the text ends it, so 24 bytes of ab,
// zero, cd also read back as 12.
std::vector<WriteRow> writeRows()
{
    const auto sz = wideBytes(L"abc");
    // The length 5 is given because the literal has a zero inside and would otherwise stop after
    // a. With the terminator from wideBytes this makes 6 characters, or 24 bytes. Cut to 8 bytes
    // the list holds only a and its zero, and the read adds the last zero again, giving 12 bytes.
    const auto multi = wideBytes(std::wstring(L"a\0bc\0", 5));  // "a", "bc" and the list's last zero
    // Numbers always read back at full width. A type 4 write takes the first 4 bytes of a longer
    // input, and one of 2 bytes stores 0. A type 11 write fills up 4 bytes with zeros and ignores
    // what follows the eighth byte.
    return {
        {"sz_with_terminator_counted", 1, sz, 16, kSuccess, 1, 16, wideBytes(L"abc")},
        {"sz_without_terminator", 1, sz, 12, kSuccess, 1, 16, wideBytes(L"abc")},
        {"sz_size_cuts_text", 1, sz, 8, kSuccess, 1, 12, wideBytes(L"ab")},
        {"sz_size_2_is_empty", 1, sz, 2, kSuccess, 1, 4, wideBytes(L"")},
        {"sz_zero_in_the_middle", 1, wideBytes(std::wstring(L"ab\0cd", 5)), 24, kSuccess, 1, 12, wideBytes(L"ab")},
        {"sz_outside_bmp_counts_wide_characters", 1, wideBytes(L"x\U0001F600"), 12, kSuccess, 1, 12, wideBytes(L"x\U0001F600")},
        {"expand_sz_reads_as_sz", 2, wideBytes(L"%x%"), 16, kSuccess, 1, 16, wideBytes(L"%x%")},
        {"binary", 3, {1, 2, 3}, 3, kSuccess, 3, 3, {1, 2, 3}},
        {"binary_empty", 3, {}, 0, kSuccess, 3, 0, {}},
        {"dword", 4, rawBytes<qint32>(-2), 4, kSuccess, 4, 4, rawBytes<qint32>(-2)},
        {"dword_8_bytes_reads_as_32_bits", 4, rawBytes<qint64>(7), 8, kSuccess, 4, 4, rawBytes<qint32>(7)},
        {"dword_2_bytes_stores_0", 4, {9, 9}, 2, kSuccess, 4, 4, rawBytes<qint32>(0)},
        {"qword", 11, rawBytes<quint64>(0xFFFFFFFFFFFFFFFFull), 8, kSuccess, 11, 8, rawBytes<quint64>(0xFFFFFFFFFFFFFFFFull)},
        {"qword_4_bytes_low_half", 11, rawBytes<quint32>(0x11223344), 4, kSuccess, 11, 8, rawBytes<quint64>(0x11223344)},
        {"qword_more_than_8_bytes", 11, {1, 0, 0, 0, 0, 0, 0, 0, 5, 5}, 10, kSuccess, 11, 8, rawBytes<quint64>(1)},
        {"multi_sz", 7, multi, 24, kSuccess, 7, 24, multi},
        {"multi_sz_without_last_zero", 7, multi, 20, kSuccess, 7, 24, multi},
        {"multi_sz_size_cuts_the_list", 7, multi, 8, kSuccess, 7, 12, wideBytes(std::wstring(L"a\0", 2))},
        {"multi_sz_empty", 7, {}, 0, kSuccess, 7, 4, wideBytes(L"")},
        {"multi_sz_outside_bmp_is_one_unit", 7, wideBytes(std::wstring(L"\U0001F600\0", 2)), 12, kSuccess, 7, 12,
         wideBytes(std::wstring(L"\U0001F600\0", 2))},
    };
}

class ValueWrite : public KeyTest, public ::testing::WithParamInterface<WriteRow> {};

TEST_P(ValueWrite, ReadsBackWithTheDocumentedTypeSizeAndBytes)
{
    const WriteRow& row = GetParam();
    auto k = key(L"HKEY_CURRENT_USER\\Software\\T");
    // Rows without data pass a null pointer with size 0. That is accepted, while null with a size
    // is refused for binary and number types.
    ASSERT_EQ(k->SetValue(L"V", row.type, row.data.empty() ? nullptr : row.data.data(), row.cbData), row.writeResult);
    unsigned int type = 0;
    // The buffer is larger than the longest row, 24 bytes, and its filling shows which bytes the
    // read has written.
    std::vector<unsigned char> buffer(64, 0xEE);
    unsigned int size = unsigned(buffer.size());
    ASSERT_EQ(k->GetValue(L"V", &type, buffer.data(), &size), kSuccess);
    EXPECT_EQ(type, row.typeBack);
    EXPECT_EQ(size, row.sizeBack);
    EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + row.bytesBack.size()), row.bytesBack);
    // The caller offered all 64 bytes, yet only the value's own may change: after a 12-byte
    // result, bytes 12 to 63 must still hold the filling.
    for (std::size_t i = row.bytesBack.size(); i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xEE) << "byte " << i << " past the value, within the declared size";
}

INSTANTIATE_TEST_SUITE_P(Types, ValueWrite, ::testing::ValuesIn(writeRows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyTest, UnsupportedTypesAreRefusedYetTheKeyExists)
{
    auto k = key(L"HKEY_CURRENT_USER\\Software\\T");
    const auto data = wideBytes(L"a");
    // Each of these is refused with an error line that names the type and the value name in the
    // caller's letter case.
    for (unsigned int type : {0u, 5u, 6u, 12u}) {
        testing_support::LogCapture log;
        EXPECT_EQ(k->SetValue(L"Multi", type, data.data(), unsigned(data.size())), kInvalidParameter) << type;
        EXPECT_TRUE(log.contains(kLogError, "unsupported registry value type, type=" + std::to_string(type) +
                                                "; value name=Multi"));
    }
    // The refused writes have still created the key, but no value entry.
    EXPECT_TRUE(k->Exist());
    EXPECT_EQ(k->GetValue(L"Multi", nullptr, nullptr, nullptr), kFileNotFound);
}

TEST_F(KeyTest, NullDataWithASizeIsRefusedForFixedAndBinaryTypes)
{
    auto k = key(L"HKEY_CURRENT_USER\\T");
    for (unsigned int type : {3u, 4u, 11u})
        EXPECT_EQ(k->SetValue(L"V", type, nullptr, 4), kInvalidParameter) << type;
    // For text the declared 40 bytes must not be read from a null pointer. What is stored is the
    // empty text, whose size is one terminator, 4 bytes.
    EXPECT_EQ(k->SetValue(L"S", 1, nullptr, 40), kSuccess) << "a null text is the empty text";
    unsigned int size = 0;
    EXPECT_EQ(k->GetValue(L"S", nullptr, nullptr, &size), kSuccess);
    EXPECT_EQ(size, 4u);
}

TEST_F(KeyTest, BufferRules)
{
    auto k = key(L"HKEY_CURRENT_USER\\T");
    const auto text = wideBytes(L"abc");
    ASSERT_EQ(k->SetValue(L"S", 1, text.data(), 16), kSuccess);
    const qint32 dword = 5;
    ASSERT_EQ(k->SetValue(L"D", 4, reinterpret_cast<const unsigned char*>(&dword), 4), kSuccess);
    const unsigned char bytes[] = {1, 2, 3};
    ASSERT_EQ(k->SetValue(L"B", 3, bytes, 3), kSuccess);

    struct Row {
        const wchar_t* name;
        unsigned int needed;
        unsigned int type;
    };
    for (const Row& row : {Row{L"S", 16, 1}, Row{L"D", 4, 4}, Row{L"B", 3, 3}}) {
        const std::string name = QString::fromWCharArray(row.name).toStdString();
        unsigned int type = 0;
        // A size that fits none of the values: with null data it is not taken as a limit, only
        // overwritten with the size needed.
        unsigned int size = 999;
        EXPECT_EQ(k->GetValue(row.name, &type, nullptr, &size), kSuccess) << name << ": null data gives the size";
        EXPECT_EQ(size, row.needed) << name;
        EXPECT_EQ(type, row.type) << name;

        type = 0;
        // The 8 extra bytes are not declared to GetValue; they let the last check look just past
        // the end of the declared size.
        std::vector<unsigned char> buffer(row.needed + 8, 0xEE);
        // Without a size there is no limit to copy by, so the type is still reported but no data
        // is written.
        EXPECT_EQ(k->GetValue(row.name, &type, buffer.data(), nullptr), kSuccess) << name << ": null size";
        EXPECT_EQ(type, row.type) << name;
        EXPECT_EQ(buffer[0], 0xEE) << name << ": data untouched without a size";

        // One byte too few is enough to refuse the copy, even for text that would only lose part
        // of its terminator. The size then holds the full need, so a caller can enlarge the buffer
        // and ask again.
        size = row.needed - 1;
        EXPECT_EQ(k->GetValue(row.name, &type, buffer.data(), &size), kMoreData) << name;
        EXPECT_EQ(size, row.needed) << name;
        EXPECT_EQ(buffer[0], 0xEE) << name << ": too small leaves the buffer untouched";

        size = row.needed;
        EXPECT_EQ(k->GetValue(row.name, &type, buffer.data(), &size), kSuccess) << name << ": exact";
        EXPECT_EQ(size, row.needed) << name;
        EXPECT_EQ(buffer[row.needed], 0xEE) << name << ": nothing past the buffer";
    }
}

TEST_F(KeyTest, DefaultValueAndLetterCase)
{
    auto k = key(L"HKEY_CURRENT_USER\\Software\\T");
    // A null name creates the object's own key. That writes the @ entry with an invalid value,
    // which marks the key but does not count as a default value when read.
    k->CreateKey(nullptr, nullptr);
    EXPECT_EQ(k->GetValue(nullptr, nullptr, nullptr, nullptr), kFileNotFound) << "fresh key: no default value";
    const auto text = wideBytes(L"dflt");
    // The size 20 is four letters and the terminator at 4 bytes each. The empty name and @ both
    // mean the default entry, so either one finds this value.
    ASSERT_EQ(k->SetValue(L"", 1, text.data(), 20), kSuccess);
    unsigned int size = 0;
    EXPECT_EQ(k->GetValue(L"@", nullptr, nullptr, &size), kSuccess);
    EXPECT_EQ(k->GetValue(L"", nullptr, nullptr, &size), kSuccess);
    // The key's mark and its default value share one entry, so storing a value there must not make
    // the key disappear.
    EXPECT_TRUE(k->Exist());

    ASSERT_EQ(k->SetValue(L"Path", 1, text.data(), 20), kSuccess);
    // Value names are upper-cased along with the path, so Path and PATH name the same entry.
    EXPECT_EQ(k->GetValue(L"PATH", nullptr, nullptr, &size), kSuccess);
}

TEST_F(KeyTest, ValueNameWithASeparatorLivesInASubGroupThatIsNoKey)
{
    auto k = key(L"HKEY_CURRENT_USER\\T");
    const auto text = wideBytes(L"v");
    // The name goes through the same separator conversion as a path and lands at SUB/VAL. The
    // write makes entries for the key and its ancestors, not for groups inside the value name, so
    // there is no SUB/@ for Exist to find.
    ASSERT_EQ(k->SetValue(L"Sub\\Val", 1, text.data(), 8), kSuccess);
    EXPECT_TRUE(mStore.contains("HKEY_CURRENT_USER/T/SUB/VAL"));
    EXPECT_FALSE(key(L"HKEY_CURRENT_USER\\T\\Sub")->Exist());
}

TEST_F(KeyTest, TypesThatWereNeverWrittenReadAsTheirNearestRegistryType)
{
    auto k = key(L"HKEY_CURRENT_USER\\T");
    // Put straight into the store, because SetValue accepts none of these types.
    mStore.setValue("HKEY_CURRENT_USER/T/BOOL", true);
    mStore.setValue("HKEY_CURRENT_USER/T/REAL", 0.5);
    mStore.setValue("HKEY_CURRENT_USER/T/LIST", QVariantList{1, 2});  // a list, but not of strings
    mStore.setValue("HKEY_CURRENT_USER/T/MAP", QVariantMap{{"a", 1}});
    unsigned int type = 0;
    qint32 number = 0;
    unsigned int size = 4;
    // A bool reads as type 4, a 4-byte number that is 1 for true.
    EXPECT_EQ(k->GetValue(L"Bool", &type, &number, &size), kSuccess);
    EXPECT_EQ(type, 4u);
    EXPECT_EQ(number, 1);
    wchar_t text[8] = {};
    size = sizeof text;
    // A floating-point number has no registry type of its own, so it reads as text.
    EXPECT_EQ(k->GetValue(L"Real", &type, text, &size), kSuccess);
    EXPECT_EQ(type, 1u);
    EXPECT_STREQ(text, L"0.5");
    for (const wchar_t* name : {L"List", L"Map", L"Missing"}) {
        // Marker values: when a value is missing or cannot be converted, type and size must be
        // left exactly as the caller set them.
        type = 77;
        size = 5;
        EXPECT_EQ(k->GetValue(name, &type, text, &size), kFileNotFound);
        EXPECT_EQ(type, 77u) << "nothing reported for an unreadable value";
        EXPECT_EQ(size, 5u);
    }
}

TEST_F(KeyTest, EveryWriteRestoresKeyEntriesRemovedMeanwhile)
{
    auto writer = key(L"HKEY_CURRENT_USER\\Software\\W");
    const qint32 value = 1;
    ASSERT_EQ(writer->SetValue(L"A", 4, reinterpret_cast<const unsigned char*>(&value), 4), kSuccess);
    // The second write goes to a key that already exists, so by now the object could take its
    // entries for granted.
    ASSERT_EQ(writer->SetValue(L"B", 4, reinterpret_cast<const unsigned char*>(&value), 4), kSuccess);
    key(L"HKEY_CURRENT_USER\\")->DeleteKey(L"Software");  // through another key object
    ASSERT_FALSE(mStore.contains("HKEY_CURRENT_USER/SOFTWARE/@"));
    // This write has to restore the entry of the deleted ancestor as well as that of its own key.
    ASSERT_EQ(writer->SetValue(L"C", 4, reinterpret_cast<const unsigned char*>(&value), 4), kSuccess);
    EXPECT_TRUE(mStore.contains("HKEY_CURRENT_USER/SOFTWARE/@"));
    EXPECT_TRUE(mStore.contains("HKEY_CURRENT_USER/SOFTWARE/W/@"));
    EXPECT_TRUE(writer->Exist());
}

// Writes that alternate between keys keep each key's knowledge of its entries; any change that
// could remove entries (a deletion through another object, a removal in the store itself, a
// save) still makes the next write of every key check them again.
TEST_F(KeyTest, AlternatingWritesStillRestoreEntriesRemovedByAnyOtherChange)
{
    auto first = key(L"HKEY_CURRENT_USER\\Software\\First");
    auto second = key(L"HKEY_CURRENT_USER\\Software\\Second");
    const qint32 value = 1;
    // Writes the same 4-byte number each time, since these checks look only at the key entries and
    // not at the values.
    const auto write = [&](CRegSettings& k, const wchar_t* name) {
        return k.SetValue(name, 4, reinterpret_cast<const unsigned char*>(&value), 4);
    };
    struct Removal {
        const char* what;
        // Returns nothing because the ASSERT macros used in some of these functions can only leave
        // a void function. A failure there ends the function, not the test.
        std::function<void()> remove;
    };
    const Removal removals[] = {
        {"deletion through another key object", [&] { key(L"HKEY_CURRENT_USER\\Software")->DeleteKey(L"First"); }},
        {"removal in the store", [&] { mStore.remove("HKEY_CURRENT_USER/SOFTWARE/FIRST"); }},
        {"deletion, then a key created elsewhere",
         [&] {
             mStore.remove("HKEY_CURRENT_USER/SOFTWARE/FIRST");
             static int created = 0;
             // The counter makes the name new on each call, so a real creation takes place between
             // the removal and the next write.
             const std::wstring name = L"Software\\Created" + std::to_wstring(++created);
             ASSERT_EQ(key(L"HKEY_CURRENT_USER\\")->CreateKey(name.c_str(), nullptr), kSuccess);
         }},
        {"ancestor deleted, then a write elsewhere",
         [&] {
             // Deleting Software takes both keys. The write to Second then restores SOFTWARE/@ but
             // not FIRST/@, so finding the ancestor in place must not lead First to think its own
             // entry is there too.
             key(L"HKEY_CURRENT_USER\\")->DeleteKey(L"Software");
             ASSERT_EQ(write(*second, L"S"), kSuccess);
         }},
        {"default entry removed, then a save", [&] {
             // Only the mark is removed here and the values of First stay. The save that follows
             // must not make the store look unchanged to the next write.
             mStore.remove("HKEY_CURRENT_USER/SOFTWARE/FIRST/@");
             mStore.sync();
         }},
    };
    for (const Removal& removal : removals) {
        // Several alternating rounds make sure that both objects have written to existing keys,
        // with the other key written in between, before anything is removed.
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(write(*first, L"A"), kSuccess);
            ASSERT_EQ(write(*second, L"B"), kSuccess);
        }
        ASSERT_TRUE(first->Exist());
        removal.remove();
        // Confirms that the removal really took the entry; otherwise the check after the write
        // would pass without testing anything.
        ASSERT_FALSE(first->Exist()) << removal.what;
        ASSERT_EQ(write(*first, L"C"), kSuccess);
        EXPECT_TRUE(first->Exist()) << removal.what;
        EXPECT_TRUE(mStore.contains("HKEY_CURRENT_USER/SOFTWARE/@")) << removal.what;
        EXPECT_TRUE(mStore.contains("HKEY_CURRENT_USER/@")) << removal.what;
        // Second must exist in each case: most removals leave it alone, and the one that deletes
        // Software writes to it again.
        EXPECT_TRUE(second->Exist()) << removal.what;
    }
}

TEST_F(KeyTest, WritingIntoTheReadOnlyMachineHiveLogsAndStoresWithoutCreatingTheKey)
{
    auto k = key(L"HKEY_LOCAL_MACHINE\\Software\\New");
    const qint32 value = 3;
    testing_support::LogCapture log;
    // Unlike a deletion, a write to this hive is logged as an error and carried out all the same,
    // with success as its result.
    EXPECT_EQ(k->SetValue(L"V", 4, reinterpret_cast<const unsigned char*>(&value), 4), kSuccess);
    EXPECT_TRUE(log.contains(kLogError, "Try to setValue on key: HKEY_LOCAL_MACHINE/SOFTWARE/NEW/V at LOCAL_MACHINE!"));
    EXPECT_TRUE(mStore.contains("HKEY_LOCAL_MACHINE/SOFTWARE/NEW/V"));
    // The value is stored without the key's @ entry, so the key does not count as existing
    // although it holds a value.
    EXPECT_FALSE(k->Exist());
}

}  // namespace
