// Creating, changing, renaming and deleting values and keys through the window, with every
// result read back from the hive file; input that the editors refuse never reaches the file.
#include <sys/stat.h>

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QApplication>
#include <QTableView>
#include <QTimer>
#include <QProgressDialog>
#include <QStatusBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>

#include "dialogs.h"
#include "editor_fixture.h"
#include "value_format.h"
#include "value_list_model.h"

namespace editor_test {
namespace {

using vregedit::NameDialog;
using vregedit::ValueDialog;

// The short root form serves goTo and onDisk, while seed text spells the root out as
// HKEY_CURRENT_USER. Both name the same key, so a test that uses this constant has to seed
// Software\Editor under the long name.
const QString kKey = QStringLiteral("HKCU\\Software\\Editor");

// Builds the expected data of a number by copying its first bytes as they lie in memory, which
// gives the low byte first on a little-endian host: le(42, 4) is 2a 00 00 00. The width may be at
// most 8, the size of the number copied from.
std::vector<unsigned char> le(std::uint64_t number, int width)
{
    std::vector<unsigned char> bytes(static_cast<std::size_t>(width), 0);
    std::memcpy(bytes.data(), &number, bytes.size());
    return bytes;
}

// One life of a value: it is created from the typed text, then modified with the changed text.
// changedStored is compared twice, after the edit and again after the rename, since a rename must
// keep type and data.
struct TypeRow {
    const char* name;
    const char* action;
    // Applies to both passes through the dialog, so typed and changed must be written in the same
    // base.
    bool decimal;
    QString typed;
    vreg::Value stored;  // as read back from the file
    QString changed;
    vreg::Value changedStored;
};

// Googletest finds this overload through the argument's namespace and prints a failing parameter
// by its name. Without it the row would be dumped as raw bytes.
void PrintTo(const TypeRow& row, std::ostream* out)
{
    *out << row.name;
}

class EachType : public Editor, public ::testing::WithParamInterface<TypeRow> {
protected:
    // Serves creation, where the name is typed too, and modification, where only the data changes.
    // A failed ASSERT here leaves just this helper, not the test that called it, so the
    // expectOnDisk that follows still runs.
    void fillValueDialog(bool withName, const QString& data)
    {
        auto* dialog = shown<ValueDialog>();
        ASSERT_NE(dialog, nullptr) << "no value editor shown";
        if (withName)
            typeInto(dialog->findChild<QLineEdit*>("name"), "Item");
        // The base is chosen before the number is typed, so the digits are entered under the base
        // they will be read in. Read as hexadecimal, the ten digits of 4294967295 would not fit a
        // DWORD.
        if (GetParam().decimal)
            click(dialog->findChild<QRadioButton*>("decimal"));
        // Single-line and multi-line editors share the object name "data", and findChild matches
        // the widget type as well as the name. Numbers are found at the first try; binary and
        // multi-string data come from the fallback.
        QWidget* field = dialog->findChild<QLineEdit*>("data");
        if (!field)
            field = dialog->findChild<QPlainTextEdit*>("data");
        typeInto(field, data);
        clickOk(dialog);
        // An accepted edit leaves no value dialog shown. The streamed text is evaluated only when
        // the check fails, so the dialog is not touched after a successful OK has closed it.
        EXPECT_EQ(shown<ValueDialog>(), nullptr)
            << "the editor refused: " << dialog->findChild<QLabel*>("error")->text().toStdString();
    }
    // The name must be given in upper case, as the values come back from the hive: "Item" typed in
    // the dialog is looked up as ITEM. The count is asserted first because at() throws for a name
    // that is absent.
    void expectOnDisk(const std::wstring& name, const vreg::Value& expected)
    {
        const auto values = onDisk(kKey);
        ASSERT_TRUE(values.has_value());
        ASSERT_EQ(values->count(name), 1u) << "the value is not in the file";
        EXPECT_EQ(values->at(name).type, expected.type);
        EXPECT_EQ(values->at(name).data, expected.data);
    }
};

TEST_P(EachType, IsCreatedModifiedRenamedAndDeletedInTheHiveFile)
{
    const TypeRow& row = GetParam();
    // "Keep" is a bystander: it makes the key exist and shows at the end that the deletion took
    // one value and not its neighbours.
    seed("[HKEY_CURRENT_USER\\Software\\Editor]\r\n\"Keep\"=\"x\"\r\n");
    auto& window = open();
    ASSERT_TRUE(window.goTo(kKey));

    // The test goes on after trigger() with the dialog still open, so the editors must not block
    // in a nested exec(). A blocking dialog would keep the next line from being reached.
    window.action(row.action)->trigger();
    fillValueDialog(true, row.typed);
    expectOnDisk(L"ITEM", row.stored);

    // The row is selected anew before each keyboard step, so no step depends on which row the
    // previous edit left current.
    selectValueRow(L"ITEM");
    press(window.valueView(), Qt::Key_Return);
    fillValueDialog(false, row.changed);
    expectOnDisk(L"ITEM", row.changedStored);

    selectValueRow(L"ITEM");
    press(window.valueView(), Qt::Key_F2);
    auto* rename = shown<NameDialog>();
    ASSERT_NE(rename, nullptr);
    typeInto(rename->findChild<QLineEdit*>("name"), "Renamed");
    clickOk(rename);
    expectOnDisk(L"RENAMED", row.changedStored);
    // The old name must be gone as well, otherwise a rename that merely copied the value would
    // pass.
    EXPECT_EQ(onDisk(kKey)->count(L"ITEM"), 0u);

    selectValueRow(L"RENAMED");
    press(window.valueView(), Qt::Key_Delete);
    auto* box = shown<QMessageBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("RENAMED")) << box->text().toStdString();
    answer(true);
    // Reading the key afresh tells two outcomes apart: a result without RENAMED means the value
    // was deleted, while no result at all would mean the key went with it.
    const auto values = onDisk(kKey);
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(values->count(L"RENAMED"), 0u);
    EXPECT_EQ(values->count(L"KEEP"), 1u);
}

// The numbers sit at the edges of their types: ffffffff and 4294967295 are the same largest DWORD
// in two bases, and 100000000 in hexadecimal is 2 to the 32nd, the first number that needs a
// QWORD. The binary change has a line break between bytes, which counts as a separator, and " c"
// keeps its leading space. Row names become part of the test names, so they must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Editor, EachType,
    ::testing::Values(TypeRow{"String", "newString", false, "hello world", value(REG_SZ, textBytes(L"hello world")),
                              "changed", value(REG_SZ, textBytes(L"changed"))},
                      // Expandable strings are read back as plain strings by the library.
                      TypeRow{"ExpandString", "newExpandString", false, "%HOME%\\bin",
                              value(REG_SZ, textBytes(L"%HOME%\\bin")), "%PATH%", value(REG_SZ, textBytes(L"%PATH%"))},
                      TypeRow{"Binary", "newBinary", false, "00 ff 10", value(REG_BINARY, {0x00, 0xff, 0x10}),
                              "de ad\nbe ef", value(REG_BINARY, {0xde, 0xad, 0xbe, 0xef})},
                      TypeRow{"DwordHex", "newDword", false, "2a", value(REG_DWORD, le(42, 4)), "ffffffff",
                              value(REG_DWORD, le(0xffffffffu, 4))},
                      TypeRow{"DwordDecimal", "newDword", true, "4294967295", value(REG_DWORD, le(0xffffffffu, 4)), "7",
                              value(REG_DWORD, le(7, 4))},
                      TypeRow{"QwordHex", "newQword", false, "0xffffffffffffffff", value(REG_QWORD, le(~0ull, 8)),
                              "100000000", value(REG_QWORD, le(0x100000000ull, 8))},
                      TypeRow{"QwordDecimal", "newQword", true, "18446744073709551615", value(REG_QWORD, le(~0ull, 8)),
                              "0", value(REG_QWORD, le(0, 8))},
                      TypeRow{"MultiString", "newMultiString", false, "one\ntwo",
                              value(REG_MULTI_SZ, vregedit::bytesOfStrings({"one", "two"})), "three",
                              value(REG_MULTI_SZ, vregedit::bytesOfStrings({"three"}))},
                      // No line at all is the empty list, which is stored and read back as one.
                      TypeRow{"MultiStringEmpty", "newMultiString", false, "",
                              value(REG_MULTI_SZ, vregedit::bytesOfStrings({})), "a b\n c\nd",
                              value(REG_MULTI_SZ, vregedit::bytesOfStrings({"a b", " c", "d"}))}),
    [](const ::testing::TestParamInfo<TypeRow>& info) { return info.param.name; });

