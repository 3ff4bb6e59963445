// Looking around: the address bar, the order of values, lazy reading of large keys, refreshing,
// remembered window state, the search and a screenshot of the window.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QInputDialog>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "dialogs.h"
#include "editor_fixture.h"
#include "key_tree_model.h"
#include "value_list_model.h"

namespace editor_test {
namespace {

using vregedit::FindDialog;

// The rows run in order against one window, so each starts from the key the row before it
// selected. The last row needs this: it expects HKEY_CLASSES_ROOT only because the row above it
// ended there.
TEST_F(Editor, AddressBarAcceptsTypedPathsInEveryFormAndFallsBackToTheNearestKey)
{
    seed("[HKEY_CURRENT_USER\\Software\\Vendor\\App]\r\n[HKEY_LOCAL_MACHINE\\Software\\M]\r\n");
    auto& window = open();
    struct Row {
        QString typed;
        // Compared exactly with the current key's full path, so it is written with the long root
        // name and upper-cased, whatever form was typed.
        std::wstring expected;
        bool found;
        bool moves = true;  // false: the bar keeps the text typed, to be corrected
    };
    const Row rows[] = {
        {"HKCU\\Software\\Vendor\\App", L"HKEY_CURRENT_USER\\SOFTWARE\\VENDOR\\APP", true},
        {"HKEY_CURRENT_USER\\software\\vendor\\", L"HKEY_CURRENT_USER\\SOFTWARE\\VENDOR", true},
        {"  \"hklm\\Software\\M\"  ", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\M", true},
        {"Computer\\HKEY_LOCAL_MACHINE", L"HKEY_LOCAL_MACHINE", true},
        {"HKCU\\Software\\Vendor\\Nope\\Deeper", L"HKEY_CURRENT_USER\\SOFTWARE\\VENDOR", false},
        {"HKCR\\Software", L"HKEY_CLASSES_ROOT", false},  // no such class: the root itself
        {"HKU\\Software", L"HKEY_CLASSES_ROOT", false, false},  // not a root: nothing moves
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed.toStdString());
        typeInto(window.addressBar(), row.typed);
        QTest::keyClick(window.addressBar(), Qt::Key_Return);
        EXPECT_EQ(window.currentKey().full(), row.expected);
        // After a move the bar is rewritten to the full path of the key reached, even if that is
        // only the nearest one: the row ending in Nope\Deeper leaves the path of VENDOR in the
        // bar.
        EXPECT_EQ(window.addressBar()->text(), row.moves ? QString::fromStdWString(row.expected) : row.typed.trimmed());
        // Focus passes to the tree only when the typed path exists in full; after a fallback or a
        // refused path the tree must not have it.
        EXPECT_EQ(window.keyView()->hasFocus(), row.found);
    }
}

TEST_F(Editor, ArrowKeysWalkTheTreeAndTheValuesFollow)
{
    seed("[HKEY_CURRENT_USER\\Software\\A]\r\n\"InA\"=\"1\"\r\n[HKEY_CURRENT_USER\\Software\\B]\r\n\"InB\"=\"2\"\r\n");
    auto& window = open();
    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU\\Software")));
    // The first Right opens Software without leaving it, so the Down that follows lands on its
    // first child, A.
    press(window.keyView(), Qt::Key_Right);  // expands
    press(window.keyView(), Qt::Key_Down);
    EXPECT_EQ(window.currentKey().full(), L"HKEY_CURRENT_USER\\SOFTWARE\\A");
    EXPECT_GE(window.valueModel()->rowOf(L"INA"), 0);
    press(window.keyView(), Qt::Key_Down);
    EXPECT_EQ(window.currentKey().full(), L"HKEY_CURRENT_USER\\SOFTWARE\\B");
    EXPECT_GE(window.valueModel()->rowOf(L"INB"), 0);
    // The negative row shows that A's values were replaced when B was selected, not added to.
    EXPECT_LT(window.valueModel()->rowOf(L"INA"), 0);
    // B has no subkeys, so Left has nothing to collapse and moves up; on an expanded key it would
    // close the branch instead.
    press(window.keyView(), Qt::Key_Left);  // to the parent
    EXPECT_EQ(window.currentKey().full(), L"HKEY_CURRENT_USER\\SOFTWARE");
}

TEST_F(Editor, ValuesAreSortedByNameWithTheDefaultValueFirst)
{
    // Written as b, A, c and without a default value, so neither the sorted order nor the first
    // row can come straight from the file.
    seed(
        "[HKEY_CURRENT_USER\\Software\\Sorted]\r\n\"b\"=\"2\"\r\n\"A\"=dword:00000001\r\n\"c\"=hex:01\r\n"
        "[HKEY_CURRENT_USER\\Software\\Sorted\\NoDefault]\r\n\"Z\"=\"z\"\r\n");
    auto& window = open();
    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU\\Software\\Sorted")));
    auto names = [&window] {
        QStringList shown;
        for (int row = 0; row < window.valueModel()->rowCount(); ++row)
            shown << window.valueModel()->index(row, vregedit::ValueListModel::NameColumn).data().toString();
        return shown;
    };
    // Three stored values give four rows, because the default value has a row even when it is not
    // set.
    EXPECT_EQ(names(), QStringList({"(Default)", "A", "B", "C"}));
    EXPECT_EQ(window.valueModel()->index(0, vregedit::ValueListModel::DataColumn).data().toString(), "(value not set)");
    EXPECT_EQ(window.valueModel()->index(1, vregedit::ValueListModel::DataColumn).data().toString(), "0x00000001 (1)");
    // The count covers stored values only: the list has four rows here, yet the note says 3.
    EXPECT_TRUE(window.statusNote().contains("3 values")) << window.statusNote().toStdString();
    EXPECT_TRUE(window.statusNote().contains(path("HKCU_V1.plist"))) << "the hive files in use are shown";
}

// The list takes the key's own order when it is already the order shown; names written through a
// case-sensitive handle are not, and are sorted.
TEST(ValueOrder, DefaultFirstThenByNameWithoutCaseWhateverOrderTheKeyListsThem)
{
    // Every value gets the same type and empty data, so the name alone can decide the order. The
    // names are taken by value, which lets them be moved out without touching the table of cases.
    const auto shown = [](std::vector<std::wstring> names) {
        std::vector<vreg::Value> values;
        for (std::wstring& name : names) values.push_back(vreg::Value{std::move(name), REG_SZ, {}});
        std::vector<std::wstring> order;
        for (const vregedit::ValueRow& row : vregedit::orderedValues(std::move(values))) order.push_back(row.value.name);
        return order;
    };
    // An "@" row is expected even where none is listed: B, C, a, b_ gives five rows. A value with
    // an empty name becomes that row instead of adding another, so b, "", A gives three. Names
    // equal but for case, such as X and x, keep the order they were listed in.
    const std::vector<std::pair<std::vector<std::wstring>, std::vector<std::wstring>>> cases = {
        {{L"@", L"A", L"AB", L"A_B", L"B"}, {L"@", L"A", L"AB", L"A_B", L"B"}},
        {{L"B", L"C", L"a", L"b_"}, {L"@", L"a", L"B", L"b_", L"C"}},
        {{L"Z", L"y", L"@"}, {L"@", L"y", L"Z"}},
        {{L"A", L"@", L"B"}, {L"@", L"A", L"B"}},    // the default between names in order
        {{L"b", L"", L"A"}, {L"@", L"A", L"b"}},     // unnamed, between names out of order
        {{L"X", L"x", L"_"}, {L"@", L"X", L"x", L"_"}},  // "_" sorts after letters once upper-cased
    };
    for (const auto& [listed, expected] : cases) EXPECT_EQ(shown(listed), expected);
}

TEST_F(Editor, LargeKeysAreReadOnlyWhenExpanded)
{
    QString body = "[HKEY_CURRENT_USER\\Software\\Many]\r\n";
    // Numbers are padded to four digits, giving K0000 to K2999. Each key has one subkey, Leaf, so
    // reading one level too many would about double the count of loaded keys.
    for (int i = 0; i < 3000; ++i)
        body += QStringLiteral("[HKEY_CURRENT_USER\\Software\\Many\\K%1\\Leaf]\r\n").arg(i, 4, 10, QLatin1Char('0'));
    seed(body);
    auto& window = open();
    EXPECT_LT(window.keyModel()->loadedKeys(), 10u) << "keys were read before anyone asked for them";
    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU\\Software\\Many")));
    EXPECT_LT(window.keyModel()->loadedKeys(), 10u) << "selecting a key is not expanding it";
    press(window.keyView(), Qt::Key_Right);
    const std::size_t afterMany = window.keyModel()->loadedKeys();
    // Expanding Many reads its 3000 children on top of the fewer than ten keys loaded before. With
    // the Leaf keys read as well the count would be at least 6000, far above the upper limit
    // below.
    EXPECT_GE(afterMany, 3000u);
    EXPECT_LT(afterMany, 3100u) << "the subkeys' own subkeys were read too";
    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU\\Software\\Many\\K2999\\Leaf")));
    // Reaching Leaf reads the children of K2999 alone, and it has just one. The 2999 siblings stay
    // unread, and nothing already loaded is counted again.
    EXPECT_EQ(window.keyModel()->loadedKeys(), afterMany + 1);
}

TEST_F(Editor, RefreshShowsChangesMadeBehindTheWindowAndKeepsTheSelection)
{
    seed("[HKEY_CURRENT_USER\\Software\\Live]\r\n\"Old\"=\"1\"\r\n[HKEY_CURRENT_USER\\Software\\Live\\Gone]\r\n");
    auto& window = open();
    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU\\Software\\Live")));
    // Expanded before the changes, so that the refresh has an open branch to keep as well as a
    // selected value.
    window.keyView()->expand(window.keyView()->currentIndex());
    selectValueRow(L"OLD");

    // The changes go through the registry functions directly, not through any method of the
    // window, so it can learn of them only by reading again.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Live\\Added", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // The handle is closed before the variable is reused for the parent key; otherwise the first
    // handle would be lost while still open.
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Live", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    const std::vector<unsigned char> data = textBytes(L"n");
    // The size is given in bytes, as RegSetValueExW expects, hence the text as a byte vector.
    RegSetValueExW(key, L"New", 0, REG_SZ, data.data(), DWORD(data.size()));
    RegCloseKey(key);
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Live\\Gone"), ERROR_SUCCESS);

    press(window.keyView(), Qt::Key_F5);
    // Fetched after F5, since an index taken before the refresh need not survive it.
    const QModelIndex live = window.keyView()->currentIndex();
    EXPECT_EQ(window.currentKey().full(), L"HKEY_CURRENT_USER\\SOFTWARE\\LIVE");
    // One child went and one came, so the count is 1 both before and after; only the name check
    // that follows tells ADDED from GONE.
    ASSERT_EQ(window.keyModel()->rowCount(live), 1);
    EXPECT_EQ(window.keyModel()->index(0, 0, live).data().toString(), "ADDED");
    EXPECT_TRUE(window.keyView()->isExpanded(live));
    EXPECT_GE(window.valueModel()->rowOf(L"NEW"), 0);
    // NEW sorts before OLD and pushes it from row 1 to row 2, so the selection has to follow the
    // value's name and not its row number.
    EXPECT_EQ(window.currentValue(), std::optional<std::wstring>(L"OLD"));

    // The selected key itself goes: the nearest key left is selected.
    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU\\Software\\Live\\Added")));
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Live\\Added"), ERROR_SUCCESS);
    // The key passed in no longer exists by now; the refresh must cope with that and climb to the
    // parent.
    window.refreshKey(window.currentKey());
    EXPECT_EQ(window.currentKey().full(), L"HKEY_CURRENT_USER\\SOFTWARE\\LIVE");
}

// Another process changes the hive: the view follows without F5, on change notification alone.
TEST_F(Editor, ChangesByAnotherProcessAppearWithoutRefreshAndKeepTheSelection)
{
    seed("[HKEY_CURRENT_USER\\Software\\Live]\r\n\"Old\"=\"1\"\r\n\"Other\"=\"2\"\r\n");
    auto& window = open();
    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU\\Software\\Live")));
    // This index is used again after the update, so the checks below count on the update leaving
    // the selected key's own row in place.
    const QModelIndex live = window.keyView()->currentIndex();
    window.keyView()->expand(live);
    selectValueRow(L"OLD");
    // No subkeys at the start, so a row count of 1 later can only be the key added below.
    ASSERT_EQ(window.keyModel()->rowCount(live), 0);
    // The value and the subkey come from two separate commands and may be noticed at different
    // moments, so the wait ends only when both are there.
    auto shown = [&] { return window.valueModel()->rowOf(L"FRESH") >= 0 && window.keyModel()->rowCount(live) == 1; };

    ASSERT_EQ(vreg({"add", "HKCU\\Software\\Live", "/v", "Fresh", "/d", "new data"}), 0);
    ASSERT_EQ(vreg({"add", "HKCU\\Software\\Live\\Sub"}), 0);
    // Guards the wait below: if the changes were already visible, it would succeed at once and
    // prove nothing about notification.
    ASSERT_FALSE(shown()) << "the window read the change before it was told of it";
    // The wait runs the event loop, in which the window can react, and returns as soon as the
    // condition holds; 8000 ms is only the upper limit.
    EXPECT_TRUE(QTest::qWaitFor(shown, 8000)) << "the changes are not shown";
    ASSERT_EQ(window.keyModel()->rowCount(live), 1);
    EXPECT_EQ(window.keyModel()->index(0, 0, live).data().toString(), "SUB");
    EXPECT_EQ(window.currentKey().full(), L"HKEY_CURRENT_USER\\SOFTWARE\\LIVE");
    // FRESH sorts before OLD, so the selected value has moved down a row and must have been
    // followed by name.
    EXPECT_EQ(window.currentValue(), std::optional<std::wstring>(L"OLD"));
    const vregedit::ValueRow* fresh = window.valueModel()->row(window.valueModel()->rowOf(L"FRESH"));
    // Stops the test here instead of reading through a null pointer on the next line.
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->value.data, textBytes(L"new data"));

