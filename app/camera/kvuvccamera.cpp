// The direct-UVC camera controller: open and close, the parameter blocks, the panel slots, the
// monitor, the rectangles and the double-buffered frame hand-off.
#include "app/camera/kvuvccamera.h"

#include <QMetaObject>
#include <QTimer>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "app/camera/kvframefix.h"
#include "app/common/translation.h"
#include "app/common/utils.h"
#include "app/uvc/kvgavracamera.h"

namespace {

// The power panel codes 0 = 60 Hz, 1 = 50 Hz, 2 = DC; the driver 0 = 50 Hz, 1 = 60 Hz, 2 = off.
// The translation is its own inverse.
int swapPowerCode(int v) { return v == 0 ? 1 : v == 1 ? 0 : v; }

void fill(CameraParam& p, int item, int64_t value, int64_t min, int64_t max, bool enabled)
{
    p[item] = ParamItem{value, min, max, enabled};
}

// A range read of the driver into an item: the default becomes the value. A control the camera
// lacks leaves the range as it was preset, and its item disabled.
template <typename F>
void fillRange(CameraParam& p, int item, bool enabled, F range)
{
    // INT_MIN marks an answer the driver did not give. A range counts as read once minimum,
    // maximum and default have all been replaced; a single one left over disables the item.
    constexpr int kUnset = INT_MIN;
    int mn = kUnset, mx = kUnset, df = kUnset;
    if (enabled)
        range(&mn, &mx, &df);
    // With enabled false the callback does not run, so the three values are still unset and the
    // item becomes value 0, range 0 to 0, disabled. setItem then refuses it, and writeParams and
    // onMonitor skip it.
    if (mn == kUnset || mx == kUnset || df == kUnset)
        return fill(p, item, 0, 0, 0, false);
    fill(p, item, df, mn, mx, true);
}

// The order is a contract: four white-balance edges, then four exposure edges, each as left, top,
// right, bottom. saveParamsCfg indexes it with 4 * r + i and loadRects splits its eight values at
// index 4. The stored numbers are thousandths of the frame size.
constexpr const char* kRectKeys[8] = {"WBRectLeftP", "WBRectTopP", "WBRectRightP", "WBRectBottomP",
                                      "ExpRectLeftP", "ExpRectTopP", "ExpRectRightP", "ExpRectBottomP"};

}  // namespace

KvUvcCamera::KvUvcCamera(const QString& path, const QString& name, KvGavraCamera* e)
    : enumerator(e), devicePath(path), displayName(name)
{
    // aeRect and wbRect start as the null rectangle (0, 0, -1, -1).
    stillMatchesPreview = false;
}

// Destruction takes the full close path, so a camera that is still open also has its profile saved
// and its streaming thread joined before the members go away.
KvUvcCamera::~KvUvcCamera() { close(); }

// Without an open device the answer is 3, the kind for which the exposure slider functions below
// work on a log2 scale.
int KvUvcCamera::cameraType() const { return device ? device->kind : 3; }

QString KvUvcCamera::videoTitle() const
{
    return lookupText("ids_video") + QLatin1Char('[') + displayName + QLatin1Char(']');
}

QString KvUvcCamera::errorReason() const
{
    // The driver may know why its stream ended before its notice has reached this thread.
    return !reason.isEmpty() || !device ? reason : device->errorText();
}

bool KvUvcCamera::isColor() const { return device && device->hasAutoWhiteBalance(); }

bool KvUvcCamera::hasAERect() const { return device && device->hasModel; }

// The settings group comes from the display name alone, so two cameras with the same name share
// one profile. Slashes of both kinds become underscores: "A/B\C" gives "A_B_C".
QByteArray KvUvcCamera::profileGroup() const
{
    QString g = displayName;
    g.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    return g.toUtf8();
}

// ---- Open and close ----------------------------------------------------------------------------

int KvUvcCamera::open()
{
    // Opening again first ends the current session, including its profile save. The old reason is
    // cleared after that, so a failure below does not report the text of an earlier one.
    close();
    reason.clear();
    KvGavraCamera* e = enumerator ? enumerator : KvGavraCamera::instance();
    KvGavra* d = e ? e->open(devicePath) : nullptr;
    if (!d)
        return 1;
    // Connected before the stream starts: frames that come before the buffers exist are dropped.
    connect(d, &KvGavra::imageCome, this, &KvUvcCamera::onImageCome, Qt::DirectConnection);
    // A stream that ends by itself (the camera pulled, its node failing) closes the camera with
    // the driver's reason; one that ended for a driver since closed is no news.
    connect(d, &KvGavra::streamEnded, this, [this, d](const QString& why, bool removed) {
        if (device != d)
            return;
        // The reason is stored before the signal goes out, so a slot that calls errorReason() gets
        // this text.
        reason = why;
        emit errorRaised(removed ? ErrorRemoved : ErrorStream);
    }, Qt::QueuedConnection);
    // The member device is still null on this path, so errorReason() can only return the stored
    // text. That is why it is copied from the driver object before that is closed.
    if (!d->start()) {
        reason = d->errorText();
        d->close();
        return 1;
    }
    // From here on the slots accept calls, and the stream-end handler above recognises this driver
    // as the current one.
    device = d;
    // The profile goes to the camera first: the size is read after it.
    delete loadParamsCfg();
    // loadParamsCfg left its result in currentParams, and the heap copy it returned was not
    // needed. It also set softVFlip and softHMirror, which writeParams reads, so the two calls
    // cannot change places.
    writeParams(currentParams);
    const QSize size = device->currentResolution();
    // The size is the one the driver reports after the write, not the one the profile asked for.
    // Without buffers the camera counts as not opened, and the driver is closed again.
    if (!allocFrames(size.width(), size.height())) {
        device->close();
        device = nullptr;
        return 1;
    }
    updateResolutions();
    // Needs the final resolution to scale the stored thousandths, and the flip values in
    // currentParams to convert the rectangles for the driver.
    loadRects();
    monitorTimer = new QTimer;
    monitorTimer->setInterval(500);
    connect(monitorTimer, &QTimer::timeout, this, &KvUvcCamera::onMonitor);
    monitorTimer->start();
    // Zero point for the frame rate: processFrame divides its frame count by the time since this
    // start.
    streamTimer.start();
    return 0;
}

