// FennaA and FennaAV2: gain table, exposure and blanking, row packing, window and region,
// start, stop, stream open and frame read; FennaAV2's trigger, denoise, sequencer and trailer.
#include "sdk/models/fenna.h"

#include <algorithm>
#include <mutex>

#include "platform/usb/usb_clock.h"
#include "sdk/core/log.h"
#include "sdk/pipeline/pipeline.h"

using platform::usb::UsbSleep;

namespace {

// Turns exposure, gain, speed and region requests into register writes for two camera models, and
// runs their start, stop and frame reads. Free functions compute the values and the class methods
// send them. State passes through three fields: writeWindow stores windowWidth and windowHeight,
// setSpeed derives the row packing from them and stores blanking, and setExpoTime sends that
// blanking with the line count. A change of window or speed therefore has to be followed by the
// exposure and then the gain, which is what ReapplyTimeThenGain does.
constexpr HRESULT kNoAnswer = static_cast<HRESULT>(0x8007001F);

// The first failure of a step list, else S_OK.
struct FirstFailure {
    HRESULT hr = S_OK;
    // The right-hand call has already run when this is entered, so the steps after a failure are
    // still carried out; only the reported code stays with the first one.
    void operator<<(HRESULT r)
    {
        if (SUCCEEDED(hr) && FAILED(r))
            hr = r;
    }
};

uint16_t lo16(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
uint16_t hi16(uint32_t v) { return static_cast<uint16_t>(v >> 16); }

// The pipeline's current gain (the model's default without a pipeline).
uint16_t PipelineGain(const PlBase& front)
{
    PlContext* c = front.pipeline();
    if (!c)
        return front.model ? front.model->gaindef : 100;
    // The gain is copied out and the lock released on return, so settingsLock is not held while
    // ExpoProcGain writes registers.
    std::lock_guard<std::mutex> lock(c->settingsLock);
    return c->settings.expoGain;
}

// The exposure in force written again with force, then the gain when that went through and a
// pipeline exists.
HRESULT ReapplyTimeThenGain(PlBase& front)
{
    const HRESULT hr = front.ExpoProcTime(1);
    if (FAILED(hr))
        return hr;
    // The exposure has already been written here; E_UNEXPECTED only tells that no gain followed
    // it.
    if (!front.pipeline())
        return E_UNEXPECTED;
    return front.ExpoProcGain(PipelineGain(front), 1);
}

// The current resolution's size from the model record.
void FrameSizeOf(const PlBase& front, LONG& W, LONG& H)
{
    // Without a model, or with an index past the table, the size stays 0 x 0. Callers pass
    // uninitialised variables and rely on this.
    W = H = 0;
    if (front.model && front.resIndex < MODEL_MAX_RESOLUTIONS) {
        W = static_cast<LONG>(front.model->res[front.resIndex].width);
        H = static_cast<LONG>(front.model->res[front.resIndex].height);
    }
}

// Widens [lo, hi) to `minimum` toward the side with room in [0, limit).
void Widen(LONG& lo, LONG& hi, LONG minimum, LONG limit, bool force)
{
    if (!force && hi - lo >= minimum)
        return;
    // The room is lo on the low side and limit - hi on the high side. With minimum 32 and limit
    // 2048, [8, 16) becomes [8, 40), while [2040, 2048) becomes [2016, 2048).
    if (lo < limit - hi)
        hi = lo + minimum;
    else
        lo = hi - minimum;
}

bool AllZero(const RECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

}  // namespace

// Gains up to and including 136 share code 10; from 137 on FennaGainCode decides.
uint8_t FennaV2GainCode(uint16_t percent) { return percent <= 136 ? 10 : FennaGainCode(percent); }

uint32_t FennaLines(uint32_t us)
{
    // One line lasts 10.68 us, and adding 267, half the divisor, rounds to the nearest line: 10000
    // us gives 936, and less than 6 us gives 0. The product needs 64 bits, as 50 x us passes 32
    // bits at about 86 s.
    return static_cast<uint32_t>((50ull * us + 267) / 534);
}

uint32_t FennaV2Lines(uint32_t us)
{
    // One line lasts about 11.87 us here; 0.5 before the truncating cast rounds to nearest, so
    // 10000 us (842.7) gives 843.
    return static_cast<uint32_t>(us * 45.0 / 534 + 0.5);
}

uint32_t FennaBlanking(uint32_t lines, uint32_t B)
{
    if (lines < 2048)
        return B;
    // Past 2048 lines the blanking shrinks by one for each further line, down to 0: B = 5000 with
    // 3000 lines leaves 4048. B - lines may wrap below zero, but adding 2048 wraps it back: B =
    // 1000 with 2500 lines gives 548.
    if (lines < B + 2048ull)
        return B - lines + 2048;
    return 0;
}

uint32_t FennaSpeedBlanking(uint16_t level, bool usb30, bool highBit)
{
    // Rows are speed levels, with levels above 3 using the last row; columns are USB 3.0, USB 2.0
    // at 8 bits and USB 2.0 at high bit depth. Entries must stay within 65535, because setExpoTime
    // sends only the low 16 bits.
    static const uint32_t kTable[4][3] = {
        {5000, 29000, 65000}, {2000, 16600, 35000}, {1000, 11300, 24000}, {0, 9600, 17800}};
    return kTable[std::min<uint16_t>(level, 3)][usb30 ? 0 : highBit ? 2 : 1];
}

uint32_t FennaV2SpeedBlanking(uint16_t level, bool usb30, bool highBit, bool binned)
{
    static const uint32_t kUsb3[4] = {5000, 2000, 1000, 0};
    // USB 2.0: 8-bit full, 8-bit binned, high bit depth full, high bit depth binned.
    static const uint32_t kUsb2[4][4] = {
        {9000, 3968, 20000, 7936}, {7000, 1984, 15000, 3968}, {5200, 992, 12000, 1984}, {3600, 16, 9000, 992}};
    const uint16_t l = std::min<uint16_t>(level, 3);
    if (usb30)
        return kUsb3[l];
    // Level 1 at high bit depth, binned, takes column 2 + 1 and gives 3968. On USB 3.0 neither bit
    // depth nor binning matters.
    return kUsb2[l][(highBit ? 2 : 0) + (binned ? 1 : 0)];
}

FennaPacking FennaRowPacking(uint32_t w, bool highBit)
{
    // A block holds 256 pixels at high bit depth and 512 at 8 bits. The register has the whole
    // blocks in its low byte and the rest of the row above it, in units of 4 or 8 pixels; any rest
    // costs one more block. A width of 264 gives 0x0201 and 2 blocks here, 0x2100 and 1 block at 8
    // bits. Pixels short of a unit are dropped, hence widths in multiples of 8.
    if (highBit)
        return {static_cast<uint16_t>(((w >> 2) & 0x3F) << 8 | ((w >> 8) & 0xFF)), (w >> 8) + ((w & 0xFC) ? 1u : 0u)};
    return {static_cast<uint16_t>(((w >> 3) & 0x3F) << 8 | ((w >> 9) & 0xFF)), (w >> 9) + ((w & 0x1F8) ? 1u : 0u)};
}

// ---------------------------------------------------------------------------------------------
// Shared

void CFennaCommon::writeRowPacking(bool highBit)
{
    // Uses the stored window, so writeWindow must set both sizes before it applies the speed.
    const FennaPacking p = FennaRowPacking(windowWidth, highBit);
    // The count covers the whole frame and is sent in two halves: 2048 x 2046 at 8 bits is 4 x
    // 2046 = 8184 blocks.
    const uint32_t blocks = static_cast<uint32_t>(windowHeight) * p.blocksPerRow;
    writeReg(0x5A00, p.reg5A00);
    writeReg(0x5C00, lo16(blocks));
    writeReg(0x5E00, hi16(blocks));
}

// Each attempt writes 1 to requestReg and looks for state 3 in 0x7E00; ten attempts without it end
// in kNoAnswer. The pauses are parameters because the two models need different ones.
template <class Recover>
HRESULT CFennaCommon::handshake(uint16_t requestReg, uint32_t pauseMs, uint32_t afterMs, uint32_t settleMs,
                                Recover recover)
{
    for (int attempt = 1; attempt <= 10; ++attempt) {
        writeReg(requestReg, 1);
        UsbSleep(pauseMs);
        // Cleared on each attempt, so that a read that delivers nothing cannot pass for an earlier
        // answer.
        uint16_t state = 0;
        readReg(0x7E00, &state);
        if (afterMs)
            UsbSleep(afterMs);
        if (state == 3) {
            UsbSleep(settleMs);
            return S_OK;
        }
        // State 1 earns a second look within the same attempt. The settling time is spent before
        // that read, so a 3 found here returns at once.
        if (state == 1) {
            UsbSleep(settleMs);
            state = 0;
            readReg(0x7E00, &state);
            if (state == 3)
                return S_OK;
        }
        if (LogErrorOn())
            LogMessage("%s: attempt %d, state %hu", "handshake", attempt, state);
        // Recovery starts after the second failure and is left out after the tenth, when no
        // attempt follows.
        if (attempt >= 2 && attempt < 10)
            recover();
    }
    return kNoAnswer;
}

// ---------------------------------------------------------------------------------------------
// FennaA

const uint16_t CFennaA::kSetupBlock[32] = {
    0x104F, 0x7CC7, 0x104E, 0x1DDC, 0x104D, 0x26F8, 0x104C, 0x2F12, 0x104B, 0xF655, 0x104A, 0xA0F4,
    0x1049, 0x80FC, 0x1048, 0x0363, 0x1047, 0x663A, 0x1046, 0x4E30, 0x1045, 0x4000, 0x1044, 0x000E,
    0x1043, 0x0070, 0x1042, 0x0538, 0x1041, 0x001C, 0x1040, 0x5F70,
};

CFennaA::CFennaA(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : CFennaCommon(nullptr, p.transferSize, p.frameEndpoint, model, cfg, id, p.transferCount, p.bridge2630 ? 1 : 0),
      FennaFront<CFennaA>(model, cfg, p)
{
    // The index is shared by address, so later changes of resIndex are seen without a copy. Both
    // pointers lead into this same object, so a member-wise copy of it would still point at the
    // original.
    resolutionIndex_ = &resIndex;
    PlBase::device = static_cast<ICam*>(this);
}

CFennaA::~CFennaA() = default;

HRESULT CFennaA::PlbOpenStream()
{
    return openIdentified([] { return S_OK; });
}

int32_t CFennaA::PlbReadFrame(FrontBuffer* frame, int width, int height, const RECT* region, platform::Event* stop)
{
    uint32_t length = 0;
    return readFrame(frame, width, height, region, stop, kTrailer, &length);
}

HRESULT CFennaA::setExpoTime(uint32_t us)
{
    const uint32_t lines = FennaLines(us);
    // The blanking is the value last stored by setSpeed, shortened for long exposures. A new speed
    // thus reaches 0x9840 only when the exposure is written again.
    const uint16_t seq[] = {0x9840, lo16(FennaBlanking(lines, blanking)), 0x9E40, hi16(lines), 0x9640, lo16(lines)};
    // writeRegSeq counts 16-bit values, addresses included, whereas bWriteRegBulk counts address
    // and value pairs.
    return writeRegSeq(seq, 6);
}

HRESULT CFennaA::setExpoGain(uint16_t gain)
{
    uint16_t r1048 = 0x0363, r1047 = 0x663A;
    // With conversion gain 2 the fixed pair above is sent and the requested gain has no effect.
    if (GetCG() != 2) {
        const uint32_t c = FennaGainCode(gain);
        // The code is split over two registers: its bits from 2 up go to the bottom of 0x1048,
        // beside a copy of the code shifted by 4, and its two lowest bits to the top of 0x1047.
        // Code 10 gives 0x00A2 and 0xA63A.
        r1048 = static_cast<uint16_t>((c << 4) + (c >> 2));
        r1047 = lo16((c << 14) + 0x263A);
    }
    const HRESULT first = writeReg(0x1048, r1048);
    const HRESULT second = writeReg(0x1047, r1047);
    return FAILED(first) ? first : second;  // half a gain written is not a success
}

HRESULT CFennaA::setSpeed(uint16_t level, uint8_t)
{
    const bool hb = isRawHighBitDepth();
    // Row packing and blanking both depend on the bit depth, so they are renewed together; the
    // level alone affects only the blanking.
    writeRowPacking(hb);
    blanking = FennaSpeedBlanking(level, modelHas(FLAG_USB30), hb);
    return S_OK;
}

void CFennaA::onPixelFormatBegin(uint8_t high)
{
    writeReg(0x0200, high);
    // setSpeed asks isRawHighBitDepth() and does not see `high`, so that state must already match
    // the new format when this runs.
    PlbSetSpeed(speed, 1);
}

HRESULT CFennaA::writeWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y, bool binned)
{
    // The stored size is that of the output image, without the binning factor, because the row
    // packing is computed from it.
    windowWidth = static_cast<uint16_t>(w);
    windowHeight = static_cast<uint16_t>(h);
    // When binned, the window registers count unbinned rows and columns: 1024 x 1022 is sent as
    // 2048 x 2044, with 2046 in 0x8240.
    const uint32_t f = binned ? 2 : 1;
    const uint16_t seq[] = {0xA800, lo16(y * f), 0xA400, lo16(h * f), 0xA600, lo16(x * f),
                            0xA200, lo16(w * f), 0x8040, lo16(y * f), 0x8240, lo16(h * f + 2)};
    const HRESULT hr = writeRegSeq(seq, 12);
    PlbSetSpeed(speed, 1);
    return hr;
}

RECT CFennaA::AlignRoi(const RECT& in, bool binned, LONG W, LONG H)
{
    // Edges move outward, so the result contains the requested region: {5, 3, 101, 99} becomes {0,
    // 2, 104, 100}.
    RECT r = in;
    if (r.top & 1)
        r.top -= 1;
    if (r.bottom & 1)
        r.bottom += 1;
    r.left -= r.left % 8;
    if (r.right % 8)
        r.right = r.right / 8 * 8 + 8;
    // All zero asks for the full frame. This has to be settled before Widen, which would turn it
    // into a minimum-size window.
    if (AllZero(r))
        return RECT{0, 0, W, H};
    Widen(r.left, r.right, binned ? 16 : 32, W, r.left == 0 && r.right == 0);
    Widen(r.top, r.bottom, 32, H, false);
    return r;
}

RECT CFennaA::alignRoi(const RECT& rect)
{
    LONG W, H;
    FrameSizeOf(*this, W, H);
    return AlignRoi(rect, resIndex == 1, W, H);
}

void CFennaA::writeRoiRegs(const RECT* rect)
{
    RECT r = rect ? *rect : RECT{0, 0, 0, 0};
    // A null pointer and an all-zero rectangle both select the full frame; left and top are
    // already 0, so only the size is filled in.
    if (AllZero(r))
        FrameSizeOf(*this, r.right, r.bottom);
    writeWindow(static_cast<uint32_t>(r.right - r.left), static_cast<uint32_t>(r.bottom - r.top),
                static_cast<uint32_t>(r.left), static_cast<uint32_t>(r.top), resIndex == 1);
    UsbSleep(50);
    // writeWindow has renewed the blanking through the speed, so the exposure registers built on
    // it are written again once the window has had 50 ms.
    ReapplyTimeThenGain(*this);
}

HRESULT CFennaA::setCG(uint8_t value)
{
    writeReg(0xAE00, value);
    if (!pipeline())
        return E_UNEXPECTED;
    // setExpoGain picks its register values by GetCG(), so a change of conversion gain needs the
    // gain written again.
    return ExpoProcGain(PipelineGain(*this), 1);
}

HRESULT CFennaA::startSequence()
{
    const uint16_t hb = isRawHighBitDepth() ? 1 : 0;
    // 1. The identity of a sensor ready for its setup.
    platform::Clock& clock = platform::usb::GetUsbClock();
    // The timeout is checked only after a read that did not match, so at least one read takes
    // place. The sample depth is sent again on every round.
    const uint64_t first = clock.nowMs();
    for (;;) {
        clock.sleepMs(kUsbReadyPollMs);
        writeReg(0x0200, hb);
        uint16_t v = 0;
        readReg(0xFF40, &v);
        if (v == 0x1201)
            break;
        if (clock.nowMs() - first > kUsbReadyTimeoutMs) {
            if (LogErrorOn())
                LogMessage("%s: not ready, 0x%04hx", "StartCamera", v);
            return kNoAnswer;
        }
    }
    // 2., 3. Frame memory and the setup block.
    writeReg(0x5400, 0);
    writeReg(0x5200, 0);
    writeReg(0x5600, 1);
    // Entries alternate address and value, making 16 writes, and a failed one ends the start. The
    // block puts into 0x1048 and 0x1047 the same pair that setExpoGain uses for conversion gain 2.
    for (size_t i = 0; i < 32; i += 2) {
        const HRESULT hr = writeReg(kSetupBlock[i], kSetupBlock[i + 1]);
        if (FAILED(hr))
            return hr;
    }
    // 4. Handshake.
    if (FAILED(handshake(0x9040, 200, 20, 20, [] {})))
        return kNoAnswer;
    // 5.-9. Sample depth, window, binning, conversion gain, frame memory on.
    writeReg(0x9240, hb);
    const bool binned = resIndex == 1;
    if (binned)
        writeWindow(1024, 1022, 0, 0, true);
    else
        writeWindow(2048, 2046, 0, 0, false);
    writeReg(0x8200, binned ? 1 : 0);
    writeReg(0x8400, 0);
    writeReg(0xAE00, GetCG());
    // 0x5400 was set to 0 before the setup and gets 1 only as the last step; stopSequence returns
    // it to 0.
    return writeReg(0x5400, 1);
}

HRESULT CFennaA::stopSequence()
{
    writeReg(0x9440, 0);
    writeReg(0x0A00, 0);
    writeReg(0x5400, 0);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// FennaAV2

CFennaAV2::CFennaAV2(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : CFennaCommon(nullptr, p.transferSize, p.frameEndpoint, model, cfg, id, p.transferCount, p.bridge2630 ? 1 : 0),
      FennaFront<CFennaAV2>(model, cfg, p), ioLines(this, 45.0, false)
{
    resolutionIndex_ = &resIndex;
    PlBase::device = static_cast<ICam*>(this);
    // Starting values, in force until writeWindow and setSpeed store their own.
    windowHeight = 2048;
    blanking = 16;
}

CFennaAV2::~CFennaAV2() = default;

HRESULT CFennaAV2::PlbOpenStream()
{
    return openIdentified([this] {
        uint16_t v = 0;
        // A failed read passes its error on and leaves fpgaVersion as it was.
        const HRESULT hr = readReg(0xFE00, &v);
        if (SUCCEEDED(hr))
            fpgaVersion = v;
        return hr;
    });
}

int32_t CFennaAV2::PlbReadFrame(FrontBuffer* frame, int width, int height, const RECT* region, platform::Event* stop)
{
    uint32_t length = 0;
    const int32_t r = readFrame(frame, width, height, region, stop, kTrailer, &length);
    // Only a result of 1 brings a frame whose trailer can be read; other results go to the caller
    // unchanged.
    if (r != 1)
        return r;
    // length includes the trailer, which forms its last kTrailer bytes.
    const uint8_t* t = frame->buffer + (length - kTrailer);
    uint32_t seq = 0;
    uint64_t counter = 0;
    // Both fields are little-endian and are built from the highest byte down, whatever the host's
    // byte order or alignment: 01 02 00 00 gives 513. The reads reach trailer byte 63.
    for (int i = 3; i >= 0; --i)
        seq = (seq << 8) | t[48 + i];
    for (int i = 7; i >= 0; --i)
        counter = (counter << 8) | t[56 + i];
    frame->info.flag |= FRAMEINFO_FLAG_SEQ | FRAMEINFO_FLAG_TIMESTAMP;
    frame->info.timestamp = static_cast<uint64_t>(static_cast<double>(counter) / kCounterDivisor);
    frame->info.seq = seq;
    if (LogDetailOn())
        LogMessage("seq = %u, ts = %llu", seq, static_cast<unsigned long long>(frame->info.timestamp));
    return 1;
}

HRESULT CFennaAV2::setExpoTime(uint32_t us)
{
    uint32_t lines = FennaV2Lines(us);
    const uint32_t X = FennaBlanking(lines, blanking);
    // Exposures under 6 us round to 0 lines and are raised to 1. The blanking above is not
    // affected, as it is the same for any count below 2048.
    if (lines == 0)
        lines = 1;
    const uint16_t pairs[] = {0x7800, lo16(X), 0x7C00, hi16(lines), 0x7600, lo16(lines)};
    return bWriteRegBulk(pairs, 3);
}

HRESULT CFennaAV2::setExpoGain(uint16_t gain)
{
    uint16_t r1008 = 0x0763, r1007 = 0x663A;
    if (GetCG() != 2) {
        const uint32_t c = FennaV2GainCode(gain);
        // Same split as on FennaA with 0x400 added: code 10, which covers gains up to 136, gives
        // 0x04A2 and 0xA63A.
        r1008 = static_cast<uint16_t>((c << 4) + (c >> 2) + 0x400);
        r1007 = lo16((c << 14) + 0x263A);
    }
    const uint16_t pairs[] = {0x1008, r1008, 0x1007, r1007};
    return bWriteRegBulk(pairs, 2);
}

HRESULT CFennaAV2::setSpeed(uint16_t level, uint8_t)
{
    const bool hb = isRawHighBitDepth();
    writeRowPacking(hb);
    blanking = FennaV2SpeedBlanking(level, modelHas(FLAG_USB30), hb, resIndex == 1);
    return S_OK;
}

void CFennaAV2::onPixelFormatBegin(uint8_t high)
{
    // 0xE800 stays at 1 while depth and speed change and goes back to 0 afterwards, as in
    // DdrFlush. A return added in between would leave it at 1.
    writeReg(0xE800, 1);
    writeReg(0x0200, high);
    PlbSetSpeed(speed, 1);
    UsbSleep(1);
    writeReg(0xE800, 0);
}

HRESULT CFennaAV2::writeWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y)
{
    windowWidth = static_cast<uint16_t>(w);
    windowHeight = static_cast<uint16_t>(h);
    // Binning doubles only the vertical values; x and width go out as given. A 1024 x 1024 window
    // is sent with 2048 rows and 2060 in 0x6200, while windowHeight keeps 1024 for the row
    // packing.
    if (resIndex == 1) {
        y *= 2;
        h *= 2;
    }
    const uint16_t seq[] = {0xA800, lo16(y), 0xA400, lo16(h), 0xA600, lo16(x),
                            0xA200, lo16(w), 0x8000, lo16(y), 0x6200, lo16(h + 12)};
    const HRESULT hr = writeRegSeq(seq, 12);
    PlbSetSpeed(speed, 1);
    UsbSleep(100);
    writeReg(0x7200, 1);
    // The exposure and gain are renewed here, so writeRoiRegs needs no step of its own for them.
    ReapplyTimeThenGain(*this);
    return hr;
}

RECT CFennaAV2::AlignRoi(const RECT& in, LONG W, LONG H)
{
    RECT r = in;
    r.top -= r.top % 4;
    if (r.bottom % 4)
        r.bottom = r.bottom / 4 * 4 + 4;
    r.left -= r.left % 8;
    if (r.right % 8)
        r.right = r.right / 8 * 8 + 8;
    if (AllZero(r))
        return RECT{0, 0, W, H};
    // The minimum is a multiple of 8, so widening keeps the column alignment: {5, 3, 101, 99}
    // aligns to {0, 0, 104, 100} and ends as {0, 0, 264, 100} in a 2048-wide frame.
    Widen(r.left, r.right, 264, W, r.left == 0 && r.right == 0);
    Widen(r.top, r.bottom, 32, H, false);
    return r;
}

RECT CFennaAV2::alignRoi(const RECT& rect)
{
    LONG W, H;
    FrameSizeOf(*this, W, H);
    return AlignRoi(rect, W, H);
}

void CFennaAV2::writeRoiRegs(const RECT* rect)
{
    RECT r = rect ? *rect : RECT{0, 0, 0, 0};
    if (AllZero(r))
        FrameSizeOf(*this, r.right, r.bottom);
    writeWindow(static_cast<uint32_t>(r.right - r.left), static_cast<uint32_t>(r.bottom - r.top),
                static_cast<uint32_t>(r.left), static_cast<uint32_t>(r.top));
}

HRESULT CFennaAV2::setCG(uint8_t value)
{
    writeReg(0xAE00, value);
    return ReapplyTimeThenGain(*this);
}

HRESULT CFennaAV2::DdrFlush()
{
    FirstFailure f;
    // Failures are collected, not returned at once, so that 0xE800 goes back to 0 even when the
    // request fails.
    f << writeReg(0xE800, 1);
    UsbSleep(1);
    f << writeRequest(0x2A, 0, 0);
    UsbSleep(30);
    f << writeReg(0xE800, 0);
    UsbSleep(1);
    return f.hr;
}

HRESULT CFennaAV2::readFpgaVersion(uint16_t* out)
{
    // Answers from the value read at stream open, without USB traffic; a null pointer is accepted.
    if (out)
        *out = fpgaVersion;
    return S_OK;
}

HRESULT CFennaAV2::startSequence()
{
    const uint16_t hb = isRawHighBitDepth() ? 1 : 0;
    writeReg(0x0200, hb);
    writeReg(0x104F, 0x7CC7);
    // Recovery writes 0x6400, waits 2 ms and repeats the request; the next attempt then makes its
    // own request as well.
    const HRESULT hs = handshake(0x7000, 10, 0, 2, [this] {
        writeReg(0x6400, 1);
        UsbSleep(2);
        writeReg(0x7000, 1);
    });
    if (FAILED(hs))
        return kNoAnswer;
    writeReg(0x7200, 1);
    const bool binned = resIndex == 1;
    // Besides the window this applies the speed, exposure and gain, so it comes after the
    // handshake has succeeded.
    writeWindow(binned ? 1024 : 2048, binned ? 1024 : 2048, 0, 0);
    writeReg(0x8200, binned ? 1 : 0);
    writeReg(0x8400, 0);
    writeReg(0xAE00, GetCG());
    writeRequest(0x91, 0x0683, 0x0101);
    return writeReg(0xEE00, 1);
}

HRESULT CFennaAV2::writeTriggerMode(uint8_t v)
{
    triggerState = v;
    // 0xFFFF in 0x7400 lets the camera run free; 0 holds it until a frame count is written there.
    HRESULT hr = writeReg(0x7400, v == 0 ? 0xFFFF : 0);
    if (FAILED(hr))
        return hr;
    hr = writeReg(0x7200, 1);
    if (FAILED(hr))
        return hr;
    ReapplyExposure();
    return S_OK;
}

HRESULT CFennaAV2::armOneFrame(bool ioType14)
{
    FirstFailure f;
    // Free running is ended first, then a single frame is requested and the exposure cut to 100
    // us, which is 8 lines. The user's exposure is no longer in the registers afterwards, which is
    // why trigger writes it again.
    f << writeTriggerMode(1);
    if (ioType14)
        f << ioLines.ioSet14(5);
    f << writeReg(0x7400, 1);
    f << writeReg(0x7200, 1);
    f << setExpoTime(100);
    return f.hr;
}

HRESULT CFennaAV2::firstPush()
{
    if (triggerMode == 0)
        return S_OK;
    FirstFailure f;
    f << armOneFrame(true);
    UsbSleep(5);
    f << DdrFlush();
    return f.hr;
}

HRESULT CFennaAV2::reapplyTimeThenGain() { return ReapplyTimeThenGain(*this); }

void CFennaAV2::applyTriggerMode()
{
    // The mode change runs between bLegacyInit(0) and bLegacyInit(3), with the flush before the
    // second call; trigger(0) keeps the same order.
    bLegacyInit(0);
    switch (triggerMode) {
    case 0:
        writeTriggerMode(0);
        writeReg(0xEC29, 0);
        // 0xEC50 is the sequencer switch, so going back to free running also turns the sequencer
        // off; the normal exposure and gain follow.
        writeReg(0xEC50, 0);
        reapplyTimeThenGain();
        break;
    case 1:
        armOneFrame(true);
        break;
    case 2:
        writeTriggerMode(1);
        writeReg(0xEC29, triggerSetting ? 1 : 0);
        break;
    default:
        break;
    }
    DdrFlush();
    UsbSleep(50);
    bLegacyInit(3);
}

HRESULT CFennaAV2::trigger(uint16_t n)
{
    HRESULT hr = S_OK;
    // 0xFFFF selects free running and is also the value 0x7400 takes for it, so it cannot serve as
    // a frame count.
    if (n == 0xFFFF) {
        hr = writeTriggerMode(0);
    } else if (n > 0) {
        FirstFailure f;
        f << writeReg(0x7400, n);
        f << writeReg(0x7200, 1);
        hr = f.hr;
    } else {
        FirstFailure f;
        f << bLegacyInit(0);
        UsbSleep(10);
        // A count of 0 stops by way of one short frame and a flush, so that a long exposure
        // setting does not delay it.
        f << armOneFrame(false);
        UsbSleep(5);
        f << DdrFlush();
        f << bLegacyInit(3);
        UsbSleep(10);
        hr = f.hr;
    }
    if (FAILED(hr))
        return hr;
    // Its result is dropped: the trigger has gone through by now, and without a pipeline this call
    // returns E_UNEXPECTED.
    reapplyTimeThenGain();
    return S_OK;
}

HRESULT CFennaAV2::setDenoise(uint8_t level)
{
    uint16_t r[64] = {}, s[25] = {};
    makeDenoiseTables(level, r, s);
    // Holds exactly the 28 pairs put below: 1 + 10 + 11 + 6. Another put needs a larger array, as
    // put does not check the bound.
    uint16_t pairs[56];
    size_t n = 0;
    auto put = [&](uint16_t reg, uint16_t v) {
        pairs[n++] = reg;
        pairs[n++] = v;
    };
    put(0xA000, r[0]);
    for (int i = 1; i <= 10; ++i)
        put(static_cast<uint16_t>(0xB000 + 0x200 * i), r[i]);
    // The table is sampled every 3 entries up to 31, then every 5. The loop takes sizeof as the
    // element count, which holds only while the elements are single bytes.
    static const uint8_t kRangeAt[] = {13, 16, 19, 22, 25, 28, 31, 36, 41, 46, 51};
    for (size_t i = 0; i < sizeof kRangeAt; ++i)
        put(static_cast<uint16_t>(0xC600 + 0x200 * i), r[kRangeAt[i]]);
    put(0xDC00, s[0]);       // (0, 0)
    put(0xDE00, s[1]);       // (0, 1)
    put(0xF000, s[5 + 1]);   // (1, 1)
    put(0xF200, s[10]);      // (2, 0)
    put(0xF400, s[10 + 1]);  // (2, 1)
    put(0xF600, s[10 + 2]);  // (2, 2)
    return bWriteRegBulk(pairs, static_cast<uint32_t>(n / 2));
}

HRESULT CFennaAV2::reload(uint32_t)
{
    if (triggerMode) {
        // Writing 0 first makes the following 1 a change even if the register already held 1.
        writeReg(0xE400, 0);
        return writeReg(0xE400, 1);
    }
    return writeReg(0xE400, 0);
}

HRESULT CFennaAV2::getParam34(uint32_t* out)
{
    uint8_t b[2] = {};
    uint32_t got = 0;
    const HRESULT hr = VenReq(VenReqSetup{1, 0x90, 0, 0, 0}, b, 2, &got, true);
    if (FAILED(hr))
        return hr;
    if (got < 2)
        return E_FAIL;  // a short answer is no reading
    // The answer is big-endian with the reading in its upper 12 bits: bytes 0x12 0x34 give 0x123 =
    // 291, reported as 727.
    const uint32_t v = static_cast<uint32_t>((b[0] << 8) | b[1]) >> 4;
    if (out)
        *out = static_cast<uint32_t>(static_cast<float>(v) * 2.5012217f);
    return S_OK;
}

HRESULT CFennaAV2::setSequencerOnOff(uint8_t on)
{
    const HRESULT hr = writeReg(0xEC50, on);
    if (FAILED(hr))
        return hr;
    // With the sequencer off, the normal exposure has to be put back in force.
    if (on == 0)
        ReapplyExposure();
    return S_OK;
}

HRESULT CFennaAV2::setSequencerExpoTime(uint32_t step, uint32_t us)
{
    const uint32_t lines = FennaV2Lines(us);
    // 0xEC52 selects the step that the following values belong to, so it has to come first. An
    // exposure of 10000 us is sent as 0 and 843.
    const uint16_t seq[] = {0xEC52, lo16(step), 0xEC41, hi16(lines), 0xEC42, lo16(lines)};
    return writeRegSeq(seq, 6);
}

HRESULT CFennaAV2::setSequencerExpoGain(uint32_t step, uint16_t gain)
{
    // Stops on failure, since the gain would otherwise go to whichever step was selected before.
    const HRESULT hr = writeReg(0xEC52, lo16(step));
    if (FAILED(hr))
        return hr;
    // A sequencer step takes the gain code plus one: gain 100 is sent as 11.
    return writeReg(0xEC40, static_cast<uint16_t>(FennaV2GainCode(gain) + 1));
}

void CFennaAV2::getLevelRangeCounts(const RECT& rect, uint32_t* counts2)
{
    if (!counts2)
        return;
    // An inverted rectangle has no pixels (no wrap to a huge count).
    const uint64_t w = static_cast<uint64_t>(std::max<LONG>(rect.right - rect.left, 0));
    const uint64_t h = static_cast<uint64_t>(std::max<LONG>(rect.bottom - rect.top, 0));
    const uint32_t area = static_cast<uint32_t>(std::min<uint64_t>(w * h, 0xFFFFFFFFu));
    // The first count is 0.6 % of the area, rounded down, and the second the remainder, so the two
    // add up to the area: 2048 x 2048 gives 25165 and 4169139.
    counts2[0] = static_cast<uint32_t>(area * 0.006);
    counts2[1] = area - counts2[0];
}
