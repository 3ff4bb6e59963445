// The hive file layout, byte for byte, and the key rotation.
#include "plist/settings_format.h"

#include <gtest/gtest.h>

namespace {

using varnoth::plist::fileKeyToSettingsKey;
using varnoth::plist::settingsKeyToFileKey;

// Compares writeHiveBytes() with exact text and feeds hive bytes to readHiveBytes() to get the
// same map back. Keys stand in the file in a rotated form, the one settingsKeyToFileKey() gives
// and fileKeyToSettingsKey() undoes, and that form also decides the order of the entries. The
// tests go from a complete document to the empty map, the sort order, the key conversion on its
// own and the escaping of text.
TEST(HiveLayout, ExampleFileIsProducedByteForByte)
{
    // The dot in "1.0" has to stay apart from the separators: in the file the slashes are dots and
    // this dot is U+00B7.
    const QString key = QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/Vendor/App 1.0/");
    QSettings::SettingsMap map;
    map.insert(key + "@", QVariant());
    map.insert(key + "AtText", QStringLiteral("@home"));
    map.insert(key + "Blob", QByteArray("\x00\x01\x02\xff", 4));
    map.insert(key + "Count", 7);
    map.insert(key + "Empty", QByteArray());
    map.insert(key + "Name", QStringLiteral("C:\\Users & <me>"));

    // Built as UTF-16 and then converted, so the middle dot is the bytes C2 B7 whatever narrow
    // character set the compiler uses.
    const QByteArray expected = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>HKEY_CURRENT_USER.SOFTWARE.Vendor.App 1\u00b70.@</key>\n"
        "\t<string>@Invalid()</string>\n"
        "\t<key>HKEY_CURRENT_USER.SOFTWARE.Vendor.App 1\u00b70.AtText</key>\n"
        "\t<string>@@home</string>\n"
        "\t<key>HKEY_CURRENT_USER.SOFTWARE.Vendor.App 1\u00b70.Blob</key>\n"
        "\t<data>\n"
        "\tAAEC/w==\n"
        "\t</data>\n"
        "\t<key>HKEY_CURRENT_USER.SOFTWARE.Vendor.App 1\u00b70.Count</key>\n"
        "\t<integer>7</integer>\n"
        "\t<key>HKEY_CURRENT_USER.SOFTWARE.Vendor.App 1\u00b70.Empty</key>\n"
        "\t<data>\n"
        "\t</data>\n"
        "\t<key>HKEY_CURRENT_USER.SOFTWARE.Vendor.App 1\u00b70.Name</key>\n"
        "\t<string>C:\\Users &amp; &lt;me&gt;</string>\n"
        "</dict>\n"
        "</plist>\n").toUtf8();
    EXPECT_EQ(varnoth::plist::writeHiveBytes(map).toStdString(), expected.toStdString());

    QSettings::SettingsMap back;
    // Reads the literal text rather than the writer's output, so a mistake shared by writer and
    // reader can't cancel out.
    ASSERT_TRUE(varnoth::plist::readHiveBytes(expected, &back));
    EXPECT_EQ(back, map);
}

TEST(HiveLayout, EmptyMapIsAnEmptyDictionary)
{
    EXPECT_TRUE(varnoth::plist::writeHiveBytes({}).endsWith("<plist version=\"1.0\">\n<dict/>\n</plist>\n"));
}

TEST(HiveLayout, KeysAreSortedByTheirRotatedForm)
{
    // "/" (0x2F) sorts after "." (0x2E) in the settings key, but is stored as ".": the file's order
    // differs from the map's.
    QSettings::SettingsMap map;
    // Stored as a.b, while the next key is stored with a middle dot. The map holds a.b before a/b;
    // the file has the entry for a/b first.
    map.insert("a/b", 1);
    map.insert("a.b", 2);
    const QByteArray file = varnoth::plist::writeHiveBytes(map);
    EXPECT_LT(file.indexOf("<key>a.b</key>"), file.indexOf(QStringLiteral("<key>a\u00b7b</key>").toUtf8()));
}

struct RotationRow {
    const char* settingsKey;
    const char16_t* fileKey;
};

TEST(HiveLayout, KeyRotationIsAThreeWayCycleAndItsInverse)
{
    // Slash becomes dot, dot becomes middle dot, middle dot becomes slash. No two characters share
    // a result, so the way back is unambiguous.
    const RotationRow rows[] = {
        {"A/B", u"A.B"},
        {"App 1.0/x", u"App 1\u00b70.x"},
        {"dot\xc2\xb7middle", u"dot/middle"},
        {"/./\xc2\xb7", u".\u00b7./"},
    };
    for (const RotationRow& row : rows) {
        const QString settingsKey = QString::fromUtf8(row.settingsKey);
        const QString fileKey = QString::fromUtf16(row.fileKey);
        EXPECT_EQ(settingsKeyToFileKey(settingsKey), fileKey) << row.settingsKey;
        // Converting twice in the same direction doesn't restore a key, since a slash would end as
        // a middle dot; the way back needs its own function.
        EXPECT_EQ(fileKeyToSettingsKey(fileKey), settingsKey) << row.settingsKey;
    }
}

}  // namespace

namespace {

TEST(HiveLayout, TextBeyondAsciiIsWrittenAsUtf8WithOnlyMarkupEscaped)
{
    QSettings::SettingsMap map;
    // The key goes through both conversions: its slash becomes a dot, and its markup characters
    // become entities.
    map.insert(QStringLiteral("K/\u00dcber <&>"), QStringLiteral("caf\u00e9 & <\u4e2d> \"q\" 'a' \U0001F600"));
    map.insert(QStringLiteral("K/plain"), QStringLiteral("a>b"));
    const QByteArray file = varnoth::plist::writeHiveBytes(map);
    EXPECT_NE(file.indexOf(QStringLiteral("\t<key>K.plain</key>\n\t<string>a&gt;b</string>\n").toUtf8()), -1);
    EXPECT_NE(file.indexOf(QStringLiteral("\t<key>K.\u00dcber &lt;&amp;&gt;</key>\n"
                                          "\t<string>caf\u00e9 &amp; &lt;\u4e2d&gt; \"q\" 'a' \U0001F600</string>\n")
                               .toUtf8()),
              -1)
        << file.toStdString();
    QSettings::SettingsMap back;
    ASSERT_TRUE(varnoth::plist::readHiveBytes(file, &back));
    EXPECT_EQ(back, map);
}

}  // namespace