// The order matters. Capture, recording and processing stop first, the profile is saved while the
// driver can still tell its resolution, then the driver closes, and the buffers go last.
// frameMutex is not held during the driver's close: the streaming thread may be waiting for it in
// onImageCome, and the join would then not end. With no device the call does nothing, so it may be
// repeated.
void KvUvcCamera::close()
{
    if (!device)
        return;
    setAutoCapture(false);
    if (recording)
        stopRecord();
    stopProcessing();
    saveParamsCfg();
    // The driver's close joins its streaming thread: no frame arrives after it.
    device->close();
    device = nullptr;
    freeFrames();
    delete monitorTimer;
    monitorTimer = nullptr;
    frameCount = 0;
}

// Size and buffers change under one lock, so onImageCome cannot see the new size with old buffers
// and copy too many bytes. Returns false for a frame of zero bytes or when an allocation fails.
bool KvUvcCamera::allocFrames(int width, int height)
{
    const size_t bytes = rgb24FrameBytes(width, height);
    std::lock_guard lock(frameMutex);
    std::free(frameBuffer);
    std::free(backBuffer);
    frameBuffer = backBuffer = nullptr;
    // Drops a frame that was waiting in the old back buffer. A processFrame call already queued
    // for it finds the flag down and returns.
    backReady = false;
    frameHeader.width = width;
    frameHeader.height = height;
    frameHeader.sizeImage = uint32_t(bytes);
    if (bytes == 0)
        return false;
    frameBuffer = static_cast<uint8_t*>(std::calloc(bytes, 1));
    backBuffer = static_cast<uint8_t*>(std::calloc(bytes, 1));
    return frameBuffer && backBuffer;
}

// The header keeps its last size; the null back buffer is what makes onImageCome drop frames
// afterwards.
void KvUvcCamera::freeFrames()
{
    std::lock_guard lock(frameMutex);
    std::free(frameBuffer);
    std::free(backBuffer);
    frameBuffer = backBuffer = nullptr;
    backReady = false;
}

// ---- Frames ------------------------------------------------------------------------------------

void KvUvcCamera::onImageCome(void* data, int w, int h)
{
    // Runs on the driver's streaming thread because of the direct connection, so shared state is
    // touched under the lock and picture work is left to processFrame.
    std::lock_guard lock(frameMutex);
    // A frame of the old size after a resolution change, or one after close, is dropped.
    if (!backBuffer || !data || w != frameHeader.width || h != frameHeader.height)
        return;
    std::memcpy(backBuffer, data, frameHeader.sizeImage);
    // A frame the GUI thread has not taken yet is replaced by this newer one.
    backReady = true;
    // At most one processFrame call waits in the event queue. If three frames arrive while the GUI
    // thread is busy, the first queues the call, the other two overwrite the back buffer, and just
    // the third is shown. Without the flag a slow GUI thread would collect a growing queue.
    if (!deliveryQueued) {
        deliveryQueued = true;
        QMetaObject::invokeMethod(this, &KvUvcCamera::processFrame, Qt::QueuedConnection);
    }
}

