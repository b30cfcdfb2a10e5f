// The shape property dialog: every property of one measurement shape, given and returned as a
// ShapeInfo; the caller applies the differences. OK without a change counts as a cancel.
#pragma once

#include <QDialog>
#include <QList>

#include "app/measure/kvshape.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QWidget;
class InfoTable;
class KvMeasureItem;
class PenColorItem;
class PenStyleItem;
class PenWidthItem;

class InfoDialog : public QDialog {
    Q_OBJECT
public:
    explicit InfoDialog(QWidget* parent = nullptr);
    void setShapeInfo(const ShapeInfo& record);
    // The record the widgets describe now.
    ShapeInfo shapeInfo() const;

    ShapeInfo info;
    QLabel* typeLabel = nullptr;
    QLineEdit* nameEdit = nullptr;
    QCheckBox* visibleBox = nullptr;
    QCheckBox* lockBox = nullptr;
    // The value rows: label choice, text, centre, start and end point, then the seven values
    // (diameter, perimeter, area, length, angle, distance, width); a row the shape lacks is hidden.
    InfoTable* table = nullptr;
    enum Row { RowLabel, RowText, RowCenter, RowStart, RowEnd, RowFirstValue, RowCount = RowFirstValue + 7 };
    KvMeasureItem* cell(int row) const;
    PenWidthItem* penWidthItem = nullptr;
    PenColorItem* penColorItem = nullptr;
    PenStyleItem* penStyleItem = nullptr;

public slots:
    void onLockBoxToggled(bool checked);
    void onAccepted();
};
