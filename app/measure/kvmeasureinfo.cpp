// The measurement table: rows kept as ShapeInfo records, cells filled from them, and the user's
// edits and selections posted to the main window.
#include "app/measure/kvmeasureinfo.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QTableWidget>
#include <algorithm>
#include <cmath>

#include "app/measure/kvinfodialog.h"
#include "app/measure/kvmeasurecells.h"
#include "app/shell/mainwindow.h"
#include "app/common/translation.h"
#include "app/common/utils.h"

namespace {

bool near(double a, double b) { return std::fabs(a - b) <= 1e-6; }
bool nearPoint(const QPointF& a, const QPointF& b) { return near(a.x(), b.x()) && near(a.y(), b.y()); }

// fillRow takes a point of exactly (0, 0) as one that cannot be edited; (0, 5) is an ordinary
// point.
bool isOrigin(const QPointF& p) { return p.x() == 0.0 && p.y() == 0.0; }

// The cell kind of each column, by column (never by its translated caption).
constexpr int kColumnKinds[KvMeasureInfo::ColumnCount] = {
    KindVisible, KindLock,  KindText,  KindText,  KindLabel, KindLongText, KindPoint,
    KindPoint,   KindPoint, KindValue, KindValue, KindValue, KindValue,    KindValue,
    KindValue,   KindValue, KindPenWidth, KindPenColor, KindPenStyle};

// Lets fillRow read and onEditorChanged write the three point columns through one case. Every
// other column would give endPoint, so the caller must have picked a point column first.
QPointF ShapeInfo::*pointField(int column)
{
    return column == KvMeasureInfo::ColCenter  ? &ShapeInfo::center
           : column == KvMeasureInfo::ColStart ? &ShapeInfo::startPoint
                                               : &ShapeInfo::endPoint;
}

}  // namespace

// fillRow indexes this by column minus ColDiameter, so the order must follow the columns: for
// ColLength that is 3, which picks length.
double ShapeInfo::*const kShapeValueFields[7] = {&ShapeInfo::diameter, &ShapeInfo::perimeter, &ShapeInfo::area,
                                                 &ShapeInfo::length,   &ShapeInfo::angle,     &ShapeInfo::distance,
                                                 &ShapeInfo::width};

QPointF pointInsidePicture(const QPointF& p)
{
    // The factor is units per pixel, so the picture's edge is scaled before clamping: 1000 pixels
    // at 0.5 let x run from 0 to 500, and a typed 620 becomes 500.
    const double f = currentUnitFactor();
    return QPointF(std::clamp(p.x(), 0.0, g_imageWidth * f), std::clamp(p.y(), 0.0, g_imageHeight * f));
}

bool sameShapeInfo(const ShapeInfo& a, const ShapeInfo& b)
{
    // QString finds a null and an empty text equal, hence the extra isNull test: fillRow lets only
    // a text that is not null be edited, so the two make different records.
    return a.type == b.type && a.name == b.name && a.visible == b.visible && a.locked == b.locked &&
           a.penWidth == b.penWidth && a.penStyle == b.penStyle && a.color == b.color &&
           a.labelFlagsAvailable == b.labelFlagsAvailable && a.labelFlagsShown == b.labelFlagsShown &&
           a.text == b.text && a.text.isNull() == b.text.isNull() && nearPoint(a.center, b.center) &&
           nearPoint(a.startPoint, b.startPoint) && nearPoint(a.endPoint, b.endPoint) && near(a.length, b.length) &&
           near(a.angle, b.angle) && near(a.diameter, b.diameter) && near(a.perimeter, b.perimeter) &&
           near(a.area, b.area) && near(a.distance, b.distance) && near(a.width, b.width);
}