// One input that must be refused. Either the name or the data is wrong, not both, so the message
// can come only from the rule the row is about.
struct BadRow {
    const char* name;
    const char* action;
    QString valueName;
    bool decimal;
    // In the rows about names this is valid data for the type, such as "y" for a string or "1" for
    // a DWORD.
    QString typed;
    const char* message;  // part of the refusal shown in the dialog
};

void PrintTo(const BadRow& row, std::ostream* out)
{
    *out << row.name;
}

class BadInput : public Editor, public ::testing::WithParamInterface<BadRow> {};

TEST_P(BadInput, IsRefusedInTheDialogAndTheFileIsUnchanged)
{
    const BadRow& row = GetParam();
    // The row NameTaken types "existing" against this "Existing", so the test for a taken name has
    // to ignore case.
    seed("[HKEY_CURRENT_USER\\Software\\Editor]\r\n\"Existing\"=\"x\"\r\n");
    auto& window = open();
    ASSERT_TRUE(window.goTo(kKey));
    // The bytes are taken after the window has opened and gone to the key, so that whatever
    // opening does to the files is not mistaken for an effect of the refused input.
    const QByteArray before = hiveBytes();

    window.action(row.action)->trigger();
    auto* dialog = shown<ValueDialog>();
    ASSERT_NE(dialog, nullptr);
    typeInto(dialog->findChild<QLineEdit*>("name"), row.valueName);
    if (row.decimal)
        click(dialog->findChild<QRadioButton*>("decimal"));
    QWidget* field = dialog->findChild<QLineEdit*>("data");
    if (!field)
        field = dialog->findChild<QPlainTextEdit*>("data");
    typeInto(field, row.typed);
    clickOk(dialog);

    // The same dialog object must still be up, not a new one in its place, so the user keeps what
    // was typed. This is an ASSERT because the lines below read from and close that dialog.
    ASSERT_EQ(shown<ValueDialog>(), dialog) << "the dialog closed on bad input";
    EXPECT_TRUE(dialog->errorText().contains(row.message)) << dialog->errorText().toStdString();
    dialog->reject();
    // Work queued by closing the dialog runs before the bytes are compared, so a late write would
    // be noticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(hiveBytes(), before);
}

