// The controller of a network camera: open and close, the parameter blocks built from the
// record's descriptors, the panel slots with every library result checked, the frame road, the
// white-balance window, the resolution change and recording inside the library.
#include "app/camera/kvnetworkcamera.h"

#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/common/appglobals.h"
#include "app/common/utils.h"
#include "app/common/translation.h"

// Passed unchanged to the library when a stream starts, so it has to be set before openStream().
// Being static, it is one value for all network cameras.
void* KvNetworkCamera::streamEventContext = nullptr;

namespace {

// These two codes stay out of kParas: a new resolution needs the camera reopened, and the
// monochrome switch has no descriptor to fill its limits from.
constexpr int kCodeResolution = KORVNET_PARA_RESOLUTION;
constexpr int kCodeMono = KORVNET_PARA_MONO;
// A frame side beyond this is not a camera's.
constexpr int kMaxSide = 1 << 15;
// A resolution change reopens the camera; one that does not come back within this is lost.
constexpr int kReopenMs = 5000;
// With the limit of 5000 ms this gives about twenty tries at most, fewer when opening itself takes
// time.
constexpr int kReopenRetryMs = 250;
// A one-push white balance whose camera reports no new values ends after this.
constexpr int kWbOnceMs = 2000;

// A parameter code of the camera and the block item that holds it (its changed-signal shows it).
struct NetPara {
    int code;
    int item;
};
// Each code here must lie within 1 to KORVNET_PARA_SLOTS, because loadParamsCfg() dereferences
// descriptor() for each row without a null check. A row added here is also read at opening, saved
// at closing and followed when the camera reports a change.
constexpr NetPara kParas[] = {
    {KORVNET_PARA_EXPOTIME, ParamExpTime},
    {KORVNET_PARA_GAIN, ParamExpGain},
    {KORVNET_PARA_AETARGET, ParamAutoExpTarget},
    {KORVNET_PARA_TEMP, ParamWBTemp},
    {KORVNET_PARA_TINT, ParamWBTint},
    {KORVNET_PARA_CONTRAST, ParamContrast},
    {KORVNET_PARA_HUE, ParamHue},
    {KORVNET_PARA_SATURATION, ParamSaturation},
    {KORVNET_PARA_BRIGHTNESS, ParamBrightness},
    {KORVNET_PARA_GAMMA, ParamGamma},
    {KORVNET_PARA_AE, ParamAutoExposure},
    {KORVNET_PARA_WBMODE, ParamAutoWB},
    {KORVNET_PARA_BINSKIP, ParamBinSkip},
    {KORVNET_PARA_POWERFREQ, ParamPowerFrequency},
    {KORVNET_PARA_LOWLIGHT, ParamExposureComp},
    {KORVNET_PARA_SHARPNESS, ParamSharpness},
    {KORVNET_PARA_RGAIN, ParamWBRed},
    {KORVNET_PARA_GGAIN, ParamWBGreen},
    {KORVNET_PARA_BGAIN, ParamWBBlue},
    {KORVNET_PARA_DENOISE, ParamDenoise},
};

// Null means a code without a row, such as the flips or the monochrome switch; handleParaReport()
// ignores those.
const NetPara* paraOfCode(int code)
{
    for (const NetPara& p : kParas)
        if (p.code == code)
            return &p;
    return nullptr;
}

// An item without a row yields the first row, exposure time. The callers pass items that are in
// the table, and a new caller must do the same or it would write to the wrong parameter.
const NetPara& paraOfItem(int item)
{
    for (const NetPara& p : kParas)
        if (p.item == item)
            return p;
    return kParas[0];
}

bool isWbCode(int code)
{
    // The gains are tested as a range, which relies on the codes from RGAIN to BGAIN being
    // consecutive.
    return code == KORVNET_PARA_TEMP || code == KORVNET_PARA_TINT ||
           (code >= KORVNET_PARA_RGAIN && code <= KORVNET_PARA_BGAIN);
}

void setItem(ParamItem& item, int64_t value, int64_t min, int64_t max, bool enabled)
{
    item = {value, min, max, enabled};
}

// A window with right and bottom exclusive, mirrored in a frame of w x h by the flips. The
// mirror is its own inverse: the same call maps the camera's window back.
struct Span {
    int left, top, right, bottom;
};
// In a frame 100 wide, a horizontal flip turns left 10, right 30 into left 70, right 90, and a
// second call returns 10 and 30. Because right is exclusive, w - right is the new left with no
// correction by one.
Span mirror(Span s, int w, int h, bool hflip, bool vflip)
{
    if (hflip)
        s = {w - s.right, s.top, w - s.left, s.bottom};
    if (vflip)
        s = {s.left, h - s.bottom, s.right, h - s.top};
    return s;
}

}  // namespace

KvNetworkCamera::KvNetworkCamera(const KorvnetDevice& record) : device(record) {}

