/*
 * Moves a camera's parameter values and its two measuring rectangles between memory and one
 * settings group. kKeys ties each item number to its key and serves loading, saving and profileKey
 * alike; a null slot marks an item that is not stored. Loading walks that table by index, while
 * saving follows kProfileSaveOrder.
 */
#include "app/camera/kvcamprofile.h"

#include "app/common/utils.h"

namespace {

// Indexed by CameraParamIndex, so a new item needs its slot at the same position. The strings are
// the stored names: respelling one, "Sharpnesss" included, would cut off values already saved
// under it.
const char* const kKeys[ParamCount] = {
    "PreviewResolution", "SnapResolution", "AutoExposureEnable", "AutoExposureTarget",
    "ExposureComp", "ExposureTime", nullptr, "ExposureAGain", "WhiteBalanceTemp",
    "WhiteBalanceTint", "AutoWhiteBalance", "WhiteBalanceR", "WhiteBalanceG", "WhiteBalanceB",
    "Sharpnesss", "Denoise", "Saturation", "Gamma", "Contrast", "Hue", "Brightness",
    "PowerFrequency", "BitDepth", "FrameSpeed", "HFlip", "VFlip", "MonochromeEnable", "BinSkip",
    "TecSwitch", "TargetTempture", "FanSpeedValue", "TriggerSwitch", "TriggerSource",
    "TriggerNumber", nullptr, "ConversionGain", nullptr, nullptr, nullptr,
};

struct RectKeys {
    const char* left;
    const char* top;
    const char* right;
    const char* bottom;
};
const RectKeys kWbKeys = {"WBRectLeftP", "WBRectTopP", "WBRectRightP", "WBRectBottomP"};
const RectKeys kAeKeys = {"ExpRectLeftP", "ExpRectTopP", "ExpRectRightP", "ExpRectBottomP"};

QRect loadRect(const char* group, const RectKeys& keys, QSize frame)
{
    const int w = frame.width();
    const int h = frame.height();
    // For a 1920 x 1080 frame the default edges are left 800, top 420, right 1120 and bottom 660.
    const int left = (w - 320) / 2;
    const int top = (h - 240) / 2;
    const int l = static_cast<int>(readSettingInRange(group, keys.left, left, 0, w));
    const int t = static_cast<int>(readSettingInRange(group, keys.top, top, 0, h));
    const int r = static_cast<int>(readSettingInRange(group, keys.right, left + 320, 0, w));
    const int b = static_cast<int>(readSettingInRange(group, keys.bottom, top + 240, 0, h));
    // Stored right and bottom lie one past the last pixel, while QRect corners are inclusive: 1120
    // and 660 become 1119 and 659, giving 320 x 240.
    return QRect(QPoint(l, t), QPoint(r - 1, b - 1));
}

void saveRect(const char* group, const RectKeys& keys, const QRect& r)
{
    // A QRect is null when width and height are both 0, as when default-constructed. Skipping it
    // leaves previously stored edges in place.
    if (r.isNull())
        return;
    writeSetting(group, keys.left, r.left());
    writeSetting(group, keys.top, r.top());
    writeSetting(group, keys.right, r.right() + 1);
    writeSetting(group, keys.bottom, r.bottom() + 1);
}

}  // namespace

// Lists no item whose kKeys slot is null, which saveProfile relies on, as it passes the key on
// unchecked. A newly keyed item must be added here too, or it is loaded but not saved.
const int kProfileSaveOrder[34] = {
    ParamAutoExposure, ParamAutoExpTarget, ParamExpTime, ParamExpGain, ParamHue, ParamSaturation,
    ParamBrightness, ParamContrast, ParamGamma, ParamMonochrome, ParamFrameSpeed,
    ParamPowerFrequency, ParamVFlip, ParamHFlip, ParamBinSkip, ParamWBTemp, ParamWBTint,
    ParamWBRed, ParamWBGreen, ParamWBBlue, ParamBitDepth, ParamPreviewRes, ParamSnapRes,
    ParamExposureComp, ParamAutoWB, ParamDenoise, ParamSharpness, ParamTecSwitch, ParamTecTarget,
    ParamFanSpeed, ParamTriggerExpTime, ParamTriggerSource, ParamTriggerNumber,
    ParamConversionGain,
};

const char* profileKey(int item)
{
    return item >= 0 && item < ParamCount ? kKeys[item] : nullptr;
}

void loadProfile(const char* group, CameraParam* block)
{
    if (!block)
        return;
    for (int i = 0; i < ParamCount; ++i) {
        // Only value changes; the item's range does the clamping, so block must hold the camera's
        // ranges and defaults before the call.
        if (kKeys[i])
            block->items[i].value = readSettingClamped(group, kKeys[i], block->items[i]);
    }
}

void saveProfile(const char* group, const CameraParam& params)
{
    for (int item : kProfileSaveOrder)
        writeSetting(group, kKeys[item], params.items[item].value);
}

ProfileRects loadProfileRects(const char* group, QSize frame)
{
    return {loadRect(group, kWbKeys, frame), loadRect(group, kAeKeys, frame)};
}

void saveProfileRects(const char* group, QSize frame, const ProfileRects& rects)
{
    // The frame size only decides whether to write; the edges are not clamped to it here, but on
    // loading.
    if (frame.width() <= 0 || frame.height() <= 0)
        return;
    saveRect(group, kWbKeys, rects.wb);
    saveRect(group, kAeKeys, rects.ae);
}
