// Reading a hive file's bytes into settings entries: every entry the file lists, whatever its
// order, keys rotated back, values in their read forms, and files that are not valid UTF-8 refused.
#include "plist/settings_format.h"

#include <QStringList>

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using varnoth::plist::readHiveBytes;

// Wraps raw entries in a complete file. Nothing is escaped, so callers write entities and tags
// themselves.
QByteArray hiveXml(const QByteArray& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
           "</dict>\n</plist>\n";
}

// Names each entry that differs, so that a failure shows which one.
void expectSameEntries(const QSettings::SettingsMap& read, const QSettings::SettingsMap& expected)
{
    // The first pass finds missing and different entries, the second finds extra ones. Together
    // they show that the maps are equal while naming each offending key.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const auto found = read.constFind(it.key());
        if (found == read.cend()) {
            ADD_FAILURE() << "missing " << it.key().toStdString();
            // The iterator is at the end here and must not be dereferenced by the checks below.
            continue;
        }
        // The type is compared on its own because QVariant treats equal numbers of different types
        // as equal: an int 7 and a qlonglong 7 would pass the value check alone.
        EXPECT_EQ(found->typeId(), it->typeId()) << it.key().toStdString();
        EXPECT_EQ(*found, *it) << it.key().toStdString();
    }
    for (auto it = read.cbegin(); it != read.cend(); ++it)
        EXPECT_TRUE(expected.contains(it.key())) << "unexpected " << it.key().toStdString();
}