    // The selected value deleted elsewhere: the key stays selected, the other values stay.
    ASSERT_EQ(vreg({"delete", "HKCU\\Software\\Live", "/v", "Old", "/f"}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.valueModel()->rowOf(L"OLD") < 0; }, 8000));
    EXPECT_EQ(window.currentKey().full(), L"HKEY_CURRENT_USER\\SOFTWARE\\LIVE");
    EXPECT_GE(window.valueModel()->rowOf(L"OTHER"), 0);
}

// Leaves show no expander, branches do; a leaf that gains a subkey gets one at the next refresh.
TEST_F(Editor, OnlyKeysWithSubkeysShowAnExpander)
{
    seed(
        "[HKEY_CURRENT_USER\\Software\\Shape\\Branch\\Inner]\r\n"
        "[HKEY_CURRENT_USER\\Software\\Shape\\Leaf]\r\n\"Value\"=\"1\"\r\n");
    auto& window = open();
    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU\\Software\\Shape")));
    const QModelIndex shape = window.keyView()->currentIndex();
    window.keyView()->expand(shape);
    vregedit::KeyTreeModel* model = window.keyModel();
    ASSERT_EQ(model->rowCount(shape), 2);
    // Children are in name order, so BRANCH is row 0 and LEAF row 1; the name check below confirms
    // it before the expanders are compared.
    const QModelIndex branch = model->index(0, 0, shape), leaf = model->index(1, 0, shape);
    ASSERT_EQ(leaf.data().toString(), "LEAF");
    // Neither child has been expanded, so the model must know whether a key has subkeys before its
    // branch is opened.
    EXPECT_TRUE(model->hasChildren(branch));
    EXPECT_FALSE(model->hasChildren(leaf));

    ASSERT_EQ(vreg({"add", "HKCU\\Software\\Shape\\Leaf\\Grown"}), 0);
    press(window.keyView(), Qt::Key_F5);
    // The index is made anew because the one in leaf dates from before the refresh. Row 1 is still
    // LEAF: the new key lies below it and does not change the order of its siblings.
    EXPECT_TRUE(model->hasChildren(model->index(1, 0, shape)));
}