void KvUvcCamera::processFrame()
{
    int w, h;
    {
        std::lock_guard lock(frameMutex);
        // Cleared before the early return below. Otherwise a call that finds nothing to show would
        // leave the flag set, and onImageCome would queue no further call.
        deliveryQueued = false;
        if (!backReady || !frameBuffer || !backBuffer)
            return;
        // The swap hands the new frame to this thread without a copy. The streaming thread writes
        // to backBuffer alone, so the work on frameBuffer after the unlock needs no lock.
        std::swap(frameBuffer, backBuffer);
        backReady = false;
        w = frameHeader.width;
        h = frameHeader.height;
    }
    uint8_t* f = frameBuffer;
    // The frame is bottom row first: its rows swap to flip the picture.
    if (softVFlip && currentParams[ParamVFlip].value)
        flipRgb24Vertically(f, w, h);
    if (softHMirror && currentParams[ParamHFlip].value)
        mirrorRgb24Horizontally(f, w, h);
    // The recorder takes the frame after the software flips but before uprightRgbInPlace, so it
    // gets a different row order from the display and the stills. While a processor runs, the
    // frame is not recorded here.
    if (!isProcessing() && recording)
        writeRecordFrame(f, w, h);
    uprightRgbInPlace(f, w, h);
    displayFrame(f, w, h);
    // Auto capture without a timer advances once per processed frame instead of at an interval.
    if (autoCaptureRunning && !autoCaptureTimer)
        onAutoCaptureTimeout();
    // With a processor active the frame goes to it, and quick save and still image are not served
    // from this raw frame.
    if (isProcessing()) {
        feedProcessor(f, w, h, 8);
    } else {
        saveQuickImage(f, w, h);
        emitStillImage(f, w, h);
    }
    ++frameCount;
    const qint64 ms = streamTimer.isValid() ? streamTimer.elapsed() : 0;
    // Both rates get the same figure, the mean since streamTimer was started. A resolution change
    // resets the count and the timer, so frames of the old size do not weigh on it.
    frameRate = averageFrameRate = ratePerSecond(frameCount, ms);
}

// Runs on the 500 ms timer. While the camera regulates itself, its values change without a panel
// action, so they are read back; a value equal to the stored one causes no report.
void KvUvcCamera::onMonitor()
{
    if (!device)
        return;
    auto report = [&](int item, int value) {
        if (currentParams[item].value == value)
            return;
        currentParams[item].value = value;
        reportItem(item, value);
    };
    // In manual exposure the stored values are the ones the user set, so the driver is not asked.
    if (currentParams[ParamAutoExposure].value) {
        if (currentParams[ParamExpTime].enabled)
            report(ParamExpTime, device->exposureTime());
        if (currentParams[ParamExpGain].enabled)
            report(ParamExpGain, device->gain());
    }
    if (currentParams[ParamAutoWB].value) {
        // The temperature needs two enabled items, the automatic control and the temperature
        // itself; the three gains below depend on their own item alone.
        if (currentParams[ParamAutoWB].enabled && currentParams[ParamWBTemp].enabled)
            report(ParamWBTemp, device->wbTemperature());
        if (currentParams[ParamWBRed].enabled)
            report(ParamWBRed, device->wbRed());
        if (currentParams[ParamWBGreen].enabled)
            report(ParamWBGreen, device->wbGreen());
        if (currentParams[ParamWBBlue].enabled)
            report(ParamWBBlue, device->wbBlue());
    }
}

// ---- Parameters --------------------------------------------------------------------------------

