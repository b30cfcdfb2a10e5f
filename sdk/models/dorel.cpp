// The Dorel cameras: constants, the Dorel bridge start and timing record, and the operations in
// which each differs from the Elvan camera it descends from. Rows of a sensor or bridge sequence
// the camera's maker does not publish are not sent.
#include "sdk/models/dorel.h"

#include <cmath>

#include "sdk/core/log.h"

using platform::usb::UsbSleep;

namespace {

// The word after P is the length of the pause, not a register value, so a pause row still takes
// two words and the sequences stay in pairs.
constexpr uint16_t P = 0xFFFF;  // pause row

// Low byte for the registers that hold a wider value in two halves, the low half at the lower
// address.
uint16_t lo8(uint32_t v) { return static_cast<uint16_t>(v & 0xFF); }

// The Dorel bridge init: its known rows (DorelAV2 writes 0x275A = 0 where DorelCV2 writes 1).
const uint16_t kCV2Bridge[] = {0x2705, 0, 0x2706, 3, 0x2705, 0, 0x2780, 0, 0x2781, 48, 0x2782, 4,
                               0x275A, 1, 0x276C, 1, 0x276C, 0, 0x376C, 1, 0x376C, 0, P,      10};
const uint16_t kAV2Bridge[] = {0x2705, 0, 0x2706, 3, 0x2705, 0, 0x2780, 0, 0x2781, 48, 0x2782, 4,
                               0x275A, 0, 0x276C, 1, 0x276C, 0, 0x376C, 1, 0x376C, 0, P,      10};
// The rows for 0x10, 0x11 and 0x12 come in the order in which setSpeed sends them again. The
// 0x4001 given to 0x11 here lasts only until writeWindow calls setSpeed, which startSensor reaches
// right after this sequence.
const uint16_t kCV2Sensor[] = {0x0D, 1,      P,    10, 0x0D, 0,    P, 50, 0x0A, 0x8000, 0x10, 0x51, 0x11,
                               0x4001, 0x12, 7,    P,  30,   0x10, 0x53, P, 10, 0x49, 0,      0x20, 0x4040};
const uint16_t kAV2Sensor[] = {0x0A, 0x8000, 0x0D, 1, P, 10, 0x0D, 0, P, 10, 0x20, 0, 0x1E, 0x8040, 0x4E, 48, 0x49, 0};

// DorelCV5: PLL and the known rows of its sensor init.
const uint16_t kCV5Pll[] = {0x0300, 5, 0x0302, 1, 0x0304, 0x0303, 0x0306, 0x785D, 0x0308, 10, 0x030A, 1, P, 10};
const uint16_t kCV5Init[] = {0x3042, 0,      0x3044, 0x4580, 0x30EE, 0x1136, 0x0112, 0x0A0A, 0x31AE,
                             0x0202, 0x3016, 0x0101, 0x3040, 0x41,   0x317A, 0x416E, 0x3F3C, 3};

// DorelB: the sequences of the two FPGA generations and the known rows of init and resolution.
const uint16_t kBPreOld[] = {0x3061, 49, 0x3062, 0, 0x306C, 44, 0x306D, 9, 0x3170, 96, 0x3171, 26, 0x3516, 0, 0x3517, 27};
const uint16_t kBPreNew[] = {0x3061, 177, 0x3062, 0,  0x316C, 44, 0x316D, 9, 0x3170,
                             96,     0x3171, 24, 0x3516, 0, 0x3517, 27, P,   10};
const uint16_t kBInit[] = {0x3012, 14, 0x3013, 1,  0x3016, 9,  0x3017, 0,  0x301D, 0, 0x3048, 45,
                           0x333C, 1,  0x333D, 3,  0x3427, 16, 0x3004, 16};
const uint16_t kBMode[] = {0x3000, 1, 0x3005, 2, 0x3006, 0, 0x3007, 0x40, 0x3008, 1,
                           0x3009, 2, 0x300A, 0, 0x300B, 0, 0x3010, 1};
const uint16_t kBResolution[] = {0x3007, 0x40, 0x3130, 77, 0x31EB, 68, 0x351C, 16, 0x351D, 6, 0x3540, 3,
                                 0x3580, 15,   0x3581, 0,  0x3586, 55, 0x3587, 0};
const uint16_t kBPostOld[] = {0x3044, 2, 0x3504, 12, 0x3505, 12, 0x350B, 1, 0x3000, 0};
const uint16_t kBPostNew[] = {0x3000, 0, P, 25, 0x3044, 229, P, 20, 0x3044, 165};

// A region rule: rounded, at least minW x minH, an all-zero region is the whole frame.
RECT WidenRoi(RECT o, LONG W, LONG H, LONG minW, LONG minH)
{
    // This test must come before the minimum sizes: an all-zero region would otherwise be widened
    // to minW x minH in the top left corner instead of becoming the whole frame.
    if (!o.left && !o.top && !o.right && !o.bottom)
        return RECT{0, 0, W, H};
    // A region that is too narrow grows on the side with more room. With W = 1000 and minW = 80,
    // columns 16 to 48 become 16 to 96 (16 < 952), while 952 to 984 become 904 to 984. On a tie
    // the left edge moves.
    if ((!o.left && !o.right) || o.right - o.left < minW) {
        if (o.left < W - o.right)
            o.right = o.left + minW;
        else
            o.left = o.right - minW;
    }
    // The height follows the same rule on its own. The callers pass minimums that are multiples of
    // their alignment step, so an edge moved here stays aligned.
    if (o.bottom - o.top < minH) {
        if (o.top < H - o.bottom)
            o.bottom = o.top + minH;
        else
            o.top = o.bottom - minH;
    }
    return o;
}

}  // namespace