TEST(HiveRead, OddNamesAndFormsInAnyOrderReadAsTheyAreStored)
{
    // Listed out of order, one key twice (the later one counts), keys holding the rotated
    // characters, markup and text beyond ASCII, values in every form the format reads.
    const QByteArray file = hiveXml(
        "\t<key>HKEY_CURRENT_USER.Z</key>\n\t<string>first</string>\n"
        "\t<key>HKEY_CURRENT_USER.A</key>\n\t<string/>\n"
        "\t<key>HKEY_CURRENT_USER.Z</key>\n\t<string>again</string>\n"
        "\t<key>App 1\xc2\xb7" "0.x</key>\n\t<integer>7</integer>\n"
        "\t<key>dot/middle</key>\n\t<true/>\n"
        "\t<key>.\xc2\xb7./</key>\n\t<false/>\n"
        "\t<key></key>\n\t<string>empty name</string>\n"
        "\t<key>\xc3\x9c.\xe4\xb8\xad.\xf0\x9f\x98\x80</key>\n\t<string>caf\xc3\xa9</string>\n"
        "\t<key>a&amp;b&lt;c</key>\n\t<string>  </string>\n"
        "\t<key>cdata</key>\n\t<string>x <![CDATA[<y>]]> z</string>\n"
        "\t<key>spaced cdata</key>\n\t<string> <![CDATA[q]]> </string>\n"
        "\t<key>at</key>\n\t<string>@@home</string>\n"
        "\t<key>invalid</key>\n\t<string>@Invalid()</string>\n"
        "\t<key>bytes</key>\n\t<string>@ByteArray(ab)</string>\n"
        "\t<key>string form</key>\n\t<string>@String(s)</string>\n"
        "\t<key>blob</key>\n\t<data>\n\tAAEC/w==\n\t</data>\n"
        "\t<key>empty data</key>\n\t<data>\n\t</data>\n"
        "\t<key>data form</key>\n\t<data>QEludmFsaWQoKQ==</data>\n"
        "\t<key>data at</key>\n\t<data>QHg=</data>\n"
        "\t<key>real</key>\n\t<real>-1.5</real>\n"
        "\t<key>big</key>\n\t<integer>4294967296</integer>\n"
        "\t<key>list</key>\n\t<array>\n\t\t<string>a</string>\n\t\t<string/>\n\t</array>\n"
        "\t<key>mixed list</key>\n\t<array><string>a</string><integer>1</integer></array>\n"
        "\t<key>cr</key>\n\t<string>a\r\nb\rc</string>\n"
        "\t<key>nested</key>\n\t<dict>\n\t\t<key>k.l</key>\n\t\t<integer>1</integer>\n\t</dict>\n"
        "\t<key>commented</key>\n\t<!-- note -->\n\t<integer>3</integer>\n"
        "\t<key>a.b</key>\n\t<integer>10</integer>\n"
        "\t<key>a\xc2\xb7" "b</key>\n\t<integer>11</integer>\n");

    QSettings::SettingsMap expected;
    expected.insert(QStringLiteral("HKEY_CURRENT_USER/Z"), QStringLiteral("again"));
    // An empty element is an empty string value, not an invalid one; the type check tells the two
    // apart.
    expected.insert(QStringLiteral("HKEY_CURRENT_USER/A"), QString(""));
    expected.insert(QStringLiteral("App 1.0/x"), 7);
    expected.insert(QStringLiteral("dot\u00b7middle"), true);
    expected.insert(QStringLiteral("/./\u00b7"), false);
    expected.insert(QString(), QStringLiteral("empty name"));
    expected.insert(QStringLiteral("\u00dc/\u4e2d/\U0001F600"), QStringLiteral("caf\u00e9"));
    expected.insert(QStringLiteral("a&b<c"), QStringLiteral("  "));
    // Character data and CDATA sections are joined into one string, and the spaces around the
    // section are kept.
    expected.insert(QStringLiteral("cdata"), QStringLiteral("x <y> z"));
    expected.insert(QStringLiteral("spaced cdata"), QStringLiteral(" q "));
    // A leading "@@" stands for one literal "@". The "@Invalid()", "@ByteArray(...)" and
    // "@String(...)" forms are turned into the values they describe and are not kept as text.
    expected.insert(QStringLiteral("at"), QStringLiteral("@home"));
    expected.insert(QStringLiteral("invalid"), QVariant());
    expected.insert(QStringLiteral("bytes"), QByteArray("ab"));
    expected.insert(QStringLiteral("string form"), QStringLiteral("s"));
    // The length is given because the first byte is zero and would otherwise end the literal.
    expected.insert(QStringLiteral("blob"), QByteArray("\x00\x01\x02\xff", 4));
    expected.insert(QStringLiteral("empty data"), QByteArray(""));
    expected.insert(QStringLiteral("data form"), QVariant());
    expected.insert(QStringLiteral("data at"), QByteArray("@x"));
    expected.insert(QStringLiteral("real"), -1.5);
    // 4294967296 is 2^32 and does not fit an int, so it is read as a qlonglong; smaller numbers
    // such as 7 are read as int.
    expected.insert(QStringLiteral("big"), qlonglong(4294967296LL));
    // An array holding only strings becomes a QStringList; a single element of another type makes
    // it a QVariantList.
    expected.insert(QStringLiteral("list"), QStringList{"a", ""});
    expected.insert(QStringLiteral("mixed list"), QVariantList{QString("a"), 1});
    // Carriage returns stay as they are, although an ordinary XML parser would turn "\r\n" and a
    // lone "\r" into "\n".
    expected.insert(QStringLiteral("cr"), QStringLiteral("a\r\nb\rc"));
    // Only keys of the top dictionary are rotated, so the nested "k.l" keeps its dot.
    expected.insert(QStringLiteral("nested"), QVariantMap{{QStringLiteral("k.l"), 1}});
    expected.insert(QStringLiteral("commented"), 3);
    // These two keys change places when rotated. In the file "a.b" sorts before the key with the
    // middle dot, but as "a/b" it sorts after "a.b". A file in sorted order therefore does not
    // give map keys in sorted order.
    expected.insert(QStringLiteral("a/b"), 10);
    expected.insert(QStringLiteral("a.b"), 11);

    QSettings::SettingsMap read;
    ASSERT_TRUE(readHiveBytes(file, &read));
    expectSameEntries(read, expected);
}

// A row that must be refused has an empty expected map, so the comparison also shows that a
// refused file leaves no entries behind.
struct PlainRow {
    const char* name;
    QByteArray entries;  // inside the top dictionary, character data and elements only
    bool ok;
    QSettings::SettingsMap expected;
};

