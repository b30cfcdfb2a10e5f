// Stand-in of the measurement toolbar until the measurement tools land: its tool actions,
// the magnification and unit boxes and the signals the main window connects.
#pragma once

#include <QList>
#include <QToolBar>

#include "app/measure/calibration.h"
#include "app/measure/measuretypes.h"

class QComboBox;
class QAction;

class KvMeasureBar : public QToolBar {
    Q_OBJECT
public:
    explicit KvMeasureBar(QWidget* parent = nullptr);
    void setCalibrations(const QList<Calibration>& calibrations);
    void setCurrentMagnification(int index);
    void setCurrentUnit(int index);
    void setLayerMode(bool withLayer);
    void setShapeActionsEnabled(bool enabled);
    void setToolsEnabled(bool enabled);
    void resetTool();
    int currentMagnification() const;
    int currentUnit() const;
    QComboBox* magnifyBox = nullptr;
    QComboBox* unitBox = nullptr;
    QAction* layerAction = nullptr;
signals:
    void clicked(eActType act);
    void scaleBarClicked();
    void deleteAllClicked();
    void saveWithLayer(bool withLayer);
    void calibrationClicked();
    void curUnitChanged(int index);
    void curMagnifyChanged(int index);
    void exportClicked();
private:
    QList<QAction*> toolActions;
    QList<QAction*> shapeActions;
    bool withLayer = true;
};