// The status bar names the files the library really uses: those of the options, or with nothing
// configured those it keeps (and makes) in the user's data folder. Hive stores are made once per
// process, so each way has its own test.
void expectHivesShown(vregedit::MainWindow& window, const QString& folder)
{
    ASSERT_TRUE(window.goTo(QStringLiteral("HKLM")));
    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU")));
    const auto* hives = window.findChild<QLabel*>(QStringLiteral("hives"));
    ASSERT_NE(hives, nullptr);
    // The label gives bare file names for both hives, although only HKCU is selected at this
    // point; the full paths are in the tooltip.
    EXPECT_EQ(hives->text(), "HKCU: HKCU.plist + HKCU_V1.plist   HKLM: HKLM.plist");
    for (const char* name : {"HKLM.plist", "HKCU.plist", "HKCU_V1.plist"})
        EXPECT_TRUE(hives->toolTip().contains(folder + name)) << hives->toolTip().toStdString();
}

TEST_F(Editor, StatusBarNamesTheHiveFilesOfTheOptions)
{
    seed("[HKEY_CURRENT_USER\\Software\\Shown]\r\n");
    expectHivesShown(open(), path(""));
}

TEST_F(Editor, StatusBarNamesTheDefaultHiveFilesWhenNothingIsConfigured)
{
    // The environment must be settled before open(), because stores made from the old variables
    // would stay for the rest of the process.
    for (const char* variable : {"MORV_HKLM_FULLPATH", "MORV_BASE_HKCU_FULLPATH", "MORV_DELTA_HKCU_FULLPATH",
                                 "MESKAR_MAIN_BUNDLE", "MESKAR_HOST_APP_BUNDLE", "MESKAR_PRODUCT_IDENTITY"})
        qunsetenv(variable);
    qputenv("XDG_DATA_HOME", path("data").toUtf8());
    qputenv("XDG_CONFIG_DIRS", path("no-shared-folder").toUtf8());  // no machine's hive: the user's own
    expectHivesShown(open(), path("data/varnoth/"));
    // Nothing was seeded in this test, so files found here were made while the window was opened
    // and its roots were visited.
    for (const char* name : {"HKLM.plist", "HKCU.plist", "HKCU_V1.plist"})
        EXPECT_TRUE(QFileInfo::exists(path("data/varnoth/") + name)) << name;  // the library's files
}

