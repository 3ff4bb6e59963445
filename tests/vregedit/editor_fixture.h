// The editor's window on hives in a temporary folder, driven with simulated keys and clicks. What
// reached the hive files is read back by a separate process (vreg export), so every check sees
// the file after a reload, not the editor's memory.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QTemporaryDir>
#include <QTreeView>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "main_window.h"
#include "reg_file.h"
#include "value_list_model.h"

namespace editor_test {

using Values = std::map<std::wstring, vreg::Value>;  // by upper-cased name, "@" for the default

class Editor : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString path(const QString& name) const { return mDir.path() + "/" + name; }

    // Imports .reg text (the 5.00 header is added) into the hives through vreg, machine hive
    // included, before the window is opened.
    void seed(const QString& body);
    vregedit::MainWindow& open();
    // Runs vreg with arguments on the test's hives, as another process; its exit code.
    int vreg(const QStringList& arguments);

    // The values of key as they are on disk now; nullopt when the key is not there.
    std::optional<Values> onDisk(const QString& key);
    QByteArray hiveBytes() const;  // the user delta and the machine hive, for "nothing changed"

    // The dialog the window shows now, of type T (nullptr when none is open).
    template <typename T>
    T* shown() const;
    void clickOk(QDialog* dialog);
    // A mouse click once the widget's window is on screen (a click on a window not yet laid
    // out misses).
    void click(QWidget* widget);
    void answer(bool yes);   // the confirmation box that is open
    QString messageShown();  // the text of the open message box, which is then closed

    void selectValueRow(const std::wstring& name);
    void press(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void typeInto(QWidget* field, const QString& text);
    void waitForSearch();

    QTemporaryDir mDir;
    std::unique_ptr<vregedit::MainWindow> mWindow;
};

template <typename T>
T* Editor::shown() const
{
    if (!mWindow)
        return nullptr;
    for (T* dialog : mWindow->findChildren<T*>()) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

vreg::Value value(DWORD type, const std::vector<unsigned char>& data);
std::vector<unsigned char> textBytes(const std::wstring& text);

}  // namespace editor_test