pCameraParam KvUvcCamera::loadParamsCfg()
{
    if (!device)
        return nullptr;
    // The caller owns the returned block. The same values are also copied to currentParams, which
    // is why open can delete the block at once.
    auto* block = new CameraParam{};
    CameraParam& p = *block;
    KvGavra& d = *device;
    const int kind = d.kind;
    // Kinds 4 to 6 get sharpness and denoise and lose hue. Together with the cameras that have a
    // model they form the rich group, with a target range and separate white-balance gains.
    const bool vendor = kind >= 4 && kind <= 6;
    const bool rich = d.hasModel || vendor;
    const int n = int(d.resolutions().size());
    fill(p, ParamPreviewRes, 0, 0, n, true);
    fill(p, ParamSnapRes, 0, 0, n, false);
    fill(p, ParamAutoExposure, 1, 0, 1, d.isAutoExposure());
    if (rich)
        fillRange(p, ParamAutoExpTarget, true, [&](int* a, int* b, int* c) { d.aeTargetRange(a, b, c); });
    else
        fill(p, ParamAutoExpTarget, 0, 0, INT_MAX, true);
    fill(p, ParamExposureComp, 0, 0, INT_MAX, d.hasBacklightCompensation());
    fillRange(p, ParamExpTime, true, [&](int* a, int* b, int* c) { d.exposureTimeRange(a, b, c); });
    fill(p, ParamExpTimeEdit, 0, 0, 0, kind == 6);
    if (rich || d.hasGain())
        fillRange(p, ParamExpGain, true, [&](int* a, int* b, int* c) { d.gainRange(a, b, c); });
    else
        fill(p, ParamExpGain, 0, 0, 0, false);
    if (d.hasWBTemperature())
        fillRange(p, ParamWBTemp, true, [&](int* a, int* b, int* c) { d.wbTemperatureRange(a, b, c); });
    else
        fill(p, ParamWBTemp, 0, 0, 100, false);
    fill(p, ParamWBTint, 0, 0, INT_MAX, false);
    // Rich cameras take modes 0 to 2 and start at 1; the others take 0 or 1 and start at 0.
    // writeParams sends manual balance values for mode 0 alone.
    if (rich)
        fill(p, ParamAutoWB, 1, 0, 2, true);
    else
        fill(p, ParamAutoWB, 0, 0, 1, d.isAutoWhiteBalance());
    if (rich) {
        fillRange(p, ParamWBRed, true, [&](int* a, int* b, int* c) { d.wbRedRange(a, b, c); });
        // For kinds 4 and 5 the condition is false, so the green range is not queried and the item
        // ends up disabled. Brightness below is treated the same way.
        fillRange(p, ParamWBGreen, kind != 4 && kind != 5, [&](int* a, int* b, int* c) { d.wbGreenRange(a, b, c); });
        fillRange(p, ParamWBBlue, true, [&](int* a, int* b, int* c) { d.wbBlueRange(a, b, c); });
    } else {
        for (int item : {ParamWBRed, ParamWBGreen, ParamWBBlue})
            fill(p, item, 0, 0, INT_MAX, false);
    }
    if (vendor) {
        fillRange(p, ParamSharpness, true, [&](int* a, int* b, int* c) { d.sharpnessRange(a, b, c); });
        fillRange(p, ParamDenoise, true, [&](int* a, int* b, int* c) { d.denoiseRange(a, b, c); });
    } else {
        fill(p, ParamSharpness, 0, 0, INT_MAX, false);
        fill(p, ParamDenoise, 0, 0, INT_MAX, false);
    }
    fillRange(p, ParamSaturation, true, [&](int* a, int* b, int* c) { d.saturationRange(a, b, c); });
    fillRange(p, ParamGamma, true, [&](int* a, int* b, int* c) { d.gammaRange(a, b, c); });
    fillRange(p, ParamContrast, true, [&](int* a, int* b, int* c) { d.contrastRange(a, b, c); });
    fillRange(p, ParamHue, !vendor, [&](int* a, int* b, int* c) { d.hueRange(a, b, c); });
    fillRange(p, ParamBrightness, kind != 4 && kind != 5, [&](int* a, int* b, int* c) { d.brightnessRange(a, b, c); });
    // Items hold the panel's code, so the driver's is translated here and back again in
    // writeParams: driver 0 (50 Hz) is stored as 1 and sent as 0.
    fill(p, ParamPowerFrequency, swapPowerCode(d.powerLineFrequency()), 0, 2, true);
    for (int item : {ParamHFlip, ParamVFlip, ParamMonochrome})
        fill(p, item, 0, 0, 1, true);
    for (int item : {ParamBitDepth, ParamBinSkip, ParamTecSwitch, ParamFanSpeed, ParamTriggerSource})
        fill(p, item, 0, 0, 1, false);
    fill(p, ParamFrameSpeed, 0, 0, INT_MAX, false);
    for (int item : {ParamTecTarget, ParamTriggerExpTime, ParamConversionGain, ParamModelFlags, ParamFocus,
                     ParamAutoFocus, ParamLight})
        fill(p, item, 0, 0, 0, false);
    fill(p, ParamTriggerNumber, 1, 1, 65534, false);
    // The copy is taken before the profile is loaded, so the default buttons go back to the values
    // found here and not to the user's saved ones.
    defaultParams = p;
    loadProfile(profileGroup().constData(), block);
    currentParams = *block;
    // Where the driver's isFlipped answers false, processFrame flips the picture in software, and
    // writeParams and the flip slots leave that axis of the driver alone. Doing both would cancel
    // the flip.
    softVFlip = !d.isFlipped(1);
    softHMirror = !d.isFlipped(0);
    return block;
}

// Needs an open device; both callers make sure of it. Disabled items are skipped, so a control the
// camera lacks is not written.
void KvUvcCamera::writeParams(const CameraParam& p)
{
    KvGavra& d = *device;
    d.setResolution(int(currentParams[ParamPreviewRes].value));
    // The automatic mode goes out before time and gain, so that with manual exposure these two
    // reach a camera already switched to manual.
    if (p[ParamAutoExposure].enabled)
        d.setAutoExposure(p[ParamAutoExposure].value != 0);
    if (p[ParamAutoExpTarget].enabled)
        d.setAETarget(int(p[ParamAutoExpTarget].value));
    if (p[ParamExpTime].enabled)
        d.setExposureTime(int(p[ParamExpTime].value));
    if (p[ParamExpGain].enabled)
        d.setGain(int(p[ParamExpGain].value));
    if (p[ParamAutoWB].enabled)
        d.setAutoWhiteBalance(int(p[ParamAutoWB].value));
    // Fixed gains and temperature are sent in manual balance only, since they would compete with
    // the automatic one.
    if (p[ParamAutoWB].value == 0) {
        if (p[ParamWBRed].enabled)
            d.setWBRed(int(p[ParamWBRed].value));
        if (p[ParamWBGreen].enabled)
            d.setWBGreen(int(p[ParamWBGreen].value));
        if (p[ParamWBBlue].enabled)
            d.setWBBlue(int(p[ParamWBBlue].value));
        if (p[ParamWBTemp].enabled)
            d.setWBTemperature(int(p[ParamWBTemp].value));
    }
    if (p[ParamHue].enabled)
        d.setHue(int(p[ParamHue].value));
    if (p[ParamSaturation].enabled)
        d.setSaturation(int(p[ParamSaturation].value));
    if (p[ParamBrightness].enabled)
        d.setBrightness(int(p[ParamBrightness].value));
    if (p[ParamContrast].enabled)
        d.setContrast(int(p[ParamContrast].value));
    if (p[ParamGamma].enabled)
        d.setGamma(int(p[ParamGamma].value));
    if (p[ParamPowerFrequency].enabled)
        d.setPowerLineFrequency(swapPowerCode(int(p[ParamPowerFrequency].value)));
    if (p[ParamMonochrome].enabled)
        d.setColorMode(int(p[ParamMonochrome].value));
    if (p[ParamHFlip].enabled && !softHMirror)
        d.setFlip(0, p[ParamHFlip].value != 0);
    if (p[ParamVFlip].enabled && !softVFlip)
        d.setFlip(1, p[ParamVFlip].value != 0);
    if (p[ParamSharpness].enabled)
        d.setSharpness(int(p[ParamSharpness].value));
    if (p[ParamDenoise].enabled)
        d.setDenoise(int(p[ParamDenoise].value));
}

