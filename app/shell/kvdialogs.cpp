// The settings dialog.
#include "app/shell/kvdialogs.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <iterator>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QFormLayout>
#include <QLabel>

#include "app/measure/kvcalibmanager.h"
#include "app/shell/kvsetpages.h"
#include "app/shell/saverules.h"
#include "app/common/translation.h"

// The button column and the hidden-tab widget are tied together by position alone: button id n
// opens tab n. A new page needs its key and its tab at the same place in both lists, and the loop
// bound raised.
KvSetDlg::KvSetDlg(QWidget* parent) : QDialog(parent)
{
    bindTitle(this, "ids_option");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    setStyleSheet(QStringLiteral(";"));

    auto* left = new QFrame(this);
    left->setFrameShape(QFrame::StyledPanel);
    left->setFrameShadow(QFrame::Plain);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(2);
    navigation = new QButtonGroup(this);
    navigation->setExclusive(true);
    const char* keys[] = {"ids_save", "ids_misclang", "ids_measurelist", "ids_object", "ids_beilv"};
    for (int id = 0; id < 5; ++id) {
        auto* button = new QPushButton(left);
        bindText(button, keys[id], [button](const QString& text) { button->setText(text); });
        button->setCheckable(true);
        // Button 0 starts checked because a tab widget shows the first tab added to it, so the
        // column and the page agree before any click.
        button->setChecked(id == 0);
        navigation->addButton(button, id);
        leftLayout->addWidget(button);
    }
    leftLayout->addStretch();
    connect(navigation, &QButtonGroup::idClicked, this, &KvSetDlg::onButtonClicked);

    auto* right = new QFrame(this);
    right->setFrameShape(QFrame::StyledPanel);
    right->setFrameShadow(QFrame::Plain);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    pages = new QTabWidget(right);
    // The buttons take over the choice of page, which is why the tabs below are added without a
    // caption.
    pages->tabBar()->hide();
    savePage = new KvSavePanel(1, pages);
    langPage = new KvLangPanel(pages);
    optionPage = new KvOptionPanel(pages);
    shapePage = new KvShapeSetPanel(pages);
    calibPage = new KvCalibManagerPanel(pages);
    // This order must follow the keys array above; swapping two entries here would open the wrong
    // page without any error.
    for (QWidget* page : std::initializer_list<QWidget*>{savePage, langPage, optionPage, shapePage, calibPage})
        pages->addTab(page, QString());
    rightLayout->addWidget(pages);

    auto* columns = new QHBoxLayout;
    columns->setSpacing(5);
    columns->addWidget(left);
    columns->addWidget(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(this);
    auto* ok = new QPushButton(this);
    bindText(cancel, "ids_cancel", [cancel](const QString& text) { cancel->setText(text); });
    bindText(ok, "ids_ok", [ok](const QString& text) { ok->setText(text); });
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    connect(ok, &QPushButton::released, this, &QDialog::accept);
    connect(cancel, &QPushButton::released, this, &QDialog::reject);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(columns);
    outer->addLayout(buttons);

    // The size grows with the font and with the number of languages, as the language page has one
    // radio button for each. The division comes last to keep precision: 10 languages at a font
    // height of 16 give 560 by 400.
    const int h = fontMetrics().height();
    const int n = int(std::size(g_languages));
    setFixedSize(n * h * 7 / 2, n * h * 5 / 2);
    right->setFocus();
}

void KvSetDlg::onButtonClicked(int id)
{
    // The slot is public, so the id is checked here: with five pages, -1 or 5 leaves the current
    // page as it is.
    if (id >= 0 && id < pages->count())
        pages->setCurrentIndex(id);
}

// The accessors below pass straight through to the pages; the dialog keeps no second copy. Cancel
// does not roll a page back, so the values have to be pushed in again before the next opening if
// rejected edits are to disappear.
void KvSetDlg::setRules(const SaveRules& r) { savePage->setRules(r); }
SaveRules KvSetDlg::rules() const { return savePage->rules(); }
void KvSetDlg::selectLanguage(const QString& code) { langPage->selectLanguage(code); }
QString KvSetDlg::selectedLanguage() const { return langPage->selectedLanguage(); }
// A list whose length differs from the number of rows on the page is ignored as a whole.
void KvSetDlg::setColumnStates(const QList<bool>& s) { optionPage->setColumnStates(s); }
QList<bool> KvSetDlg::columnStates() const { return optionPage->columnStates(); }
void KvSetDlg::setDefaults(const QList<ShapeDefault>& d) { shapePage->setDefaults(d); }
// Reads the panel's own list, which follows each accepted edit, instead of collecting values from
// the editors.
QList<ShapeDefault> KvSetDlg::defaults() const { return shapePage->defaults; }
void KvSetDlg::setCalibrations(const QList<Calibration>& c) { calibPage->setCalibrations(c); }
QList<Calibration> KvSetDlg::calibrations() const { return calibPage->calibrations(); }

