// The editor's window: the key tree on the left, the selected key's values on the right, the
// address bar above and the hives in use below. Every change goes through the public registry
// interface and is saved (RegFlushKey) as soon as it is made.
#pragma once

#include <QMainWindow>
#include <QVariantMap>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "dialogs.h"
#include "key_search.h"
#include "reg_transfer.h"
#include "registry_access.h"

class QAction;
class QLabel;
class QMenu;
class QLineEdit;
class QDialog;
class QSplitter;
class QTimer;
class QTreeView;

namespace vregedit {

class KeyTreeModel;
class ValueListModel;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Selects the key (expanding the tree down to it); false, with the deepest existing key
    // selected, when it does not exist.
    bool goTo(const vreg::KeyPath& path);
    bool goTo(const QString& text);  // a typed path: HKCU\..., HKEY_LOCAL_MACHINE\...
    bool selectValue(const std::wstring& name);

    vreg::KeyPath currentKey() const;
    std::optional<std::wstring> currentValue() const;
    bool currentKeyWritable() const;

    // File steps of Import, Export and Export Branch, after the file was chosen.
    bool importFrom(const QString& file);
    bool exportTo(const QString& file, bool branchOnly);

    // Reads again the keys shown and the selected key's values, keeping the selection. Change
    // notification calls refreshKey with the key that changed.
    void refreshAll();
    void refreshKey(const vreg::KeyPath& path);
    // How long changes are gathered before the view reads them again (milliseconds).
    void setLiveRefreshDelay(int milliseconds) { mLiveDelay = milliseconds; }

    void startFind(const FindOptions& options);
    bool searching() const;
    void cancelFind();
    // How long a search runs before its progress window shows (milliseconds).
    void setFindProgressDelay(int milliseconds) { mFindProgressDelay = milliseconds; }
    // How long an import or export runs before its window with Cancel shows (milliseconds).
    void setTransferProgressDelay(int milliseconds) { mTransferProgressDelay = milliseconds; }

    QTreeView* keyView() const { return mKeys; }
    QTreeView* valueView() const { return mValues; }
    QLineEdit* addressBar() const { return mAddress; }
    KeyTreeModel* keyModel() const { return mKeyModel; }
    ValueListModel* valueModel() const { return mValueModel; }
    QDialog* findProgress() const { return mFindProgress; }
    QString statusNote() const;  // the read-only note, the value count and the hives
    QAction* action(const QString& name) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildActions();
    void buildMenus();
    void restoreSettings();
    void saveSettings() const;
    void showKey();
    void updateActions();
    void updateStatus();

    void newKey();
    void newValue(DWORD type);
    void modifyValue();
    void renameSelected();
    void deleteSelected();
    void renameKey();
    void renameValue();
    void deleteKey();
    void deleteValue();
    void chooseImportFile();
    void chooseExportFile(bool branchOnly);
    void openFind();
    void buildFindProgress();
    void findNext();
    void searchFinished(const std::optional<SearchHit>& hit, bool cancelled);
    QVariantMap favorites() const;  // name -> key path
    void showFavorites();
    void addFavorite();
    void removeFavorite();

    bool valuesHaveFocus() const;
    bool mayChange(const vreg::KeyPath& path);
    bool mayChangeKey(const vreg::KeyPath& path, const QString& refusalAtRoot);
    void confirm(const QString& title, const QString& question, std::function<void()> yes);
    LONG openForWrite(const vreg::KeyPath& path, vreg::OpenKey* key) const;
    bool saved(HKEY key, const QString& what);
    // Writes a value the user accepted in the value dialog, then shows it selected.
    void writeAcceptedValue(const vreg::KeyPath& path, const vreg::Value& value);
    void report(const QString& title, const QString& message);
    // Runs an import or export with a window that shows after a moment and has Cancel; the
    // transfer gets the tick that counts into moved and answers false once Cancel is pressed.
    void withTransferProgress(const QString& what, std::size_t* moved,
                              const std::function<void(const vreg::TransferTick&)>& transfer);
    void reloadValues(const std::optional<std::wstring>& select);

    // Live view: one subtree watch per hive root. The library calls notified on its own thread,
    // which watches again (watches are one-shot) and hops to the window's thread; there the
    // changes of mLiveDelay are gathered into one refresh.
    struct HiveWatch {
        MainWindow* window = nullptr;
        int root = 0;  // the row of the root in the key tree
        HKEY handle = nullptr;
    };
    static void notified(void* context);
    static LONG arm(HiveWatch& hive);
    void hiveChanged(int root, LONG armed);
    void refreshChangedHives();

    KeyTreeModel* mKeyModel;
    ValueListModel* mValueModel;
    QTreeView* mKeys;
    QTreeView* mValues;
    QSplitter* mSplitter;
    QLineEdit* mAddress;
    QMenu* mFavoritesMenu = nullptr;
    QLabel* mReadOnlyNote;
    bool mReadOnly = false;  // the current key is in the read-only machine hive
    QLabel* mCountLabel;
    QLabel* mHivesLabel;
    QDialog* mFindProgress = nullptr;
    QLabel* mFindProgressLabel = nullptr;
    int mFindProgressDelay = 400;
    int mTransferProgressDelay = 400;
    std::unique_ptr<KeySearch> mSearch;
    std::optional<FindOptions> mLastFind;
    QHash<QString, QAction*> mActions;
    std::vector<HiveWatch> mWatches;  // one per root of the tree, made once: the callbacks hold their addresses
    std::vector<char> mChanged;
    QTimer* mLiveTimer;
    int mLiveDelay = 150;
};

}  // namespace vregedit
