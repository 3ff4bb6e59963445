// vreg driven as a process, on hives in a temporary folder.
#include "support/test_support.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QDir>
#include <QStringConverter>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// What one run left behind; both streams are kept as the bytes printed, so non-ASCII output is
// compared byte for byte.
struct VregRun {
    // The tests expect 0 or 1, so -1, which also stands for a crashed run, matches neither.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// GoogleTest makes a new fixture object for each TEST_F, so each test starts with a fresh folder
// and no hives. Inside one test the runs share that folder: a command sees what earlier ones
// saved, and the order of steps matters.
class Vreg : public ::testing::Test {
protected:
    // Runs the program to its end. The arguments go to it without a shell between, so a backslash,
    // quote or line break written in a test arrives unchanged; input becomes its standard input,
    // for commands that ask for confirmation.
    VregRun vreg(const QStringList& arguments, const QByteArray& input = QByteArray())
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Values inherited from whoever starts the tests are taken out, so that they cannot steer
        // the run; the rest of the environment is passed on.
        for (const char* name : {"MORV_HKLM_FULLPATH", "MORV_BASE_HKCU_FULLPATH", "MORV_DELTA_HKCU_FULLPATH",
                                 "MESKAR_MAIN_BUNDLE", "MESKAR_HOST_APP_BUNDLE", "MESKAR_PRODUCT_IDENTITY",
                                 "QUARN_MORV_LMEDITMODE", "MESKAR_LOG_LEVEL"})
            env.remove(name);
        // With no hive option given, the hives are expected in data/varnoth below the temporary
        // folder, which is where hives() reads them.
        env.insert("XDG_DATA_HOME", mDir.path("data"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VREG_PROGRAM), arguments);
        process.write(input);
        // Ends standard input after the given bytes. With empty input, a delete without /f meets
        // end of file at its question and is refused with "not confirmed" instead of waiting for
        // an answer.
        process.closeWriteChannel();
        // Waiting also sends the buffered input and gathers the output, so the exit status and the
        // streams are read after it.
        process.waitForFinished(60000);
        // The exit code of a crashed process means nothing, so -1 replaces it; otherwise a crash
        // could pass for a refusal with code 1.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
    }
    QString path(const QString& name) { return mDir.path(name); }

    // Every hive file's bytes, to show that a refused command changed none of them.
    std::map<QString, QByteArray> hives()
    {
        // A file that does not exist reads as empty bytes, so snapshots compare well before the
        // first save, and a refused command that creates a hive file with content still shows as a
        // change.
        std::map<QString, QByteArray> files;
        for (const char* name : {"HKLM.plist", "HKCU.plist", "HKCU_V1.plist"})
            files[name] = readFile(path(QStringLiteral("data/varnoth/") + name));
        return files;
    }

    struct Row {
        QStringList arguments;
        int exitCode;
        // The empty text is found in whatever is printed, so a successful row with "" checks the
        // exit code alone.
        std::string expected;  // found in standard output, or in standard error on failure
        // Left out, the program meets end of input at once.
        QByteArray input = QByteArray();
    };

    // Each row run in turn; after every refusal each hive file is byte-identical to before.
    void runRows(const std::vector<Row>& rows)
    {
        // The rows share the hives: a later row may need what an earlier one stored, or rely on it
        // being deleted, so moving a row can change the result of those after it.
        for (const Row& row : rows) {
            // Taken anew for each row, because the successful rows before it were free to change
            // the files.
            const auto before = hives();
            const VregRun run = vreg(row.arguments, row.input);
            const std::string where = row.arguments.join(' ').toStdString();
            EXPECT_EQ(run.exitCode, row.exitCode) << where << "\n" << run.out << run.err;
            // The streams are searched joined together, so this does not prove which of them
            // carried the text; tests that care look at out or err themselves.
            EXPECT_NE((run.out + run.err).find(row.expected), std::string::npos) << where << "\n" << run.out << run.err;
            if (row.exitCode != 0) {
                EXPECT_TRUE(hives() == before) << where << ": a refused command changed a hive file";
            }
        }
    }
    // Holds the default hives and the .reg and .plist files that tests name through path(); it is
    // removed with the fixture.
    TempDir mDir;
};

