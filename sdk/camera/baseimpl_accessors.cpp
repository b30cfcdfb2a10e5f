// Camera object: the property accessors of exposure, auto exposure, speed and mains frequency,
// resolution and region of interest, the auxiliary rectangles, formats and cooling. Each
// checks its arguments and the model's flags and hands the value to the pipeline front, its
// context or the device; the getters read it back.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "sdk/camera/baseimpl.h"
#include "sdk/core/log.h"
#include "sdk/device/icam.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/plbase.h"

namespace {

// Only the all-zero rectangle counts as empty; a zero-width one placed elsewhere does not.
// setDeviceRoi and get_Roi both read the empty rectangle as the full frame.
bool IsEmpty(const RECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }
bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The first character lands in the lowest byte, so the code reads in order in little-endian
// memory: 'G', 'B', 'R', 'G' gives 0x47524247. The cast to uint8_t keeps a negative char from
// spreading its sign into the higher bytes.
constexpr uint32_t FourCc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// Settings keys of the region of interest of preview resolution N.
constexpr const char* kRoiKeys[4] = {"xOffset%u", "xWidth%u", "yOffset%u", "yHeight%u"};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Restart after a change

// A restart whose start step failed leaves no half-started camera behind: the camera is
// stopped and the failure reported.
HRESULT BaseImpl::restartFailed(HRESULT hr, const char* tag)
{
    status_ = -1;
    if (LogErrorOn())
        LogMessage("%s: restart failed, hr = 0x%08x", tag, static_cast<unsigned>(hr));
    Stop();
    // The caller gets the error of the failed start, whatever Stop did, so put_Roi can return this
    // call's result directly.
    return hr;
}

// ---------------------------------------------------------------------------------------------
// Resolution and region of interest

bool BaseImpl::realSizeDiffers() const
{
    // Without a table of real sizes the two sizes count as equal. The index test guards both table
    // reads below. When the answer is true, put_Roi, get_Roi and get_RawFormat refuse with
    // E_NOTIMPL.
    if (!model_ || !model_->realtable || previewIndex_ >= model_->preview)
        return false;
    const Resolution& real = model_->realtable[previewIndex_];
    return real.width != model_->res[previewIndex_].width || real.height != model_->res[previewIndex_].height;
}

HRESULT BaseImpl::put_eSize(unsigned index)
{
    if (!model_ || index >= model_->preview)
        return E_INVALIDARG;
    ControlGuard control(this);
    // The flag alone is not enough: a thread that has not been joined yet also blocks the change,
    // because the resolution may only switch when none of the three threads is left.
    if (started_ || grabThread_.joinable() || fillThread_.joinable() || callbackThread_.joinable())
        return E_UNEXPECTED;
    // Selecting the current resolution again returns before the region is cleared, so the region
    // in force survives.
    if (index == previewIndex_)
        return S_OK;
    // The region in force is measured in the old resolution, so it is dropped before the index
    // changes. If nothing is stored for the new resolution, the device is left with the full
    // frame.
    setDeviceRoi(RECT{});
    if (LogInfoOn())
        LogMessage("%s, res = %hhu", "SetRes", static_cast<unsigned char>(index));
    previewIndex_ = index;
    if (pipeline_)
        pipeline_->PlbSetResolution(static_cast<uint8_t>(index));
    // This must follow the change of previewIndex_, since the settings keys and the bounds that
    // put_Roi checks are both derived from it. put_Roi takes a ControlGuard of its own while the
    // one above is still held, so the guard has to allow nesting on one thread.
    restoreRoi();
    return S_OK;
}

// The region stored for the current preview resolution, when one is stored.
void BaseImpl::restoreRoi()
{
    if (!cfg_ || !cfg_->hasStore() || cfg_->god.load())
        return;
    char key[32];
    const unsigned n = previewIndex_;
    std::snprintf(key, sizeof key, "roi%u", n);
    // The key holds the resolution's own index as a marker that a region is stored. For index 2,
    // "roi2" = 2 means restore, while -1, written by put_Roi for the full frame, or a missing key
    // means leave the full frame.
    if (cfg_->getInt32(key, -1) != static_cast<int32_t>(n))
        return;
    int32_t v[4];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(key, sizeof key, kRoiKeys[i], n);
        // A missing value reads as 0 and goes on to the checks of put_Roi; a negative one ends the
        // restore here, before the cast to unsigned could turn it into a huge offset.
        v[i] = cfg_->getInt32(key, 0);
        if (v[i] < 0)
            return;
    }
    // The keys are stored as x, width, y, height but put_Roi takes x, y, width, height, hence the
    // order 0, 2, 1, 3. Stored values pass the same checks as a caller's, and the result is
    // dropped: a refused region simply leaves the full frame.
    put_Roi(static_cast<unsigned>(v[0]), static_cast<unsigned>(v[2]), static_cast<unsigned>(v[1]),
            static_cast<unsigned>(v[3]));
}