// ---- DorelA ----

const CElvanB::SpeedRow CDorelA::kDorelSpeedRows[6] = {
    {0x8002, 899, 100, 349, 150}, {0x8001, 1299, 150, 449, 200}, {0x8001, 899, 100, 349, 150},
    {0x8000, 1299, 200, 549, 250}, {0x8000, 899, 100, 449, 200},  {0x8000, 142, 25, 142, 25}};

CDorelA::CDorelA(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : CElvanB(id, cfg, model, p, kCode)
{
    speedRows = kDorelSpeedRows;
}

// Only records the level and marks the region as pending; no register is written here. An
// unchanged level without force also returns S_OK, whereas DorelAV2 answers S_FALSE.
HRESULT CDorelA::PlbSetSpeed(uint16_t level, uint8_t force)
{
    if (force || level != speed) {
        speed = level;
        roiPending = 1;
    }
    return S_OK;
}

// ---- DorelC ----

const CElvanC::Clocks CDorelC::kDorelClocks = {
    {{24, 28, 28}, {28, 30, 30}, {16, 20, 22}, {18, 22, 22}, {20, 26, 26}, {22, 30, 30}, {16, 23, 28}},
    {24, 24, 12, 6, 6, 6, 4},
    450,
    {620, 960},
    {600, 1600},
    true};

CDorelC::CDorelC(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : CElvanC(id, cfg, model, p, kCode)
{
    clocks = &kDorelClocks;
}

// ---- The Dorel bridge ----

CDorelBridge::CDorelBridge(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p,
                           const char* code, const uint16_t* bridgeInit, size_t bridgeWords, uint8_t sensorAnswer)
    : CCmosBridge(id, cfg, model, p, *FindCmosModelRecord(code)), bridgeInit_(bridgeInit), bridgeWords_(bridgeWords),
      sensorAnswer_(sensorAnswer)
{
}

// Brings the bridge up for a w x h frame: format first, then the legacy init, then the model's own
// rows. The first failure ends it. With `wait` it returns only once the sensor answers through the
// bridge, so the caller can go on to program it.
HRESULT CDorelBridge::bridgeInit(uint16_t w, uint16_t h, bool wait)
{
    HRESULT hr = Set2630Format(w, h);
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = bLegacyInit(2)))
        return hr;
    hr = bridgeSeq(bridgeInit_, bridgeWords_);
    if (FAILED(hr) || !wait)
        return hr;
    // Sensor register 0 is read at once and then every 50 ms until its first byte is the model's
    // answer, 0x18 for DorelCV2 and 0x16 for DorelAV2.
    return waitSensorId(0, &sensorAnswer_, 1, 50, false);
}

// Full-frame start at the current resolution, shared by the stream start and the still. The sensor
// init has to precede writeWindow, which overwrites some of the registers the init sets and also
// sends speed and exposure.
HRESULT CDorelBridge::startSensor()
{
    uint32_t w, h;
    fullSize(&w, &h);
    HRESULT hr = bridgeInit(static_cast<uint16_t>(w), static_cast<uint16_t>(h), true);
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = sensorInit()))
        return hr;
    writeWindow(static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, 0);
    return S_OK;
}

// Turns the timing record into 27 register writes: thirteen values of two registers each, plus the
// fixed row for 0x2710. A lineLength of 2964 (0x0B94) goes out as 0x2741 = 0x94 and 0x2742 = 0x0B.
HRESULT CDorelBridge::writeBridgeWindow(const BridgeTiming& t)
{
    // The mask limits the high byte: 0x0F leaves a 12-bit value, 0x03 a 10-bit one and 0xFF all 16
    // bits. Each call fills four words, so the offsets below advance by 4.
    auto split = [](uint16_t reg, uint16_t v, uint16_t mask, uint16_t* out) {
        out[0] = reg, out[1] = lo8(v), out[2] = static_cast<uint16_t>(reg + 1), out[3] = static_cast<uint16_t>((v >> 8) & mask);
    };
    uint16_t seq[54];
    split(0x2741, t.lineLength, 0x0F, seq);
    split(0x2743, t.hBlank, 0x03, seq + 4);
    split(0x2745, t.frameHeight, 0x0F, seq + 8);
    split(0x2747, t.r2747, 0x03, seq + 12);
    split(0x2749, t.r2749, 0x0F, seq + 16);
    // This single row takes two words, which is why the offsets go on from 22: 5 x 4 + 2 + 8 x 4 =
    // 54 words.
    seq[20] = 0x2710, seq[21] = 0x73;
    split(0x2711, t.fieldC, 0x0F, seq + 22);
    split(0x2713, t.fieldD, 0x0F, seq + 26);
    split(0x2715, t.r2715, 0xFF, seq + 30);
    split(0x2717, t.r2717, 0xFF, seq + 34);
    split(0x2720, t.fieldA, 0xFF, seq + 38);
    split(0x2722, t.fieldB, 0xFF, seq + 42);
    split(0x2724, t.w, 0xFF, seq + 46);
    split(0x2726, t.h, 0xFF, seq + 50);
    return bridgeSeq(seq, 54);
}

// DorelCV2 restarts the sensor (register 0x0B) after the gain; DorelAV2 instead waits 50 ms
// after stopping the bridge on its first revisions.
HRESULT CDorelBridge::still(unsigned index, int)
{
    // The index must be set before startSensor, because the frame size, the window, the line
    // length and the exposure are all worked out from it.
    resIndex = static_cast<uint8_t>(index);
    bLegacyInit(4);
    if (stillPausesEarlyRevisions_ && revision_ < 2)
        UsbSleep(50);
    startSensor();
    // writeWindow sends the exposure again but not the gain, so after the sensor init the gain has
    // to be restored separately, before the stream resumes.
    reapplyGain();
    if (!stillPausesEarlyRevisions_)
        writeSensorReg(0x0B, 1);
    bLegacyInit(3);
    return S_OK;
}

