// Value types of the main window's settings: save rules, trigger and IO values, default pens.
#pragma once

#include <QColor>
#include <QString>

// One rule of where and under which name files are saved.
struct SaveRule {
    QString path;     // base folder
    int subPath = 0;  // sub-folder rule
    QString prefix;   // file-name prefix
    int rule = 4;     // naming rule (4: sequence)
    int type = 0;     // file type
};

struct SaveRules {
    SaveRule image;
    SaveRule video;
};

// The IO-line values of the trigger options, in the order of the sixteen fields the trigger
// dialog edits: seven numeric ones are stored, the choices are kept for the run.
struct IoCtrlSettings {
    int line = 0;             // 0 isolated input, 1 isolated output, 2 GPIO 0
    int gpioMode = 0;         // 0 input, 1 output
    int lineFormat = 0;       // not applied
    int outputInverter = 0;
    int inputActivation = 0;  // 0 rising edge, 1 falling edge
    int debouncerIso = 0;     // microseconds
    int debouncerG0 = 0;      // microseconds
    int triggerDelay = 0;     // microseconds
    int outputMode = 0;       // 0 frame trigger wait, 1 exposure active, 2 strobe, 3 user output
    int strobeDelayMode = 0;
    int strobeDelayTime = 0;  // microseconds
    int strobeDuration = 0;   // microseconds
    int userValue = 0;
    int counterSource = 0;
    int counterValue = 1;     // 1 to 1023: the camera refuses a count of 0
    int pulseSource = 0;
    bool operator==(const IoCtrlSettings&) const = default;
};

// The default pen of one shape type.
struct ShapeDefault {
    int type = 0;
    QString name;
    int row = 0;
    bool visible = false;
    bool locked = false;
    QColor color;
    int width = 0;
    int style = 0;
};
