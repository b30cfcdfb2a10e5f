// The shape property dialog: every property of one measurement shape, given and returned as a
// ShapeInfo; the caller applies the differences. OK without a change counts as a cancel.
#pragma once

#include <QDialog>
#include <QList>

#include "app/measure/kvshape.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QWidget;
class LabelItem;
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
    QWidget* valueBox = nullptr;
    LabelItem* labelItem = nullptr;
    QPlainTextEdit* textEdit = nullptr;
    // x and y fields of the centre, start and end point.
    QLineEdit* pointEdits[3][2] = {};
    // The seven values: diameter, perimeter, area, length, angle, distance, width.
    QLabel* valueLabels[7] = {};
    PenWidthItem* penWidthItem = nullptr;
    PenColorItem* penColorItem = nullptr;
    PenStyleItem* penStyleItem = nullptr;
    // The widgets of each value row (caption and editor), to hide the rows a shape lacks.
    QList<QList<QWidget*>> rowWidgets;

public slots:
    void onLockBoxToggled(bool checked);
    void onAccepted();
};
