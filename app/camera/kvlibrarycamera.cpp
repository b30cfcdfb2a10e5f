// The controller of a camera of the camera library: open and close, the parameter blocks, the
// panel slots with every library result checked, the frame road and the trigger modes.
#include "app/camera/kvlibrarycamera.h"

#include <QTimerEvent>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "app/camera/kvframefix.h"
#include "app/common/appglobals.h"
#include "app/common/translation.h"
#include "app/common/utils.h"
#include "sdk/include/quendelvis.h"
#include "sdk/include/quendelvis_model.h"

namespace {

// Number of the option whose value loadParamsCfg() takes as the upper limit of ParamLight.
constexpr unsigned kOptionLightSourceMax = 66;

void setItem(ParamItem& item, int64_t value, int64_t min, int64_t max, bool enabled)
{
    item.value = value;
    item.min = min;
    item.max = max;
    item.enabled = enabled;
}

// The library defaults of a block before the camera is asked.
void fillLibraryDefaults(CameraParam& p, const ModelRecord* m)
{
    // Without a model record the counts are 0, and the resolution items below get the range 0 to
    // 0.
    const int64_t previews = m ? m->preview : 0;
    const int64_t stills = m ? m->still : 0;
    const int64_t speed = m ? m->maxspeed : 0;
    // Resolution items hold an index: the last one is count - 1 (a stored index one past the
    // end would leave the resolution lists blank and be saved again).
    setItem(p[ParamPreviewRes], 0, 0, std::max<int64_t>(0, previews - 1), true);
    setItem(p[ParamSnapRes], 0, 0, std::max<int64_t>(0, stills - 1), false);
    setItem(p[ParamAutoExposure], 1, 0, 1, true);
    setItem(p[ParamAutoExpTarget], 120, 16, 220, true);
    setItem(p[ParamExposureComp], 0, 0, 2147483647, false);
    // The zero ranges of time and gain are placeholders; loadParamsCfg() replaces them with the
    // ranges the camera reports.
    setItem(p[ParamExpTime], 0, 0, 0, true);
    setItem(p[ParamExpTimeEdit], 0, 0, 0, true);
    setItem(p[ParamExpGain], 0, 0, 0, true);
    setItem(p[ParamWBTemp], 6503, 2000, 15000, true);
    setItem(p[ParamWBTint], 1000, 200, 2500, true);
    setItem(p[ParamAutoWB], 0, 0, 1, false);
    for (int i : {ParamWBRed, ParamWBGreen, ParamWBBlue})
        setItem(p[i], 0, -127, 127, false);
    setItem(p[ParamSharpness], 0, 0, 500, false);
    setItem(p[ParamDenoise], 0, 0, 100, false);
    setItem(p[ParamSaturation], 128, 0, 255, true);
    setItem(p[ParamGamma], 100, 20, 180, true);
    setItem(p[ParamContrast], 0, -100, 100, true);
    setItem(p[ParamHue], 0, -180, 180, true);
    setItem(p[ParamBrightness], 0, -64, 64, true);
    setItem(p[ParamPowerFrequency], 2, 0, 2, true);
    setItem(p[ParamBitDepth], 0, 0, 1, false);
    setItem(p[ParamFrameSpeed], speed, 0, speed, true);
    setItem(p[ParamHFlip], 0, 0, 1, true);
    setItem(p[ParamVFlip], 0, 0, 1, true);
    setItem(p[ParamMonochrome], 0, 0, 1, true);
    setItem(p[ParamBinSkip], 0, 0, 1, false);
    setItem(p[ParamTecSwitch], 0, 0, 1, false);
    setItem(p[ParamTecTarget], 0, -300, 400, false);
    setItem(p[ParamFanSpeed], 0, 0, 1, false);
    setItem(p[ParamTriggerExpTime], 0, 0, 0, false);
    setItem(p[ParamTriggerSource], 0, 0, 1, false);
    setItem(p[ParamTriggerNumber], 1, 1, 65534, false);
    // Here the enabled mark says whether the model has IO lines. The value is filled with the
    // model flags at the end of loadParamsCfg().
    setItem(p[ParamModelFlags], 0, 0, 0, m && m->ioctrol != 0);
    for (int i : {ParamConversionGain, ParamFocus, ParamAutoFocus, ParamLight})
        setItem(p[i], 0, 0, 0, false);
}

}  // namespace

SdkFunctionTable* KvLibraryCamera::g_sdkTable() { return g_sdk; }