// The device's region update: false when the rectangle is the one already requested.
bool BaseImpl::setDeviceRoi(const RECT& rect)
{
    if (!device_)
        return false;
    // The lock covers the comparison and all the writes, so whoever reads these fields under
    // roiLock sees the requested, the aligned and the pending state of one and the same request.
    std::lock_guard<std::mutex> g(device_->roiLock);
    // The comparison uses the rectangle as requested, not as aligned. Two different requests that
    // align to the same area therefore still count as a change.
    if (SameRect(device_->roiRequested, rect))
        return false;
    device_->roiRequested = rect;
    // An empty rectangle means the full frame and is not given to alignRoi. The aligned result is
    // kept apart from roiRequested, so get_Roi can report exactly what was asked for.
    device_->roiAligned = IsEmpty(rect) ? RECT{} : device_->alignRoi(rect);
    device_->roiRect = device_->roiAligned;
    device_->roiPending = 1;
    return true;
}

HRESULT BaseImpl::put_Roi(unsigned x, unsigned y, unsigned width, unsigned height)
{
    if (LogInfoOn())
        LogMessage("%s: %u, %u, %u, %u", "put_Roi", x, y, width, height);
    ControlGuard control(this);
    if (realSizeDiffers())
        return E_NOTIMPL;
    // OR-ing the four values gathers their lowest bits, so one test proves them all even: 2, 4,
    // 641, 480 is refused for the 641. Width and height must also be both zero or both nonzero.
    if ((x | y | width | height) & 1 || (width == 0) != (height == 0))
        return E_INVALIDARG;
    uint32_t W = 0, H = 0;
    resolutionSize(previewIndex_, &W, &H);
    // Four zeros ask for the full frame. Anything else must be at least 16 by 16 and lie inside
    // the frame. Offsets and sizes are compared with W and H before the sums, so the sums cannot
    // wrap. With W = 1920, x = 1910 and width = 16 pass the single tests but fail on the sum,
    // 1926.
    if (x == 0 && y == 0 && width == 0) {
        if (height != 0)
            return E_INVALIDARG;
    } else if (width < 16 || height < 16 || x >= W || y >= H || width > W || height > H || x + width > W ||
               y + height > H) {
        return E_INVALIDARG;
    }
    // Any nonzero result ends the call, not just a failure code. Nothing has been stored or sent
    // to the device by then.
    const HRESULT wrong = CheckWrongThread();
    if (wrong != 0)
        return wrong;

    RECT rect{};
    char key[32];
    const unsigned n = previewIndex_;
    std::snprintf(key, sizeof key, "roi%u", n);
    // Zeros and the explicit full size are the same request. Both leave rect empty and store -1,
    // so restoreRoi finds nothing to restore for this resolution.
    if (x == 0 && y == 0 && (width == 0 || (width == W && height == H))) {
        if (cfg_)
            cfg_->putInt32(key, -1);
    } else {
        rect = RECT{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + width),
                    static_cast<LONG>(y + height)};
        // The caller counts rows from the other end of the frame, so the region is turned over
        // within H. With H = 1080, y = 100 and height = 200 become top = 780 and bottom = 980; the
        // height is unchanged.
        if (frontUpsideDown()) {
            rect.top = static_cast<LONG>(H - (y + height));
            rect.bottom = static_cast<LONG>(H - y);
        }
        if (cfg_) {
            cfg_->putUInt32(key, n);
            // The order must match kRoiKeys. The caller's y is stored, not the turned one, because
            // restoreRoi passes it through put_Roi, which turns it again if the orientation then
            // calls for it.
            const unsigned values[4] = {x, width, y, height};
            for (int i = 0; i < 4; ++i) {
                std::snprintf(key, sizeof key, kRoiKeys[i], n);
                cfg_->putUInt32(key, values[i]);
            }
        }
    }
    // An unchanged region stops here with S_FALSE, so repeating a request does not restart a
    // running stream. The settings have already been written at this point.
    if (!setDeviceRoi(rect))
        return S_FALSE;
    // Reached only when the region really changed; this has to happen before the threads start
    // again with the new frame size.
    discardCorrections();
    if (!started_)
        return S_OK;
    // The threads restart with frames of the new size; the sensor keeps running.
    stop_step();
    const HRESULT hr = start_step(false);
    return FAILED(hr) ? restartFailed(hr, "put_Roi") : S_OK;
}