// The size limits are missed by one where possible: 4294967296 is 2 to the 32nd and
// 18446744073709551616 is 2 to the 64th. 1ffffffff needs 33 bits. A minus sign is reported as not
// being a decimal number rather than as out of range. "abc" leaves half a byte over, and "a\n\nb"
// is refused with the number of its empty line, counted from 1.
INSTANTIATE_TEST_SUITE_P(
    Editor, BadInput,
    ::testing::Values(BadRow{"DwordDecimalTooLarge", "newDword", "Bad", true, "4294967296", "from 0 to 4294967295"},
                      BadRow{"DwordHexTooLarge", "newDword", "Bad", false, "1ffffffff", "from 0 to FFFFFFFF"},
                      BadRow{"DwordNegative", "newDword", "Bad", true, "-1", "decimal number"},
                      BadRow{"DwordNotDecimal", "newDword", "Bad", true, "12a", "decimal number"},
                      BadRow{"DwordEmpty", "newDword", "Bad", false, "", "hexadecimal number"},
                      BadRow{"QwordDecimalTooLarge", "newQword", "Bad", true, "18446744073709551616",
                             "18446744073709551615"},
                      BadRow{"QwordNotHex", "newQword", "Bad", false, "1g", "hexadecimal number"},
                      BadRow{"BinaryOddDigits", "newBinary", "Bad", false, "abc", "pairs of hexadecimal digits"},
                      BadRow{"BinaryNotHex", "newBinary", "Bad", false, "zz 00", "pairs of hexadecimal digits"},
                      BadRow{"MultiStringEmptyLine", "newMultiString", "Bad", false, "a\n\nb", "Line 2 is empty"},
                      BadRow{"NameTaken", "newString", "existing", false, "y", "exists already"},
                      BadRow{"NameEmpty", "newDword", "", false, "1", "cannot be empty"},
                      BadRow{"NameAt", "newString", "@", false, "y", "the default value's own name here"},
                      BadRow{"NameWithBackslash", "newString", "a\\b", false, "y", "holds a key separator"},
                      BadRow{"NameWithSlash", "newDword", "a/b", false, "1", "holds a key separator"}),
    [](const ::testing::TestParamInfo<BadRow>& info) { return info.param.name; });

// A multi-string value written by another program: one string a line in the editor, the strings
// joined in the list, and an edit down to no strings at all stored as the empty list.
TEST_F(Editor, MultiStringIsEditedOneStringALineAndMayBecomeEmpty)
{
    // The bytes are UTF-16 with the low byte first: 6f 00 6e 00 65 00 is "one" and 00 00 ends it,
    // then "two" and its own 00 00 follow, and the last 00 00 ends the list.
    seed(
        "[HKEY_CURRENT_USER\\Software\\Editor]\r\n"
        "\"List\"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,00,00,00,00\r\n");
    auto& window = open();
    ASSERT_TRUE(window.goTo(kKey));
    const int row = window.valueModel()->rowOf(L"LIST");
    ASSERT_GE(row, 0);
    EXPECT_EQ(window.valueModel()->index(row, vregedit::ValueListModel::TypeColumn).data().toString(), "REG_MULTI_SZ");
    EXPECT_EQ(window.valueModel()->index(row, vregedit::ValueListModel::DataColumn).data().toString(), "one two");

    // Opens the editor on the value and hands back its text field. It returns null instead of
    // asserting, because the ASSERT macros need a function that returns nothing; each caller
    // checks the pointer.
    auto modify = [&] {
        selectValueRow(L"LIST");
        press(window.valueView(), Qt::Key_Return);
        auto* dialog = shown<ValueDialog>();
        return dialog ? dialog->findChild<QPlainTextEdit*>("data") : nullptr;
    };
    QPlainTextEdit* field = modify();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->toPlainText(), "one\ntwo");
    // typeInto replaces what the field holds, so typing nothing empties it.
    typeInto(field, "");
    clickOk(shown<ValueDialog>());
    ASSERT_EQ(shown<ValueDialog>(), nullptr);
    const auto values = onDisk(kKey);
    ASSERT_TRUE(values && values->count(L"LIST"));
    EXPECT_EQ(values->at(L"LIST").type, DWORD(REG_MULTI_SZ));
    // The value is compared in decoded form and, below, as raw bytes. The decoded list alone could
    // hide a differently encoded empty list.
    EXPECT_EQ(vregedit::stringsOf(values->at(L"LIST")), QStringList());
    EXPECT_EQ(values->at(L"LIST").data, vregedit::bytesOfStrings({}));

    // Opening the editor again shows that the stored empty list comes back as an empty field, not
    // as one blank line that the editor would then refuse.
    field = modify();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->toPlainText(), "");
    shown<ValueDialog>()->reject();
}

