// On-camera processing registers, stream-control registers and the region-of-interest writes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sdk/core/log.h"
#include "sdk/device/cusb.h"

using platform::usb::UsbSleep;

// Turns image-processing, region, pause, sequencer and HDR settings into vendor requests and
// register writes on the camera. Single registers go through writeReg and groups through
// writeRegSeq or bWriteRegBulk, which packs address/value pairs into one 0xDA request; the gamma
// table has a request of its own. The region writers combine these steps: on models with
// FLAG_LEVELRANGE_HARDWARE they switch the level range off, write the region, rewrite the
// level-range block and switch it on again. They also record the region in roiRect, clear
// roiPending and then notify the sink.
HRESULT CUsb::bWriteRegBulk(const uint16_t* pairs, uint32_t count)
{
    if (LogTraceOn(LOG_MASK_INFO))
        for (uint32_t i = 0; i < count; ++i)
            LogMessage("%s: 0x%04x, 0x%04x", "bWriteRegBulk", pairs[2 * i], pairs[2 * i + 1]);
    uint8_t data[4 * 64];
    // `count` is in pairs, and the buffer holds 64 of them at four bytes each, so a longer list is
    // refused before anything is packed.
    if (count > 64)
        return E_INVALIDARG;
    // Each word goes out low byte first whatever the host's byte order: the pair 0x4000, 1 becomes
    // the bytes 00 40 01 00.
    for (uint32_t i = 0; i < 2 * count; ++i) {
        data[2 * i] = static_cast<uint8_t>(pairs[i]);
        data[2 * i + 1] = static_cast<uint8_t>(pairs[i] >> 8);
    }
    return VenReq(VenReqSetup{0, 0xDA, 0, 0, 0}, data, 4 * count, nullptr, true);
}

HRESULT CUsb::IspEn(uint8_t on)
{
    if (LogInfoOn())
        LogMessage("%s = %s", "IspEn", on ? "true" : "false");
    return writeReg(0xF200, on ? 1 : 0);
}

// `on` reaches only 0xF200; the gamma register 0xFA00 gets 1 in either case. The first failing
// write ends the sequence, and the registers written before it keep their new values.
HRESULT CUsb::ispEnableAll(uint8_t on, uint16_t bayer, uint16_t debayer)
{
    HRESULT hr = IspEn(on);
    if (FAILED(hr))
        return hr;
    if (LogInfoOn())
        LogMessage("%s = %s", "IspEnGamma", "true");
    hr = writeReg(0xFA00, 1);
    if (FAILED(hr))
        return hr;
    if (LogInfoOn())
        LogMessage("%s = %d", "IspSetBayer", bayer);
    hr = writeReg(0xF400, bayer);
    if (FAILED(hr))
        return hr;
    if (LogInfoOn())
        LogMessage("%s = %d", "IspSetDebayer", debayer);
    return writeReg(0xF600, debayer);
}

HRESULT CUsb::IspSetMatrix(const double* m)
{
    if (!m)
        return E_POINTER;
    uint16_t seq[18];
    int16_t v[9];
    for (int i = 0; i < 9; ++i) {
        // Scales 1.0 to 1023 and truncates toward zero: -0.5 gives -511, sent as 0xFE01.
        // Coefficients must stay within about 32 either way to fit the signed 16-bit value.
        v[i] = static_cast<int16_t>(static_cast<int32_t>(m[i] * 1023.0));
        // The nine coefficients take registers 0x6000 to 0x7000 in steps of 0x200, in the order of
        // the input array.
        seq[2 * i] = static_cast<uint16_t>(0x6000 + 0x200 * i);
        seq[2 * i + 1] = static_cast<uint16_t>(v[i]);
    }
    if (LogTraceOn(LOG_MASK_INFO)) {
        LogMessage("%s: %f, %f, %f, %f, %f, %f, %f, %f, %f", "IspSetMatrix", m[0], m[1], m[2], m[3], m[4], m[5], m[6],
                   m[7], m[8]);
        LogMessage("%s: %hd, %hd, %hd, %hd, %hd, %hd, %hd, %hd, %hd", "IspSetMatrix", v[0], v[1], v[2], v[3], v[4], v[5],
                   v[6], v[7], v[8]);
    } else if (LogInfoOn()) {
        LogMessage("%s", "IspSetMatrix");
    }
    // writeRegSeq counts words, not pairs: 18 here for nine registers, whereas bWriteRegBulk would
    // take 9.
    return writeRegSeq(seq, 18);
}