KvNetworkCamera::~KvNetworkCamera()
{
    // A controller deleted while open still gives its handle back.
    close();
}

QString KvNetworkCamera::recordName(const KorvnetDevice& record)
{
    // strnlen stops at the end of the array, so a name that fills it without a terminating zero is
    // still read within bounds.
    return QString::fromUtf8(record.name, int(strnlen(record.name, sizeof(record.name))));
}

// Makes a camera name usable as a single group name, free of path separators. The percent sign is
// escaped too, so different names stay different: "A/1" becomes "A%2F1", while a camera really
// called "A%2F1" becomes "A%252F1".
QString KvNetworkCamera::profileGroupOf(const QString& name)
{
    QString group;
    group.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('%'))
            group += QStringLiteral("%25");
        else if (c == QLatin1Char('/'))
            group += QStringLiteral("%2F");
        else if (c == QLatin1Char('\\'))
            group += QStringLiteral("%5C");
        else
            group += c;
    }
    return group;
}

QString KvNetworkCamera::videoTitle() const
{
    return lookupText("ids_video") + QLatin1Char('[') + recordName(device) + QLatin1Char(']');
}

const KorvnetParaDesc* KvNetworkCamera::descriptor(int code) const
{
    // The record holds descriptors for codes 1 .. 63 only: the monochrome switch and the
    // alternate flip codes have none, and nothing past the record is read for them.
    if (code < 1 || code > KORVNET_PARA_SLOTS)
        return nullptr;
    return &device.para[code - 1];
}

// False both for a parameter the record marks as absent and for a code that has no descriptor at
// all.
bool KvNetworkCamera::has(int code) const
{
    const KorvnetParaDesc* d = descriptor(code);
    return d && d->absent == 0;
}

// The alternate code is a fallback and no proof that the camera can flip. loadParamsCfg() tests it
// by reading it once.
int KvNetworkCamera::vflipCode() const { return has(KORVNET_PARA_VFLIP) ? KORVNET_PARA_VFLIP : KORVNET_PARA_VFLIP_ALT; }

int KvNetworkCamera::hflipCode() const { return has(KORVNET_PARA_HFLIP) ? KORVNET_PARA_HFLIP : KORVNET_PARA_HFLIP_ALT; }

// Without an open handle or the library function this returns an error code like a refusal, so
// callers have one result to check. get() works the same way.
int KvNetworkCamera::put(int code, int value)
{
    if (!handle || !g_sdk || !g_sdk->Korvnet_put_Para)
        return KORVNET_E_HANDLE;
    return g_sdk->Korvnet_put_Para(handle, code, value);
}

int KvNetworkCamera::get(int code, int* value) const
{
    if (!handle || !g_sdk || !g_sdk->Korvnet_get_Para)
        return KORVNET_E_HANDLE;
    return g_sdk->Korvnet_get_Para(handle, code, value);
}

// The common road for the panel slots to the camera. The value is stored in currentParams after
// the camera has accepted it, so the block does not run ahead of the camera. report chooses which
// signal announces it: Applied has signals of its own for exposure time and gain, other items fall
// back to reportItem(), and None is silent. False means not open or refused.
bool KvNetworkCamera::setPara(int code, int item, int value, Report report)
{
    if (!handle)
        return false;
    const int result = put(code, value);
    if (result != KORVNET_OK) {
        // The control is put back first and the refusal is reported after it, with the library's
        // result code as its detail.
        restoreFromCamera(code, item, report);
        reportRefusal(itemLabelKey(item), QString::number(result));
        return false;
    }
    currentParams[item].value = value;
    if (report == Report::Applied && item == ParamExpTime)
        emit exposureTimeApplied(value);
    else if (report == Report::Applied && item == ParamExpGain)
        emit gainApplied(value);
    else if (report != Report::None)
        reportItem(item, value);
    return true;
}

// Reads what the camera really holds after a refusal. If even that read fails, the last accepted
// value in currentParams is shown again.
void KvNetworkCamera::restoreFromCamera(int code, int item, Report report)
{
    int v = 0;
    if (get(code, &v) == KORVNET_OK)
        currentParams[item].value = v;
    // The control that moved goes back (a control without a signal of its own: its panel is
    // repainted).
    if (report == Report::None || !reportItem(item, int(currentParams[item].value)))
        emit panelValuesChanged(CameraPanel::Capture);
}

// ---- Open and close ----------------------------------------------------------------------------