TEST_F(Editor, WindowSizeAndLastKeyAreRememberedInTheConfigurationFolder)
{
    seed("[HKEY_CURRENT_USER\\Software\\Remember\\Me]\r\n");
    // Taken after seeding and before the window opens, so any byte the window writes to a hive
    // while it runs or closes shows up as a difference.
    const QByteArray before = hiveBytes();
    {
        auto& window = open();
        ASSERT_TRUE(window.goTo(QStringLiteral("HKCU\\Software\\Remember\\Me")));
        window.resize(720, 470);
        // Lets the resize reach the window before it closes, so that the new size is the one
        // remembered.
        QCoreApplication::processEvents();
        window.close();
        // Destroys the first window, so the next open() can know the key and size only from what
        // was stored. The reference above is dead from here on, which is why it lives in its own
        // block.
        mWindow.reset();
    }
    EXPECT_TRUE(QFile::exists(path("config/varnoth/vregedit.conf")));
    EXPECT_EQ(hiveBytes(), before) << "window settings went into a hive";
    auto& again = open();
    // No goTo comes before this check: the new window has to select the remembered key by itself.
    EXPECT_EQ(again.currentKey().full(), L"HKEY_CURRENT_USER\\SOFTWARE\\REMEMBER\\ME");
    EXPECT_EQ(again.size(), QSize(720, 470));
}