HRESULT CDorelBridge::bWriteRoi(const RECT* rect)
{
    // writeRoiRegs returns nothing and reports a refused or failed region through this field.
    // Clearing it first keeps an earlier failure from being returned for a region that works.
    regionFailure_ = S_OK;
    // Kept so that roiRect does not go on holding a region that was reported as failed.
    const RECT previous = roiRect;
    const HRESULT hr = CCmosBridge::bWriteRoi(rect);
    if (FAILED(regionFailure_)) {
        roiRect = previous;
        return regionFailure_;
    }
    return hr;
}

// ---- DorelCV2 ----

CDorelCV2::CDorelCV2(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : CDorelBridge(id, cfg, model, p, kCode, kCV2Bridge, std::size(kCV2Bridge), 0x18)
{
}

HRESULT CDorelCV2::sensorInit() { return sensorSeq(kCV2Sensor); }

// Shutter lines are us x C / L, rounded to the nearest. At level 0 and resolution 0 with L = 2964,
// 10000 us gives 300000 / 2964 = 101.2, so 101 lines. A line length of 0 gives 0.
uint32_t CDorelCV2::LinesFor(uint32_t us, uint16_t level, uint8_t r, uint16_t L)
{
    if (L == 0)
        return 0;
    // C is 1.5 times the M that setSpeed puts into register 0x11, with the same cap at level 6 and
    // the same doubling for the reduced resolutions. The two formulas must change together, or
    // exposure times will be off at some speeds.
    const uint32_t C = (30u + 3u * (level > 6 ? 6 : level)) * (r ? 2 : 1);
    const double v = static_cast<double>(us) * C / L + 0.5;
    // A quotient beyond 32 bits becomes 0, since converting an out-of-range double to an integer
    // is undefined.
    return v > 4294967295.0 ? 0 : static_cast<uint32_t>(v);
}

HRESULT CDorelCV2::setExpoTime(uint32_t us)
{
    // lineLength comes from the last writeWindow, so the time is only right for the window now in
    // the sensor.
    const uint32_t lines = LinesFor(us, speed, resIndex, lineLength);
    // The line count is sent as 20 bits: 70000 (0x11170) becomes 0x08 = 1 and 0x09 = 0x1170.
    const uint16_t seq[] = {0x08, static_cast<uint16_t>((lines >> 16) & 0xF), 0x09, static_cast<uint16_t>(lines)};
    return sensorSeq(seq);
}

HRESULT CDorelCV2::setExpoGain(uint16_t g)
{
    const ChannelGains c = ChannelGains12(g, 126);
    const uint16_t seq[] = {0x2B, c.green, 0x2C, c.blue, 0x2D, c.red, 0x2E, c.green};
    return sensorSeq(seq);
}

HRESULT CDorelCV2::setSpeed(uint16_t level, uint8_t)
{
    // Level 3 at a reduced resolution gives M = (20 + 6) x 2 = 52, so 0x11 receives 52 x 256 + 1 =
    // 0x3401. Levels above 6 count as 6.
    const uint16_t M = static_cast<uint16_t>((20 + 2 * (level > 6 ? 6 : level)) * (resIndex ? 2 : 1));
    const uint16_t seq[] = {0x10, 0x51, 0x11, static_cast<uint16_t>(M * 256 + 1), 0x12, 7, P, 30, 0x10, 0x53};
    return sensorSeq(seq);
}

// Rounds outward, so the requested area stays covered: rows to even numbers, columns to multiples
// of 8. Left 13, top 7, right 101, bottom 41 becomes 8, 6, 104, 42, which already meets the 80 x
// 32 minimum.
RECT CDorelCV2::AlignRoi(const RECT& in, uint32_t fw, uint32_t fh)
{
    RECT o = in;
    if (o.top & 1)
        --o.top;
    if (o.bottom & 1)
        ++o.bottom;
    o.left -= o.left % 8;
    if (o.right % 8)
        o.right = o.right / 8 * 8 + 8;
    return WidenRoi(o, static_cast<LONG>(fw), static_cast<LONG>(fh), 80, 32);
}

RECT CDorelCV2::alignRoi(const RECT& rect)
{
    uint32_t w, h;
    fullSize(&w, &h);
    return AlignRoi(rect, w, h);
}

// Programs the sensor window and the bridge timing for a w x h output at (x, y), then speed and
// exposure, which depend on both. The position and size are in output pixels, and f converts them
// to sensor pixels.
void CDorelCV2::writeWindow(uint16_t w, uint16_t h, uint16_t x, uint16_t y)
{
    const bool skip = skipMode != 0;
    const uint8_t r = resIndex > 2 ? 0 : resIndex;
    const uint16_t f = r == 0 ? 1 : r == 1 ? 2 : 4;
    // For resolution 1, a 1024 x 768 output at (0, 0) starts at row 54 and column 16 and spans 2 x
    // 768 + 23 = 1559 rows and 2 x 1024 + 31 = 2079 columns.
    const uint16_t rowStart = static_cast<uint16_t>(r == 0 ? y + 50 : f * y + 54);
    const uint16_t colStart = static_cast<uint16_t>(r == 0 ? x + 10 : f * x + 16);
    const uint16_t rowSize = static_cast<uint16_t>(r == 0 ? h + 7 : f * h + 23);
    const uint16_t colSize = static_cast<uint16_t>(r == 0 ? w + 15 : f * w + 31);
    const uint16_t hb = r == 0 ? 450 : r == 1 ? 1000 : (skip ? 600 : 1600);
    const uint16_t mode = r == 0 ? 0 : r == 1 ? (skip ? 1 : 0x11) : (skip ? 3 : 0x33);
    const uint16_t seq[] = {0x01, rowStart, 0x02, colStart, 0x03, rowSize, 0x04, colSize,
                            0x05, hb,       0x06, 16,       0x22, mode,    0x23, mode};
    sensorSeq(seq);
    // H is twice the sensor blanking hb in each case (900 for 450, 3200 for 1600), so a change to
    // one needs the matching change to the other.
    const uint16_t H = r == 0 ? 900 : r == 1 ? 2000 : (skip ? 1200 : 3200);
    BridgeTiming t{};
    // Output width plus H plus a small margin: 16 for resolutions 0 and 1, 8 for resolution 2.
    t.lineLength = static_cast<uint16_t>(r == 0 ? w + 916 : r == 1 ? w + 2016 : w + H + 8);
    t.hBlank = H;
    t.frameHeight = static_cast<uint16_t>(r == 0 ? h + 24 : r == 1 ? h + 28 : h + 22);
    t.r2747 = 0x10;
    t.r2749 = 3;
    t.fieldC = r == 1 ? 0x300 : 0x140;
    t.fieldD = r == 1 ? 0x310 : 0x150;
    t.r2715 = 0x4000;
    t.r2717 = 0x4010;
    t.fieldA = r == 0 ? 6 : r == 1 ? 8 : 4;
    t.fieldB = r == 0 ? 4 : r == 1 ? 6 : 2;
    t.w = w;
    t.h = h;
    // Stored before ExpoProcTime below, because setExpoTime divides by it; a stale value would
    // give the exposure of the previous window.
    lineLength = t.lineLength;
    writeBridgeWindow(t);
    setSpeed(speed, 1);
    ExpoProcTime(1);
}

// Restarts bridge and sensor for the new region: stop, bridge init at the region's size, sensor
// init, window, then gain and sensor restart as in the still.
void CDorelCV2::writeRoiRegs(const RECT* rect)
{
    const RECT r = regionOrFull(rect);
    uint32_t fw, fh;
    fullSize(&fw, &fh);
    const uint16_t w = static_cast<uint16_t>(r.right - r.left), h = static_cast<uint16_t>(r.bottom - r.top);
    bLegacyInit(4);
    HRESULT hr = bridgeInit(w, h, true);
    if (SUCCEEDED(hr)) {
        sensorInit();
        // The column offset is counted from the right edge of the frame: in a frame 2048 wide,
        // columns 0 to 512 are sent as x = 1536. DorelAV2 passes the left edge as it is.
        writeWindow(w, h, static_cast<uint16_t>(fw - r.right), static_cast<uint16_t>(r.top));
    } else {
        // The sensor did not come back: the change is reported and the stream restarts on the
        // region it had.
        if (LogErrorOn())
            LogMessage("%s: region not applied, 0x%08x", "writeRoiRegs", static_cast<unsigned>(hr));
        regionFailure_ = hr;
        // An all-zero roiRect means no region was set, and regionOrFull turns it into the whole
        // frame.
        const RECT old = regionOrFull(&roiRect);
        const uint16_t ow = static_cast<uint16_t>(old.right - old.left), oh = static_cast<uint16_t>(old.bottom - old.top);
        if (SUCCEEDED(bridgeInit(ow, oh, true))) {
            sensorInit();
            writeWindow(ow, oh, static_cast<uint16_t>(fw - old.right), static_cast<uint16_t>(old.top));
        }
    }
    // Success and fallback both end here, so the stream is started again whichever region was
    // applied.
    reapplyGain();
    writeSensorReg(0x0B, 1);
    bLegacyInit(3);
}

// ---- DorelAV2 ----

CDorelAV2::CDorelAV2(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : CDorelBridge(id, cfg, model, p, kCode, kAV2Bridge, std::size(kAV2Bridge), 0x16)
{
    // Besides adding the pause, this flag makes the still leave out the write to sensor register
    // 0x0B.
    stillPausesEarlyRevisions_ = true;
}

HRESULT CDorelAV2::sensorInit() { return sensorSeq(kAV2Sensor); }

HRESULT CDorelAV2::CElvanBGain(uint16_t g)
{
    const uint16_t c = CElvanB::GainValue(g);
    const uint16_t seq[] = {0x2B, c, 0x2C, c, 0x2D, c, 0x2E, c};
    return sensorSeq(seq);
}

// The length is e plus the larger of h and d, where h is blanking, padded width and b added up. At
// level 0, resolution 0 and a padded width of 1609, h is 899 + 1609 + 38 = 2546, which exceeds
// 316, so the line is 331 + 2546 = 2877. The sums are kept to 16 bits.
uint16_t CDorelAV2::LineLengthFor(uint16_t level, uint8_t r, uint16_t padded, uint16_t* vertical)
{
    // The first five rows equal those of CDorelA; the last has 100 where CDorelA has 142. setSpeed
    // repeats the first column and both horizontal blankings in its own tables, so an edit here
    // must be made there too.
    static const CElvanB::SpeedRow kRows[6] = {
        {0x8002, 899, 100, 349, 150}, {0x8001, 1299, 150, 449, 200}, {0x8001, 899, 100, 349, 150},
        {0x8000, 1299, 200, 549, 250}, {0x8000, 899, 100, 449, 200},  {0x8000, 100, 25, 100, 25}};
    const CElvanB::SpeedRow& row = kRows[level > 5 ? 5 : level];
    const uint16_t hb = r == 0 ? row.h0 : row.h1;
    // The vertical blanking comes from the same row; a caller that needs only the line length may
    // pass null.
    if (vertical)
        *vertical = r == 0 ? row.v0 : row.v1;
    const uint16_t b = r == 0 ? 38 : r == 1 ? 22 : 14, d = r == 0 ? 316 : r == 1 ? 632 : 948,
                   e = r == 0 ? 331 : r == 1 ? 673 : 999;
    const uint16_t h = static_cast<uint16_t>(hb + padded + b);
    return static_cast<uint16_t>(e + (static_cast<uint16_t>(e + h) > static_cast<uint16_t>(e + d) ? h : d));
}

// The level comes from the speed field, not from the argument, so PlbSetSpeed stores it there
// first. The `padded` width must already be that of the current window. The call also refreshes
// lineLength and vBlank for the bridge timing.
HRESULT CDorelAV2::setSpeed(uint16_t, uint8_t)
{
    static const uint16_t k0A[6] = {0x8002, 0x8001, 0x8001, 0x8000, 0x8000, 0x8000};
    const uint16_t level = speed > 5 ? 5 : speed;
    writeSensorReg(0x0A, k0A[level]);
    lineLength = LineLengthFor(level, resIndex, padded, &vBlank);
    static const uint16_t kH0[6] = {899, 1299, 899, 1299, 899, 100}, kH1[6] = {349, 449, 349, 549, 449, 100};
    writeSensorReg(0x05, resIndex == 0 ? kH0[level] : kH1[level]);
    return writeSensorReg(0x06, vBlank);
}

HRESULT CDorelAV2::PlbSetSpeed(uint16_t level, uint8_t force)
{
    if (!force && level == speed)
        return S_FALSE;
    speed = level;
    // The line length depends on the speed and is part of the bridge timing, so a new level needs
    // the whole window written again, not just a sensor register.
    roiPending = 1;
    return S_OK;
}

// The factor doubles each time the value for register 0x0A drops by one: 0x8002 goes with 12,
// 0x8001 with 24 and 0x8000 with 48. At level 0 and L = 2877, 10000 us gives 120000 / 2877 = 41.7,
// rounded to 42 lines.
uint32_t CDorelAV2::LinesFor(uint32_t us, uint16_t level, uint16_t L)
{
    return RoundedLines(us, level == 0 ? 12 : level <= 2 ? 24 : 48, L);
}

HRESULT CDorelAV2::setExpoTime(uint32_t us)
{
    return writeSensorReg(0x09, static_cast<uint16_t>(LinesFor(us, speed, lineLength)));
}

// Uses the same outward rounding as DorelCV2 but sets no minimum size. An all-zero region stays
// all zero, and writeRoiRegs then reads it as the whole frame.
RECT CDorelAV2::alignRoi(const RECT& in)
{
    RECT o = in;
    if (o.top & 1)
        --o.top;
    if (o.bottom & 1)
        ++o.bottom;
    o.left -= o.left % 8;
    if (o.right % 8)
        o.right += 8 - o.right % 8;
    return o;
}

void CDorelAV2::writeWindow(uint16_t w, uint16_t h, uint16_t x, uint16_t y)
{
    const uint8_t r = resIndex > 2 ? 0 : resIndex;
    const uint16_t f = static_cast<uint16_t>(r + 1);
    // Must be set before setSpeed, which derives the line length from it; the bridge timing below
    // in turn uses the lineLength and vBlank that setSpeed leaves.
    padded = static_cast<uint16_t>(r == 0 ? w + 9 : w + 4);
    setSpeed(speed, 1);
    const uint16_t mode = r == 0 ? 0 : r == 1 ? 0x11 : 0x22;
    // Each output pixel covers f = 1, 2 or 3 sensor pixels a side. For resolution 1 and w = 800,
    // `padded` is 804 and register 0x04 receives 2 x 804 - 1 = 1607.
    const uint16_t seq[] = {0x01, static_cast<uint16_t>(r == 0 ? y + 16 : r == 1 ? 2 * y + 16 : 3 * y + 18),
                            0x02, static_cast<uint16_t>(r == 0 ? x + 27 : r == 1 ? 2 * x + 28 : 3 * x + 30),
                            0x03, static_cast<uint16_t>(r == 0 ? h + 8 : r == 1 ? 2 * h + 7 : 3 * h + 11),
                            0x04, static_cast<uint16_t>(f * padded - 1),
                            0x22, mode, 0x23, mode};
    sensorSeq(seq);
    BridgeTiming t{};
    t.lineLength = lineLength;
    t.hBlank = static_cast<uint16_t>(lineLength - padded);
    t.frameHeight = static_cast<uint16_t>(vBlank + h + (r == 0 ? 9 : 4));
    t.r2747 = vBlank;
    t.r2749 = 100;
    t.fieldC = 160;
    t.fieldD = 176;
    t.r2715 = 22000;
    t.r2717 = 0x5600;
    t.fieldA = t.fieldB = r == 0 ? 4 : 2;
    t.w = w;
    t.h = h;
    writeBridgeWindow(t);
    ExpoProcTime(1);
}

void CDorelAV2::writeRoiRegs(const RECT* rect)
{
    const RECT r = regionOrFull(rect);
    uint32_t fw, fh;
    fullSize(&fw, &fh);
    bLegacyInit(4);
    UsbSleep(50);
    // The region is checked against the frame before anything is sent: a region outside the
    // resolution's frame is refused and the stream restarts unchanged.
    const bool inside = r.left >= 0 && r.top >= 0 && r.right > r.left && r.bottom > r.top &&
                        r.right <= static_cast<LONG>(fw) && r.bottom <= static_cast<LONG>(fh);
    // The bridge is already stopped at this point, so even a refused region has to pass through
    // bLegacyInit(3) before returning. bWriteRoi then returns E_INVALIDARG and restores the old
    // roiRect.
    if (!inside) {
        regionFailure_ = E_INVALIDARG;
        bLegacyInit(3);
        return;
    }
    const uint16_t w = static_cast<uint16_t>(r.right - r.left), h = static_cast<uint16_t>(r.bottom - r.top);
    HRESULT hr = bridgeInit(w, h, false);
    if (SUCCEEDED(hr))
        hr = sensorInit();
    if (FAILED(hr)) {
        if (LogErrorOn())
            LogMessage("%s: region not applied, 0x%08x", "writeRoiRegs", static_cast<unsigned>(hr));
        regionFailure_ = hr;
    }
    writeWindow(w, h, static_cast<uint16_t>(r.left), static_cast<uint16_t>(r.top));
    reapplyGain();
    bLegacyInit(3);
}

// ---- DorelCV5 ----

CDorelCV5::CDorelCV5(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : CCmosPlain(id, cfg, model, p, *FindCmosModelRecord(kCode))
{
}

HRESULT CDorelCV5::setExpoTime(uint32_t us)
{
    uint32_t length = L;
    // LinesFor may change the line length to suit the exposure time. A changed length is kept in L
    // and written before the shutter lines that were computed with it; the next setSpeed returns L
    // to the level's own length.
    const uint32_t lines = CElvanCV4::LinesFor(us, &length);
    if (length != L) {
        L = length;
        writeSensorReg(0x300C, static_cast<uint16_t>(L));
    }
    return writeSensorReg(0x3012, static_cast<uint16_t>(lines));
}

HRESULT CDorelCV5::setSpeed(uint16_t level, uint8_t)
{
    // W and H are those of the last writeWindow. A 2592 x 1944 frame is 1944 x 324 = 629856 units,
    // which writeFrameUnits splits into 0, 19683 and 0.
    writeFrameUnits(static_cast<uint32_t>(H) * (W / 8));
    L = CElvanCV4::LineLengthFor(level, base);
    return writeSensorReg(0x300C, static_cast<uint16_t>(L));
}

// Like the DorelCV2 rule but in steps of 16 on both axes: left 20, top 20, right 500, bottom 400
// becomes 16, 16, 512, 400. DorelB uses it too, so the 368 x 304 minimum holds for both cameras.
RECT CDorelCV5::AlignRoi16(const RECT& in, uint32_t fw, uint32_t fh)
{
    RECT o = in;
    o.top -= o.top % 16;
    o.left -= o.left % 16;
    if (o.bottom % 16)
        o.bottom = (o.bottom / 16 + 1) * 16;
    if (o.right % 16)
        o.right = (o.right / 16 + 1) * 16;
    return WidenRoi(o, static_cast<LONG>(fw), static_cast<LONG>(fh), 368, 304);
}

RECT CDorelCV5::alignRoi(const RECT& rect)
{
    uint32_t w, h;
    fullSize(&w, &h);
    return AlignRoi16(rect, w, h);
}

void CDorelCV5::writeWindow(uint16_t w, uint16_t h, uint16_t x, uint16_t y)
{
    // Kept for setSpeed, which works out the frame's memory units from them later in this method.
    W = w;
    H = h;
    const bool bin = skipMode == 0;
    uint16_t xs, ys, xe, ye, xz, yz, r3040, r300A;
    switch (resIndex) {
    case 1:
        xs = 2 * x + 4, ys = 2 * y + 4, xe = 2 * w + 2 * x + 9, ye = 2 * h + 2 * y + 9, xz = w + 4, yz = h + 4;
        r3040 = static_cast<uint16_t>(0x40C3 | (bin ? 0x800 : 0)), r300A = h + 74, base = 3000;
        break;
    case 2:
        xs = 4 * x + 4, ys = 4 * y + 4, xe = 4 * w + 4 * x + 13, ye = 4 * h + 4 * y + 13, xz = w + 4, yz = h + 4;
        r3040 = static_cast<uint16_t>(0x41C7 | (bin ? 0x800 : 0)), r300A = h + 44, base = 1636;
        break;
    default:
        // The end addresses are inclusive: for w = 2592 at x = 0 the columns run from 4 to 2603,
        // which is 2600 columns, the w + 8 in xz. Any index other than 1 or 2 is handled as the
        // full resolution.
        xs = x + 4, ys = y + 4, xe = w + x + 11, ye = h + y + 11, xz = w + 8, yz = h + 8;
        r3040 = 0x4041, r300A = h + 148, base = w + 3288u;
        break;
    }
    const uint16_t seq[] = {0x0104, 0x0100, 0x0344, xs, 0x0348, xe, 0x0346, ys, 0x034A, ye,
                            0x034C, xz,     0x034E, yz, 0x3040, r3040, 0x300A, r300A, 0x0104, 0};
    sensorSeq(seq);
    writeFpgaReg(0xA200, static_cast<uint16_t>(w / 4));
    writeFpgaReg(0xA400, h);
    writeFpgaReg(0xA600, 0);
    writeFpgaReg(0xA800, 0);
    // setSpeed turns `base` into the line length L, and the exposure needs that L, so this order
    // is fixed.
    setSpeed(speed, 1);
    ExpoProcTime(1);
    DdrFlush();
}

void CDorelCV5::writeRoiRegs(const RECT* rect)
{
    const RECT r = regionOrFull(rect);
    writeWindow(static_cast<uint16_t>(r.right - r.left), static_cast<uint16_t>(r.bottom - r.top),
                static_cast<uint16_t>(r.left), static_cast<uint16_t>(r.top));
}

HRESULT CDorelCV5::start()
{
    // The FPGA must show its identity: a camera that does not is not started (its sensor
    // program could reach another device).
    bool seen = false;
    // Thirty reads with 30 ms after each miss, so a silent FPGA costs about 0.9 s plus the time of
    // the reads.
    for (int i = 0; i < 30 && !seen; ++i) {
        uint16_t v = 0;
        seen = SUCCEEDED(bReadFPGA(0xFFFF, &v)) && v == 0x521A;
        if (!seen)
            UsbSleep(30);
    }
    if (!seen) {
        if (LogErrorOn())
            LogMessage("%s: the FPGA did not answer", "DorelCV5");
        return kTransferFailed;
    }
    // Unlike the identity above, the version is optional: a failed read leaves fpgaVersion as it
    // was and the start goes on.
    uint16_t version = 0xFFFF;
    if (SUCCEEDED(bReadFPGA(0xFEFF, &version)))
        fpgaVersion = version;
    writeSensorReg(0x0103, 1);
    UsbSleep(100);
    HRESULT hr;
    if (FAILED(hr = sensorSeq(kCV5Pll)) || FAILED(hr = sensorSeq(kCV5Init)))
        return hr;
    writeRequest(0x22, 1, 0);
    DdrFlush();
    // Indexed by resolution like the two size tables below; an index above 2 falls back to the
    // full frame.
    static const uint16_t kBinning[3] = {2, 0, 1};
    const uint8_t r = resIndex > 2 ? 0 : resIndex;
    static const uint16_t kWidth[3] = {2592, 1296, 648}, kHeight[3] = {1944, 972, 486};
    writeWindow(kWidth[r], kHeight[r], 0, 0);
    writeFpgaReg(0x2000, kBinning[r]);
    UsbSleep(30);
    writeSensorReg(0x301A, 0x0002);
    UsbSleep(10);
    return writeSensorReg(0x301A, 0x0214);
}

HRESULT CDorelCV5::stop()
{
    const HRESULT hr = writeSensorReg(0x0103, 1);
    UsbSleep(100);
    return hr;
}

HRESULT CDorelCV5::still(unsigned index, int)
{
    // Nothing is restarted when the resolution stays the same. The other still methods here go
    // through their sequence regardless.
    if (index == resIndex)
        return S_OK;
    resIndex = static_cast<uint8_t>(index);
    bLegacyInit(4);
    // start writes 0x0103 and programs the sensor from the beginning. The exposure is sent again
    // by its writeWindow, the gain only by the next line.
    start();
    reapplyGain();
    bLegacyInit(3);
    return S_OK;
}

// ---- DorelB ----

CDorelB::CDorelB(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : CCmosPlain(id, cfg, model, p, *FindCmosModelRecord(kCode))
{
}

// The exposure is the distance from the shutter line to the frame's end, so frameLength - shutter
// equals the line count in both results. With L = 5220 and 1536 rows, F is 1681: 10000 us is 52
// lines and gives {1629, 1681}, while 1 s is 5172 lines and stretches the frame to {10, 5182}.
CCirraB::Timing CDorelB::TimingFor(uint32_t us, uint32_t L, uint8_t r, uint16_t height)
{
    uint32_t lines = 0;
    if (L) {
        const double v = static_cast<double>(us) * 27 / L + 0.5;
        lines = v > 4294967295.0 ? 0 : static_cast<uint32_t>(v);
    }
    if (lines < 1)
        lines = 1;
    const uint32_t F = (r == 1 ? 2u * height : height) + 145u;
    if (lines < F - 10)
        return {F - lines, F};
    // Adding 10 to a count of 0xFFFFFFF5 or more would reach or pass the 32-bit limit, so the
    // frame length stays at the maximum.
    return {10, lines >= 0xFFFFFFF5u ? 0xFFFFFFFFu : lines + 10};
}

HRESULT CDorelB::setExpoTime(uint32_t us)
{
    const CCirraB::Timing t = TimingFor(us, L, resIndex, H);
    const uint32_t S = t.shutter;
    // 0x3001 stays at 1 until the last row of the sequence, so the FPGA's frame length and the
    // sensor's shutter, which belong together, both change in between.
    writeSensorReg(0x3001, 1);
    writeFpgaReg(0x4000, static_cast<uint16_t>(t.frameLength >> 16));
    writeFpgaReg(0x5000, static_cast<uint16_t>(t.frameLength & 0xFFFF));
    const uint16_t seq[] = {0x301E, lo8(S), 0x301F, lo8(S >> 8), 0x3020, static_cast<uint16_t>((S >> 16) & 1), 0x3001, 0};
    return sensorSeq(seq);
}

uint16_t CDorelB::GainCode(uint16_t g)
{
    // Tenths of a decibel, cut to a whole number, with g in percent: 100 gives 0, 200 gives 60 and
    // 1000 gives 200.
    return static_cast<uint16_t>(static_cast<int32_t>(200 * std::log10(g * 0.01)));
}

HRESULT CDorelB::setExpoGain(uint16_t g)
{
    const uint16_t code = GainCode(g);
    const uint16_t seq[] = {0x3001, 1, 0x3014, lo8(code), 0x3015, static_cast<uint16_t>(code >> 8), 0x3001, 0};
    return sensorSeq(seq);
}

uint32_t CDorelB::LineLengthFor(uint16_t level, uint8_t r, uint16_t version)
{
    static const uint16_t kOld[3][2] = {{5220, 2200}, {2760, 1100}, {1380, 550}};
    static const uint16_t kNew[3][2] = {{5220, 2136}, {2672, 1068}, {1336, 544}};
    // Firmware 259 is the dividing line throughout this class: sequences, window rows and line
    // lengths must all come from the same side of it.
    const auto& t = version < 259 ? kOld : kNew;
    return t[level > 2 ? 2 : level][r == 1 ? 1 : 0];
}

HRESULT CDorelB::setSpeed(uint16_t level, uint8_t)
{
    writeFrameUnits(static_cast<uint32_t>(H) * (W / 8));
    L = LineLengthFor(level, resIndex, fpgaVersion);
    return writeFpgaReg(0x8000, static_cast<uint16_t>(L));
}

RECT CDorelB::alignRoi(const RECT& rect)
{
    uint32_t w, h;
    fullSize(&w, &h);
    return CDorelCV5::AlignRoi16(rect, w, h);
}

void CDorelB::writeRoiRegs(const RECT* rect)
{
    const RECT r = regionOrFull(rect);
    writeWindow(static_cast<uint16_t>(r.right - r.left), static_cast<uint16_t>(r.bottom - r.top),
                static_cast<uint16_t>(r.left), static_cast<uint16_t>(r.top));
}

void CDorelB::writeWindow(uint16_t w, uint16_t h, uint16_t x, uint16_t y)
{
    W = w;
    H = h;
    const bool old = fpgaVersion < 259;
    const bool r1 = resIndex == 1;
    const uint32_t a = r1 ? 2u * y + 8 : y + 8u;
    // The newer FPGA generation reads ten more rows. For 1024 x 768 at resolution 1, v is 1536 +
    // 10 = 1546 (0x60A), sent as 0x0A and 6.
    const uint32_t v = (r1 ? 2u * h : h) + (old ? 0 : 10);
    const uint32_t c = r1 ? 2u * x + 8 : x + 8u;
    const uint32_t e = r1 ? 2u * w : w;
    const uint16_t seq[] = {0x3001, 1,
                            0x3036, static_cast<uint16_t>(old ? 24 : 26),
                            0x3038, lo8(a), 0x3039, static_cast<uint16_t>((a >> 8) & 7),
                            0x303A, lo8(v), 0x303B, static_cast<uint16_t>((v >> 8) & 7),
                            0x303C, lo8(c), 0x303D, static_cast<uint16_t>((c >> 8) & 0xF),
                            0x303E, lo8(e), 0x303F, static_cast<uint16_t>((e >> 8) & 0xF)};
    sensorSeq(seq);
    writeFpgaReg(0xA200, static_cast<uint16_t>(w / 4));
    writeFpgaReg(0xA400, h);
    writeFpgaReg(0xA600, 0);
    writeFpgaReg(0xA800, static_cast<uint16_t>(old ? (r1 ? 6 : 12) : (r1 ? 15 : 27)));
    // Closed before ExpoProcTime, since setExpoTime opens and closes 0x3001 itself.
    writeSensorReg(0x3001, 0);
    setSpeed(speed, 1);
    ExpoProcTime(1);
    DdrFlush();
}

HRESULT CDorelB::writeResolution()
{
    sensorSeq(kBResolution);
    const bool r1 = resIndex == 1;
    writeWindow(r1 ? 1024 : 2048, r1 ? 768 : 1536, 0, 0);
    return writeFpgaReg(0x2000, r1 ? 2 : 0);
}

HRESULT CDorelB::PlbOpenStream()
{
    if (status != E_UNEXPECTED)
        return status;
    HRESULT hr = bOpenUSB(false, false);
    if (SUCCEEDED(hr)) {
        uint16_t v = 0;
        // Here a failed version read fails the open, where the shared class ignores it: this model
        // picks its sequences and line lengths by the version.
        hr = bReadFPGA(0xFEFF, &v);
        if (SUCCEEDED(hr))
            fpgaVersion = v;
    }
    status = FAILED(hr) ? hr : S_OK;
    hrOpen = status;
    return status;
}

HRESULT CDorelB::start()
{
    // The sensor must answer 9, 0 from 0x3016: a camera whose sensor does not is not started.
    static const uint8_t kId[] = {9, 0};
    // Polls every 30 ms and gives up after about 2 s.
    HRESULT hr = waitSensorId(0x3016, kId, 2, 30, false);
    if (FAILED(hr))
        return hr;
    writeSensorReg(0x3003, 1);
    UsbSleep(10);
    const bool old = fpgaVersion < 259;
    if (FAILED(hr = old ? sensorSeq(kBPreOld) : sensorSeq(kBPreNew)) || FAILED(hr = sensorSeq(kBInit)))
        return hr;
    writeRequest(0x22, 1, 0);
    if (FAILED(hr = sensorSeq(kBMode)))
        return hr;
    DdrFlush();
    writeResolution();
    if (FAILED(hr = old ? sensorSeq(kBPostOld) : sensorSeq(kBPostNew)))
        return hr;
    // Going to 0 and then to 0xFFFF is also how the still ends; stop leaves the register at 0.
    writeFpgaReg(0x0A00, 0);
    return writeFpgaReg(0x0A00, 0xFFFF);
}

HRESULT CDorelB::stop()
{
    writeFpgaReg(0x0A00, 0);
    writeFpgaReg(0x0A00, 0);
    const HRESULT hr = writeSensorReg(0x3003, 1);
    UsbSleep(10);
    return hr;
}

HRESULT CDorelB::still(unsigned index, int)
{
    // The sensor is not initialised again here, and the resolution rows leave the gain registers
    // 0x3014 and 0x3015 alone, so no reapplyGain is needed. writeWindow sends the exposure for the
    // new line length.
    resIndex = static_cast<uint8_t>(index);
    writeFpgaReg(0x0A00, 0);
    writeFpgaReg(0x0A00, 0);
    DdrFlush();
    UsbSleep(10);
    writeResolution();
    writeFpgaReg(0x0A00, 0);
    writeFpgaReg(0x0A00, 0xFFFF);
    UsbSleep(200);
    return S_OK;
}
