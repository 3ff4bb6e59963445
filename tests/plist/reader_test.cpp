// Reading property lists: the XML forms, binary files made by libplist, and malformed files.
#include "plist/plist_codec.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QProcess>
#include <QStringList>

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

namespace {

using varnoth::plist::readPropertyList;

// Puts one element under the key K of an otherwise valid file, so a refusal can only come from
// that element.
QByteArray xmlWith(const QByteArray& valueElement)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>K</key>\n\t" +
           valueElement + "\n</dict>\n</plist>\n";
}

// When ok is false the expected value is not looked at, so those rows leave it empty.
struct XmlRow {
    const char* name;
    QByteArray element;
    bool ok;
    QVariant expected;
};

// The fixture has no state of its own; it only carries the row to the test body.
class XmlValues : public ::testing::TestWithParam<XmlRow> {};

TEST_P(XmlValues, ReadAsDocumented)
{
    const XmlRow& row = GetParam();
    QVariantMap top;
    ASSERT_EQ(readPropertyList(xmlWith(row.element), &top), row.ok);
    if (!row.ok) {
        // A failed read must not hand over entries that were parsed before the fault.
        EXPECT_TRUE(top.isEmpty());
        return;
    }
    const QVariant value = top.value("K");
    // The type is checked first because QVariant lets equal numbers of different types compare
    // equal, which would hide an int read as a qlonglong.
    EXPECT_EQ(value.typeId(), row.expected.typeId()) << value.typeName();
    EXPECT_EQ(value, row.expected);
}

// The integer rows mark the accepted range. It runs from -2^63 up to 2^64 - 1, and one step beyond
// either end is refused. Values above the signed range keep their 64 bits, so 18446744073709551615
// is read as -1. A leading zero does not mean octal: 010 is ten. Row names become part of the test
// names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, XmlValues,
    ::testing::Values(
        XmlRow{"leading_zero_is_decimal", "<integer>010</integer>", true, 10},
        XmlRow{"hex", "<integer>0x1F</integer>", true, 31},
        XmlRow{"signed", "<integer>-5</integer>", true, -5},
        XmlRow{"plus_sign", "<integer>+5</integer>", true, 5},
        XmlRow{"surrounding_space", "<integer> 12 </integer>", true, 12},
        XmlRow{"beyond_32_bits", "<integer>4294967296</integer>", true, QVariant(qlonglong(4294967296LL))},
        XmlRow{"min_64_bits", "<integer>-9223372036854775808</integer>", true,
               QVariant(qlonglong(std::numeric_limits<qint64>::min()))},
        XmlRow{"unsigned_max_keeps_low_64_bits", "<integer>18446744073709551615</integer>", true, -1},
        XmlRow{"integer_overflow", "<integer>18446744073709551616</integer>", false, {}},
        XmlRow{"negative_overflow", "<integer>-9223372036854775809</integer>", false, {}},
        XmlRow{"integer_garbage", "<integer>12a</integer>", false, {}},
        XmlRow{"integer_empty", "<integer></integer>", false, {}},
        XmlRow{"real", "<real>2.5</real>", true, 2.5},
        XmlRow{"real_exponent", "<real>-1e3</real>", true, -1000.0},
        XmlRow{"real_infinity_word", "<real>-infinity</real>", true, -std::numeric_limits<double>::infinity()},
        XmlRow{"real_inf", "<real>+inf</real>", true, std::numeric_limits<double>::infinity()},
        XmlRow{"real_garbage", "<real>2,5</real>", false, {}},
        XmlRow{"date", "<date>2001-01-01T00:00:00Z</date>", true,
               QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).toLocalTime()},
        XmlRow{"date_without_z", "<date>2001-01-01T00:00:00</date>", false, {}},
        XmlRow{"date_impossible", "<date>2001-02-30T00:00:00Z</date>", false, {}},
        XmlRow{"entities_and_cdata", "<string>a&amp;b&#x41;<![CDATA[<c>]]></string>", true, QString("a&bA<c>")},
        XmlRow{"cr_kept", "<string>a\r\nb\rc</string>", true, QString("a\r\nb\rc")},
        XmlRow{"whitespace_only_string", "<string>  </string>", true, QString("  ")},
        XmlRow{"empty_string_element", "<string/>", true, QString("")},
        XmlRow{"at_at_unescaped", "<string>@@x</string>", true, QString("@x")},
        XmlRow{"at_invalid_is_invalid", "<string>@Invalid()</string>", true, QVariant()},
        XmlRow{"lone_at_text", "<string>@x</string>", true, QString("@x")},
        XmlRow{"data_with_line_breaks", "<data>\n\tAAEC\n\t/w==\n\t</data>", true, QByteArray("\x00\x01\x02\xff", 4)},
        XmlRow{"true", "<true/>", true, true},
        XmlRow{"array_of_strings", "<array><string>a</string></array>", true, QStringList{"a"}},
        XmlRow{"unknown_element", "<blob>1</blob>", false, {}},
        XmlRow{"element_inside_string", "<string>a<b/></string>", false, {}},
        XmlRow{"comment_inside_dict", "<dict><!-- c --><key>x</key><true/></dict>", true, QVariantMap{{"x", true}}},
        XmlRow{"key_without_value", "<dict><key>x</key></dict>", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlReader, RefusesFilesThatAreNoDictionaryOrNoXml)
{
    QVariantMap top;
    // An array is a valid property list, but the result is a map, so the top element has to be a
    // dictionary.
    EXPECT_FALSE(readPropertyList("<plist><array/></plist>", &top));
    EXPECT_FALSE(readPropertyList("<plist><dict><key>a</key>", &top));
    EXPECT_FALSE(readPropertyList("not a property list", &top));
    EXPECT_FALSE(readPropertyList(xmlWith("<string>\xc3\x28</string>"), &top)) << "invalid UTF-8";
    EXPECT_FALSE(readPropertyList(xmlWith("<string>\xed\xa0\x80</string>"), &top)) << "encoded surrogate";
    // An empty dictionary reads successfully, so an empty map alone is no sign of failure; callers
    // have to look at the return value.
    EXPECT_TRUE(readPropertyList("<plist version=\"1.0\"><dict/></plist>", &top));
    EXPECT_TRUE(top.isEmpty());
}