bool KvNetworkCamera::openStream()
{
    // The steps build on each other: the handle is needed to ask for the size, the size to
    // allocate the buffer, and the buffer must exist before streaming starts, since handleFrame()
    // pulls into it. Any failure after the handle was opened ends in closeHandle().
    handle = g_sdk->Korvnet_Open(&device);
    if (!handle)
        return false;
    int w = 0, h = 0;
    // The order inside the condition matters: the sides are checked against kMaxSide before
    // allocFrame() is asked for memory of that size.
    const bool sized = g_sdk->Korvnet_get_Size && g_sdk->Korvnet_get_Size(handle, &w, &h) == KORVNET_OK &&
                       w <= kMaxSide && h <= kMaxSide && allocFrame(w, h);
    // A camera that reports no usable size, or does not start, gives its handle back.
    if (!sized || !g_sdk->Korvnet_StartPullModeWithCallback ||
        g_sdk->Korvnet_StartPullModeWithCallback(handle, streamEventContext) != KORVNET_OK) {
        closeHandle();
        return false;
    }
    // Counter and timer restart together because handleFrame() derives the rate from both.
    frameCount = 0;
    streamTimer.start();
    return true;
}

// Can be called repeatedly and when nothing is open. The library lets go of the camera before the
// buffer is freed, and both pointers are cleared so that later calls see a closed camera. The
// buffer is released with std::free, so it must come from the malloc family.
void KvNetworkCamera::closeHandle()
{
    if (handle && g_sdk && g_sdk->Korvnet_Close)
        g_sdk->Korvnet_Close(handle);
    handle = nullptr;
    std::free(frameBuffer);
    frameBuffer = nullptr;
}

// Returns 0 on success and 1 on failure. An open camera is closed first, which also saves its
// settings.
int KvNetworkCamera::open()
{
    close();
    if (!g_sdk || !g_sdk->Korvnet_Open || !g_sdk->Korvnet_Close)
        return 1;
    // Must come before loadParamsCfg(), which takes the upper limit of the resolution items from
    // this list. It needs the record and not an open handle.
    updateResolutions();
    if (!openStream())
        return 1;
    // Called for its side effect of filling defaultParams and currentParams. The block it returns
    // belongs to the caller and is not needed here. It has to run before the window is sent or
    // read, because both mirror it by the flips in currentParams.
    delete loadParamsCfg();
    // close() removes this connection again. The unique flag keeps an event from being handled
    // twice if the connection is still there.
    connect(this, &KvCamera::eventOccurred, this, &KvNetworkCamera::onEventCome, Qt::UniqueConnection);
    const QString group = profileGroup();
    if (hasWBRect() && !group.isEmpty()) {
        // The window of the profile is the one the camera measures in, so the view shows the truth.
        sendWbRect(loadProfileRects(group.toUtf8().constData(), frameSize()).wb);
    } else {
        readWbRect();
    }
    return 0;
}

void KvNetworkCamera::close()
{
    // Clearing these two flags disarms timers that may still be running: reopenAfterResize() and
    // finishWbOnce() return at once when their flag is false.
    reopening = false;
    wbOncePending = false;
    disconnect(this, &KvCamera::eventOccurred, this, &KvNetworkCamera::onEventCome);
    // Without a handle there is nothing to save or stop, but a frame buffer may remain, and
    // closeHandle() frees it.
    if (!handle) {
        closeHandle();
        return;
    }
    // These steps come before closeHandle() because they need the open camera: stopRecord() has
    // the library finish the file and saveParamsCfg() reads the settings back.
    setAutoCapture(false);
    stopRecord();
    stopProcessing();
    saveParamsCfg();
    closeHandle();
    frameCount = 0;
}

// The enabled flag of the monochrome item answers this, since loadParamsCfg() offers that switch
// for colour cameras and no others. The item's value says whether the switch is on, not what the
// sensor is.
bool KvNetworkCamera::isColor() const { return handle && currentParams[ParamMonochrome].enabled; }

// This camera fills in the white-balance window alone; the first rectangle is left as the caller
// passed it.
void KvNetworkCamera::auxRects(QRect*, QRect* wb) const
{
    if (wb)
        *wb = wbRect;
}

// Just notes the request, as onCaptureImageClicked() does. Image data is available in
// handleFrame(), so the work waits for a frame.
void KvNetworkCamera::quickSave(bool on)
{
    if (handle)
        quickSavePending = on;
}

void KvNetworkCamera::onCaptureImageClicked(bool)
{
    if (handle)
        capturePending = true;
}

void KvNetworkCamera::updateResolutions()
{
    resolutions.clear();
    if (!g_sdk || !g_sdk->Korvnet_get_Resolution)
        return;
    KorvnetResolution out{};
    // The count is the library's word: the list holds no more than the record has room for, and
    // ends at the first size that is not a picture's.
    const int n = std::clamp(g_sdk->Korvnet_get_Resolution(&device, &out), 0, KORVNET_MAX_RESOLUTIONS);
    for (int i = 0; i < n; ++i) {
        const int w = out.width[i], h = out.height[i];
        // The loop ends here instead of skipping the entry, because the position in the list is
        // the index sent to the camera. Leaving one out of the middle would shift all later sizes
        // to a wrong index.
        if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
            break;
        resolutions.append(QSize(w, h));
    }
}

// ---- Parameter blocks ----------------------------------------------------------------------------

