#include "dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "value_format.h"

namespace vregedit {

CheckedDialog::CheckedDialog(QWidget* parent) : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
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
    return mCheck ? mCheck(mName->text()) : QString();
}

ValueDialog::ValueDialog(QWidget* parent, const vreg::Value& value, bool nameEditable,
                         std::function<QString(const QString&)> checkName)
    : CheckedDialog(parent), mResult(value), mNameEditable(nameEditable), mCheckName(std::move(checkName))
{
    setWindowTitle(tr("Edit %1").arg(typeName(value.type)));
    auto* form = new QFormLayout;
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
            mHex->setChecked(true);
            baseLayout->addWidget(mHex);
            baseLayout->addWidget(mDecimal);
            form->addRow(QString(), base);
            connect(mHex, &QRadioButton::toggled, this, &ValueDialog::switchBase);
            break;
        }
        case vreg::DataShape::Bytes:
            mText = new QPlainTextEdit(hexText(value.data), this);
            mText->setFont(fixed);
            mText->setPlaceholderText(tr("hexadecimal bytes, for example: 00 1f a0"));
            form->addRow(tr("Value &data\n(hex bytes):"), mText);
            break;
    }
    if (mLine)
        mLine->setObjectName(QStringLiteral("data"));
    if (mText)
        mText->setObjectName(QStringLiteral("data"));
    QWidget* focus = nameEditable ? static_cast<QWidget*>(mName) : mLine ? static_cast<QWidget*>(mLine) : mText;
    focus->setFocus();
    if (mLine && !nameEditable)
        mLine->selectAll();
    resize(mText ? 460 : 420, sizeHint().height());
}

int ValueDialog::numberBits() const
{
    return int(vreg::findValueType(mResult.type)->width * 8);
}

// The number typed so far is converted to the other base; text that does not parse stays as it is.
void ValueDialog::switchBase(bool hex)
{
    const Parsed parsed = parseNumber(mLine->text(), !hex, numberBits());
    if (!parsed.error.isEmpty())
        return;
    vreg::Value number;
    number.type = mResult.type;
    number.data = parsed.data;
    mLine->setText(QString::number(numberOf(number).value_or(0), hex ? 16 : 10));
}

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
            parsed.data = vreg::bytesOfText(mLine->text().toStdWString());
            break;
        case vreg::DataShape::Strings:
            parsed = parseStrings(mText->toPlainText());
            break;
        case vreg::DataShape::Number:
            parsed = parseNumber(mLine->text(), mHex->isChecked(), numberBits());
            break;
        case vreg::DataShape::Bytes:
            parsed = parseHexBytes(mText->toPlainText());
            break;
    }
    if (parsed.error.isEmpty())
        mResult.data = parsed.data;
    return parsed.error;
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
    return {mText->text(),      mKeys->isChecked(),      mValues->isChecked(),
            mData->isChecked(), mWholeWord->isChecked(), mMatchCase->isChecked()};
}

QString FindDialog::problem()
{
    if (mText->text().isEmpty())
        return tr("Type the text to find.");
    if (!mKeys->isChecked() && !mValues->isChecked() && !mData->isChecked())
        return tr("Choose at least one of keys, values and data.");
    return {};
}

}  // namespace vregedit