// Walks through add, query, copy and delete on one growing key. Names are expected back in upper
// case and sorted, whatever case and order they were added in, while lookups ignore case: Count is
// stored, "count" finds it and COUNT is printed. Refusals are mixed in at points where the hives
// already have content, so that the byte comparison of runRows has something to protect.
TEST_F(Vreg, CommandLinesGiveReadableOutputAndRegExitCodes)
{
    // Limits are tried on both sides: 18446744073709551615 is 2^64 - 1, the largest REG_QWORD, and
    // prints as sixteen f digits, while 4294967296 is 2^32, one more than a REG_DWORD holds. In
    // list data the two typed characters \0 separate strings, so a\0b c is the list "a", "b c"; /s
    // names another separator on add, and /se another one for printing. "abc" is refused as
    // REG_BINARY because three digits do not make whole bytes.
    runRows({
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
    });
    // Also shows that the runs wrote where hives() looks; had the files been elsewhere, the
    // snapshots above would have been empty and equal whatever a refused command did.
    EXPECT_TRUE(QFile::exists(path("data/varnoth/HKCU_V1.plist"))) << "default hives are made on first write";
}

// Builds the bytes of a 5.00 file as Windows saves it: the byte order mark FF FE, then two bytes
// per UTF-16 unit, low byte first. "A" becomes FF FE 41 00.
QByteArray utf16le(const QString& text)
{
    // An encoder made without the WriteBom flag adds no mark of its own, so the one put in front
    // below stays the only one.
    auto encode = QStringEncoder(QStringEncoder::Utf16LE);
    return QByteArray("\xFF\xFE") + QByteArray(encode(text));
}

// Saves a tree with awkward names and data, checks the exact text of chosen lines, then deletes
// the tree and imports the file. The recursive query output from before and after must be the
// same, which covers the values whose lines are not checked one by one.
TEST_F(Vreg, ExportThenImportGivesBackEveryValue)
{
    // Tails of add commands. The sixteen bytes of Blob repeated 8 times make 128, and LongList has
    // 13 strings, so both need continued lines; Empty, NoBytes and NoStrings are values that exist
    // without content; U+1F600 needs a surrogate pair in UTF-16.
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
    // A key without values has nothing but its own heading in the file, so it would be lost if the
    // export wrote keys through their values alone.
    ASSERT_EQ(vreg({"add", "HKCU\\Software\\Round\\Empty key"}).exitCode, 0);
    // Taken before the export and compared in the last step, so no run in between may change this
    // tree other than the delete and the import.
    const VregRun before = vreg({"query", "HKCU\\Software\\Round", "/s"});
    ASSERT_EQ(vreg({"export", "HKCU\\Software\\Round", path("round.reg")}).exitCode, 0);

    const QByteArray file = readFile(path("round.reg"));
    ASSERT_TRUE(file.startsWith("\xFF\xFE"));
    // Skips the two bytes of the mark checked just above, which would otherwise be part of the
    // text compared.
    const QString text = QStringDecoder(QStringDecoder::Utf16LE)(file.mid(2));
    EXPECT_TRUE(text.startsWith("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Round]\r\n"));
    // Inside a quoted string a backslash and a quote are each written with a backslash before
    // them, so C:\dir becomes C:\\dir.
    EXPECT_TRUE(text.contains("\"TEXT\"=\"C:\\\\dir\\\\file \\\"quoted\\\"\"\r\n"));
    EXPECT_TRUE(text.contains("\"DWORD\"=dword:ffffffff\r\n"));
    // A dword is written as one number, but a qword as its bytes from the lowest up:
    // 0x123456789abcdef0 starts with f0 and ends with 12.
    EXPECT_TRUE(text.contains("\"QWORD\"=hex(b):f0,de,bc,9a,78,56,34,12\r\n"));
    EXPECT_TRUE(text.contains("\"NOBYTES\"=hex:\r\n"));
    // An empty list still has its terminator, one UTF-16 zero, hence two zero bytes; empty binary
    // data, in the line before, has none.
    EXPECT_TRUE(text.contains("\"NOSTRINGS\"=hex(7):00,00\r\n"));
    // The name and type take 15 characters and 21 bytes take 63, so the line ends at 79 with its
    // backslash; one more byte would pass 80. The break falls inside U+1F600, whose units D83D
    // DE00 are the bytes 3d,d8,00,de. The four zero bytes at the end close the last string and
    // then the list.
    EXPECT_TRUE(text.contains("\"MULTI\"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,20,00,e9,00,00,00,3d,\\\r\n"
                              "  d8,00,de,00,00,00,00\r\n"));
    EXPECT_TRUE(text.contains("@=\"default\"\r\n"));
    // The limit counts the continuation backslash but not the line break, which split takes away.
    // The long hex values are what puts it to the test.
    for (const QString& line : text.split("\r\n"))
        EXPECT_LE(line.size(), 80) << line.toStdString();

    // The key must be gone, and is checked to be gone, before the import; leftovers would make the
    // comparison pass without the file having been read correctly.
    ASSERT_EQ(vreg({"delete", "HKCU\\Software\\Round", "/f"}).exitCode, 0);
    ASSERT_EQ(vreg({"query", "HKCU\\Software\\Round"}).exitCode, 1);
    const VregRun imported = vreg({"import", path("round.reg")});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    const VregRun after = vreg({"query", "HKCU\\Software\\Round", "/s"});
    EXPECT_EQ(after.out, before.out);
}