KvMeasureInfo::KvMeasureInfo(QWidget* parent) : QWidget(parent)
{
    const QStringList captions = measureColumnCaptions(true);
    table = new InfoTable(captions, true, this);
    for (int c = 0; c < ColumnCount; ++c)
        table->setColumnWidth(c, KvMeasureItem::minimumWidthOf(kColumnKinds[c]));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);
    layout->addWidget(table);
    connect(table, &InfoTable::tableCellSingleClicked, this,
            [this](const QModelIndex& i) { onCellSingleClicked(i.row(), i.column()); });
    connect(table, &InfoTable::tableCellDoubleClicked, this,
            [this](const QModelIndex& i) { onCellDoubleClicked(i.row(), i.column()); });
    dialog = new InfoDialog(this);
}

void KvMeasureInfo::addRow(const ShapeInfo& info)
{
    // An index equal to rowCount() is not an existing row and appends, as a negative one does.
    // With three rows, 1 inserts before the second row, while 3 and -1 append.
    const int row = info.rowIndex >= 0 && info.rowIndex < rowCount() ? info.rowIndex : rowCount();
    rows.insert(row, info);
    rows[row].rowIndex = row;
    filling = true;
    table->insertRow(row);
    for (int c = 0; c < ColumnCount; ++c) {
        auto* cell = new KvMeasureItem(kColumnKinds[c], table);
        table->setCellWidget(row, c, cell);
        connect(cell, &KvMeasureItem::contentChanged, this, &KvMeasureInfo::onEditorChanged);
    }
    filling = false;
    fillRow(row);
    table->resizeRowsToContents();
    table->scrollToBottom();
}

void KvMeasureInfo::updateRow(const ShapeInfo& info)
{
    if (info.rowIndex < 0 || info.rowIndex >= rowCount())
        return;
    rows[info.rowIndex] = info;
    fillRow(info.rowIndex);
}

void KvMeasureInfo::removeRow(int row)
{
    if (row < 0) {
        // From the bottom up, so that the rows still to go keep their numbers.
        for (int r = rowCount() - 1; r >= 0; --r)
            table->removeRow(r);
        rows.clear();
        return;
    }
    if (row >= rowCount())
        return;
    rows.removeAt(row);
    table->removeRow(row);
}

ShapeInfo KvMeasureInfo::rowInfo(int row) const
{
    if (row < 0 || row >= rowCount()) {
        ShapeInfo empty;
        empty.visible = false;
        empty.length = empty.angle = empty.diameter = empty.perimeter = empty.area = empty.distance = empty.width = 0;
        return empty;
    }
    return rows[row];
}

KvMeasureItem* KvMeasureInfo::cell(int row, int column) const { return table->measureItem(row, column); }

void KvMeasureInfo::fillRow(int row)
{
    const ShapeInfo& info = rows[row];
    // The setters below can make a cell report contentChanged; the flag keeps onEditorChanged from
    // taking that for an edit by the user.
    filling = true;
    for (int c = 0; c < ColumnCount; ++c) {
        KvMeasureItem* item = cell(row, c);
        if (!item)
            continue;
        bool editable = true;
        switch (c) {
        case ColVisible: item->setChecked(info.visible); break;
        case ColLock: item->setChecked(info.locked); break;
        case ColType:
            editable = false;
            item->setText(shapeCaption(info.type));
            break;
        case ColName: item->setText(info.name); break;
        case ColLabel:
            item->setLabelFlagsAvailable(info.labelFlagsAvailable);
            item->setLabelFlagsShown(info.labelFlagsShown);
            break;
        case ColText: editable = !info.text.isNull(); break;
        case ColCenter:
        case ColStart:
        case ColEnd:
            editable = !isOrigin(info.*pointField(c));
            item->setPoint(info.*pointField(c));
            break;
        case ColPenWidth: item->setPenWidth(info.penWidth); break;
        case ColColor: item->setPenColor(info.color); break;
        case ColStyle: item->setPenStyle(info.penStyle); break;
        default:  // the measured values
            editable = false;
            // Columns without a case of their own end here, so only ColDiameter to ColWidth may do
            // so: any other would index outside the seven fields.
            item->setValue(info.*kShapeValueFields[c - ColDiameter]);
            break;
        }
        item->setEditable(editable);
        if (c == ColText)
            item->setText(info.text);  // after the editable state: a null text shows "--" only when fixed
        item->setLocked(info.locked);
    }
    filling = false;
}