// Modify of a binary value is a hex editor, as regedit's: offsets, bytes and their text; a byte
// typed over, one added after the last, Delete and Insert; the hex text below follows.
TEST_F(Editor, BinaryDataIsEditedInAHexEditor)
{
    // 41 and 42 are the letters A and B; 00 has no printable form and appears as a dot in the text
    // column.
    seed("[HKEY_CURRENT_USER\\Software\\Editor]\r\n\"Blob\"=hex:41,42,00\r\n");
    auto& window = open();
    ASSERT_TRUE(window.goTo(kKey));
    selectValueRow(L"BLOB");
    press(window.valueView(), Qt::Key_Return);
    auto* dialog = shown<ValueDialog>();
    ASSERT_NE(dialog, nullptr);
    auto* view = dialog->findChild<QTableView*>("binary");
    ASSERT_NE(view, nullptr);
    QAbstractItemModel* model = view->model();
    auto* text = dialog->findChild<QPlainTextEdit*>("data");
    const int textColumn = vregedit::BinaryModel::kTextColumn;
    EXPECT_EQ(model->headerData(0, Qt::Vertical).toString(), "0000");
    EXPECT_EQ(model->index(0, 0).data().toString(), "41");
    EXPECT_EQ(model->index(0, textColumn).data().toString(), "AB.");

    // Replaces one byte in row 0 as a user would: the first digit goes to the table and opens the
    // cell editor, the remaining digits go to that editor. With "5a" the table gets 5 and the
    // editor gets a.
    auto typeAt = [&](int column, const char* digits) {
        view->setCurrentIndex(model->index(0, column));
        view->setFocus();
        QTest::keyClick(view, digits[0]);  // typing over a cell opens its editor with the key
        // The table may hold several line edits at once, so the visible one is picked instead of
        // the first child found.
        QLineEdit* editor = nullptr;
        for (QLineEdit* open : view->findChildren<QLineEdit*>()) {
            if (open->isVisible())
                editor = open;  // an editor closed before waits for its deletion, hidden
        }
        ASSERT_NE(editor, nullptr) << "no editor opened";
        QTest::keyClicks(editor, digits + 1);
        QTest::keyClick(editor, Qt::Key_Tab);  // commits, as leaving the cell does
        QCoreApplication::processEvents();
    };
    // 5a is the letter Z, so one typed byte has to show up in three places: the cell, the text
    // column of its row and the hex text below.
    typeAt(0, "5a");
    EXPECT_EQ(model->index(0, textColumn).data().toString().toStdString(), "ZB.");
    EXPECT_EQ(text->toPlainText().toStdString(), "5a 42 00");
    // Three bytes fill columns 0 to 2, so column 3 is the empty cell that takes a new byte. Typing
    // there makes the data one byte longer.
    typeAt(3, "ff");  // the cell after the last byte
    EXPECT_EQ(text->toPlainText().toStdString(), "5a 42 00 ff");
    view->setCurrentIndex(model->index(0, 1));
    // Delete removes the byte and closes the gap: without 42 the later bytes 00 and ff each move
    // one place to the left.
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_EQ(text->toPlainText().toStdString(), "5a 00 ff");
    view->setCurrentIndex(model->index(0, 0));
    // Insert puts a zero byte before the current one, so 5a moves from offset 0 to offset 1.
    QTest::keyClick(view, Qt::Key_Insert);
    EXPECT_EQ(text->toPlainText().toStdString(), "00 5a 00 ff");
    // Now the other direction, from the text to the table. A row holds eight bytes, so the ninth
    // one, 09, starts a second row whose header is its offset, 0008.
    typeInto(text, "01 02 03 04 05 06 07 08 09");
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->headerData(1, Qt::Vertical).toString(), "0008");
    EXPECT_EQ(model->index(1, 0).data().toString(), "09");
    // The four bytes from before are put back, so the nine bytes must leave no trace in what OK
    // saves.
    typeInto(text, "00 5a 00 ff");
    clickOk(dialog);
    ASSERT_EQ(shown<ValueDialog>(), nullptr) << dialog->errorText().toStdString();
    EXPECT_EQ(onDisk(kKey)->at(L"BLOB").data, std::vector<unsigned char>({0x00, 0x5a, 0x00, 0xff}));
}

TEST_F(Editor, ModifyWithBadNumberKeepsTheStoredValue)
{
    seed("[HKEY_CURRENT_USER\\Software\\Editor]\r\n\"Count\"=dword:00000005\r\n");
    auto& window = open();
    ASSERT_TRUE(window.goTo(kKey));
    const QByteArray before = hiveBytes();
    selectValueRow(L"COUNT");
    press(window.valueView(), Qt::Key_Return);
    auto* dialog = shown<ValueDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLineEdit*>("data")->text(), "5");
    // Nine hexadecimal digits need more than the 32 bits of a DWORD, so this is refused by size
    // although each character is a valid digit.
    typeInto(dialog->findChild<QLineEdit*>("data"), "123456789");  // nine hex digits
    clickOk(dialog);
    EXPECT_EQ(shown<ValueDialog>(), dialog);
    EXPECT_FALSE(dialog->errorText().isEmpty());
    dialog->reject();
    QCoreApplication::processEvents();
    EXPECT_EQ(hiveBytes(), before);
    // The unchanged bytes already prove that nothing was written; reading the value back also
    // shows that the file still parses and holds 5.
    EXPECT_EQ(onDisk(kKey)->at(L"COUNT").data, le(5, 4));
}