HRESULT CUsb::IspSetWB(uint32_t r, uint32_t g, uint32_t b)
{
    if (LogTraceOn(LOG_MASK_INFO))
        LogMessage("%s: %d, %d, %d", "IspSetWB", static_cast<int>(r), static_cast<int>(g), static_cast<int>(b));
    else if (LogInfoOn())
        LogMessage("%s", "IspSetWB");
    // Only the low 16 bits of each gain are sent, so callers must keep the values below 0x10000.
    const uint16_t seq[6] = {0xD400, static_cast<uint16_t>(r), 0xD600, static_cast<uint16_t>(g), 0xD800,
                             static_cast<uint16_t>(b)};
    return writeRegSeq(seq, 6);
}

HRESULT CUsb::IspSetBB(uint16_t r, uint16_t g, uint16_t b)
{
    if (LogInfoOn())
        LogMessage("%s: %hu, %hu, %hu", "IspSetBB", r, g, b);
    return S_OK;
}

HRESULT CUsb::IspSetABBRect(uint16_t x, uint16_t w, uint16_t y, uint16_t h)
{
    if (LogInfoOn())
        LogMessage("%s: %hu, %hu, %hu, %hu", "IspSetABBRect", x, w, y, h);
    return S_OK;
}

namespace {
// Writes a statistics rectangle to four registers spaced 0x200 apart, in the order x, y, w, h
// although the parameters come as x, w, y, h. Horizontal values are in units of four pixels,
// vertical ones in lines: x = 100 and w = 202 are sent as 25 and 50, the remainder being dropped.
HRESULT writeRect(CUsb& usb, uint16_t base, uint16_t x, uint16_t w, uint16_t y, uint16_t h)
{
    const uint16_t seq[8] = {base,
                             static_cast<uint16_t>(x >> 2),
                             static_cast<uint16_t>(base + 0x200),
                             y,
                             static_cast<uint16_t>(base + 0x400),
                             static_cast<uint16_t>(w >> 2),
                             static_cast<uint16_t>(base + 0x600),
                             h};
    // Firmware levels above 50 get all four registers in one bulk request; the others get the same
    // list through writeRegSeq.
    if (usb.fwLevel > 50)
        return usb.bWriteRegBulk(seq, 4);
    return usb.writeRegSeq(seq, 8);
}
}  // namespace

HRESULT CUsb::IspSetAWBRect(uint16_t x, uint16_t w, uint16_t y, uint16_t h)
{
    if (LogInfoOn())
        LogMessage("%s = %hu, %hu, %hu, %hu", "IspSetAWBRect", x, w, y, h);
    return writeRect(*this, 0x3200, x, w, y, h);
}

HRESULT CUsb::IspSetAERect(uint16_t x, uint16_t w, uint16_t y, uint16_t h)
{
    if (LogInfoOn())
        LogMessage("%s: %hu, %hu, %hu, %hu", "IspSetAERect", x, w, y, h);
    return writeRect(*this, 0x7200, x, w, y, h);
}

