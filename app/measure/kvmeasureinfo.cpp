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
#include "app/shell/translation.h"
#include "app/shell/utils.h"

namespace {

bool near(double a, double b) { return std::fabs(a - b) <= 1e-6; }
bool nearPoint(const QPointF& a, const QPointF& b) { return near(a.x(), b.x()) && near(a.y(), b.y()); }

QString valueCell(double v) { return v < 0 ? QStringLiteral("--") : QString::number(v, 'f', 2); }

bool isOrigin(const QPointF& p) { return p.x() == 0.0 && p.y() == 0.0; }

// A point typed as "x, y" (brackets and full-width digits allowed), kept inside the picture in
// the table's unit; false for text that is no point and for (0, 0), which stands for no point.
bool readPointCell(const QString& text, QPointF& p)
{
    QString t = foldFullWidth(text).trimmed();
    if (t.startsWith(QLatin1Char('(')) && t.endsWith(QLatin1Char(')')))
        t = t.mid(1, t.size() - 2);
    const QStringList parts = t.split(QLatin1Char(','));
    if (parts.size() != 2)
        return false;
    bool okX = false, okY = false;
    const double x = readTypedNumber(parts[0], &okX), y = readTypedNumber(parts[1], &okY);
    if (!okX || !okY || (x == 0.0 && y == 0.0))
        return false;
    const double f = currentUnitFactor();
    p = QPointF(std::clamp(x, 0.0, g_imageWidth * f), std::clamp(y, 0.0, g_imageHeight * f));
    return true;
}

QString pointCell(const QPointF& p)
{
    if (isOrigin(p))
        return QStringLiteral("--");
    return QStringLiteral("(%1, %2)").arg(p.x(), 0, 'f', 2).arg(p.y(), 0, 'f', 2);
}

}  // namespace

bool sameShapeInfo(const ShapeInfo& a, const ShapeInfo& b)
{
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
    table = new InfoTable(captions, this);
    for (int c = 0; c < ColumnCount; ++c)
        table->setColumnWidth(c, c <= ColLock ? 60 : (c >= ColCenter && c <= ColEnd) ? 140 : 100);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);
    layout->addWidget(table);
    connect(table, &InfoTable::tableCellSingleClicked, this,
            [this](const QModelIndex& i) { onCellSingleClicked(i.row(), i.column()); });
    connect(table, &InfoTable::tableCellDoubleClicked, this,
            [this](const QModelIndex& i) { onCellDoubleClicked(i.row(), i.column()); });
    connect(table, &QTableWidget::itemChanged, this, &KvMeasureInfo::onItemChanged);
    dialog = new InfoDialog(this);
}

void KvMeasureInfo::addRow(const ShapeInfo& info)
{
    const int row = info.rowIndex >= 0 && info.rowIndex < rowCount() ? info.rowIndex : rowCount();
    rows.insert(row, info);
    rows[row].rowIndex = row;
    filling = true;
    table->insertRow(row);
    auto* visible = new VisibleItem(true, table);
    auto* lock = new LockItem(false, table);
    table->setCellWidget(row, ColVisible, visible);
    table->setCellWidget(row, ColLock, lock);
    connect(visible, &CButtonItem::buttonStateDidChange, this, &KvMeasureInfo::onEditorChanged);
    connect(lock, &CButtonItem::buttonStateDidChange, this, &KvMeasureInfo::onEditorChanged);
    auto* label = new LabelItem(table);
    auto* width = new PenWidthItem(0, table);
    auto* colour = new PenColorItem(QColor(QStringLiteral("red")), table);
    auto* style = new PenStyleItem(0, table);
    table->setCellWidget(row, ColLabel, label);
    table->setCellWidget(row, ColPenWidth, width);
    table->setCellWidget(row, ColColor, colour);
    table->setCellWidget(row, ColStyle, style);
    connect(label, &LabelItem::labelStatesDidChange, this, &KvMeasureInfo::onEditorChanged);
    connect(width, &PenWidthItem::penWidthDidChange, this, &KvMeasureInfo::onEditorChanged);
    connect(colour, &PenColorItem::penColorDidChange, this, &KvMeasureInfo::onEditorChanged);
    connect(style, &PenStyleItem::penStyleDidChange, this, &KvMeasureInfo::onEditorChanged);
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

void KvMeasureInfo::fillRow(int row)
{
    const ShapeInfo& info = rows[row];
    filling = true;
    auto cell = [&](int column, const QString& text, bool editable) {
        // Cells are updated in place: a cell being edited keeps its editor.
        QTableWidgetItem* item = table->item(row, column);
        if (!item) {
            item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignCenter);
            table->setItem(row, column, item);
        }
        item->setText(text);
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (editable && !info.locked)
            flags |= Qt::ItemIsEditable;
        item->setFlags(flags);
        return item;
    };
    for (int column : {int(ColVisible), int(ColLock)})
        if (auto* button = qobject_cast<CButtonItem*>(table->cellWidget(row, column))) {
            button->setState(column == ColVisible ? info.visible : info.locked);
            button->setEnabled(column == ColLock || !info.locked);  // the lock stays usable
        }
    cell(ColType, shapeCaption(info.type), false);
    cell(ColName, info.name, true);
    cell(ColText, info.text.isNull() ? QStringLiteral("--") : info.text, !info.text.isNull());
    cell(ColCenter, pointCell(info.center), !isOrigin(info.center));
    cell(ColStart, pointCell(info.startPoint), !isOrigin(info.startPoint));
    cell(ColEnd, pointCell(info.endPoint), !isOrigin(info.endPoint));
    const double values[] = {info.diameter, info.perimeter, info.area, info.length, info.angle, info.distance, info.width};
    for (int i = 0; i < 7; ++i)
        cell(ColDiameter + i, valueCell(values[i]), false);
    // The editors of the label choice and the pen, locked with the row.
    if (auto* label = qobject_cast<LabelItem*>(table->cellWidget(row, ColLabel))) {
        label->setAvailableFlags(info.labelFlagsAvailable);
        label->setShownFlags(info.labelFlagsShown);
        label->setEnabled(!info.locked);
    }
    if (auto* width = qobject_cast<PenWidthItem*>(table->cellWidget(row, ColPenWidth))) {
        const QSignalBlocker block(width);
        width->setValue(info.penWidth);
        width->setEnabled(!info.locked);
    }
    if (auto* colour = qobject_cast<PenColorItem*>(table->cellWidget(row, ColColor))) {
        const QSignalBlocker block(colour);
        colour->setColor(info.color);
        colour->setEnabled(!info.locked);
    }
    if (auto* style = qobject_cast<PenStyleItem*>(table->cellWidget(row, ColStyle))) {
        const QSignalBlocker block(style);
        style->setCurrentIndex(info.penStyle >= 0 && info.penStyle < 5 ? info.penStyle : 0);
        style->setEnabled(!info.locked);
    }
    filling = false;
}

