// The measurement toolbar: the measurement tools, the scale bar, the magnification calibration,
// the layer/burn toggle, the CSV export and the unit and magnification boxes. It holds no
// measurement logic; every user action leaves it as one of its signals.
#pragma once

#include <QList>
#include <QToolBar>

#include "app/measure/calibration.h"
#include "app/measure/measuretypes.h"

Q_DECLARE_METATYPE(eActType)

class QAction;
class QActionGroup;
class QComboBox;

// Drawing mode of the measurement manager for a tool code of the bar (0 to 23); 0 for any other
// code.
int measureModeForAct(int act);

class KvMeasureBar : public QToolBar {
    Q_OBJECT
public:
    explicit KvMeasureBar(QWidget* parent = nullptr);

    void setCalibrations(const QList<Calibration>& calibrations);
    void setToolsEnabled(bool enabled);
    void setShapeActionsEnabled(bool enabled);
    void setCurrentMagnification(int index);
    void setCurrentUnit(int index);
    void resetTool();
    void setLayerMode(bool withLayer);

    int currentMagnification() const;
    int currentUnit() const;
    bool isLayerMode() const { return layerMode; }
    // Appends one magnification name to the box (the main window's completed calibration).
    void appendMagnification(const QString& name);

    QAction* scaleBarAction = nullptr;
    QAction* deleteAllAction = nullptr;
    QAction* layerAction = nullptr;
    QAction* calibrationAction = nullptr;
    QAction* exportAction = nullptr;
    QActionGroup* toolGroup = nullptr;
    QComboBox* unitCombo = nullptr;
    QComboBox* magnifyCombo = nullptr;

signals:
    void curUnitChanged(int index);
    void curMagnifyChanged(int index);
    void clicked(eActType type);
    void scaleBarClicked();
    void calibrationClicked();
    void deleteAllClicked();
    void exportClicked();
    void saveWithLayer(bool withLayer);

public slots:
    void onActionClicked(QAction* action);
    void onLayerClicked();

private:
    void showLayerMode();

    bool layerMode = true;
};