TEST(XmlReader, NestingDeeperThan512IsAFormatError)
{
    // Builds the given number of arrays inside one another, below the top dictionary that xmlWith
    // adds.
    const auto nested = [](int depth) {
        return xmlWith(QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth));
    };
    QVariantMap top;
    // 500 and 600 lie on either side of the limit, with enough room that it does not matter
    // whether the surrounding dictionary counts as a level.
    EXPECT_TRUE(readPropertyList(nested(500), &top));
    EXPECT_FALSE(readPropertyList(nested(600), &top));
    // Recursing once for each of 100000 levels could use up the stack, so the reader has to give
    // up at the limit and not after following the whole depth.
    EXPECT_FALSE(readPropertyList(nested(100000), &top));
}

// Reals parse in the C locale whatever the process locale is. A comma-decimal locale is compiled
// into the test's own folder, so the test needs no locale installed on the machine.
TEST(XmlReader, RealsReadCorrectlyUnderACommaDecimalLocale)
{
    testing_support::TempDir dir;
    const int built = QProcess::execute("localedef", {"-i", "de_DE", "-f", "UTF-8", dir.path("de_DE.UTF-8")});
    // The C library looks in LOCPATH for compiled locales, so this must be set before setlocale is
    // called.
    testing_support::EnvGuard locpath("LOCPATH", dir.path().toStdString());
    // localedef returns 1 when it has only warnings, and the locale can still be usable. If the
    // program cannot be started, execute gives a negative number, which passes the first check;
    // setlocale then decides whether to skip.
    if (built > 1 || !std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "localedef could not build a de_DE locale here";
    // Confirms that the comma is really in force. Without this the test could pass in a locale
    // that uses a point and prove nothing.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    QVariantMap top;
    const bool ok = readPropertyList(xmlWith("<real>1.25</real>"), &top);
    // The locale belongs to the whole process. It is put back before the assertions, because a
    // failing ASSERT leaves the function at once and later tests would run with the comma.
    std::setlocale(LC_ALL, "C");
    ASSERT_TRUE(ok);
    EXPECT_EQ(top.value("K").toDouble(), 1.25);
}

// ---- Binary property lists --------------------------------------------------------------

QByteArray toBinary(plist_t root)
{
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // Copies the bytes before libplist's buffer is released.
    QByteArray result(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    // The tree is freed here too, so the caller gives it up and must not use it after the call.
    plist_free(root);
    return result;
}

// The caller owns the tree that is returned. It starts as null, so a failed parse can be caught
// with a null check.
plist_t fromXml(const QByteArray& xml)
{
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    return root;
}

TEST(BinaryReader, ReadsWhatLibplistWrites)
{
    // Libplist picks the binary width of each number, so the values are chosen by size. In the
    // text entry the letter e is written as \x65, since a plain e after \x9f would be read as one
    // more hex digit.
    plist_t root = fromXml(
        "<plist><dict>"
        "<key>one</key><integer>200</integer>"
        "<key>two</key><integer>60000</integer>"
        "<key>four</key><integer>4000000000</integer>"
        "<key>eight</key><integer>1099511627776</integer>"
        "<key>negative</key><integer>-5</integer>"
        "<key>sixteen</key><integer>18446744073709551615</integer>"
        "<key>real</key><real>0.5</real>"
        "<key>yes</key><true/>"
        "<key>text</key><string>Gr\xc3\xbc\xc3\x9f\x65 \xe4\xb8\xad \xf0\x9f\x98\x80</string>"
        "<key>atText</key><string>@@x</string>"
        "<key>blob</key><data>AAEC/w==</data>"
        "<key>nested</key><dict><key>list</key><array><string>a</string><integer>1</integer></array></dict>"
        "</dict></plist>");
    ASSERT_NE(root, nullptr);
    const QByteArray bytes = toBinary(root);
    // Makes sure that the binary reader is the one being tested, since the same function reads XML
    // as well.
    ASSERT_TRUE(bytes.startsWith("bplist00"));

    QVariantMap top;
    ASSERT_TRUE(readPropertyList(bytes, &top));
    // One-, two- and four-byte integers have no sign. With its top bit taken as a sign, 200 would
    // come out as -56 and 60000 as -5536.
    EXPECT_EQ(top.value("one"), QVariant(200));
    EXPECT_EQ(top.value("two"), QVariant(60000));
    EXPECT_EQ(top.value("four"), QVariant(qlonglong(4000000000LL))) << "4-byte integers are unsigned";
    EXPECT_EQ(top.value("eight"), QVariant(qlonglong(1099511627776LL)));
    EXPECT_EQ(top.value("negative"), QVariant(-5));
    EXPECT_EQ(top.value("sixteen"), QVariant(-1)) << "the low 64 bits of a 16-byte integer";
    EXPECT_EQ(top.value("real"), QVariant(0.5));
    EXPECT_EQ(top.value("yes"), QVariant(true));
    // Text beyond ASCII is stored as UTF-16 in a binary file, so the last character arrives as a
    // surrogate pair that has to be joined again.
    EXPECT_EQ(top.value("text").toString(), QStringLiteral("Gr\u00fc\u00dfe \u4e2d \U0001F600"));
    EXPECT_EQ(top.value("atText"), QVariant(QString("@x")));
    EXPECT_EQ(top.value("blob"), QVariant(QByteArray("\x00\x01\x02\xff", 4)));
    EXPECT_EQ(top.value("nested").toMap().value("list"), QVariant(QVariantList{QString("a"), 1}));
}

// A hand-made binary file: objects in order, one-byte offsets unless told, top object 0.
QByteArray binaryFile(const std::vector<QByteArray>& objects, unsigned refSize = 1, unsigned offsetSize = 2)
{
    QByteArray file = "bplist00";
    std::vector<quint64> offsets;
    for (const QByteArray& object : objects) {
        // The offset is noted before the object is appended, so it points at the object's first
        // byte. The first object is at 8, right after the header.
        offsets.push_back(quint64(file.size()));
        file += object;
    }
    const quint64 tableOffset = quint64(file.size());
    // Offsets are written with the high byte first: with the default two bytes, 11 becomes 00 0B.
    for (quint64 offset : offsets) {
        for (int i = int(offsetSize) - 1; i >= 0; --i)
            file += char((offset >> (8 * i)) & 0xFF);
    }
    // The trailer is the last 32 bytes. Byte 6 holds the offset size, byte 7 the reference size,
    // bytes 8 to 15 the object count and bytes 24 to 31 the position of the offset table. Bytes 16
    // to 23 name the top object and stay zero, which makes it the first one.
    QByteArray trailer(32, '\0');
    trailer[6] = char(offsetSize);
    trailer[7] = char(refSize);
    for (int i = 0; i < 8; ++i) {
        trailer[8 + i] = char((quint64(objects.size()) >> (8 * (7 - i))) & 0xFF);
        trailer[24 + i] = char((tableOffset >> (8 * (7 - i))) & 0xFF);
    }
    return file + trailer;
}

// A two-byte reference with the high byte first, for files with more than 256 objects: 602 becomes
// 02 5A. It has to be used with a refSize of 2.
QByteArray ref2(unsigned r) { return QByteArray(1, char(r >> 8)) + char(r & 0xFF); }

// D1 is a dictionary with one pair, whose key is object 1 and whose value is object 2. 51 is a
// one-character string, A1 an array of one element that refers to object 3, and 09 is true. The
// objects start at 8, 11, 13 and 15, and the offset table at 16.
TEST(BinaryReader, HandMadeFileReads)
{
    // {"k": [true]}
    const QByteArray file = binaryFile({"\xD1\x01\x02", "\x51k", "\xA1\x03", "\x09"});
    QVariantMap top;
    ASSERT_TRUE(readPropertyList(file, &top));
    EXPECT_EQ(top.value("k"), QVariant(QVariantList{true}));
}

TEST(BinaryReader, MalformedFilesAreFormatErrors)
{
    struct Case {
        const char* name;
        QByteArray file;
    };
    // In the cycle case object 2 is an array whose only element is itself. The huge counts must be
    // checked against the bytes that are there before anything is multiplied or allocated:
    // 0x7FFFFFFF two-byte characters overflow a signed 32-bit byte length. "\x13\x01" announces
    // eight bytes and brings one, so reading on would run into the offset table. Objects with a
    // zero byte are given with their length, or the literal would end there.
    std::vector<Case> cases = {
        {"reference_cycle", binaryFile({"\xD1\x01\x02", "\x51k", "\xA1\x02"})},
        {"top_not_a_dictionary", binaryFile({"\xA0"})},
        {"key_not_a_string", binaryFile({"\xD1\x01\x01", "\x10\x05"})},
        {"reference_past_object_count", binaryFile({"\xD1\x01\x07", "\x51k"})},
        {"huge_array_count", binaryFile({"\xD1\x01\x02", "\x51k", QByteArray("\xAF\x13\xff\xff\xff\xff\xff\xff\xff\xff", 10)})},
        {"huge_string_count", binaryFile({"\xD1\x01\x02", "\x51k", QByteArray("\x6F\x12\x7f\xff\xff\xff", 6)})},
        {"data_past_table", binaryFile({"\xD1\x01\x02", "\x51k", "\x4F\x10\x7f"})},
        {"truncated_integer", binaryFile({"\xD1\x01\x02", "\x51k", "\x13\x01"})},
        {"unknown_marker", binaryFile({"\xD1\x01\x02", "\x51k", "\xF0"})},
        // Keys that could not be written back as XML unchanged.
        {"key_with_nul", binaryFile({"\xD1\x01\x02", QByteArray("\x52k\x00", 3), "\x09"})},
        {"key_with_lone_surrogate", binaryFile({"\xD1\x01\x02", QByteArray("\x61\xD8\x00", 3), "\x09"})},
    };
    // The last object is at 13, stored as 00 0D. Changing the low byte to F0 makes it 240, in a
    // file of only 52 bytes.
    QByteArray pastEnd = binaryFile({"\xD1\x01\x02", "\x51k", "\x09"});
    pastEnd[pastEnd.size() - 32 - 1] = char(0xF0);  // last object's offset points past the table
    cases.push_back({"offset_past_end", pastEnd});
    // An empty dictionary is a valid top object, so only the changed trailer byte can cause the
    // refusal.
    QByteArray badTrailer = binaryFile({"\xD0"});
    badTrailer[badTrailer.size() - 32 + 6] = 0;  // offset size 0
    cases.push_back({"offset_size_zero", badTrailer});
    // With nine bytes, stepping back 32 from the end to find the trailer would land before the
    // start of the data.
    cases.push_back({"shorter_than_a_trailer", QByteArray("bplist00\xD0", 9)});

    for (const Case& c : cases) {
        QVariantMap top;
        EXPECT_FALSE(readPropertyList(c.file, &top)) << c.name;
        EXPECT_TRUE(top.isEmpty()) << c.name;
    }
}

TEST(BinaryReader, DeepNestingAndSharedContainersAreBounded)
{
    // 600 nested arrays: deeper than the limit.
    std::vector<QByteArray> deep = {"\xD1" + ref2(1) + ref2(2), "\x51k"};
    // Array i is object 2 + i and refers to the object after it. The last one, object 601, refers
    // to 602, the empty array added below the loop.
    for (unsigned i = 0; i < 600; ++i)
        deep.push_back("\xA1" + ref2(3 + i));
    deep.push_back("\xA0");
    QVariantMap top;
    EXPECT_FALSE(readPropertyList(binaryFile(deep, 2), &top));

    // 60 arrays each holding the next one twice: 2^60 paths if followed naively.
    std::vector<QByteArray> shared = {"\xD1" + ref2(1) + ref2(2), "\x51k"};
    // There is no cycle here, and 60 levels are well under the nesting limit, so neither of those
    // checks stops the file. The reader has to limit the total work as well, or it would expand
    // the shared arrays until time or memory ran out.
    for (unsigned i = 0; i < 60; ++i)
        shared.push_back("\xA2" + ref2(3 + i) + ref2(3 + i));
    shared.push_back("\x09");
    EXPECT_FALSE(readPropertyList(binaryFile(shared, 2), &top));
}

}  // namespace