// Spaces and line breaks are part of a string or key, but are trimmed around a number and ignored
// in data. Loose text between the elements of a dictionary is skipped. An element inside a string
// refuses the whole file, whether text comes before it, after it, or only as spaces.
TEST(HiveRead, TextReadsTheSameWhateverElseTheFileHolds)
{
    const PlainRow rows[] = {
        {"spaces_alone", "<key>K</key><string>  </string>", true, {{"K", QString("  ")}}},
        {"line_break_alone", "<key>K</key><string>\n</string>", true, {{"K", QString("\n")}}},
        {"empty_forms", "<key>A</key><string/><key>B</key><string></string>", true,
         {{"A", QString("")}, {"B", QString("")}}},
        {"spaced_text", "<key> K </key>\n\t<string> a &amp; b\r\n</string>\n", true,
         {{" K ", QString(" a & b\r\n")}}},
        {"number_and_data", "<key>N</key>\n<integer> 12 </integer>\n<key>D</key>\n<data>\n\tAAEC\n\t</data>", true,
         {{"N", 12}, {"D", QByteArray("\x00\x01\x02", 3)}}},
        {"spaced_list", "<key>L</key>\n\t<array>\n\t\t<string> </string>\n\t</array>\n", true,
         {{"L", QStringList{" "}}}},
        {"empty_containers", "<key>L</key><array>\n</array><key>M</key><dict>\n</dict>", true,
         {{"L", QStringList()}, {"M", QVariantMap()}}},
        {"nested_spaced", "<key>M</key><dict>\n\t<key> k </key>\n\t<string>\t</string>\n</dict>", true,
         {{"M", QVariantMap{{" k ", QString("\t")}}}}},
        {"stray_text_in_dict", "text<key>K</key>more<true/>", true, {{"K", true}}},
        {"element_in_text", "<key>K</key><string>a<b/></string>", false, {}},
        {"element_after_spaces", "<key>K</key><string>  <b/></string>", false, {}},
        {"spaces_after_element", "<key>K</key><string><b/>  </string>", false, {}},
    };
    // The same entries with and without a prologue, with a comment beside them, and with a
    // prologue whose comment holds markup characters.
    const QByteArray prologue = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD "
                                "PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    for (const PlainRow& row : rows) {
        // The four files differ only in what surrounds the entries, so they must give the same
        // result. In the last one the comment holds ">" and "<c>", which would mislead a reader
        // that looks for the next bracket to find the end of the comment.
        const QByteArray files[] = {
            "<plist version=\"1.0\"><dict>" + row.entries + "</dict></plist>",
            prologue + "<plist version=\"1.0\">\n<dict>\n" + row.entries + "</dict>\n</plist>\n",
            prologue + "<plist version=\"1.0\">\n<dict>\n<!-- c -->" + row.entries + "</dict>\n</plist>\n",
            "<!-- a > b <c> -->\n<plist><dict>" + row.entries + "</dict></plist>",
        };
        for (const QByteArray& file : files) {
            SCOPED_TRACE(std::string(row.name) + ": " + file.toStdString());
            QSettings::SettingsMap read;
            // On a mismatch the test stops here, since the entries below would then say nothing
            // useful.
            ASSERT_EQ(readHiveBytes(file, &read), row.ok);
            expectSameEntries(read, row.expected);
        }
    }
}

TEST(HiveRead, ManyKeysOutOfOrderAndListedTwiceKeepTheLaterValue)
{
    // Enough entries that sorting them is no short insertion pass; every key comes twice, the
    // second time with the value that counts. Numbered names in their numbers' order are a few
    // sorted runs; a scattered order is hundreds.
    constexpr int kKeys = 300;
    const struct {
        const char* name;
        // The step must share no factor with kKeys, or a pass would repeat some keys and skip
        // others. 7919 leaves 119 modulo 300, so the scattered order starts 0, 119, 238, 57.
        int step;
    } orders[] = {{"numbered", 1}, {"scattered", 7919}};
    for (const auto& order : orders) {
        QByteArray entries;
        QSettings::SettingsMap expected;
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < kKeys; ++i) {
                const int key = (i * order.step) % kKeys;
                // The name depends on the key alone, so the second pass repeats the names of the
                // first exactly. Key 119 gives "ROOT.K119.@" and key 57 gives "ROOT.K57.V".
                const QByteArray name = "ROOT.K" + QByteArray::number(key) + (key % 3 ? ".@" : ".V");
                // The value tells the passes apart: in the scattered order key 119 is stored first
                // with 1 and later with 301, and 301 must win.
                entries += "\t<key>" + name + "</key>\n\t<integer>" + QByteArray::number(pass * kKeys + i) +
                           "</integer>\n";
                // Only the second pass is expected to survive. These names hold dots but no slash
                // or middle dot, so a plain replacement does the same as the full rotation.
                if (pass == 1)
                    expected.insert(QString::fromLatin1(name).replace(u'.', u'/'), pass * kKeys + i);
            }
        }
        SCOPED_TRACE(order.name);
        QSettings::SettingsMap read;
        ASSERT_TRUE(readHiveBytes(hiveXml(entries), &read));
        expectSameEntries(read, expected);
    }
}

