// Enumeration by index, sizes, counts and the subkey cache.
#include <gtest/gtest.h>

#include "keys/key_fixture.h"

#include <algorithm>
#include <functional>
#include <iterator>

namespace {

using varnoth::keys::kMoreData;
using varnoth::keys::kNoMoreItems;
using varnoth::keys::kSuccess;

// Checks how CRegSettings lists subkeys and values by index, reports lengths and counts, and
// notices changes between calls. SetUp gives the root three subkeys, and gives key E two readable
// values, one unreadable list and two subkeys; the expected indexes and counts rest on exactly
// this content. Names come back in upper case and in sorted order, not in the order of creation.
// Subkey lists are cached and compared with the shared mTimeOfLastChange, while value walks must
// see each change at once.
class Enumeration : public KeyTest {
protected:
    void SetUp() override
    {
        for (const wchar_t* name : {L"E", L"ABCDE", L"Z"})
            key(L"HKEY_CURRENT_USER\\")->CreateKey(name, nullptr);  // creation retargets the object
        mKey = key(L"HKEY_CURRENT_USER\\E");
        // The bytes include the terminator: 6 wide characters of 4 bytes make the 24 that later
        // tests expect.
        const auto text = wideBytes(L"value");
        mKey->SetValue(L"Name", 1, text.data(), unsigned(text.size()));
        const qint32 number = 1;
        mKey->SetValue(L"Num", 4, reinterpret_cast<const unsigned char*>(&number), 4);
        // Written straight to the store, past the key object, since this is an entry that the
        // enumeration has to skip.
        mStore.setValue("HKEY_CURRENT_USER/E/LIST", QVariantList{1, 2});  // numbers: no registry value
        // Temporary objects create the subkeys, because creating through mKey would move it away
        // from E.
        key(L"HKEY_CURRENT_USER\\E")->CreateKey(L"Sub1", nullptr);
        key(L"HKEY_CURRENT_USER\\E")->CreateKey(L"Sub22", nullptr);
    }
    std::unique_ptr<CRegSettings> mKey;
};

TEST_F(Enumeration, EnumKeyNeedsRoomForTheTerminatorAndDoesNotCountIt)
{
    auto root = key(L"HKEY_CURRENT_USER\\");
    wchar_t name[16];
    unsigned int size = 5;  // ABCDE is 5 long
    ASSERT_EQ(root->EnumKey(0, name, &size), kMoreData);
    EXPECT_EQ(size, 5u) << "left as it was";
    size = 6;
    // Index 0 is ABCDE although E was created first. The size goes in as room with the terminator,
    // 6, and comes out as the length without it, 5.
    ASSERT_EQ(root->EnumKey(0, name, &size), kSuccess);
    EXPECT_STREQ(name, L"ABCDE");
    EXPECT_EQ(size, 5u);
    size = 16;
    EXPECT_EQ(root->EnumKey(3, name, &size), kNoMoreItems);
    // 2147483648 is one more than a signed 32-bit integer holds, so an index converted to int
    // would turn negative and slip past a simple upper bound check.
    EXPECT_EQ(root->EnumKey(2147483648u, name, &size), kNoMoreItems);
}

TEST_F(Enumeration, EnumValueDoesNotCountTheTerminatorAndSkipsUnreadableEntries)
{
    wchar_t name[16];
    unsigned int size = 4;  // NAME is 4 long
    // A size of 4 holds NAME but not its terminator; the call must fail and leave the size alone.
    EXPECT_EQ(mKey->EnumValue(0, name, &size, nullptr, nullptr, nullptr), kMoreData);
    EXPECT_EQ(size, 4u);
    size = 5;
    unsigned int type = 0;
    ASSERT_EQ(mKey->EnumValue(0, name, &size, &type, nullptr, nullptr), kSuccess);
    EXPECT_STREQ(name, L"NAME");
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, 1u);
    size = 16;
    ASSERT_EQ(mKey->EnumValue(1, name, &size, &type, nullptr, nullptr), kSuccess);
    EXPECT_STREQ(name, L"NUM");
    size = 16;
    EXPECT_EQ(mKey->EnumValue(2, name, &size, &type, nullptr, nullptr), kNoMoreItems)
        << "the default entry of key creation and the list are not values";
}

