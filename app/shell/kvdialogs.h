// The dialogs that the main window keeps for its whole life: settings, trigger options and
// time lapse. They hold the values the window pushes in and hands them back when accepted.
#pragma once

#include <QDialog>
#include <QList>

#include "app/measure/calibration.h"
#include "app/shell/settingtypes.h"

class QComboBox;

class KvSetDlg : public QDialog {
    Q_OBJECT
public:
    explicit KvSetDlg(QWidget* parent = nullptr);
    void setRules(const SaveRules& r) { saveRules = r; }
    SaveRules rules() const { return saveRules; }
    void selectLanguage(const QString& code);
    QString selectedLanguage() const;
    void setColumnStates(const QList<bool>& s) { columns = s; }
    QList<bool> columnStates() const { return columns; }
    void setDefaults(const QList<ShapeDefault>& d) { shapeDefaults = d; }
    QList<ShapeDefault> defaults() const { return shapeDefaults; }
    void setCalibrations(const QList<Calibration>& c) { calibrationList = c; }
    QList<Calibration> calibrations() const { return calibrationList; }
    QComboBox* languageBox = nullptr;
private:
    SaveRules saveRules;
    QList<bool> columns;
    QList<ShapeDefault> shapeDefaults;
    QList<Calibration> calibrationList;
};

class KvTriggerOptionDlg : public QDialog {
    Q_OBJECT
public:
    explicit KvTriggerOptionDlg(QWidget* parent = nullptr);
    void setTriggerMode(int mode) { triggerMode = mode; }
    void setRules(const SaveRules& r) { saveRules = r; }
    void setIoSettings(const IoCtrlSettings& s) { ioSettings = s; }
    int triggerMode = 0;
    SaveRules saveRules;
    IoCtrlSettings ioSettings;
signals:
    void counterReset();
};

class KvAutoCaptureDlg : public QDialog {
    Q_OBJECT
public:
    explicit KvAutoCaptureDlg(QWidget* parent = nullptr);
};
