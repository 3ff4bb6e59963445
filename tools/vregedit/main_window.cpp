/*
 * Joins the key tree, the value list and the address bar to the registry. Choosing a key fires
 * currentChanged, and showKey() then loads its values and sets the status and the actions. An edit
 * checks that the hive may be changed, opens a dialog that does not block, writes in the dialog's
 * handler, flushes with saved(), then brings the models up to date and selects the result. Changes
 * made elsewhere come in on the library's thread through notified() and are queued to the window's
 * thread, where a timer gathers them into one refresh.
 */
#include "main_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <mutex>
#include <set>
#include <utility>

#include "hive_options.h"
#include "key_tree.h"
#include "key_tree_model.h"
#include "reg_transfer.h"
#include "unicode.h"
#include "value_format.h"
#include "value_list_model.h"
#include "varnoth/notify.h"

namespace vregedit {
namespace {

// The watches of the windows that exist: a notification for a watch not listed (its window is
// being destroyed, or the handle was just closed) is dropped.
std::mutex gWatchesLock;
// Holds the addresses of HiveWatch entries in the windows' mWatches and is touched only under
// gWatchesLock. An address is looked up here before it is used as a pointer.
std::set<const void*> gWatches;

// Where a user first meets the upper-cased names: the bar's first message.
const char kCaseNote[] = QT_TRANSLATE_NOOP("vregedit::MainWindow",
                                           "Names are shown upper-cased: the registry matches them without regard to case "
                                           "(a key a program creates with option 0x10 keeps its case).");

// Names of the actions that updateActions() greys out on a read-only key. An action that changes
// the current key or its values belongs here; import does not, since its file names its own keys
// and importRegFile() is given the check.
const char* const kEditActions[] = {"newKey",   "newString",      "newExpandString", "newBinary", "newDword",
                                    "newQword", "newMultiString", "modify",          "rename",    "delete"};

QString wide(const std::wstring& text)
{
    return QString::fromStdWString(text);
}
QString words(LONG error)
{
    return QString::fromStdString(vreg::describe(error));
}

// Opened anew at each call, so a reader sees what another window has stored. QSettings cannot be
// copied; returning it works because the object is built straight in the caller.
QSettings userSettings()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/varnoth";
    return QSettings(folder + "/vregedit.conf", QSettings::IniFormat);
}

// A\B gives A, and A gives the empty subkey, which is the hive's root. A root gives itself, so
// callers that need a real parent refuse roots first.
vreg::KeyPath parentOf(const vreg::KeyPath& path)
{
    vreg::KeyPath parent = path;
    const std::size_t slash = path.subkey.rfind(L'\\');
    parent.subkey = slash == std::wstring::npos ? std::wstring() : path.subkey.substr(0, slash);
    return parent;
}

std::wstring lastName(const vreg::KeyPath& path)
{
    // Without a backslash rfind() gives npos, and npos + 1 wraps to 0: the whole subkey is the
    // name.
    return path.subkey.substr(path.subkey.rfind(L'\\') + 1);
}

// True means the key could be opened; a key that exists but fails to open counts as absent.
bool keyExists(const vreg::KeyPath& path)
{
    vreg::OpenKey key;
    return vreg::openKey(path, &key) == ERROR_SUCCESS;
}

// "New Key #1", "New Value #2": the first number not taken yet.
QString freshName(const QString& stem, const std::function<bool(const QString&)>& taken)
{
    for (int n = 1;; ++n) {
        const QString name = QStringLiteral("%1 #%2").arg(stem).arg(n);
        if (!taken(name))
            return name;
    }
}

// Gives a new value of the type its starting data: the bytes of an empty text, a zero as wide as
// the type, an empty list of strings, or no bytes at all. The name is left for the caller to set.
vreg::Value emptyValue(DWORD type)
{
    vreg::Value value;
    value.type = type;
    switch (vreg::shapeOf(type)) {
        case vreg::DataShape::Text:
            value.data = vreg::bytesOfText(L"");
            break;
        case vreg::DataShape::Number:
            value.data.assign(vreg::findValueType(type)->width, 0);
            break;
        case vreg::DataShape::Strings:
            value.data = bytesOfStrings({});
            break;
        case vreg::DataShape::Bytes:
            break;
    }
    return value;
}

// Shows a dialog with open(), which returns at once, so code after it runs while the dialog is
// still up. Callers connect to the returned dialog; no input can reach it before they do, as the
// event loop has not run yet. Closing deletes it through deleteLater, after the accepted handlers
// that still read from it.
template <typename Dialog>
Dialog* opened(Dialog* dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), mKeyModel(new KeyTreeModel(this)), mValueModel(new ValueListModel(this))
{
    setWindowTitle(tr("Registry Editor - vregedit"));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("vregedit")));

    mAddress = new QLineEdit(this);
    mAddress->setObjectName(QStringLiteral("address"));
    mAddress->setClearButtonEnabled(true);
    mAddress->setPlaceholderText(tr("Type or paste a key path, for example HKCU\\Software"));
    connect(mAddress, &QLineEdit::returnPressed, this, [this] {
        // On failure the focus stays in the bar, so that the path can be corrected.
        if (goTo(mAddress->text()))
            mKeys->setFocus();
    });

    mKeys = new QTreeView(this);
    mKeys->setObjectName(QStringLiteral("keys"));
    mKeys->setModel(mKeyModel);
    mKeys->setHeaderHidden(true);
    mKeys->setUniformRowHeights(true);
    mKeys->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mKeys->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(mKeys, &QTreeView::activated, this,
            [this](const QModelIndex& index) { mKeys->setExpanded(index, !mKeys->isExpanded(index)); });

    mValues = new QTreeView(this);
    mValues->setObjectName(QStringLiteral("values"));
    mValues->setModel(mValueModel);
    mValues->setRootIsDecorated(false);
    mValues->setUniformRowHeights(true);
    mValues->setAllColumnsShowFocus(true);
    mValues->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mValues->setContextMenuPolicy(Qt::CustomContextMenu);
    mValues->header()->resizeSection(ValueListModel::NameColumn, 200);
    mValues->header()->resizeSection(ValueListModel::TypeColumn, 130);
    connect(mValues, &QTreeView::activated, this, [this] {
        if (action("modify")->isEnabled())
            modifyValue();
        else
            statusBar()->showMessage(
                tr("The machine hive is read-only: start vregedit with --machine-edit to change it."), 10000);
    });

    mSplitter = new QSplitter(this);
    mSplitter->addWidget(mKeys);
    mSplitter->addWidget(mValues);
    mSplitter->setStretchFactor(1, 1);
    mSplitter->setSizes({280, 520});

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->addWidget(mAddress);
    layout->addWidget(mSplitter, 1);
    setCentralWidget(central);

    mReadOnlyNote = new QLabel(tr("Machine hive read-only (start with --machine-edit to change it)"), this);
    mReadOnlyNote->setObjectName(QStringLiteral("readOnlyNote"));
    mCountLabel = new QLabel(this);
    mHivesLabel = new QLabel(this);
    mHivesLabel->setObjectName(QStringLiteral("hives"));
    // A normal widget: a message shown in the bar covers the note for its time, never the reverse.
    statusBar()->addWidget(mReadOnlyNote);
    // updateStatus() applies the same condition when the key changes; this covers a message coming
    // or going while the key stays.
    connect(statusBar(), &QStatusBar::messageChanged, this,
            [this](const QString& message) { mReadOnlyNote->setVisible(mReadOnly && message.isEmpty()); });
    statusBar()->addPermanentWidget(mCountLabel);
    statusBar()->addPermanentWidget(mHivesLabel);
    const vreg::HiveFiles hives = vreg::configuredHiveFiles();
    // File names in the bar, the full paths in its tooltip.
    auto shortName = [](const std::string& file) {
        return file.empty() ? tr("(bundle)") : QFileInfo(QString::fromStdString(file)).fileName();
    };
    auto fullName = [](const std::string& file) {
        return file.empty() ? tr("(from the bundle or product identity)") : QString::fromStdString(file);
    };
    // One arg() call with the three names fills the places in a single pass, so a "%1" within a
    // file name is left as it is.
    mHivesLabel->setText(tr("HKCU: %1 + %2   HKLM: %3")
                             .arg(shortName(hives.userBase), shortName(hives.userDelta), shortName(hives.machine)));
    mHivesLabel->setToolTip(
        tr("User hive: %1 (base), %2 (changes)\nMachine hive: %3%4")
            .arg(fullName(hives.userBase), fullName(hives.userDelta), fullName(hives.machine),
                 vreg::machineHiveWritable() ? tr(" (editable)") : tr(" (changed only with --machine-edit)")));

    // The actions come first because the menus look them up by name. The selection signals are
    // connected before restoreSettings(), so that going to the last key runs showKey(), which in
    // turn needs the actions to exist.
    buildActions();
    buildMenus();
    connect(mKeys->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { showKey(); });
    connect(mValues->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { updateActions(); });
    connect(mKeys, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        // The New submenu is the one in the Edit menu, found by the object name buildMenus() gives
        // it, and is still owned there.
        menu.addMenu(menuBar()->findChild<QMenu*>(QStringLiteral("newMenu")));
        menu.addSeparator();
        for (const char* name : {"delete", "rename", "exportBranch", "copyKeyName"}) menu.addAction(action(name));
        // The focus goes to the tree first: delete and rename ask valuesHaveFocus() whether a key
        // or a value is meant.
        mKeys->setFocus();
        menu.exec(mKeys->viewport()->mapToGlobal(at));
    });
    connect(mValues, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        for (const char* name : {"modify", "delete", "rename"}) menu.addAction(action(name));
        menu.addSeparator();
        menu.addMenu(menuBar()->findChild<QMenu*>(QStringLiteral("newMenu")));
        mValues->setFocus();
        menu.exec(mValues->viewport()->mapToGlobal(at));
    });

    resize(960, 600);
    restoreSettings();
    mKeys->setFocus();
    statusBar()->showMessage(tr(kCaseNote), 15000);

    mLiveTimer = new QTimer(this);
    mLiveTimer->setSingleShot(true);
    connect(mLiveTimer, &QTimer::timeout, this, [this] { refreshChangedHives(); });
    // Sized once, before an address is taken: gWatches and the library keep pointers to the
    // entries, which a later resize would move. The index of an entry is also its root's row in
    // the key tree and its place in mChanged.
    mWatches.resize(std::size_t(mKeyModel->rowCount()));
    mChanged.assign(mWatches.size(), false);
    for (int root = 0; root < int(mWatches.size()); ++root) {
        HiveWatch& hive = mWatches[std::size_t(root)];
        hive.window = this;
        hive.root = root;
        const vreg::KeyPath path = mKeyModel->keyPath(mKeyModel->index(root, 0));
        if (RegOpenKeyExW(path.root, L"", 0, KEY_NOTIFY, &hive.handle) != ERROR_SUCCESS)
            continue;  // no live view for this hive; F5 still reads it
        // Held over both arming and listing, so that a notification that comes at once waits in
        // notified() and then finds the watch listed.
        const std::lock_guard<std::mutex> lock(gWatchesLock);
        if (arm(hive) == ERROR_SUCCESS)
            gWatches.insert(&hive);
    }
}