TEST(HiveRead, BinaryFilesHaveTheirKeysRotatedToo)
{
    plist_t root = nullptr;
    // The second key holds a middle dot and a slash, and the first a dot, so all three rotated
    // characters pass through the binary form.
    const QByteArray xml = hiveXml("<key>A.B</key><integer>1</integer><key>x\xc2\xb7y/z</key><string>t</string>");
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    ASSERT_NE(root, nullptr);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // The bytes are copied here because libplist owns its buffer, which is released on the next
    // line.
    const QByteArray binary(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    plist_free(root);

    QSettings::SettingsMap expected;
    expected.insert(QStringLiteral("A/B"), 1);
    expected.insert(QStringLiteral("x.y\u00b7z"), QStringLiteral("t"));
    QSettings::SettingsMap read;
    ASSERT_TRUE(readHiveBytes(binary, &read));
    expectSameEntries(read, expected);
}

// The bytes are the raw sequence under test; valid tells whether a file containing them may be
// read at all.
struct Utf8Row {
    const char* name;
    QByteArray bytes;  // placed inside a string value, a key or a comment
    bool valid;
};

TEST(HiveRead, FilesThatAreNotValidUtf8AreRefusedWherever)
{
    // The rows sit at the limits of UTF-8. F4 8F BF BF is U+10FFFF, the last code point, and F4 90
    // 80 80 is the first value past it. The overlong rows spell "/" with more bytes than it needs.
    // "truncated" is followed by markup where its third byte should be.
    const Utf8Row rows[] = {
        {"two_byte", "\xc3\xbc", true},
        {"three_byte", "\xe4\xb8\xad", true},
        {"four_byte", "\xf0\x9f\x98\x80", true},
        {"highest", "\xf4\x8f\xbf\xbf", true},
        {"lone_continuation", "\x80", false},
        {"bad_continuation", "\xc3\x28", false},
        {"overlong_two", "\xc0\xaf", false},
        {"overlong_three", "\xe0\x80\xaf", false},
        {"overlong_four", "\xf0\x80\x80\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"past_10ffff", "\xf4\x90\x80\x80", false},
        {"five_byte_lead", "\xf8\x88\x80\x80\x80", false},
        {"byte_ff", "\xff", false},
        {"truncated", "\xe4\xb8", false},
    };
    // Padding of every length up to two machine words puts the bytes at every alignment.
    for (const Utf8Row& row : rows) {
        // The padding is plain ASCII, so it cannot decide the result; it only moves the tested
        // bytes along.
        for (int pad = 0; pad < 17; ++pad) {
            const QByteArray padded = QByteArray(pad, 'p') + row.bytes;
            // The third place is a comment, whose text does not reach the result. Bad bytes there
            // must still refuse the file, so the check has to cover the whole input and not just
            // the strings that are kept.
            const QByteArray places[] = {
                hiveXml("\t<key>K</key>\n\t<string>" + padded + "</string>\n"),
                hiveXml("\t<key>" + padded + "</key>\n\t<string>v</string>\n"),
                hiveXml("\t<!-- " + padded + " -->\n\t<key>K</key>\n\t<string>v</string>\n"),
            };
            for (const QByteArray& file : places) {
                QSettings::SettingsMap read;
                EXPECT_EQ(readHiveBytes(file, &read), row.valid) << row.name << " after " << pad;
                // A refused file must leave the map empty, and an accepted one must really deliver
                // its entry.
                EXPECT_EQ(read.isEmpty(), !row.valid) << row.name << " after " << pad;
            }
        }
    }
    // A sequence cut short by the end of the file.
    for (const char* cut : {"\xc3", "\xe4\xb8", "\xf0\x9f\x98"}) {
        QSettings::SettingsMap read;
        // The cut sequence comes after the closing plist tag, so a reader that stops at that tag
        // would miss it. The missing bytes lie past the end of the input, and the check must not
        // read on to look for them.
        EXPECT_FALSE(readHiveBytes(hiveXml("\t<key>K</key>\n\t<string>v</string>\n") + cut, &read));
    }
}

}  // namespace