// A new key's "/" separates keys, as the registry reads it: the keys are made and the bar says so;
// a rename cannot move a key, so there "/" is refused.
TEST_F(Editor, ASlashInANewKeyNameIsSaidAndRefusedInARename)
{
    seed("[HKEY_CURRENT_USER\\Software\\Editor]\r\n");
    auto& window = open();
    ASSERT_TRUE(window.goTo(kKey));
    window.action("newKey")->trigger();
    auto* dialog = shown<NameDialog>();
    ASSERT_NE(dialog, nullptr);
    // One name makes two keys, "text" and "plain" below it. The branch at "text" is then used for
    // the rename.
    typeInto(dialog->findChild<QLineEdit*>("name"), "text/plain");
    clickOk(dialog);
    EXPECT_TRUE(onDisk(kKey + "\\text\\plain").has_value());
    EXPECT_TRUE(window.statusBar()->currentMessage().contains("\"/\" separates keys here"))
        << window.statusBar()->currentMessage().toStdString();

    ASSERT_TRUE(window.goTo(kKey + "\\text"));
    // Taken after the new keys were saved, so only the refused rename is measured.
    const QByteArray before = hiveBytes();
    press(window.keyView(), Qt::Key_F2);
    auto* rename = shown<NameDialog>();
    ASSERT_NE(rename, nullptr);
    typeInto(rename->findChild<QLineEdit*>("name"), "a/b");
    clickOk(rename);
    EXPECT_EQ(shown<NameDialog>(), rename) << "the rename was accepted";
    EXPECT_TRUE(rename->errorText().contains("cannot stand in the name")) << rename->errorText().toStdString();
    rename->reject();
    QCoreApplication::processEvents();
    EXPECT_EQ(hiveBytes(), before);
}

TEST_F(Editor, KeysAreCreatedRenamedWithTheirBranchAndDeletedAfterConfirmation)
{
    // A holds one value and its subkey B holds two. The confirmation for deleting the renamed
    // branch must therefore count 1 subkey and 3 values, which includes the values below the key
    // itself.
    seed(
        "[HKEY_CURRENT_USER\\Software\\Tree\\A]\r\n\"One\"=\"1\"\r\n"
        "[HKEY_CURRENT_USER\\Software\\Tree\\A\\B]\r\n\"Two\"=dword:00000002\r\n\"Three\"=hex:03\r\n"
        "[HKEY_CURRENT_USER\\Software\\Tree\\Sibling]\r\n");
    auto& window = open();
    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU\\Software\\Tree")));

    press(window.keyView(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    auto* created = shown<NameDialog>();
    ASSERT_NE(created, nullptr);
    typeInto(created->findChild<QLineEdit*>("name"), "Fresh");
    clickOk(created);
    EXPECT_TRUE(onDisk("HKCU\\Software\\Tree\\Fresh").has_value());
    // The new key becomes the current one without a goTo, and its path is reported in upper case
    // with the root written out.
    EXPECT_EQ(window.currentKey().full(), L"HKEY_CURRENT_USER\\SOFTWARE\\TREE\\FRESH");

    // A name that is taken is refused; the rename then moves the whole branch.
    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU\\Software\\Tree\\A")));
    press(window.keyView(), Qt::Key_F2);
    auto* rename = shown<NameDialog>();
    ASSERT_NE(rename, nullptr);
    // Differs from the existing "Sibling" only in case and must still count as taken.
    typeInto(rename->findChild<QLineEdit*>("name"), "sibling");
    clickOk(rename);
    ASSERT_EQ(shown<NameDialog>(), rename);
    EXPECT_TRUE(rename->errorText().contains("exists already"));
    // The refused dialog is used again with another name, which shows that a refusal does not
    // leave it stuck.
    typeInto(rename->findChild<QLineEdit*>("name"), "Moved");
    clickOk(rename);
    EXPECT_FALSE(onDisk("HKCU\\Software\\Tree\\A").has_value());
    ASSERT_TRUE(onDisk("HKCU\\Software\\Tree\\Moved").has_value());
    EXPECT_EQ(onDisk("HKCU\\Software\\Tree\\Moved")->at(L"ONE").data, textBytes(L"1"));
    // The subkey is read under its new parent with the data of both its values, since a rename
    // that handled only the top key would lose it.
    const auto moved = onDisk("HKCU\\Software\\Tree\\Moved\\B");
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->at(L"TWO").data, le(2, 4));
    EXPECT_EQ(moved->at(L"THREE").data, std::vector<unsigned char>{3});

    // No goTo comes before this: the renamed key has to be the current one, and the text of the
    // box confirms it by naming MOVED.
    press(window.keyView(), Qt::Key_Delete);
    auto* box = shown<QMessageBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("MOVED with its 1 subkey(s) and 3 value(s)")) << box->text().toStdString();
    answer(false);
    EXPECT_TRUE(onDisk("HKCU\\Software\\Tree\\Moved").has_value()) << "No deleted the key";
    press(window.keyView(), Qt::Key_Delete);
    answer(true);
    EXPECT_FALSE(onDisk("HKCU\\Software\\Tree\\Moved").has_value());
    EXPECT_TRUE(onDisk("HKCU\\Software\\Tree\\Sibling").has_value());
    // Once the current key is deleted, the selection moves to its parent, so the window does not
    // stay on a key that no longer exists.
    EXPECT_EQ(window.currentKey().full(), L"HKEY_CURRENT_USER\\SOFTWARE\\TREE");
}

TEST_F(Editor, RootsCannotBeRenamedOrDeletedNorTheDefaultValueRenamed)
{
    seed("[HKEY_CURRENT_USER\\Software\\Editor]\r\n@=\"dflt\"\r\n");
    auto& window = open();
    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU")));
    const QByteArray before = hiveBytes();
    press(window.keyView(), Qt::Key_Delete);
    EXPECT_TRUE(messageShown().contains("root cannot be deleted"));
    press(window.keyView(), Qt::Key_F2);
    EXPECT_TRUE(messageShown().contains("root cannot be renamed"));
    ASSERT_TRUE(window.goTo(kKey));
    // "@" is the name under which the default value is found, both in the list and in what onDisk
    // returns.
    selectValueRow(L"@");
    press(window.valueView(), Qt::Key_F2);
    EXPECT_TRUE(messageShown().contains("default value has no name to change"));
    EXPECT_EQ(hiveBytes(), before);
}

