// Types shared by the camera controllers and the control pane: the camera event codes that a
// controller reports through KvCamera::sendEvent, and the trigger commands of the capture panel.
// (eErrors and eWarnings, the values of EventError and EventWarning, are in camevents.h.)
#pragma once

#include <QMetaType>

#include "app/camera/camevents.h"

enum eEvent {
    EventError = 0,
    EventWarning = 1,
    EventDfcCleared = 2,
    EventAutoExposure = 3,
    EventExpTarget = 4,
    EventLowLight = 5,
    EventExpTimeText = 6,
    EventExpGainText = 7,
    EventReserved8 = 8,
    EventExpGain = 9,
    EventExpTime = 10,
    EventReserved11 = 11,
    EventWBMode = 12,
    EventWBState = 13,
    EventWBTint = 14,
    EventWBTemp = 15,
    EventWBRed = 16,
    EventWBGreen = 17,
    EventWBBlue = 18,
    EventHue = 19,
    EventSaturation = 20,
    EventGamma = 21,
    EventContrast = 22,
    EventBrightness = 23,
    EventColorMode = 24,
    EventHistChannel = 25,
    EventVideoStarted = 26,
    EventPowerFrequency = 27,
    EventSubsample = 28,
    EventSharpness = 29,
    EventDenoise = 30,
    EventTriggerDone = 31,
    EventRefreshPanel = 32,
    EventWait = 33,
};

enum eTriggerType {
    TriggerStop = 0,
    TriggerSingle = 1,
    TriggerMulti = 2,
    TriggerContinuous = 3,
};

Q_DECLARE_METATYPE(eEvent)
Q_DECLARE_METATYPE(eTriggerType)