// A name is written with its terminator and nothing more; lengths count wide characters, so a
// character outside the BMP is one.
TEST_F(Enumeration, NamesAreWrittenWithoutClearingAndCountedInWideCharacters)
{
    auto k = key(L"HKEY_CURRENT_USER\\W");
    k->CreateKey(L"\U0001F600X", nullptr);
    // A new object is needed because CreateKey moved k on to the subkey.
    auto w = key(L"HKEY_CURRENT_USER\\W");
    const auto text = wideBytes(L"\U0001F600\U0001F600");
    ASSERT_EQ(w->SetValue(L"\U0001F600", 1, text.data(), unsigned(text.size())), kSuccess);
    struct Row {
        const char* name;
        std::function<unsigned int(wchar_t*, unsigned int*)> call;
        std::wstring expected;
    };
    const Row rows[] = {
        {"EnumKey", [&](wchar_t* n, unsigned int* s) { return w->EnumKey(0, n, s); }, L"\U0001F600X"},
        {"EnumValue", [&](wchar_t* n, unsigned int* s) { return w->EnumValue(0, n, s, nullptr, nullptr, nullptr); },
         L"\U0001F600"},
    };
    for (const Row& row : rows) {
        wchar_t name[8];
        // The filler shows which places were written: none when the call fails, and none past the
        // terminator when it succeeds.
        std::fill(std::begin(name), std::end(name), L'#');
        // Exactly the length of the name, so one place short for the terminator.
        unsigned int size = unsigned(row.expected.size());
        EXPECT_EQ(row.call(name, &size), kMoreData) << row.name << ": no room for the terminator";
        EXPECT_EQ(name[0], L'#') << row.name;
        size = 8;
        ASSERT_EQ(row.call(name, &size), kSuccess) << row.name;
        EXPECT_EQ(size, unsigned(row.expected.size())) << row.name;
        EXPECT_EQ(std::wstring(name), row.expected) << row.name;
        for (std::size_t i = row.expected.size() + 1; i < 8; ++i)
            EXPECT_EQ(name[i], L'#') << row.name << ": unit " << i << " past the terminator";
    }
    unsigned int longestSubKey = 0, longestName = 0, largest = 0;
    ASSERT_EQ(w->GetKeyInfo(nullptr, &longestSubKey), kSuccess);
    ASSERT_EQ(w->GetValueInfo(nullptr, &longestName, &largest), kSuccess);
    // The emoji and X count 2 here, though the emoji alone takes two units in a UTF-16 QString.
    EXPECT_EQ(longestSubKey, 2u);
    EXPECT_EQ(longestName, 1u);
    EXPECT_EQ(largest, 12u) << "two wide characters and the terminator";
}

TEST_F(Enumeration, TooSmallDataBufferStillDeliversTheName)
{
    wchar_t name[16];
    unsigned int size = 16;
    unsigned int type = 0;
    unsigned char data[4];
    unsigned int cbData = 4;
    // The text needs 24 bytes and the buffer has 4. The name and type are still filled in, and
    // cbData reports the size to retry with.
    EXPECT_EQ(mKey->EnumValue(0, name, &size, &type, data, &cbData), kMoreData);
    EXPECT_STREQ(name, L"NAME");
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(cbData, 24u);
}

TEST_F(Enumeration, InfoCountsAndLongestLengths)
{
    unsigned int subKeys = 0, longestSubKey = 0, values = 0, longestName = 0, largest = 0;
    EXPECT_EQ(mKey->GetKeyInfo(&subKeys, &longestSubKey), kSuccess);
    EXPECT_EQ(subKeys, 2u);
    // The longest subkey name is SUB22, 5 characters without the terminator.
    EXPECT_EQ(longestSubKey, 5u);
    EXPECT_EQ(mKey->GetValueInfo(&values, &longestName, &largest), kSuccess);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(longestName, 4u);
    EXPECT_EQ(largest, 24u);
    auto fresh = key(L"HKEY_CURRENT_USER\\E\\Sub1");
    EXPECT_EQ(fresh->GetValueInfo(&values, &longestName, &largest), kSuccess);
    // A key that was only created reports no values, and the sizes must be reset to 0, not left
    // from the call before.
    EXPECT_EQ(values, 0u);
    EXPECT_EQ(largest, 0u);
}

