// The shape property dialog.
#include "app/measure/kvinfodialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/measure/kvmeasurecells.h"
#include "app/measure/kvmeasureinfo.h"
#include "app/common/kvwidgets.h"
#include "app/common/translation.h"
#include "app/common/utils.h"

namespace {

// In the order of RowCenter, RowStart and RowEnd, so that row RowCenter + p and kPointFields[p]
// mean the same point. Change the order only together with the Row enum.
QPointF ShapeInfo::*const kPointFields[3] = {&ShapeInfo::center, &ShapeInfo::startPoint, &ShapeInfo::endPoint};

// A point of exactly (0, 0) counts as one the shape lacks: setShapeInfo hides its row and
// shapeInfo does not take it over.
bool isOrigin(const QPointF& p) { return p.x() == 0.0 && p.y() == 0.0; }

}  // namespace

InfoDialog::InfoDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(lookupText("ids_property"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::WindowMaximizeButtonHint);
    info.visible = false;

    auto* basic = new QGroupBox(lookupText("ids_basic"), this);
    auto* basicGrid = new QGridLayout(basic);
    typeLabel = new QLabel(QStringLiteral("type"), basic);
    nameEdit = new QLineEdit(basic);
    visibleBox = new QCheckBox(lookupText("ids_layer0"), basic);
    lockBox = new QCheckBox(lookupText("ids_lock"), basic);
    basicGrid->addWidget(new QLabel(lookupText("ids_type"), basic), 0, 0);
    basicGrid->addWidget(typeLabel, 0, 1);
    basicGrid->addWidget(new QLabel(lookupText("ids_name"), basic), 1, 0);
    basicGrid->addWidget(nameEdit, 1, 1);
    basicGrid->addWidget(visibleBox, 2, 0);
    basicGrid->addWidget(lockBox, 2, 1);
    connect(lockBox, &QCheckBox::toggled, this, &InfoDialog::onLockBoxToggled);

    auto* values = new QGroupBox(this);
    auto* valueLayout = new QVBoxLayout(values);
    table = new InfoTable(measureValueCaptions(true), false, values);
    valueLayout->addWidget(table);
    for (int r = 0; r < RowCount; ++r) {
        // Row 0 holds the label choice, row 1 the text, rows 2 to 4 the points and rows 5 to 11
        // the seven values; the comparison with RowFirstValue depends on the points lying before
        // the values.
        const int kind = r == RowLabel ? KindLabel : r == RowText ? KindLongText : r < RowFirstValue ? KindPoint : KindValue;
        table->setCellWidget(r, 0, new KvMeasureItem(kind, table));
    }
    // The row captions get what the size hint leaves beside the 140 pixel value column, but at
    // least 60: a hint of 300 gives 160, one of 150 gives 60.
    table->verticalHeader()->setFixedWidth(std::max(table->sizeHint().width() - 140, 60));
    table->setColumnWidth(0, 140);

    auto* look = new QGroupBox(lookupText("ids_appearance"), this);
    auto* lookGrid = new QGridLayout(look);
    penWidthItem = new PenWidthItem(0, look);
    penColorItem = new PenColorItem(QColor(QStringLiteral("red")), look);
    penStyleItem = new PenStyleItem(0, look);
    lookGrid->addWidget(new QLabel(lookupText("ids_linewidth"), look), 0, 0);
    lookGrid->addWidget(penWidthItem, 0, 1);
    lookGrid->addWidget(new QLabel(lookupText("ids_linecolor"), look), 1, 0);
    lookGrid->addWidget(penColorItem, 1, 1);
    lookGrid->addWidget(new QLabel(lookupText("ids_linestyle"), look), 2, 0);
    lookGrid->addWidget(penStyleItem, 2, 1);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(basic);
    outer->addWidget(values);
    outer->addWidget(look);
    connect(addCancelOkRow(this, outer), &QPushButton::released, this, &InfoDialog::onAccepted);
    resize(sizeHint());
}

KvMeasureItem* InfoDialog::cell(int row) const { return table->measureItem(row, 0); }

