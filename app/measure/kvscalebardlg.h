// The scale-bar dialog: asks for the length of a new scale bar and, on a calibrated picture, for
// its unit.
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;

class KvScaleBarDlg : public QDialog {
    Q_OBJECT
public:
    // unit: the code (0 pixels, 1 nm ... 6 inch) selected at first when withUnit is true.
    KvScaleBarDlg(bool withUnit, int unit, QWidget* parent = nullptr);
    // The typed length (full-width digits allowed); 0 when it is not a number.
    float length() const;
    // The chosen unit code; 0 (pixels) without a unit selector.
    int unit() const;

    bool withUnit;
    QLineEdit* lengthEdit = nullptr;
    QComboBox* unitCombo = nullptr;

public slots:
    void onAccept();
};
