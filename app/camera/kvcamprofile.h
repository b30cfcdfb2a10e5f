// The parameter block of an open camera (39 items: value, range, offered) and its profile in the
// per-user settings store: 34 integer keys and the eight keys of the white-balance and
// auto-exposure rectangles, one settings group per camera display name.
#pragma once

#include <QRect>
#include <QSize>

#include "app/common/paramitem.h"

// Item numbers of a CameraParam block.
enum CameraParamIndex {
    ParamPreviewRes = 0,
    ParamSnapRes = 1,
    ParamAutoExposure = 2,
    ParamAutoExpTarget = 3,
    ParamExposureComp = 4,
    ParamExpTime = 5,
    ParamExpTimeEdit = 6,
    ParamExpGain = 7,
    ParamWBTemp = 8,
    ParamWBTint = 9,
    ParamAutoWB = 10,
    ParamWBRed = 11,
    ParamWBGreen = 12,
    ParamWBBlue = 13,
    ParamSharpness = 14,
    ParamDenoise = 15,
    ParamSaturation = 16,
    ParamGamma = 17,
    ParamContrast = 18,
    ParamHue = 19,
    ParamBrightness = 20,
    ParamPowerFrequency = 21,
    ParamBitDepth = 22,
    ParamFrameSpeed = 23,
    ParamHFlip = 24,
    ParamVFlip = 25,
    ParamMonochrome = 26,
    ParamBinSkip = 27,
    ParamTecSwitch = 28,
    ParamTecTarget = 29,
    ParamFanSpeed = 30,
    ParamTriggerExpTime = 31,
    ParamTriggerSource = 32,
    ParamTriggerNumber = 33,
    ParamModelFlags = 34,
    ParamConversionGain = 35,
    ParamFocus = 36,
    ParamAutoFocus = 37,
    ParamLight = 38,
    ParamCount = 39,
};

struct CameraParam {
    ParamItem items[ParamCount];
    ParamItem& operator[](int i) { return items[i]; }
    const ParamItem& operator[](int i) const { return items[i]; }
};
using pCameraParam = CameraParam*;

// The profile key of an item; null for the five items without a key (6, 34, 36, 37, 38).
const char* profileKey(int item);
// The 34 keyed items in the order saveProfile writes them.
extern const int kProfileSaveOrder[34];

// Reads every keyed item of block from group, the item's value as default, clamped to its range.
void loadProfile(const char* group, CameraParam* block);
// Writes the keyed items of params into group, in kProfileSaveOrder.
void saveProfile(const char* group, const CameraParam& params);

// The two rectangles of a profile, in memory form (right and bottom inclusive).
struct ProfileRects {
    QRect wb;
    QRect ae;
};
// Reads both rectangles for a preview of frame pixels: each defaults to 320 x 240 centred, the
// left and right edges clamped to [0, width], top and bottom to [0, height].
ProfileRects loadProfileRects(const char* group, QSize frame);
// Writes the rectangles with right and bottom exclusive; nothing for a frame size that is not
// positive; a null rectangle is not written.
void saveProfileRects(const char* group, QSize frame, const ProfileRects& rects);
