// Every value form of a hive file: what is written for each QVariant type, and what reads back.
#include "plist/plist_test_util.h"

#include <QDateTime>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Runs a fixed table of QVariant values through the hive writer and reader and compares both
// results with what the row expects. valueRows() supplies the rows, and ValueTable runs one test
// per row: roundTrip() gives the file and the value read from it, the element text is checked
// first, then the type, then the value. The ValueForms tests hold the cases a row can't express:
// NaN, which isn't equal to itself, dates whose text depends on the local time zone, and the line
// length of long base64.
struct ValueRow {
    // Becomes the end of the test's name, so it may use letters, digits and underscores and has to
    // be unique in the table.
    const char* name;
    QVariant value;
    QByteArray element;       // the value's element as written, tabs and newlines included
    // Need not be the type that was written: 4294967295u comes back as Int, and an empty
    // QVariantList as QStringList.
    int typeBack;             // QMetaType id read back
    QVariant expectedBack;    // compared with == unless invalid is expected
};

std::vector<ValueRow> valueRows()
{
    // The explicit length of 3 keeps the NUL and the b; without it the string would end at the
    // first zero code unit and the row would test a plain "a".
    const QString withNull = QString::fromUtf16(u"a\u0000b", 3);
    // Text that begins with @ is stored with a second @, so "@Invalid()" becomes "@@Invalid()" and
    // stays distinct from the element of an invalid QVariant. Integers come back by size: 5 fits
    // 32 bits and is read as Int, while 1 << 40 is 1099511627776 and stays LongLong. 0.1 needs 17
    // significant digits to return as the same double. An empty array has no items that could show
    // a type, and is read as a string list.
    return {
        {"invalid", QVariant(), "\t<string>@Invalid()</string>\n", QMetaType::UnknownType, QVariant()},
        {"string", QStringLiteral("hello"), "\t<string>hello</string>\n", QMetaType::QString, QStringLiteral("hello")},
        {"empty_string", QString(""), "\t<string></string>\n", QMetaType::QString, QString("")},
        {"string_starting_with_at", QStringLiteral("@home"), "\t<string>@@home</string>\n", QMetaType::QString,
         QStringLiteral("@home")},
        {"string_looking_like_invalid", QStringLiteral("@Invalid()"), "\t<string>@@Invalid()</string>\n",
         QMetaType::QString, QStringLiteral("@Invalid()")},
        {"string_with_nul", withNull, "\t<data>\n\tQFN0cmluZyhhAGIp\n\t</data>\n", QMetaType::QString, withNull},
        {"string_with_cr_and_controls", QStringLiteral("a\rb\x01\tc\"'"), "\t<string>a\rb\x01\tc\"'</string>\n",
         QMetaType::QString, QStringLiteral("a\rb\x01\tc\"'")},
        {"string_escaped", QStringLiteral("C:\\Users & <me>"), "\t<string>C:\\Users &amp; &lt;me&gt;</string>\n",
         QMetaType::QString, QStringLiteral("C:\\Users & <me>")},
        {"string_non_ascii", QStringLiteral("Gr\u00fc\u00dfe \u4e2d\U0001F600"),
         QByteArray("\t<string>") + QStringLiteral("Gr\u00fc\u00dfe \u4e2d\U0001F600").toUtf8() + "</string>\n",
         QMetaType::QString, QStringLiteral("Gr\u00fc\u00dfe \u4e2d\U0001F600")},
        {"int", 7, "\t<integer>7</integer>\n", QMetaType::Int, 7},
        {"negative_int", -42, "\t<integer>-42</integer>\n", QMetaType::Int, -42},
        {"uint_as_signed_32_bits", QVariant(4294967295u), "\t<integer>-1</integer>\n", QMetaType::Int, -1},
        {"small_long_long_reads_as_int", QVariant(qlonglong(5)), "\t<integer>5</integer>\n", QMetaType::Int, 5},
        {"long_long", QVariant(qlonglong(1) << 40), "\t<integer>1099511627776</integer>\n", QMetaType::LongLong,
         QVariant(qlonglong(1) << 40)},
        {"ulonglong_all_64_bits", QVariant::fromValue(Q_UINT64_C(0xFEDCBA9876543210)),
         "\t<data>\n\tQFZhcmlhbnQoAAAABcO+w5zCusKYdlQyECk=\n\t</data>\n", QMetaType::ULongLong,
         QVariant::fromValue(Q_UINT64_C(0xFEDCBA9876543210))},
        {"double", 1.5, "\t<real>1.5</real>\n", QMetaType::Double, 1.5},
        {"double_17_digits", 0.1, "\t<real>0.10000000000000001</real>\n", QMetaType::Double, 0.1},
        {"double_zero", 0.0, "\t<real>0.0</real>\n", QMetaType::Double, 0.0},
        {"double_infinity", std::numeric_limits<double>::infinity(), "\t<real>+infinity</real>\n", QMetaType::Double,
         std::numeric_limits<double>::infinity()},
        {"double_minus_infinity", -std::numeric_limits<double>::infinity(), "\t<real>-infinity</real>\n",
         QMetaType::Double, -std::numeric_limits<double>::infinity()},
        {"bool_true", true, "\t<true/>\n", QMetaType::Bool, true},
        {"bool_false", false, "\t<false/>\n", QMetaType::Bool, false},
        {"bytes", QByteArray("\x00\x01\x02\xff", 4), "\t<data>\n\tAAEC/w==\n\t</data>\n", QMetaType::QByteArray,
         QByteArray("\x00\x01\x02\xff", 4)},
        {"empty_bytes", QByteArray(), "\t<data>\n\t</data>\n", QMetaType::QByteArray, QByteArray()},
        {"bytes_starting_with_at_plain", QByteArray("@home"), "\t<data>\n\tQGhvbWU=\n\t</data>\n",
         QMetaType::QByteArray, QByteArray("@home")},
        {"bytes_with_doubled_at", QByteArray("@@x"), "\t<data>\n\tQEJ5dGVBcnJheShAQHgp\n\t</data>\n",
         QMetaType::QByteArray, QByteArray("@@x")},
        {"bytes_looking_like_a_form", QByteArray("@Invalid()"), "\t<data>\n\tQEJ5dGVBcnJheShASW52YWxpZCgpKQ==\n\t</data>\n",
         QMetaType::QByteArray, QByteArray("@Invalid()")},
        {"bytes_looking_like_bytearray_form", QByteArray("@ByteArray(\xff)"),
         "\t<data>\n\tQEJ5dGVBcnJheShAQnl0ZUFycmF5KMO/KSk=\n\t</data>\n", QMetaType::QByteArray,
         QByteArray("@ByteArray(\xff)")},
        {"string_list", QStringList{"a", "b"}, "\t<array>\n\t\t<string>a</string>\n\t\t<string>b</string>\n\t</array>\n",
         QMetaType::QStringList, QStringList{"a", "b"}},
        {"empty_list", QVariantList(), "\t<array/>\n", QMetaType::QStringList, QStringList()},
        {"mixed_list", QVariantList{1, "a"}, "\t<array>\n\t\t<integer>1</integer>\n\t\t<string>a</string>\n\t</array>\n",
         QMetaType::QVariantList, QVariantList{1, "a"}},
        {"map", QVariantMap{{"x.y/z", 1}}, "\t<dict>\n\t\t<key>x.y/z</key>\n\t\t<integer>1</integer>\n\t</dict>\n",
         QMetaType::QVariantMap, QVariantMap{{"x.y/z", 1}}},
    };
}

