// REG_MULTI_SZ data in the tools: the strings of the registry's layout, empty ones included, and
// the hex(7) form of a .reg file, read and written back unchanged.
#include "reg_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

vreg::Value multi(const std::wstring& units)
{
    vreg::Value value{L"M", REG_MULTI_SZ, std::vector<unsigned char>(units.size() * sizeof(wchar_t))};
    if (!units.empty())
        std::memcpy(value.data.data(), units.data(), value.data.size());
    return value;
}

TEST(MultiStrings, EmptyStringsAreKeptWhereverTheyStand)
{
    using Strings = std::vector<std::wstring>;
    const struct {
        const char* name;
        std::wstring units;
        Strings strings;
        bool windowsLayout;  // each string terminated, then the list: written back as it is
    } rows[] = {
        {"empty_list", std::wstring(1, L'\0'), {}, true},
        {"no_data", L"", {}, false},
        {"two", std::wstring(L"a\0b\0\0", 5), {L"a", L"b"}, true},
        {"empty_between", std::wstring(L"one\0\0three\0\0", 12), {L"one", L"", L"three"}, true},
        {"four_empty", std::wstring(5, L'\0'), {L"", L"", L"", L""}, true},
        {"one_empty", std::wstring(2, L'\0'), {L""}, true},
        {"no_list_terminator", std::wstring(L"a\0b\0", 4), {L"a", L"b"}, false},
        {"no_terminator_at_all", L"a", {L"a"}, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(vreg::stringsOf(multi(row.units)), row.strings) << row.name;
        if (row.windowsLayout) {
            EXPECT_EQ(vreg::bytesOfStrings(row.strings), multi(row.units).data) << row.name << ": the layout given back";
        }
    }
}

TEST(MultiStrings, AReg5FileGivesBackItsBytes)
{
    const std::string line = "\"M\"=hex(7):6f,00,6e,00,65,00,00,00,00,00,74,00,77,00,6f,00,00,00,00,00";
    // A 5.00 file is UTF-16LE: the same lines, each character followed by a zero byte.
    std::string utf16 = "\xFF\xFE";
    for (char c : "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\M]\r\n" + line + "\r\n")
        utf16 += std::string{c, '\0'};
    std::vector<vreg::RegSection> sections;
    vreg::ParseError error;
    ASSERT_TRUE(vreg::parseRegFile(utf16, &sections, &error)) << error.message;
    ASSERT_EQ(sections.size(), 1u);
    ASSERT_EQ(sections[0].entries.size(), 1u);
    const vreg::Value& value = sections[0].entries[0].value;
    EXPECT_EQ(vreg::stringsOf(value), (std::vector<std::wstring>{L"one", L"", L"two"}));
    const std::wstring written = vreg::formatSection(L"HKEY_CURRENT_USER\\Software\\M", {value});
    EXPECT_NE(written.find(std::wstring(line.begin(), line.end())), std::wstring::npos) << "written otherwise than read";
}

}  // namespace
