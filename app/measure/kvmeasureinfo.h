// The measurement table of the main window: one row per measurement shape of the current view,
// with the shape's flags, name, label choice, text, points, measured values and pen. It keeps
// its own copy of every row's ShapeInfo and never touches a shape: every edit and every change
// of the selection leaves it as postTableMsg, which the main window hands to the view's
// measurement manager; the manager's messages come back as addRow, updateRow, removeRow and
// selectRow. The CSV export writes these rows.
#pragma once

#include <QList>
#include <QWidget>

#include "app/measure/kvshape.h"
#include "app/measure/measuretypes.h"

class QKeyEvent;
class InfoDialog;
class InfoTable;
class KvMeasureItem;

// Equality of two table records: every field but rowIndex and the picture, numbers and points within 1e-6.
bool sameShapeInfo(const ShapeInfo& a, const ShapeInfo& b);
// The seven measured values of a record, in column order: diameter, perimeter, area, length,
// angle, distance, width.
extern double ShapeInfo::*const kShapeValueFields[7];
// A typed point kept inside the picture of the given size (pixels), in the record's unit.
QPointF pointInsidePicture(const QPointF& p, const QSizeF& picture);

class KvMeasureInfo : public QWidget {
    Q_OBJECT
public:
    // The table's columns, in order.
    enum Column {
        ColVisible, ColLock, ColType, ColName, ColLabel, ColText, ColCenter, ColStart, ColEnd, ColDiameter,
        ColPerimeter, ColArea, ColLength, ColAngle, ColDistance, ColWidth, ColPenWidth, ColColor, ColStyle,
        ColumnCount
    };

    explicit KvMeasureInfo(QWidget* parent = nullptr);

    // Inserts the row at info.rowIndex when that is a row of the table, else appends it.
    void addRow(const ShapeInfo& info);
    // Replaces the row info.rowIndex (nothing for a row out of range).
    void updateRow(const ShapeInfo& info);
    // Deletes one row; a negative row deletes them all.
    void removeRow(int row);
    // A copy of a row's record; an empty record for a row out of range.
    ShapeInfo rowInfo(int row) const;
    const QList<ShapeInfo>& records() const { return rows; }
    int rowCount() const { return int(rows.size()); }
    // Shows the canvas's selection: replace makes the row the only one, otherwise it is toggled.
    void selectRow(int row, bool replace);
    void clearSelection(bool focus = false);
    void selectAll(bool focus = false);
    QList<int> selection() const { return selectedRows; }
    void keyPressed(QKeyEvent* event, int focus = 0);
    // One flag per column (any other length changes nothing).
    void setColumnVisibility(const QList<bool>& visible);
    bool isColumnHidden(int column) const;

    InfoTable* table = nullptr;
    // The cell wrapper of a row and column, or null.
    KvMeasureItem* cell(int row, int column) const;
    // The property dialog of a double-clicked row (one for the table's life).
    InfoDialog* dialog = nullptr;

signals:
    void postTableMsg(eMMsg msg, int value);

public slots:
    void onCellSingleClicked(int row, int column);
    void onCellDoubleClicked(int row, int column);
    // A cell of a row reported an edit.
    void onEditorChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void fillRow(int row);
    // Stores the edited record of a row and posts MM_Update when it differs.
    void commitEdit(int row, const ShapeInfo& edited);
    void showSelection(bool focus);

    QList<ShapeInfo> rows;
    int anchorRow = -1;
    QList<int> selectedRows;
    bool filling = false;
};