pCameraParam KvNetworkCamera::loadParamsCfg()
{
    // Fills the block in two passes: first limits and defaults from the record, kept as
    // defaultParams, then the values the camera holds now, kept as currentParams. The caller owns
    // the returned copy and must delete it. A value the camera does not answer stays at its
    // default.
    auto* block = new CameraParam{};
    CameraParam& p = *block;
    for (const NetPara& row : kParas) {
        const KorvnetParaDesc& d = *descriptor(row.code);
        setItem(p[row.item], d.def, d.min, d.max, d.absent == 0);
    }
    // Where the camera has automatic exposure its default is on, whatever default the descriptor
    // names.
    p[ParamAutoExposure].value = has(KORVNET_PARA_AE) ? 1 : 0;
    // The highest valid index: 2 for three sizes, and 0 rather than -1 for an empty list, which
    // keeps the clamp further down valid.
    const int lastSize = std::max(0, int(resolutions.size()) - 1);
    setItem(p[ParamPreviewRes], 0, 0, lastSize, false);
    setItem(p[ParamSnapRes], 0, 0, lastSize, false);
    setItem(p[ParamExpTimeEdit], 0, 0, 0, true);
    setItem(p[ParamBitDepth], 0, 0, 0, false);
    setItem(p[ParamFrameSpeed], 0, 0, 0, false);
    // A flip without a descriptor is offered when the camera answers its alternate code.
    int v = 0;
    setItem(p[ParamHFlip], 0, 0, 1, has(KORVNET_PARA_HFLIP) || get(hflipCode(), &v) == KORVNET_OK);
    setItem(p[ParamVFlip], 0, 0, 1, has(KORVNET_PARA_VFLIP) || get(vflipCode(), &v) == KORVNET_OK);
    // The flags say how the camera balances white, and colour is judged by the matching
    // parameters: gains first, then the mode, otherwise temperature or tint. A camera with the
    // gain flag and just a green gain counts as colour, unless the monochrome flag is set, which
    // overrides everything.
    const uint32_t flags = device.flags;
    bool colour;
    if (flags & KORVNET_FLAG_WBGAIN)
        colour = has(KORVNET_PARA_RGAIN) || has(KORVNET_PARA_GGAIN) || has(KORVNET_PARA_BGAIN);
    else if (flags & KORVNET_FLAG_WBMODE)
        colour = has(KORVNET_PARA_WBMODE);
    else
        colour = has(KORVNET_PARA_TEMP) || has(KORVNET_PARA_TINT);
    colour = colour && !(flags & KORVNET_FLAG_MONO);
    setItem(p[ParamMonochrome], 0, 0, 1, colour);
    for (int i : {ParamTecSwitch, ParamFanSpeed, ParamTriggerSource})
        setItem(p[i], 0, 0, 1, false);
    for (int i : {ParamTecTarget, ParamTriggerExpTime, ParamModelFlags, ParamConversionGain, ParamFocus,
                  ParamAutoFocus, ParamLight})
        setItem(p[i], 0, 0, 0, false);
    setItem(p[ParamTriggerNumber], 1, 1, 65534, false);

    // The copy is taken before the camera's present values are read, so the default buttons return
    // to the record's defaults and not to the settings found at opening.
    defaultParams = p;

    // The camera keeps its own settings: the block takes what it has now.
    if (get(kCodeResolution, &v) == KORVNET_OK) {
        // An index beyond the list is brought back into it: 7 becomes 2 when there are three
        // sizes.
        const int index = std::clamp(v, 0, lastSize);
        p[ParamPreviewRes].value = index;
        p[ParamSnapRes].value = index;
    }
    for (const NetPara& row : kParas)
        if (p[row.item].enabled && get(row.code, &v) == KORVNET_OK)
            p[row.item].value = v;
    if (p[ParamHFlip].enabled && get(hflipCode(), &v) == KORVNET_OK)
        p[ParamHFlip].value = v != 0;
    if (p[ParamVFlip].enabled && get(vflipCode(), &v) == KORVNET_OK)
        p[ParamVFlip].value = v != 0;
    if (get(kCodeMono, &v) == KORVNET_OK)
        p[ParamMonochrome].value = v != 0;
    currentParams = p;
    return block;
}

// Reads the settings once more before writing the profile, since the camera may have changed some
// itself, such as the exposure in automatic mode. A value that cannot be read keeps its last known
// state.
void KvNetworkCamera::saveParamsCfg()
{
    if (!handle)
        return;
    CameraParam& p = currentParams;
    int v = 0;
    for (const NetPara& row : kParas)
        if (p[row.item].enabled && get(row.code, &v) == KORVNET_OK)
            p[row.item].value = v;
    if (get(vflipCode(), &v) == KORVNET_OK)
        p[ParamVFlip].value = v != 0;
    if (get(hflipCode(), &v) == KORVNET_OK)
        p[ParamHFlip].value = v != 0;
    if (get(kCodeMono, &v) == KORVNET_OK)
        p[ParamMonochrome].value = v != 0;
    const QString group = profileGroup();
    // Without a group there is no place to store a profile; currentParams has still been
    // refreshed.
    if (group.isEmpty())
        return;
    // The byte array is held in a local variable because both calls use a pointer into it.
    const QByteArray key = group.toUtf8();
    saveProfile(key.constData(), p);
    // The frame size goes with the window, whose coordinates mean something just in relation to
    // it. The second rectangle is passed empty.
    saveProfileRects(key.constData(), frameSize(), {wbRect, QRect()});
}