MainWindow::~MainWindow()
{
    {
        // Unlisting comes first: from here on notified() turns back before it touches a watch or
        // this window. The lock is given up before the handles are closed, as a last call has to
        // take it. A hiveChanged() already queued is dropped by Qt along with its receiver.
        const std::lock_guard<std::mutex> lock(gWatchesLock);
        for (HiveWatch& hive : mWatches) gWatches.erase(&hive);
    }
    // Closing ends the watch; its last call finds the watch unlisted.
    for (HiveWatch& hive : mWatches) {
        if (hive.handle)
            RegCloseKey(hive.handle);
    }
}

QAction* MainWindow::action(const QString& name) const
{
    // An unknown name gives a null pointer, which callers use unchecked, so names passed here must
    // match one in buildActions().
    return mActions.value(name);
}

void MainWindow::buildActions()
{
    // Makes one action and files it under its name, by which menus, context menus and kEditActions
    // refer to it. The slot's type is left open as each lambda has its own.
    auto add = [this](const char* name, const QString& text, const QKeySequence& keys, auto slot) {
        auto* action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        mActions.insert(QString::fromLatin1(name), action);
        addAction(action);
    };
    add("import", tr("&Import..."), QKeySequence(Qt::CTRL | Qt::Key_I), [this] { chooseImportFile(); });
    add("export", tr("&Export..."), QKeySequence(Qt::CTRL | Qt::Key_E), [this] { chooseExportFile(false); });
    add("exportBranch", tr("Export &Branch..."), QKeySequence(), [this] { chooseExportFile(true); });
    add("quit", tr("E&xit"), QKeySequence::Quit, [this] { close(); });
    add("newKey", tr("&Key"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), [this] { newKey(); });
    add("newString", tr("&String Value"), QKeySequence(), [this] { newValue(REG_SZ); });
    add("newExpandString", tr("&Expandable String Value"), QKeySequence(), [this] { newValue(REG_EXPAND_SZ); });
    add("newBinary", tr("&Binary Value"), QKeySequence(), [this] { newValue(REG_BINARY); });
    add("newDword", tr("&DWORD (32-bit) Value"), QKeySequence(), [this] { newValue(REG_DWORD); });
    add("newQword", tr("&QWORD (64-bit) Value"), QKeySequence(), [this] { newValue(REG_QWORD); });
    add("newMultiString", tr("&Multi-String Value"), QKeySequence(), [this] { newValue(REG_MULTI_SZ); });
    add("modify", tr("&Modify..."), QKeySequence(), [this] { modifyValue(); });
    add("delete", tr("&Delete"), QKeySequence(Qt::Key_Delete), [this] { deleteSelected(); });
    add("rename", tr("&Rename"), QKeySequence(Qt::Key_F2), [this] { renameSelected(); });
    add("copyKeyName", tr("&Copy Key Name"), QKeySequence(),
        [this] { QApplication::clipboard()->setText(wide(currentKey().full())); });
    add("find", tr("&Find..."), QKeySequence::Find, [this] { openFind(); });
    add("findNext", tr("Find Ne&xt"), QKeySequence(Qt::Key_F3), [this] { findNext(); });
    add("refresh", tr("&Refresh"), QKeySequence(Qt::Key_F5), [this] { refreshAll(); });
    add("address", tr("&Address Bar"), QKeySequence(Qt::CTRL | Qt::Key_L), [this] {
        mAddress->setFocus();
        mAddress->selectAll();
    });
}

