// The magnification calibration dialogs: KvCalibrationDlg turns the calibration line drawn on a
// picture and its typed real length into a resolution (picture pixels per metre) and a named
// Calibration; KvReadCalibDlg gives the current picture a stored or a typed resolution. The
// arithmetic is in free functions so that it can be checked without a dialog.
#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

#include "app/measure/calibration.h"

class QComboBox;
class QGridLayout;
class QLineEdit;
class QPushButton;

// Picture pixels per metre of a line of pixelLength pixels whose real length is actualLength in
// the unit (1 nm, 2 um, 3 mm, 4 cm, 5 m, 6 inch; any other code counts as metres). Not finite
// when actualLength is 0 or not a number.
double calibrationResolution(double pixelLength, double actualLength, int unit);
// A resolution a calibration may store: finite and above 0.
bool isUsableResolution(double resolution);
// Lays out a dialog of the stored-calibration kind: a group with the magnification chooser and
// the resolution field (pixels per metre) over a Cancel (rejects) and an OK button (returned in
// ok). The group's grid is returned for further rows.
QGridLayout* layOutCalibrationFields(QDialog* dialog, QWidget* magnify, QLineEdit* resolution, QPushButton** ok);
// The unit entries of the calibration dialog (unit codes 1 to 6, in order).
QStringList calibrationUnitEntries();

class KvCalibrationDlg : public QDialog {
    Q_OBJECT
public:
    KvCalibrationDlg(const QList<Calibration>& stored, bool withApply, QWidget* parent = nullptr);

    QComboBox* magnifyCombo = nullptr;
    QComboBox* unitCombo = nullptr;
    QLineEdit* actualEdit = nullptr;
    QLineEdit* pixelEdit = nullptr;
    QLineEdit* resolutionEdit = nullptr;
    QString magnification;
    QString actualText;
    double resolution = 0.0;
    double pixelLength = 0.0;
    QStringList names;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* applyButton = nullptr;

signals:
    // Accepted: the new calibration; cancelled or closed: a Calibration with an empty name.
    void calibrationComplete(Calibration calibration = Calibration());
    void calibrationApply(double resolution);

public slots:
    void onLengthChanged(double length);
    void onOk(bool checked = false);
    void onFinished(int result);
    void onApply();
    void onActualLengthEditTextChanged(const QString& text);
    void onCurUnitIndexChanged(int index);
    void onMagnificationEditChanged(const QString& text);

private:
    void computeResolution();
    void updateOk();
};

class KvReadCalibDlg : public QDialog {
    Q_OBJECT
public:
    KvReadCalibDlg(const QList<Calibration>& stored, double current, QWidget* parent = nullptr);
    // The resolution of the chosen entry (entry 0: the typed one).
    double chosenResolution() const;

    QList<double> resolutions;
    QComboBox* magnifyCombo = nullptr;
    QLineEdit* resolutionEdit = nullptr;

public slots:
    void onMagnificationIndexChanged(int index);
    void onAccept();
};