// Reads files written by hand rather than by export: first a UTF-16 5.00 file, then a REGEDIT4
// file that changes the key the first one made.
TEST_F(Vreg, ImportsHandWrittenWindowsFiles)
{
    // Each value tries one form. Long goes on after a backslash and an indent. Exp holds
    // 25,00,41,00,25,00 and a zero unit, which is "%A%" with its terminator. Multi is "a" and "b",
    // each with a zero unit, then the one that ends the list. The key Gone is made and deleted in
    // the same file, so the sections have to be applied in the order they stand.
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
    // The digits after dword: are hexadecimal, so 00000010 is sixteen and prints as 0x10.
    EXPECT_NE(query.out.find("NUM    REG_DWORD    0x10"), std::string::npos);
    EXPECT_NE(query.out.find("LONG    REG_BINARY    000102030405060708090A0B0C0D0E0F1011121314151617"), std::string::npos);
    // Expandable strings are expected back as plain REG_SZ, with the percent signs left
    // unexpanded.
    EXPECT_NE(query.out.find("EXP    REG_SZ    %A%"), std::string::npos);
    EXPECT_NE(query.out.find("MULTI    REG_MULTI_SZ    a\\0b\n"), std::string::npos) << query.out;
    EXPECT_EQ(vreg({"query", "HKCU\\Software\\Gone"}).exitCode, 1);

    // In a REGEDIT4 file the hex forms of strings hold one byte per character: 25,42,25,00 is
    // "%B%", and 63,00,64,00,00 is the list "c", "d". Read as UTF-16 they would give other text.
    // The file also has bare line feeds, UTF-8 text outside ASCII, and =- to delete the value Str.
    writeFile(path("v4.reg"), "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Hand]\n\"Str\"=-\n\"Old\"=\"caf\xc3\xa9\"\n"
                              "@=\"top\"\n\"E\"=hex(2):25,42,25,00\n\"M4\"=hex(7):63,00,64,00,00\n");
    ASSERT_EQ(vreg({"import", path("v4.reg")}).exitCode, 0);
    const VregRun after = vreg({"query", "HKCU\\Software\\Hand"});
    // Names print in upper case and no other name, type or key here contains STR, so its absence
    // from the whole output proves the deletion.
    EXPECT_EQ(after.out.find("STR"), std::string::npos);
    EXPECT_NE(after.out.find("OLD    REG_SZ    caf\xc3\xa9"), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("(Default)    REG_SZ    top"), std::string::npos);
    EXPECT_NE(after.out.find("E    REG_SZ    %B%"), std::string::npos);
    EXPECT_NE(after.out.find("M4    REG_MULTI_SZ    c\\0d\n"), std::string::npos) << after.out;
}