void MainWindow::buildMenus()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    for (const char* name : {"import", "export", "exportBranch"}) file->addAction(action(name));
    file->addSeparator();
    file->addAction(action("quit"));

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    edit->addAction(action("modify"));
    QMenu* newMenu = edit->addMenu(tr("&New"));
    newMenu->setObjectName(QStringLiteral("newMenu"));
    newMenu->addAction(action("newKey"));
    newMenu->addSeparator();
    for (const char* name : {"newString", "newBinary", "newDword", "newQword", "newMultiString", "newExpandString"})
        newMenu->addAction(action(name));
    edit->addSeparator();
    for (const char* name : {"delete", "rename"}) edit->addAction(action(name));
    edit->addSeparator();
    edit->addAction(action("copyKeyName"));
    edit->addSeparator();
    for (const char* name : {"find", "findNext"}) edit->addAction(action(name));

    QMenu* view = menuBar()->addMenu(tr("&View"));
    view->addAction(action("address"));
    view->addAction(action("refresh"));

    mFavoritesMenu = menuBar()->addMenu(tr("F&avorites"));
    mFavoritesMenu->setObjectName(QStringLiteral("favoritesMenu"));
    // Rebuilt each time it opens, since another window may have changed the list.
    connect(mFavoritesMenu, &QMenu::aboutToShow, this, [this] { showFavorites(); });
    showFavorites();
}

// ---- Favorites: named keys, kept in the editor's settings file for every window and run.

QVariantMap MainWindow::favorites() const
{
    // A map from the favorite's name to its full key path, sorted by name. It is stored as one
    // setting, so a slash in a name does not open a settings group.
    return userSettings().value("favorites").toMap();
}

void MainWindow::showFavorites()
{
    mFavoritesMenu->clear();
    mFavoritesMenu->addAction(tr("&Add to Favorites..."), this, [this] { addFavorite(); });
    QAction* remove = mFavoritesMenu->addAction(tr("&Remove Favorite..."), this, [this] { removeFavorite(); });
    const QVariantMap all = favorites();
    remove->setEnabled(!all.isEmpty());
    if (!all.isEmpty())
        mFavoritesMenu->addSeparator();
    for (auto it = all.begin(); it != all.end(); ++it) {
        // The path is captured by value because the map it comes from is gone when the entry is
        // clicked.
        QAction* entry = mFavoritesMenu->addAction(it.key(), this, [this, path = it.value().toString()] {
            if (!goTo(path))
                statusBar()->showMessage(tr("The favorite key %1 does not exist any more.").arg(path), 10000);
        });
        entry->setToolTip(it.value().toString());
    }
}

void MainWindow::addFavorite()
{
    const vreg::KeyPath path = currentKey();
    const QString suggested = path.subkey.empty() ? wide(path.rootName) : wide(lastName(path));
    auto* dialog = new NameDialog(this, tr("Add to Favorites"), tr("&Favorite name:"), suggested,
                                  [this](const QString& name) {
                                      if (name.trimmed().isEmpty())
                                          return tr("A favorite needs a name.");
                                      // Compared with case, unlike key names: "Run" and "run" can
                                      // stand side by side.
                                      if (favorites().contains(name))
                                          return tr("A favorite named %1 exists already.").arg(name);
                                      return QString();
                                  });
    connect(opened(dialog), &QDialog::accepted, this, [this, dialog, path] {
        // Read again at OK, so that favorites stored while the dialog was open are kept.
        QVariantMap all = favorites();
        all.insert(dialog->name(), wide(path.full()));
        userSettings().setValue("favorites", all);
        showFavorites();
        statusBar()->showMessage(tr("Added %1 to the favorites.").arg(wide(path.full())), 5000);
    });
}

void MainWindow::removeFavorite()
{
    auto* dialog = new QInputDialog(this);
    dialog->setObjectName(QStringLiteral("removeFavorite"));
    dialog->setWindowTitle(tr("Remove Favorite"));
    dialog->setLabelText(tr("Select the favorite to remove:"));
    dialog->setComboBoxItems(favorites().keys());
    connect(opened(dialog), &QInputDialog::textValueSelected, this, [this](const QString& name) {
        QVariantMap all = favorites();
        all.remove(name);
        userSettings().setValue("favorites", all);
        showFavorites();
    });
}

