// The settings page of the stored calibrations and its edit dialog.
#include "app/measure/kvcalibmanager.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/measure/kvcalibrationdlg.h"
#include "app/common/kvmessagebox.h"
#include "app/common/translation.h"
#include "app/common/utils.h"

namespace {

// Shows calibrations as table rows and lets the user edit, delete or clear them, asking first
// before the last two. The panel works on its own copy of the list. Row i of the table stands for
// entry i of that copy and every change updates both, so a table row serves directly as a list
// index. An edit runs in a separate dialog and reaches the list only when that dialog is accepted.
// Nothing here writes to the settings store: the result is read back through calibrations().
bool askOkCancel(QWidget* parent, const char* key)
{
    KvMessageBox box(parent, lookupText(key), MsgOk | MsgCancel, MsgOk);
    return box.doModal() == MsgOk;
}

}  // namespace

KvCalibEditDlg::KvCalibEditDlg(const Calibration& edited, const QList<Calibration>& stored, QWidget* parent)
    : QDialog(parent), name(edited.name), resolution(edited.resolution), unit(edited.unit)
{
    setWindowTitle(lookupText("ids_edit"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::WindowMaximizeButtonHint);
    for (const Calibration& c : stored)
        names << c.name;
    magnifyCombo = new QComboBox(this);
    magnifyCombo->setEditable(true);
    magnifyCombo->addItems({QStringLiteral("4X"), QStringLiteral("10X"), QStringLiteral("20X"), QStringLiteral("40X"),
                            QStringLiteral("100X")});
    // Filling an empty combo box makes its first entry current, so the edited name has to be set
    // after the items.
    magnifyCombo->setEditText(name);
    // calibration() reads this text back, so accepting it untouched rounds 1234.567 to 1234.57.
    resolutionEdit = new QLineEdit(QString::number(resolution, 'f', 2), this);
    unitCombo = new QComboBox(this);
    unitCombo->setEditable(true);
    unitCombo->lineEdit()->setReadOnly(true);
    QStringList units;
    for (const QString& e : calibrationUnitEntries())
        units << QString(e).remove(QLatin1Char(' '));
    unitCombo->addItems(units);
    // Units count from 1 and entries from 0: unit 3 selects index 2, millimetres. A unit without
    // an entry, such as 0, falls back to the first.
    unitCombo->setCurrentIndex(unit >= 1 && unit <= 6 ? unit - 1 : 0);

    QPushButton* ok = nullptr;
    // The shared layout takes grid rows 0 and 1, which leaves row 2 for the unit.
    QGridLayout* grid = layOutCalibrationFields(this, magnifyCombo, resolutionEdit, &ok);
    grid->addWidget(new QLabel(lookupText("ids_unit")), 2, 0);
    grid->addWidget(unitCombo, 2, 1);
    connect(ok, &QPushButton::released, this, &KvCalibEditDlg::onAccept);
    resize(sizeHint());
}

// A changed unit does not rescale the number, because the resolution is in pixels per metre
// whatever the unit.
Calibration KvCalibEditDlg::calibration() const
{
    return Calibration{magnifyCombo->currentText(), readTypedNumber(resolutionEdit->text(), nullptr),
                       unitCombo->currentIndex() + 1};
}

void KvCalibEditDlg::onAccept()
{
    bool ok = false;
    const QString text = magnifyCombo->currentText();
    const double r = readTypedNumber(resolutionEdit->text(), &ok);
    // A failed check leaves the dialog open with the input intact.
    if (text.isEmpty() || !ok || !isUsableResolution(r)) {
        KvMessageBox box(this, lookupText("ids_inputv"), MsgOk, MsgOk);
        box.doModal();
        return;
    }
    // The stored names include the edited one, so an unchanged name must pass: with 10X and 40X
    // stored, editing 10X may keep 10X but not take 40X.
    if (text != name && names.contains(text)) {
        KvMessageBox box(this, fillMarks(lookupText("ids_calibratedlgmagnificationexists"), {text}), MsgOk, MsgOk);
        box.doModal();
        return;
    }
    accept();
}

KvCalibManagerPanel::KvCalibManagerPanel(QWidget* parent) : QWidget(parent)
{
    table = new QTableWidget(0, 2, this);
    table->setHorizontalHeaderLabels({lookupText("ids_name"), lookupText("ids_res")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are not editable in place, so that a changed value has to pass the checks of the edit
    // dialog.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(20);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    editButton = new QPushButton(lookupText("ids_edit"), this);
    editButton->setEnabled(false);
    deleteButton = new QPushButton(lookupText("ids_del"), this);
    deleteButton->setEnabled(false);
    clearButton = new QPushButton(lookupText("IDD_MAG.cla"), this);
    auto* side = new QVBoxLayout;
    side->setSpacing(10);
    side->addWidget(editButton);
    side->addWidget(deleteButton);
    side->addWidget(clearButton);
    side->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(table);
    layout->addLayout(side);
    connect(table, &QTableWidget::itemClicked, this, &KvCalibManagerPanel::onItemClicked);
    connect(table, &QTableWidget::itemDoubleClicked, this, &KvCalibManagerPanel::onItemDoubleClicked);
    connect(editButton, &QPushButton::clicked, this, &KvCalibManagerPanel::onEditBtnClicked);
    connect(deleteButton, &QPushButton::clicked, this, &KvCalibManagerPanel::onDeleteBtnClicked);
    connect(clearButton, &QPushButton::clicked, this, &KvCalibManagerPanel::onClearBtnClicked);
    runEdit = [](KvCalibEditDlg& d) { return d.exec() == QDialog::Accepted; };
}

// The row must already exist in both table and list. The table owns the items, and setItem deletes
// the one it replaces, so refilling a row after an edit leaks nothing.
void KvCalibManagerPanel::fillRow(int row)
{
    for (int c = 0; c < 2; ++c) {
        auto* item = new QTableWidgetItem(c == 0 ? list[row].name : QString::number(list[row].resolution, 'f', 2));
        item->setTextAlignment(Qt::AlignCenter);
        table->setItem(row, c, item);
    }
}

void KvCalibManagerPanel::setCalibrations(const QList<Calibration>& calibrations)
{
    // Removing from the bottom up keeps the remaining row numbers valid.
    for (int r = table->rowCount() - 1; r >= 0; --r)
        table->removeRow(r);
    list = calibrations;
    clearButton->setEnabled(!list.isEmpty());
    for (int i = 0; i < list.size(); ++i) {
        table->insertRow(i);
        fillRow(i);
    }
    // Selecting by code emits no itemClicked, so this does not enable the edit and delete buttons.
    if (!list.isEmpty())
        table->selectRow(int(list.size()) - 1);
}

void KvCalibManagerPanel::onItemClicked(QTableWidgetItem*)
{
    editButton->setEnabled(true);
    deleteButton->setEnabled(true);
}

void KvCalibManagerPanel::onItemDoubleClicked(QTableWidgetItem*) { onEditBtnClicked(); }

void KvCalibManagerPanel::onEditBtnClicked()
{
    const int row = table->currentRow();
    if (row < 0 || row >= list.size())
        return;
    KvCalibEditDlg dialog(list[row], list, this);
    if (!runEdit(dialog))
        return;
    // The list is updated first because fillRow takes its texts from there.
    list[row] = dialog.calibration();
    fillRow(row);
}

void KvCalibManagerPanel::onDeleteBtnClicked()
{
    if (!askOkCancel(this, "ids_deleteitem"))
        return;
    // The current row is -1 when there is none; then nothing is removed.
    const int row = table->currentRow();
    if (row >= 0 && row < list.size()) {
        list.removeAt(row);
        table->removeRow(row);
    }
    clearButton->setEnabled(!list.isEmpty());
}

void KvCalibManagerPanel::onClearBtnClicked()
{
    if (!askOkCancel(this, "ids_deleteallitem"))
        return;
    list.clear();
    for (int r = table->rowCount() - 1; r >= 0; --r)
        table->removeRow(r);
    clearButton->setEnabled(false);
}