// `table` must hold 2^bits entries. A failed block ends the upload, with the blocks before it
// already sent.
HRESULT CUsb::IspSetGamma(const uint16_t* table, uint8_t bits)
{
    if (!table || bits > 16)
        return E_INVALIDARG;
    uint32_t n = 1u << bits;
    if (LogInfoOn())
        LogMessage("%s: bitdepth = %u, n = %u", "IspSetGamma", static_cast<unsigned>(bits), n);
    // The camera takes whole blocks of 1024 entries: a shorter table (below 10 bits) is sent
    // padded with its last entry, never read past its end.
    uint16_t block[1024];
    // With 8 bits, 256 entries are copied and the other 768 repeat entry 255.
    if (n < 1024) {
        std::memcpy(block, table, n * sizeof(uint16_t));
        std::fill(block + n, block + 1024, table[n - 1]);
    }
    // Each 2048-byte block carries 1024 entries and moves the request index by 0x200: a 12-bit
    // table goes to 0x2200, 0x2400, 0x2600 and 0x2800. At 16 bits the last index is 0xA000, which
    // still fits the 16-bit field.
    for (uint32_t k = 0; k < n; k += 1024) {
        uint16_t* data = n < 1024 ? block : const_cast<uint16_t*>(table + k);
        HRESULT hr = VenReq(VenReqSetup{0, 0xD9, 0, static_cast<uint16_t>(0x2200 + k / 2), 0}, data, 2048, nullptr,
                            true);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CUsb::bEnableLevelRange(uint8_t on)
{
    if (LogInfoOn())
        LogMessage("%s: %d", "bEnableLevelRange", on);
    const uint16_t pair[2] = {0x4000, on};
    return bWriteRegBulk(pair, 1);
}

// Leaves `regs` untouched on models without FLAG_MONO, so the caller has to initialise the array
// first.
void CUsb::getLevelRangeDefaults(uint16_t* regs)
{
    // Slots 1-4 share one register and slots 5-8 another, so the values paired with them must be
    // equal within each group; bWriteLevelRange fills them that way on monochrome models.
    static const uint16_t kMono[17] = {0x4E00, 0x4A00, 0x4A00, 0x4A00, 0x4A00, 0x4C00, 0x4C00, 0x4C00, 0x4C00,
                                       0x3C00, 0x3E00, 0x3800, 0x3A00, 0x4400, 0x4200, 0x4800, 0x4600};
    if (model_ && (model_->flag & FLAG_MONO))
        std::memcpy(regs, kMono, sizeof(kMono));
}

// Builds 17 pairs and sends them in one request: slot 0 is the mode, 1-8 the limits, 9-12 the
// rectangle and 13-16 two 32-bit counts. The limits stay 0 unless both `low` and `high` are given.
HRESULT CUsb::bWriteLevelRange(uint16_t mode, const RECT* rect, const uint16_t* low, const uint16_t* high)
{
    uint16_t regs[17] = {};
    getLevelRangeDefaults(regs);
    uint16_t values[17] = {};
    values[0] = mode;
    if (low && high) {
        // Monochrome models use only entry 3 of each array, the others interleave low and high per
        // channel, so both arrays need four entries.
        if (model_ && (model_->flag & FLAG_MONO)) {
            for (int i = 0; i < 4; ++i) {
                values[1 + i] = low[3];
                values[5 + i] = high[3];
            }
        } else {
            for (int i = 0; i < 4; ++i) {
                values[1 + 2 * i] = low[i];
                values[2 + 2 * i] = high[i];
            }
        }
    }
    // A null rectangle means the stored levelRangeRect, and one that is all zero means the whole
    // current frame.
    RECT r = rect ? *rect : levelRangeRect;
    if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0)
        r = RECT{0, 0, static_cast<int32_t>(currentWidth()), static_cast<int32_t>(currentHeight())};
    // Aligns the horizontal edges inward so the area never reaches outside the one requested: with
    // an alignment of 4, left 5 and right 18 become 8 and 16. The counts below must be taken after
    // this, as they are computed from the adjusted rectangle.
    int32_t a = getRectAlign();
    if (a > 1) {
        if (r.left % a)
            r.left += a - r.left % a;
        if (r.right % a)
            r.right -= r.right % a;
    }
    values[9] = static_cast<uint16_t>(r.left);
    values[10] = static_cast<uint16_t>(r.top);
    values[11] = static_cast<uint16_t>(r.right - r.left);
    values[12] = static_cast<uint16_t>(r.bottom - r.top);
    uint32_t counts[2] = {};
    getLevelRangeCounts(r, counts);
    // Each count is split with its high word first: 0x00012345 is sent as 1 and 0x2345.
    values[13] = static_cast<uint16_t>(counts[0] >> 16);
    values[14] = static_cast<uint16_t>(counts[0]);
    values[15] = static_cast<uint16_t>(counts[1] >> 16);
    values[16] = static_cast<uint16_t>(counts[1]);
    uint16_t pairs[34];
    for (int i = 0; i < 17; ++i) {
        pairs[2 * i] = regs[i];
        pairs[2 * i + 1] = values[i];
        if (LogVerboseOn())
            LogMessage("%s: arr[%u] = %04x, %hu", "bWriteLevelRange", static_cast<unsigned>(i), regs[i], values[i]);
    }
    return bWriteRegBulk(pairs, 17);
}

// Old firmware gets no request and the result is S_FALSE, which still passes a SUCCEEDED test;
// compare with S_OK to know that the request was sent.
HRESULT CUsb::Pause(uint8_t flag)
{
    if (isOldFirmware())
        return S_FALSE;
    if (LogInfoOn())
        LogMessage("%s: %d", "Pause", flag);
    return VenReq(VenReqSetup{0, 0x89, 0, flag, 0}, nullptr, 0, nullptr, true);
}

// Holds 0xB200 at 1 around request 0x2A and clears it only after the longer wait. The order and
// the waits belong together, and the caller is blocked for all of them.
HRESULT CUsb::DdrFlush()
{
    if (LogInfoOn())
        LogMessage("%s", "DdrFlush");
    HRESULT hr = writeReg(0xB200, 1);
    if (FAILED(hr))
        return hr;
    UsbSleep(1);
    hr = writeRequest(0x2A, 0, 0);
    if (FAILED(hr))
        return hr;
    UsbSleep(30);
    hr = writeReg(0xB200, 0);
    if (FAILED(hr))
        return hr;
    UsbSleep(1);
    return S_OK;
}

HRESULT CUsb::DdrRealtime(uint8_t on)
{
    if (LogInfoOn())
        LogMessage("%s: %s", "DdrRealtime", on ? "true" : "false");
    return writeReg(0xB000, on ? 1 : 0);
}

// Drops 0xB400 to 0 and raises it again only when a trigger mode is set; with triggerMode 0 it
// stays at 0. The argument is ignored.
HRESULT CUsb::reload(uint32_t)
{
    HRESULT hr = writeReg(0xB400, 0);
    if (FAILED(hr) || triggerMode == 0)
        return hr;
    return writeReg(0xB400, 1);
}

HRESULT CUsb::setTestPattern(uint32_t code)
{
    return writeReg(0x1C00, static_cast<uint16_t>(code));
}

HRESULT CUsb::getSequencerOnOff(uint8_t* out)
{
    uint16_t v = 0;
    HRESULT hr = readReg(0xEA50, &v);
    if (FAILED(hr))
        return hr;
    // Only bit 0 of the register counts. `out` may be null, and it is left unchanged when the read
    // fails.
    if (out)
        *out = v & 1;
    return S_OK;
}

HRESULT CUsb::setSequencerNumber(uint32_t n)
{
    // The register holds the number less one, so 8 is written as 7 and `n` must be at least 1. The
    // base class is told only after this write has succeeded.
    HRESULT hr = writeReg(0xEC51, static_cast<uint16_t>(n - 1));
    if (FAILED(hr))
        return hr;
    return ICam::setSequencerNumber(n);
}

HRESULT CUsb::getEventHardware(uint32_t type)
{
    uint8_t b = 0;
    uint32_t got = 0;
    HRESULT hr = VenReq(VenReqSetup{1, 0x95, 0, static_cast<uint16_t>(type), 0}, &b, 1, &got, true);
    // Success is the state itself, 0 or 1, and 1 equals S_FALSE. Callers must compare the value,
    // since SUCCEEDED is true for both states.
    return FAILED(hr) ? hr : (b ? 1 : 0);
}

HRESULT CUsb::setEventHardware(uint32_t type, uint8_t value)
{
    return VenReq(VenReqSetup{0, 0x94, value, static_cast<uint16_t>(type), 0}, nullptr, 0, nullptr, true);
}

HRESULT CUsb::setHdrKb(uint16_t k, uint16_t b)
{
    // `k` is scaled by 1.28 and truncated, so 10 is sent as 12; above 51199 the product no longer
    // fits 16 bits.
    const uint16_t pairs[4] = {0x1F0C, static_cast<uint16_t>(static_cast<uint32_t>(k * 1.28)), 0x1F0D, b};
    return bWriteRegBulk(pairs, 2);
}

HRESULT CUsb::setHdrThreshold(uint16_t threshold)
{
    return writeReg(0x1F0E, threshold);
}

// Fills two Gaussian weight tables with a peak of 15: `range` needs room for 64 entries and
// `spatial` for 25. Level 0 returns 8, any other level 0.
int makeDenoiseTables(uint32_t level, uint16_t* range, uint16_t* spatial)
{
    // Level 0 writes just the first entry of each table; the rest keep whatever the caller had
    // there.
    if (level == 0) {
        range[0] = 15;
        spatial[0] = 15;
        return 8;
    }
    double c, d;
    // c is the Gaussian width for `range` and d the one for `spatial`. Levels above 90 all share
    // the last, widest pair.
    if (level <= 10) { c = 1; d = 1; }
    else if (level <= 20) { c = 2; d = 1; }
    else if (level <= 30) { c = 4; d = 1; }
    else if (level <= 40) { c = 4; d = 2; }
    else if (level <= 50) { c = 6; d = 2; }
    else if (level <= 60) { c = 8; d = 2; }
    else if (level <= 70) { c = 10; d = 3; }
    else if (level <= 80) { c = 20; d = 4; }
    else if (level <= 90) { c = 35; d = 8; }
    else { c = 40; d = 14; }
    // At level 25, c is 4, so range[4] is 15 * exp(-0.5) = 9.09, stored as 9.
    for (int i = 0; i < 64; ++i)
        range[i] = static_cast<uint16_t>(15.0 * std::exp(-(i * i) / (2.0 * c * c)));
    // Offsets run from 0 to 4 on each axis, so the peak is at index 0, a corner and not the centre
    // of the 5 by 5 table.
    for (int j = 0; j < 5; ++j)
        for (int k = 0; k < 5; ++k)
            spatial[5 * j + k] = static_cast<uint16_t>(15.0 * std::exp(-(j * j + k * k) / (2.0 * d * d)));
    return 0;
}

// ---- region of interest ----

RECT CUsb::alignRoi(const RECT& rect)
{
    // An empty rectangle is the answer for models without region support.
    if (!model_ || !(model_->flag & FLAG_ROI))
        return RECT{0, 0, 0, 0};
    // Rounds outward to even coordinates so no requested pixel is lost: 3, 5, 10, 11 becomes 2, 4,
    // 10, 12.
    RECT r = rect;
    if (r.left & 1)
        r.left -= 1;
    if (r.top & 1)
        r.top -= 1;
    if (r.right & 1)
        r.right += 1;
    if (r.bottom & 1)
        r.bottom += 1;
    return r;
}

HRESULT CUsb::bWriteRoi(const RECT* rect)
{
    if (!rect)
        return E_POINTER;
    if (LogInfoOn())
        LogMessage("%s: %d, %d, %d, %d", "bWriteRoi", rect->left, rect->top, rect->right, rect->bottom);
    const bool hw = model_ && (model_->flag & FLAG_LEVELRANGE_HARDWARE);
    if (hw)
        bEnableLevelRange(0);
    writeRoiRegs(rect);
    roiRect = *rect;
    roiPending = 0;
    if (hw) {
        // Null limits write zeros, and the null rectangle selects the stored level-range area or,
        // if that is empty, the full frame.
        bWriteLevelRange(0xFFFF, nullptr, nullptr, nullptr);
        bEnableLevelRange(1);
    }
    if (LogInfoOn())
        LogMessage("%s: 0x%x", "EvtCallback", 11u);
    // Comes last so that a sink reading roiRect or roiPending finds the new region.
    notifySink(11);
    return S_OK;
}

// The whole list goes to writeRoiRegsN, but only the last rectangle is kept in roiRect, so the
// separate regions cannot be read back from there.
HRESULT CUsb::bWriteRoiN(const RECT* rects, uint32_t count)
{
    if (!rects || count == 0)
        return E_POINTER;
    // The last rectangle is the real (bounding) one.
    const RECT& real = rects[count - 1];
    if (LogInfoOn()) {
        LogMessage("%s: real = [%d, %d, %d, %d]", "bWriteRoiN", real.left, real.top, real.right, real.bottom);
        for (uint32_t i = 0; i + 1 < count; ++i)
            LogMessage("%s: %u = [%d, %d, %d, %d]", "bWriteRoiN", i, rects[i].left, rects[i].top, rects[i].right,
                       rects[i].bottom);
    }
    const bool hw = model_ && (model_->flag & FLAG_LEVELRANGE_HARDWARE);
    if (hw)
        bEnableLevelRange(0);
    writeRoiRegsN(rects, count);
    roiRect = real;
    roiPending = 0;
    if (hw) {
        bWriteLevelRange(0xFFFF, nullptr, nullptr, nullptr);
        bEnableLevelRange(1);
    }
    if (LogInfoOn())
        LogMessage("%s: 0x%x", "EvtCallback", 11u);
    notifySink(11);
    return S_OK;
}

// The size serves only for the comparison; what gets written is the stored roiRect. With
// bridge2630_ set, a roiRect of 100, 50, 900, 650 and a request for 800 by 600 sends nothing.
// Without it the region is written each time.
void CUsb::SetRoiIfChanged(uint32_t width, uint32_t height)
{
    if (bridge2630_ && static_cast<uint32_t>(roiRect.right - roiRect.left) == width &&
        static_cast<uint32_t>(roiRect.bottom - roiRect.top) == height) {
        roiPending = 0;
        return;
    }
    // The copy keeps the input of bWriteRoi separate from the roiRect it assigns.
    RECT r = roiRect;
    bWriteRoi(&r);
    roiPending = 0;
}