void MainWindow::restoreSettings()
{
    QSettings settings = userSettings();
    // With nothing stored the array is empty and the restore calls leave the layout as set by the
    // constructor.
    restoreGeometry(settings.value("window/geometry").toByteArray());
    mSplitter->restoreState(settings.value("window/splitter").toByteArray());
    const QString last = settings.value("lastKey").toString();
    // goTo() answers false for a last key that is gone, though it has selected the nearest
    // ancestor; the window then starts at the user hive instead.
    if (last.isEmpty() || !goTo(last))
        goTo(QStringLiteral("HKEY_CURRENT_USER"));
}

void MainWindow::saveSettings() const
{
    QSettings settings = userSettings();
    settings.setValue("window/geometry", saveGeometry());
    settings.setValue("window/splitter", mSplitter->saveState());
    settings.setValue("lastKey", wide(currentKey().full()));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    cancelFind();
    saveSettings();
    event->accept();
}

// ---- Navigation ------------------------------------------------------------------------------

vreg::KeyPath MainWindow::currentKey() const
{
    return mKeyModel->keyPath(mKeys->currentIndex());
}

std::optional<std::wstring> MainWindow::currentValue() const
{
    const QModelIndex index = mValues->currentIndex();
    const ValueRow* row = mValueModel->row(index.row());
    // Being current is not enough: the row must be selected too, so that a cleared selection means
    // no value. The starting point of a search and the choice between key and value depend on
    // this.
    if (!index.isValid() || !row || !mValues->selectionModel()->isRowSelected(index.row(), {}))
        return std::nullopt;
    return row->value.name;
}

// Selects the key at path, or its deepest existing ancestor, and says whether path itself exists.
// Setting the current index runs showKey() through currentChanged, so the values are loaded by the
// time this returns; if the index is current already no signal comes and the list stays as it was.
bool MainWindow::goTo(const vreg::KeyPath& path)
{
    bool exists = false;
    const QModelIndex index = mKeyModel->find(path, &exists);
    if (!index.isValid())
        return false;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) mKeys->expand(up);
    mKeys->setCurrentIndex(index);
    mKeys->scrollTo(index);
    return exists;
}

bool MainWindow::goTo(const QString& text)
{
    QString typed = text.trimmed();
    // At least two characters, or a lone quote would count as both the opening and the closing
    // one.
    if (typed.size() >= 2 && typed.startsWith('"') && typed.endsWith('"'))
        typed = typed.mid(1, typed.size() - 2);
    // "Computer\HKCU\Software" in quotes loses the quotes above and then nine characters here, the
    // eight of Computer and the backslash, which leaves HKCU\Software.
    if (typed.startsWith(QLatin1String("Computer\\"), Qt::CaseInsensitive))
        typed = typed.mid(9);
    std::string error;
    const auto path = vreg::parseKeyPath(typed.toStdString(), &error);
    if (!path) {
        statusBar()->showMessage(tr("Not a key path: %1").arg(QString::fromStdString(error)), 10000);
        return false;
    }
    if (!goTo(*path)) {
        statusBar()->showMessage(
            tr("The key %1 does not exist; showing the nearest key that does.").arg(wide(path->full())), 10000);
        return false;
    }
    return true;
}

bool MainWindow::selectValue(const std::wstring& name)
{
    const int row = mValueModel->rowOf(name);
    if (row < 0)
        return false;
    const QModelIndex index = mValueModel->index(row, 0);
    mValues->setCurrentIndex(index);
    mValues->scrollTo(index);
    return true;
}

void MainWindow::showKey()
{
    const vreg::KeyPath path = currentKey();
    mAddress->setText(wide(path.full()));
    mValueModel->load(path);
    updateStatus();
    updateActions();
}

void MainWindow::reloadValues(const std::optional<std::wstring>& select)
{
    mValueModel->load(currentKey());
    // Selected by name, as a reload may have moved the row.
    if (select)
        selectValue(*select);
    updateStatus();
    updateActions();
}

bool MainWindow::currentKeyWritable() const
{
    const vreg::KeyPath path = currentKey();
    std::string error;
    // A null root, as when no key is selected, counts as not writable.
    return path.root != nullptr && vreg::requireWritable(path, &error);
}

void MainWindow::updateActions()
{
    const bool writable = currentKeyWritable();
    for (const char* name : kEditActions) action(name)->setEnabled(writable);
}

void MainWindow::updateStatus()
{
    const int count = mValueModel->storedCount();
    mCountLabel->setText(count == 1 ? tr("1 value") : tr("%1 values").arg(count));
    mReadOnly = currentKey().root == HKEY_LOCAL_MACHINE && !vreg::machineHiveWritable();
    mReadOnlyNote->setVisible(mReadOnly && statusBar()->currentMessage().isEmpty());
}

QString MainWindow::statusNote() const
{
    QStringList parts;
    if (mReadOnly)
        parts << mReadOnlyNote->text();
    parts << mCountLabel->text() << mHivesLabel->toolTip();
    return parts.join(QStringLiteral(" | "));
}

// ---- Saving and reporting ------------------------------------------------------------------------

void MainWindow::report(const QString& title, const QString& message)
{
    // Kept in the bar too, where it can still be read after the box is closed. The box does not
    // block, so a caller that returns report(...) has finished before the user answers.
    statusBar()->showMessage(message, 15000);
    auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Ok, this);
    opened(box);
}

bool MainWindow::mayChangeKey(const vreg::KeyPath& path, const QString& refusalAtRoot)
{
    // Both refusals report themselves, the read-only one first, so the caller has nothing to add
    // and just returns.
    if (!mayChange(path))
        return false;
    if (!path.subkey.empty())
        return true;
    report(tr("Not possible"), refusalAtRoot);
    return false;
}

// Asks with Yes and No (No the default) and runs yes on Yes; the window stays usable meanwhile.
void MainWindow::confirm(const QString& title, const QString& question, std::function<void()> yes)
{
    auto* box = new QMessageBox(QMessageBox::Warning, title, question, QMessageBox::Yes | QMessageBox::No, this);
    box->setDefaultButton(QMessageBox::No);
    // yes runs from the event loop after the caller has returned, so it must hold copies of the
    // caller's locals, as in deleteKey().
    connect(opened(box), &QMessageBox::buttonClicked, this, [box, yes = std::move(yes)](QAbstractButton* button) {
        if (box->standardButton(button) == QMessageBox::Yes)
            yes();
    });
}