// Takes ownership of the block and deletes it even when no device is open. The two member blocks
// are exempt, as they were not allocated with new.
void KvUvcCamera::applyParams(CameraParam* block)
{
    if (!block)
        return;
    if (device) {
        // The values of the block, in the ranges of this camera.
        for (int i = 0; i < ParamCount; ++i) {
            ParamItem& it = currentParams[i];
            // Only the value is taken over; range and enabled flag stay those of this camera. With
            // a range of 0 to 500 a value of 900 becomes 500. An inverted range cannot be clamped
            // to, so the value then passes unchanged.
            it.value = it.max >= it.min ? std::clamp(block->items[i].value, it.min, it.max) : block->items[i].value;
        }
        writeParams(currentParams);
    }
    if (block != &currentParams && block != &defaultParams)
        delete block;
}

void KvUvcCamera::saveParamsCfg()
{
    // Without a name there is no settings group to write to, and without a device no frame size to
    // scale by.
    if (!device || displayName.isEmpty())
        return;
    const QByteArray group = profileGroup();
    const QSize s = device->currentResolution();
    if (s.width() > 0 && s.height() > 0) {
        const QRect rects[2] = {wbRect, aeRect};
        for (int r = 0; r < 2; ++r) {
            // Thousandths keep a rectangle valid across resolutions: a left edge of 480 in a width
            // of 1920 is stored as 250. The division truncates, so 481 also gives 250 and comes
            // back as 480. The clamp keeps the -1 corners and edges outside the frame within 0 to
            // 1000.
            const int v[4] = {rects[r].left() * 1000 / s.width(), rects[r].top() * 1000 / s.height(),
                              rects[r].right() * 1000 / s.width(), rects[r].bottom() * 1000 / s.height()};
            for (int i = 0; i < 4; ++i)
                writeSetting(group.constData(), kRectKeys[4 * r + i], std::clamp(v[i], 0, 1000));
        }
    }
    saveProfile(group.constData(), currentParams);
}

void KvUvcCamera::updateResolutions()
{
    if (device)
        resolutions = device->resolutions();
}

// ---- Rectangles --------------------------------------------------------------------------------

QRect KvUvcCamera::toDevice(const QRect& r) const
{
    const QSize s = device ? device->currentResolution() : QSize();
    int l = r.left(), t = r.top(), rt = r.right(), b = r.bottom();
    // Inclusive corners: pixel x of a row of width w mirrors to w - 1 - x.
    if (currentParams[ParamHFlip].value) {
        // The new left edge goes to a temporary because the line below still needs the old one. In
        // a width of 640, columns 100 to 199 become 440 to 539: still 100 wide, with the edges
        // changing roles.
        const int nl = s.width() - 1 - rt;
        rt = s.width() - 1 - l;
        l = nl;
    }
    if (currentParams[ParamVFlip].value) {
        const int nt = s.height() - 1 - b;
        b = s.height() - 1 - t;
        t = nt;
    }
    return QRect(QPoint(l, t), QPoint(rt, b));
}

// Missing settings fall back to 400 for left and top and 600 for right and bottom, the middle
// fifth each way: columns 768 to 1152 of 1920. Going through onAuxRectChanged sets both the member
// and the driver's window.
void KvUvcCamera::loadRects()
{
    if (!device)
        return;
    const QByteArray group = profileGroup();
    const QSize s = device->currentResolution();
    int v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = int(readSettingInRange(group.constData(), kRectKeys[i], (i % 4) < 2 ? 400 : 600, 0, 1000));
    const int w = s.width(), h = s.height();
    onAuxRectChanged(QRect(QPoint(w * v[0] / 1000, h * v[1] / 1000), QPoint(w * v[2] / 1000, h * v[3] / 1000)), AuxRectWB);
    onAuxRectChanged(QRect(QPoint(w * v[4] / 1000, h * v[5] / 1000), QPoint(w * v[6] / 1000, h * v[7] / 1000)), AuxRectAE);
}

