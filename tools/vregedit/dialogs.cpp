/*
 * Builds the modal dialogs that edit names and registry values and collect search options, plus
 * the table model behind the hex editor. A shared base lays out a body, an error line and
 * OK/Cancel; each derived dialog fills the body and overrides problem(), and OK closes the dialog
 * only when problem() returns an empty string. The value dialog works on its own copy of the
 * value, picks its editor from the type's data shape, and writes the input back into that copy
 * during the check. For binary data a table and a hex text field mirror each other through change
 * signals, with one flag stopping the echo.
 */
#include "dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "value_format.h"

namespace vregedit {

CheckedDialog::CheckedDialog(QWidget* parent) : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    // Left empty here and placed first, so whatever a derived constructor adds through body()
    // appears above the error line and the buttons.
    mBody = new QVBoxLayout;
    layout->addLayout(mBody);
    mError = new QLabel(this);
    mError->setObjectName(QStringLiteral("error"));
    mError->setWordWrap(true);
    mError->setStyleSheet(QStringLiteral("color: #b00020"));
    mError->hide();
    layout->addWidget(mError);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CheckedDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CheckedDialog::reject);
    layout->addWidget(buttons);
}

// OK lands here instead of in QDialog::accept(), so a failed check keeps the dialog open with the
// input intact. The label is set on every attempt, which also clears the message of an earlier
// failure.
void CheckedDialog::accept()
{
    const QString error = problem();
    mError->setText(error);
    mError->setVisible(!error.isEmpty());
    if (error.isEmpty())
        QDialog::accept();
}

QString CheckedDialog::errorText() const
{
    return mError->text();
}

NameDialog::NameDialog(QWidget* parent, const QString& title, const QString& label, const QString& name,
                       std::function<QString(const QString&)> check)
    : CheckedDialog(parent), mCheck(std::move(check))
{
    setWindowTitle(title);
    auto* form = new QFormLayout;
    mName = new QLineEdit(name, this);
    mName->setObjectName(QStringLiteral("name"));
    mName->selectAll();
    form->addRow(label, mName);
    body()->addLayout(form);
    resize(380, sizeHint().height());
}

QString NameDialog::name() const
{
    return mName->text();
}

QString NameDialog::problem()
{
    // An empty std::function throws when called, so it is tested first; without a check any name
    // passes, even an empty one.
    return mCheck ? mCheck(mName->text()) : QString();
}

// The data shape decides which of mLine, mText and mBinary get created; the code after the switch
// and problem() depend on that choice.
ValueDialog::ValueDialog(QWidget* parent, const vreg::Value& value, bool nameEditable,
                         std::function<QString(const QString&)> checkName)
    : CheckedDialog(parent), mResult(value), mNameEditable(nameEditable), mCheckName(std::move(checkName))
{
    setWindowTitle(tr("Edit %1").arg(typeName(value.type)));
    auto* form = new QFormLayout;
    // A fixed name is shown in its display form, which may differ from the stored one. That is why
    // problem() reads this field back only when the name is editable.
    mName = new QLineEdit(nameEditable ? QString::fromStdWString(value.name) : displayName(value.name), this);
    mName->setObjectName(QStringLiteral("name"));
    mName->setReadOnly(!nameEditable);
    form->addRow(tr("Value &name:"), mName);
    body()->addLayout(form);

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    switch (vreg::shapeOf(value.type)) {
        case vreg::DataShape::Text:
            mLine = new QLineEdit(stringText(value), this);
            form->addRow(tr("Value &data:"), mLine);
            break;
        case vreg::DataShape::Strings:
            mText = new QPlainTextEdit(stringsOf(value).join(QLatin1Char('\n')), this);
            form->addRow(tr("Value &data\n(one string a line):"), mText);
            break;
        case vreg::DataShape::Number: {
            // Data that numberOf() cannot read as a number is shown as 0.
            const auto number = numberOf(value).value_or(0);
            mLine = new QLineEdit(QString::number(number, 16), this);
            mLine->setFont(fixed);
            form->addRow(tr("Value &data:"), mLine);
            auto* base = new QGroupBox(tr("Base"), this);
            auto* baseLayout = new QHBoxLayout(base);
            mHex = new QRadioButton(tr("&Hexadecimal"), base);
            mHex->setObjectName(QStringLiteral("hex"));
            mDecimal = new QRadioButton(tr("D&ecimal"), base);
            mDecimal->setObjectName(QStringLiteral("decimal"));
            // Checked before the connect below. Otherwise switchBase(true) would run at once and
            // take the hex text for decimal: 16, shown as "10", would be read as ten and rewritten
            // as "a".
            mHex->setChecked(true);
            baseLayout->addWidget(mHex);
            baseLayout->addWidget(mDecimal);
            form->addRow(QString(), base);
            // The two buttons exclude each other, so choosing either one toggles mHex and this
            // single connection covers both directions.
            connect(mHex, &QRadioButton::toggled, this, &ValueDialog::switchBase);
            break;
        }
        case vreg::DataShape::Bytes:
            addBinaryEditor(this, value);
            form->addRow(tr("Value &data:"), mBinary);
            form->addRow(tr("As &text\n(hex bytes):"), mText);
            break;
    }
    if (mLine)
        mLine->setObjectName(QStringLiteral("data"));
    if (mText)
        mText->setObjectName(QStringLiteral("data"));
    // An editable name gets the focus first; otherwise the data field does, which for binary data
    // is the hex text and not the table.
    QWidget* focus = nameEditable ? static_cast<QWidget*>(mName) : mLine ? static_cast<QWidget*>(mLine) : mText;
    focus->setFocus();
    if (mLine && !nameEditable)
        mLine->selectAll();
    resize(mText ? 460 : 420, sizeHint().height());
}

