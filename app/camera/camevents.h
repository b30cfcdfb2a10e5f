// What the camera controllers and the control pane report to the main window.
#pragma once

#include <QMetaType>

enum eErrors {
    ErrorOpen = 0,
    ErrorPreview = 1,
    ErrorRemoved = 2,
    ErrorStream = 3,
    ErrorCapture = 4,
    ErrorRecordStart = 5,
    ErrorRecordStop = 6,
};

enum eWarnings {
    WarnExpTimeRange = 0,
    WarnMakePath = 1,
};

Q_DECLARE_METATYPE(eErrors)
Q_DECLARE_METATYPE(eWarnings)