// ---- Panel slots ---------------------------------------------------------------------------------

void KvNetworkCamera::onExpTimeValueChanged(int v) { setPara(KORVNET_PARA_EXPOTIME, ParamExpTime, v, Report::Applied); }

void KvNetworkCamera::onExpGainValueChanged(int v) { setPara(KORVNET_PARA_GAIN, ParamExpGain, v, Report::Applied); }

void KvNetworkCamera::onExpTgtValueChanged(int v) { setPara(KORVNET_PARA_AETARGET, ParamAutoExpTarget, v, Report::Changed); }

void KvNetworkCamera::onAutoExpStateChanged(int state)
{
    // Qt::Checked has the value 2, so the state is translated to 1 or 0 and not passed on. The
    // low-light switch does the same.
    setPara(KORVNET_PARA_AE, ParamAutoExposure, state == Qt::Checked ? 1 : 0, Report::None);
}

void KvNetworkCamera::onLowLightCompStateChanged(int state)
{
    setPara(KORVNET_PARA_LOWLIGHT, ParamExposureComp, state == Qt::Checked ? 1 : 0, Report::None);
}

// Resets what the user can set in the present mode: the brightness target while automatic exposure
// runs, otherwise time and gain. Automatic exposure itself is left as it is.
void KvNetworkCamera::onExpDftClicked(bool)
{
    if (!handle)
        return;
    auto def = [this](int item) { return int(defaultParams[item].value); };
    if (currentParams[ParamAutoExposure].value) {
        setPara(KORVNET_PARA_AETARGET, ParamAutoExpTarget, def(ParamAutoExpTarget), Report::Changed);
    } else {
        setPara(KORVNET_PARA_EXPOTIME, ParamExpTime, def(ParamExpTime), Report::Changed);
        setPara(KORVNET_PARA_GAIN, ParamExpGain, def(ParamExpGain), Report::Changed);
    }
    emit panelValuesChanged(CameraPanel::Exposure);
}

void KvNetworkCamera::onHueValueChanged(int v) { setPara(KORVNET_PARA_HUE, ParamHue, v, Report::Changed); }
void KvNetworkCamera::onSatValueChanged(int v) { setPara(KORVNET_PARA_SATURATION, ParamSaturation, v, Report::Changed); }
void KvNetworkCamera::onBriValueChanged(int v) { setPara(KORVNET_PARA_BRIGHTNESS, ParamBrightness, v, Report::Changed); }
void KvNetworkCamera::onContrastValueChanged(int v) { setPara(KORVNET_PARA_CONTRAST, ParamContrast, v, Report::Changed); }
void KvNetworkCamera::onGammaValueChanged(int v) { setPara(KORVNET_PARA_GAMMA, ParamGamma, v, Report::Changed); }

// Items the camera lacks are skipped, so they cause no refusal message. The panel is repainted
// once at the end, after all the writes.
void KvNetworkCamera::onColorDftClicked(bool)
{
    if (!handle)
        return;
    for (int item : {ParamHue, ParamSaturation, ParamBrightness, ParamContrast, ParamGamma}) {
        const NetPara& row = paraOfItem(item);
        if (currentParams[item].enabled)
            setPara(row.code, item, int(defaultParams[item].value), Report::Changed);
    }
    emit panelValuesChanged(CameraPanel::Color);
}

void KvNetworkCamera::onColorModeClicked(int, bool checked)
{
    // The panel's button means colour while the camera's parameter means monochrome, hence the
    // inversion: checked sends 0.
    setPara(kCodeMono, ParamMonochrome, checked ? 0 : 1, Report::None);
}

void KvNetworkCamera::onAWBStateChanged(int state)
{
    // A state equal to the stored one is dropped, so a control that is merely repainted to match
    // does not write to the camera again.
    if (!handle || state == currentParams[ParamAutoWB].value)
        return;
    // Choosing a mode by hand cancels a one-push balance in progress; otherwise its timer would
    // later set the camera back to manual.
    wbOncePending = false;
    if (setPara(KORVNET_PARA_WBMODE, ParamAutoWB, state, Report::Changed))
        emit auxRectChanged();
}

