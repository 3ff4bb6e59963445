// vreg driven as a process, on hives in a temporary folder.
#include "support/test_support.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringConverter>

#include <gtest/gtest.h>

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

struct VregRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class Vreg : public ::testing::Test {
protected:
    VregRun vreg(const QStringList& arguments, const QByteArray& input = QByteArray())
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"MORV_HKLM_FULLPATH", "MORV_BASE_HKCU_FULLPATH", "MORV_DELTA_HKCU_FULLPATH",
                                 "MESKAR_MAIN_BUNDLE", "MESKAR_HOST_APP_BUNDLE", "MESKAR_PRODUCT_IDENTITY",
                                 "QUARN_MORV_LMEDITMODE", "MESKAR_LOG_LEVEL"})
            env.remove(name);
        env.insert("XDG_DATA_HOME", mDir.path("data"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VREG_PROGRAM), arguments);
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(60000);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
    }
    QString path(const QString& name) { return mDir.path(name); }
    TempDir mDir;
};

TEST_F(Vreg, CommandLinesGiveReadableOutputAndRegExitCodes)
{
    struct Row {
        QStringList arguments;
        int exitCode;
        std::string expected;  // found in standard output, or in standard error on failure
    };
    const Row rows[] = {
        {{"add", "HKCU\\Software\\T", "/v", "Name", "/d", "hello"}, 0, "The operation completed successfully."},
        {{"add", "HKCU\\Software\\T", "/v", "Count", "/t", "REG_DWORD", "/d", "0x2A"}, 0, "completed"},
        {{"add", "HKCU\\Software\\T", "/v", "Big", "/t", "reg_qword", "/d", "18446744073709551615"}, 0, "completed"},
        {{"add", "HKCU\\Software\\T", "/v", "Bin", "/t", "REG_BINARY", "/d", "00ff10"}, 0, "completed"},
        {{"add", "HKCU\\Software\\T\\Sub", "/ve", "/d", "dflt"}, 0, "completed"},
        {{"query", "HKCU\\Software\\T"}, 0,
         "\nHKEY_CURRENT_USER\\Software\\T\n    BIG    REG_QWORD    0xffffffffffffffff\n"
         "    BIN    REG_BINARY    00FF10\n    COUNT    REG_DWORD    0x2a\n    NAME    REG_SZ    hello\n\n"
         "HKEY_CURRENT_USER\\Software\\T\\SUB\n"},
        {{"query", "HKCU\\Software\\T", "/v", "count"}, 0, "    COUNT    REG_DWORD    0x2a\n"},
        {{"query", "HKEY_CURRENT_USER\\Software\\T\\Sub", "/ve"}, 0, "    (Default)    REG_SZ    dflt\n"},
        {{"query", "HKCU\\Software", "/s", "/f", "HELL"}, 0, "End of search: 1 match(es) found."},
        {{"query", "HKCU\\Software", "/s", "/t", "REG_DWORD"}, 0, "COUNT    REG_DWORD"},
        {{"query", "HKCU\\Software\\T", "/v", "Missing"}, 1, "the value Missing of HKEY_CURRENT_USER\\Software\\T"},
        {{"query", "HKCU\\Nope"}, 1, "cannot open HKEY_CURRENT_USER\\Nope"},
        {{"add", "HKCU\\Software\\T", "/v", "Name", "/d", "again"}, 1, "exists; use /f to overwrite it"},
        {{"add", "HKCU\\Software\\T", "/v", "Name", "/d", "again", "/f"}, 0, "completed"},
        {{"add", "HKCU\\Software\\T", "/v", "N", "/t", "REG_DWORD", "/d", "4294967296"}, 1, "invalid REG_DWORD data"},
        {{"add", "HKCU\\Software\\T", "/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "a\\0b c"}, 0, "completed"},
        {{"add", "HKCU\\Software\\T", "/v", "Sep", "/t", "REG_MULTI_SZ", "/d", "x|y", "/s", "|"}, 0, "completed"},
        {{"add", "HKCU\\Software\\T", "/v", "None", "/t", "REG_MULTI_SZ", "/d", ""}, 0, "completed"},
        {{"query", "HKCU\\Software\\T", "/v", "multi"}, 0, "    MULTI    REG_MULTI_SZ    a\\0b c\n"},
        {{"query", "HKCU\\Software\\T", "/v", "sep", "/se", ", "}, 0, "    SEP    REG_MULTI_SZ    x, y\n"},
        {{"query", "HKCU\\Software\\T", "/v", "none"}, 0, "    NONE    REG_MULTI_SZ    \n"},
        {{"query", "HKCU\\Software\\T", "/f", "b c", "/se", "|"}, 0, "    MULTI    REG_MULTI_SZ    a|b c\n"},
        {{"query", "HKCU\\Software\\T", "/t", "REG_MULTI_SZ"}, 0, "SEP    REG_MULTI_SZ    x\\0y"},
        {{"add", "HKCU\\Software\\T", "/v", "N", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0b"}, 1,
         "empty strings cannot stand in the list"},
        {{"add", "HKCU\\Software\\T", "/v", "N", "/t", "REG_MULTI_SZ", "/d", "a", "/s", ""}, 1,
         "the separator of /s cannot be empty"},
        {{"add", "HKCU\\Software\\T", "/v", "N", "/t", "REG_NONE", "/d", "x"}, 1, "unknown type REG_NONE"},
        {{"add", "HKCU\\Software\\T", "/v", "N", "/t", "REG_BINARY", "/d", "abc"}, 1, "invalid REG_BINARY data"},
        {{"add", "HKCR\\Software\\T"}, 1, "the root HKCR is not supported"},
        {{"add", "HKLM\\Software\\T"}, 1, "the machine hive is read-only: use --machine-edit"},
        {{"--machine-edit", "add", "HKLM\\Software\\T", "/v", "V", "/d", "m"}, 0, "completed"},
        {{"query", "HKLM\\Software\\T", "/v", "V"}, 0, "    V    REG_SZ    m\n"},
        {{"copy", "HKCU\\Software\\T", "HKCU\\Software\\Copy", "/s"}, 0, "completed"},
        {{"query", "HKCU\\Software\\Copy\\Sub", "/ve"}, 0, "(Default)    REG_SZ    dflt"},
        {{"delete", "HKCU\\Software\\Copy", "/v", "Name"}, 1, "use /f to delete without asking"},
        {{"delete", "HKCU\\Software\\Copy", "/v", "Name", "/f"}, 0, "completed"},
        {{"delete", "HKCU\\Software\\Copy", "/va", "/f"}, 0, "completed"},
        {{"delete", "HKCU\\Software\\Copy", "/f"}, 0, "completed"},
        {{"query", "HKCU\\Software\\Copy"}, 1, "cannot open"},
        {{"frobnicate"}, 1, "unknown command FROBNICATE"},
        {{"query"}, 1, "wrong number of arguments"},
        {{"query", "/?"}, 0, "vreg query KEY"},
        {{"--help"}, 0, "Usage: vreg"},
    };
    for (const Row& row : rows) {
        const VregRun run = vreg(row.arguments);
        const std::string where = row.arguments.join(' ').toStdString();
        EXPECT_EQ(run.exitCode, row.exitCode) << where << "\n" << run.out << run.err;
        const std::string& text = row.exitCode == 0 ? run.out : run.err;
        EXPECT_NE(text.find(row.expected), std::string::npos) << where << "\n" << run.out << run.err;
    }
    EXPECT_TRUE(QFile::exists(path("data/varnoth/HKCU_V1.plist"))) << "default hives are made on first write";
}

QByteArray utf16le(const QString& text)
{
    auto encode = QStringEncoder(QStringEncoder::Utf16LE);
    return QByteArray("\xFF\xFE") + QByteArray(encode(text));
}

TEST_F(Vreg, ExportThenImportGivesBackEveryValue)
{
    const QStringList adds[] = {
        {"/v", "Text", "/d", "C:\\dir\\file \"quoted\""},
        {"/v", QStringLiteral("Gr\u00fc\u00dfe \"\u4e2d\""), "/d", QStringLiteral("\u00e9t\u00e9 \U0001F600")},
        {"/v", "Empty", "/d", ""},
        {"/v", "Expand", "/t", "REG_EXPAND_SZ", "/d", "%PATH%"},
        {"/v", "Dword", "/t", "REG_DWORD", "/d", "4294967295"},
        {"/v", "Qword", "/t", "REG_QWORD", "/d", "0x123456789abcdef0"},
        {"/v", "Blob", "/t", "REG_BINARY", "/d", QString("00112233445566778899aabbccddeeff").repeated(8)},
        {"/v", "NoBytes", "/t", "REG_BINARY", "/d", ""},
        {"/v", "Multi", "/t", "REG_MULTI_SZ", "/d", QStringLiteral("one\\0two \u00e9\\0\U0001F600")},
        {"/v", "NoStrings", "/t", "REG_MULTI_SZ", "/d", ""},
        {"/v", "LongList", "/t", "REG_MULTI_SZ", "/d", QString("abcdefgh\\0").repeated(12) + "end"},
        {"/ve", "/d", "default"},
    };
    for (const QStringList& add : adds)
        ASSERT_EQ(vreg(QStringList{"add", "HKCU\\Software\\Round\\Sub key"} + add).exitCode, 0) << add.join(' ').toStdString();
    ASSERT_EQ(vreg({"add", "HKCU\\Software\\Round\\Empty key"}).exitCode, 0);
    const VregRun before = vreg({"query", "HKCU\\Software\\Round", "/s"});
    ASSERT_EQ(vreg({"export", "HKCU\\Software\\Round", path("round.reg")}).exitCode, 0);

    const QByteArray file = readFile(path("round.reg"));
    ASSERT_TRUE(file.startsWith("\xFF\xFE"));
    const QString text = QStringDecoder(QStringDecoder::Utf16LE)(file.mid(2));
    EXPECT_TRUE(text.startsWith("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Round]\r\n"));
    EXPECT_TRUE(text.contains("\"TEXT\"=\"C:\\\\dir\\\\file \\\"quoted\\\"\"\r\n"));
    EXPECT_TRUE(text.contains("\"DWORD\"=dword:ffffffff\r\n"));
    EXPECT_TRUE(text.contains("\"QWORD\"=hex(b):f0,de,bc,9a,78,56,34,12\r\n"));
    EXPECT_TRUE(text.contains("\"NOBYTES\"=hex:\r\n"));
    EXPECT_TRUE(text.contains("\"NOSTRINGS\"=hex(7):00,00\r\n"));
    EXPECT_TRUE(text.contains("\"MULTI\"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,20,00,e9,00,00,00,3d,\\\r\n"
                              "  d8,00,de,00,00,00,00\r\n"));
    EXPECT_TRUE(text.contains("@=\"default\"\r\n"));
    for (const QString& line : text.split("\r\n"))
        EXPECT_LE(line.size(), 80) << line.toStdString();

    ASSERT_EQ(vreg({"delete", "HKCU\\Software\\Round", "/f"}).exitCode, 0);
    ASSERT_EQ(vreg({"query", "HKCU\\Software\\Round"}).exitCode, 1);
    const VregRun imported = vreg({"import", path("round.reg")});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    const VregRun after = vreg({"query", "HKCU\\Software\\Round", "/s"});
    EXPECT_EQ(after.out, before.out);
}

TEST_F(Vreg, ImportsHandWrittenWindowsFiles)
{
    writeFile(path("v5.reg"), utf16le("Windows Registry Editor Version 5.00\r\n\r\n"
                                      "[HKEY_CURRENT_USER\\Software\\Hand]\r\n"
                                      "\"Str\"=\"a\\\\b\"\r\n"
                                      "\"Num\"=dword:00000010\r\n"
                                      "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\r\n"
                                      "  16,17\r\n"
                                      "\"Exp\"=hex(2):25,00,41,00,25,00,00,00\r\n"
                                      "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
                                      "; a comment\r\n"
                                      "[HKEY_CURRENT_USER\\Software\\Gone]\r\n"
                                      "\"X\"=\"1\"\r\n"
                                      "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n"));
    ASSERT_EQ(vreg({"import", path("v5.reg")}).exitCode, 0);
    const VregRun query = vreg({"query", "HKCU\\Software\\Hand"});
    EXPECT_NE(query.out.find("STR    REG_SZ    a\\b"), std::string::npos) << query.out;
    EXPECT_NE(query.out.find("NUM    REG_DWORD    0x10"), std::string::npos);
    EXPECT_NE(query.out.find("LONG    REG_BINARY    000102030405060708090A0B0C0D0E0F1011121314151617"), std::string::npos);
    EXPECT_NE(query.out.find("EXP    REG_SZ    %A%"), std::string::npos);
    EXPECT_NE(query.out.find("MULTI    REG_MULTI_SZ    a\\0b\n"), std::string::npos) << query.out;
    EXPECT_EQ(vreg({"query", "HKCU\\Software\\Gone"}).exitCode, 1);

    writeFile(path("v4.reg"), "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Hand]\n\"Str\"=-\n\"Old\"=\"caf\xc3\xa9\"\n"
                              "@=\"top\"\n\"E\"=hex(2):25,42,25,00\n\"M4\"=hex(7):63,00,64,00,00\n");
    ASSERT_EQ(vreg({"import", path("v4.reg")}).exitCode, 0);
    const VregRun after = vreg({"query", "HKCU\\Software\\Hand"});
    EXPECT_EQ(after.out.find("STR"), std::string::npos);
    EXPECT_NE(after.out.find("OLD    REG_SZ    caf\xc3\xa9"), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("(Default)    REG_SZ    top"), std::string::npos);
    EXPECT_NE(after.out.find("E    REG_SZ    %B%"), std::string::npos);
    EXPECT_NE(after.out.find("M4    REG_MULTI_SZ    c\\0d\n"), std::string::npos) << after.out;
}

TEST_F(Vreg, BadFilesNameTheLineAndChangeNothing)
{
    ASSERT_EQ(vreg({"add", "HKCU\\Software\\Keep", "/v", "V", "/d", "kept"}).exitCode, 0);
    struct Row {
        const char* name;
        QByteArray file;
        std::string message;
    };
    const QByteArray head = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Keep]\n\"New\"=\"x\"\n";
    const Row rows[] = {
        {"no_header", "[HKEY_CURRENT_USER\\X]\n", ":1: not a registry file"},
        {"malformed_line", head + "garbage here\n", ":5: malformed line"},
        {"unknown_type", head + "\"M\"=hex(0):61,00,00,00\n", ":5: value type 0 is not supported"},
        {"link_type", head + "\"M\"=hex(6):61,00,00,00\n", ":5: value type 6 is not supported"},
        {"bad_dword", head + "\"D\"=dword:12345678901\n", ":5: malformed dword"},
        {"bad_hex", head + "\"B\"=hex:0g\n", ":5: malformed hexadecimal bytes"},
        {"unterminated_string", head + "\"S\"=\"open\n", ":5: malformed string value"},
        {"value_outside_key", "REGEDIT4\n\"A\"=\"b\"\n", ":2: a value outside of any key"},
        {"refused_root", head + "[HKEY_CLASSES_ROOT\\X]\n", ":5: the root HKEY_CLASSES_ROOT is not supported"},
        {"machine_hive", head + "[HKEY_LOCAL_MACHINE\\X]\n", ":5: the machine hive is read-only"},
    };
    for (const Row& row : rows) {
        writeFile(path("bad.reg"), row.file);
        const VregRun run = vreg({"import", path("bad.reg")});
        EXPECT_EQ(run.exitCode, 1) << row.name;
        EXPECT_NE(run.err.find(path("bad.reg").toStdString() + row.message), std::string::npos)
            << row.name << ": " << run.err;
    }
    const VregRun missing = vreg({"import", path("missing.reg")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot read the file"), std::string::npos);
    const VregRun query = vreg({"query", "HKCU\\Software\\Keep"});
    EXPECT_EQ(query.out.find("NEW"), std::string::npos) << "nothing of a bad file is imported";
    EXPECT_NE(query.out.find("V    REG_SZ    kept"), std::string::npos);
}

TEST_F(Vreg, HiveOptionsSelectTheFilesForOneRun)
{
    ASSERT_EQ(vreg({"--hkcu-base", path("b.plist"), "--hkcu-delta", path("d.plist"), "add", "HKCU\\X", "/v", "V",
                    "/d", "1"})
                  .exitCode,
              0);
    EXPECT_TRUE(readFile(path("d.plist")).contains("HKEY_CURRENT_USER.X.V"));
    EXPECT_FALSE(QFile::exists(path("data/varnoth/HKCU_V1.plist")));
    EXPECT_EQ(vreg({"--hkcu-delta"}).exitCode, 1);
}

}  // namespace
