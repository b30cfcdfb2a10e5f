#include "app/shell/kvdialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QFormLayout>

#include "app/shell/translation.h"

KvSetDlg::KvSetDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(lookupText("ids_option"));
    auto* form = new QFormLayout(this);
    languageBox = new QComboBox(this);
    for (const LanguageEntry& e : g_languages)
        languageBox->addItem(QString::fromUtf8(e.displayName), QString::fromLatin1(e.code));
    form->addRow(lookupText("ids_misclang"), languageBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(lookupText("ids_ok"));
    buttons->button(QDialogButtonBox::Cancel)->setText(lookupText("ids_cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

void KvSetDlg::selectLanguage(const QString& code)
{
    languageBox->setCurrentIndex(languageBox->findData(code));
}

QString KvSetDlg::selectedLanguage() const
{
    return languageBox->currentIndex() < 0 ? QString() : languageBox->currentData().toString();
}

KvTriggerOptionDlg::KvTriggerOptionDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(lookupText("ids_ioctrl"));
}

KvAutoCaptureDlg::KvAutoCaptureDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(lookupText("ids_videostarttimelapse"));
}