namespace {

// The items whose control is moved back to the camera's value after a refusal; the capture
// panel is repainted for the others.
bool itemHasControl(int item)
{
    switch (item) {
    case ParamAutoExposure:
    case ParamAutoExpTarget:
    case ParamExpTime:
    case ParamExpGain:
    case ParamWBTemp:
    case ParamWBTint:
    case ParamSharpness:
    case ParamDenoise:
    case ParamSaturation:
    case ParamGamma:
    case ParamContrast:
    case ParamHue:
    case ParamBrightness:
    case ParamPowerFrequency:
    case ParamMonochrome:
    case ParamBinSkip:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Gate for the result of a library call that belongs to a parameter item. On failure it first
// brings the item and its control back to the camera's value, then reports the refusal, and the
// false result tells the caller to leave its own state alone.
bool KvLibraryCamera::accepted(HRESULT hr, int item)
{
    if (SUCCEEDED(hr))
        return true;
    restoreFromCamera(item);
    reportRefusal(itemLabelKey(item), hr);
    return false;
}

// For calls that have no item to restore: a failure is only reported, and currentParams stays as
// it is.
bool KvLibraryCamera::accepted(HRESULT hr, const char* labelKey)
{
    if (SUCCEEDED(hr))
        return true;
    reportRefusal(labelKey, hr);
    return false;
}

void KvLibraryCamera::reportRefusal(const char* labelKey, HRESULT hr)
{
    // The cast drops the sign of a failure code, so E_NOTIMPL reads 0x80004001 with its eight
    // digits.
    KvCamera::reportRefusal(labelKey, QStringLiteral("0x%1").arg(static_cast<uint32_t>(hr), 8, 16, QLatin1Char('0')));
}

// Reads one item back from the camera into currentParams and moves its control there. If the read
// fails too, the stored value is used, which is the last one the program knew.
void KvLibraryCamera::restoreFromCamera(int item)
{
    using T = SdkFunctionTable;
    ParamItem& it = currentParams[item];
    int v = 0;
    unsigned u = 0;
    unsigned short us = 0;
    int temp = 0, tint = 0;
    // An item without a case below keeps this failure code, so its stored value is not overwritten
    // with 0.
    HRESULT hr = E_NOTIMPL;
    switch (item) {
    case ParamPreviewRes:
        if (SUCCEEDED(hr = call(&T::Quendelvis_get_eSize, &u)))
            v = static_cast<int>(u);
        break;
    case ParamAutoExposure: hr = call(&T::Quendelvis_get_AutoExpoEnable, &v); break;
    case ParamAutoExpTarget:
        if (SUCCEEDED(hr = call(&T::Quendelvis_get_AutoExpoTarget, &us)))
            v = us;
        break;
    // Both items are read from the same place, because the camera has one exposure time for live
    // view and trigger.
    case ParamExpTime:
    case ParamTriggerExpTime:
        if (SUCCEEDED(hr = call(&T::Quendelvis_get_ExpoTime, &u)))
            v = static_cast<int>(u);
        break;
    case ParamExpGain:
        if (SUCCEEDED(hr = call(&T::Quendelvis_get_ExpoAGain, &us)))
            v = us;
        break;
    // Temperature and tint are set by one library call, so a refusal concerns both: the pair is
    // read, both controls are moved, and the common end of the method is skipped.
    case ParamWBTemp:
    case ParamWBTint:
        if (SUCCEEDED(hr = call(&T::Quendelvis_get_TempTint, &temp, &tint))) {
            currentParams[ParamWBTemp].value = temp;
            currentParams[ParamWBTint].value = tint;
        }
        emit whiteBalanceTintChanged(static_cast<int>(currentParams[ParamWBTint].value));
        emit whiteBalanceTemperatureChanged(static_cast<int>(currentParams[ParamWBTemp].value));
        return;
    case ParamSharpness:
        // The strength is in the low 16 bits: 0x00020064 gives 100. sharpeningWord() puts the two
        // halves together.
        if (SUCCEEDED(hr = call(&T::Quendelvis_get_Option, OPTION_SHARPENING, &v)))
            v &= 0xffff;
        break;
    case ParamDenoise: hr = call(&T::Quendelvis_get_Option, OPTION_DENOISE, &v); break;
    case ParamSaturation: hr = call(&T::Quendelvis_get_Saturation, &v); break;
    case ParamGamma: hr = call(&T::Quendelvis_get_Gamma, &v); break;
    case ParamContrast: hr = call(&T::Quendelvis_get_Contrast, &v); break;
    case ParamHue: hr = call(&T::Quendelvis_get_Hue, &v); break;
    case ParamBrightness: hr = call(&T::Quendelvis_get_Brightness, &v); break;
    case ParamPowerFrequency: hr = call(&T::Quendelvis_get_HZ, &v); break;
    case ParamBitDepth: hr = call(&T::Quendelvis_get_Option, OPTION_BITDEPTH, &v); break;
    case ParamFrameSpeed:
        if (SUCCEEDED(hr = call(&T::Quendelvis_get_Speed, &us)))
            v = us;
        break;
    case ParamHFlip: hr = call(&T::Quendelvis_get_HFlip, &v); break;
    case ParamVFlip: hr = call(&T::Quendelvis_get_VFlip, &v); break;
    case ParamMonochrome: hr = call(&T::Quendelvis_get_Chrome, &v); break;
    case ParamBinSkip: hr = call(&T::Quendelvis_get_Mode, &v); break;
    case ParamTecSwitch: hr = call(&T::Quendelvis_get_Option, OPTION_TEC, &v); break;
    case ParamTecTarget: hr = call(&T::Quendelvis_get_Option, OPTION_TECTARGET, &v); break;
    case ParamFanSpeed: hr = call(&T::Quendelvis_get_Option, OPTION_FAN, &v); break;
    case ParamConversionGain: hr = call(&T::Quendelvis_get_Option, OPTION_CG, &v); break;
    case ParamFocus: hr = call(&T::Quendelvis_get_Option, OPTION_FOCUSPOS, &v); break;
    case ParamLight: hr = call(&T::Quendelvis_get_Option, OPTION_LIGHTSOURCE, &v); break;
    default: break;
    }
    if (SUCCEEDED(hr))
        it.value = v;
    // The capture panel is repainted both for items outside itemHasControl() and for those that
    // reportItem() does not handle.
    if (!itemHasControl(item) || !reportItem(item, static_cast<int>(it.value)))
        emit panelValuesChanged(CameraPanel::Capture);
}

KvLibraryCamera::KvLibraryCamera(const qvapi::DeviceV2& dev) : device(dev) {}

KvLibraryCamera::~KvLibraryCamera()
{
    // A controller deleted while open still gives its handle back.
    close();
}

// Can be null. The flags then read as 0 and hasIoLines() as false, so features that depend on them
// stay off.
const ModelRecord* KvLibraryCamera::model() const { return static_cast<const ModelRecord*>(device.model); }

uint64_t KvLibraryCamera::modelFlags() const { return model() ? model()->flag : 0; }

bool KvLibraryCamera::hasIoLines() const { return model() && model()->ioctrol != 0; }

// The software source has number 5 on models with IO lines and 0 on the others, the same numbers
// loadParamsCfg() assigns.
bool KvLibraryCamera::softwareSource() const
{
    return currentParams[ParamTriggerSource].value == (hasIoLines() ? 5 : 0);
}

// Stops at 64 units, so a name that fills its field without a terminating zero is not read past
// the end.
QString KvLibraryCamera::displayName() const
{
    size_t n = 0;
    while (n < 64 && device.displayName[n])
        ++n;
    return QString::fromUtf16(device.displayName, static_cast<int>(n));
}

// The display name is the key of the stored profile, so two cameras with the same name share one.
QByteArray KvLibraryCamera::profileGroup() const { return displayName().toUtf8(); }

QString KvLibraryCamera::videoTitle() const
{
    return lookupText("ids_video") + QLatin1Char('[') + displayName() + QLatin1Char(']');
}

// While a counted software trigger runs, the progress goes behind the colon and its blank: "x:
// 5.0" becomes "x: 3 / 10, 5.0". A text without a colon is left alone.
QString KvLibraryCamera::frameRateText() const
{
    QString text = KvCamera::frameRateText();
    if (inTriggerMode && triggerType == TriggerMulti && softwareSource()) {
        const int colon = text.indexOf(QLatin1Char(':'));
        if (colon >= 0)
            text.insert(colon + 2, QStringLiteral("%1 / %2, ").arg(triggeredFrames).arg(currentParams[ParamTriggerNumber].value));
    }
    return text;
}

// Picks the frame rate cap by picture size, testing the largest size first: 4000 x 3000 is
// 12000000 pixels and gives 25, while 1920 x 1080 gives 50.
int KvLibraryCamera::frameRateLimit(int pixels)
{
    if (pixels >= 15200000)
        return 15;
    if (pixels >= 12000000)
        return 25;
    if (pixels >= 4920320)
        return 35;
    return 50;
}

// Entry point for the library's events. A picture event is just counted for the receiving thread.
// The others become a signal whose automatic connection queues them to this object's thread when
// they are emitted on another one, so onEventCome() can touch the panels.
void KvLibraryCamera::eventCallback(unsigned event, void* context)
{
    auto* self = static_cast<KvLibraryCamera*>(context);
    if (!self)
        return;
    if (event == EVENT_IMAGE)
        self->frameArrived();
    else
        emit self->eventOccurred(event, 0);
}

// Opens the camera and starts the stream: parameters, frame size, buffers, layout, receiving
// thread, then the library's delivery. Returns 1 when there is no table, handle or usable size,
// otherwise the result of the start. After a failed start the handle is still held and close()
// gives it back.
int KvLibraryCamera::open()
{
    close();
    if (!g_sdk || !g_sdk->Quendelvis_Open)
        return 1;
    handle = g_sdk->Quendelvis_Open(device.id);
    if (!handle)
        return 1;
    // Must come before the size is read, because the stored preview resolution applied here
    // decides it. applyParams() deletes the block.
    applyParams(loadParamsCfg());
    int w = 0, h = 0;
    if (FAILED(call(&SdkFunctionTable::Quendelvis_get_Size, &w, &h)))
        w = h = 0;
    // A camera that reports no usable size cannot stream into a buffer: give the handle back.
    if (!setupFrames(w, h)) {
        // Closed directly: close() would also save the profile of a camera that never started.
        g_sdk->Quendelvis_Close(handle);
        handle = nullptr;
        return 1;
    }
    accepted(call(&SdkFunctionTable::Quendelvis_put_Option, OPTION_FRAMERATE, frameRateLimit(w * h)), "ids_framerate");
    chooseFrameLayout();
    restartStreamClock();
    // The receiver must run before the stream starts. startReceiver() sets the count of announced
    // pictures to zero, so started afterwards it would forget those that had already arrived.
    startReceiver();
    const HRESULT hr = call(&SdkFunctionTable::Quendelvis_StartPullModeWithCallback,
                            &KvLibraryCamera::eventCallback, static_cast<void*>(this));
    if (SUCCEEDED(hr))
        connect(this, &KvCamera::eventOccurred, this, &KvLibraryCamera::onEventCome, Qt::UniqueConnection);
    updateResolutions();
    // The stored windows are applied after setupFrames(), since toLibraryRect() mirrors them
    // within the current frame size.
    const ProfileRects rects = loadProfileRects(profileGroup().constData(), QSize(w, h));
    onAuxRectChanged(rects.wb, AuxRectWB);
    onAuxRectChanged(rects.ae, AuxRectAE);
    streamFrames = 0;
    return hr;
}

// Ends everything that uses the handle before giving it back. Without a handle it does nothing, so
// open() and the destructor can call it at any time.
void KvLibraryCamera::close()
{
    if (!handle)
        return;
    // First, because the receiving thread calls the library with this handle and writes into the
    // frame buffers.
    stopReceiver();
    killTriggerTimer();
    setAutoCapture(false);
    stopRecord();
    stopProcessing();
    // Reads settings and windows from the camera, so it needs the handle still open.
    saveParamsCfg();
    disconnect(this, &KvCamera::eventOccurred, this, &KvLibraryCamera::onEventCome);
    if (g_sdk && g_sdk->Quendelvis_Close)
        g_sdk->Quendelvis_Close(handle);
    // The buffers go after the library has closed and the receiving thread has ended, when neither
    // can write to them.
    releaseFrames();
    handle = nullptr;
    frameCount = 0;
    streamFrames = 0;
    inTriggerMode = false;
}

// Tells the kind of camera, not its present mode: the enabled mark is cleared for monochrome
// models, while a colour camera switched to gray still counts as colour.
bool KvLibraryCamera::isColor() const { return handle && currentParams[ParamMonochrome].enabled; }

// Builds the parameter block in layers: fixed defaults, then the camera's ranges and features,
// then the stored profile. defaultParams is taken before the profile and currentParams after it.
// The caller owns the returned block and passes it to applyParams().
pCameraParam KvLibraryCamera::loadParamsCfg()
{
    auto* block = new CameraParam{};
    CameraParam& p = *block;
    const ModelRecord* m = model();
    const uint64_t flags = modelFlags();
    const bool io = hasIoLines();
    fillLibraryDefaults(p, m);

    unsigned index = 0;
    if (SUCCEEDED(call(&SdkFunctionTable::Quendelvis_get_eSize, &index)))
        p[ParamPreviewRes].value = index;
    unsigned emin = 0, emax = 0, edef = 0;
    if (SUCCEEDED(call(&SdkFunctionTable::Quendelvis_get_ExpTimeRange, &emin, &emax, &edef)))
        setItem(p[ParamExpTime], edef, emin, emax, true);
    unsigned short gmin = 0, gmax = 0, gdef = 0;
    if (SUCCEEDED(call(&SdkFunctionTable::Quendelvis_get_ExpoAGainRange, &gmin, &gmax, &gdef)))
        setItem(p[ParamExpGain], gdef, gmin, gmax, true);

    // The maximum bit depth is the return value itself. A failure is negative and leaves the
    // default maximum of 1.
    const HRESULT maxDepth = call(&SdkFunctionTable::Quendelvis_get_MaxBitDepth);
    int v = 0;
    if (SUCCEEDED(call(&SdkFunctionTable::Quendelvis_get_Option, OPTION_BITDEPTH, &v))) {
        p[ParamBitDepth].value = v;
        if (maxDepth > 0)
            p[ParamBitDepth].max = maxDepth;
        p[ParamBitDepth].enabled = true;
    }

    if (flags & FLAG_MONO) {
        // Switching these items off keeps applyParams() from sending colour settings to a
        // monochrome camera.
        for (int i : {ParamMonochrome, ParamHue, ParamSaturation, ParamBrightness, ParamWBTemp, ParamWBTint})
            p[i].enabled = false;
    }
    if (SUCCEEDED(call(&SdkFunctionTable::Quendelvis_get_Chrome, &v)))
        p[ParamMonochrome].value = v;
    if (flags & FLAG_BINSKIP) {
        p[ParamBinSkip].enabled = true;
        if (SUCCEEDED(call(&SdkFunctionTable::Quendelvis_get_Mode, &v)))
            p[ParamBinSkip].value = v;
    }
    if (flags & FLAG_TEC) {
        if (SUCCEEDED(call(&SdkFunctionTable::Quendelvis_get_Option, OPTION_TECTARGET, &v)))
            p[ParamTecTarget].value = v;
        p[ParamTecTarget].enabled = true;
        // A cooled model has a target in either case, but the on/off switch needs its own flag.
        if (flags & FLAG_TEC_ONOFF) {
            if (SUCCEEDED(call(&SdkFunctionTable::Quendelvis_get_Option, OPTION_TEC, &v)))
                p[ParamTecSwitch].value = v;
            p[ParamTecSwitch].enabled = true;
        }
    }
    if (flags & FLAG_FAN) {
        if (SUCCEEDED(call(&SdkFunctionTable::Quendelvis_get_Option, OPTION_FAN, &v)))
            p[ParamFanSpeed].value = v;
        // Again the return value is the wanted number, so a result above 0 becomes the upper
        // limit.
        const HRESULT fanMax = call(&SdkFunctionTable::Quendelvis_get_FanMaxSpeed);
        if (fanMax > 0)
            p[ParamFanSpeed].max = fanMax;
        p[ParamFanSpeed].enabled = true;
    }

    p[ParamTriggerSource].max = io ? 5 : 1;
    // Two bits of the flags tell which trigger sources the model has. For example 0x180000 shifted
    // by 19 gives 3. With 0 the trigger stays off, 1 fixes the software source, 2 fixes the
    // external one, and 3 leaves the choice to the user.
    const int kind = static_cast<int>((flags >> 19) & 3);
    // The trigger has an exposure time of its own, starting with the live value and range. Its
    // enabled mark is also what onCaptureModeChanged() checks before it allows trigger mode.
    if (kind != 0)
        setItem(p[ParamTriggerExpTime], p[ParamExpTime].value, p[ParamExpTime].min, p[ParamExpTime].max, true);
    if (kind == 1) {
        p[ParamTriggerSource].value = io ? 5 : 0;
        p[ParamTriggerSource].enabled = false;
    } else if (kind == 2) {
        p[ParamTriggerSource].value = io ? 0 : 1;
        p[ParamTriggerSource].enabled = false;
    } else if (kind == 3) {
        p[ParamTriggerSource].enabled = true;
        int source = 0;
        // Type 13 reads the source that type 14 sets in applyExternalTrigger(). When it cannot be
        // read, source 0 is taken.
        if (io && SUCCEEDED(call(&SdkFunctionTable::Quendelvis_IoControl, 0u, 13u, 0, &source)))
            p[ParamTriggerSource].value = source;
        else
            p[ParamTriggerSource].value = 0;
    }
    // Enabled when the camera can count a series itself. Otherwise onEventTrigger() sends single
    // triggers by timer.
    if (!(flags & FLAG_TRIGGER_SINGLE))
        p[ParamTriggerNumber].enabled = true;

    // FLAG_CG gives two modes, starting at 1; FLAG_HDR without it gives three, starting at 0.
    if (flags & FLAG_CG)
        setItem(p[ParamConversionGain], 1, 0, 1, true);
    else if (flags & FLAG_HDR) {
        p[ParamConversionGain].max = 2;
        p[ParamConversionGain].enabled = true;
    }

    if (flags & FLAG_FOCUS) {
        // The library fills this array: element 2 is used as the position, element 1 as the lowest
        // and element 0 as the highest.
        int af[16] = {};
        if (SUCCEEDED(call(&SdkFunctionTable::Quendelvis_get_AfParam, static_cast<void*>(af))))
            setItem(p[ParamFocus], af[2], af[1], af[0], true);
    }
    if (flags & FLAG_EVENT_HARDWARE) {
        p[ParamAutoFocus].enabled = true;
        p[ParamAutoFocus].max = 3;
    }
    if (flags & FLAG_LIGHTSOURCE) {
        if (SUCCEEDED(call(&SdkFunctionTable::Quendelvis_get_Option, kOptionLightSourceMax, &v)))
            p[ParamLight].max = v;
        if (SUCCEEDED(call(&SdkFunctionTable::Quendelvis_get_Option, OPTION_LIGHTSOURCE, &v)))
            p[ParamLight].value = v;
        p[ParamLight].enabled = true;
    }
    // This read and the next one only test whether the option exists. The number read is not kept,
    // so the strength comes from the default or the profile.
    if (SUCCEEDED(call(&SdkFunctionTable::Quendelvis_get_Option, OPTION_SHARPENING, &v)))
        p[ParamSharpness].enabled = true;
    if (SUCCEEDED(call(&SdkFunctionTable::Quendelvis_get_Option, OPTION_DENOISE, &v)))
        p[ParamDenoise].enabled = true;

    // Taken before the profile is loaded, so the default buttons bring back these values and not
    // the user's stored ones.
    defaultParams = p;
    loadProfile(profileGroup().constData(), block);
    // With equal counts of preview and still resolutions the still size is chosen on its own.
    // Otherwise it is tied to the preview size, and stills are then taken from the live frames.
    stillMatchesPreview = m && m->preview == m->still;
    if (!stillMatchesPreview)
        p[ParamSnapRes].value = p[ParamPreviewRes].value;
    currentParams = p;
    // Set after the copy, so currentParams has the flags of this model whatever a profile
    // contained.
    currentParams[ParamModelFlags].value = static_cast<int64_t>(flags);
    // The focus position is read again after the profile, because applyParams() does not write it:
    // the item has to show where the camera really stands.
    if (currentParams[ParamFocus].enabled &&
        SUCCEEDED(call(&SdkFunctionTable::Quendelvis_get_Option, OPTION_FOCUSPOS, &v)))
        currentParams[ParamFocus].value = v;
    return block;
}

// Takes ownership of the block and deletes it after the last write, so a caller must not use it
// afterwards. A null block is ignored. Items the camera refuses are read back by accepted(), which
// corrects currentParams.
void KvLibraryCamera::applyParams(CameraParam* block)
{
    if (!block)
        return;
    const CameraParam& p = *block;
    // Each item the block may carry and the library call that puts it, in the order the camera
    // is told (the size first); an item is written only when the block has it enabled, and a
    // refusal is reported under the item's name.
    using T = SdkFunctionTable;
    using U = unsigned;
    using US = unsigned short;
    struct Writer {
        int item;
        // A plain function pointer is enough because the lambdas in the table capture nothing;
        // camera and block come in as arguments, so one static table serves different cameras.
        HRESULT (*put)(const KvLibraryCamera& camera, const CameraParam& block);
        int alsoNeeds;  // a second item that must be enabled too; -1 for none
    };
// Entry for an item with its own library function; cast gives the stored 64-bit value the type
// that function takes.
#define QV_PUT(item, fn, cast) \
    {item, [](const KvLibraryCamera& c, const CameraParam& b) { return c.call(&T::fn, cast(static_cast<int>(b[item].value))); }, -1}
// Entry for an item set through an option number. The word is an expression evaluated inside the
// lambda, so it can use the camera c and the block b.
#define QV_OPTION(item, option, word) \
    {item, [](const KvLibraryCamera& c, const CameraParam& b) { return c.call(&T::Quendelvis_put_Option, option, word); }, -1}
    static const Writer kWriters[] = {
        QV_PUT(ParamPreviewRes, Quendelvis_put_eSize, U),
        QV_PUT(ParamAutoExposure, Quendelvis_put_AutoExpoEnable, int),
        QV_PUT(ParamAutoExpTarget, Quendelvis_put_AutoExpoTarget, US),
        QV_PUT(ParamExpTime, Quendelvis_put_ExpoTime, U),
        QV_PUT(ParamExpGain, Quendelvis_put_ExpoAGain, US),
        QV_PUT(ParamHue, Quendelvis_put_Hue, int),
        QV_PUT(ParamSaturation, Quendelvis_put_Saturation, int),
        QV_PUT(ParamBrightness, Quendelvis_put_Brightness, int),
        QV_PUT(ParamContrast, Quendelvis_put_Contrast, int),
        QV_PUT(ParamGamma, Quendelvis_put_Gamma, int),
        QV_PUT(ParamFrameSpeed, Quendelvis_put_Speed, US),
        QV_PUT(ParamHFlip, Quendelvis_put_HFlip, int),
        QV_PUT(ParamVFlip, Quendelvis_put_VFlip, int),
        QV_PUT(ParamPowerFrequency, Quendelvis_put_HZ, int),
        QV_PUT(ParamBinSkip, Quendelvis_put_Mode, int),
        QV_PUT(ParamMonochrome, Quendelvis_put_Chrome, int),
        QV_OPTION(ParamBitDepth, OPTION_BITDEPTH, static_cast<int>(b[ParamBitDepth].value)),
        QV_OPTION(ParamTecSwitch, OPTION_TEC, static_cast<int>(b[ParamTecSwitch].value)),
        QV_OPTION(ParamTecTarget, OPTION_TECTARGET, static_cast<int>(b[ParamTecTarget].value)),
        QV_OPTION(ParamFanSpeed, OPTION_FAN, static_cast<int>(b[ParamFanSpeed].value)),
        QV_OPTION(ParamConversionGain, OPTION_CG, static_cast<int>(b[ParamConversionGain].value)),
        {ParamWBTemp,
         [](const KvLibraryCamera& c, const CameraParam& b) {
             // Sends both values in one call, which is why tint has no entry of its own.
             return c.call(&T::Quendelvis_put_TempTint, static_cast<int>(b[ParamWBTemp].value),
                           static_cast<int>(b[ParamWBTint].value));
         },
         ParamWBTint},
        QV_OPTION(ParamSharpness, OPTION_SHARPENING, c.sharpeningWord(static_cast<int>(b[ParamSharpness].value))),
        QV_OPTION(ParamDenoise, OPTION_DENOISE, static_cast<int>(b[ParamDenoise].value)),
    };
#undef QV_PUT
#undef QV_OPTION
    // A refusal does not end the loop; the items after it are still sent.
    for (const Writer& w : kWriters)
        if (p[w.item].enabled && (w.alsoNeeds < 0 || p[w.alsoNeeds].enabled))
            accepted(w.put(*this, p), w.item);
    delete block;
}

int KvLibraryCamera::sharpeningWord(int strength) const
{
    // The option's high half holds the threshold and radius, which stay as the camera has them.
    int old = 0;
    // If the old word cannot be read, threshold and radius go out as 0.
    if (FAILED(call(&SdkFunctionTable::Quendelvis_get_Option, OPTION_SHARPENING, &old)))
        old = 0;
    // With 0x00020032 in the camera, a strength of 100 gives 0x00020064.
    return (old & ~0xffff) | (strength & 0xffff);
}

// Refreshes currentParams with settings the camera may have changed itself, then writes the
// profile. A failed read keeps the stored value. The exposure time is not asked for here, as the
// time slot and the exposure event keep it current.
void KvLibraryCamera::saveParamsCfg()
{
    if (!handle)
        return;
    using T = SdkFunctionTable;
    CameraParam& p = currentParams;
    int v = 0;
    unsigned short us = 0;
    if (SUCCEEDED(call(&T::Quendelvis_get_AutoExpoEnable, &v)))
        p[ParamAutoExposure].value = v;
    if (SUCCEEDED(call(&T::Quendelvis_get_AutoExpoTarget, &us)))
        p[ParamAutoExpTarget].value = us;
    if (SUCCEEDED(call(&T::Quendelvis_get_ExpoAGain, &us)))
        p[ParamExpGain].value = us;
    int temp = 0, tint = 0;
    if (SUCCEEDED(call(&T::Quendelvis_get_TempTint, &temp, &tint))) {
        p[ParamWBTemp].value = temp;
        p[ParamWBTint].value = tint;
    }
    if (SUCCEEDED(call(&T::Quendelvis_get_Speed, &us)))
        p[ParamFrameSpeed].value = us;
    // These getters share one signature, so a table of slots in the function table and their items
    // replaces ten separate blocks.
    const struct {
        HRESULT (*SdkFunctionTable::*slot)(qvapi::Handle, int*);
        int item;
    } reads[] = {
        {&T::Quendelvis_get_Hue, ParamHue}, {&T::Quendelvis_get_Saturation, ParamSaturation},
        {&T::Quendelvis_get_Brightness, ParamBrightness}, {&T::Quendelvis_get_Contrast, ParamContrast},
        {&T::Quendelvis_get_Gamma, ParamGamma}, {&T::Quendelvis_get_HZ, ParamPowerFrequency},
        {&T::Quendelvis_get_VFlip, ParamVFlip}, {&T::Quendelvis_get_HFlip, ParamHFlip},
        {&T::Quendelvis_get_Chrome, ParamMonochrome}, {&T::Quendelvis_get_Mode, ParamBinSkip},
    };
    for (const auto& r : reads) {
        if (SUCCEEDED(call(r.slot, &v)))
            p[r.item].value = v;
    }
    const QByteArray group = profileGroup();
    saveProfile(group.constData(), p);
    int w = 0, h = 0;
    if (SUCCEEDED(call(&T::Quendelvis_get_Size, &w, &h))) {
        // Fetches the windows the camera really uses before they are stored. They are filed with
        // the frame size, which open() gives again when it loads them.
        readAuxRects();
        saveProfileRects(group.constData(), QSize(w, h), {wbRect, aeRect});
    }
}

// Converts a window from view coordinates to the library's. QRect has inclusive right and bottom
// edges and RECT exclusive ones, hence the + 1.
RECT KvLibraryCamera::toLibraryRect(const QRect& r) const
{
    RECT lr{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    const int W = frameHeader.width, H = frameHeader.height;
    // The library's window does not follow the flip, so it is mirrored here: in a frame 1000 wide,
    // 100 to 300 becomes 700 to 900.
    if (currentParams[ParamHFlip].value) {
        const int l = W - lr.right, rr = W - lr.left;
        lr.left = l;
        lr.right = rr;
    }
    if (currentParams[ParamVFlip].value) {
        const int t = H - lr.bottom, b = H - lr.top;
        lr.top = t;
        lr.bottom = b;
    }
    return lr;
}

// The exact reverse of toLibraryRect(): mirroring a second time gives the first window back, and
// the - 1 makes the edges inclusive again. 700 to 900 of 1000 becomes 100 to 300, a QRect from 100
// to 299.
QRect KvLibraryCamera::fromLibraryRect(RECT lr) const
{
    const int W = frameHeader.width, H = frameHeader.height;
    if (currentParams[ParamHFlip].value) {
        const int l = W - lr.right, rr = W - lr.left;
        lr.left = l;
        lr.right = rr;
    }
    if (currentParams[ParamVFlip].value) {
        const int t = H - lr.bottom, b = H - lr.top;
        lr.top = t;
        lr.bottom = b;
    }
    return QRect(QPoint(lr.left, lr.top), QPoint(lr.right - 1, lr.bottom - 1));
}

// Stores the window in view coordinates and sends it to the camera in library coordinates. Other
// window types and calls without a camera are ignored.
void KvLibraryCamera::onAuxRectChanged(QRect rect, eAuxRectType type)
{
    if (!handle)
        return;
    if (type == AuxRectWB)
        wbRect = rect;
    else if (type == AuxRectAE)
        aeRect = rect;
    else
        return;
    const RECT lr = toLibraryRect(rect);
    const HRESULT hr = type == AuxRectWB ? call(&SdkFunctionTable::Quendelvis_put_AWBAuxRect, &lr)
                                         : call(&SdkFunctionTable::Quendelvis_put_AEAuxRect, &lr);
    // A refused window goes back to the one the camera keeps.
    if (!accepted(hr, type == AuxRectWB ? "ids_whitebalance" : "ids_autoe"))
        readAuxRects();
}

// Brings the stored windows in line with the camera and has them redrawn. A window that cannot be
// read keeps its last value, and the signal is sent even then.
void KvLibraryCamera::readAuxRects()
{
    RECT r{};
    if (SUCCEEDED(call(&SdkFunctionTable::Quendelvis_get_AEAuxRect, &r)))
        aeRect = fromLibraryRect(r);
    if (SUCCEEDED(call(&SdkFunctionTable::Quendelvis_get_AWBAuxRect, &r)))
        wbRect = fromLibraryRect(r);
    emit auxRectChanged();
}

void KvLibraryCamera::auxRects(QRect* ae, QRect* wb) const
{
    if (ae)
        *ae = aeRect;
    if (wb)
        *wb = wbRect;
}

// Returns the denominator divided by the numerator, so a ratio of 1 to 2 gives 2.0. A negative
// index, a failed call or a zero numerator gives 1.0, which leaves a size unchanged.
double KvLibraryCamera::resolutionRatio(int index) const
{
    int num = 0, den = 0;
    if (index < 0 || FAILED(call(&SdkFunctionTable::Quendelvis_get_ResolutionRatio, static_cast<unsigned>(index), &num, &den)) ||
        num == 0)
        return 1.0;
    return static_cast<double>(den) / num;
}

// The library counts in tenths: -125 is -12.5. The value -999 marks a camera that gives no
// temperature.
float KvLibraryCamera::temperature() const
{
    short t = 0;
    if (FAILED(call(&SdkFunctionTable::Quendelvis_get_Temperature, &t)))
        return -999.0f;
    return t / 10.0f;
}

void KvLibraryCamera::updateResolutions()
{
    resolutions.clear();
    const ModelRecord* m = model();
    if (!m)
        return;
    // The count is limited to the size of the model's table, so a larger number cannot lead past
    // its end.
    const uint32_t n = std::min<uint32_t>(m->preview, MODEL_MAX_RESOLUTIONS);
    for (uint32_t i = 0; i < n; ++i)
        resolutions.append(QSize(static_cast<int>(m->res[i].width), static_cast<int>(m->res[i].height)));
}

// Turns the histogram on with a callback and off with null. The callback is handed over only after
// the option was accepted.
void KvLibraryCamera::enableHistogram(KvHistogramCallback callback, void* context)
{
    if (accepted(call(&SdkFunctionTable::Quendelvis_put_Option, OPTION_HISTOGRAM, callback ? 1 : 0), "ids_histogram"))
        accepted(call(&SdkFunctionTable::Quendelvis_GetHistogram, callback, context), "ids_histogram");
}

// Sends the whole set of IO settings. A refused one is reported and the rest still go out. Models
// without IO lines are skipped.
void KvLibraryCamera::applyIoControl(const IoCtrlSettings* s)
{
    if (!handle || !s || !hasIoLines())
        return;
    // Per-line settings go to the selected line, the others to line 0.
    const unsigned L = static_cast<unsigned>(std::clamp(s->line, 0, 2));
    auto io = [this](unsigned line, unsigned type, int value) {
        accepted(call(&SdkFunctionTable::Quendelvis_IoControl, line, type, value, static_cast<int*>(nullptr)), "ids_ioctrl");
    };
    io(L, 4, s->gpioMode != 0);
    io(L, 8, s->outputInverter);
    io(L, 10, s->inputActivation);
    io(0, 38, s->strobeDuration);
    io(L, 12, L == 2 ? s->debouncerG0 : s->debouncerIso);
    io(L, 20, s->counterSource);
    io(0, 22, s->counterValue);
    // The output mode is a setting of the output lines; the isolated input (line 0) has none.
    if (L != 0)
        io(L, 32, s->outputMode);
    io(0, 40, s->userValue);
    io(0, 34, s->strobeDelayMode);
    io(0, 36, s->strobeDelayTime);
    io(0, 16, s->triggerDelay);
    io(L, 30, s->pulseSource);
}

void KvLibraryCamera::resetCounter()
{
    accepted(call(&SdkFunctionTable::Quendelvis_IoControl, 0u, 24u, 0, static_cast<int*>(nullptr)), "ids_ioctrlco");
}

// Off sends 0 but leaves the stored brightness alone, so switching on again brings it back.
void KvLibraryCamera::setLightSource(bool on)
{
    accepted(call(&SdkFunctionTable::Quendelvis_put_Option, OPTION_LIGHTSOURCE,
                  on ? static_cast<int>(currentParams[ParamLight].value) : 0),
             "ids_lightsource");
}

// ----- panel slots -----

void KvLibraryCamera::onExpTimeValueChanged(int v)
{
    // Many slots below follow this order: nothing without a camera, then the library call, and the
    // signal and stored value only after the camera accepted. On refusal accepted() has already
    // put the control back.
    if (!handle || !accepted(call(&SdkFunctionTable::Quendelvis_put_ExpoTime, static_cast<unsigned>(v)), ParamExpTime))
        return;
    emit exposureTimeApplied(v);
    currentParams[ParamExpTime].value = v;
}

void KvLibraryCamera::onExpGainValueChanged(int v)
{
    // The library takes 16 bits. The range from loadParamsCfg() was read as 16-bit numbers, so a
    // slider set to it stays within them.
    if (!handle || !accepted(call(&SdkFunctionTable::Quendelvis_put_ExpoAGain, static_cast<unsigned short>(v)), ParamExpGain))
        return;
    emit gainApplied(v);
    currentParams[ParamExpGain].value = v;
}

void KvLibraryCamera::onExpTgtValueChanged(int v)
{
    if (!handle ||
        !accepted(call(&SdkFunctionTable::Quendelvis_put_AutoExpoTarget, static_cast<unsigned short>(v)), ParamAutoExpTarget))
        return;
    emit exposureTargetChanged(v);
    currentParams[ParamAutoExpTarget].value = v;
}

void KvLibraryCamera::onAutoExpStateChanged(int state)
{
    // The state comes from a check box, where 2 means checked.
    if (!handle || !accepted(call(&SdkFunctionTable::Quendelvis_put_AutoExpoEnable, state == 2 ? 1 : 0), ParamAutoExposure))
        return;
    currentParams[ParamAutoExposure].value = state == 2;
}

// Generates the slots of the five colour settings, whose library functions take a plain int.
// Handle check, refusal, report and storing are the same for them, so a change here reaches all
// five.
#define QV_COLOR_SLOT(name, put, item)                                         \
    void KvLibraryCamera::name(int v)                                                \
    {                                                                          \
        if (!handle || !accepted(call(&SdkFunctionTable::put, v), item))       \
            return;                                                            \
        reportItem(item, v);                                                   \
        currentParams[item].value = v;                                         \
    }
QV_COLOR_SLOT(onHueValueChanged, Quendelvis_put_Hue, ParamHue)
QV_COLOR_SLOT(onSatValueChanged, Quendelvis_put_Saturation, ParamSaturation)
QV_COLOR_SLOT(onBriValueChanged, Quendelvis_put_Brightness, ParamBrightness)
QV_COLOR_SLOT(onContrastValueChanged, Quendelvis_put_Contrast, ParamContrast)
QV_COLOR_SLOT(onGammaValueChanged, Quendelvis_put_Gamma, ParamGamma)
#undef QV_COLOR_SLOT

void KvLibraryCamera::onColorDftClicked(bool)
{
    if (!handle)
        return;
    // The defaults go through the normal slots, so a refusal of one value is handled on its own
    // and the others are still set.
    onHueValueChanged(static_cast<int>(defaultParams[ParamHue].value));
    onSatValueChanged(static_cast<int>(defaultParams[ParamSaturation].value));
    onBriValueChanged(static_cast<int>(defaultParams[ParamBrightness].value));
    onContrastValueChanged(static_cast<int>(defaultParams[ParamContrast].value));
    onGammaValueChanged(static_cast<int>(defaultParams[ParamGamma].value));
    emit panelValuesChanged(CameraPanel::Color);
}

// The button stands for colour while the library's switch stands for gray, so checked is sent as
// 0.
void KvLibraryCamera::onColorModeClicked(int, bool checked)
{
    if (!handle || !accepted(call(&SdkFunctionTable::Quendelvis_put_Chrome, checked ? 0 : 1), ParamMonochrome))
        return;
    emit colorModeChanged(checked ? 0 : 1);
    currentParams[ParamMonochrome].value = checked ? 0 : 1;
}

// Both pointers must be valid, since they are written in either case.
void KvLibraryCamera::cameraTempTint(int* temp, int* tint) const
{
    // The pair as the camera has it; the last known pair when it cannot say.
    if (FAILED(call(&SdkFunctionTable::Quendelvis_get_TempTint, temp, tint))) {
        *temp = static_cast<int>(currentParams[ParamWBTemp].value);
        *tint = static_cast<int>(currentParams[ParamWBTint].value);
    }
}

// The library sets temperature and tint together. The tint is read from the camera first, because
// a white balance run may have changed it; sending an outdated one would undo that.
void KvLibraryCamera::onWBTempValueChanged(int v)
{
    if (!handle)
        return;
    int temp = 0, tint = 0;
    cameraTempTint(&temp, &tint);
    if (!accepted(call(&SdkFunctionTable::Quendelvis_put_TempTint, v, tint), ParamWBTemp))
        return;
    emit whiteBalanceTemperatureChanged(v);
    currentParams[ParamWBTemp].value = v;
}

// The counterpart for tint: the camera's current temperature is sent back along with the new tint.
void KvLibraryCamera::onWBTintValueChanged(int v)
{
    if (!handle)
        return;
    int temp = 0, tint = 0;
    cameraTempTint(&temp, &tint);
    if (!accepted(call(&SdkFunctionTable::Quendelvis_put_TempTint, temp, v), ParamWBTint))
        return;
    emit whiteBalanceTintChanged(v);
    currentParams[ParamWBTint].value = v;
}

// Shows and stores a pair the camera already has, without a library call. Used after the one-time
// white balance and after the defaults, and it has to run on the GUI thread.
void KvLibraryCamera::applyTempTint(int temperature, int tint)
{
    emit whiteBalanceTintChanged(tint);
    emit whiteBalanceTemperatureChanged(temperature);
    currentParams[ParamWBTint].value = tint;
    currentParams[ParamWBTemp].value = temperature;
}

// Starts a one-time white balance. The call returns before the values are known; they arrive
// through the callback and end in applyTempTint().
void KvLibraryCamera::onWBClicked(bool)
{
    if (!handle)
        return;
    // Captures nothing, so it can be turned into the library's function pointer type; the object
    // travels as the context. Qt drops the queued call if the object is gone by the time it would
    // run.
    auto cb = [](int temperature, int tint, void* context) {
        auto* self = static_cast<KvLibraryCamera*>(context);
        // Library thread: only hand the values to the GUI thread.
        QMetaObject::invokeMethod(self, [self, temperature, tint] { self->applyTempTint(temperature, tint); },
                                  Qt::QueuedConnection);
    };
    accepted(call(&SdkFunctionTable::Quendelvis_AwbOnce, static_cast<qvapi::TempTintCallback>(cb), static_cast<void*>(this)),
             "ids_whitebalance");
}

void KvLibraryCamera::onWBDftClicked(bool)
{
    if (!handle)
        return;
    const int temp = static_cast<int>(defaultParams[ParamWBTemp].value);
    const int tint = static_cast<int>(defaultParams[ParamWBTint].value);
    if (accepted(call(&SdkFunctionTable::Quendelvis_put_TempTint, temp, tint), ParamWBTemp))
        applyTempTint(temp, tint);
    // Sent after a refusal as well, so the panel shows the stored pair in either case.
    emit panelValuesChanged(CameraPanel::WhiteBalance);
}

void KvLibraryCamera::onSharpnessValueChanged(int v)
{
    // Models without the option have the item disabled and are not asked. sharpeningWord() keeps
    // the other half of the option's value.
    if (!handle || !currentParams[ParamSharpness].enabled ||
        !accepted(call(&SdkFunctionTable::Quendelvis_put_Option, OPTION_SHARPENING, sharpeningWord(v)), ParamSharpness))
        return;
    emit sharpnessChanged(v);
    currentParams[ParamSharpness].value = v;
}

void KvLibraryCamera::onDenoiseValueChanged(int v)
{
    if (!handle || !currentParams[ParamDenoise].enabled ||
        !accepted(call(&SdkFunctionTable::Quendelvis_put_Option, OPTION_DENOISE, v), ParamDenoise))
        return;
    emit denoiseChanged(v);
    currentParams[ParamDenoise].value = v;
}

// Needs no check of its own, because both slots test the handle and the enabled mark.
void KvLibraryCamera::onMiscDftClicked()
{
    onSharpnessValueChanged(static_cast<int>(defaultParams[ParamSharpness].value));
    onDenoiseValueChanged(static_cast<int>(defaultParams[ParamDenoise].value));
}

void KvLibraryCamera::onLightFrequencyClicked(int index, bool)
{
    // An index of -1 stands for no choice and is not sent.
    if (!handle || index == -1 || !accepted(call(&SdkFunctionTable::Quendelvis_put_HZ, index), ParamPowerFrequency))
        return;
    currentParams[ParamPowerFrequency].value = index;
}

void KvLibraryCamera::onFrameSpeedLevelChanged(int v)
{
    if (!handle || !accepted(call(&SdkFunctionTable::Quendelvis_put_Speed, static_cast<unsigned short>(v)), ParamFrameSpeed))
        return;
    currentParams[ParamFrameSpeed].value = v;
}

void KvLibraryCamera::onSubsampleClicked(int mode, bool)
{
    if (!handle || mode == -1 || !accepted(call(&SdkFunctionTable::Quendelvis_put_Mode, mode), ParamBinSkip))
        return;
    currentParams[ParamBinSkip].value = mode;
}

void KvLibraryCamera::onBitdepthClicked(int mode, bool)
{
    if (!handle || mode == -1 ||
        !accepted(call(&SdkFunctionTable::Quendelvis_put_Option, OPTION_BITDEPTH, mode), ParamBitDepth))
        return;
    currentParams[ParamBitDepth].value = mode;
}

void KvLibraryCamera::onGainClicked(int mode, bool)
{
    if (!handle || mode == -1 ||
        !accepted(call(&SdkFunctionTable::Quendelvis_put_Option, OPTION_CG, mode), ParamConversionGain))
        return;
    currentParams[ParamConversionGain].value = mode;
}

// Besides mirroring the picture this moves the auxiliary windows. The flip must be stored before
// readAuxRects(), because fromLibraryRect() uses it to convert them.
void KvLibraryCamera::onVFlipClicked(bool checked)
{
    if (!handle || !accepted(call(&SdkFunctionTable::Quendelvis_put_VFlip, checked ? 1 : 0), ParamVFlip))
        return;
    currentParams[ParamVFlip].value = checked;
    readAuxRects();
}

// Works like onVFlipClicked(), again storing the flip before the windows are read.
void KvLibraryCamera::onHFlipClicked(bool checked)
{
    if (!handle || !accepted(call(&SdkFunctionTable::Quendelvis_put_HFlip, checked ? 1 : 0), ParamHFlip))
        return;
    currentParams[ParamHFlip].value = checked;
    readAuxRects();
}

void KvLibraryCamera::onTecStatusChanged(bool on, int target)
{
    if (!handle || !currentParams[ParamTecSwitch].enabled ||
        !accepted(call(&SdkFunctionTable::Quendelvis_put_Option, OPTION_TEC, on ? 1 : 0), ParamTecSwitch))
        return;
    currentParams[ParamTecSwitch].value = on;
    // The target is sent once cooling is on, so the camera gets the panel's temperature together
    // with the switch.
    if (on)
        onTecTempChanged(target);
}

// The panel counts whole units, while the library and the stored item count tenths: 5 is sent and
// stored as 50.
void KvLibraryCamera::onTecTempChanged(int t)
{
    if (!handle || !currentParams[ParamTecSwitch].enabled ||
        !accepted(call(&SdkFunctionTable::Quendelvis_put_Temperature, static_cast<short>(t * 10)), ParamTecTarget))
        return;
    currentParams[ParamTecTarget].value = t * 10;
}

void KvLibraryCamera::onFanSpeedLevelChanged(int v)
{
    if (!handle || !currentParams[ParamFanSpeed].enabled ||
        !accepted(call(&SdkFunctionTable::Quendelvis_put_Option, OPTION_FAN, v), ParamFanSpeed))
        return;
    currentParams[ParamFanSpeed].value = v;
}

// A position outside the range the camera reported is dropped without a message.
void KvLibraryCamera::onFocusValueChanged(int v)
{
    const ParamItem& it = currentParams[ParamFocus];
    if (!handle || v < it.min || v > it.max ||
        !accepted(call(&SdkFunctionTable::Quendelvis_put_Option, OPTION_FOCUSPOS, v), ParamFocus))
        return;
    currentParams[ParamFocus].value = v;
}

void KvLibraryCamera::onLightValueChanged(int v)
{
    const ParamItem& it = currentParams[ParamLight];
    if (!handle || v < it.min || v > it.max ||
        !accepted(call(&SdkFunctionTable::Quendelvis_put_Option, OPTION_LIGHTSOURCE, v), ParamLight))
        return;
    currentParams[ParamLight].value = v;
}

// Passes the plot's marker positions on to the camera. The arrays belong to the sender and are
// used only within this call.
void KvLibraryCamera::onLevelChanged(ushort* low, ushort* high)
{
    if (!handle || !low || !high)
        return;
    accepted(call(&SdkFunctionTable::Quendelvis_put_LevelRange, static_cast<const unsigned short*>(low),
                  static_cast<const unsigned short*>(high)),
             "ids_histogram");
}

void KvLibraryCamera::onHistDftClicked(bool)
{
    if (!handle)
        return;
    ushort low[4] = {0, 0, 0, 0};
    ushort high[4] = {255, 255, 255, 255};
    // The plot is told first and shows the full range even if the camera then refuses it.
    emit histLevelChanged(low, high);
    accepted(call(&SdkFunctionTable::Quendelvis_put_LevelRange, static_cast<const unsigned short*>(low),
                  static_cast<const unsigned short*>(high)),
             "ids_histogram");
}

// The library works out the range itself, so it has to be read back before the markers can be
// moved to it.
void KvLibraryCamera::onHistAutoClicked(bool)
{
    if (!handle || !accepted(call(&SdkFunctionTable::Quendelvis_LevelRangeAuto), "ids_histogram"))
        return;
    ushort low[4] = {}, high[4] = {};
    if (accepted(call(&SdkFunctionTable::Quendelvis_get_LevelRange, low, high), "ids_histogram"))
        emit histLevelChanged(low, high);
}

// A cleared channel list sends -1, which is ignored. In gray mode the index does not matter, since
// the gray curve has channel code 4; in colour mode the index is the code.
void KvLibraryCamera::onCurHistChanneltIndexChanged(int index)
{
    if (!handle || index < 0)
        return;
    int mono = 0;
    if (FAILED(call(&SdkFunctionTable::Quendelvis_get_Chrome, &mono)))
        mono = static_cast<int>(currentParams[ParamMonochrome].value);
    emit histogramChannelChanged(mono ? 4 : index);
}

void KvLibraryCamera::onPanelHideStatusChanged(int type)
{
    // Type 1 is the number KvExpPanel sends when it is folded or unfolded.
    if (handle && (type == 1 || type == 2))
        readAuxRects();
}

void KvLibraryCamera::onRecordVideoClicked(bool)
{
    if (!handle)
        return;
    int w = frameHeader.width, h = frameHeader.height;
    // A failed call may have changed w and h, so they are set again from the frame header.
    if (FAILED(call(&SdkFunctionTable::Quendelvis_get_Size, &w, &h))) {
        w = frameHeader.width;
        h = frameHeader.height;
    }
    startRecord(w, h);
    emit panelValuesChanged(CameraPanel::Capture);
}

// ----- resolution -----

void KvLibraryCamera::onCurPreviewResIndexChanged(int index)
{
    // Changes the preview size in a fixed order: stop the library, stop the receiver, set the
    // size, make new buffers, start both again. Choosing the present size does nothing, which
    // avoids a needless restart.
    if (!handle || index < 0 || index == currentParams[ParamPreviewRes].value)
        return;
    currentParams[ParamPreviewRes].value = index;
    if (!stillMatchesPreview)
        currentParams[ParamSnapRes].value = index;
    using T = SdkFunctionTable;
    accepted(call(&T::Quendelvis_Stop), "ids_res");
    // The receiver must have ended before setupFrames() gives up the buffers it writes to.
    stopReceiver();
    frameCount = 0;
    streamFrames = 0;
    int w = 0, h = 0;
    // After a failure here the stream stays stopped, and the error signal is the only notice.
    if (FAILED(call(&T::Quendelvis_put_eSize, static_cast<unsigned>(index))) ||
        FAILED(call(&T::Quendelvis_get_Size, &w, &h))) {
        emit errorRaised(ErrorPreview);
        return;
    }
    accepted(call(&T::Quendelvis_put_Option, OPTION_FRAMERATE, inTriggerMode ? 0 : frameRateLimit(w * h)), "ids_framerate");
    if (!setupFrames(w, h)) {
        emit errorRaised(ErrorPreview);
        return;
    }
    // The dark frame was taken at the old size.
    dropDarkField();
    // Clock and receiver start before the library does, as in open(), so no announced picture is
    // lost.
    restartStreamClock();
    startReceiver();
    if (FAILED(call(&T::Quendelvis_StartPullModeWithCallback, &KvLibraryCamera::eventCallback, static_cast<void*>(this)))) {
        emit errorRaised(ErrorPreview);
        return;
    }
    // The windows may have changed with the frame size, so they are taken from the camera again.
    readAuxRects();
    emit videoStarted();
    if (inTriggerMode) {
        // No frame comes until the next trigger: the live view shows the new, empty size.
        displayFrame(liveSlots[shownSlot].image);
        // Sends source, number and exposure time again for the restarted stream.
        if (hasIoLines() && (modelFlags() & FLAG_TRIGGER_EXTERNAL))
            applyExternalTrigger();
    }
}

void KvLibraryCamera::onCurSnapResIndexChanged(int index)
{
    // When the lists differ, the still index follows the preview and this choice is ignored.
    if (index >= 0 && stillMatchesPreview)
        currentParams[ParamSnapRes].value = index;
}

// ----- frame road -----

void KvLibraryCamera::onEventCome(uint event, uint)
{
    // Events can wait in the queue, so the camera may have been closed since this one was sent.
    if (!handle)
        return;
    using T = SdkFunctionTable;
    switch (event) {
    case EVENT_EXPOSURE:
        // In automatic exposure the camera picks time and gain itself, and the panel follows.
        // Trigger mode is left out: its own exposure time would otherwise overwrite the stored
        // live one.
        if (!inTriggerMode && currentParams[ParamAutoExposure].value) {
            unsigned short gain = 0;
            // The gain is shown but not stored here; saveParamsCfg() reads it when the camera is
            // closed.
            if (SUCCEEDED(call(&T::Quendelvis_get_ExpoAGain, &gain)))
                emit gainChanged(gain);
            unsigned t = 0;
            if (SUCCEEDED(call(&T::Quendelvis_get_ExpoTime, &t))) {
                currentParams[ParamExpTime].value = t;
                emit exposureTimeChanged(static_cast<int>(t));
            }
        }
        break;
    case EVENT_TEMPTINT: {
        int temp = 6503, tint = 1000;
        if (FAILED(call(&T::Quendelvis_get_TempTint, &temp, &tint))) {
            temp = static_cast<int>(currentParams[ParamWBTemp].value);
            tint = static_cast<int>(currentParams[ParamWBTint].value);
        }
        emit whiteBalanceTintChanged(tint);
        emit whiteBalanceTemperatureChanged(temp);
        break;
    }
    case EVENT_STILLIMAGE:
        handleStillEvent();
        break;
    case EVENT_ERROR:
        // The pane closes the camera on this event: nothing of this object is used afterwards.
        emit errorRaised(ErrorStream);
        return;
    case EVENT_DISCONNECTED:
        emit errorRaised(ErrorRemoved);
        return;
    default:
        break;
    }
}

// ----- frame buffers and layout -----

void KvLibraryCamera::chooseFrameLayout()
{
    // Top row first (upside-down flag clear) and red-green-blue (byte-order flag clear): the
    // layout the views draw. Both take effect at the next start. What the library then reports
    // is what it delivers; a library that cannot say delivers its defaults (bottom-up,
    // blue-green-red), which the receiving thread turns.
    using T = SdkFunctionTable;
    const bool mono = (modelFlags() & FLAG_MONO) != 0;
    // The results of these two calls are not checked, because the reads below decide what
    // toViewLayout() has to do.
    call(&T::Quendelvis_put_Option, OPTION_UPSIDE_DOWN, 0);
    if (!mono)
        call(&T::Quendelvis_put_Option, OPTION_BYTEORDER, 0);
    int v = 1;
    layoutTopDown = SUCCEEDED(call(&T::Quendelvis_get_Option, OPTION_UPSIDE_DOWN, &v)) && v == 0;
    // A grey frame has equal samples: its byte order does not matter.
    v = 1;
    layoutRgb = mono || (SUCCEEDED(call(&T::Quendelvis_get_Option, OPTION_BYTEORDER, &v)) && v == 0);
}

// Brings a frame into the layout of the views in place, doing just the part the library did not
// do. It runs on the receiving thread for live frames and on the GUI thread for stills.
void KvLibraryCamera::toViewLayout(uint8_t* frame, int w, int h) const
{
    if (!layoutTopDown && !layoutRgb)
        uprightRgbInPlace(frame, w, h);
    else if (!layoutTopDown)
        flipRgb24Vertically(frame, w, h);
    else if (!layoutRgb)
        swapRgb24RedBlue(frame, w, h);
}

// Makes the buffers for a new frame size and returns false if the first one cannot be made. The
// receiving thread must not be running, because the slots are reset without a lock.
bool KvLibraryCamera::setupFrames(int w, int h)
{
    releaseFrames();
    if (!allocFrame(w, h))
        return false;
    // The zeroed buffer of the base is the first slot (shown until the first frame); the others
    // are made by the receiving thread when it needs them.
    const int pitch = static_cast<int>(rgb24FrameBytes(w, 1));
    LiveSlot& first = liveSlots[0];
    first.memory = frameBuffer;
    // The image does not copy the pixels but owns the memory: it is freed when the last copy of
    // the image goes. The buffer must therefore come from malloc. As the data is passed as const,
    // writing through the image would make a copy, so the program writes through the memory
    // pointer.
    first.image = QImage(static_cast<const uchar*>(first.memory), w, h, pitch, QImage::Format_RGB888,
                         [](void* memory) { std::free(memory); }, first.memory);
    slotCount = 1;
    shownSlot = 0;
    readySlot = -1;
    return true;
}

void KvLibraryCamera::releaseFrames()
{
    // The receiving thread has stopped. A view may still hold an image: its memory goes with the
    // view's copy.
    for (LiveSlot& slot : liveSlots)
        slot = LiveSlot{};
    slotCount = 0;
    shownSlot = readySlot = -1;
    // Only a borrowed pointer into a slot; the memory was released with the slot's image, so
    // freeing it here would free it twice.
    frameBuffer = nullptr;
}

// Sets the counters and clocks of a new stream to zero. Called while the receiving thread is
// stopped, which would otherwise go on counting pulled frames.
void KvLibraryCamera::restartStreamClock()
{
    streamTimer.start();
    // The same steady clock that recordFrame() reads, so video times count from the start of the
    // stream and do not jump when the system time is changed.
    streamStartNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    pulledFrames = 0;
    takenFrames = 0;
    rateSamples.clear();
    std::lock_guard<std::mutex> lock(roadMutex);
    skippedFrames = 0;
}

uint64_t KvLibraryCamera::framesSkipped() const
{
    std::lock_guard<std::mutex> lock(roadMutex);
    return skippedFrames;
}

// ----- frame road -----

void KvLibraryCamera::frameArrived()
{
    {
        // Runs in the library's callback, so it does no more than count and wake. The receiving
        // thread does the slow work of pulling the frame.
        std::lock_guard<std::mutex> lock(roadMutex);
        ++pendingImages;
    }
    roadCond.notify_all();
}

// Starts the receiving thread unless it already runs. The shared state is reset before the thread
// exists, so it never sees values of the last stream.
void KvLibraryCamera::startReceiver()
{
    if (receiver.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(roadMutex);
        receiverStop = false;
        pendingImages = 0;
        takePosted = false;
        keepEveryFrame = inTriggerMode;
    }
    receiver = std::thread([this] { receiverLoop(); });
}

// Ends the receiving thread and waits for it. The handle must stay open until this returns, as the
// thread may be in the middle of a library call, and the thread must not call this itself.
void KvLibraryCamera::stopReceiver()
{
    if (!receiver.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(roadMutex);
        // Set under the lock, so the thread cannot miss it between testing its condition and going
        // to sleep.
        receiverStop = true;
    }
    roadCond.notify_all();
    // Joined without the lock, because the thread needs the lock to wake up and leave.
    receiver.join();
    std::lock_guard<std::mutex> lock(roadMutex);
    // A frame not taken yet is dropped with the stream; a take already posted finds none.
    readySlot = -1;
    pendingImages = 0;
}

// Finds a buffer the receiving thread may write to, or -1. The caller must hold roadMutex, since
// the GUI thread changes the shown and ready slots.
int KvLibraryCamera::writableSlotLocked()
{
    // isDetached() is true when no view holds a copy of the slot's image. Without this test the
    // next frame would be written into a picture still on display.
    for (int i = 0; i < slotCount; ++i)
        if (i != shownSlot && i != readySlot && liveSlots[i].image.isDetached())
            return i;
    // With three buffers and a frame waiting, 3 < 3 fails and receiverLoop() has to reuse or wait.
    // With none waiting, 3 < 4 allows a fourth, if kMaxSlots permits it.
    if (slotCount < kMaxSlots && slotCount < 3 + (readySlot < 0 ? 1 : 0)) {
        // A new buffer: up to three for the road (shown, ready, being written), a fourth only
        // while a view still holds an older frame and no frame waits to be replaced.
        const int w = frameHeader.width, h = frameHeader.height;
        auto* memory = static_cast<uint8_t*>(std::malloc(rgb24FrameBytes(w, h)));
        if (!memory)
            return -1;
        LiveSlot& slot = liveSlots[slotCount];
        slot.memory = memory;
        slot.image = QImage(static_cast<const uchar*>(memory), w, h, static_cast<int>(rgb24FrameBytes(w, 1)),
                            QImage::Format_RGB888, [](void* m) { std::free(m); }, memory);
        return slotCount++;
    }
    return -1;
}

// Body of the receiving thread. A pass waits for an announced picture, finds a buffer, pulls and
// turns the frame, records it, marks it as ready and asks the GUI thread to take it. The lock is
// held except during the library calls and the work on the pixels, so the GUI thread is not held
// up by them.
void KvLibraryCamera::receiverLoop()
{
    using T = SdkFunctionTable;
    std::unique_lock<std::mutex> lock(roadMutex);
    for (;;) {
        if (!roadCond.wait_for(lock, std::chrono::milliseconds(kIdlePeekMs),
                               [this] { return receiverStop || pendingImages > 0; })) {
            // No frame announced for a while: the library may hold frames it queued without an
            // event (while its delivery was paused). Left there they would fill its queue and
            // stop the stream, so a waiting frame is pulled as if announced.
            lock.unlock();
            unsigned qw = 0, qh = 0;
            // Called with a null buffer this only asks whether a frame is waiting.
            const bool waiting = SUCCEEDED(call(&T::Quendelvis_PullImage, static_cast<void*>(nullptr), 24, &qw, &qh));
            lock.lock();
            if (!waiting || receiverStop)
                continue;
            // Makes up for the missing event, so the common path below can count it down.
            ++pendingImages;
        }
        if (receiverStop)
            return;
        --pendingImages;
        int slot = writableSlotLocked();
        // In live view the newest frame matters more than a complete series, so the waiting one is
        // given up. Taking it out of readySlot keeps the GUI thread from showing it while it is
        // overwritten.
        if (slot < 0 && !keepEveryFrame && readySlot >= 0) {
            // The GUI thread has not taken the newest frame yet: this one replaces it.
            slot = readySlot;
            readySlot = -1;
            ++skippedFrames;
        }
        // The wait has a time limit because a view can let go of its image without signalling
        // roadCond; the slots are then simply looked at again.
        while (slot < 0) {
            // Every frame is wanted (or a view holds the buffers): wait for the GUI thread.
            roadCond.wait_for(lock, std::chrono::milliseconds(kIdlePeekMs));
            if (receiverStop)
                return;
            slot = writableSlotLocked();
        }
        uint8_t* frame = liveSlots[slot].memory;
        // Marked as ready-to-be (not shown, not ready) only by this thread: no other claims it.
        const int w = frameHeader.width, h = frameHeader.height;
        lock.unlock();
        // The size is compared with the one the buffers were made for. A frame that does not match
        // is neither shown nor recorded.
        unsigned pw = 0, ph = 0;
        const bool pulled = SUCCEEDED(call(&T::Quendelvis_PullImage, static_cast<void*>(frame), 24, &pw, &ph)) &&
                            static_cast<int>(pw) == w && static_cast<int>(ph) == h;
        if (pulled) {
            ++pulledFrames;
            toViewLayout(frame, w, h);
            // With dark-field correction the frame is not final yet; takeFrame() records it after
            // correcting it.
            if (!recordOnGui)
                recordFrame(frame, w, h, receiverScratch);
        }
        lock.lock();
        // A pull of another size (the resolution is changing) does not fit the buffers.
        if (!pulled)
            continue;
        // Holds the finished frame back until the GUI thread has taken the one before it.
        // takeFrame() and stopReceiver() both signal roadCond, so this wait needs no time limit.
        if (readySlot >= 0 && keepEveryFrame) {
            while (readySlot >= 0 && !receiverStop)
                roadCond.wait(lock);
            if (receiverStop)
                return;
        } else if (readySlot >= 0) {
            ++skippedFrames;
        }
        readySlot = slot;
        // One queued call is enough, since takeFrame() picks up whatever is ready when it runs. A
        // slow GUI thread therefore does not collect a backlog of calls.
        if (!takePosted) {
            takePosted = true;
            QMetaObject::invokeMethod(this, [this] { takeFrame(); }, Qt::QueuedConnection);
        }
    }
}

// Writes a frame in view layout to the running video. It is called from the receiving thread or
// from the GUI thread, so the video state is guarded by recordMutex and the caller brings its own
// scratch buffer.
void KvLibraryCamera::recordFrame(const uint8_t* frame, int w, int h, std::vector<uint8_t>& scratch)
{
    void* failed = nullptr;
    {
        std::lock_guard<std::mutex> lock(recordMutex);
        if (!recording || !videoHandle || recordFailed || !g_sdk || !g_sdk->Korvnet_WriteVideo)
            return;
        // The video writer takes bottom-up blue-green-red frames.
        const size_t bytes = rgb24FrameBytes(w, h);
        if (scratch.size() != bytes)
            scratch.resize(bytes);
        copyRgb24FlippedSwapped(frame, scratch.data(), w, h);
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        // The time is given in milliseconds since the stream began: 2.5 seconds, or 2500000000
        // nanoseconds, becomes 2500.
        const int r = g_sdk->Korvnet_WriteVideo(static_cast<HKorvnetVideo>(videoHandle), scratch.data(),
                                                (now - streamStartNs) / 1000000);
        // In this state the writer did not take the frame: it is counted as dropped and the
        // recording goes on. Other errors end it.
        if (r == KORVNET_E_STATE) {
            ++recordDropped;
            return;
        }
        if (r == KORVNET_OK)
            return;
        // Keeps the following frames from being written until the GUI thread has stopped the
        // recording.
        recordFailed = true;
        failed = videoHandle;
    }
    // The file stopped taking frames (a full disk): the recording ends now and says so, on the
    // GUI thread, unless it was stopped meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this, failed] {
            // By the time this runs the user may have started another video; comparing the handles
            // leaves that one alone.
            if (videoHandle == failed)
                stopRecord();
        },
        Qt::QueuedConnection);
}

// Lowers the displayed rate when fewer frames were shown than the library counted. Samples are
// taken at least 200 ms apart and the last 20 are kept, a window of about four seconds.
void KvLibraryCamera::noteShownRate(uint64_t skipped)
{
    const int64_t now = streamTimer.isValid() ? streamTimer.elapsed() : 0;
    if (rateSamples.empty() || now - rateSamples.back().ms >= 200) {
        rateSamples.push_back({now, takenFrames, skipped});
        if (rateSamples.size() > 20)
            rateSamples.pop_front();
    }
    // The status bar's rate never exceeds the rate of frames shown over the last seconds (frames
    // this road skipped, or frames the library counted but never delivered): at once when frames
    // were skipped, else once the window spans a second (shorter ones give no steady rate).
    const RateSample& first = rateSamples.front();
    const int64_t span = now - first.ms;
    // With 30 frames taken in 2000 ms the shown rate is 15, so a library rate of 25 is lowered to
    // 15. A zero span, as with the first sample, is left out.
    if (span > 0 && (skipped > first.skipped || span >= 1000)) {
        const float shown = ratePerSecond(takenFrames - first.taken, span);
        frameRate = std::min(frameRate, shown);
    }
}

// Takes the ready frame on the GUI thread and passes it on: rates, correction, recording, display,
// automatic capture, processing, stills and trigger counting. It is queued by receiverLoop(), and
// finds nothing to do if the stream was stopped in between.
void KvLibraryCamera::takeFrame()
{
    using T = SdkFunctionTable;
    int slot;
    uint64_t skipped;
    {
        std::lock_guard<std::mutex> lock(roadMutex);
        // Cleared before the slot is read, so a frame that becomes ready from now on posts a new
        // call.
        takePosted = false;
        if (readySlot < 0 || !handle)
            return;
        slot = readySlot;
        // The ready slot becomes the shown one in a single locked step; the receiver can neither
        // overwrite it nor see it as free in between.
        readySlot = -1;
        shownSlot = slot;
        skipped = skippedFrames;
        frameBuffer = liveSlots[slot].memory;
    }
    // Wakes a receiver that holds back a frame until the ready slot is empty.
    roadCond.notify_all();
    const int w = frameHeader.width, h = frameHeader.height;
    unsigned frames = 0, ms = 0, total = 0;
    if (SUCCEEDED(call(&T::Quendelvis_get_FrameRate, &frames, &ms, &total))) {
        frameRate = ratePerSecond(frames, ms);
        frameCount = total;
    }
    ++streamFrames;
    ++takenFrames;
    // The average counts pulled frames over the whole stream, including those that were skipped
    // and not shown.
    averageFrameRate = ratePerSecond(pulledFrames, streamTimer.isValid() ? streamTimer.elapsed() : 0);
    noteShownRate(skipped);

    // Dark-field correction works on the GUI thread, before the frame is shown; frames are then
    // recorded here, corrected.
    recordOnGui = dfc != nullptr;
    if (dfc) {
        applyDarkField(frameBuffer, w, h);
        if (!isProcessing())
            recordFrame(frameBuffer, w, h, guiScratch);
    }
    displayFrame(liveSlots[slot].image);
    // Automatic capture without a timer takes a picture with each frame shown.
    if (autoCaptureRunning && !autoCaptureTimer)
        onAutoCaptureTimeout();
    {
        // Automatic capture can start or stop between frames, so the receiver's rule is renewed
        // here under the lock.
        std::lock_guard<std::mutex> lock(roadMutex);
        keepEveryFrame = inTriggerMode || (autoCaptureRunning && !autoCaptureTimer);
    }
    // The view let go of the frame before this one: its buffer is free again.
    roadCond.notify_all();
    // While processing runs the processor gets the frame, and still pictures and trigger counting
    // below are left out.
    if (isProcessing()) {
        feedProcessor(frameBuffer, w, h, 8);
        return;
    }
    // With equal still and preview sizes no Snap is sent, so a waiting capture or quick save is
    // served from this live frame.
    if (currentParams[ParamSnapRes].value == currentParams[ParamPreviewRes].value) {
        saveQuickImage(frameBuffer, w, h);
        emitStillImage(frameBuffer, w, h);
    }
    if (inTriggerMode) {
        if (triggerType == TriggerMulti) {
            ++triggeredFrames;
            // A deep copy, because the buffer will be written again while the receiver may still
            // keep the image.
            emit multiTriggerd(QImage(frameBuffer, w, h, static_cast<int>(rgb24FrameBytes(w, 1)), QImage::Format_RGB888).copy());
            // Only a software series ends by count here. An external source goes on delivering,
            // and continuous triggering runs until it is stopped.
            if (triggeredFrames == currentParams[ParamTriggerNumber].value && softwareSource()) {
                killTriggerTimer();
                emit triggerDone();
            }
        } else if (triggerType != TriggerContinuous) {
            emit triggerDone();
        }
    }
}

// Fetches a still picture in two steps: the first pull, with a null buffer, gives the size, and
// the second fills a buffer of that size. A size that differs in the second pull discards the
// picture.
void KvLibraryCamera::handleStillEvent()
{
    using T = SdkFunctionTable;
    unsigned stillWidth = 0, stillHeight = 0;
    if (FAILED(call(&T::Quendelvis_PullStillImage, static_cast<void*>(nullptr), 24, &stillWidth, &stillHeight)))
        return;
    // Sizes beyond what an int holds are no frame this program can show.
    if (stillWidth > 0x10000 || stillHeight > 0x10000)
        return;
    const int w = static_cast<int>(stillWidth), h = static_cast<int>(stillHeight);
    const size_t bytes = rgb24FrameBytes(w, h);
    if (bytes == 0)
        return;
    auto* still = static_cast<uint8_t*>(std::malloc(bytes));
    if (!still)
        return;
    unsigned w2 = 0, h2 = 0;
    if (SUCCEEDED(call(&T::Quendelvis_PullStillImage, static_cast<void*>(still), 24, &w2, &h2)) && w2 == stillWidth && h2 == stillHeight) {
        toViewLayout(still, w, h);
        // With equal sizes takeFrame() serves the request from the live frame, so the still is not
        // used a second time.
        if (currentParams[ParamSnapRes].value != currentParams[ParamPreviewRes].value) {
            saveQuickImage(still, w, h);
            emitStillImage(still, w, h);
        }
    }
    // Freed right after the calls, so whoever keeps the picture must have copied it by then.
    std::free(still);
}

// ----- stills and triggers -----

void KvLibraryCamera::onCaptureImageClicked(bool)
{
    if (!handle)
        return;
    // No new frame may come until the next trigger, so the frame last shown is copied and sent at
    // once.
    if (inTriggerMode) {
        if (frameBuffer)
            emit imageCaptured(QImage(frameBuffer, frameHeader.width, frameHeader.height,
                                      static_cast<int>(rgb24FrameBytes(frameHeader.width, 1)), QImage::Format_RGB888)
                                   .copy());
        return;
    }
    // Marks the request. With equal sizes the next live frame meets it; otherwise Snap asks for a
    // still that arrives as an event. A refused Snap withdraws the mark, so no later frame is
    // captured by mistake.
    capturePending = true;
    if (currentParams[ParamSnapRes].value != currentParams[ParamPreviewRes].value &&
        FAILED(call(&SdkFunctionTable::Quendelvis_Snap, static_cast<unsigned>(currentParams[ParamSnapRes].value)))) {
        capturePending = false;
        emit errorRaised(ErrorCapture);
    }
}

// Follows the same paths as onCaptureImageClicked(), but the picture goes to a file instead of
// being emitted.
void KvLibraryCamera::quickSave(bool)
{
    if (!handle)
        return;
    if (inTriggerMode) {
        if (frameBuffer)
            saveCapturedImage(QImage(frameBuffer, frameHeader.width, frameHeader.height,
                                     static_cast<int>(rgb24FrameBytes(frameHeader.width, 1)), QImage::Format_RGB888)
                                  .copy());
        return;
    }
    quickSavePending = true;
    if (currentParams[ParamSnapRes].value != currentParams[ParamPreviewRes].value &&
        FAILED(call(&SdkFunctionTable::Quendelvis_Snap, static_cast<unsigned>(currentParams[ParamSnapRes].value)))) {
        quickSavePending = false;
        emit errorRaised(ErrorCapture);
    }
}

void KvLibraryCamera::killTriggerTimer()
{
    if (triggerTimerId) {
        killTimer(triggerTimerId);
        triggerTimerId = 0;
    }
}

// Gives the camera source, number and exposure time for external triggering. The three calls are
// judged separately, so one refusal does not hold back the others. The type is set to multi so
// that takeFrame() counts and reports the frames.
void KvLibraryCamera::applyExternalTrigger()
{
    using T = SdkFunctionTable;
    triggerType = TriggerMulti;
    accepted(call(&T::Quendelvis_IoControl, 0u, 14u, static_cast<int>(currentParams[ParamTriggerSource].value),
                  static_cast<int*>(nullptr)),
             ParamTriggerSource);
    accepted(call(&T::Quendelvis_IoControl, 0u, 18u, static_cast<int>(currentParams[ParamTriggerNumber].value),
                  static_cast<int*>(nullptr)),
             ParamTriggerNumber);
    accepted(call(&T::Quendelvis_put_ExpoTime, static_cast<unsigned>(currentParams[ParamTriggerExpTime].value)),
             ParamTriggerExpTime);
}

// Switches between live view and trigger mode. Models whose trigger exposure time is disabled have
// no trigger and ignore the call.
void KvLibraryCamera::onCaptureModeChanged(bool videoMode)
{
    if (!handle || !currentParams[ParamTriggerExpTime].enabled)
        return;
    using T = SdkFunctionTable;
    if (videoMode) {
        inTriggerMode = false;
        killTriggerTimer();
        accepted(call(&T::Quendelvis_put_Option, OPTION_FRAMERATE, frameRateLimit(frameHeader.width * frameHeader.height)),
                 "ids_framerate");
        accepted(call(&T::Quendelvis_put_Option, OPTION_TRIGGER, 0), "IDD_CAMERATRIGGER.tr");
        // Trigger mode has put its own exposure time into the camera and turned automatic exposure
        // off, so the stored live settings are sent again.
        accepted(call(&T::Quendelvis_put_ExpoTime, static_cast<unsigned>(currentParams[ParamExpTime].value)), ParamExpTime);
        accepted(call(&T::Quendelvis_put_AutoExpoEnable, static_cast<int>(currentParams[ParamAutoExposure].value)),
                 ParamAutoExposure);
        return;
    }
    inTriggerMode = true;
    {
        std::lock_guard<std::mutex> lock(roadMutex);
        keepEveryFrame = true;  // every triggered frame is shown and counted
    }
    accepted(call(&T::Quendelvis_put_Option, OPTION_FRAMERATE, 0), "ids_framerate");
    // Automatic exposure is switched off in the camera only; the stored value stays for the return
    // to live view. Using the label instead of the item keeps a refusal from overwriting that
    // value.
    accepted(call(&T::Quendelvis_put_AutoExpoEnable, 0), "ids_autoe");
    // On models with IO lines the model flag decides between software and external mode, and the
    // line is chosen separately. On the others the source item decides. The option takes 1 for
    // software and 2 for external.
    const bool software = hasIoLines() ? !(modelFlags() & FLAG_TRIGGER_EXTERNAL)
                                       : currentParams[ParamTriggerSource].value == 0;
    accepted(call(&T::Quendelvis_put_Option, OPTION_TRIGGER, software ? 1 : 2), "IDD_CAMERATRIGGER.tr");
    if (ioSettings)
        applyIoControl(ioSettings);
    if (hasIoLines() && !software)
        applyExternalTrigger();
}

// Carries out a trigger command from the panel. Cameras that can count get the number in a single
// call; for the others a timer sends one trigger after another.
void KvLibraryCamera::onEventTrigger(eTriggerType type)
{
    const ParamItem& texp = currentParams[ParamTriggerExpTime];
    if (!handle || !inTriggerMode || !texp.enabled || texp.value == 0)
        return;
    using T = SdkFunctionTable;
    triggerType = type;
    killTriggerTimer();
    const unsigned expTime = static_cast<unsigned>(texp.value);
    const bool counted = currentParams[ParamTriggerNumber].enabled;
    // A refused trigger ends the command: the panel's trigger buttons go back to rest.
    auto trigger = [this](unsigned short n) {
        if (accepted(call(&SdkFunctionTable::Quendelvis_Trigger, n), "IDD_CAMERATRIGGER.tr"))
            return true;
        emit triggerDone();
        return false;
    };
    switch (type) {
    case TriggerStop:
        // A count of 0 ends the series in the camera; the timer was already stopped above.
        trigger(0);
        return;
    case TriggerSingle:
        if (accepted(call(&T::Quendelvis_put_ExpoTime, expTime), ParamTriggerExpTime))
            trigger(1);
        return;
    case TriggerMulti:
        if (!accepted(call(&T::Quendelvis_put_ExpoTime, expTime), ParamTriggerExpTime))
            return;
        // Reset before the trigger is sent, so the first frame of the new series counts as 1.
        triggeredFrames = 0;
        if (counted && !trigger(static_cast<unsigned short>(currentParams[ParamTriggerNumber].value)))
            return;
        break;
    case TriggerContinuous:
        if (!accepted(call(&T::Quendelvis_put_ExpoTime, expTime), ParamTriggerExpTime))
            return;
        // 65535 asks for an endless series. The number item ends at 65534, so a counted series
        // cannot be mistaken for it.
        if (counted && !trigger(static_cast<unsigned short>(0xffff)))
            return;
        break;
    }
    // The first trigger goes out at once and the timer repeats it. The interval is the exposure
    // time in milliseconds plus 500: 100000 microseconds gives 600 ms.
    if (!counted && trigger(1))
        triggerTimerId = startTimer(static_cast<int>(expTime / 1000 + 500), Qt::CoarseTimer);
}

void KvLibraryCamera::timerEvent(QTimerEvent* event)
{
    // Other timers belong to the base class and are passed on.
    if (event->timerId() != triggerTimerId) {
        KvCamera::timerEvent(event);
        return;
    }
    if (triggerType != TriggerMulti && triggerType != TriggerContinuous)
        return;
    // A refusal ends the series, as the timer would otherwise repeat the failing call and its
    // message.
    if (!accepted(call(&SdkFunctionTable::Quendelvis_Trigger, static_cast<unsigned short>(1)), "IDD_CAMERATRIGGER.tr")) {
        killTriggerTimer();
        emit triggerDone();
    }
}

// Takes a new trigger exposure time in microseconds. Outside the camera's range it is refused with
// a warning when an external source is in use, and the old time stays.
void KvLibraryCamera::onTriggerTimeChanged(qulonglong us)
{
    const ParamItem& texp = currentParams[ParamTriggerExpTime];
    if (!handle || !inTriggerMode || !texp.enabled)
        return;
    const bool outside = static_cast<long long>(us) < texp.min || static_cast<long long>(us) > texp.max;
    if (outside) {
        bool external = false;
        if (hasIoLines()) {
            int mode = 0;
            // Mode 2 is the external mode that onCaptureModeChanged() sets.
            external = SUCCEEDED(call(&SdkFunctionTable::Quendelvis_get_Option, OPTION_TRIGGER, &mode)) && mode == 2;
        } else {
            external = currentParams[ParamTriggerSource].value != 0;
        }
        if (external) {
            emit warningRaised(WarnExpTimeRange);
            return;
        }
    }
    // A software trigger takes the time with its next command; any other source at once.
    if (!softwareSource() &&
        !accepted(call(&SdkFunctionTable::Quendelvis_put_ExpoTime, static_cast<unsigned>(us)), ParamTriggerExpTime))
        return;
    currentParams[ParamTriggerExpTime].value = static_cast<int64_t>(us);
}

void KvLibraryCamera::onTriggerSourceChanged(int source)
{
    if (!handle || !inTriggerMode || !currentParams[ParamTriggerSource].enabled)
        return;
    // The timer repeats software triggers for the old source and must not go on after the change.
    killTriggerTimer();
    if (hasIoLines()) {
        int mode = 0;
        // With IO lines the source goes to the camera only in external mode; otherwise it is just
        // stored for later.
        if (SUCCEEDED(call(&SdkFunctionTable::Quendelvis_get_Option, OPTION_TRIGGER, &mode)) && mode == 2) {
            triggerType = TriggerMulti;
            if (!accepted(call(&SdkFunctionTable::Quendelvis_IoControl, 0u, 14u, source, static_cast<int*>(nullptr)),
                          ParamTriggerSource))
                return;
        }
    } else if (!accepted(call(&SdkFunctionTable::Quendelvis_put_Option, OPTION_TRIGGER, source != 0 ? 2 : 1),
                         ParamTriggerSource)) {
        return;
    }
    currentParams[ParamTriggerSource].value = source;
}

void KvLibraryCamera::onTriggerNumberChanged(int n)
{
    if (!handle || !inTriggerMode)
        return;
    ParamItem& item = currentParams[ParamTriggerNumber];
    // Limits the number to the item's range, so 70000 becomes 65534 and still fits the 16-bit
    // argument of the trigger call.
    const int count = static_cast<int>(std::clamp<int64_t>(n, item.min, item.max));
    // A software source needs no call here, since onEventTrigger() passes the number with its next
    // command.
    if (!softwareSource() &&
        !accepted(call(&SdkFunctionTable::Quendelvis_IoControl, 0u, 18u, count, static_cast<int*>(nullptr)), ParamTriggerNumber))
        return;
    item.value = count;
}