// The hex editor and the hex text show the same bytes: a change in either is shown in the other
// (text that does not parse yet leaves the editor as it was).
void ValueDialog::addBinaryEditor(QWidget* parent, const vreg::Value& value)
{
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mBinaryModel = new BinaryModel(value.data, this);
    mBinary = new QTableView(parent);
    mBinary->setObjectName(QStringLiteral("binary"));
    mBinary->setModel(mBinaryModel);
    mBinary->setFont(fixed);
    mBinary->verticalHeader()->setFont(fixed);
    mBinary->horizontalHeader()->setMinimumSectionSize(10);
    mBinary->resizeColumnsToContents();
    mBinary->horizontalHeader()->setStretchLastSection(true);
    mBinary->setMinimumSize(420, 160);
    mBinary->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                             QAbstractItemView::EditKeyPressed);
    // Key presses reach eventFilter() before the table can treat them as the start of a cell edit.
    mBinary->installEventFilter(this);
    mText = new QPlainTextEdit(hexText(value.data), parent);
    mText->setFont(fixed);
    mText->setMaximumHeight(70);
    mText->setPlaceholderText(tr("hexadecimal bytes, for example: 00 1f a0"));
    connect(mBinaryModel, &BinaryModel::bytesChanged, this, [this] {
        // exchange() sets the flag and returns its old value. If it was already set, this change
        // came from the text field, and rewriting the text would reformat it and move the cursor
        // while the user types.
        if (std::exchange(mSyncing, true))
            return;
        mText->setPlainText(hexText(mBinaryModel->bytes()));
        mSyncing = false;
    });
    connect(mText, &QPlainTextEdit::textChanged, this, [this] {
        const Parsed parsed = parseHexBytes(mText->toPlainText());
        // The error test must come first: it short-circuits, so a failed parse leaves mSyncing
        // alone. The other way round, one bad digit would leave the flag set and stop all further
        // syncing.
        if (!parsed.error.isEmpty() || std::exchange(mSyncing, true))
            return;
        mBinaryModel->setBytes(parsed.data);
        mSyncing = false;
    });
}

// In the hex editor, Delete takes out the current byte and Insert puts a zero byte before it.
bool ValueDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == mBinary && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // -1 when there is no current cell or it is in the text column. The blank cell after the
        // last byte gives the size itself: nothing to delete there, but Insert appends a zero.
        // Backspace acts like Delete.
        const std::ptrdiff_t at = mBinaryModel->offsetOf(mBinary->currentIndex());
        if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && at >= 0 &&
            std::size_t(at) < mBinaryModel->bytes().size()) {
            mBinaryModel->removeByte(std::size_t(at));
            return true;
        }
        if (key == Qt::Key_Insert && at >= 0) {
            mBinaryModel->insertByte(std::size_t(at));
            return true;
        }
    }
    return CheckedDialog::eventFilter(watched, event);
}

// Width of the number in bits, for example 32 for a type of 4 bytes. The lookup result is used
// without a test, so call this only for types in the value type table; the callers here do so for
// Number shapes.
int ValueDialog::numberBits() const
{
    return int(vreg::findValueType(mResult.type)->width * 8);
}