bool MainWindow::mayChange(const vreg::KeyPath& path)
{
    std::string error;
    if (vreg::requireWritable(path, &error))
        return true;
    report(tr("Read-only hive"), QString::fromStdString(error));
    return false;
}

// Sets *key in either case: to the opened handle, or to an empty OpenKey that takes the place of
// whatever it held.
LONG MainWindow::openForWrite(const vreg::KeyPath& path, vreg::OpenKey* key) const
{
    HKEY handle = nullptr;
    const LONG result = RegOpenKeyExW(path.root, path.subkey.c_str(), 0, KEY_ALL_ACCESS, &handle);
    *key = vreg::OpenKey(result == ERROR_SUCCESS ? handle : nullptr);
    return result;
}

bool MainWindow::saved(HKEY key, const QString& what)
{
    // The edits so far changed the hive in memory; this writes it to its file. Callers go on and
    // refresh after a failure too, since the change is in force either way.
    const LONG result = RegFlushKey(key);
    if (result == ERROR_SUCCESS) {
        statusBar()->showMessage(tr("Saved: %1").arg(what), 5000);
        return true;
    }
    report(tr("Not saved"), tr("%1 could not be saved to the hive file: %2. The change stays in memory and "
                               "the next save tries again.")
                                .arg(what, words(result)));
    return false;
}

// ---- Editing --------------------------------------------------------------------------------------

bool MainWindow::valuesHaveFocus() const
{
    const QWidget* focus = QApplication::focusWidget();
    // With the tree focused a key is meant, with the value list a value. With the focus elsewhere,
    // as in the address bar, a selected value wins over the key.
    return focus == mValues || (focus != mKeys && currentValue().has_value());
}

void MainWindow::newKey()
{
    // The handlers below use this copy, not currentKey(): a refresh can move the selection while
    // the dialog is open.
    const vreg::KeyPath parent = currentKey();
    if (!mayChange(parent))
        return;
    auto exists = [parent](const QString& name) { return keyExists(parent.child(name.toStdWString())); };
    auto* dialog = new NameDialog(this, tr("New Key"), tr("Key &name:"), freshName(tr("New Key"), exists),
                                  [parent, exists](const QString& name) {
                                      QString error = keyNameError(name);
                                      if (error.isEmpty() && exists(name))
                                          error = tr("A key named %1 exists already.").arg(name);
                                      return error;
                                  });
    connect(opened(dialog), &QDialog::accepted, this, [this, dialog, parent] {
        const vreg::KeyPath path = parent.child(dialog->name().toStdWString());
        vreg::OpenKey key;
        const LONG created = vreg::createKey(path, &key);
        if (created != ERROR_SUCCESS)
            return report(tr("Key not created"), tr("Cannot create %1: %2").arg(wide(path.full()), words(created)));
        saved(key.get(), wide(path.full()));
        // find() does not read a key twice, so without this refresh a parent already expanded
        // would not show the new key to goTo().
        mKeyModel->refresh(mKeyModel->find(parent));
        goTo(path);
        const std::string slash = vreg::slashSeparatorNote(path);
        if (!slash.empty())
            statusBar()->showMessage(QString::fromStdString(slash), 15000);
    });
}

void MainWindow::newValue(DWORD type)
{
    const vreg::KeyPath path = currentKey();
    if (!mayChange(path))
        return;
    auto exists = [path](const QString& name) {
        vreg::OpenKey key;
        vreg::Value value;
        return vreg::openKey(path, &key) == ERROR_SUCCESS &&
               vreg::readValue(key.get(), name.toStdWString(), &value) == ERROR_SUCCESS;
    };
    vreg::Value value = emptyValue(type);
    value.name = freshName(tr("New Value"), exists).toStdWString();
    auto* dialog = new ValueDialog(this, value, true, [exists](const QString& name) {
        QString error = valueNameError(name);
        if (error.isEmpty() && exists(name))
            error = tr("A value named %1 exists already.").arg(name);
        return error;
    });
    connect(opened(dialog), &QDialog::accepted, this,
            [this, dialog, path] { writeAcceptedValue(path, dialog->value()); });
}

// Writes what a ValueDialog accepted, for new and modified values alike. result carries a failed
// open past the write to the one report. The list is reloaded even if the flush fails, because the
// value has changed in memory.
void MainWindow::writeAcceptedValue(const vreg::KeyPath& path, const vreg::Value& value)
{
    vreg::OpenKey key;
    LONG result = openForWrite(path, &key);
    if (result == ERROR_SUCCESS)
        result = vreg::writeValue(key.get(), value);
    if (result != ERROR_SUCCESS)
        return report(tr("Value not written"),
                      tr("Cannot write %1: %2").arg(displayName(value.name), words(result)));
    saved(key.get(), displayName(value.name));
    reloadValues(value.name);
}

void MainWindow::modifyValue()
{
    const auto name = currentValue();
    const vreg::KeyPath path = currentKey();
    if (!name || !mayChange(path))
        return;
    const ValueRow* row = mValueModel->row(mValueModel->rowOf(*name));
    // A default value that is shown but not set has no data to edit, so the dialog starts from an
    // empty REG_SZ, and OK creates the value. The row's name is put on it in both cases.
    vreg::Value value = row->notSet ? emptyValue(REG_SZ) : row->value;
    value.name = row->value.name;
    auto* dialog = new ValueDialog(this, value, false);
    connect(opened(dialog), &QDialog::accepted, this,
            [this, dialog, path] { writeAcceptedValue(path, dialog->value()); });
}

void MainWindow::renameSelected()
{
    if (valuesHaveFocus() && currentValue())
        renameValue();
    else
        renameKey();
}

void MainWindow::deleteSelected()
{
    if (valuesHaveFocus() && currentValue())
        deleteValue();
    else
        deleteKey();
}