// Keeps the record in info before filling the widgets: shapeInfo starts from it and onAccepted
// compares with it, so this has to run before the user edits.
void InfoDialog::setShapeInfo(const ShapeInfo& record)
{
    info = record;
    typeLabel->setText(shapeCaption(record.type));
    nameEdit->setText(record.name);
    visibleBox->setChecked(record.visible);
    lockBox->setChecked(record.locked);
    // setChecked emits toggled only when the state changes, so the direct call makes the enabled
    // state of the widgets match the record in either case.
    onLockBoxToggled(record.locked);
    penWidthItem->setValue(record.penWidth);
    penColorItem->setColor(record.color);
    penStyleItem->setCurrentIndex(record.penStyle >= 0 && record.penStyle < 5 ? record.penStyle : 0);

    table->setCurrentCell(-1, -1);
    cell(RowLabel)->setEditable(true);
    cell(RowLabel)->setLabelFlagsAvailable(record.labelFlagsAvailable);
    cell(RowLabel)->setLabelFlagsShown(record.labelFlagsShown);
    table->setRowHidden(RowLabel, false);
    // A null text means that the shape has no text; an empty text that is not null still shows its
    // row and can be edited.
    table->setRowHidden(RowText, record.text.isNull());
    cell(RowText)->setEditable(!record.text.isNull());
    cell(RowText)->setText(record.text);
    for (int p = 0; p < 3; ++p) {
        const QPointF pt = record.*kPointFields[p];
        table->setRowHidden(RowCenter + p, isOrigin(pt));
        cell(RowCenter + p)->setEditable(!isOrigin(pt));
        cell(RowCenter + p)->setPoint(pt);
    }
    for (int v = 0; v < 7; ++v) {
        const double value = record.*kShapeValueFields[v];
        // A negative value marks a quantity the shape lacks, while 0 is a real value and stays
        // visible.
        table->setRowHidden(RowFirstValue + v, value < 0);
        cell(RowFirstValue + v)->setEditable(false);
        cell(RowFirstValue + v)->setValue(value);
    }
}

// Starts from a copy of info and overwrites only what the widgets can give, so fields without a
// widget and rows without a usable entry keep the record's data.
ShapeInfo InfoDialog::shapeInfo() const
{
    ShapeInfo r = info;
    r.name = nameEdit->text();
    r.visible = visibleBox->isChecked();
    r.locked = lockBox->isChecked();
    r.penWidth = penWidthItem->value();
    // A colour outside the palette stays exactly as it was unless another one was chosen.
    const QColor chosen = penColorItem->color();
    if (chosen.isValid() && chosen.rgb() != info.color.rgb())
        r.color = chosen;
    r.penStyle = penStyleItem->currentIndex();
    cell(RowLabel)->labelFlagsShown(r.labelFlagsShown);
    QString text;
    if (cell(RowText)->text(text) && !text.isNull())
        r.text = text;
    for (int p = 0; p < 3; ++p) {
        QPointF pt;
        // The record's own point stays when the cell yields none or yields (0, 0); an accepted
        // point first passes through pointInsidePicture.
        if (cell(RowCenter + p)->point(pt) && !isOrigin(pt))
            r.*kPointFields[p] = pointInsidePicture(pt);
    }
    for (int v = 0; v < 7; ++v) {
        double value = -1;
        if (cell(RowFirstValue + v)->value(value) && value >= 0)
            r.*kShapeValueFields[v] = value;
    }
    return r;
}

void InfoDialog::onLockBoxToggled(bool checked)
{
    // The lock box itself is not in the list, since a locked shape could otherwise not be unlocked
    // here.
    for (QWidget* w : std::initializer_list<QWidget*>{visibleBox, nameEdit, table, penWidthItem, penColorItem,
                                                      penStyleItem})
        w->setEnabled(!checked);
}

void InfoDialog::onAccepted()
{
    const ShapeInfo r = shapeInfo();
    // The shown coordinates have two decimals: a point left as shown is no change.
    ShapeInfo compare = r;
    // 0.005 is half of the last shown decimal, and both coordinates must be nearer than that. An x
    // of 12.3456 is shown as 12.35 and differs by 0.0044, so the exact value is put back; typing
    // 12.36 differs by 0.0144 and counts as an edit.
    for (int p = 0; p < 3; ++p)
        if (std::fabs((r.*kPointFields[p]).x() - (info.*kPointFields[p]).x()) < 0.005 &&
            std::fabs((r.*kPointFields[p]).y() - (info.*kPointFields[p]).y()) < 0.005)
            compare.*kPointFields[p] = info.*kPointFields[p];
    if (sameShapeInfo(compare, info)) {
        reject();
        return;
    }
    // Stored before accept so that code reacting to the dialog's result finds the new record.
    // After that, info holds the unrounded points, whereas a new call of shapeInfo would read the
    // rounded ones from the cells.
    info = compare;
    accept();
}