// The number typed so far is converted to the other base; text that does not parse stays as it is.
void ValueDialog::switchBase(bool hex)
{
    // The button has already changed, so the text is still in the other base, hence !hex.
    // Switching "ff" to decimal arrives with hex false, is parsed as hex and becomes "255".
    const Parsed parsed = parseNumber(mLine->text(), !hex, numberBits());
    if (!parsed.error.isEmpty())
        return;
    // numberOf() takes a whole Value, so the parsed bytes are wrapped in a temporary of the same
    // type; mResult stays untouched until OK.
    vreg::Value number;
    number.type = mResult.type;
    number.data = parsed.data;
    mLine->setText(QString::number(numberOf(number).value_or(0), hex ? 16 : 10));
}

// Checks the input and also stores it in mResult. The name is stored before the data is parsed, so
// mResult is complete only once this has returned an empty string.
QString ValueDialog::problem()
{
    if (mNameEditable) {
        const QString error = mCheckName ? mCheckName(mName->text()) : valueNameError(mName->text());
        if (!error.isEmpty())
            return error;
        mResult.name = mName->text().toStdWString();
    }
    Parsed parsed;
    switch (vreg::shapeOf(mResult.type)) {
        case vreg::DataShape::Text:
            // Any text is valid here, so parsed.error stays empty.
            parsed.data = vreg::bytesOfText(mLine->text().toStdWString());
            break;
        case vreg::DataShape::Strings:
            parsed = parseStrings(mText->toPlainText());
            break;
        case vreg::DataShape::Number:
            parsed = parseNumber(mLine->text(), mHex->isChecked(), numberBits());
            break;
        case vreg::DataShape::Bytes:
            // Read from the text field, not the model: text that does not parse never reached the
            // model, and must be reported rather than silently replaced by the older bytes.
            parsed = parseHexBytes(mText->toPlainText());
            break;
    }
    if (parsed.error.isEmpty())
        mResult.data = parsed.data;
    return parsed.error;
}

BinaryModel::BinaryModel(std::vector<unsigned char> bytes, QObject* parent)
    : QAbstractTableModel(parent), mBytes(std::move(bytes))
{
}

// Replaces all bytes. bytesChanged comes after endResetModel(), so listeners see the finished
// state. A reset makes a view drop its current cell, which is why setData() does not go through
// here.
void BinaryModel::reset(std::vector<unsigned char> bytes)
{
    beginResetModel();
    mBytes = std::move(bytes);
    endResetModel();
    emit bytesChanged();
}

void BinaryModel::setBytes(std::vector<unsigned char> bytes)
{
    // Equal bytes cause no reset, so changing only the spacing in the hex text does not disturb
    // the table.
    if (bytes != mBytes)
        reset(std::move(bytes));
}

void BinaryModel::insertByte(std::size_t at)
{
    std::vector<unsigned char> bytes = mBytes;
    // An offset past the end is clamped, so the zero byte is then appended.
    bytes.insert(bytes.begin() + std::ptrdiff_t(std::min(at, bytes.size())), 0);
    reset(std::move(bytes));
}

// The offset must be below the size, since erasing at the end is undefined; eventFilter() checks
// this before calling.
void BinaryModel::removeByte(std::size_t at)
{
    std::vector<unsigned char> bytes = mBytes;
    bytes.erase(bytes.begin() + std::ptrdiff_t(at));
    reset(std::move(bytes));
}

// Maps a cell to its byte offset, or -1 for an invalid index or the text column. The result can be
// at or past the end of the data, so callers compare it with the size.
std::ptrdiff_t BinaryModel::offsetOf(const QModelIndex& index) const
{
    if (!index.isValid() || index.column() >= kTextColumn)
        return -1;
    return std::ptrdiff_t(index.row()) * kBytesPerRow + index.column();
}

int BinaryModel::rowCount(const QModelIndex& parent) const
{
    // The extra row guarantees a free cell for the next byte. With 16 bytes a row, 15 bytes need
    // one row with its last cell free, while 16 bytes give two rows, the second one blank. Empty
    // data still has one row.
    return parent.isValid() ? 0 : int(mBytes.size() / kBytesPerRow) + 1;
}

int BinaryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kBytesPerRow + 1;
}

QVariant BinaryModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    if (index.column() == kTextColumn) {
        QString text;
        // Stops at the end of the row or of the data, whichever comes first; bytes outside
        // printable ASCII become dots.
        for (std::size_t at = std::size_t(index.row()) * kBytesPerRow;
             at < mBytes.size() && at < std::size_t(index.row() + 1) * kBytesPerRow; ++at)
            text += mBytes[at] >= 0x20 && mBytes[at] < 0x7f ? QChar(mBytes[at]) : QChar(u'.');
        return text;
    }
    // A -1 turns into a huge unsigned value, so it fails the size test below and gives an empty
    // string, just as cells after the data do.
    const std::size_t at = std::size_t(offsetOf(index));
    return at < mBytes.size() ? QStringLiteral("%1").arg(mBytes[at], 2, 16, QLatin1Char('0')).toUpper() : QString();
}