void MainWindow::renameValue()
{
    const auto name = currentValue();
    const vreg::KeyPath path = currentKey();
    if (!name || !mayChange(path))
        return;
    if (*name == L"@")
        return report(tr("Cannot rename"), tr("The default value has no name to change."));
    const std::wstring old = *name;
    auto* dialog =
        new NameDialog(this, tr("Rename Value"), tr("Value &name:"), wide(old), [this, old](const QString& typed) {
            QString error = valueNameError(typed);
            // A change of case alone passes the check, because the list would otherwise report the
            // value's own name as taken.
            if (error.isEmpty() && !sameName(typed.toStdWString(), old) &&
                mValueModel->rowOf(typed.toStdWString()) >= 0)
                error = tr("A value named %1 exists already.").arg(typed);
            return error;
        });
    connect(opened(dialog), &QDialog::accepted, this, [this, dialog, path, old] {
        const std::wstring renamed = dialog->name().toStdWString();
        if (sameName(renamed, old))
            return;  // names are matched without case: nothing to change
        vreg::OpenKey key;
        vreg::Value value;
        // A value is renamed by copying it to the new name and then deleting the old one. In this
        // order a failed write leaves the old value in place; after a failed delete both names
        // exist. A step is skipped once an earlier one has failed.
        LONG result = openForWrite(path, &key);
        if (result == ERROR_SUCCESS)
            result = vreg::readValue(key.get(), old, &value);
        value.name = renamed;
        if (result == ERROR_SUCCESS)
            result = vreg::writeValue(key.get(), value);
        if (result == ERROR_SUCCESS)
            result = RegDeleteValueW(key.get(), old.c_str());
        if (result != ERROR_SUCCESS)
            return report(tr("Value not renamed"), tr("Cannot rename %1: %2").arg(wide(old), words(result)));
        saved(key.get(), wide(renamed));
        reloadValues(renamed);
    });
}

void MainWindow::renameKey()
{
    const vreg::KeyPath path = currentKey();
    if (!mayChangeKey(path, tr("A hive's root cannot be renamed.")))
        return;
    const vreg::KeyPath parent = parentOf(path);
    const std::wstring old = lastName(path);
    auto* dialog =
        new NameDialog(this, tr("Rename Key"), tr("Key &name:"), wide(old), [parent, old](const QString& typed) {
            QString error = keyNameError(typed);
            if (error.isEmpty() && typed.contains(u'/'))
                error = tr("A renamed key keeps its place: \"/\" separates keys here, so it cannot stand in the name.");
            if (error.isEmpty() && !sameName(typed.toStdWString(), old) &&
                keyExists(parent.child(typed.toStdWString())))
                error = tr("A key named %1 exists already.").arg(typed);
            return error;
        });
    connect(opened(dialog), &QDialog::accepted, this, [this, dialog, path, parent, old] {
        const std::wstring renamed = dialog->name().toStdWString();
        if (sameName(renamed, old))
            return;
        const vreg::KeyPath target = parent.child(renamed);
        const LONG result = RegRenameKey(path.root, path.subkey.c_str(), renamed.c_str());
        if (result != ERROR_SUCCESS)
            return report(tr("Key not renamed"),
                          tr("Cannot rename %1 to %2: %3").arg(wide(path.full()), wide(renamed), words(result)));
        // The parent is opened for saved() to flush through, as the path that was renamed no
        // longer exists.
        vreg::OpenKey key;
        openForWrite(parent, &key);
        saved(key.get(), wide(target.full()));
        mKeyModel->refresh(mKeyModel->find(parent));
        goTo(target);
    });
}

void MainWindow::deleteKey()
{
    const vreg::KeyPath path = currentKey();
    if (!mayChangeKey(path, tr("A hive's root cannot be deleted.")))
        return;
    vreg::TreeCount count;
    vreg::countKeyTree(path, &count);
    const QString question = tr("Delete the key %1 with its %2 subkey(s) and %3 value(s)? This cannot be undone.")
                                 .arg(wide(path.full()))
                                 .arg(count.subkeys)
                                 .arg(count.values);
    confirm(tr("Confirm Key Delete"), question, [this, path] {
        const vreg::KeyPath parent = parentOf(path);
        const LONG result = RegDeleteKeyW(path.root, path.subkey.c_str());
        if (result != ERROR_SUCCESS)
            return report(tr("Key not deleted"), tr("Cannot delete %1: %2").arg(wide(path.full()), words(result)));
        vreg::OpenKey key;
        // The deleted key cannot be opened any more, so the flush goes through its parent, which
        // is selected afterwards.
        openForWrite(parent, &key);
        saved(key.get(), tr("deletion of %1").arg(wide(path.full())));
        mKeyModel->refresh(mKeyModel->find(parent));
        goTo(parent);
    });
}

void MainWindow::deleteValue()
{
    const auto name = currentValue();
    const vreg::KeyPath path = currentKey();
    if (!name || !mayChange(path))
        return;
    const ValueRow* row = mValueModel->row(mValueModel->rowOf(*name));
    // The row is shown though nothing is stored, so there is nothing to delete.
    if (row->notSet)
        return report(tr("Cannot delete"), tr("The default value is not set."));
    const QString question = tr("Delete the value %1 (%2) of %3? This cannot be undone.")
                                 .arg(displayName(*name), typeName(row->value.type), wide(path.full()));
    const int rowNumber = mValueModel->rowOf(*name);
    confirm(tr("Confirm Value Delete"), question, [this, path, name = *name, rowNumber] {
        vreg::OpenKey key;
        LONG result = openForWrite(path, &key);
        if (result == ERROR_SUCCESS)
            result = vreg::deleteValue(key.get(), name);
        if (result != ERROR_SUCCESS)
            return report(tr("Value not deleted"), tr("Cannot delete %1: %2").arg(displayName(name), words(result)));
        saved(key.get(), tr("deletion of %1").arg(displayName(name)));
        reloadValues(std::nullopt);
        // The value that moves up into the deleted row is selected; after deleting the last of 5
        // rows, min(4, 3) picks the new last row.
        const int next = std::min(rowNumber, mValueModel->rowCount() - 1);
        if (const ValueRow* row = mValueModel->row(next))
            selectValue(row->value.name);
    });
}

// ---- Import and export ---------------------------------------------------------------------------