class Find : public Editor {
protected:
    void SetUp() override
    {
        Editor::SetUp();
        seed(
            "[HKEY_CURRENT_USER\\Software\\Find\\Alpha]\r\n\"Plain\"=\"a haystack with needles\"\r\n"
            "\"Exact\"=\"the needle here\"\r\n"
            "[HKEY_CURRENT_USER\\Software\\Find\\Beta\\NeedleKey]\r\n"
            "[HKEY_CURRENT_USER\\Software\\Find\\Gamma]\r\n\"NeedleName\"=dword:00000001\r\n");
        open();
        // Every search test starts at this key, above all the seeded matches, so the walk meets
        // them from the top.
        ASSERT_TRUE(mWindow->goTo(QStringLiteral("HKCU\\Software\\Find")));
    }
    // The toggles flip boxes, they do not set them: naming one that is checked by default switches
    // it off. Keys, values and data start checked, so {"keys", "data"} leaves value names alone to
    // be searched.
    void find(const QString& text, std::initializer_list<const char*> toggles = {})
    {
        press(mWindow->keyView(), Qt::Key_F, Qt::ControlModifier);
        auto* dialog = shown<FindDialog>();
        ASSERT_NE(dialog, nullptr);
        typeInto(dialog->findChild<QLineEdit*>("text"), text);
        for (const char* name : toggles) {
            auto* box = dialog->findChild<QCheckBox*>(name);
            ASSERT_NE(box, nullptr) << name;
            const bool before = box->isChecked();
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Space);
            // A disabled box would ignore the key press, and the search would then run with the
            // wrong options unnoticed.
            ASSERT_NE(box->isChecked(), before) << name;
        }
        clickOk(dialog);
        waitForSearch();
    }
    // F3 repeats the last search from the current match, without the dialog.
    void next()
    {
        press(mWindow->keyView(), Qt::Key_F3);
        waitForSearch();
    }
    // Gives the key's path, followed by " : " and the name when a value is selected, so a match on
    // a key name can be told from a match on a value inside that key.
    std::wstring where() const
    {
        std::wstring at = mWindow->currentKey().full();
        if (auto value = mWindow->currentValue())
            at += L" : " + *value;
        return at;
    }
    const std::wstring kFind = L"HKEY_CURRENT_USER\\SOFTWARE\\FIND";
};