void KvMeasureInfo::commitEdit(int row, const ShapeInfo& edited)
{
    if (sameShapeInfo(edited, rows[row])) {
        fillRow(row);  // an unusable entry shows the stored value again
        return;
    }
    // Stored before the message goes out, so that a receiver asking rowInfo for this row gets the
    // edited values.
    rows[row] = edited;
    fillRow(row);
    emit postTableMsg(MM_Update, row);
}

void KvMeasureInfo::onEditorChanged()
{
    if (filling)
        return;
    // The signal brings no position, so the sender is found by comparing cell pointers. That stays
    // right when rows above it come or go.
    auto* item = qobject_cast<KvMeasureItem*>(sender());
    for (int row = 0; row < rowCount(); ++row)
        for (int c = 0; c < ColumnCount; ++c) {
            if (cell(row, c) != item)
                continue;
            table->setFocus();
            table->setCurrentCell(row, c);
            // A copy, because commitEdit compares it with the record still in rows. rowIndex is
            // set afresh since insertions and removals above leave the stored one behind.
            ShapeInfo edited = rows[row];
            edited.rowIndex = row;
            switch (c) {
            case ColVisible: item->isChecked(edited.visible); break;
            case ColLock: item->isChecked(edited.locked); break;
            case ColName: item->text(edited.name); break;
            case ColText: item->text(edited.text); break;
            case ColLabel: item->labelFlagsShown(edited.labelFlagsShown); break;
            case ColCenter:
            case ColStart:
            case ColEnd: {
                QPointF p;
                // An entry that is no point leaves the field alone; commitEdit then sees no
                // difference and puts the old point back into the cell.
                if (item->point(p))
                    edited.*pointField(c) = pointInsidePicture(p);
                break;
            }
            case ColPenWidth: item->penWidth(edited.penWidth); break;
            case ColColor: item->penColor(edited.color); break;
            case ColStyle: item->penStyle(edited.penStyle); break;
            default: return;
            }
            commitEdit(row, edited);
            return;
        }
}

void KvMeasureInfo::onCellSingleClicked(int row, int)
{
    if (row < 0 || row >= rowCount())
        return;
    // Bit 1 is Ctrl and bit 2 is Shift, as keyPressed sets them. Ctrl is tested first, so with
    // both held the click toggles one row and makes no range.
    if (heldModifierKeys & 1) {
        if (selectedRows.contains(row))
            selectedRows.removeAll(row);
        else
            selectedRows << row;
        showSelection(true);
        emit postTableMsg(MM_SelectAdd, row);
    } else if (!(heldModifierKeys & 2)) {
        // Ctrl clicks do not move the anchor, so a later Shift click still starts its range at the
        // last plain click.
        anchorRow = row;
        selectedRows = {row};
        emit postTableMsg(MM_SelectOne, row);
    } else if (anchorRow == -1) {
        anchorRow = row;
    } else {
        // Removing rows does not adjust the anchor, so the end is cut to the table: anchor 7, a
        // click on row 2 and five rows left give rows 2 to 4.
        const int last = std::min(std::max(anchorRow, row), rowCount() - 1);
        selectedRows.clear();
        for (int r = std::min(anchorRow, row); r <= last; ++r)
            selectedRows << r;
        showSelection(true);
        // Both ends share one int, the anchor in the low 16 bits and the clicked row above them:
        // anchor 2 and row 5 give 2 + 5 * 65536 = 327682.
        emit postTableMsg(MM_SelectRange, (anchorRow & 0xffff) | (row << 16));
    }
}

