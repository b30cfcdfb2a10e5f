// PlBase: the per-frame paths. Grab thread: GetFrameRoi, PlbGrabRaw, PL_AutoExposure. Fill
// thread: PlbProcess8 / PlbProcess16. Still: PlbGrabFrame. Nothing here allocates per frame
// (the still grab buffer is allocated once on first use).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/event.h"
#include "sdk/core/log.h"
#include "sdk/device/format.h"
#include "sdk/device/icam.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/plbase.h"

namespace {

// Tests for at least one bit of the mask, so a mask of several flags is true when the model has
// just one of them. Without a model record the answer is false.
bool Has(const ModelRecord* m, uint64_t mask) { return m && (m->flag & mask) != 0; }

// The all-zero rectangle stands for "no region set".
bool RectZero(const RECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

// The rectangle is smaller than the resolution (narrower or lower).
bool Smaller(const RECT& r, int width, int height)
{
    // One shorter side is enough: against 1280 x 960, a region of 1280 x 480 is smaller and one of
    // 1280 x 960 is not. The zero rectangle must be excluded first, since its width of 0 would
    // otherwise count as a crop.
    return !RectZero(r) && ((r.right - r.left) < width || (r.bottom - r.top) < height);
}

// The offsets of the level range in a monochrome frame's trailer.
constexpr size_t kTrailerLow = 2112;
constexpr size_t kTrailerHigh = 2120;
// Only bit 0 of this byte is tested; it tells whether the trailer carries a level range at all.
constexpr size_t kTrailerFlag = 2129;

}  // namespace

// Stamps the frame with the region and pixel format in force now. PlbGrabRaw and PL_AutoExposure
// read them back from the frame, so a later change of region cannot split one frame between two
// settings.
void PlBase::GetFrameRoi(FrontBuffer* frame)
{
    if (!frame)
        return;
    if (device) {
        // The region as the caller asked for it, and the aligned area the device delivers.
        bool pending;
        {
            // Both rectangles and the pending mark are taken in one locked step, so they belong to
            // the same request. The mark is cleared here too: a request that sets it after the
            // unlock is picked up by the next frame.
            std::lock_guard<std::mutex> g(device->roiLock);
            frame->region = device->roiRequested;
            frame->readRect = device->roiAligned;
            pending = device->roiPending != 0;
            device->roiPending = 0;
        }
        // The device is written outside the lock, from the frame's own copy, so a caller setting a
        // new region does not wait for the transfer.
        if (pending)
            device->bWriteRoi(&frame->readRect);
    } else {
        frame->region = RECT{};
        frame->readRect = RECT{};
    }
    int w = 0, h = 0;
    previewSize(resIndex, w, h);
    frame->cropped = Smaller(frame->region, w, h) ? 1 : 0;
    // && binds tighter than ?:, so this is 1 only when both rectangles are smaller than the
    // preview. If alignment widened the area to the full size, the frame is read whole although it
    // still counts as cropped.
    frame->wantsReadArea = frame->cropped && Smaller(frame->readRect, w, h) ? 1 : 0;
    frame->rawFormat = pixelFormat;
}

int32_t PlBase::PlbGrabRaw(FrontBuffer* frame, int width, int height, platform::Event* stop)
{
    const bool trace = LogDetailOn();
    if (trace)
        LogMessage("%s: <--", "PlbGrabFrame");
    // A null region asks for the whole frame. The rectangle passed is the aligned one, since that
    // is what the device delivers.
    const RECT* region = frame && frame->wantsReadArea ? &frame->readRect : nullptr;
    const int32_t r = PlbReadFrame(frame, width, height, region, stop);
    if (trace)
        LogMessage("%s: -->, %d", "PlbGrabFrame", r);
    return r;
}

// Repairs the raw frame in place, runs one exposure step on it, and reports a new exposure time or
// gain through the callbacks.
void PlBase::PL_AutoExposure(FrontBuffer* frame)
{
    if (!frame || !frame->data)
        return;
    // 1. The region of this step.
    RECT regionValue{};
    // Stays null for a whole frame. Otherwise it points at the local copy, so the mirroring in
    // step 4 reaches the exposure step but leaves the frame's readRect alone.
    const RECT* region = nullptr;
    if (frame->wantsReadArea) {
        regionValue = frame->readRect;
        region = &regionValue;
    }
    const bool highBit = PlIsHighBitFormat(frame->rawFormat);
    // 2. The camera's defect table, repaired before the brightness is measured (also with auto
    //    exposure off). The frame is the delivered read area: the resolution's size, or the
    //    region's.
    if (curDefects && curDefectCount) {
        int w = 0, h = 0;
        previewSize(resIndex, w, h);
        // A format outside the known range is replaced by the current one before it is handed to
        // the repair.
        const uint8_t format = frame->rawFormat < kPlFormatCount ? frame->rawFormat : pixelFormat;
        RepairDeviceDefects(frame->data, format, curDefectCount, curDefects, w, h, region);
    }
    // 3. Trigger mode without AE in trigger mode.
    if (device && device->triggerMode && !aeInTrigger)
        return;
    // 4. The region mirrored vertically for bottom-up delivery.
    if (region && upsideDown) {
        int w = 0, h = 0;
        previewSize(resIndex, w, h);
        // Both edges are computed before either is stored, as each needs the old value of the
        // other. With h = 1000, rows 100 to 300 become rows 700 to 900. The repair above needed
        // the unmirrored rectangle, so this must stay after it.
        const LONG top = h - regionValue.bottom;
        const LONG bottom = h - regionValue.top;
        regionValue.top = top;
        regionValue.bottom = bottom;
    }
    // 5. The pipeline of the frame's sample size.
    PlContext* c = (highBit && modelHasHighBit()) ? pl16 : pl8;
    if (!c)
        return;
    {
        // The setter changes the mode while frames run.
        std::lock_guard<std::mutex> lock(c->settingsLock);
        if (!c->settings.aeEnable)
            return;
    }
    // 6. The auto-exposure step.
    uint32_t r = 0;
    if (AutoExposureStep)
        r = AutoExposureStep(c, frame->data, region, frame);
    uint32_t newTime, oldTime;
    uint16_t newGain, oldGain;
    {
        // The wanted pair and the pair last sent are copied under one lock, so the comparison
        // below never mixes values from before and after a setter's change.
        std::lock_guard<std::mutex> lock(c->settingsLock);
        newTime = c->settings.expoTime;
        newGain = c->settings.expoGain;
        oldTime = c->curExpoTime;
        oldGain = c->curGain;
    }
    if (newTime == oldTime && newGain == oldGain) {
        if (LogDetailOn())
            LogMessage("%s: do nothing, new = %u, %hu, old = %u, %hu", "PL_AutoExposure", newTime, newGain, oldTime,
                       oldGain);
        // Back to no reference without a new exposure: the next frame is evaluated whatever
        // exposure it carries.
        std::lock_guard<std::mutex> lock(c->settingsLock);
        if (c->aeStatus == 0 && model && model->aeInterval)
            c->aeStepCounter = model->aeInterval - 1;
    } else {
        if (LogDetailOn())
            LogMessage("%s: do call, new = %u, %hu, old = %u, %hu", "PL_AutoExposure", newTime, newGain, oldTime,
                       oldGain);
        {
            std::lock_guard<std::mutex> lock(c->settingsLock);
            // The new pair is recorded before the callback runs, so the next frame compares
            // against what was just requested and does not ask for it again.
            c->aeStepCounter = 0;
            c->curExpoTime = newTime;
            c->curGain = newGain;
        }
        // Called with the lock released: std::mutex is not recursive, so a callback that came back
        // into code taking settingsLock would block itself.
        if (c->callbacks.exposure)
            c->callbacks.exposure(newTime, newGain, c->callbacks.user);
    }
    // 7. An event from the step.
    if (r != 0 && c->callbacks.event)
        c->callbacks.event(r, c->callbacks.user);
}

// Takes over the level range the camera wrote behind the pixels. The caller passes the first byte
// after the image, and the trailer must reach at least offset 2129.
void PlBase::levelRangeFromTrailer(const uint8_t* trailer)
{
    if (!(trailer[kTrailerFlag] & 1))
        return;
    PlContext* c = pipeline();
    if (!c)
        return;
    uint8_t low = trailer[kTrailerLow];
    uint8_t high = trailer[kTrailerHigh];
    // An empty or reversed range falls back to the full one: low 30 with high 30 becomes 0 and
    // 255.
    if (low >= high) {
        low = 0;
        high = 255;
    }
    uint8_t lows[4], highs[4];
    {
        std::lock_guard<std::mutex> lock(c->settingsLock);
        // A monochrome frame has one range, written to all four channel entries so that they stay
        // equal.
        for (int i = 0; i < 4; ++i) {
            c->settings.levelLow[i] = low;
            c->settings.levelHigh[i] = high;
        }
        // Local copies let the hook and the save below run after the lock is released.
        std::memcpy(lows, c->settings.levelLow, 4);
        std::memcpy(highs, c->settings.levelHigh, 4);
    }
    if (eventHook)
        eventHook(EVENT_LEVELRANGE);
    SaveLevelRange(lows, highs);
}

// Only the monochrome path returns the result of its processing; the colour paths return false
// even after they have filled the output.
bool PlBase::PlbProcess8(uint8_t* raw, uint8_t* out, const RECT* region, uint8_t bin, uint8_t still, bool grey)
{
    PlContext* c = pl8;
    if (!c || !raw)
        return false;
    int w = 0, h = 0;
    if (region) {
        w = region->right - region->left;
        h = region->bottom - region->top;
    } else {
        realSize(resIndex, w, h);
    }
    if (Has(model, FLAG_MONO)) {
        // One byte per pixel, so the trailer starts w * h bytes into the buffer, with w and h of
        // the region when one was delivered.
        if (Has(model, FLAG_LEVELRANGE_HARDWARE) && w > 0 && h > 0)
            levelRangeFromTrailer(raw + static_cast<size_t>(w) * h);
        return PL_ProcessMono8(c, raw, out, region, bin, grey);
    }
    const uint8_t f = pixelFormat;
    if (f != kPlFormatYuv411 && f != kPlFormatYuv422 && f != kPlFormatYuv444 && f != kPlFormatRgb24 &&
        f != kPlFormatYuv422Swapped) {
        PL_ProcessVideo8(c, raw, out, region, bin, still != 0);
        return false;
    }
    // Device-processed formats: the frame becomes 24-bit colour in the output buffer first.
    if (!region)
        previewSize(resIndex, w, h);
    // Integer division followed by clearing the lowest bit: a width of 1003 at bin 2 gives 501,
    // then 500. The 4:2:2 formats share colour between two pixels, so an odd width would split a
    // pair.
    if (bin >= 2) {
        w /= bin;
        h /= bin;
    }
    w &= ~1;
    h &= ~1;
    if (w <= 0 || h <= 0 || !out)
        return false;
    if (f == kPlFormatYuv422) {
        Yuv422ToRgb24Alt(raw, out, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    } else if (f == kPlFormatYuv422Swapped) {
        Yuv422ToRgb24(raw, out, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    } else if (f == kPlFormatRgb24) {
        const size_t rowBytes = static_cast<size_t>(w) * 3;
        // Output rows are padded to a multiple of 4 bytes. At width 638 a row has 1914 bytes and a
        // stride of 1916, so rows are copied one by one; at 640 both are 1920 and one copy does.
        const size_t stride = (rowBytes + 3) & ~size_t{3};
        if (stride == rowBytes) {
            std::memcpy(out, raw, rowBytes * h);
        } else {
            for (int y = 0; y < h; ++y)
                std::memcpy(out + stride * y, raw + rowBytes * y, rowBytes);
        }
    }
    PL_ProcessRgb8(c, out, region, bin, raw);
    return false;
}

// The counterpart of PlbProcess8 for models with high-bit formats. It returns false without
// touching the outputs when the model, the 16-bit pipeline or the frame is lacking.
bool PlBase::PlbProcess16(uint8_t* raw, uint8_t* out8, uint16_t* out16, const RECT* region, uint8_t bin,
                          uint8_t still, bool grey)
{
    PlContext* c = pl16;
    if (!modelHasHighBit() || !c || !raw)
        return false;
    if (!Has(model, FLAG_MONO)) {
        PL_ProcessVideo16(c, reinterpret_cast<uint16_t*>(raw), out8, out16, region, bin, still != 0);
        return false;
    }
    int w = 0, h = 0;
    if (region) {
        w = region->right - region->left;
        h = region->bottom - region->top;
    } else {
        realSize(resIndex, w, h);
    }
    // Samples take two bytes here, so the trailer starts at w * h * 2.
    if (Has(model, FLAG_LEVELRANGE_HARDWARE) && w > 0 && h > 0)
        levelRangeFromTrailer(raw + static_cast<size_t>(w) * h * 2);
    return PL_ProcessMono16(c, reinterpret_cast<uint16_t*>(raw), out8, out16, region, bin, grey);
}

// Reads one still, repairs it and converts it. A negative outcome is a failure, 0 means stopped
// without a frame, and a positive one means a frame was read.
StillGrabResult PlBase::PlbGrabFrame(void* out, void* rawOut, int outBits, platform::Event* stop, int dw, int dh,
                                     int w, int h, unsigned q)
{
    StillGrabResult R{};
    R.outcome = -1;
    R.rawFormat = kPlFormatCount;
    if (!grabBuffer) {
        // std::aligned_alloc expects a size that is a multiple of the alignment: 1000 bytes become
        // 1024, and a size of 0 becomes 256.
        const size_t size = (static_cast<size_t>(grabBufferSize) + 255) & ~size_t{255};
        grabBuffer = static_cast<uint8_t*>(std::aligned_alloc(256, size ? size : 256));
        if (!grabBuffer)
            return R;
    }
    FrontBuffer record{};
    record.buffer = grabBuffer;
    record.data = grabBuffer;
    record.info.flag = FRAMEINFO_FLAG_STILL;
    record.rawFormat = pixelFormat;
    R.rawFormat = pixelFormat;

    int32_t g = 0;
    for (;;) {
        const bool trace = LogDetailOn();
        if (trace)
            LogMessage("%s: <--", "PlbGrabFrame");
        // Stills are read without a region, so the preview's crop does not apply to them.
        g = PlbReadFrame(&record, dw, dh, nullptr, stop);
        if (trace)
            LogMessage("%s: -->, %d", "PlbGrabFrame", g);
        R.outcome = g;
        if (g < 0)
            return R;
        if (g > 0)
            break;
        // A result of 0 means no frame yet and the read is repeated until the stop event is set.
        // Without a stop event nothing could end the loop, so it gives up after the first empty
        // read.
        if (!stop || stop->isSet()) {
            R.outcome = 0;
            return R;
        }
    }

    // The still's own defect row, checked against the still's size, repaired in the raw frame.
    const uint32_t row = DefectRowOf(q);
    // Works on the row of resolution q directly and leaves curDefects alone, so the preview keeps
    // its own row.
    PrepareDefectRow(row, w, h);
    const uint8_t f = std::min<uint8_t>(pixelFormat, kPlFormatCount - 1);
    // The repair runs only if the full image fits the buffer, because it would otherwise write to
    // pixels beyond it.
    if (row < defectRows.size() && defectRows[row].count > 0 &&
        static_cast<size_t>(w) * kPlFormatBytes[f] * h <= grabBufferSize)
        RepairDeviceDefects(grabBuffer, f, static_cast<uint32_t>(defectRows[row].count), defectRows[row].entries.data(),
                            w, h, nullptr);

    const size_t rawBytes = std::min<size_t>(static_cast<size_t>(w) * kPlFormatBytes[f] * h, grabBufferSize);
    // Copied after the repair and before the conversion, so the raw output has its defects
    // corrected but no other processing.
    if (rawOut)
        std::memcpy(rawOut, grabBuffer, rawBytes);
    if (out) {
        // An outBits of 0 asks for the raw bytes in out instead of a converted image.
        if (outBits != 0) {
            bool ok = false;
            if (PlIsHighBitFormat(f) && pl16)
                ok = PL_ProcessGrab16(pl16, reinterpret_cast<uint16_t*>(grabBuffer), out, outBits, dw, dh, w, h);
            else if (pl8)
                ok = PL_ProcessGrab8(pl8, grabBuffer, out, outBits, dw, dh, w, h);
            if (!ok)
                return R;
        } else {
            std::memcpy(out, grabBuffer, rawBytes);
        }
    }
    R.outcome = 1;
    R.info = record.info;
    return R;
}
