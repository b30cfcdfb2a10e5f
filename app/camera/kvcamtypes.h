// Types shared by the camera controllers and the control pane: the panels a controller asks to
// be repainted, and the trigger commands of the capture panel.
// (eErrors and eWarnings, what a controller's errorRaised and warningRaised carry, are in camevents.h.)
#pragma once

#include <QMetaType>

#include "app/camera/camevents.h"

// The panels whose values a controller may change all at once (their defaults restored, a
// recording started): the pane repaints the one named.
enum class CameraPanel {
    Capture = 0,
    Exposure = 1,
    WhiteBalance = 2,
    Color = 3,
    Misc = 4,
};

enum eTriggerType {
    TriggerStop = 0,
    TriggerSingle = 1,
    TriggerMulti = 2,
    TriggerContinuous = 3,
};

Q_DECLARE_METATYPE(CameraPanel)
Q_DECLARE_METATYPE(eTriggerType)