void MainWindow::chooseImportFile()
{
    auto* dialog = new QFileDialog(this, tr("Import Registry File"), QDir::homePath(),
                                   tr("Registration files (*.reg);;All files (*)"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(opened(dialog), &QFileDialog::fileSelected, this, [this](const QString& file) { importFrom(file); });
}

void MainWindow::chooseExportFile(bool branchOnly)
{
    auto* dialog = new QFileDialog(this, branchOnly ? tr("Export Branch") : tr("Export Registry File"),
                                   QDir::homePath(), tr("Registration files (*.reg);;All files (*)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("reg"));
    connect(opened(dialog), &QFileDialog::fileSelected, this,
            [this, branchOnly](const QString& file) { exportTo(file, branchOnly); });
}

bool MainWindow::importFrom(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        report(tr("Import failed"), tr("Cannot read %1: %2").arg(file, in.errorString()));
        return false;
    }
    const QByteArray bytes = in.readAll();
    vreg::TransferError error;
    std::size_t moved = 0;
    bool imported = false;
    // Runs the import to its end before it returns, so the lambda can hand back imported and error
    // by reference.
    withTransferProgress(tr("Importing %1...").arg(file), &moved, [&](const vreg::TransferTick& tick) {
        imported = vreg::importRegFile(bytes.toStdString(), vreg::requireWritable, &error, tick);
    });
    // Looked at before imported, because the two ends differ: a cancelled import has already
    // changed some values, which are flushed and shown, while a refused one has changed nothing.
    if (error.cancelled) {
        saved(HKEY_CURRENT_USER, tr("the user hive"));
        if (vreg::machineHiveWritable())
            saved(HKEY_LOCAL_MACHINE, tr("the machine hive"));
        refreshAll();
        statusBar()->showMessage(
            tr("Import of %1 cancelled after %2 values; the values imported before stay.").arg(file).arg(moved), 15000);
        return false;
    }
    if (!imported) {
        report(tr("Import failed"), tr("%1, line %2: %3. Nothing was imported.")
                                        .arg(file)
                                        .arg(error.line)
                                        .arg(QString::fromStdString(error.message)));
        return false;
    }
    bool ok = saved(HKEY_CURRENT_USER, tr("the user hive"));
    // The file may have touched both hives, so both are flushed. saved() stands before ok, or the
    // && would skip the second flush after a failed first.
    if (vreg::machineHiveWritable())
        ok = saved(HKEY_LOCAL_MACHINE, tr("the machine hive")) && ok;
    refreshAll();
    statusBar()->showMessage(tr("Imported %1 (%2 values).").arg(file).arg(moved), 10000);
    return ok;
}

bool MainWindow::exportTo(const QString& file, bool branchOnly)
{
    std::vector<vreg::KeyPath> roots;
    if (branchOnly) {
        roots.push_back(currentKey());
    } else {
        for (const char* root : {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"}) {
            std::string ignored;
            roots.push_back(*vreg::parseKeyPath(root, &ignored));
        }
    }
    // The header goes in once; what exportKeyTree() returns starts with one of its own, which is
    // cut off below.
    std::wstring all = vreg::regFileHeader();
    for (const vreg::KeyPath& root : roots) {
        std::wstring text;
        vreg::ExportReport exported;
        std::size_t moved = 0;
        LONG result = ERROR_SUCCESS;
        withTransferProgress(tr("Exporting to %1...").arg(file), &moved, [&](const vreg::TransferTick& tick) {
            result = vreg::exportKeyTree(root, &text, tick, &exported);
        });
        // No file has been opened yet, so an older export of that name is untouched.
        if (exported.cancelled) {
            statusBar()->showMessage(tr("Export cancelled: %1 was not written.").arg(file), 15000);
            return false;
        }
        // For a branch the same result is reported as a failure, since the key asked for is
        // missing.
        if (result == ERROR_FILE_NOT_FOUND && !branchOnly)
            continue;  // a hive with nothing in it
        if (result != ERROR_SUCCESS) {
            report(tr("Export failed"), tr("Cannot read %1: %2").arg(wide(root.full()), words(result)));
            return false;
        }
        all += text.substr(vreg::regFileHeader().size());
    }
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a write that fails
    // leaves an existing file as it was.
    QSaveFile out(file);
    const std::string bytes = vreg::regFileBytes(all);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) ||
        !out.commit()) {
        report(tr("Export failed"), tr("Cannot write %1: %2").arg(file, out.errorString()));
        return false;
    }
    statusBar()->showMessage(tr("Exported to %1.").arg(file), 10000);
    return true;
}

void MainWindow::withTransferProgress(const QString& what, std::size_t* moved,
                                      const std::function<void(const vreg::TransferTick&)>& transfer)
{
    QProgressDialog progress(what, tr("Cancel"), 0, 0, this);
    progress.setObjectName(QStringLiteral("transferProgress"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(mTransferProgressDelay);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The transfer calls this as it goes, and false asks it to stop. ++*moved raises the caller's
    // count, which ends up in its message. Events run at every 500th call, so a click on Cancel
    // takes effect at the next multiple of 500: one made after call 620 is seen at 1000.
    transfer([&progress, moved] {
        if (++*moved % 500 == 0) {
            progress.setValue(0);  // shows the window once the delay has passed
            // Queued notifications and timers are run here too, so other handlers of this window
            // can run in the middle of a transfer.
            QCoreApplication::processEvents();
        }
        return !progress.wasCanceled();
    });
    QApplication::restoreOverrideCursor();
}

// ---- Refreshing ------------------------------------------------------------------------------------

void MainWindow::refreshAll()
{
    // Remembered first, since removing rows can move the selection to another key.
    const vreg::KeyPath path = currentKey();
    const auto value = currentValue();
    mKeyModel->refresh();
    if (!path.root || !(mKeyModel->keyPath(mKeys->currentIndex()).full() == path.full()))
        goTo(path);  // the key went: the nearest key that is left
    // Called even when the key is still selected: no currentChanged comes then, and its values may
    // have changed.
    reloadValues(value);
}

void MainWindow::refreshKey(const vreg::KeyPath& path)
{
    const vreg::KeyPath current = currentKey();
    // rfind(x, 0) == 0 tests for a beginning, here without case. A hive's root has an empty
    // subkey, with which any other begins, so a change in the hive on view refreshes tree and
    // values, and one in the other hive just that hive's rows.
    if (current.root == path.root && vreg::upperWide(current.subkey).rfind(vreg::upperWide(path.subkey), 0) == 0)
        refreshAll();  // the tree as well
    else
        mKeyModel->refresh(mKeyModel->find(path));
}

void MainWindow::notified(void* context)
{
    // The library's thread. The watch is armed again at once, here, so that a change saved by
    // another process before the window's thread gets to it is not missed; the listing keeps
    // the handle open and the window alive meanwhile.
    const std::lock_guard<std::mutex> lock(gWatchesLock);
    // context may point to a watch that is gone, so it is looked up as a bare address and used as
    // a HiveWatch only after that.
    if (gWatches.count(context) == 0)
        return;
    auto* hive = static_cast<HiveWatch*>(context);
    const LONG armed = arm(*hive);
    MainWindow* window = hive->window;
    const int root = hive->root;
    // Just the window, the row and the result go along, so the queued call does not read the watch
    // after the lock is released. Widgets may be touched in the window's thread only, hence the
    // queue.
    QMetaObject::invokeMethod(
        window, [window, root, armed] { window->hiveChanged(root, armed); }, Qt::QueuedConnection);
}

// Needs gWatchesLock held, as both callers do. The library hands &hive back to notified(), so the
// entry must stay where it is until its handle is closed.
LONG MainWindow::arm(HiveWatch& hive)
{
    return VarnothRegNotifyChange(hive.handle, BOOL(1), REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                  &MainWindow::notified, &hive);
}

void MainWindow::hiveChanged(int root, LONG armed)
{
    // Failure to arm again does not undo this notification: the change that came is still shown.
    if (armed != ERROR_SUCCESS)
        statusBar()->showMessage(
            tr("Changes made elsewhere are no longer shown at once (%1); F5 reads them.").arg(words(armed)), 15000);
    mChanged[std::size_t(root)] = true;
    // A running timer is not restarted, so a steady stream of changes gives one refresh per
    // mLiveDelay instead of putting it off without end.
    if (!mLiveTimer->isActive())
        mLiveTimer->start(mLiveDelay);
}

void MainWindow::refreshChangedHives()
{
    for (int root = 0; root < int(mChanged.size()); ++root) {
        // The mark is cleared before the refresh, so that a change reported afterwards sets it
        // again and is not lost.
        if (std::exchange(mChanged[std::size_t(root)], false))
            refreshKey(mKeyModel->keyPath(mKeyModel->index(root, 0)));
    }
}

// ---- Find -------------------------------------------------------------------------------------------

void MainWindow::openFind()
{
    auto* dialog = new FindDialog(this);
    connect(opened(dialog), &QDialog::accepted, this, [this, dialog] { startFind(dialog->options()); });
}

void MainWindow::findNext()
{
    // The walk begins after the key and value selected now, which after a hit is the hit itself;
    // so F3 repeated goes from match to match.
    if (mLastFind)
        startFind(*mLastFind);
    else
        openFind();
}

bool MainWindow::searching() const
{
    return mSearch && mSearch->running();
}

void MainWindow::cancelFind()
{
    // Sets a flag; the search ends at its next slice and reports through searchFinished().
    if (searching())
        mSearch->cancel();
}

// A small window with a busy bar and Cancel; the walk itself runs in slices from the event loop.
void MainWindow::buildFindProgress()
{
    // Kept and shown again for later searches, so it is not given WA_DeleteOnClose as opened()
    // would.
    mFindProgress = new QDialog(this);
    mFindProgress->setObjectName(QStringLiteral("findProgress"));
    mFindProgress->setWindowTitle(tr("Find"));
    mFindProgress->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(mFindProgress);
    mFindProgressLabel = new QLabel(tr("Searching the registry..."), mFindProgress);
    layout->addWidget(mFindProgressLabel);
    auto* bar = new QProgressBar(mFindProgress);
    bar->setRange(0, 0);
    layout->addWidget(bar);
    auto* cancel = new QPushButton(tr("Cancel"), mFindProgress);
    cancel->setObjectName(QStringLiteral("cancel"));
    layout->addWidget(cancel, 0, Qt::AlignRight);
    connect(cancel, &QPushButton::clicked, this, [this] { cancelFind(); });
    connect(mFindProgress, &QDialog::rejected, this, [this] { cancelFind(); });
}

void MainWindow::startFind(const FindOptions& options)
{
    if (searching())
        return;
    mLastFind = options;
    // A search object is good for one walk, so each start makes a new one, from the current key
    // and, if one is selected, after the current value.
    mSearch = std::make_unique<KeySearch>(options, currentKey(), currentValue());
    if (!mFindProgress)
        buildFindProgress();
    mFindProgress->hide();
    KeySearch* search = mSearch.get();
    connect(search, &KeySearch::progress, this, [this](std::size_t keys) {
        mFindProgressLabel->setText(tr("Searching the registry... %1 keys so far").arg(keys));
    });
    connect(search, &KeySearch::finished, this, &MainWindow::searchFinished);
    // A search that ends within the delay shows no window. search is the context: once it is
    // deleted the timer call is dropped, and searching() covers the time between its end and its
    // deletion.
    QTimer::singleShot(mFindProgressDelay, search, [this] {
        if (searching())
            mFindProgress->show();
    });
    // No timeout: the text stays until searchFinished() puts another in its place.
    statusBar()->showMessage(tr("Searching for \"%1\"...").arg(options.text));
    search->start();
}

void MainWindow::searchFinished(const std::optional<SearchHit>& hit, bool cancelled)
{
    mFindProgress->hide();
    const std::size_t keys = mSearch ? mSearch->keysSearched() : 0;
    // The signal comes from a method of this very object, so it must not be deleted here; the
    // event loop does that later. mSearch is empty afterwards, and a new search can start.
    if (mSearch)
        mSearch.release()->deleteLater();
    if (cancelled) {
        statusBar()->showMessage(tr("Search cancelled after %1 keys.").arg(keys), 10000);
        return;
    }
    if (!hit) {
        statusBar()->showMessage(tr("Finished searching the registry: no more matches."), 15000);
        return;
    }
    goTo(hit->key);
    if (hit->value && selectValue(*hit->value)) {
        mValues->setFocus();
    } else {
        // For a match in a key name no value may stay selected: currentValue() is then empty, and
        // the next search starts with the key's first value and not after an old selection.
        mValues->clearSelection();
        mValues->setCurrentIndex({});
        mKeys->setFocus();
    }
    statusBar()->showMessage(tr("Found in %1").arg(wide(hit->key.full())), 10000);
}

}  // namespace vregedit