// As in regedit, (Default) is deleted after a confirmation: it is then "not set", and the key
// keeps its other values.
TEST_F(Editor, TheDefaultValueIsDeletedAfterConfirmation)
{
    seed("[HKEY_CURRENT_USER\\Software\\Editor]\r\n@=\"dflt\"\r\n\"Other\"=\"o\"\r\n");
    auto& window = open();
    ASSERT_TRUE(window.goTo(kKey));
    {
        // Tries the library on a throwaway key first, since the rest of the test needs
        // RegDeleteValueW to clear a default value, which is addressed by a null name. The result
        // is kept in a variable so that the key is removed before the test may be skipped.
        vreg::OpenKey probe;
        ASSERT_EQ(vreg::createKey(window.currentKey().child(L"Probe"), &probe), ERROR_SUCCESS);
        const std::vector<unsigned char> text = textBytes(L"x");
        ASSERT_EQ(RegSetValueExW(probe.get(), nullptr, 0, REG_SZ, text.data(), DWORD(text.size())), ERROR_SUCCESS);
        const LONG deleted = RegDeleteValueW(probe.get(), nullptr);
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Editor\\Probe");
        if (deleted != ERROR_SUCCESS)
            GTEST_SKIP() << "the library does not clear the default value on RegDeleteValue(key, NULL) yet";
    }
    selectValueRow(L"@");
    press(window.valueView(), Qt::Key_Delete);
    // Answering No is tried first, while the value is still there to be kept.
    answer(false);
    EXPECT_EQ(onDisk(kKey)->count(L"@"), 1u) << "No kept the value";
    selectValueRow(L"@");
    press(window.valueView(), Qt::Key_Delete);
    answer(true);
    const auto values = onDisk(kKey);
    ASSERT_TRUE(values.has_value()) << "the key stays";
    EXPECT_EQ(values->count(L"@"), 0u);
    EXPECT_EQ(values->count(L"OTHER"), 1u);
    // The row can still be selected although nothing is stored under it, because the list shows
    // the default value even when it is not set. Delete then gives a message instead of asking for
    // confirmation.
    selectValueRow(L"@");
    press(window.valueView(), Qt::Key_Delete);
    EXPECT_TRUE(messageShown().contains("default value is not set"));
}