QVariant BinaryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return QStringLiteral("%1").arg(section * kBytesPerRow, 4, 16, QLatin1Char('0')).toUpper();
    return section == kTextColumn ? QVariant(tr("Text")) : QVariant(QString::number(section, 16).toUpper());
}

Qt::ItemFlags BinaryModel::flags(const QModelIndex& index) const
{
    if (index.column() == kTextColumn)
        return Qt::ItemIsEnabled;
    const std::ptrdiff_t at = offsetOf(index);
    // The cell exactly at the size stays editable, because typing there appends a byte. Cells
    // beyond it are disabled, so no gap can arise.
    if (at < 0 || std::size_t(at) > mBytes.size())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

bool BinaryModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const QString digits = value.toString().trimmed();
    bool ok = false;
    const uint byte = digits.toUInt(&ok, 16);
    const std::ptrdiff_t at = offsetOf(index);
    // toUInt() also accepts signs and a "0x" prefix, so signs are refused explicitly, and the
    // two-digit limit rules out "0x1" and keeps the value within one byte.
    if (role != Qt::EditRole || !ok || digits.size() > 2 || digits.startsWith(u'+') || digits.startsWith(u'-') ||
        at < 0 || std::size_t(at) > mBytes.size())
        return false;
    // In place, so that the view keeps its current cell.
    if (std::size_t(at) < mBytes.size()) {
        mBytes[std::size_t(at)] = static_cast<unsigned char>(byte);
    } else if ((mBytes.size() + 1) % kBytesPerRow == 0) {
        // This append fills the last row, so rowCount() grows by one and views must be told around
        // the push. Going from 15 to 16 bytes with 16 a row, rowCount() is still 1 here, which is
        // the index of the new row.
        beginInsertRows({}, rowCount(), rowCount());  // the row that takes the next new byte
        mBytes.push_back(static_cast<unsigned char>(byte));
        endInsertRows();
    } else {
        mBytes.push_back(static_cast<unsigned char>(byte));
    }
    // The whole row is reported because its text column changes along with the byte.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), kTextColumn));
    emit bytesChanged();
    return true;
}

FindDialog::FindDialog(QWidget* parent) : CheckedDialog(parent)
{
    setWindowTitle(tr("Find"));
    auto* form = new QFormLayout;
    mText = new QLineEdit(this);
    mText->setObjectName(QStringLiteral("text"));
    form->addRow(tr("Fi&nd what:"), mText);
    body()->addLayout(form);
    auto* look = new QGroupBox(tr("Look at"), this);
    auto* lookLayout = new QVBoxLayout(look);
    mKeys = new QCheckBox(tr("&Keys"), look);
    mValues = new QCheckBox(tr("&Values"), look);
    mData = new QCheckBox(tr("&Data"), look);
    for (QCheckBox* box : {mKeys, mValues, mData}) {
        box->setChecked(true);
        lookLayout->addWidget(box);
    }
    body()->addWidget(look);
    mWholeWord = new QCheckBox(tr("Match &whole string only"), this);
    mMatchCase = new QCheckBox(tr("Match &case"), this);
    mKeys->setObjectName(QStringLiteral("keys"));
    mValues->setObjectName(QStringLiteral("values"));
    mData->setObjectName(QStringLiteral("data"));
    mWholeWord->setObjectName(QStringLiteral("wholeWord"));
    mMatchCase->setObjectName(QStringLiteral("matchCase"));
    body()->addWidget(mWholeWord);
    body()->addWidget(mMatchCase);
    mText->setFocus();
}

FindOptions FindDialog::options() const
{
    // The values are matched by position, so their order must follow that of FindOptions; swapped
    // flags would still compile.
    return {mText->text(),      mKeys->isChecked(),      mValues->isChecked(),
            mData->isChecked(), mWholeWord->isChecked(), mMatchCase->isChecked()};
}

QString FindDialog::problem()
{
    // The text is not trimmed, so a lone space is a valid search.
    if (mText->text().isEmpty())
        return tr("Type the text to find.");
    if (!mKeys->isChecked() && !mValues->isChecked() && !mData->isChecked())
        return tr("Choose at least one of keys, values and data.");
    return {};
}

}  // namespace vregedit