HRESULT BaseImpl::get_Roi(unsigned* x, unsigned* y, unsigned* width, unsigned* height)
{
    if (realSizeDiffers())
        return E_NOTIMPL;
    uint32_t W = 0, H = 0;
    resolutionSize(previewIndex_, &W, &H);
    RECT r{};
    // The rectangle is copied under the lock and the results are worked out from the copy. Without
    // a device it stays empty, which the next step reports as the full frame.
    if (device_) {
        std::lock_guard<std::mutex> g(device_->roiLock);
        r = device_->roiRequested;
    }
    if (IsEmpty(r))
        r = RECT{0, 0, static_cast<LONG>(W), static_cast<LONG>(H)};
    if (x)
        *x = static_cast<unsigned>(r.left);
    // This undoes the turn made by put_Roi: with H = 1080, a stored bottom of 980 gives back y =
    // 100. Each of the four output pointers may be null and is then skipped.
    if (y)
        *y = static_cast<unsigned>(frontUpsideDown() ? static_cast<LONG>(H) - r.bottom : r.top);
    if (width)
        *width = static_cast<unsigned>(r.right - r.left);
    if (height)
        *height = static_cast<unsigned>(r.bottom - r.top);
    return S_OK;
}

HRESULT BaseImpl::put_RoiN(const unsigned* xs, const unsigned* ys, const unsigned* widths, const unsigned* heights,
                           unsigned count)
{
    if (LogInfoOn())
        LogMessage("%s: Num = %u", "put_RoiN", count);
    // The arrays may be null only when count is 0; the loop then does nothing and an empty list
    // goes to the device.
    if (count != 0 && (!xs || !ys || !widths || !heights))
        return E_POINTER;
    uint32_t W = 0, H = 0;
    resolutionSize(previewIndex_, &W, &H);
    std::vector<RECT> rects(count);
    for (unsigned i = 0; i < count; ++i) {
        if (LogInfoOn())
            LogMessage("%s: %u = [%u, %u, %u, %u]", "put_RoiN", i, xs[i], ys[i], widths[i], heights[i]);
        // A zero size is refused here, unlike in put_Roi, where zeros stand for the full frame.
        // One bad rectangle refuses the whole list before the device sees any of it.
        if (widths[i] == 0 || heights[i] == 0 || ((xs[i] | ys[i] | widths[i] | heights[i]) & 1))
            return E_INVALIDARG;
        rects[i] = RECT{static_cast<LONG>(xs[i]), static_cast<LONG>(ys[i]), static_cast<LONG>(xs[i] + widths[i]),
                        static_cast<LONG>(ys[i] + heights[i])};
        if (frontUpsideDown()) {
            rects[i].top = static_cast<LONG>(H) - static_cast<LONG>(ys[i] + heights[i]);
            rects[i].bottom = static_cast<LONG>(H) - static_cast<LONG>(ys[i]);
        }
    }
    // The thread check is skipped only when settings exist and their god flag is set; with no
    // settings object it is made.
    if (!(cfg_ && cfg_->god.load())) {
        const HRESULT wrong = CheckWrongThread();
        if (wrong != 0)
            return wrong;
    }
    if (!device_)
        return E_UNEXPECTED;
    RECT bounds{};
    // The rectangles belong to the local vector and are gone after this return, so the device may
    // use the pointer only during the call. Its result goes back to the caller as it is.
    return device_->reservedA(&bounds, rects.data(), count);
}