void KvNetworkCamera::onWBClicked(bool)
{
    // One push: the camera balances once in its automatic mode and goes back to manual when it
    // reports what it measured (or after a while, when nothing needed to change).
    if (!handle || currentParams[ParamAutoWB].value != 0 ||
        !setPara(KORVNET_PARA_WBMODE, ParamAutoWB, 1, Report::None))
        return;
    // Set after the camera has accepted the automatic mode, so a refused push leaves nothing to
    // finish.
    wbOncePending = true;
    QTimer::singleShot(kWbOnceMs, this, &KvNetworkCamera::finishWbOnce);
}

// Reached from the timer and from handleParaReport(). The first of them clears the flag and sets
// manual mode; the one that follows finds it cleared and does nothing.
void KvNetworkCamera::finishWbOnce()
{
    if (!wbOncePending)
        return;
    wbOncePending = false;
    setPara(KORVNET_PARA_WBMODE, ParamAutoWB, 0, Report::None);
}

void KvNetworkCamera::onWBTempValueChanged(int v)
{
    // The camera's automatic balance owns the temperature while it runs.
    if (currentParams[ParamAutoWB].value == 0)
        setPara(KORVNET_PARA_TEMP, ParamWBTemp, v, Report::Changed);
}

void KvNetworkCamera::onWBTintValueChanged(int v) { setPara(KORVNET_PARA_TINT, ParamWBTint, v, Report::Changed); }
void KvNetworkCamera::onWBRValueChanged(int v) { setPara(KORVNET_PARA_RGAIN, ParamWBRed, v, Report::Changed); }
void KvNetworkCamera::onWBGValueChanged(int v) { setPara(KORVNET_PARA_GGAIN, ParamWBGreen, v, Report::Changed); }
void KvNetworkCamera::onWBBValueChanged(int v) { setPara(KORVNET_PARA_BGAIN, ParamWBBlue, v, Report::Changed); }

// Restores those white-balance items that the record offers. A camera that works with gains is
// thus not sent a temperature it does not have, and the other way round.
void KvNetworkCamera::onWBDftClicked(bool)
{
    if (!handle)
        return;
    for (int item : {ParamWBTemp, ParamWBTint, ParamWBRed, ParamWBGreen, ParamWBBlue}) {
        const NetPara& row = paraOfItem(item);
        if (defaultParams[item].enabled)
            setPara(row.code, item, int(defaultParams[item].value), Report::Changed);
    }
    emit panelValuesChanged(CameraPanel::WhiteBalance);
}

void KvNetworkCamera::onSharpnessValueChanged(int v)
{
    if (currentParams[ParamSharpness].enabled)
        setPara(KORVNET_PARA_SHARPNESS, ParamSharpness, v, Report::Changed);
}

void KvNetworkCamera::onDenoiseValueChanged(int v)
{
    if (currentParams[ParamDenoise].enabled)
        setPara(KORVNET_PARA_DENOISE, ParamDenoise, v, Report::Changed);
}

void KvNetworkCamera::onMiscDftClicked()
{
    if (!handle)
        return;
    // Going through the two slots reuses their test for whether the camera has the parameter at
    // all.
    onDenoiseValueChanged(int(defaultParams[ParamDenoise].value));
    onSharpnessValueChanged(int(defaultParams[ParamSharpness].value));
    emit panelValuesChanged(CameraPanel::Misc);
}

void KvNetworkCamera::onLightFrequencyClicked(int index, bool)
{
    // Index -1 means no choice and sends nothing. Index 2 is sent, but the exposure needs no
    // follow-up after it.
    if (index == -1 || !setPara(KORVNET_PARA_POWERFREQ, ParamPowerFrequency, index, Report::None) || index == 2)
        return;
    // A mains frequency: the camera either takes over the exposure or keeps the time it chose.
    if (device.flags & KORVNET_FLAG_FLICKER_AE) {
        setPara(KORVNET_PARA_AE, ParamAutoExposure, 1, Report::Changed);
        return;
    }
    int t = 0;
    // The camera may have moved the exposure time to suit the mains frequency, so it is read back
    // and shown; otherwise the panel would keep the old time.
    if (get(KORVNET_PARA_EXPOTIME, &t) == KORVNET_OK) {
        currentParams[ParamExpTime].value = t;
        emit exposureTimeChanged(t);
    }
}

void KvNetworkCamera::onVFlipClicked(bool checked)
{
    // The camera keeps its window in its own orientation while wbRect is in that of the view, so a
    // flip changes wbRect even though the camera's window stays. setPara() has already stored the
    // new flip, and readWbRect() mirrors with it. The horizontal flip works the same way.
    if (setPara(vflipCode(), ParamVFlip, checked ? 1 : 0, Report::None))
        readWbRect();
}

void KvNetworkCamera::onHFlipClicked(bool checked)
{
    if (setPara(hflipCode(), ParamHFlip, checked ? 1 : 0, Report::None))
        readWbRect();
}

// ---- White-balance window ------------------------------------------------------------------------