void KvUvcCamera::onAuxRectChanged(QRect rect, eAuxRectType type)
{
    if (!device)
        return;
    // The members keep picture coordinates, as the user sees them; the driver gets the rectangle
    // with the active flips undone.
    const QRect d = toDevice(rect);
    if (type == AuxRectWB) {
        wbRect = rect;
        // QRect counts its corners inclusively, so width() is right - left + 1, and the
        // floating-point rectangle covers the same pixels.
        device->setAWBRect(QRectF(d.left(), d.top(), d.width(), d.height()));
    } else if (type == AuxRectAE) {
        aeRect = rect;
        device->setAERect(d);
    }
}

// Call it after the new flip value is in currentParams, because toDevice reads the flips from
// there. Only the exposure window is fetched again; the flip slots mirror the white-balance window
// themselves.
void KvUvcCamera::remapRects()
{
    if (!device)
        return;
    if (device->hasModel)
        aeRect = toDevice(device->aeRect());  // mirroring is its own inverse
    emit auxRectChanged();
}

void KvUvcCamera::auxRects(QRect* ae, QRect* wb) const
{
    if (ae)
        *ae = aeRect;
    if (wb)
        *wb = wbRect;
}

// ---- Exposure slider -----------------------------------------------------------------------------

void KvUvcCamera::setExpTimeRange(int min, int max, int* sliderMinOut, int* sliderMaxOut)
{
    // Cameras with a model use the base class's slider mapping. The same test stands in all three
    // slider functions, since they must agree on one scale.
    if (device && device->hasModel)
        return KvCamera::setExpTimeRange(min, max, sliderMinOut, sliderMaxOut);
    expMin = min;
    expMax = max;
    int m = min, M = max;
    // Kind 3 gets one slider step per power of two. The conversion works in place on copies, so
    // expMin and expMax keep the driver's units.
    if (cameraType() == 3) {
        toLog2Seconds(m);
        toLog2Seconds(M);
    }
    sliderMin = 1;
    // Limits of -13 and -2 after the conversion give 12 positions, 1 to 12. The lower bound of 1
    // keeps the slider range valid when the maximum lies below the minimum.
    sliderMax = std::max(1, M - m + 1);
    if (sliderMinOut)
        *sliderMinOut = sliderMin;
    if (sliderMaxOut)
        *sliderMaxOut = sliderMax;
}

int KvUvcCamera::sliderToExpTime(int pos) const
{
    if (device && device->hasModel)
        return KvCamera::sliderToExpTime(pos);
    int m = expMin;
    if (cameraType() == 3)
        toLog2Seconds(m);
    // Position 1 is the minimum. With -13 as the minimum, position 12 gives -13 - 1 + 12 = -2,
    // which kind 3 then converts back to the driver's unit.
    int v = m - sliderMin + pos;
    if (cameraType() == 3)
        fromLog2Seconds(v);
    return v;
}

int KvUvcCamera::expTimeToSlider(int t) const
{
    if (device && device->hasModel)
        return KvCamera::expTimeToSlider(t);
    int m = expMin;
    if (cameraType() == 3) {
        toLog2Seconds(m);
        toLog2Seconds(t);
    }
    // Inverse of sliderToExpTime: with a minimum of -13, the value -2 gives 1 + 13 - 2 = 12.
    return sliderMin - m + t;
}

// ---- Slots ---------------------------------------------------------------------------------------

bool KvUvcCamera::setItem(int item, int value)
{
    // Gate for the value slots: false means no device or a disabled control, and the caller then
    // returns without a driver write or a signal. The value is stored as given, without a clamp to
    // the item's range.
    if (!device || !currentParams[item].enabled)
        return false;
    currentParams[item].value = value;
    return true;
}

// Under auto exposure the value is stored and announced but not sent, since the camera is choosing
// the time. The next monitor tick replaces it if the camera uses another one. The gain slot works
// the same way.
void KvUvcCamera::onExpTimeValueChanged(int t)
{
    if (!setItem(ParamExpTime, t))
        return;
    if (currentParams[ParamAutoExposure].value == 0)
        device->setExposureTime(t);
    emit exposureTimeApplied(t);
}

void KvUvcCamera::onExpGainValueChanged(int v)
{
    if (!setItem(ParamExpGain, v))
        return;
    if (currentParams[ParamAutoExposure].value == 0)
        device->setGain(v);
    emit gainApplied(v);
}

void KvUvcCamera::onExpTgtValueChanged(int v)
{
    if (!setItem(ParamAutoExpTarget, v))
        return;
    device->setAETarget(v);
    emit exposureTargetChanged(v);
}

void KvUvcCamera::onAutoExpStateChanged(int state)
{
    if (!device)
        return;
    device->setAutoExposure(state != 0);
    currentParams[ParamAutoExposure].value = state != 0;
}

// The state is stored as given, not reduced to 0 or 1 as for auto exposure, because rich cameras
// have a mode 2.
void KvUvcCamera::onAWBStateChanged(int state)
{
    if (!device)
        return;
    device->setAutoWhiteBalance(state);
    currentParams[ParamAutoWB].value = state;
    emit auxRectChanged();
    emit autoWhiteBalanceChanged(state);
}