// Each file has one fault, and the error must give the file, the line and the reason. A value
// stored beforehand and a valid value placed ahead of most faults show that a file is refused as a
// whole.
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
        {"unknown_type", head + "\"M\"=hex(0):61\n", ":5: value M of HKEY_CURRENT_USER\\Software\\Keep has the type hex(0)"},
        {"link_type", head + "\"M\"=hex(6):61\n", ":5: value M of HKEY_CURRENT_USER\\Software\\Keep has the type hex(6)"},
        {"bad_dword", head + "\"D\"=dword:12345678901\n", ":5: malformed dword"},
        {"bad_hex", head + "\"B\"=hex:0g\n", ":5: malformed hexadecimal bytes"},
        {"unterminated_string", head + "\"S\"=\"open\n", ":5: malformed string value"},
        {"value_outside_key", "REGEDIT4\n\"A\"=\"b\"\n", ":2: a value outside of any key"},
        {"refused_root", head + "[HKEY_CLASSES_ROOT\\X]\n", ":5: the root HKEY_CLASSES_ROOT is not supported"},
        {"machine_hive", head + "[HKEY_LOCAL_MACHINE\\X]\n", ":5: the machine hive is read-only"},
    };
    for (const Row& row : rows) {
        // The same path is rewritten for each row, so a row cannot read the file of the one
        // before.
        writeFile(path("bad.reg"), row.file);
        const VregRun run = vreg({"import", path("bad.reg")});
        EXPECT_EQ(run.exitCode, 1) << row.name;
        // The message follows the path directly, which ties the line number to the file:
        // bad.reg:5: and so on.
        EXPECT_NE(run.err.find(path("bad.reg").toStdString() + row.message), std::string::npos)
            << row.name << ": " << run.err;
    }
    const VregRun missing = vreg({"import", path("missing.reg")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot read the file"), std::string::npos);
    const VregRun query = vreg({"query", "HKCU\\Software\\Keep"});
    // One look after the loop is enough, since no step in between would remove a New that had
    // slipped in from one of the files.
    EXPECT_EQ(query.out.find("NEW"), std::string::npos) << "nothing of a bad file is imported";
    EXPECT_NE(query.out.find("V    REG_SZ    kept"), std::string::npos);
}

// Names both hive files on the command line and checks where the value went.
TEST_F(Vreg, HiveOptionsSelectTheFilesForOneRun)
{
    ASSERT_EQ(vreg({"--hkcu-base", path("b.plist"), "--hkcu-delta", path("d.plist"), "add", "HKCU\\X", "/v", "V",
                    "/d", "1"})
                  .exitCode,
              0);
    // The change goes to the delta file, not the base, under the key path and value name joined by
    // dots.
    EXPECT_TRUE(readFile(path("d.plist")).contains("HKEY_CURRENT_USER.X.V"));
    // The default delta file must not appear, or the options would have been an addition to the
    // default files rather than a replacement.
    EXPECT_FALSE(QFile::exists(path("data/varnoth/HKCU_V1.plist")));
    // An option that lacks its path is refused.
    EXPECT_EQ(vreg({"--hkcu-delta"}).exitCode, 1);
}

// Covers habits of scripts made for the Windows tool, such as /reg:64, help switches and numbers
// without data, next to the shorter get and set commands, whose plain output suits scripts.
// Several rows only make sense together: four refused adds name HKCU\Software\New, and the query
// after them must fail, since a refused add may not leave an empty key behind.
TEST_F(Vreg, ScriptsWrittenForRegWork)
{
    runRows({
        {{"query", "HKLM"}, 0, "\nHKEY_LOCAL_MACHINE\n"},
        {{"/?"}, 0, "Usage: vreg"},
        {{"-h"}, 0, "Usage: vreg"},
        {{"help"}, 0, "Usage: vreg"},
        {{"add", "/?"}, 0, "a number without /d is 0"},
        {{"add", "HKCU\\Software\\S", "/reg:64", "/v", "N", "/t", "REG_DWORD"}, 0, "completed"},
        {{"get", "HKCU\\Software\\S", "N"}, 0, "0x0\n"},
        {{"add", "HKCU\\Software\\S", "/v", "Q", "/t", "REG_QWORD", "/f"}, 0, "completed"},
        {{"get", "HKCU\\Software\\S", "Q", "/REG:32"}, 0, "0x0\n"},
        {{"query", "HKCU\\Software\\S", "/ve"}, 0, "\nHKEY_CURRENT_USER\\Software\\S\n    (Default)    REG_SZ    (value not set)\n"},
        {{"add", "HKCU\\Software\\S", "/v", "E", "/t", "REG_DWORD", "/d", ""}, 1, "invalid REG_DWORD data \"\""},
        {{"add", "HKCU\\Software\\New", "/v", "N", "/t", "REG_DWORD", "/d", "x"}, 1, "invalid REG_DWORD data"},
        {{"add", "HKCU\\Software\\New", "/v", "N", "/t", "REG_QWORD", "/d", "18446744073709551616"}, 1, "invalid REG_QWORD"},
        {{"add", "HKCU\\Software\\New", "/v", "N", "/t", "REG_BINARY", "/d", "0a1"}, 1, "invalid REG_BINARY"},
        {{"add", "HKCU\\Software\\New", "/v", "N", "/t", "REG_WRONG"}, 1, "unknown type REG_WRONG"},
        {{"query", "HKCU\\Software\\New"}, 1, "cannot open HKEY_CURRENT_USER\\Software\\New"},
        {{"set", "HKCU\\Software\\S", "Text", "hello world"}, 0, ""},
        {{"get", "HKCU\\Software\\S", "text"}, 0, "hello world\n"},
        {{"set", "HKCU\\Software\\S", "", "the default"}, 0, ""},
        {{"get", "HKCU\\Software\\S", ""}, 0, "the default\n"},
        {{"set", "HKCU\\Software\\S", "Big", "REG_QWORD", "0x10"}, 0, ""},
        {{"get", "HKCU\\Software\\S", "Big"}, 0, "0x10\n"},
        {{"set", "HKCU\\Software\\S", "Big", "REG_QWORD", "-1"}, 1, "invalid REG_QWORD data"},
        {{"set", "HKCU\\Software\\S", "Big", "REG_LIST", "1"}, 1, "unknown type REG_LIST"},
        {{"set", "HKLM\\Software\\S", "V", "x"}, 1, "the machine hive is read-only"},
        {{"set", "HKCU\\Software\\S", "V"}, 1, "wrong number of arguments"},
        {{"get", "HKCU\\Software\\S", "Missing"}, 1, "the value Missing of HKEY_CURRENT_USER\\Software\\S does not exist"},
        {{"get", "HKCU\\Software\\Nope", "X"}, 1, "cannot open HKEY_CURRENT_USER\\Software\\Nope"},
        {{"add", "HKCU\\Software\\S\\Sub", "/v", "Deep", "/d", "1"}, 0, "completed"},
        {{"copy", "HKCU\\Software\\S", "hkcu\\SOFTWARE\\s\\"}, 1, "onto itself"},
        {{"copy", "HKCU\\Software\\S", "HKCU\\Software\\S\\Sub\\Copy", "/s", "/f"}, 1, "into its own subkey"},
        {{"copy", "HKCU\\Software\\S", "HKCU\\Software\\S\\Sub", "/f"}, 0, "completed"},
        {{"get", "HKCU\\Software\\S\\Sub", "Text"}, 0, "hello world\n"},
        {{"query", "HKCUSOFTWAREVARNOTH"}, 1, "quote the key path"},
        {{"query", "HKEY_LOCAL_MACHINESoftware"}, 1, "quote the key path"},
        {{"query", "HKCU/Software/S"}, 1, "use \\ between key names"},
        {{"delete", "HKCU\\Software\\S", "/v", "Text"}, 1, "not confirmed", ""},
        {{"delete", "HKCU\\Software\\S", "/v", "Text"}, 1, "not confirmed", "n\n"},
        {{"delete", "HKCU\\Software\\S", "/v", "Text"}, 0, "completed", "y\n"},
        {{"get", "HKCU\\Software\\S", "Text"}, 1, "does not exist"},
        {{"delete", "HKCU\\Software\\S\\Sub"}, 0, "completed", "Yes\n"},
        {{"query", "HKCU\\Software\\S\\Sub"}, 1, "cannot open"},
        {{"delete", "HKCU\\/\\"}, 1, "a hive's root cannot be deleted"},
    });
    const VregRun version = vreg({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // Anchored at both ends, so that standard output holds this one line and nothing else.
    EXPECT_TRUE(QString::fromStdString(version.out).contains(QRegularExpression("^vreg [0-9]+\\.[0-9]+\\.[0-9]+\n$")))
        << version.out;
}

// One search word is placed in a value name, in data, in a key name and in data one level down, so
// that each switch gives its own count.
TEST_F(Vreg, SearchLooksAtKeysNamesAndData)
{
    // "alpha" matches the name Alpha, the data "alpha beta", the key AlphaKey and the data
    // "alphabet" in the subkey Beta; the other names and the data x do not contain it.
    for (const QStringList& add : {QStringList{"HKCU\\Software\\F", "/v", "Alpha", "/d", "x"},
                                   QStringList{"HKCU\\Software\\F", "/v", "Other", "/d", "alpha beta"},
                                   QStringList{"HKCU\\Software\\F\\AlphaKey"},
                                   QStringList{"HKCU\\Software\\F\\Beta", "/v", "V", "/d", "alphabet"}})
        ASSERT_EQ(vreg(QStringList{"add"} + add).exitCode, 0);
    // The full search finds all four places. /k leaves the key and /d the two data, /e wants the
    // whole text and leaves the name Alpha, and /c minds case, so ALPHA finds no data and the exit
    // code is 1. Without /s the data in Beta is out of reach, which leaves three; AlphaKey still
    // counts as a direct subkey.
    runRows({
        {{"query", "HKCU\\Software\\F", "/s", "/f", "alpha"}, 0, "End of search: 4 match(es) found."},
        {{"query", "HKCU\\Software\\F", "/s", "/f", "alpha", "/k"}, 0,
         "\nHKEY_CURRENT_USER\\Software\\F\\ALPHAKEY\nEnd of search: 1 match(es) found."},
        {{"query", "HKCU\\Software\\F", "/s", "/f", "alpha", "/d"}, 0, "End of search: 2 match(es) found."},
        {{"query", "HKCU\\Software\\F", "/s", "/f", "alpha", "/e"}, 0, "    ALPHA    REG_SZ    x\nEnd of search: 1 match(es) found."},
        {{"query", "HKCU\\Software\\F", "/s", "/f", "ALPHA", "/d", "/c"}, 1, "End of search: 0 match(es) found."},
        {{"query", "HKCU\\Software\\F", "/s", "/f", "alpha", "/d", "/c"}, 0, "End of search: 2 match(es) found."},
        {{"query", "HKCU\\Software\\F", "/f", "alpha"}, 0, "End of search: 3 match(es) found."},
        {{"query", "HKCU\\Software\\F", "/k"}, 1, "use them with /f TEXT"},
    });
}

// Refused imports name the line and leave every hive file byte-identical.
TEST_F(Vreg, ImportRefusesWhatTheRegistryWouldRefuse)
{
    // Gives the hives some content, so that the unchanged bytes checked after each refusal are not
    // those of missing files.
    ASSERT_EQ(vreg({"add", "HKCU\\Software\\Seed", "/v", "V", "/d", "kept"}).exitCode, 0);
    const QByteArray head = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Seed]\n\"New\"=\"x\"\n";
    // Made by length, because a QByteArray built from a plain literal would end at the zero byte.
    const QByteArray nul(1, '\0');
    struct Case {
        const char* name;
        QByteArray file;
        std::string message;
    };
    const Case cases[] = {
        {"type_none", head + "\"Z\"=hex(0):\n", ":5: value Z of HKEY_CURRENT_USER\\Software\\Seed has the type hex(0)"},
        {"type_resource_list", head + "\"R\"=hex(8):01,02\n", ":5: value R of HKEY_CURRENT_USER\\Software\\Seed has the type hex(8)"},
        {"nul_in_value_name", head + "\"A" + nul + "B\"=\"x\"\n", ":5: a NUL character in the value name"},
        {"nul_in_key_path", head + "[HKEY_CURRENT_USER\\Software\\Seed\\" + nul + "]\n", ":5: a NUL character in the key path"},
        {"nul_in_deleted_key", head + "[-HKEY_CURRENT_USER\\Software\\Seed\\" + nul + "]\n", ":5: a NUL character in the key path"},
        {"separator_value_at_root", head + "[HKEY_CURRENT_USER]\n\"/\"=-\n", ":6: the value name \"/\" is made only of key separators"},
        {"backslash_value", head + "\"\\\\\"=\"x\"\n", ":5: the value name \"\\\" is made only of key separators"},
        {"separator_in_value_name", head + "\"Sub\\\\Name\"=\"x\"\n", ":5: the value name \"Sub\\Name\" holds a key separator"},
        {"slash_in_value_name", head + "\"a/b\"=-\n", ":5: the value name \"a/b\" holds a key separator"},
        {"separator_deleted_key", head + "[-HKEY_CURRENT_USER\\/\\]\n", ":5: a hive's root cannot be deleted"},
        {"default_value_deleted", head + "@=-\n", ":5: the default value of HKEY_CURRENT_USER\\Software\\Seed cannot be deleted"},
        {"key_path_too_long", head + "[HKEY_CURRENT_USER\\" + QByteArray(1010, 'k') + "]\n", ":5: the key path is longer than the registry's 1023 characters"},
        {"key_path_too_long_upper_cased", head + "[HKEY_CURRENT_USER\\" + QByteArray("\xc3\x9f").repeated(600) + "]\n",
         ":5: the key path is longer than the registry's 1023 characters"},
        {"value_name_too_long", head + "[HKEY_CURRENT_USER\\" + QByteArray(990, 'k') + "]\n\"" + QByteArray(20, 'n') + "\"=\"x\"\n",
         ":6: the key path and the value name nnnnnnnnnnnnnnnnnnnn are longer together"},
        {"odd_utf16", utf16le("Windows Registry Editor Version 5.00\r\n") + "x", ":0: the UTF-16 file has an odd number of bytes"},
    };
    // Each file is named after its case and stays in the folder; two of them are imported again
    // below with --skip-unsupported.
    for (const Case& row : cases) {
        writeFile(path(row.name), row.file);
        // Going through runRows, even for one row, adds the check that the hive files are
        // byte-identical after the refusal.
        runRows({{{"import", path(row.name)}, 1, path(row.name).toStdString() + row.message}});
    }
    QDir().mkpath(path("folder.reg"));
    // /dev/zero has no end, so the size limit has to hold while reading. The last three rows
    // belong together: the file refused above is now accepted, its good value New is stored, and
    // Z, of the unsupported type, is left out.
    runRows({
        {{"import", "/dev/zero"}, 1, "/dev/zero is larger than 64 MiB"},
        {{"import", path("folder.reg")}, 1, "is a folder"},
        {{"import", path("type_none"), "--skip-unsupported"}, 0, "completed"},
        {{"get", "HKCU\\Software\\Seed", "New"}, 0, "x\n"},
        {{"get", "HKCU\\Software\\Seed", "Z"}, 1, "does not exist"},
    });
    // Skipping is not silent: the run succeeds, but standard error counts the values left out and
    // gives the file, line and type of each.
    const VregRun skipped = vreg({"import", path("type_resource_list"), "--skip-unsupported"});
    EXPECT_EQ(skipped.exitCode, 0);
    EXPECT_NE(skipped.err.find("1 value(s) of unsupported types were not imported:\n  " +
                               path("type_resource_list").toStdString() +
                               ":5: value R of HKEY_CURRENT_USER\\Software\\Seed has the type hex(8)"),
              std::string::npos)
        << skipped.err;
}

// Imports three files in different encodings into one key and checks the data as printed, then
// does the same checks again after an export, a delete and an import of the exported file.
TEST_F(Vreg, EscapesAndCodePagesAreReadAndRoundTripped)
{
    // The doubled backslashes put the two characters \n into the file, which the import has to
    // turn into a real line feed, in a value name as well as in data.
    writeFile(path("wine.reg"), utf16le("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Esc]\r\n"
                                        "\"Lines\"=\"one\\ntwo\\r\\nthree\"\r\n"
                                        "\"Quote\"=\"say \\\"hi\\\" \\\\ back\"\r\n"
                                        "\"Line\\nName\"=\"v\"\r\n"));
    // The byte e9 followed by a space is not valid UTF-8, so this text has to be read in the
    // Windows code page 1252, where e9 is é and 80 is the euro sign. The hex(2) bytes follow the
    // same rule: 25,e9,25 is "%é%".
    writeFile(path("ansi.reg"), "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Esc]\r\n\"Cafe\"=\"caf\xe9 \x80\"\r\n"
                                "\"Exp\"=hex(2):25,e9,25,00\r\n");
    // The same header, but c3 a9 is valid UTF-8 and must give one é, not the two characters that
    // code page 1252 would make of it.
    writeFile(path("utf8.reg"), "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Esc]\n\"Utf8\"=\"caf\xc3\xa9\"\n");
    ASSERT_EQ(vreg({"import", path("wine.reg")}).exitCode, 0);
    ASSERT_EQ(vreg({"import", path("ansi.reg")}).exitCode, 0);
    ASSERT_EQ(vreg({"import", path("utf8.reg")}).exitCode, 0);
    // Standard output is UTF-8, so the euro sign is e2 82 ac, and get ends the data with one line
    // feed, which is why each text has one more than the value.
    const std::pair<const char*, std::string> expected[] = {
        {"Lines", "one\ntwo\r\nthree\n"},       {"Quote", "say \"hi\" \\ back\n"},
        {"Line\nName", "v\n"},                  {"Cafe", "caf\xc3\xa9 \xe2\x82\xac\n"},
        {"Exp", "%\xc3\xa9%\n"},                {"Utf8", "caf\xc3\xa9\n"},
    };
    auto check = [&](const char* when) {
        for (const auto& [name, data] : expected) {
            const VregRun got = vreg({"get", "HKCU\\Software\\Esc", name});
            EXPECT_EQ(got.exitCode, 0) << when << " " << name << got.err;
            EXPECT_EQ(got.out, data) << when << " " << name;
        }
    };
    check("imported");
    ASSERT_EQ(vreg({"export", "HKCU\\Software\\Esc", path("back.reg")}).exitCode, 0);
    // Removes the first import's values, so the second check can only find what back.reg brought
    // back.
    ASSERT_EQ(vreg({"delete", "HKCU\\Software\\Esc", "/f"}).exitCode, 0);
    ASSERT_EQ(vreg({"import", path("back.reg")}).exitCode, 0);
    check("round-tripped");
}

// A key that a .reg file cannot express must not vanish quietly: the export reports it and fails,
// yet writes the rest, and --lossy turns the failure into a warning.
TEST_F(Vreg, ExportListsWhatItCannotWriteAndSaysSoInItsExitCode)
{
    ASSERT_EQ(vreg({"add", "HKCU\\Software\\Loss", "/v", "Kept", "/d", "yes"}).exitCode, 0);
    // A key heading takes one line of the file, so a name with a line feed has no way to be
    // written.
    ASSERT_EQ(vreg({"add", "HKCU\\Software\\Loss\\line\nbreak"}).exitCode, 0);
    // Exit code 1 here does not mean that nothing was written: loss.reg is read below for the
    // value that was kept.
    runRows({
        {{"export", "HKCU\\Software\\Loss", path("loss.reg")}, 1,
         "ERROR: 1 item(s) could not be exported to " + path("loss.reg").toStdString() +
             ":\n  HKEY_CURRENT_USER\\Software\\Loss\\LINE\nBREAK: a key name with a line break"},
        {{"export", "HKCU\\Software\\Loss", path("lossy.reg"), "--lossy"}, 0, "completed"},
    });
    // Run once more because runRows does not hand back the output. lossy.reg exists by now from
    // the row above, hence /y.
    const VregRun lossy = vreg({"export", "HKCU\\Software\\Loss", path("lossy.reg"), "/y", "--lossy"});
    EXPECT_NE(lossy.err.find("WARNING: 1 item(s) could not be exported"), std::string::npos) << lossy.err;
    const QString text = QStringDecoder(QStringDecoder::Utf16LE)(readFile(path("loss.reg")).mid(2));
    EXPECT_TRUE(text.contains("\"KEPT\"=\"yes\"")) << "everything else is in the file";
}

}  // namespace

// A change that cannot be saved is reported with exit code 1, whatever stops the save, and what
// is on disk stays as it was.
TEST_F(Vreg, ASaveThatFailsIsReportedAndLeavesTheFileAsItWas)
{
    // Saves a first value, so that there is a file whose bytes a failed save could damage.
    ASSERT_EQ(vreg({"--hkcu-delta", path("d.plist"), "add", "HKCU\\Kept", "/v", "V", "/d", "1"}).exitCode, 0);
    const QByteArray saved = readFile(path("d.plist"));
    struct Case {
        const char* name;
        QString delta;     // the delta file the run is pointed at
        QString obstacle;  // a folder made where the save needs a file
    };
    // The first row points the run at a folder in place of the delta file. The second leaves the
    // delta file usable and blocks the .lock name beside it, so the failure comes from the lock.
    const Case cases[] = {
        {"delta_path_is_a_folder", path("folder.plist"), path("folder.plist")},
        {"lock_path_is_a_folder", path("d.plist"), path("d.plist.lock")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // mkpath fails if a plain file has that name, so the second row also requires that the
        // earlier run left no lock file behind.
        ASSERT_TRUE(QDir().mkpath(row.obstacle));
        const VregRun run = vreg({"--hkcu-delta", row.delta, "add", "HKCU\\New", "/v", "V", "/d", "2", "/f"});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        // A success message next to the error would mislead scripts that read the output, so its
        // absence is checked too.
        EXPECT_EQ(run.out.find("completed successfully"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("could not be saved"), std::string::npos) << run.err;
        EXPECT_EQ(readFile(path("d.plist")), saved);
        // Takes the obstacle away, so that the next row fails for its own reason alone.
        ASSERT_TRUE(QDir(row.obstacle).removeRecursively());
    }
}

// REG_MULTI_SZ values with empty strings, as Windows keeps them: imported, stored, exported again
// with the same bytes, and imported once more to the same strings.
TEST_F(Vreg, MultiStringsWithEmptyStringsRoundTrip)
{
    // The strings "one", "" and "three": after 65,00 come the zero unit that ends "one" and a
    // second that is the empty string. A reader that stopped at the first double zero would lose
    // "three".
    const QString gaps = "\"Gaps\"=hex(7):6f,00,6e,00,65,00,00,00,00,00,74,00,68,00,72,00,65,00,65,00,00,00,00,00\r\n";
    // Five zero units: four empty strings, each just its terminator, and then the end of the list.
    const QString empties = "\"Empties\"=hex(7):00,00,00,00,00,00,00,00,00,00\r\n";
    writeFile(path("gaps.reg"), utf16le("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Gaps]\r\n" +
                                        gaps + empties));
    ASSERT_EQ(vreg({"import", path("gaps.reg")}).exitCode, 0);
    ASSERT_EQ(vreg({"export", "HKCU\\Software\\Gaps", path("out.reg")}).exitCode, 0);
    QString text = QStringDecoder(QStringDecoder::Utf16LE)(readFile(path("out.reg")).mid(2));
    // Gaps needs the joining: 14 characters of name and type and 71 for its 24 bytes make 85, more
    // than the 80 of a line.
    text.replace("\\\r\n  ", "");  // long lines are continued
    // The stored name is in upper case, so the expected line is changed in its name alone; the
    // bytes have to be those of the input.
    EXPECT_TRUE(text.contains(QString(gaps).replace("Gaps", "GAPS"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString(empties).replace("Empties", "EMPTIES"))) << text.toStdString();
    const VregRun before = vreg({"query", "HKCU\\Software\\Gaps"});
    ASSERT_EQ(vreg({"delete", "HKCU\\Software\\Gaps", "/f"}).exitCode, 0);
    ASSERT_EQ(vreg({"import", path("out.reg")}).exitCode, 0);
    // Shows that the second import, from the program's own file, gives the same strings as the
    // first one.
    EXPECT_EQ(vreg({"query", "HKCU\\Software\\Gaps"}).out, before.out);
}