void KvNetworkCamera::onAuxRectChanged(QRect rect, eAuxRectType type)
{
    if (handle && type == AuxRectWB)
        sendWbRect(rect);
}

void KvNetworkCamera::onPanelHideStatusChanged(int type)
{
    if (handle && type == 2)
        readWbRect();
}

// Takes the window in view coordinates and sends it in the camera's. With a horizontal flip in a
// frame 1000 wide, a window at 100 with width 200 covers 100 to 300, is mirrored to 700 to 900,
// and goes out as left 700, width 200.
void KvNetworkCamera::sendWbRect(const QRect& rect)
{
    const int w = frameHeader.width, h = frameHeader.height;
    // Parts outside the frame are cut off: in a frame 100 wide, a window at 90 with width 20 keeps
    // width 10. One that lies wholly outside is ignored, and the previous window stays.
    const QRect inside = rect.intersected(QRect(0, 0, w, h));
    if (!handle || !hasWBRect() || inside.isEmpty())
        return;
    // QRect counts its right and bottom pixel as inside, Span does not, hence the added 1;
    // readWbRect() takes it off again.
    const Span s = mirror({inside.left(), inside.top(), inside.right() + 1, inside.bottom() + 1}, w, h,
                          currentParams[ParamHFlip].value != 0, currentParams[ParamVFlip].value != 0);
    const int values[4] = {s.left, s.top, s.right - s.left, s.bottom - s.top};
    // The four values go out one by one under consecutive codes starting at WBLEFT. If a later one
    // is refused, earlier ones may already be in force, so the real window is read back instead of
    // keeping the old one.
    for (int i = 0; i < 4; ++i) {
        const int result = put(KORVNET_PARA_WBLEFT + i, values[i]);
        if (result != KORVNET_OK) {
            // A refused window goes back to the one the camera keeps.
            reportRefusal("ids_whitebalance", QString::number(result));
            readWbRect();
            return;
        }
    }
    wbRect = inside;
}

// The reverse of sendWbRect(): reads left, top, width and height and mirrors them into the view.
// If any of the four reads fails, wbRect stays unchanged and no signal is sent.
void KvNetworkCamera::readWbRect()
{
    int v[4] = {};
    for (int i = 0; i < 4; ++i)
        if (get(KORVNET_PARA_WBLEFT + i, &v[i]) != KORVNET_OK)
            return;
    const Span s = mirror({v[0], v[1], v[0] + v[2], v[1] + v[3]}, frameHeader.width, frameHeader.height,
                          currentParams[ParamHFlip].value != 0, currentParams[ParamVFlip].value != 0);
    wbRect = QRect(QPoint(s.left, s.top), QPoint(s.right - 1, s.bottom - 1));
    emit auxRectChanged();
}

// ---- Recording -----------------------------------------------------------------------------------

void KvNetworkCamera::onRecordVideoClicked(bool)
{
    if (!handle)
        return;
    int w = frameHeader.width, h = frameHeader.height;
    if (!g_sdk->Korvnet_get_Size || g_sdk->Korvnet_get_Size(handle, &w, &h) != KORVNET_OK) {
        w = frameHeader.width;
        h = frameHeader.height;
    }
    startRecord(w, h);
    // Repainted after a start, a stop and a failed start alike, so the record button shows what
    // really happened.
    emit panelValuesChanged(CameraPanel::Capture);
}

void KvNetworkCamera::startRecord(int, int)
{
    // The same call starts and stops: a running recording is ended, and no new one is begun.
    if (recording) {
        stopRecord();
        return;
    }
    if (!handle)
        return;
    // The main window says itself when no path could be made.
    const QString path = nextSavePath(1);
    if (path.isEmpty())
        return;
    // The library takes a plain char path, so the name is converted to the encoding of the file
    // system. A missing record function counts as a failed start.
    const int result = g_sdk->Korvnet_Record ? g_sdk->Korvnet_Record(handle, QFile::encodeName(path).constData())
                                             : KORVNET_E_STATE;
    if (result != KORVNET_OK) {
        emit startedRecVideo(1);
        return;
    }
    // The state is set after the library has accepted the file, so stopRecord() does nothing for a
    // recording that did not begin.
    recording = true;
    recordStart = QTime::currentTime();
    recordPath = path;
    noteRecordingStarted(path);
    emit startedRecVideo(0);
}

void KvNetworkCamera::stopRecord()
{
    if (!recording)
        return;
    // Cleared before the signals go out, so a listener that calls stopRecord() again returns at
    // once and the end is reported a single time.
    recording = false;
    // A file the library could not finish (a full disk) is reported, not passed off as good.
    const int result = handle && g_sdk->Korvnet_Record ? g_sdk->Korvnet_Record(handle, nullptr) : KORVNET_E_HANDLE;
    noteRecordingEnded(recordPath);
    emit stopedRecVideo(result == KORVNET_OK ? 0 : 1, recordPath);
}

// ---- Resolution ----------------------------------------------------------------------------------