void KvUvcCamera::onWBMode(int mode)
{
    if (!device)
        return;
    device->setWhiteBalanceMode(mode);
    // Mode 0 sends the stored gains again, so the camera returns to them after another mode. The
    // mode itself is not kept in currentParams.
    if (mode == 0) {
        device->setWBBlue(int(currentParams[ParamWBBlue].value));
        device->setWBGreen(int(currentParams[ParamWBGreen].value));
        device->setWBRed(int(currentParams[ParamWBRed].value));
    }
    emit whiteBalanceModeChanged(mode);
}

void KvUvcCamera::onWBTempValueChanged(int v)
{
    if (!setItem(ParamWBTemp, v))
        return;
    device->setWBTemperature(v);
    emit whiteBalanceTemperatureChanged(v);
}

void KvUvcCamera::onWBRValueChanged(int v)
{
    if (!setItem(ParamWBRed, v))
        return;
    device->setWBRed(v);
    emit whiteBalanceRedChanged(v);
}

void KvUvcCamera::onWBGValueChanged(int v)
{
    if (!setItem(ParamWBGreen, v))
        return;
    device->setWBGreen(v);
    emit whiteBalanceGreenChanged(v);
}

void KvUvcCamera::onWBBValueChanged(int v)
{
    if (!setItem(ParamWBBlue, v))
        return;
    device->setWBBlue(v);
    emit whiteBalanceBlueChanged(v);
}

void KvUvcCamera::onWBClicked(bool)
{
    if (!device)
        return;
    device->whiteBalanceOnce();
    // The gains the one-push balance left in the camera, read back from it.
    const int gains[3] = {device->wbRed(), device->wbGreen(), device->wbBlue()};
    // Same order as the gains above, as the loop pairs the two arrays by index. Disabled items are
    // passed over, so a gain the camera lacks is neither stored nor reported.
    const int items[3] = {ParamWBRed, ParamWBGreen, ParamWBBlue};
    for (int i = 0; i < 3; ++i) {
        if (!currentParams[items[i]].enabled)
            continue;
        currentParams[items[i]].value = gains[i];
        reportItem(items[i], gains[i]);
    }
    emit panelValuesChanged(CameraPanel::WhiteBalance);
}

// Slots that differ just in item and setter. The order is that of the handwritten ones: check and
// store, write to the driver, then report.
#define QV_S_SLOT(name, item, setter)              \
    void KvUvcCamera::name(int v)                    \
    {                                              \
        if (!setItem(item, v))                     \
            return;                                \
        device->setter(v);                         \
        reportItem(item, v);                       \
    }
QV_S_SLOT(onHueValueChanged, ParamHue, setHue)
QV_S_SLOT(onSatValueChanged, ParamSaturation, setSaturation)
QV_S_SLOT(onBriValueChanged, ParamBrightness, setBrightness)
QV_S_SLOT(onContrastValueChanged, ParamContrast, setContrast)
QV_S_SLOT(onGammaValueChanged, ParamGamma, setGamma)
QV_S_SLOT(onSharpnessValueChanged, ParamSharpness, setSharpness)
QV_S_SLOT(onDenoiseValueChanged, ParamDenoise, setDenoise)
#undef QV_S_SLOT

void KvUvcCamera::onColorModeClicked(int mode, bool)
{
    if (!setItem(ParamMonochrome, mode))
        return;
    device->setColorMode(mode);
}

void KvUvcCamera::onLightFrequencyClicked(int index, bool)
{
    if (!device || !currentParams[ParamPowerFrequency].enabled || index < 0 || index > 2)
        return;
    device->setPowerLineFrequency(swapPowerCode(index));
    currentParams[ParamPowerFrequency].value = index;
    // The exposure time is read back after the frequency write, so the stored value and the panel
    // follow what the driver uses from now on.
    if (currentParams[ParamExpTime].enabled) {
        const int t = device->exposureTime();
        currentParams[ParamExpTime].value = t;
        emit exposureTimeApplied(t);
    }
}

void KvUvcCamera::onVFlipClicked(bool on)
{
    if (!setItem(ParamVFlip, on))
        return;
    if (!softVFlip)
        device->setFlip(1, on);
    // The white-balance window keeps covering the same part of the scene.
    const int h = frameHeader.height;
    // The corners are inclusive, hence h - 1: in a height of 1080, rows 432 to 648 become 431 to
    // 647. The driver needs no new window, as toDevice would turn the mirrored rectangle back into
    // the one it already has. A null rectangle is left alone, or it would gain real-looking
    // corners.
    if (!wbRect.isNull())
        wbRect = QRect(QPoint(wbRect.left(), h - 1 - wbRect.bottom()), QPoint(wbRect.right(), h - 1 - wbRect.top()));
    remapRects();
}

void KvUvcCamera::onHFlipClicked(bool on)
{
    if (!setItem(ParamHFlip, on))
        return;
    if (!softHMirror)
        device->setFlip(0, on);
    const int w = frameHeader.width;
    if (!wbRect.isNull())
        wbRect = QRect(QPoint(w - 1 - wbRect.right(), wbRect.top()), QPoint(w - 1 - wbRect.left(), wbRect.bottom()));
    remapRects();
}

void KvUvcCamera::onPanelHideStatusChanged(int panel)
{
    if (device && (panel == 1 || panel == 2))
        remapRects();
}