void KvMeasureInfo::onItemChanged(QTableWidgetItem* item)
{
    if (filling || !item)
        return;
    const int row = item->row();
    if (row < 0 || row >= rowCount())
        return;
    ShapeInfo edited = rows[row];
    edited.rowIndex = row;
    switch (item->column()) {
    case ColName: edited.name = item->text(); break;
    case ColText: edited.text = item->text(); break;
    case ColCenter:
    case ColStart:
    case ColEnd: {
        QPointF p;
        if (readPointCell(item->text(), p))
            (item->column() == ColCenter ? edited.center : item->column() == ColStart ? edited.startPoint : edited.endPoint) = p;
        break;
    }
    default: return;
    }
    commitEdit(row, edited);
}

void KvMeasureInfo::commitEdit(int row, const ShapeInfo& edited)
{
    if (sameShapeInfo(edited, rows[row])) {
        fillRow(row);  // an unusable entry shows the stored value again
        return;
    }
    rows[row] = edited;
    fillRow(row);
    emit postTableMsg(MM_Update, row);
}

void KvMeasureInfo::onEditorChanged()
{
    if (filling)
        return;
    auto* editor = qobject_cast<QWidget*>(sender());
    for (int row = 0; row < rowCount(); ++row)
        for (int column : {int(ColVisible), int(ColLock), int(ColLabel), int(ColPenWidth), int(ColColor), int(ColStyle)}) {
            if (table->cellWidget(row, column) != editor)
                continue;
            table->setFocus();
            table->setCurrentCell(row, column);
            ShapeInfo edited = rows[row];
            edited.rowIndex = row;
            if (column == ColVisible)
                edited.visible = static_cast<CButtonItem*>(editor)->state;
            else if (column == ColLock)
                edited.locked = static_cast<CButtonItem*>(editor)->state;
            else if (auto* label = qobject_cast<LabelItem*>(editor))
                edited.labelFlagsShown = label->shownFlags;
            else if (auto* width = qobject_cast<PenWidthItem*>(editor))
                edited.penWidth = width->value();
            else if (auto* colour = qobject_cast<PenColorItem*>(editor))
                edited.color = colour->color();
            else if (auto* style = qobject_cast<PenStyleItem*>(editor))
                edited.penStyle = style->currentIndex();
            commitEdit(row, edited);
            return;
        }
}

void KvMeasureInfo::onCellSingleClicked(int row, int)
{
    if (row < 0 || row >= rowCount())
        return;
    if (heldModifierKeys & 1) {
        if (selectedRows.contains(row))
            selectedRows.removeAll(row);
        else
            selectedRows << row;
        showSelection(true);
        emit postTableMsg(MM_SelectAdd, row);
    } else if (!(heldModifierKeys & 2)) {
        anchorRow = row;
        selectedRows = {row};
        emit postTableMsg(MM_SelectOne, row);
    } else if (anchorRow == -1) {
        anchorRow = row;
    } else {
        const int last = std::min(std::max(anchorRow, row), rowCount() - 1);
        selectedRows.clear();
        for (int r = std::min(anchorRow, row); r <= last; ++r)
            selectedRows << r;
        showSelection(true);
        emit postTableMsg(MM_SelectRange, (anchorRow & 0xffff) | (row << 16));
    }
}

void KvMeasureInfo::onCellDoubleClicked(int row, int)
{
    if (row < 0 || row >= rowCount())
        return;
    emit postTableMsg(MM_SelectOne, row);
    dialog->setShapeInfo(rows[row]);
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
    emit postTableMsg(MM_SelectRange, rowCount() << 16);
}

void KvMeasureInfo::keyPressed(QKeyEvent* event, int focus)
{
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