class ValueTable : public ::testing::TestWithParam<ValueRow> {};

TEST_P(ValueTable, WritesTheDocumentedElementAndReadsBackTheSameValue)
{
    const ValueRow& row = GetParam();
    const RoundTrip trip = roundTrip(row.value);
    // Both sides become std::string so that gtest prints a mismatch as text.
    EXPECT_EQ(valueElement(trip.file).toStdString(), row.element.toStdString());
    // Stops here, because type and value mean nothing after a failed read.
    ASSERT_TRUE(trip.readOk);
    // QVariant's == takes an int and a qlonglong with the same number as equal, so the type needs
    // a check of its own.
    EXPECT_EQ(trip.value.typeId(), row.typeBack) << trip.value.typeName();
    // An invalid expectedBack marks a row whose value must come back invalid; such a row is
    // decided by isValid() instead of ==.
    if (row.expectedBack.isValid())
        EXPECT_EQ(trip.value, row.expectedBack);
    else
        EXPECT_FALSE(trip.value.isValid());
}

INSTANTIATE_TEST_SUITE_P(Forms, ValueTable, ::testing::ValuesIn(valueRows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ValueForms, NanIsWrittenAsNanAndReadBackAsNan)
{
    const RoundTrip trip = roundTrip(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(valueElement(trip.file), QByteArray("\t<real>nan</real>\n"));
    ASSERT_TRUE(trip.readOk);
    EXPECT_TRUE(std::isnan(trip.value.toDouble()));
}

TEST(ValueForms, LocalDateTimeIsAUtcDateAndOtherTimeSpecsKeepTheirSpec)
{
    // This wall-clock time is in the machine's zone, so the expected text is computed with
    // toUTC(): in a zone two hours ahead of UTC, 13:14:15 is written as 11:14:15Z.
    const QDateTime local(QDate(2024, 2, 29), QTime(13, 14, 15), Qt::LocalTime);
    const RoundTrip localTrip = roundTrip(local);
    EXPECT_EQ(valueElement(localTrip.file),
              "\t<date>" + local.toUTC().toString("yyyy-MM-ddTHH:mm:ss").toLatin1() + "Z</date>\n");
    EXPECT_EQ(localTrip.value.toDateTime(), local);

    const QDateTime utc(QDate(2024, 2, 29), QTime(13, 14, 15), Qt::UTC);
    const RoundTrip utcTrip = roundTrip(utc);
    EXPECT_TRUE(valueElement(utcTrip.file).startsWith("\t<data>\n"));
    ASSERT_EQ(utcTrip.value.typeId(), QMetaType::QDateTime);
    EXPECT_EQ(utcTrip.value.toDateTime(), utc);
    // == on QDateTime compares moments, so a local time for the same instant would pass the line
    // above; this check catches a lost UTC spec.
    EXPECT_EQ(utcTrip.value.toDateTime().timeSpec(), Qt::UTC);
}

TEST(ValueForms, LongBase64IsWrappedAt68CharactersAtIndentOne)
{
    // 100 bytes make 34 groups of up to three and so 136 base64 characters: two lines of exactly
    // 68.
    const RoundTrip trip = roundTrip(QByteArray(100, 'x'));
    const QList<QByteArray> lines = valueElement(trip.file).split('\n');
    // Guards the indexing below: the opening tag, two base64 lines and the closing tag make at
    // least four pieces.
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[1].size(), 1 + 68);
    EXPECT_EQ(lines[2], "\t" + QByteArray(100, 'x').toBase64().mid(68));
    EXPECT_EQ(trip.value.toByteArray(), QByteArray(100, 'x'));
}

}  // namespace