TEST_F(Find, TheDialogsChoicesReadAsTheyDo)
{
    press(mWindow->keyView(), Qt::Key_F, Qt::ControlModifier);
    auto* dialog = shown<FindDialog>();
    ASSERT_NE(dialog, nullptr);
    QStringList labels;
    // The ampersands marking keyboard shortcuts are removed, so a shortcut may change without
    // breaking the test. The object names are the same ones find() takes as toggles.
    for (const char* name : {"keys", "values", "data", "wholeWord", "matchCase"})
        labels << dialog->findChild<QCheckBox*>(name)->text().remove(u'&');
    EXPECT_EQ(labels, QStringList({"Keys", "Values", "Data", "Match whole string only", "Match case"}));
    dialog->reject();
}

// The read-only note gives way to a message for its time, so that the message is read whole; the
// first message says that names are shown upper-cased.
TEST_F(Editor, AMessageIsShownOverTheReadOnlyNote)
{
    seed("[HKEY_LOCAL_MACHINE\\Software\\Machine]\r\n");
    auto& window = open();
    ASSERT_TRUE(window.goTo(QStringLiteral("HKLM\\Software\\Machine")));
    auto* note = window.findChild<QLabel*>("readOnlyNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(window.statusBar()->currentMessage().startsWith("Names are shown upper-cased"))
        << "the first message says why the names look so";
    // The opening message would hide the note, so it is cleared before the note is looked for.
    window.statusBar()->clearMessage();
    EXPECT_TRUE(note->isVisible());
    window.statusBar()->showMessage(QString(200, u'x'));
    EXPECT_FALSE(note->isVisible()) << "the note covers the message";
    // The note's text stays available through statusNote() while its label is hidden.
    EXPECT_TRUE(window.statusNote().contains("read-only"));
    window.statusBar()->clearMessage();
    EXPECT_TRUE(note->isVisible());
    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU")));
    // No message is covering the note now: it is gone because HKCU, unlike HKLM, is not shown as
    // read-only.
    EXPECT_FALSE(note->isVisible());
}

// Favorites name keys for later: kept for the next window, they lead back to their key, and they
// can be removed.
TEST_F(Editor, FavoritesLeadBackToTheirKeysInTheNextWindowToo)
{
    seed("[HKEY_CURRENT_USER\\Software\\Fav\\Deep]\r\n");
    // The menu is never opened on screen, so the signal that goes with opening it is sent by hand.
    // Separators are left out and ampersands removed, so only the readable entries are compared.
    auto menuEntries = [this] {
        auto* menu = mWindow->findChild<QMenu*>("favoritesMenu");
        emit menu->aboutToShow();
        QStringList entries;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                entries << action->text().remove(u'&');
        }
        return entries;
    };
    // Returns false when no entry has that text, so the ASSERT around each call reports a missing
    // entry. Both lambdas look up mWindow when called, and so work on the second window too.
    auto trigger = [this](const QString& text) {
        for (QAction* action : mWindow->findChild<QMenu*>("favoritesMenu")->actions()) {
            if (action->text().remove(u'&') == text)
                return action->trigger(), true;
        }
        return false;
    };
    // A pointer and not a reference, because it is set to a second window further down.
    auto* window = &open();
    ASSERT_TRUE(window->goTo(QStringLiteral("HKCU\\Software\\Fav\\Deep")));
    ASSERT_TRUE(trigger("Add to Favorites..."));
    // The action returns while its dialog is still open, which is what lets the test find the
    // dialog and fill it in.
    auto* name = shown<vregedit::NameDialog>();
    ASSERT_NE(name, nullptr);
    // The proposed name is the last part of the selected key's path.
    EXPECT_EQ(name->name(), "DEEP");
    typeInto(name->findChild<QLineEdit*>("name"), "My key");
    clickOk(name);
    EXPECT_EQ(menuEntries(), QStringList({"Add to Favorites...", "Remove Favorite...", "My key"}));

    window = &open();  // the next window
    // Moves away from the key first, so that arriving at DEEP can only be the work of the
    // favorite.
    ASSERT_TRUE(window->goTo(QStringLiteral("HKCU")));
    ASSERT_TRUE(trigger("My key"));
    EXPECT_EQ(window->currentKey().full(), L"HKEY_CURRENT_USER\\SOFTWARE\\FAV\\DEEP");

    ASSERT_TRUE(trigger("Add to Favorites..."));
    name = shown<vregedit::NameDialog>();
    ASSERT_NE(name, nullptr);
    typeInto(name->findChild<QLineEdit*>("name"), "My key");
    clickOk(name);
    // A name already taken is refused: OK leaves the dialog open with an error, so it has to be
    // dismissed explicitly.
    EXPECT_TRUE(name->errorText().contains("exists already"));
    name->reject();

    ASSERT_TRUE(trigger("Remove Favorite..."));
    auto* remove = shown<QInputDialog>();
    ASSERT_NE(remove, nullptr);
    remove->setTextValue("My key");
    remove->accept();
    QCoreApplication::processEvents();
    EXPECT_EQ(menuEntries(), QStringList({"Add to Favorites...", "Remove Favorite..."}));
}

