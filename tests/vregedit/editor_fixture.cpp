/*
 * Drives an editor window with simulated input on hive files that live in a temporary folder made
 * for each test. SetUp points the process environment at that folder, seed fills the hives through
 * a child process, and open then creates the window on which the selection, key and click helpers
 * act. onDisk goes the other way: it has a child process export a key and parses the exported
 * text. The row and search helpers use mWindow without a null check, so open has to come before
 * them.
 */
#include "editor_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <cstring>

namespace editor_test {

void Editor::SetUp()
{
    // The variables are process-wide and stay set after the test; the next SetUp overwrites all
    // five. They must be in place before the window is created, because the hives are chosen
    // before the first registry call.
    ASSERT_TRUE(mDir.isValid());
    qputenv("MORV_HKLM_FULLPATH", path("HKLM.plist").toUtf8());
    qputenv("MORV_BASE_HKCU_FULLPATH", path("HKCU.plist").toUtf8());
    qputenv("MORV_DELTA_HKCU_FULLPATH", path("HKCU_V1.plist").toUtf8());
    qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
    qputenv("MESKAR_LOG_LEVEL", "off");
}

void Editor::TearDown()
{
    mWindow.reset();
    // deleteLater only takes effect in an event loop, and none runs between tests, so the pending
    // deletions are carried out here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {

int runVreg(const QStringList& arguments, const QString& hklm, const QString& base, const QString& delta)
{
    QProcess process;
    process.setProgram(QStringLiteral(VREG_PROGRAM));
    // The hive options stand in front of the command because applyHiveOptions stops at the first
    // word that does not begin with "--".
    process.setArguments(QStringList{"--hklm", hklm, "--hkcu-base", base, "--hkcu-delta", delta} + arguments);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    process.waitForFinished(120000);
    // A crashed child gives -1, which cannot be mistaken for the 0 that callers take as success.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace

// A failed ASSERT returns from this helper only, so the calling test continues with hives that may
// be empty.
void Editor::seed(const QString& body)
{
    QFile file(path("seed.reg"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Windows Registry Editor Version 5.00\r\n\r\n" + body.toUtf8());
    // Closing flushes the text to disk before the child process opens the file.
    file.close();
    ASSERT_EQ(runVreg({"--machine-edit", "import", path("seed.reg")}, path("HKLM.plist"), path("HKCU.plist"),
                      path("HKCU_V1.plist")),
              0);
}

int Editor::vreg(const QStringList& arguments)
{
    return runVreg(arguments, path("HKLM.plist"), path("HKCU.plist"), path("HKCU_V1.plist"));
}

vregedit::MainWindow& Editor::open()
{
    mWindow = std::make_unique<vregedit::MainWindow>();
    mWindow->show();
    QApplication::setActiveWindow(mWindow.get());
    // EXPECT is used because ASSERT needs a function that returns void, and this one returns a
    // reference.
    EXPECT_TRUE(QTest::qWaitForWindowActive(mWindow.get()));
    return *mWindow;
}

std::optional<Values> Editor::onDisk(const QString& key)
{
    const QString out = path("check.reg");
    // Removing the previous export keeps an old result from being read as the current one.
    QFile::remove(out);
    if (vreg({"export", key, out, "/y"}) != 0)
        return std::nullopt;
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::vector<vreg::RegSection> sections;
    vreg::ParseError error;
    if (!vreg::parseRegFile(file.readAll().toStdString(), &sections, &error) || sections.empty()) {
        ADD_FAILURE() << "the export does not parse: " << error.message;
        return std::nullopt;
    }
    Values values;
    // Only the first section is taken, so values of subkeys further down the export stay out.
    // Names are upper-cased for the map key alone: "Path" is found under "PATH", while the value
    // keeps its own spelling.
    for (const vreg::RegEntry& entry : sections.front().entries)
        values[QString::fromStdWString(entry.value.name).toUpper().toStdWString()] = entry.value;
    return values;
}

QByteArray Editor::hiveBytes() const
{
    QByteArray all;
    for (const char* name : {"HKCU_V1.plist", "HKLM.plist"}) {
        QFile file(path(name));
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
        // The NUL marks where one file ends, so bytes moving from one hive to the other still
        // change the result. A file that cannot be opened adds just this NUL.
        all += '\0';
    }
    return all;
}

void Editor::click(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget->window()));
    QTest::mouseClick(widget, Qt::LeftButton);
    QCoreApplication::processEvents();
}

void Editor::clickOk(QDialog* dialog)
{
    ASSERT_NE(dialog, nullptr);
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    click(buttons->button(QDialogButtonBox::Ok));
}

void Editor::answer(bool yes)
{
    auto* box = shown<QMessageBox>();
    ASSERT_NE(box, nullptr) << "no confirmation shown";
    click(box->button(yes ? QMessageBox::Yes : QMessageBox::No));
}

QString Editor::messageShown()
{
    auto* box = shown<QMessageBox>();
    if (!box)
        return {};
    // The text is copied before close, which may destroy the box.
    const QString text = box->text();
    box->close();
    QCoreApplication::processEvents();
    return text;
}

void Editor::selectValueRow(const std::wstring& name)
{
    QTreeView* view = mWindow->valueView();
    const int row = mWindow->valueModel()->rowOf(name);
    ASSERT_GE(row, 0) << "no row for the value";
    const QModelIndex index = mWindow->valueModel()->index(row, 0);
    // The row has to be scrolled into view first, since the click below lands at viewport
    // coordinates.
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
    ASSERT_TRUE(mWindow->currentValue().has_value());
}

void Editor::press(QWidget* widget, int key, Qt::KeyboardModifiers modifiers)
{
    // A dialog that closed leaves no active window on the offscreen platform; shortcuts need one.
    QApplication::setActiveWindow(widget->window());
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key(key), modifiers);
    QCoreApplication::processEvents();
}

void Editor::typeInto(QWidget* field, const QString& text)
{
    ASSERT_NE(field, nullptr);
    field->setFocus();
    // Select all and Delete clear the old content, so the text replaces it. A line break is typed
    // as Return: "a\nb" becomes a, Return, b.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    const QStringList lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClicks(field, lines[i]);
    }
}

void Editor::waitForSearch()
{
    // At most 6000 waits of 10 ms, about a minute; qWait keeps events running so the search can
    // report its end.
    for (int i = 0; i < 6000 && mWindow->searching(); ++i) QTest::qWait(10);
    ASSERT_FALSE(mWindow->searching());
}

vreg::Value value(DWORD type, const std::vector<unsigned char>& data)
{
    vreg::Value v;
    v.type = type;
    v.data = data;
    return v;
}

std::vector<unsigned char> textBytes(const std::wstring& text)
{
    return vreg::bytesOfText(text);
}

}  // namespace editor_test

int main(int argc, char** argv)
{
    // The platform is read when QApplication is constructed, so the default must be set before
    // that; a value from the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