// ---------------------------------------------------------------------------------------------
// Exposure and auto exposure

HRESULT BaseImpl::get_RealExpoTime(unsigned* time)
{
    if (!time)
        return E_POINTER;
    return pipeline_ ? pipeline_->PlbRealExpoTime(time) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_AutoExpoEnable(int* enable)
{
    if (!enable)
        return E_POINTER;
    const PlContext* c = colourContext();
    if (!c)
        return E_UNEXPECTED;
    // Once mode turns itself off on the frame thread.
    std::lock_guard<std::mutex> lock(c->settingsLock);
    *enable = static_cast<int>(c->settings.aeEnable);
    return S_OK;
}

HRESULT BaseImpl::put_AutoExpoEnable(int enable)
{
    if (!pipeline_)
        return E_UNEXPECTED;
    const HRESULT hr = pipeline_->PL_SetAutoExpoEnable(static_cast<uint32_t>(enable));
    // The real-time setting is applied again after the exposure mode changes, but only on a
    // running camera with ddrDepth_ at 0. The caller gets the result of the exposure setter; that
    // of applyRealtime is dropped.
    if (ddrDepth_ == 0 && started_)
        applyRealtime();
    return hr;
}

HRESULT BaseImpl::get_AutoExpoTarget(unsigned short* target)
{
    if (!target)
        return E_POINTER;
    const PlContext* c = colourContext();
    if (!c)
        return E_FAIL;
    *target = c->settings.aeTarget;
    return S_OK;
}

HRESULT BaseImpl::put_AutoExpoTarget(unsigned short target)
{
    return pipeline_ ? pipeline_->PL_SetAutoExpoTarget(target) : E_UNEXPECTED;
}

HRESULT BaseImpl::put_AutoExpoRange(unsigned maxTime, unsigned minTime, unsigned short maxGain, unsigned short minGain)
{
    // The upper limits are tested first, then a zero maximum is replaced by its default, and only
    // then are the pairs compared. A maxTime of 0 with a minTime of 400000 is thus refused,
    // because the default of 350000 lies below the minimum.
    if (maxTime > 5000000 || maxGain > 5000)
        return E_INVALIDARG;
    if (maxTime == 0)
        maxTime = 350000;
    if (maxGain == 0)
        maxGain = 500;
    if (maxTime < minTime || maxGain < minGain) {
        if (LogErrorOn())
            LogMessage("%s: bad range, %u, %u, %hu, %hu", "SetAutoExpoRange", maxTime, minTime, maxGain, minGain);
        return E_INVALIDARG;
    }
    if (!pipeline_)
        return E_UNEXPECTED;
    PlBase& front = *pipeline_;
    // Both pairs are within each other, so the order of the two setters cannot refuse: lower
    // the minimum first, then set the maximum, then raise the minimum.
    front.aeTimeMinSet = 0;
    front.aeGainMinSet = 0;
    front.PL_SetMaxAutoExpoTimeGain(maxTime, maxGain);
    front.PL_SetMinAutoExpoTimeGain(minTime, minGain);
    return S_OK;
}

HRESULT BaseImpl::get_AutoExpoRange(unsigned* maxTime, unsigned* minTime, unsigned short* maxGain,
                                    unsigned short* minGain)
{
    if (!pipeline_)
        return E_UNEXPECTED;
    // Null outputs are skipped, which lets the two narrower getters below ask for just their own
    // pair. The values are the limits kept in the front, so a pipeline is enough and no context is
    // needed.
    const PlBase& front = *pipeline_;
    if (maxTime)
        *maxTime = front.aeTimeMaxSet;
    if (minTime)
        *minTime = front.aeTimeMinSet;
    if (maxGain)
        *maxGain = front.aeGainMaxSet;
    if (minGain)
        *minGain = front.aeGainMinSet;
    return S_OK;
}

HRESULT BaseImpl::put_MaxAutoExpoTimeAGain(unsigned maxTime, unsigned short maxGain)
{
    return pipeline_ ? pipeline_->PL_SetMaxAutoExpoTimeGain(maxTime, maxGain) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_MaxAutoExpoTimeAGain(unsigned* maxTime, unsigned short* maxGain)
{
    return get_AutoExpoRange(maxTime, nullptr, maxGain, nullptr);
}

HRESULT BaseImpl::put_MinAutoExpoTimeAGain(unsigned minTime, unsigned short minGain)
{
    return pipeline_ ? pipeline_->PL_SetMinAutoExpoTimeGain(minTime, minGain) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_MinAutoExpoTimeAGain(unsigned* minTime, unsigned short* minGain)
{
    return get_AutoExpoRange(nullptr, minTime, nullptr, minGain);
}

// ---------------------------------------------------------------------------------------------
// Speed, mains frequency, skip mode, real-time mode

HRESULT BaseImpl::put_Speed(unsigned short speed)
{
    // get_MaxSpeed returns the highest speed itself in the HRESULT; zero or a negative value means
    // the speed cannot be set.
    const HRESULT maximum = get_MaxSpeed();
    if (maximum <= 0)
        return E_NOTIMPL;
    // A speed above the maximum is lowered to it, not refused: with a maximum of 3, a request for
    // 9 sets and stores 3.
    speed = static_cast<unsigned short>(std::min<unsigned>(speed, static_cast<unsigned>(maximum)));
    // Stored before the pipeline is tested, so the choice reaches the settings even when the call
    // then returns E_UNEXPECTED.
    if (cfg_)
        cfg_->putUShort("FrameRate", speed);
    if (!pipeline_)
        return E_UNEXPECTED;
    const HRESULT hr = pipeline_->PlbSetSpeed(speed, 0);
    if (FAILED(hr))
        return hr;
    // Cleared only after the front has accepted the speed; a refused speed leaves the mark as it
    // was.
    pipeline_->speedByCaller = 0;
    return S_OK;
}

HRESULT BaseImpl::get_Speed(unsigned short* speed)
{
    if (!speed)
        return E_POINTER;
    if (get_MaxSpeed() <= 0 || !pipeline_)
        return E_UNEXPECTED;
    *speed = pipeline_->speed;
    return S_OK;
}

HRESULT BaseImpl::put_HZ(int hz)
{
    if (!pipeline_)
        return E_UNEXPECTED;
    return pipeline_->PL_SetLightFrquency(static_cast<uint32_t>(hz));
}

HRESULT BaseImpl::get_HZ(int* hz)
{
    if (!hz)
        return E_POINTER;
    // With no context the frequency reads as 0 and the call still succeeds, so S_OK does not prove
    // that a pipeline exists.
    const PlContext* c = colourContext();
    *hz = c ? c->settings.lightFrequency : 0;
    return S_OK;
}

HRESULT BaseImpl::put_Mode(int skip)
{
    if (!modelHasFlag(FLAG_BINSKIP))
        return E_NOTIMPL;
    if (pipeline_) {
        PlBase& front = *pipeline_;
        const uint32_t flag = skip ? 1 : 0;
        if (front.skipMode != flag) {
            front.skipMode = flag;
            // The device is told at once only while the front is started and on a resolution other
            // than index 0. In the other cases the new value is just kept in skipMode.
            if (front.started && front.resIndex != 0 && device_)
                device_->setModeFlag(static_cast<uint8_t>(flag));
        }
        // Written even when the mode did not change, so the stored value follows the front after
        // each call that finds a pipeline.
        if (cfg_)
            cfg_->putInt32("Skip", static_cast<int32_t>(front.skipMode));
    }
    return S_OK;
}

HRESULT BaseImpl::get_Mode(int* skip)
{
    if (!modelHasFlag(FLAG_BINSKIP))
        return E_NOTIMPL;
    if (!skip)
        return E_POINTER;
    *skip = pipeline_ ? static_cast<int>(pipeline_->skipMode) : 0;
    return S_OK;
}

HRESULT BaseImpl::put_RealTime(int mode)
{
    if (mode < 0 || mode > 2)
        return E_INVALIDARG;
    // The mode is remembered in any state. It is applied straight away only on a started camera
    // whose model has FLAG_DDR; otherwise the call just succeeds.
    realTime_ = static_cast<uint32_t>(mode);
    if (modelHasFlag(FLAG_DDR) && started_)
        return applyRealtime();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Formats

HRESULT BaseImpl::get_BitDepth(int* bitDepth)
{
    if (!bitDepth)
        return E_POINTER;
    *bitDepth = pipeline_ && PlIsHighBitFormat(pipeline_->pixelFormat) ? 1 : 0;
    return S_OK;
}

HRESULT BaseImpl::get_PixelFormat(int* format) { return get_Option(OPTION_PIXEL_FORMAT, format); }

HRESULT BaseImpl::get_RawFormat(unsigned* fourcc, unsigned* bits)
{
    if (realSizeDiffers())
        return E_NOTIMPL;
    // Without a pipeline the format is 0 and the pattern 4, which finds no colour code and ends in
    // E_UNEXPECTED. A monochrome model still gets its code, since that test comes first and does
    // not look at the format.
    const uint8_t format = pipeline_ ? pipeline_->pixelFormat : 0;
    uint32_t code = 0;
    if (modelHasFlag(FLAG_MONO)) {
        code = FourCc('Y', 'Y', 'Y', 'Y');
    } else if (format <= 4) {
        static constexpr uint32_t kBayer[4] = {FourCc('G', 'B', 'R', 'G'), FourCc('R', 'G', 'G', 'B'),
                                               FourCc('B', 'G', 'G', 'R'), FourCc('G', 'R', 'B', 'G')};
        const uint8_t pattern = pipeline_ ? pipeline_->bayerPattern : 4;
        code = pattern < 4 ? kBayer[pattern] : 0;
    } else {
        // The first five entries are fillers, because formats 0 to 4 took the branch above; format
        // 5 is the first one read here and gives "Y411". An entry of 0 means the format has no
        // code.
        static constexpr uint32_t kOther[kPlFormatCount] = {0,
                                                            0,
                                                            0,
                                                            0,
                                                            0,
                                                            FourCc('Y', '4', '1', '1'),
                                                            FourCc('V', 'U', 'Y', 'Y'),
                                                            FourCc('Y', '4', '4', '4'),
                                                            FourCc('R', 'G', 'B', '8'),
                                                            FourCc('R', 'G', 'G', 'B'),
                                                            FourCc('R', 'G', 'G', 'B'),
                                                            FourCc('U', 'Y', 'V', 'Y')};
        code = format < kPlFormatCount ? kOther[format] : 0;
    }
    // Tested before either output is written, so a failed call leaves both of the caller's
    // variables untouched.
    if (code == 0)
        return E_UNEXPECTED;
    if (fourcc)
        *fourcc = code;
    if (bits)
        *bits = format < kPlFormatCount ? kPlFormatBits[format] : 8;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Auxiliary rectangles: set in delivered-frame coordinates, read back from the context's
// sensor-frame rectangles.

HRESULT BaseImpl::readAuxRect(RECT PlContext::*field, RECT* rect)
{
    if (!rect)
        return E_POINTER;
    const PlContext* c = colourContext();
    if (!c)
        return E_UNEXPECTED;
    const RECT& px = c->*field;
    // A frame size of 0 is replaced by 1, so the divisions below are defined before the first
    // frame size is known.
    const int64_t fw = c->frameWidth ? c->frameWidth : 1, fh = c->frameHeight ? c->frameHeight : 1;
    // Scales from sensor frame to delivered frame, in 64 bits so that the product cannot overflow.
    // With frameWidth 4000 and outWidth 2000, a left edge of 1000 reads as 500. The division
    // truncates, so a rectangle may read back slightly different from the one set.
    rect->left = static_cast<LONG>(px.left * int64_t{c->outWidth} / fw);
    rect->right = static_cast<LONG>(px.right * int64_t{c->outWidth} / fw);
    rect->top = static_cast<LONG>(px.top * int64_t{c->outHeight} / fh);
    rect->bottom = static_cast<LONG>(px.bottom * int64_t{c->outHeight} / fh);
    return S_OK;
}

HRESULT BaseImpl::put_AuxRect(const RECT* rect) { return pipeline_ ? pipeline_->SetAuxRect(rect) : E_UNEXPECTED; }
// Reads the same white balance rectangle as get_AWBAuxRect, but without that method's refusal on
// monochrome models.
HRESULT BaseImpl::get_AuxRect(RECT* rect) { return readAuxRect(&PlContext::awbRectPx, rect); }
HRESULT BaseImpl::put_AEAuxRect(const RECT* rect) { return pipeline_ ? pipeline_->SetAeRect(rect) : E_INVALIDARG; }
HRESULT BaseImpl::get_AEAuxRect(RECT* rect) { return readAuxRect(&PlContext::aeRectPx, rect); }
HRESULT BaseImpl::put_ABBAuxRect(const RECT* rect) { return pipeline_ ? pipeline_->SetAbbRect(rect) : E_INVALIDARG; }
HRESULT BaseImpl::get_ABBAuxRect(RECT* rect) { return readAuxRect(&PlContext::abbRectPx, rect); }

HRESULT BaseImpl::put_AWBAuxRect(const RECT* rect)
{
    if (isMonochrome())
        return E_NOTIMPL;
    return pipeline_ ? pipeline_->SetAwbRect(rect) : E_INVALIDARG;
}

HRESULT BaseImpl::get_AWBAuxRect(RECT* rect)
{
    if (isMonochrome())
        return E_NOTIMPL;
    return readAuxRect(&PlContext::awbRectPx, rect);
}

HRESULT BaseImpl::put_AuxRectShow(int show)
{
    PlContext* c = colourContext();
    if (!c)
        return E_UNEXPECTED;
    c->rectMarkRequest = show ? 1 : 0;
    return S_OK;
}

HRESULT BaseImpl::get_AuxRectShow(int* show)
{
    if (!show)
        return E_POINTER;
    const PlContext* c = colourContext();
    if (!c)
        return E_UNEXPECTED;
    *show = c->rectMarkRequest ? 1 : 0;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Cooling: while started an unchanged value gives S_FALSE; the stream is opened first.

HRESULT BaseImpl::coolingSetting(bool unchanged, const std::function<HRESULT(PlBase&)>& set)
{
    // Before the start even an unchanged value is sent on, since this shortcut applies only to a
    // running camera.
    if (started_ && unchanged)
        return S_FALSE;
    openStreamChecked();
    // A negative device status after the opening attempt is returned as the error, and the setter
    // is not run.
    if (device_ && device_->status < 0)
        return device_->status;
    return pipeline_ ? set(*pipeline_) : E_UNEXPECTED;
}

HRESULT BaseImpl::put_Fan(int speed)
{
    if (!modelHasFlag(FLAG_FAN))
        return E_NOTIMPL;
    // Narrowed once, so that the comparison with fanSpeed and the value given to SetFan are the
    // same 16-bit number.
    const auto value = static_cast<uint16_t>(speed);
    return coolingSetting(pipeline_ && pipeline_->fanSpeed == value,
                          [value](PlBase& front) { return front.SetFan(value); });
}

HRESULT BaseImpl::put_Tec(int on)
{
    if (!modelHasFlag(FLAG_TEC_ONOFF))
        return E_NOTIMPL;
    // The cooler counts as off when the model lacks FLAG_TEC or there is no pipeline. Switching it
    // off on a started camera then gives S_FALSE without reaching the device.
    const uint32_t current = !modelHasFlag(FLAG_TEC) ? 0 : pipeline_ ? pipeline_->tecOn : 0;
    return coolingSetting(current == static_cast<uint32_t>(on != 0),
                          [on](PlBase& front) { return front.SetTec(on != 0 ? 1 : 0); });
}

HRESULT BaseImpl::put_TecTarget(int target)
{
    if (!modelHasFlag(FLAG_TEC_ONOFF))
        return E_NOTIMPL;
    // Without a pipeline the value never counts as unchanged, so the call goes on and ends in an
    // error instead of S_FALSE.
    return coolingSetting(pipeline_ && pipeline_->tecTarget == target,
                          [target](PlBase& front) { return front.SetTecTarget(target); });
}

// ---------------------------------------------------------------------------------------------
// Histogram, mode times, frame rates

HRESULT BaseImpl::GetHistogram(QUENDELVIS_HISTOGRAM_CALLBACK callback, void* context)
{
    if (!started_)
        return E_UNEXPECTED;
    // The callback is registered through the general setter; only the mode differs, 3 when
    // histogramOption_ is set and 1 otherwise.
    return put_HistogramCallback(callback, context, histogramOption_ ? 3u : 1u);
}

HRESULT BaseImpl::put_HistogramCallback(QUENDELVIS_HISTOGRAM_CALLBACK callback, void* context, unsigned mode)
{
    if (!pipeline_)
        return E_UNEXPECTED;
    return pipeline_->PlbSetHistogramCallback(callback, context, mode);
}

HRESULT BaseImpl::put_ModeTime(int triggerMode, unsigned time)
{
    if (!modelHasFlag(FLAG_TRIGGER_ANY))
        return E_NOTIMPL;
    if (!pipeline_)
        return E_UNEXPECTED;
    PlBase& front = *pipeline_;
    const bool trigger = triggerMode != 0;
    (trigger ? front.triggerModeTime : front.videoModeTime) = time;
    // The time takes effect at once only if the device is in the mode being set. Setting the
    // trigger time while the device runs in video mode just stores it. The result of put_ExpoTime
    // is dropped.
    if (device_ && (device_->triggerMode != 0) == trigger)
        put_ExpoTime(time);
    if (cfg_)
        cfg_->putUInt32(trigger ? "TriggerModeTime" : "VideoModeTime", time);
    return S_OK;
}

HRESULT BaseImpl::get_ModeTime(int triggerMode, unsigned* time)
{
    if (!time)
        return E_POINTER;
    if (!modelHasFlag(FLAG_TRIGGER_ANY))
        return E_NOTIMPL;
    if (!pipeline_)
        return E_UNEXPECTED;
    *time = triggerMode ? pipeline_->triggerModeTime : pipeline_->videoModeTime;
    return S_OK;
}

HRESULT BaseImpl::get_ResolutionFrameRate(unsigned index)
{
    // The frame rate itself is returned in the HRESULT, not an error code. A missing table or a
    // rate of 0 gives 25, and an index beyond the preview resolutions uses row 0.
    if (!model_ || !model_->restable || model_->preview == 0)
        return 25;
    const Resolution& row = model_->restable[index < model_->preview ? index : 0];
    return row.framerate ? static_cast<HRESULT>(row.framerate) : 25;
}

HRESULT BaseImpl::get_DefaultFrameRate() { return get_ResolutionFrameRate(previewIndex_); }