TEST_F(Find, WalksKeyNamesValueNamesAndDataInTheOrderShown)
{
    // The search ignores case by default and looks into a key's values in the order listed. ALPHA
    // matches twice through its data, EXACT before PLAIN; then come the name of NEEDLEKEY and the
    // value name in GAMMA.
    find("needle");
    EXPECT_EQ(where(), kFind + L"\\ALPHA : EXACT");
    next();
    EXPECT_EQ(where(), kFind + L"\\ALPHA : PLAIN");
    next();
    EXPECT_EQ(where(), kFind + L"\\BETA\\NEEDLEKEY");
    next();
    EXPECT_EQ(where(), kFind + L"\\GAMMA : NEEDLENAME");
    next();
    EXPECT_EQ(where(), kFind + L"\\GAMMA : NEEDLENAME") << "no more matches: the selection stays";
}

TEST_F(Find, WholeWordCaseAndWhereToLookNarrowTheMatches)
{
    // "the needle here" matches although it is longer than the text sought: the option asks for a
    // complete word, not for the whole data.
    find("needle", {"wholeWord"});
    EXPECT_EQ(where(), kFind + L"\\ALPHA : EXACT");
    next();
    EXPECT_EQ(where(), kFind + L"\\ALPHA : EXACT") << "needles, NeedleKey and NeedleName are not the word";

    // Back to the top before each new search, because a search goes on from the selected key and
    // would miss matches above it.
    ASSERT_TRUE(mWindow->goTo(QStringLiteral("HKCU\\Software\\Find")));
    find("NEEDLE", {"matchCase"});  // stored names are upper-cased, the data is not
    // Matching inside NEEDLEKEY also shows that the whole-word choice of the previous search was
    // not carried over to this dialog.
    EXPECT_EQ(where(), kFind + L"\\BETA\\NEEDLEKEY");

    ASSERT_TRUE(mWindow->goTo(QStringLiteral("HKCU\\Software\\Find")));
    find("needle", {"keys", "data"});  // value names only
    // ALPHA matches only in its data and NEEDLEKEY only as a key name, so both are passed over.
    EXPECT_EQ(where(), kFind + L"\\GAMMA : NEEDLENAME");
}

