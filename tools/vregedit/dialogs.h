// The editing dialogs. Each checks what was typed when OK is pressed and, when it is refused,
// stays open with the reason shown: nothing refused ever reaches the registry.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <functional>
#include <vector>

#include "registry_access.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QTableView;
class QVBoxLayout;

namespace vregedit {

// OK runs problem(); a non-empty answer is shown and the dialog stays open.
class CheckedDialog : public QDialog {
    Q_OBJECT
public:
    explicit CheckedDialog(QWidget* parent);
    void accept() override;
    QString errorText() const;

protected:
    virtual QString problem() = 0;
    QVBoxLayout* body() const { return mBody; }

private:
    QVBoxLayout* mBody;
    QLabel* mError;
};

// A key or value name, for new keys and renames; check says what is wrong with a name, if anything.
class NameDialog : public CheckedDialog {
    Q_OBJECT
public:
    NameDialog(QWidget* parent, const QString& title, const QString& label, const QString& name,
               std::function<QString(const QString&)> check);
    QString name() const;

protected:
    QString problem() override;

private:
    QLineEdit* mName;
    std::function<QString(const QString&)> mCheck;
};

// The bytes of a binary value as a hex editor shows them: eight a row, each as two hexadecimal
// digits, then the row as text (printable ASCII, else "."); the offset of each row in its header.
// Each byte can be typed over; the cell after the last byte takes a new one.
class BinaryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kBytesPerRow = 8;
    static constexpr int kTextColumn = kBytesPerRow;

    explicit BinaryModel(std::vector<unsigned char> bytes, QObject* parent = nullptr);
    const std::vector<unsigned char>& bytes() const { return mBytes; }
    void setBytes(std::vector<unsigned char> bytes);
    void insertByte(std::size_t at);  // a zero byte before at
    void removeByte(std::size_t at);
    // The byte a cell holds (or, just past the last, would take); -1 for the text column.
    std::ptrdiff_t offsetOf(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

signals:
    void bytesChanged();

private:
    void reset(std::vector<unsigned char> bytes);
    std::vector<unsigned char> mBytes;
};

// Creates or changes one value of a given type, with the editor of that type.
class ValueDialog : public CheckedDialog {
    Q_OBJECT
public:
    // With nameEditable false the name is shown but fixed (modifying an existing value);
    // checkName says what is wrong with a new value's name.
    ValueDialog(QWidget* parent, const vreg::Value& value, bool nameEditable,
                std::function<QString(const QString&)> checkName = {});
    vreg::Value value() const { return mResult; }

protected:
    QString problem() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void switchBase(bool hex);
    void addBinaryEditor(QWidget* parent, const vreg::Value& value);
    int numberBits() const;  // of a REG_DWORD or REG_QWORD value

    vreg::Value mResult;
    bool mNameEditable;
    std::function<QString(const QString&)> mCheckName;
    QLineEdit* mName = nullptr;
    QLineEdit* mLine = nullptr;       // REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD
    QPlainTextEdit* mText = nullptr;  // REG_MULTI_SZ, REG_BINARY
    QTableView* mBinary = nullptr;    // REG_BINARY: the hex editor, kept in step with mText
    BinaryModel* mBinaryModel = nullptr;
    bool mSyncing = false;
    QRadioButton* mHex = nullptr;
    QRadioButton* mDecimal = nullptr;
};

struct FindOptions {
    QString text;
    bool keys = true;
    bool values = true;
    bool data = true;
    bool wholeWord = false;
    bool matchCase = false;
};

class FindDialog : public CheckedDialog {
    Q_OBJECT
public:
    explicit FindDialog(QWidget* parent);
    FindOptions options() const;

protected:
    QString problem() override;

private:
    QLineEdit* mText;
    QCheckBox *mKeys, *mValues, *mData, *mWholeWord, *mMatchCase;
};

}  // namespace vregedit