void KvNetworkCamera::onCurPreviewResIndexChanged(int index)
{
    // Choosing the size already in use does nothing, which spares an interruption of the stream.
    if (!handle || index < 0 || index >= resolutions.size() || index == currentParams[ParamPreviewRes].value)
        return;
    // The camera takes a new size when it is opened again.
    if (!setPara(kCodeResolution, ParamPreviewRes, index, Report::None))
        return;
    // Still images follow the preview size; both items hold the same index.
    currentParams[ParamSnapRes].value = index;
    // Must precede closeHandle(), because the library needs the handle to finish the file.
    stopRecord();
    closeHandle();
    reopening = true;
    reopenClock.start();
    reopenAfterResize();
}

void KvNetworkCamera::reopenAfterResize()
{
    // False when close() ran while a retry was waiting; the camera must not be opened again behind
    // its back.
    if (!reopening)
        return;
    if (!openStream()) {
        // A camera may take a moment to come back; the GUI goes on meanwhile.
        if (reopenClock.elapsed() < kReopenMs) {
            // The timer is tied to this object, so a controller deleted during the wait is not
            // called.
            QTimer::singleShot(kReopenRetryMs, this, &KvNetworkCamera::reopenAfterResize);
            return;
        }
        reopening = false;
        emit errorRaised(ErrorPreview);
        return;
    }
    reopening = false;
    // The window is read again because the frame size it relates to has changed, and this happens
    // before listeners hear of the new stream.
    readWbRect();
    // The monochrome setting is sent again to the reopened camera from the stored value; the other
    // parameters are not rewritten here.
    if (currentParams[ParamMonochrome].enabled)
        setPara(kCodeMono, ParamMonochrome, int(currentParams[ParamMonochrome].value), Report::None);
    emit videoStarted();
}

// ---- Events and frames ---------------------------------------------------------------------------

void KvNetworkCamera::onEventCome(uint event, uint param)
{
    // Events may still arrive when the camera is closed or waiting to reopen; without a handle
    // they are dropped.
    if (!handle)
        return;
    switch (event) {
    case KORVNET_EVENT_PARA:
        handleParaReport(int(param));
        break;
    case KORVNET_EVENT_IMAGE:
        handleFrame();
        break;
    case KORVNET_EVENT_ERROR:
        // A recording that failed ends; the stream goes on.
        if (int(param) == KORVNET_E_IO) {
            stopRecord();
            return;
        }
        // The pane closes the camera on this event: nothing of this object is used afterwards.
        emit errorRaised(int(param) == KORVNET_E_GONE ? ErrorRemoved : ErrorStream);
        return;
    default:
        break;
    }
}

void KvNetworkCamera::handleParaReport(int code)
{
    const NetPara* row = paraOfCode(code);
    int v = 0;
    // While the user holds a slider, reports are ignored, so the control does not jump under the
    // hand. Codes without a row in kParas are ignored too.
    if (sliderPressed || !row || get(code, &v) != KORVNET_OK)
        return;
    currentParams[row->item].value = v;
    reportItem(row->item, v);
    // Comes after the measured value has been stored and reported, so the balance found is kept
    // before the camera is set back to manual.
    if (wbOncePending && isWbCode(code))
        finishWbOnce();
}

void KvNetworkCamera::handleFrame()
{
    if (!frameBuffer || !g_sdk->Korvnet_PullImage)
        return;
    int w = 0, h = 0;
    // The library copies a frame of the camera's current size: the buffer must hold that first.
    if (!g_sdk->Korvnet_get_Size || g_sdk->Korvnet_get_Size(handle, &w, &h) != KORVNET_OK)
        return;
    // The size can change while the stream runs. The buffer is then replaced and listeners are
    // told before the first frame of the new size is shown.
    if (w != frameHeader.width || h != frameHeader.height) {
        if (w > kMaxSide || h > kMaxSide || !allocFrame(w, h)) {
            emit errorRaised(ErrorPreview);
            return;
        }
        emit videoStarted();
    }
    // Asks for 24 bits per pixel. The library writes the size of the delivered frame into w and h;
    // if it differs from the buffer's, the frame is dropped and not counted.
    if (g_sdk->Korvnet_PullImage(handle, frameBuffer, 24, &w, &h) != KORVNET_OK || w != frameHeader.width ||
        h != frameHeader.height)
        return;
    ++frameCount;
    // Both rates get the same number, an average over all frames since the stream was opened, so
    // it reacts slowly to a change late in a long session.
    frameRate = averageFrameRate = ratePerSecond(frameCount, streamTimer.isValid() ? streamTimer.elapsed() : 0);
    // When presentFrame() returns true, this frame goes neither to the still image nor to the
    // quick save.
    if (presentFrame(frameBuffer, w, h))
        return;
    emitStillImage(frameBuffer, w, h);
    saveQuickImage(frameBuffer, w, h);
}