TEST_F(Editor, MachineHiveIsReadOnlyAndRefusesEveryEdit)
{
    seed(
        "[HKEY_LOCAL_MACHINE\\Software\\Machine]\r\n\"Setting\"=dword:00000001\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Machine\\Sub]\r\n");
    // The variable lifts the write protection, so the test would mean nothing if it were set in
    // the environment.
    ASSERT_FALSE(qEnvironmentVariableIsSet("QUARN_MORV_LMEDITMODE"));
    auto& window = open();
    ASSERT_TRUE(window.goTo(QStringLiteral("HKLM\\Software\\Machine")));
    const QByteArray before = hiveBytes();

    for (const char* name : {"newKey", "newString", "newExpandString", "newBinary", "newDword", "newQword",
                             "newMultiString", "modify", "rename", "delete"})
        EXPECT_FALSE(window.action(name)->isEnabled()) << name;
    EXPECT_TRUE(window.statusNote().contains("read-only")) << window.statusNote().toStdString();

    // The keys are pressed as well as the actions checked, since a shortcut handled by a view
    // could get past a disabled action.
    press(window.keyView(), Qt::Key_Delete);
    press(window.keyView(), Qt::Key_F2);
    press(window.keyView(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    selectValueRow(L"SETTING");
    press(window.valueView(), Qt::Key_Return);  // modify
    press(window.valueView(), Qt::Key_Delete);
    press(window.valueView(), Qt::Key_F2);
    // QMessageBox derives from QDialog, so this rules out a confirmation or a message as well as
    // the editors.
    EXPECT_EQ(shown<QDialog>(), nullptr) << "an editing dialog opened on the machine hive";

    QFile reg(path("machine.reg"));
    ASSERT_TRUE(reg.open(QIODevice::WriteOnly));
    reg.write(
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Machine]\r\n\"New\"=\"x\"\r\n");
    reg.close();
    // Import is called directly, not through an action, so it has to make its own check of the
    // target hive.
    EXPECT_FALSE(window.importFrom(path("machine.reg")));
    EXPECT_TRUE(messageShown().contains("machine hive is read-only"));
    EXPECT_EQ(hiveBytes(), before);

    // The user hive stays editable.
    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU")));
    // The state follows the current key: moving to the user hive turns the action on again in the
    // same window.
    EXPECT_TRUE(window.action("newKey")->isEnabled());
    EXPECT_FALSE(window.statusNote().contains("read-only"));
}

TEST_F(Editor, MachineEditModeAllowsChangesToTheMachineHive)
{
    seed("[HKEY_LOCAL_MACHINE\\Software\\Machine]\r\n\"Setting\"=dword:00000001\r\n");
    // Set before the window opens and cleared at the end, because the environment belongs to the
    // whole process and the read-only test asserts that the variable is absent.
    qputenv("QUARN_MORV_LMEDITMODE", "1");
    auto& window = open();
    ASSERT_TRUE(window.goTo(QStringLiteral("HKLM\\Software\\Machine")));
    EXPECT_TRUE(window.action("modify")->isEnabled());
    selectValueRow(L"SETTING");
    press(window.valueView(), Qt::Key_Return);
    auto* dialog = shown<ValueDialog>();
    ASSERT_NE(dialog, nullptr);
    typeInto(dialog->findChild<QLineEdit*>("data"), "ff");
    clickOk(dialog);
    EXPECT_EQ(onDisk("HKLM\\Software\\Machine")->at(L"SETTING").data, le(255, 4));
    qunsetenv("QUARN_MORV_LMEDITMODE");
}

// The user hive's change file cannot be written (a folder or a FIFO stands at its path): every
// edit says it was not saved, and no hive file changes.
class SaveFails : public Editor, public ::testing::WithParamInterface<const char*> {};

TEST_P(SaveFails, EditsReportTheFailedSaveAndLeaveTheHiveFilesAlone)
{
    seed("[HKEY_CURRENT_USER\\Software\\Editor]\r\n\"Count\"=dword:00000005\r\n");
    // What was seeded becomes the base, so that the window has something to change.
    ASSERT_TRUE(QFile::copy(path("HKCU_V1.plist"), path("HKCU.plist.new")));
    // remove() returns false for a file that does not exist, so the second half accepts a base
    // that was never there. The path has to be free because QFile::rename does not overwrite.
    ASSERT_TRUE(QFile::remove(path("HKCU.plist")) || !QFile::exists(path("HKCU.plist")));
    ASSERT_TRUE(QFile::rename(path("HKCU.plist.new"), path("HKCU.plist")));
    ASSERT_TRUE(QFile::remove(path("HKCU_V1.plist")));
    const QString blocked = path("blocked");
    if (std::string(GetParam()) == "Folder")
        ASSERT_TRUE(QDir().mkdir(blocked));
    else
        ASSERT_EQ(::mkfifo(blocked.toLocal8Bit().constData(), 0600), 0);
    // Redirects the change file to the blocked path. This has to happen before the window opens
    // and the first edit tries to save.
    qputenv("MORV_DELTA_HKCU_FULLPATH", blocked.toUtf8());
    // A missing file yields a marker text instead of empty bytes, so a hive file that is created,
    // emptied or removed along the way shows up as a difference.
    auto readAll = [this](const char* name) {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    };
    const QByteArray base = readAll("HKCU.plist"), machine = readAll("HKLM.plist");

    auto& window = open();
    ASSERT_TRUE(window.goTo(kKey));
    selectValueRow(L"COUNT");
    press(window.valueView(), Qt::Key_Return);
    auto* dialog = shown<ValueDialog>();
    ASSERT_NE(dialog, nullptr);
    typeInto(dialog->findChild<QLineEdit*>("data"), "ff");
    clickOk(dialog);
    const QString message = messageShown();
    EXPECT_TRUE(message.contains("COUNT could not be saved to the hive file")) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromStdString(vreg::describe(ERROR_CANTWRITE)))) << message.toStdString();

    // A second edit of another kind follows, to show that a failed save is reported again and not
    // only the first time.
    press(window.keyView(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    auto* created = shown<NameDialog>();
    ASSERT_NE(created, nullptr);
    typeInto(created->findChild<QLineEdit*>("name"), "Fresh");
    clickOk(created);
    const QString second = messageShown();
    EXPECT_TRUE(second.contains("could not be saved")) << second.toStdString();

    EXPECT_EQ(readAll("HKCU.plist"), base);
    EXPECT_EQ(readAll("HKLM.plist"), machine);
    struct stat status {};
    ASSERT_EQ(::stat(blocked.toLocal8Bit().constData(), &status), 0);
    // The obstacle must still be what it was: a save that wrote elsewhere and renamed the result
    // over the path would have replaced the FIFO with a plain file.
    EXPECT_TRUE(std::string(GetParam()) == "Folder" ? S_ISDIR(status.st_mode) : S_ISFIFO(status.st_mode));
    if (S_ISDIR(status.st_mode)) {
        // Nothing may be left inside the folder either, such as a temporary file from the failed
        // save.
        EXPECT_TRUE(QDir(blocked).isEmpty());
    }
    // This file was removed above, so finding it again would mean that the save had fallen back to
    // the usual change file.
    EXPECT_FALSE(QFile::exists(path("HKCU_V1.plist")));
}

INSTANTIATE_TEST_SUITE_P(Editor, SaveFails, ::testing::Values("Folder", "Fifo"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(Editor, ImportAndExportRoundTripThroughTheSameFormatAsVreg)
{
    // The key holds five values of its own: the default, a string with quotes that need escaping,
    // a DWORD, a QWORD with each bit set and a binary value. The value in Inner is not among them.
    seed(
        "[HKEY_CURRENT_USER\\Software\\Trip]\r\n@=\"top\"\r\n\"Text\"=\"a \\\"quoted\\\" text\"\r\n"
        "\"Count\"=dword:0000002a\r\n\"Big\"=hex(b):ff,ff,ff,ff,ff,ff,ff,ff\r\n\"Blob\"=hex:00,01,fe\r\n"
        "[HKEY_CURRENT_USER\\Software\\Trip\\Inner]\r\n\"Deep\"=\"yes\"\r\n");
    const auto top = onDisk("HKCU\\Software\\Trip");
    const auto inner = onDisk("HKCU\\Software\\Trip\\Inner");
    ASSERT_TRUE(top && inner);

    auto& window = open();
    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU\\Software\\Trip\\Inner")));
    ASSERT_TRUE(window.exportTo(path("inner.reg"), true));
    QFile innerFile(path("inner.reg"));
    ASSERT_TRUE(innerFile.open(QIODevice::ReadOnly));
    // Called for its side effect: onDisk leaves vreg's export of the key in check.reg. It must be
    // the last onDisk before that file is read, or the comparison would be with another key.
    ASSERT_TRUE(onDisk(QString::fromStdWString(window.currentKey().full())).has_value());
    QFile vregExport(path("check.reg"));  // what vreg wrote for the same key
    ASSERT_TRUE(vregExport.open(QIODevice::ReadOnly));
    EXPECT_EQ(innerFile.readAll(), vregExport.readAll()) << "the branch export differs from vreg's";

    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU\\Software\\Trip")));
    ASSERT_TRUE(window.exportTo(path("trip.reg"), true));
    // The branch is deleted before the import, so whatever is found afterwards can only have come
    // from the exported file. Inner comes back too, which shows that the export covered subkeys.
    press(window.keyView(), Qt::Key_Delete);
    answer(true);
    ASSERT_FALSE(onDisk("HKCU\\Software\\Trip").has_value());

    ASSERT_TRUE(window.importFrom(path("trip.reg")));
    const auto topAgain = onDisk("HKCU\\Software\\Trip");
    const auto innerAgain = onDisk("HKCU\\Software\\Trip\\Inner");
    ASSERT_TRUE(topAgain && innerAgain);
    // Equal sizes together with each old name being found mean that the two sets of names are the
    // same, with nothing lost and nothing added.
    ASSERT_EQ(topAgain->size(), top->size());
    for (const auto& [name, stored] : *top) {
        ASSERT_EQ(topAgain->count(name), 1u);
        EXPECT_EQ(topAgain->at(name).type, stored.type);
        EXPECT_EQ(topAgain->at(name).data, stored.data);
    }
    EXPECT_EQ(innerAgain->at(L"DEEP").data, textBytes(L"yes"));
    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU\\Software\\Trip")));
    EXPECT_EQ(window.valueModel()->storedCount(), 5) << "the window shows the imported values";

    // A file with a bad line changes nothing and names the line.
    QFile bad(path("bad.reg"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Trip]\r\n\"Fine\"=\"1\"\r\n"
        "\"Broken\"=dword:xyz\r\n");
    bad.close();
    const QByteArray before = hiveBytes();
    EXPECT_FALSE(window.importFrom(path("bad.reg")));
    EXPECT_TRUE(messageShown().contains("line 5"));
    EXPECT_EQ(hiveBytes(), before);
}

// A long import or export shows a window with Cancel: a cancelled export writes no file; a
// cancelled import stops, says so, and keeps what it imported before.
TEST_F(Editor, ImportAndExportCanBeCancelled)
{
    QByteArray file = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Many]\r\n";
    for (int i = 0; i < 5000; ++i)
        file += "\"V" + QByteArray::number(i) + "\"=dword:00000001\r\n";
    QFile many(path("many.reg"));
    ASSERT_TRUE(many.open(QIODevice::WriteOnly));
    many.write(file);
    many.close();
    auto& window = open();
    // With no delay the progress window is there from the start, however fast the machine gets
    // through the values.
    window.setTransferProgressDelay(0);
    // Must be called before the transfer, which does not return until it is over. The timer fires
    // when the transfer first lets events run, looks for the progress window by name and cancels
    // it. It fires once, so each transfer to be cancelled needs its own call.
    auto cancelWhenShown = [&window] {
        QTimer::singleShot(0, &window, [&window] {
            if (auto* progress = window.findChild<QProgressDialog*>("transferProgress"))
                progress->cancel();
        });
    };
    cancelWhenShown();
    EXPECT_FALSE(window.importFrom(path("many.reg")));
    EXPECT_TRUE(window.statusBar()->currentMessage().contains("cancelled after"))
        << window.statusBar()->currentMessage().toStdString();
    const auto partial = onDisk("HKCU\\Software\\Many");
    ASSERT_TRUE(partial.has_value());
    // Both bounds matter: above 0 shows that the values imported before the cancel were kept,
    // below 5000 that the cancel came in time.
    EXPECT_GT(partial->size(), 0u);
    EXPECT_LT(partial->size(), 5000u) << "the import ran to its end";

    // The same file is imported again over the partial result. No timer is pending now, so it runs
    // to its end and gives the export enough to be cancelled in.
    ASSERT_TRUE(window.importFrom(path("many.reg")));
    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU\\Software\\Many")));
    cancelWhenShown();
    EXPECT_FALSE(window.exportTo(path("many-out.reg"), true));
    EXPECT_FALSE(QFile::exists(path("many-out.reg"))) << "a cancelled export wrote its file";
    EXPECT_TRUE(window.statusBar()->currentMessage().contains("Export cancelled"));
    // Exporting again to the same path shows that the earlier cancel leaves no state behind that
    // would stop a later transfer.
    ASSERT_TRUE(window.exportTo(path("many-out.reg"), true)) << "without Cancel the export runs";
    EXPECT_TRUE(QFile::exists(path("many-out.reg")));
}

}  // namespace
}  // namespace editor_test