void KvUvcCamera::onCurPreviewResIndexChanged(int index)
{
    // Choosing the current index again is ignored; it would reallocate the buffers and restart the
    // frame count for nothing.
    if (!device || index < 0 || index == currentParams[ParamPreviewRes].value || index >= device->resolutions().size())
        return;
    currentParams[ParamPreviewRes].value = index;
    currentParams[ParamSnapRes].value = index;
    // The driver switches first, because the buffers are sized from what it then reports. Frames
    // of the new size that arrive before allocFrames fail the size check in onImageCome and are
    // dropped.
    device->setResolution(index);
    const QSize s = device->currentResolution();
    allocFrames(s.width(), s.height());
    frameCount = 0;
    // The stored thousandths are scaled again, as pixel positions of the old size do not fit the
    // new one.
    loadRects();
    emit videoStarted();
    streamTimer.restart();
}

void KvUvcCamera::onRecordVideoClicked(bool)
{
    if (!device)
        return;
    const QSize s = device->currentResolution();
    startRecord(s.width(), s.height());
    emit panelValuesChanged(CameraPanel::Capture);
}

// The click raises a flag and copies nothing here, since a frame may not be at hand at this
// moment.
void KvUvcCamera::onCaptureImageClicked(bool)
{
    if (device)
        capturePending = true;
}

void KvUvcCamera::quickSave(bool)
{
    if (device)
        quickSavePending = true;
}

// Works through signals alone, without a driver write. Time and gain are announced when the
// default is manual exposure, the target when it is automatic, because the other group has no
// effect in that mode.
void KvUvcCamera::onExpDftClicked(bool)
{
    if (!device)
        return;
    const CameraParam& d = defaultParams;
    if (d[ParamAutoExposure].enabled) {
        emit autoExposureChanged(d[ParamAutoExposure].value != 0);
        if (d[ParamAutoExposure].value == 0) {
            if (d[ParamExpTime].enabled)
                emit exposureTimeChanged(int(d[ParamExpTime].value));
            if (d[ParamExpGain].enabled)
                emit gainChanged(int(d[ParamExpGain].value));
        } else if (d[ParamAutoExpTarget].enabled) {
            emit exposureTargetChanged(int(d[ParamAutoExpTarget].value));
        }
    }
    emit panelValuesChanged(CameraPanel::Exposure);
}

void KvUvcCamera::onWBDftClicked(bool)
{
    if (!device)
        return;
    const CameraParam& d = defaultParams;
    if (d[ParamWBBlue].enabled) {
        device->setWBBlue(int(d[ParamWBBlue].value));
        emit whiteBalanceBlueChanged(int(d[ParamWBBlue].value));
    }
    if (d[ParamWBGreen].enabled) {
        device->setWBGreen(int(d[ParamWBGreen].value));
        emit whiteBalanceGreenChanged(int(d[ParamWBGreen].value));
    }
    if (d[ParamWBRed].enabled) {
        device->setWBRed(int(d[ParamWBRed].value));
        emit whiteBalanceRedChanged(int(d[ParamWBRed].value));
    }
    // The temperature is announced without a driver write, unlike the gains above. The automatic
    // state sent with it is asked from the device and not taken from the defaults.
    if (d[ParamWBTemp].enabled) {
        emit whiteBalanceTemperatureChanged(int(d[ParamWBTemp].value));
        emit autoWhiteBalanceChanged(device->isAutoWhiteBalance() ? 1 : 0);
    }
    emit panelValuesChanged(CameraPanel::WhiteBalance);
}

void KvUvcCamera::onColorDftClicked(bool)
{
    if (!device)
        return;
    const CameraParam& d = defaultParams;
    // Pairs an item with the driver setter for it. The pointer type requires that the setters
    // share one signature, taking an int and returning an HRESULT.
    struct Row {
        int item;
        HRESULT (KvGavra::*set)(int);
    };
    static constexpr Row rows[] = {{ParamHue, &KvGavra::setHue},
                                   {ParamBrightness, &KvGavra::setBrightness},
                                   {ParamSaturation, &KvGavra::setSaturation},
                                   {ParamContrast, &KvGavra::setContrast},
                                   {ParamGamma, &KvGavra::setGamma}};
    for (const Row& r : rows) {
        // Skips what this camera lacks, such as hue on kinds 4 to 6, which loadParamsCfg leaves
        // disabled.
        if (!d[r.item].enabled)
            continue;
        (device->*r.set)(int(d[r.item].value));
        reportItem(r.item, int(d[r.item].value));
    }
    emit panelValuesChanged(CameraPanel::Color);
}

// Like the exposure defaults, these go out as signals with no driver write here. Sharpness and
// denoise are enabled by loadParamsCfg for kinds 4 to 6; for other kinds it disables both.
void KvUvcCamera::onMiscDftClicked()
{
    if (!device)
        return;
    if (currentParams[ParamDenoise].enabled)
        emit denoiseChanged(int(defaultParams[ParamDenoise].value));
    if (currentParams[ParamSharpness].enabled)
        emit sharpnessChanged(int(defaultParams[ParamSharpness].value));
    emit panelValuesChanged(CameraPanel::Misc);
}
