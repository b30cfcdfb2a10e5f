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

// The IO-line values of the trigger options: seven stored ones and nine kept for the run.
struct IoCtrlSettings {
    int debouncerIso = 0;
    int debouncerG0 = 0;
    int triggerDelay = 0;
    int strobeDelayTime = 0;
    int strobeDuration = 0;
    int counterValue = 0;
    int userValue = 0;
    int line = 0;
    int gpioMode = 0;
    int lineFormat = 0;
    int outputInverter = 0;
    int inputActivation = 0;
    int outputMode = 0;
    int strobeDelayMode = 0;
    int counterSource = 0;
    int pulseSource = 0;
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