TEST_F(Editor, FindOnALargeHiveShowsProgressKeepsTheWindowResponsiveAndCancels)
{
    QString body;
    // Makes 200 times 200, or 40000, keys with one value each, so that the search lasts long
    // enough to be watched and cancelled. The second arg() fills both places marked %2.
    for (int i = 0; i < 200; ++i) {
        for (int j = 0; j < 200; ++j)
            body +=
                QStringLiteral("[HKEY_CURRENT_USER\\Software\\Big\\K%1\\S%2]\r\n\"V\"=\"data %2\"\r\n").arg(i).arg(j);
    }
    seed(body);
    auto& window = open();
    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU\\Software\\Big")));
    // With no delay the progress window appears at once, so the test need not wait for it.
    window.setFindProgressDelay(0);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(5);
    vregedit::FindOptions options;
    options.text = "no such text anywhere";
    window.startFind(options);
    // startFind() returns with the search still under way; the work is done while the event loop
    // runs.
    ASSERT_TRUE(window.searching());
    // Other timers keep firing while the search runs: the window is not frozen.
    for (int i = 0; i < 1000 && window.searching() && ticks < 4; ++i) QTest::qWait(2);
    // The loop above stops at four ticks, after 1000 waits, or when the search ends; this rules
    // out the last case, where there would be nothing left to cancel.
    ASSERT_TRUE(window.searching()) << "the search ended before the test could look at it";
    ASSERT_NE(window.findProgress(), nullptr);
    EXPECT_TRUE(window.findProgress()->isVisible());
    click(window.findProgress()->findChild<QPushButton*>("cancel"));
    waitForSearch();
    // The progress window is hidden, not destroyed, when a search ends, so its pointer can still
    // be used here.
    EXPECT_FALSE(window.findProgress()->isVisible());
    // A cancelled search leaves the selection where it started.
    EXPECT_EQ(window.currentKey().full(), L"HKEY_CURRENT_USER\\SOFTWARE\\BIG");
}

TEST_F(Editor, ScreenshotOfTheMainWindow)
{
    seed(
        "[HKEY_CURRENT_USER\\Software\\Vendor\\App 1.0]\r\n@=\"Sample application\"\r\n"
        "\"InstallDir\"=\"/opt/vendor/app\"\r\n\"Path\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,00,00\r\n"
        "\"Version\"=dword:00010002\r\n\"Installed\"=hex(b):00,e0,5a,c9,3b,5e,d9,01\r\n"
        "\"Token\"=hex:de,ad,be,ef,00,11,22,33\r\n"
        "[HKEY_CURRENT_USER\\Software\\Vendor\\App 1.0\\Settings]\r\n\"Theme\"=\"dark\"\r\n"
        "[HKEY_CURRENT_USER\\Software\\Vendor\\App 1.0\\Recent]\r\n"
        "[HKEY_CURRENT_USER\\Software\\Vendor\\Tools]\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Vendor]\r\n\"Licence\"=\"site\"\r\n");
    auto& window = open();
    window.resize(900, 520);
    ASSERT_TRUE(window.goTo(QStringLiteral("HKCU\\Software\\Vendor\\App 1.0")));
    window.keyView()->expand(window.keyView()->currentIndex());
    selectValueRow(L"VERSION");
    // Lets pending layout and selection changes take effect before the picture is taken.
    QCoreApplication::processEvents();
    const QImage image = window.grab().toImage();
    // The picture is measured in device pixels: at a ratio of 2 the window of 900 by 520 gives
    // 1800 by 1040.
    ASSERT_EQ(image.size(), window.size() * image.devicePixelRatio());
    int colours = 0;
    // Not a real count: it becomes 2 at the first pixel in the middle column, sampled every
    // seventh row, that differs from the top left corner. A window of one flat colour leaves it at
    // 0.
    for (int y = 0; y < image.height() && colours < 2; y += 7)
        colours = image.pixel(0, 0) != image.pixel(image.width() / 2, y) ? 2 : colours;
    EXPECT_EQ(colours, 2) << "the window painted nothing";
    const QString file = QStringLiteral(VREGEDIT_SCREENSHOT_DIR) + "/vregedit.png";
    // Saving fails if the folder does not exist, so it must be there before the test runs.
    ASSERT_TRUE(image.save(file));
    // Reads the file back, to show that a complete picture was written.
    EXPECT_EQ(QImage(file).size(), image.size());
}

}  // namespace
}  // namespace editor_test