void KvMeasureInfo::onCellDoubleClicked(int row, int)
{
    if (row < 0 || row >= rowCount())
        return;
    emit postTableMsg(MM_SelectOne, row);
    dialog->setShapeInfo(rows[row]);
    // exec runs its own event loop, in which rows may be removed, so the row is checked again
    // before rows is read.
    if (dialog->exec() != QDialog::Accepted || row >= rowCount())
        return;
    ShapeInfo edited = dialog->info;
    edited.rowIndex = row;
    if (sameShapeInfo(edited, rows[row]))
        return;
    rows[row] = edited;
    fillRow(row);
    emit postTableMsg(MM_Update, row);
}

void KvMeasureInfo::showSelection(bool focus)
{
    if (focus)
        table->setFocus();
    // Whole rows are gathered first and applied with ClearAndSelect, so they replace what the
    // table showed. Numbers in selectedRows past the end are passed over, not dropped.
    QItemSelection shown;
    for (int r : selectedRows)
        if (r >= 0 && r < rowCount())
            shown.select(table->model()->index(r, 0), table->model()->index(r, ColumnCount - 1));
    table->selectionModel()->select(shown, QItemSelectionModel::ClearAndSelect);
}

void KvMeasureInfo::selectRow(int row, bool replace)
{
    if (row < 0 || row >= rowCount())
        return;
    if (replace) {
        selectedRows = {row};
        // setCurrentCell changes the table's own selection, so showSelection follows it.
        // currentColumn() is -1 when there is no current cell, and column 0 is used then.
        table->setCurrentCell(row, std::max(table->currentColumn(), 0));
        showSelection(false);
        return;
    }
    if (selectedRows.contains(row))
        selectedRows.removeAll(row);
    else
        selectedRows << row;
    showSelection(true);
}

void KvMeasureInfo::clearSelection(bool focus)
{
    selectedRows.clear();
    showSelection(focus);
    emit postTableMsg(MM_SelectRange, -1);
}

void KvMeasureInfo::selectAll(bool focus)
{
    selectedRows.clear();
    for (int r = 0; r < rowCount(); ++r)
        selectedRows << r;
    showSelection(focus);
    // First row 0 in the low half, rowCount() in the high half, one past the last row: three rows
    // give 196608. KvMeasureManager::selectShapeRange stops at the first row past its list.
    emit postTableMsg(MM_SelectRange, rowCount() << 16);
}

void KvMeasureInfo::keyPressed(QKeyEvent* event, int focus)
{
    // The held keys are kept as bits because the click slots receive no event from which to read
    // them.
    if (event->key() == Qt::Key_Control)
        heldModifierKeys |= 1;
    else if (event->key() == Qt::Key_Shift)
        heldModifierKeys |= 2;
    if (event->key() == Qt::Key_A && (heldModifierKeys & 1))
        selectAll(focus != 0);
    else if (event->key() == Qt::Key_Escape)
        clearSelection(focus != 0);
}

void KvMeasureInfo::keyPressEvent(QKeyEvent* event)
{
    keyPressed(event, 1);
    QWidget::keyPressEvent(event);
}

void KvMeasureInfo::keyReleaseEvent(QKeyEvent* event)
{
    // Clears only the released key's bit: with both held (3), letting go of Ctrl leaves 2.
    if (event->key() == Qt::Key_Control)
        heldModifierKeys &= ~1;
    else if (event->key() == Qt::Key_Shift)
        heldModifierKeys &= ~2;
    QWidget::keyReleaseEvent(event);
}

void KvMeasureInfo::setColumnVisibility(const QList<bool>& visible)
{
    if (visible.size() != ColumnCount)
        return;
    for (int c = 0; c < ColumnCount; ++c)
        table->setColumnHidden(c, !visible[c]);
}

bool KvMeasureInfo::isColumnHidden(int column) const { return table->isColumnHidden(column); }
