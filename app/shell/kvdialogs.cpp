#include "app/shell/kvdialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QFormLayout>
#include <QLabel>

#include "app/shell/translation.h"

KvSetDlg::KvSetDlg(QWidget* parent) : QDialog(parent)
{
    bindTitle(this, "ids_option");
    auto* form = new QFormLayout(this);
    languageBox = new QComboBox(this);
    for (const LanguageEntry& e : g_languages)
        languageBox->addItem(QString::fromUtf8(e.displayName), QString::fromLatin1(e.code));
    auto* languageLabel = new QLabel(this);
    bindText(languageLabel, "ids_misclang", [languageLabel](const QString& text) { languageLabel->setText(text); });
    form->addRow(languageLabel, languageBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    for (auto [which, key] : {std::pair{QDialogButtonBox::Ok, "ids_ok"}, std::pair{QDialogButtonBox::Cancel, "ids_cancel"}}) {
        QPushButton* button = buttons->button(which);
        bindText(button, key, [button](const QString& text) { button->setText(text); });
    }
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
    bindTitle(this, "ids_ioctrl");
}

KvAutoCaptureDlg::KvAutoCaptureDlg(QWidget* parent) : QDialog(parent)
{
    bindTitle(this, "ids_videostarttimelapse");
}