TEST_F(Enumeration, WrittenDefaultValueIsListedAsAt)
{
    const auto text = wideBytes(L"d");
    // 8 bytes are the letter and its terminator, 4 bytes each.
    mKey->SetValue(nullptr, 1, text.data(), 8);
    wchar_t name[4];
    unsigned int size = 4;
    ASSERT_EQ(mKey->EnumValue(0, name, &size, nullptr, nullptr, nullptr), kSuccess);
    // The sibling host tests expect an empty name for the same kind of value; here it is listed as
    // @, ahead of NAME.
    EXPECT_STREQ(name, L"@");
    EXPECT_EQ(size, 1u);
}

TEST_F(Enumeration, SubkeyCreatedInTheSameTickAsTheListIsSeen)
{
    auto root = key(L"HKEY_CURRENT_USER\\");
    unsigned int count = 0;
    uint32_t fillTick = 0;
    // Repeats until the tick is the same before and after the filling. Clearing the cache each
    // time forces a real refill, so fillTick is surely the tick in which the list was read.
    do {  // make sure the list was filled in a known tick
        root->clearSubKeyCache();
        fillTick = GetTickCount();
        root->GetKeyInfo(&count, nullptr);
    } while (GetTickCount() != fillTick);
    EXPECT_EQ(count, 3u);
    // Another key object creates a subkey, stamped in the very tick of the filling.
    key(L"HKEY_CURRENT_USER\\")->CreateKey(L"Fresh", nullptr);
    // Creation may have stamped a later tick, so the stamp is set back to the filling tick. A
    // cache that refills only for a strictly later change would still answer 3.
    CRegSettings::mTimeOfLastChange = fillTick;
    root->GetKeyInfo(&count, nullptr);
    EXPECT_EQ(count, 4u);
}

TEST_F(Enumeration, CachedListIsKeptWhileNothingChanged)
{
    auto root = key(L"HKEY_CURRENT_USER\\");
    // An old stamp makes the list read next count as newer than the last change.
    CRegSettings::mTimeOfLastChange = 0;
    unsigned int count = 0;
    root->GetKeyInfo(&count, nullptr);
    // Adds a fourth subkey behind the cache's back; the count staying at 3 proves that the list
    // was not read again.
    mStore.setValue("HKEY_CURRENT_USER/UNSTAMPED/@", QVariant());  // a change that stamps no time
    root->GetKeyInfo(&count, nullptr);
    EXPECT_EQ(count, 3u) << "the cache is used until a key change is stamped";
}

TEST_F(Enumeration, ValueWalkSeesChangesMadeBetweenCalls)
{
    wchar_t name[16];
    unsigned int size = 16;
    // Moves the walk to the last value first, so that there is a position and a list which the
    // next change makes stale.
    ASSERT_EQ(mKey->EnumValue(1, name, &size, nullptr, nullptr, nullptr), kSuccess);
    const auto text = wideBytes(L"x");
    key(L"HKEY_CURRENT_USER\\E")->SetValue(L"Added", 1, text.data(), 8);
    size = 16;
    ASSERT_EQ(mKey->EnumValue(0, name, &size, nullptr, nullptr, nullptr), kSuccess);
    // ADDED sorts before NAME, so it takes index 0 and moves NAME to 1 and NUM to 2.
    EXPECT_STREQ(name, L"ADDED");
    unsigned int values = 0;
    mKey->GetValueInfo(&values, nullptr, nullptr);
    EXPECT_EQ(values, 3u);
    // The walk keeps what it read with each name: new data must not be answered from it.
    const auto longer = wideBytes(L"a longer text");
    // The name and its index stay the same and only the data changes, so comparing names alone
    // would not reveal that the kept data is stale.
    key(L"HKEY_CURRENT_USER\\E")->SetValue(L"Name", 1, longer.data(), unsigned(longer.size()));
    wchar_t data[32] = {};
    unsigned int dataSize = sizeof data;
    size = 16;
    ASSERT_EQ(mKey->EnumValue(1, name, &size, nullptr, reinterpret_cast<unsigned char*>(data), &dataSize), kSuccess);
    EXPECT_STREQ(name, L"NAME");
    EXPECT_STREQ(data, L"a longer text");
    unsigned int largest = 0;
    mKey->GetValueInfo(nullptr, nullptr, &largest);
    // 13 characters and the terminator make 56 bytes, up from 24.
    EXPECT_EQ(largest, longer.size());
}

}  // namespace
