// One stored magnification calibration.
#pragma once

#include <QMetaType>
#include <QString>

struct Calibration {
    QString name;             // magnification name
    double resolution = 0.0;  // pixels per metre
    int unit = 0;             // length unit index (0 px ... 6 inch)
};
Q_DECLARE_METATYPE(Calibration)
