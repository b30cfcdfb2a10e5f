// The Elvan and Cirra cameras: their constants, sensor sequences and the operations in which they
// differ. Rows of a sensor sequence the camera's maker does not publish are not sent; the sensor
// keeps its power-up values there.
#include "sdk/models/elvan.h"

#include <cmath>
#include <cstring>

#include "sdk/core/log.h"
#include "sdk/device/format.h"

using platform::usb::UsbSleep;

namespace {

constexpr uint16_t P = 0xFFFF;  // pause row

// FindCmosModelRecord searches these rows by their first field. The constructors dereference its
// result without a test, so a camera class needs a row here whose code equals the kCode it passes
// up; a class without one would dereference null on construction.
const CmosModelRecord kRecords[] = {
    {"ElvanA", 18, 19, true, true, CmosReady::None, {0, 0}, false, CmosRead::Packet},
    {"ElvanAV2", 10, 11, false, false, CmosReady::None, {0, 0}, false, CmosRead::Whole},
    {"ElvanB", 10, 11, true, true, CmosReady::None, {0, 0}, false, CmosRead::Width128},
    {"ElvanC", 10, 11, true, true, CmosReady::None, {0, 0}, false, CmosRead::Width128},
    {"ElvanCV4", 10, 11, false, false, CmosReady::None, {0, 0}, false, CmosRead::TransferRegion},
    // CirraB has its own open (two FPGA generations).
    {"CirraB", 10, 11, false, false, CmosReady::None, {0, 0}, false, CmosRead::TransferRegion, 0x300},
    {"CirraA", 10, 11, false, false, CmosReady::FpgaStatus, {0x22, 0x5A}, true, CmosRead::TransferRegion, 0},
    {"DorelA", 10, 11, true, false, CmosReady::None, {0, 0}, false, CmosRead::Width128},
    {"DorelAV2", 10, 11, false, false, CmosReady::None, {0, 0}, false, CmosRead::TransferRegion},
    {"DorelB", 10, 11, false, false, CmosReady::None, {0, 0}, true, CmosRead::TransferRegion},
    {"DorelC", 10, 11, true, false, CmosReady::None, {0, 0}, false, CmosRead::Width128},
    {"DorelCV2", 10, 11, false, false, CmosReady::None, {0, 0}, false, CmosRead::TransferRegion},
    {"DorelCV4", 10, 11, false, false, CmosReady::None, {0, 0}, false, CmosRead::TransferRegion},
    {"DorelCV5", 10, 11, false, false, CmosReady::None, {0, 0}, false, CmosRead::TransferRegion},
};

// ElvanA.
const uint16_t kAStart[] = {0xF0, 0,    0x0D, 9,    P,    50,   0x0D, 41,   P,    50,   0x0D, 8,
                            P,    100,  0x30, 1024, 0x5F, 0,    0xF0, 1,    0x06, 16,   0x3A, 1536,
                            0x9B, 5634, 0x4C, 1,    0x4D, 1,    0xF0, 0,    0xC8, 40715};
// One row per resIndex 0 to 2, four register and value pairs each, hence the count of 8 words in
// start. The rows differ in the values of 0x20 (0, 12, 48) and 0x05 (388, 1028, 1348).
const uint16_t kAWindow[3][8] = {{0x03, 1024, 0x04, 1280, 0x20, 0, 0x05, 388},
                                 {0x03, 1024, 0x04, 1280, 0x20, 12, 0x05, 1028},
                                 {0x03, 1024, 0x04, 1280, 0x20, 48, 0x05, 1348}};

// ElvanAV2: the known rows of its init sequence, and the second sequence.
const uint16_t kAV2Init[] = {0x0103, 1, 0x0100, 0, 0x320C, 7, 0x320D, 8, 0x3E08, 3, 0x3E09, 16, 0x0100, 1};
const uint16_t kAV2Second[] = {0x3039, 69, 0x303A, 96,  P,      10,  0x3D01, 1,  0x3D08, 3,
                               0x3640, 0,  0x3641, 0,   0x3E03, 3,   0x3221, 0,  0x3900, 213,
                               0x3902, 69, 0x3907, 0,   0x3908, 0};

// ElvanB.
const uint16_t kBStart[] = {0x0A, 0x8000, 0x0D, 1,  P,    10,     0x0D, 0,  P,    10, 0x01,
                            21,   0x02,   33,   0x20, 0,  0x1E, 0x8040, 0x4E, 48, 0x49, 0};
// Whole-frame windows for resIndex 0 to 2, used by the still. Registers 0x03 and 0x04 hold sensor
// height and width minus one, and row 2 is trimmed to divide by 3: 1529 is 3 * 510 - 1 and 2039 is
// 3 * 680 - 1. The closing 0x0A value, 0x8002, is the one of speed row 0, which is why the still
// computes its exposures for speed 0.
const uint16_t kBWindow[3][14] = {
    {0x01, 20, 0x02, 32, 0x03, 1535, 0x04, 2047, 0x22, 0, 0x23, 0, 0x0A, 0x8002},
    {0x01, 20, 0x02, 32, 0x03, 1535, 0x04, 2047, 0x22, 17, 0x23, 17, 0x0A, 0x8002},
    {0x01, 22, 0x02, 36, 0x03, 1529, 0x04, 2039, 0x22, 34, 0x23, 34, 0x0A, 0x8002}};

// ElvanC.
const uint16_t kCStart[] = {0x0D, 1,  P,    30,     0x0D, 0,  P,    30,   0x10, 0x51, 0x11,
                            0x1001, 0x12, 3, P,   30,     0x10, 0x53, P,  10,   0x49, 0};
// Writes 1 and then 0 to 0x0D with a pause between, as the first rows of kCStart do with a longer
// pause.
const uint16_t kCStop[] = {0x0D, 1, P, 10, 0x0D, 0};

// ElvanCV4: the known rows of the bridge init, the sensor clock, the known rows of sensor init.
const uint16_t kCV4Bridge[] = {0x2708, 241, 0x2709, 255, 0x270A, 2, 0x2705, 0, 0x2706, 3,
                               0x276C, 1,   0x276C, 0,   0x376C, 1, 0x376C, 0};
const uint16_t kCV4Clock[] = {0x0300, 5, 0x0302, 1, 0x0304, 0x0303, 0x0306, 0x785D, 0x0308, 10, 0x030A, 1};
const uint16_t kCV4Init[] = {0x301A, 528, 0x3042, 0,  0x3044, 17792, 0x30EE, 4406,
                             0x301A, 528, 0x301E, 26, 0x301A, 536,   0x3120, 5};

// CirraB (FPGA port forms from version 0x300 on, direct sensor writes below).
const uint16_t kCBDirect[] = {0x305C, 24, 0x305D, 0, 0x305E, 32, 0x305F, 1, 0x315E, 26};
const uint16_t kCBDirect2[] = {0x3005, 1, 0x3046, 1, 0x3007, 64};
const uint16_t kCBDirect3[] = {0x3012, 100, 0x3013, 0, 0x300A, 0,   0x300B, 0,
                               0x300E, 240, 0x3129, 0, 0x317C, 0,   0x31EC, 14};
// The port form packs a sensor write into one FPGA write: the high byte of the value is the low
// byte of the sensor register and the low byte is the data. Port 0x1002 reaches registers 0x30xx
// and 0x1003 reaches 0x31xx. So 0x305C = 24 of kCBDirect becomes 0x1002, 0x5C18 here, and 0x315E =
// 26 becomes 0x1003, 0x5E1A.
const uint16_t kCBPort[] = {0x1002, 0x5C18, 0x1002, 0x5D00, 0x1002, 0x5E20, 0x1002, 0x5F01, 0x1003, 0x5E1A};
// The port counterpart of kCBDirect2 and kCBDirect3, without their 0x300A and 0x300B rows and with
// 0xE1 instead of 1 for 0x3046. Its 0x0912 row is a first value for 0x3009; start writes that
// register again from GetCG.
const uint16_t kCBPort2[] = {0x1002, 0x0501, 0x1002, 0x0EF0, 0x1003, 0x2900, 0x1003, 0x7C00, 0x1003, 0xEC0E,
                             0x1002, 0x46E1, 0x1002, 0x0740, 0x1002, 0x0912, 0x1002, 0x1264, 0x1002, 0x1300};

// CirraA (always the FPGA port).
const uint16_t kCAInit1[] = {0x1002, 0x5C2C, 0x1002, 0x5D00, 0x1002, 0x5E2C, 0x1002, 0x5F00, 0x1005,
                             0x8000, 0x1005, 0x811B, 0x1005, 0x8D3D, 0x1005, 0x8E01, P,      10};
const uint16_t kCAInit2[] = {0x1002, 0x0F00, 0x1002, 0x122C, 0x1002, 0x1301, 0x1002, 0x1609, 0x1002, 0x1DC2,
                             0x1004, 0x9800, 0x1004, 0x9A12, 0x1004, 0x9BF1, 0x1004, 0x9C0C};
// Sent last in CCirraA::start, after the window. Its 0x1002, 0 row is the port form of sensor
// register 0x3000 = 0, so settings that must precede that write belong in the earlier sequences.
const uint16_t kCAInit3[] = {0x0200, 1, 0x1002, 0x5467, 0x1002, 0x0A00, 0x1002, 0x0B00, 0x1002, 0x0EF0, 0x1002, 0, P, 10};
const uint16_t kCARes0[] = {0x1002, 0x0501, 0x1002, 0x0600, 0x1002, 0x0741};
// The skip and bin sequences write the same three sensor registers and differ in two of them:
// 0x3005 is 1 for skip and 0 for bin, 0x3006 is 0x33 for skip and 0x22 for bin. Both start and
// setModeFlag choose between them, so a change here affects both.
const uint16_t kCARes1Skip[] = {0x1002, 0x0501, 0x1002, 0x0633, 0x1002, 0x0701};
const uint16_t kCARes1Bin[] = {0x1002, 0x0500, 0x1002, 0x0622, 0x1002, 0x0701};

uint16_t lo8(uint32_t v) { return static_cast<uint16_t>(v & 0xFF); }

}  // namespace

// Returns a pointer into the static table, so the caller must not free it and it stays valid for
// the life of the program. An unknown code gives null.
const CmosModelRecord* FindCmosModelRecord(const char* code)
{
    for (const auto& s : kRecords)
        if (std::strcmp(s.code, code) == 0)
            return &s;
    return nullptr;
}

// Turns a time into a line count, t * num / L, rounded to nearest by adding half of L before the
// division. With t = 10000, num = 24 and L = 3352 the exact value is 71.6 and the result 72. A
// zero L, or a count that does not fit 32 bits, gives 0, so callers that need at least one line
// must raise it themselves.
uint32_t RoundedLines(uint64_t t, uint64_t num, uint64_t L)
{
    if (L == 0)
        return 0;
    const uint64_t q = (t * num + L / 2) / L;
    return q > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(q);
}

// ---- ElvanA ----

CElvanA::CElvanA(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : CCmosPlain(id, cfg, model, p, *FindCmosModelRecord(kCode))
{
}

// A line lasts 1676 units at speed 1 and 3352 otherwise, at 24 units per microsecond. For 10000 us
// that is 143 lines at speed 1 and 72 at speed 0.
uint32_t CElvanA::LinesFor(uint32_t us, uint16_t speed) { return RoundedLines(us, 24, speed == 1 ? 1676 : 3352); }

HRESULT CElvanA::setExpoTime(uint32_t us)
{
    // kAStart sets 0xF0 to 1 for part of its rows and back to 0 afterwards. The shutter, gain,
    // window and stop writes set it to 0 first, so that they do not depend on what was written
    // before them.
    writeSensorReg(0xF0, 0);
    return writeSensorReg(0x09, static_cast<uint16_t>(LinesFor(us, speed)));
}

uint16_t CElvanA::GainCode(uint16_t x)
{
    // A gain of 100 becomes 44, the neutral code. Values up to 127 are sent as they are, while
    // larger ones are coded in steps of 2 and then 4: a gain of 400 gives v = 176 and the code 128
    // + 88 = 216. A v of 0 or above 511 falls back to 44.
    const uint32_t v = static_cast<uint32_t>(x) * 44 / 100;
    if (v >= 1 && v <= 127)
        return static_cast<uint16_t>(v);
    if (v >= 128 && v <= 255)
        return static_cast<uint16_t>(128 + v / 2);
    if (v >= 256 && v <= 511)
        return static_cast<uint16_t>(384 + v / 4);
    return 44;
}

HRESULT CElvanA::setExpoGain(uint16_t g)
{
    const uint16_t c0 = GainCode(g);
    // The second and third channels get 1.41 and 1.38 times the gain, scaled before the coding
    // because the code is not linear. A gain of 100 gives the codes 44, 62 and 60, and c0 goes to
    // both 0x2B and 0x2E.
    const uint16_t c1 = GainCode(static_cast<uint16_t>(g * 141u / 100));
    const uint16_t c2 = GainCode(static_cast<uint16_t>(g * 138u / 100));
    const uint16_t seq[] = {0xF0, 0, 0x2B, c0, 0x2C, c1, 0x2D, c2, 0x2E, c0};
    return sensorSeq(seq);
}

HRESULT CElvanA::setSpeed(uint16_t level, uint8_t)
{
    // The speed goes out as a vendor request, not as a sensor register, and has two settings:
    // level 0 sends 2 and any other level 3. The exposure depends on the speed as well, through
    // the line length in LinesFor.
    return VenReq(VenReqSetup{0, 0x0A, 0, static_cast<uint16_t>(level ? 3 : 2), 0}, nullptr, 0, nullptr, true);
}

HRESULT CElvanA::start()
{
    HRESULT hr = sensorSeq(kAStart);
    if (FAILED(hr))
        return hr;
    writeSensorReg(0xF0, 0);
    writeSensorReg(0x01, 8);
    // The table has three rows, so a resIndex above 2 leaves the window registers as they are
    // instead of reading past its end.
    if (resIndex < 3 && FAILED(hr = writeSensorRegSeq(kAWindow[resIndex], 8)))
        return hr;
    setSpeed(speed, 1);
    // The pause lies between the speed request and bLegacyInit(3), which comes last, once
    // sequence, window and speed are set.
    UsbSleep(400);
    return bLegacyInit(3);
}

HRESULT CElvanA::stop()
{
    writeSensorReg(0xF0, 0);
    return writeSensorReg(0x0D, 1);
}

// ---- ElvanAV2 ----

CElvanAV2::CElvanAV2(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : CCmosPlain(id, cfg, model, p, *FindCmosModelRecord(kCode))
{
}

// Finds shutter lines, frame length and line length for a time, at 48 units per microsecond. A
// zero line length, or a count that does not fit 32 bits, gives the shortest setting: 6 lines in a
// frame of 1000. For 1000000 us and H = 6000 the count is 8000, which becomes 4000 lines of length
// 12000 in a frame of 4006.
CElvanAV2::Exposure CElvanAV2::ExposureFor(uint32_t us, uint32_t H)
{
    Exposure e{6, 1000, H};
    if (H == 0)
        return e;
    const uint64_t q = (static_cast<uint64_t>(us) * 48 + H / 2) / H;
    if (q > 0xFFFFFFFFull || (q & 0xFFFF) < 6)
        return e;
    uint16_t lines = static_cast<uint16_t>(q);
    uint32_t length = H;
    // setExpoTime splits the count over 0x3E01 (upper 8 bits) and the high half of 0x3E02 (lower 4
    // bits), so it must fit 12 bits. Halving the lines while doubling their length keeps the
    // exposure time, apart from a lost odd line.
    while (lines > 4095) {
        lines >>= 1;
        length *= 2;
    }
    e.lines = lines;
    e.lineLength = length;
    // The frame stays at least 6 lines longer than the shutter and never shorter than 1000. The
    // two cases meet at 994 lines, where 994 + 6 is 1000.
    e.frameLength = lines <= 994 ? 1000 : static_cast<uint16_t>(lines + 6);
    return e;
}

HRESULT CElvanAV2::setExpoTime(uint32_t us)
{
    const Exposure e = ExposureFor(us, baseLineLength);
    // ExposureFor starts from the base length each time, so a short exposure after a long one also
    // differs here and brings the line length back. writtenLineLength must follow each write of
    // 0x320C and 0x320D, or that return would be missed.
    if (e.lineLength != writtenLineLength) {
        writeSensorReg(0x320C, static_cast<uint16_t>((e.lineLength >> 8) & 0xFF));
        writeSensorReg(0x320D, lo8(e.lineLength));
        writtenLineLength = e.lineLength;
    }
    const uint16_t seq[] = {0x3E01, lo8(e.lines >> 4), 0x3E02, static_cast<uint16_t>((e.lines & 0xF) << 4),
                            0x320E, static_cast<uint16_t>(e.frameLength >> 8), 0x320F, lo8(e.frameLength)};
    return sensorSeq(seq);
}

HRESULT CElvanAV2::setExpoGain(uint16_t g)
{
    // A gain of 100 becomes 16. The high byte goes to 0x3E08 and the low byte to 0x3E09, so a gain
    // of 2000 gives 320 and is sent as 1 and 64.
    const uint32_t c = g * 16u / 100;
    const uint16_t seq[] = {0x3E08, static_cast<uint16_t>(c >> 8), 0x3E09, lo8(c)};
    return sensorSeq(seq);
}

HRESULT CElvanAV2::setSpeed(uint16_t level, uint8_t)
{
    // Level 1 gives 4200, level 2 gives 3000 and other levels 6000. Both fields are set together
    // because the registers written below now hold the base length; setExpoTime then rewrites them
    // only when it has to stretch the line.
    baseLineLength = writtenLineLength = level == 1 ? 4200 : level == 2 ? 3000 : 6000;
    writeSensorReg(0x320C, static_cast<uint16_t>(baseLineLength >> 8));
    return writeSensorReg(0x320D, lo8(baseLineLength));
}

HRESULT CElvanAV2::start()
{
    // stop writes this same register with the same value, so start sends the init, timing and
    // speed again in full. The pause after it comes before the first sequence.
    writeSensorReg(0x0103, 1);
    UsbSleep(10);
    HRESULT hr = sensorSeq(kAV2Init);
    if (SUCCEEDED(hr))
        hr = sensorSeq(kAV2Second);
    if (FAILED(hr))
        return hr;
    // The height is 720 at resIndex 1 and 960 otherwise, split into high and low byte below. The
    // width beside it is fixed: 5 and 0 in 0x3208 and 0x3209 make 1280.
    const uint16_t h = resIndex == 1 ? 720 : 960;
    const uint16_t timing[] = {0x3208, 5,      0x3209, 0,      0x320A, static_cast<uint16_t>(h >> 8), 0x320B,
                               lo8(h), 0x3210, 0,      0x3211, 3,      0x3212, 0, 0x3213, 3};
    sensorSeq(timing);
    setSpeed(speed, 1);
    return writeSensorReg(0x3228, 0);
}

HRESULT CElvanAV2::stop()
{
    const HRESULT hr = writeSensorReg(0x0103, 1);
    UsbSleep(10);
    return hr;
}

// ---- ElvanB ----

const CElvanB::SpeedRow CElvanB::kSpeedRows[6] = {
    {0x8002, 899, 100, 349, 150},  {0x8001, 1299, 150, 449, 200}, {0x8001, 899, 100, 349, 150},
    {0x8000, 1299, 200, 549, 250}, {0x8000, 1099, 150, 449, 200}, {0x8000, 899, 100, 349, 150}};

// The code picks the record, so a derived camera such as DorelA passes its own and gets its own
// row of kRecords.
CElvanB::CElvanB(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p,
                 const char* code)
    : CCmosPlain(id, cfg, model, p, *FindCmosModelRecord(code))
{
}

// A line lasts blanking + width + k units but not less than a minimum per resolution, times 4 at
// speed 0 and times 2 at speeds 1 and 2. These factors go with the 0x0A values 0x8002, 0x8001 and
// 0x8000 in kSpeedRows. For r = 0, s = 0, blanking 899 and width 2048 a line is 3316 * 4 = 13264
// units, so 10000 us at 48 units each gives 36 lines.
uint32_t CElvanB::LinesFor(uint32_t us, uint8_t r, uint16_t s, uint16_t blanking, uint16_t width)
{
    const uint32_t k = r == 0 ? 369 : r == 1 ? 695 : 1013;
    const uint32_t minimum = r == 0 ? 647 : r == 1 ? 1305 : 1947;
    uint32_t f = std::max<uint32_t>(blanking + k + width, minimum);
    if (s == 0)
        f *= 4;
    else if (s <= 2)
        f *= 2;
    return RoundedLines(us, 48, f);
}

HRESULT CElvanB::setExpoTime(uint32_t us)
{
    // blanking and outputWidth must describe what the sensor was last given; writeRoiRegs and
    // writeWindow store them along with their register writes.
    return writeSensorReg(0x09, static_cast<uint16_t>(LinesFor(us, resIndex, speed, blanking, outputWidth)));
}

uint16_t CElvanB::GainValue(uint16_t g)
{
    // A gain of 100 becomes 15. Values to 63 are sent as they are and 64 to 127 in steps of 2, so
    // a gain of 500 gives v = 75 and the code 64 + 37 = 101. A v of 0 or above 127 falls back to
    // 15, and 256 is added to the code in each case.
    const uint32_t v = g * 15u / 100;
    uint32_t code = 15;
    if (v >= 1 && v <= 63)
        code = v;
    else if (v >= 64 && v <= 127)
        code = 64 + v / 2;
    return static_cast<uint16_t>(code + 256);
}

HRESULT CElvanB::setExpoGain(uint16_t g)
{
    const uint16_t c = GainValue(g);
    const uint16_t seq[] = {0x2B, c, 0x2C, c, 0x2D, c, 0x2E, c};
    return sensorSeq(seq);
}

// Writes no register. It stores the level and marks the region, and writeRoiRegs later sends the
// speed's 0x0A value and blanking together with the window. An unchanged level without force
// returns S_FALSE and leaves roiPending alone.
HRESULT CElvanB::PlbSetSpeed(uint16_t level, uint8_t force)
{
    if (!force && level == speed)
        return S_FALSE;
    speed = level;
    roiPending = 1;
    return S_OK;
}

// Grows the region outward to whole steps: rows to even numbers, columns to 1, 2 or 6 by
// resolution. At r = 2 a region from 100 to 700 becomes 96 to 702.
RECT CElvanB::AlignRoi(const RECT& in, uint8_t r)
{
    RECT o = in;
    if (o.top & 1)
        --o.top;
    if (o.bottom & 1)
        ++o.bottom;
    const LONG step = r == 1 ? 2 : r == 2 ? 6 : 1;
    o.left -= o.left % step;
    if (o.right % step)
        o.right += step - o.right % step;
    return o;
}

RECT CElvanB::alignRoi(const RECT& rect) { return AlignRoi(rect, resIndex); }

void CElvanB::writeRoiRegs(const RECT* rect)
{
    const RECT r = regionOrFull(rect);
    const uint16_t w = static_cast<uint16_t>(r.right - r.left), h = static_cast<uint16_t>(r.bottom - r.top);
    const uint8_t ri = resIndex > 2 ? 0 : resIndex;
    // The region is in output pixels and the sensor counts its own, so positions and sizes are
    // multiplied by 1, 2 or 3 before the offsets are added. At resIndex 1 a 640 x 480 region at
    // left 100, top 50 gives 0x01 = 120, 0x02 = 232, 0x03 = 959 and 0x04 = 1279.
    const uint16_t f = static_cast<uint16_t>(ri + 1);
    static const uint16_t kTopOff[3] = {20, 20, 22}, kLeftOff[3] = {32, 32, 36}, kMode[3] = {0, 17, 34};
    const uint16_t seq[] = {0x01, static_cast<uint16_t>(f * r.top + kTopOff[ri]),
                            0x02, static_cast<uint16_t>(f * r.left + kLeftOff[ri]),
                            0x03, static_cast<uint16_t>(f * h - 1),
                            0x04, static_cast<uint16_t>(f * w - 1),
                            0x22, kMode[ri],
                            0x23, kMode[ri]};
    sensorSeq(seq);
    // speedRows is read through a member, so a derived camera can have its own table, which must
    // also have six rows. A speed above 5 uses the last one.
    const SpeedRow& row = speedRows[speed < 6 ? speed : 5];
    writeSensorReg(0x0A, row.r0A);
    const uint16_t hb = ri == 0 ? row.h0 : row.h1, vb = ri == 0 ? row.v0 : row.v1;
    writeSensorReg(0x05, hb);
    writeSensorReg(0x06, vb);
    // Both are stored before ExpoProcTime, because setExpoTime derives the line length from them.
    // The other way round, the shutter would be computed for the previous window.
    blanking = hb;
    outputWidth = w;
    ExpoProcTime(1);
}

// Sets the whole frame for a still and ignores the region and the current speed: the blanking
// pairs 899/100 and 349/150 are those of speed row 0. blanking and outputWidth are stored for the
// shutter counts that follow.
HRESULT CElvanB::writeWindow()
{
    if (resIndex < 3)
        writeSensorRegSeq(kBWindow[resIndex], 14);
    static const uint16_t kH[3] = {899, 349, 349}, kV[3] = {100, 150, 150}, kW[3] = {2048, 1024, 680};
    const uint16_t h = resIndex < 3 ? kH[resIndex] : 0, v = resIndex < 3 ? kV[resIndex] : 0;
    writeSensorReg(0x05, h);
    const HRESULT hr = writeSensorReg(0x06, v);
    blanking = h;
    outputWidth = resIndex < 3 ? kW[resIndex] : 0;
    return hr;
}

HRESULT CElvanB::start()
{
    const HRESULT hr = sensorSeq(kBStart);
    if (FAILED(hr))
        return hr;
    // The region (the whole frame unless one is set) with the speed's blanking.
    RECT r = roiRect;
    writeRoiRegs(&r);
    roiPending = 0;
    return S_OK;
}

HRESULT CElvanB::stop() { return writeSensorReg(0x0D, 1); }

// Entering a still writes the whole-frame window and the still exposures at speed 0. Leaving
// writes no window here: the forced PlbSetSpeed marks the region, and its next write restores
// window, speed and blanking. resIndex is set first because writeWindow and LinesFor both read it.
HRESULT CElvanB::still(unsigned index, int entering)
{
    resIndex = static_cast<uint8_t>(index);
    UsbSleep(10);
    if (entering) {
        writeWindow();
        UsbSleep(5);
        forStillExposures([this](uint32_t us) {
            writeSensorReg(0x09, static_cast<uint16_t>(LinesFor(us, resIndex, 0, blanking, outputWidth)));
        });
        writeSensorReg(0x0B, 1);
    } else {
        // The level is the current one, so without force the call would return S_FALSE and the
        // region would not be marked.
        PlbSetSpeed(speed, 1);
    }
    UsbSleep(20);
    return S_OK;
}

// ---- ElvanC ----

const CElvanC::Clocks CElvanC::kClocks = {
    {{24, 28, 28}, {28, 30, 30}, {16, 20, 22}, {18, 22, 24}, {21, 24, 26}, {24, 28, 30}, {20, 28, 30}},
    {24, 24, 12, 12, 12, 12, 8},
    468,
    {640, 1860},
    {500, 1680},
    false};

CElvanC::CElvanC(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p,
                 const char* code)
    : CCmosPlain(id, cfg, model, p, *FindCmosModelRecord(code))
{
}

// Clock units per microsecond, 12 * M / N, for the M and N that setSpeed programs for the same
// level and resolution. Level 0 at full resolution gives 12 * 24 / 24 = 12 and level 6 gives 12 *
// 20 / 8 = 30. A level above 6 gives 0, which in turn makes the line count 0.
uint32_t CElvanC::ClockFactor(const Clocks& c, uint16_t s, uint8_t r)
{
    if (s > 6)
        return 0;
    const uint8_t col = r > 2 ? 0 : r;
    return 12u * c.M[s][col] / c.N[s];
}

// A line is the width plus twice the blanking. With factor 12, B = 468 and W = 2048 that is 2984
// units, so 10000 us gives 40 lines.
uint32_t CElvanC::LinesFor(uint32_t us, uint32_t factor, uint32_t B, uint32_t W)
{
    return RoundedLines(us, factor, 2ull * B + W);
}

// The speed is a parameter because the still computes its exposures for speed 0 while the member
// keeps the live level. Bits 16 to 19 of the count reach 0x08 only if the camera's clocks have
// shutterHigh; otherwise 0 is written there and the low 16 bits alone are used.
HRESULT CElvanC::writeShutter(uint32_t us, uint16_t s)
{
    const uint32_t lines = LinesFor(us, ClockFactor(*clocks, s, resIndex), B, W);
    writeSensorReg(0x08, clocks->shutterHigh ? static_cast<uint16_t>((lines >> 16) & 0xF) : 0);
    return writeSensorReg(0x09, static_cast<uint16_t>(lines));
}

HRESULT CElvanC::setExpoTime(uint32_t us) { return writeShutter(us, speed); }

// A gain of 100 becomes 12. Values from 8 to 63 are sent as they are, from 64 to the caller's
// upper limit in steps of 2 (a gain of 600 gives v = 72 and the code 100), and a v outside that
// range falls back to 12.
uint16_t GainCode12(uint16_t x, uint32_t upper)
{
    const uint32_t v = x * 12u / 100;
    if (v >= 8 && v <= 63)
        return static_cast<uint16_t>(v);
    if (v >= 64 && v <= upper)
        return static_cast<uint16_t>(64 + v / 2);
    return 12;
}

// Green gets the gain itself and the other two channels 1.41 and 1.42 times it, scaled before the
// coding. A gain of 100 gives 268, 272 and 273, with 256 added to each code.
ChannelGains ChannelGains12(uint16_t g, uint32_t upper)
{
    return {static_cast<uint16_t>(GainCode12(g, upper) + 256),
            static_cast<uint16_t>(GainCode12(static_cast<uint16_t>(g * 141u / 100), upper) + 256),
            static_cast<uint16_t>(GainCode12(static_cast<uint16_t>(g * 142u / 100), upper) + 256)};
}

HRESULT CElvanC::setExpoGain(uint16_t g)
{
    const ChannelGains c = ChannelGains12(g, 119);
    const uint16_t seq[] = {0x2B, c.green, 0x2C, c.blue, 0x2D, c.red, 0x2E, c.green};
    return sensorSeq(seq);
}

HRESULT CElvanC::setSpeed(uint16_t level, uint8_t)
{
    // Levels above 6 keep M = 16 and N = 4, the same clock that kCStart programs (0x1001 and 3).
    uint16_t M = 16, N = 4;
    if (level <= 6) {
        M = clocks->M[level][resIndex > 2 ? 0 : resIndex];
        N = clocks->N[level];
    }
    // M goes into the high byte of 0x11 and N - 1 into 0x12, so level 0 at full resolution sends
    // 0x1801 and 23. The writes stand between 0x10 = 0x51 and 0x10 = 0x53 with a pause before the
    // latter, in the same order as in kCStart.
    const uint16_t seq[] = {0x10, 0x51, 0x11, static_cast<uint16_t>(M * 256 + 1), 0x12, static_cast<uint16_t>(N - 1),
                            P,    30,   0x10, 0x53};
    return sensorSeq(seq);
}

// Chooses offsets, blanking and mode for a resolution. Binning takes the second blanking value,
// which is the longer one in kClocks (1860 against 640 at resolution 1), and adds 0x10 or 0x30 to
// the skip mode. Since blanking is part of the line length, switching between skip and bin also
// changes the shutter count.
CElvanC::WindowRow CElvanC::WindowFor(const Clocks& c, uint8_t r, bool skip)
{
    switch (r) {
    case 1: return {66, 32, c.blank1[skip ? 0 : 1], static_cast<uint16_t>(skip ? 1 : 0x11)};
    case 2: return {66, 32, c.blank2[skip ? 0 : 1], static_cast<uint16_t>(skip ? 3 : 0x33)};
    default: return {54, 16, c.blank0, 0};
    }
}

HRESULT CElvanC::writeWindow()
{
    const WindowRow row = WindowFor(*clocks, resIndex, skipMode != 0);
    uint32_t w, h;
    fullSize(&w, &h);
    const uint16_t f = resIndex == 1 ? 2 : resIndex == 2 ? 4 : 1;
    const uint16_t seq[] = {0x01, row.r01, 0x02, row.r02, 0x03, static_cast<uint16_t>(f * h - 1),
                            0x04, static_cast<uint16_t>(f * w - 1), 0x22, row.mode, 0x23, row.mode, 0x05, row.B};
    const HRESULT hr = sensorSeq(seq);
    // LinesFor uses the output width and the blanking of the window in force, so both are stored
    // here for the exposures computed later. W is not multiplied by f as the register value is.
    W = w;
    B = row.B;
    return hr;
}

void CElvanC::setModeFlag(uint8_t skip)
{
    if (resIndex == 0)
        return;  // no bin or skip at full resolution: mode 0, B unchanged
    // Uses the argument and not the skipMode member to pick the row. The new blanking changes the
    // line length, so B is updated before ExpoProcTime.
    const WindowRow row = WindowFor(*clocks, resIndex, skip != 0);
    writeSensorReg(0x22, row.mode);
    writeSensorReg(0x23, row.mode);
    writeSensorReg(0x05, row.B);
    B = row.B;
    ExpoProcTime(1);
}

RECT CElvanC::alignRoi(const RECT& in)
{
    RECT o = in;
    if (o.top & 1)
        --o.top;
    if (o.bottom & 1)
        ++o.bottom;
    // The column steps are 2, 4 and 8 by resolution, and the region grows outward: at resIndex 2,
    // 100 to 700 becomes 96 to 704.
    const LONG step = resIndex == 1 ? 4 : resIndex == 2 ? 8 : 2;
    o.left -= o.left % step;
    if (o.right % step)
        o.right += step - o.right % step;
    return o;
}

void CElvanC::writeRoiRegs(const RECT* rect)
{
    if (resIndex > 2)
        return;
    const RECT r = regionOrFull(rect);
    const uint16_t w = static_cast<uint16_t>(r.right - r.left), h = static_cast<uint16_t>(r.bottom - r.top);
    const uint16_t f = resIndex == 1 ? 2 : resIndex == 2 ? 4 : 1;
    const WindowRow row = WindowFor(*clocks, resIndex, skipMode != 0);
    // Positions and sizes are scaled from output to sensor pixels by f, and the row's offsets are
    // added after the scaling. A whole-frame region at 0, 0 therefore gives the same registers as
    // writeWindow.
    const uint16_t seq[] = {0x01, static_cast<uint16_t>(f * r.top + row.r01),
                            0x02, static_cast<uint16_t>(f * r.left + row.r02),
                            0x03, static_cast<uint16_t>(f * h - 1),
                            0x04, static_cast<uint16_t>(f * w - 1),
                            0x22, row.mode, 0x23, row.mode, 0x05, row.B};
    sensorSeq(seq);
    W = w;
    ExpoProcTime(1);
}

HRESULT CElvanC::start()
{
    const HRESULT hr = sensorSeq(kCStart);
    if (FAILED(hr))
        return hr;
    writeWindow();
    setSpeed(speed, 1);
    // Product 0x6510 has a sensor of other colours than the model table's matrix.
    if (productId() == 0x6510 && std::strcmp(rec.code, kCode) == 0) {
        // The condition above also compares the record's code, so a derived camera such as DorelC
        // does not take this matrix even with the same product id.
        static const double kMatrix[9] = {2.05365,   -1.15287, 0.0992214, -0.420908, 1.83723,
                                          -0.41632, -0.180996, -1.2638,   2.4448};
        std::memcpy(colorMatrixSrc, kMatrix, sizeof(kMatrix));
        ApplyColorMatrix();
        // The flag is cleared before the call, so a later start does not apply the initial white
        // balance gain a second time.
        if (useInitWbGain) {
            useInitWbGain = false;
            ApplyInitWbGain();
        }
    }
    return S_OK;
}

HRESULT CElvanC::stop() { return sensorSeq(kCStop); }

// The window is written in both directions, since resIndex changes on entering and on leaving.
// Entering also sets the clock of level 0 and computes the exposures for it without touching the
// speed member, so leaving can return to that level with a forced PlbSetSpeed.
HRESULT CElvanC::still(unsigned index, int entering)
{
    resIndex = static_cast<uint8_t>(index);
    UsbSleep(10);
    writeWindow();
    if (entering) {
        setSpeed(0, 1);
        forStillExposures([this](uint32_t us) { writeShutter(us, 0); });
    } else {
        PlbSetSpeed(speed, 1);
    }
    return writeSensorReg(0x0B, 1);
}

// ---- ElvanCV4 ----

CElvanCV4::CElvanCV4(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p,
                     const char* code)
    : CCmosBridge(id, cfg, model, p, *FindCmosModelRecord(code))
{
}

// The code has two ranges that meet at 200. Up to there it is 8192 plus sixteenths or so of the
// part above 1, so 100 gives 8192, 150 gives 8200 and 200 gives 8208. Above 200 the gain in 32nds
// is shifted by 7 bits and 16 added: 300 gives 96 * 128 + 16 = 12304. CDorelCV5 uses this function
// too.
uint16_t CElvanCV4::GainValue(uint16_t g)
{
    const float x = g * 0.01f;
    if (g > 200)
        return static_cast<uint16_t>(static_cast<int32_t>(x * 32) * 128 + 16);
    if (g == 200)
        return 8208;
    return static_cast<uint16_t>(8192 + static_cast<int32_t>((x - 1) * 16.666666f));
}

HRESULT CElvanCV4::setExpoGain(uint16_t g) { return writeSensorReg(0x305E, GainValue(g)); }

// The factors are 4.4, 2.8 and 2.2 of the base, multiplied before the division by 10 to keep whole
// numbers: a base of 3000 gives 13200, 8400 and 6600.
uint32_t CElvanCV4::LineLengthFor(uint16_t level, uint32_t base)
{
    return base * (level == 0 ? 44 : level == 1 ? 28 : 22) / 10;
}

HRESULT CElvanCV4::setSpeed(uint16_t level, uint8_t)
{
    L = LineLengthFor(level, B);
    return writeSensorReg(0x300C, static_cast<uint16_t>(L));
}

// lineLength goes both in and out. While the count does not fit the 16-bit shutter register, the
// lines are halved and the length doubled, which keeps the time. For 10000000 us at 13200 the
// count of 144943 becomes 36235 and the length 52800. A zero length returns 0 lines.
uint32_t CElvanCV4::LinesFor(uint32_t us, uint32_t* lineLength)
{
    if (*lineLength == 0)
        return 0;
    double v = us * 191.325 / *lineLength;
    uint64_t lines = v >= 1.8e19 ? 0xFFFFFFFFull : static_cast<uint64_t>(v);
    while (lines > 0xFFFF) {
        lines >>= 1;
        *lineLength *= 2;
    }
    return static_cast<uint32_t>(lines);
}

HRESULT CElvanCV4::setExpoTime(uint32_t us)
{
    uint32_t length = L;
    const uint32_t lines = LinesFor(us, &length);
    if (length != L) {
        // The stretched length is kept in L and is the starting point of the next exposure;
        // setSpeed is what computes it from B again.
        L = length;
        writeSensorReg(0x300C, static_cast<uint16_t>(L));
    }
    return writeSensorReg(0x3012, static_cast<uint16_t>(lines));
}

// Writes nothing itself. The mode bits depend on skipMode in writeWindow, which runs when the
// marked region is written.
void CElvanCV4::setModeFlag(uint8_t) { roiPending = 1; }

RECT CElvanCV4::AlignRoi(const RECT& in, uint32_t fw, uint32_t fh)
{
    RECT o = in;
    if (o.top & 1)
        --o.top;
    if (o.bottom & 1)
        ++o.bottom;
    o.left -= o.left % 8;
    if (o.right % 8)
        o.right += 8 - o.right % 8;
    // Tested after the rounding: an all-zero rectangle stands for the whole frame and skips the
    // minimum size below.
    if (!o.left && !o.top && !o.right && !o.bottom)
        return RECT{0, 0, static_cast<LONG>(fw), static_cast<LONG>(fh)};
    const LONG W = static_cast<LONG>(fw), H = static_cast<LONG>(fh);
    if (o.right - o.left < 320 || (!o.left && !o.right)) {
        // A region under the minimum is widened towards the side with more free columns. In a
        // frame 4000 wide, 100 to 200 is first rounded to 96 to 200 and then becomes 96 to 416.
        // The rows below follow the same rule with 32.
        if (o.left < W - o.right)
            o.right = o.left + 320;
        else
            o.left = o.right - 320;
    }
    if (o.bottom - o.top < 32) {
        if (o.top < H - o.bottom)
            o.bottom = o.top + 32;
        else
            o.top = o.bottom - 32;
    }
    return o;
}

RECT CElvanCV4::alignRoi(const RECT& rect)
{
    uint32_t w, h;
    fullSize(&w, &h);
    return AlignRoi(rect, w, h);
}

HRESULT CElvanCV4::waitBridgeReady()
{
    static const uint8_t kId[] = {0x04, 0x57};
    return waitSensorId(0, kId, 2, 100, true);
}

// The parameters come as size and offset per axis, unlike writeWindow's w, h, x, y. Each value is
// split over two 8-bit registers, low byte first: 4000 gives 0xA0 in 0x2724 and 0x0F in 0x2725.
HRESULT CElvanCV4::writeBridgeWindow(uint16_t w, uint16_t xs, uint16_t h, uint16_t ys)
{
    const uint16_t seq[] = {0x2710, 0x73,     0x2720, lo8(xs), 0x2721, static_cast<uint16_t>(xs >> 8),
                            0x2722, lo8(ys),  0x2723, static_cast<uint16_t>(ys >> 8),
                            0x2724, lo8(w),   0x2725, static_cast<uint16_t>(w >> 8),
                            0x2726, lo8(h),   0x2727, static_cast<uint16_t>(h >> 8)};
    return bridgeSeq(seq, std::size(seq));
}

// The steps depend on each other, so the first failure ends the sequence and is returned. The wait
// for the sensor comes last, which lets startSensor and applyRegion stop before they write any
// sensor register.
HRESULT CElvanCV4::bridgeInit(uint16_t w, uint16_t h)
{
    HRESULT hr = Set2630Format(w, h);
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = bLegacyInit(2)))
        return hr;
    hr = bridgeSeq(kCV4Bridge, std::size(kCV4Bridge));
    if (FAILED(hr))
        return hr;
    return waitBridgeReady();
}

HRESULT CElvanCV4::sensorInit()
{
    writeSensorReg(0x0103, 1);
    UsbSleep(100);
    HRESULT hr = sensorSeq(kCV4Clock);
    if (SUCCEEDED(hr))
        hr = sensorSeq(kCV4Init);
    return hr;
}

// Sets the window for the current resolution, scaled by 1, 2 or 4 sensor pixels per output pixel,
// and the base line length B that belongs to it. The sensor sends a border around the picture and
// the bridge cuts it off: xz is w + 8 with step 4 at full resolution, and w + 4 with step 2
// otherwise. xz, yz and step must therefore change together.
HRESULT CElvanCV4::writeWindow(uint16_t w, uint16_t h, uint16_t x, uint16_t y)
{
    uint16_t xs, ys, xe, ye, xz, yz, r3040, r300A, step;
    switch (resIndex) {
    case 1:
        xs = 2 * x + 4, ys = 2 * y + 4, xe = 2 * w + 2 * x + 9, ye = 2 * h + 2 * y + 9, xz = w + 4, yz = h + 4;
        r3040 = static_cast<uint16_t>(0x40C3 | (skipMode ? 0 : 0x800)), r300A = h + 74, B = 3000, step = 2;
        break;
    case 2:
        xs = 4 * x + 4, ys = 4 * y + 4, xe = 4 * w + 4 * x + 13, ye = 4 * h + 4 * y + 13, xz = w + 4, yz = h + 4;
        r3040 = static_cast<uint16_t>(0x41C7 | (skipMode ? 0 : 0x800)), r300A = h + 44, B = 1636, step = 2;
        break;
    default:
        xs = x + 4, ys = y + 4, xe = x + w + 11, ye = y + h + 11, xz = w + 8, yz = h + 8;
        r3040 = 0x4041, r300A = h + 148, B = w + 3288u, step = 4;
        break;
    }
    // The two writes to 0x0104, 0x0100 first and 0 last, enclose the window rows, so new window
    // rows belong between them.
    const uint16_t seq[] = {0x0104, 0x0100, 0x0344, xs, 0x0348, xe, 0x0346, ys, 0x034A, ye,
                            0x034C, xz,     0x034E, yz, 0x3040, r3040, 0x300A, r300A, 0x0104, 0};
    HRESULT hr = sensorSeq(seq);
    writeBridgeWindow(w, step, h, step);
    // B was chosen above, so L has to be derived from it again even though the level is the same.
    setSpeed(speed, 1);
    return hr;
}

HRESULT CElvanCV4::startSensor()
{
    uint32_t w, h;
    fullSize(&w, &h);
    HRESULT hr = bridgeInit(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = sensorInit()))
        return hr;
    writeWindow(static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, 0);
    // Comes after the window. kCV4Init leaves 0x301A at 536 and this raises it to 540, as
    // applyRegion does at its end.
    return writeSensorReg(0x301A, 540);
}

HRESULT CElvanCV4::applyRegion(const RECT& rect)
{
    const RECT r = regionOrFull(&rect);
    uint32_t fw, fh;
    fullSize(&fw, &fh);
    const uint16_t w = static_cast<uint16_t>(r.right - r.left), h = static_cast<uint16_t>(r.bottom - r.top);
    const HRESULT hr = bridgeInit(w, h);
    if (FAILED(hr))
        return hr;
    sensorInit();
    // The horizontal position is counted from the right edge: in a frame 4000 wide, a region from
    // 100 to 740 is written with x = 4000 - 740 = 3260. The top is used as it is.
    writeWindow(w, h, static_cast<uint16_t>(fw - r.right), static_cast<uint16_t>(r.top));
    writeSensorReg(0x301A, 540);
    return S_OK;
}

void CElvanCV4::writeRoiRegs(const RECT* rect)
{
    // A region change initialises bridge and sensor again, because the bridge format contains the
    // size. The whole change stands between bLegacyInit(4) and bLegacyInit(3), on the failure path
    // as well.
    bLegacyInit(4);
    const HRESULT hr = applyRegion(rect ? *rect : RECT{});
    if (FAILED(hr)) {
        // The bridge did not come back: the change is reported, and the stream restarts on the
        // region it had (roiRect still holds it).
        if (LogErrorOn())
            LogMessage("%s: region not applied, 0x%08x", "writeRoiRegs", static_cast<unsigned>(hr));
        regionFailure_ = hr;
        applyRegion(roiRect);
    }
    // sensorInit has written the sensor's start sequence again, so the gain set before has to be
    // sent once more.
    reapplyGain();
    bLegacyInit(3);
}

HRESULT CElvanCV4::bWriteRoi(const RECT* rect)
{
    // writeRoiRegs returns nothing, so it passes a failure through regionFailure_. The member is
    // cleared first, or an old failure would be reported for a new region, and the previous
    // rectangle is kept so that roiRect can again match what the sensor was restarted on.
    regionFailure_ = S_OK;
    const RECT previous = roiRect;
    const HRESULT hr = CCmosBridge::bWriteRoi(rect);
    if (FAILED(regionFailure_)) {
        roiRect = previous;
        return regionFailure_;
    }
    return hr;
}

HRESULT CElvanCV4::still(unsigned index, int)
{
    resIndex = static_cast<uint8_t>(index);
    bLegacyInit(4);
    const HRESULT hr = startSensor();
    reapplyGain();
    bLegacyInit(3);
    return hr;
}

// ---- Cirra models: common pieces ----

namespace {

// The frame-length register pair and shutter of the Cirra sensors, through the FPGA port.
template <class Cam>
HRESULT WritePortExposure(Cam& cam, uint32_t S, uint32_t V)
{
    // Port form of the direct writes in CCirraB::setExpoTime. The first and last rows write 1 and
    // 0 to sensor register 0x3001 and enclose the rest, so shutter and frame length change as a
    // pair. S is sent as 8 + 8 + 1 bits and V as two 16-bit halves: S = 624 and V = 1125 give
    // 0x2070, 0x2102, 0x2200, then 0 and 1125.
    const uint16_t seq[] = {0x1002, 0x0101,
                            0x1002, static_cast<uint16_t>(0x2000 | (S & 0xFF)),
                            0x1002, static_cast<uint16_t>(0x2100 | ((S >> 8) & 0xFF)),
                            0x1002, static_cast<uint16_t>(0x2200 | ((S >> 16) & 1)),
                            0x4000, static_cast<uint16_t>(V >> 16),
                            0x5000, static_cast<uint16_t>(V & 0xFFFF),
                            0x1002, 0x0100};
    return cam.fpgaSeq(seq);
}

// Trigger on the newer FPGA (also CirraA's): 0xFFFF runs free, another count triggers, 0 stops
// and flushes the frame memory.
template <class Cam>
HRESULT PortTrigger(Cam& cam, uint16_t count)
{
    HRESULT hr;
    if (count == 0xFFFF)
        return cam.writeFpgaReg(0x0A00, 0xFFFF);
    if (count) {
        // The count register passes through 0 before the new count, as it does in CCirraB's path
        // for the older FPGA.
        if (FAILED(hr = cam.writeFpgaReg(0x0A00, 0)))
            return hr;
        return cam.writeFpgaReg(0x0A00, count);
    }
    cam.bLegacyInit(0);
    UsbSleep(10);
    if (FAILED(hr = cam.writeFpgaReg(0x0A00, 0)))
        return hr;
    if (FAILED(hr = cam.DdrFlush()))
        return hr;
    cam.bLegacyInit(3);
    UsbSleep(10);
    return S_OK;
}

}  // namespace

// ---- CirraB ----

CCirraB::CCirraB(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : CCmosPlain(id, cfg, model, p, *FindCmosModelRecord(kCode))
{
}

// The shutter value counts back from the end of the frame, and frameLength - shutter is lines + 1
// in both cases. With H = 1080, 500 lines give {624, 1125} in the normal frame, while 2000 lines
// no longer fit and stretch the frame to {7, 2008}. The frame length is held at the 32-bit maximum
// instead of wrapping.
CCirraB::Timing CCirraB::TimingFor(uint32_t lines, uint32_t H)
{
    if (lines < H + 38)
        return {H + 44 - lines, H + 45};
    return {7, lines >= 0xFFFFFFF7u ? 0xFFFFFFFFu : lines + 8};
}

HRESULT CCirraB::setExpoTime(uint32_t us)
{
    uint32_t lines;
    if (fpgaVersion < 0x300) {
        const double v = std::trunc(us * 66.5 / L + 0.5);
        lines = v > 4294967295.0 ? 0 : static_cast<uint32_t>(v);
    } else {
        lines = RoundedLines(us, 27, L);
    }
    // RoundedLines and the branch above give 0 for a very short time and for an overflow; both end
    // up as one line.
    if (lines == 0)
        lines = 1;
    const Timing t = TimingFor(lines, H);
    if (fpgaVersion >= 0x300)
        return WritePortExposure(*this, t.shutter, t.frameLength);
    // 0x3001 is 1 during the shutter and frame-length writes and 0 after them, the direct form of
    // what WritePortExposure does.
    writeSensorReg(0x3001, 1);
    writeSensorReg(0x3020, lo8(t.shutter));
    writeSensorReg(0x3021, lo8(t.shutter >> 8));
    writeSensorReg(0x3022, static_cast<uint16_t>((t.shutter >> 16) & 1));
    writeFpgaReg(0x4000, static_cast<uint16_t>(t.frameLength >> 16));
    writeFpgaReg(0x5000, static_cast<uint16_t>(t.frameLength & 0xFFFF));
    return writeSensorReg(0x3001, 0);
}

HRESULT CCirraB::setExpoGain(uint16_t g)
{
    // The code counts steps of 0.3 dB: a gain of 200 is about 6 dB and gives 20, a gain of 1000
    // gives 66. The largest 16-bit gain gives 187, so adding the code to 0x1400 cannot spill into
    // the register byte of the port value.
    const auto x = static_cast<uint16_t>(static_cast<int32_t>(std::log10(g * 0.01) * 66.666667));
    if (fpgaVersion < 0x300)
        return writeSensorReg(0x3014, x);
    return writeFpgaReg(0x1002, static_cast<uint16_t>(0x1400 + x));
}

HRESULT CCirraB::setSpeed(uint16_t level, uint8_t)
{
    if (fpgaVersion >= 0x300) {
        // The frame size comes from the window in force, so writeWindow must store Wd and H before
        // it calls this.
        writeFrameUnits((Wd / 4) * H);
        L = level == 0 ? 2600 : level == 1 ? 1950 : level == 2 ? 1340 : 3400;
    } else {
        L = level == 0 ? 6800 : level == 1 ? 5100 : 3400;
    }
    // Samples of the higher depth take twice the line length. L is also the divisor in
    // setExpoTime, so a change of depth or speed changes the line count for the same time.
    if (highBitDepth())
        L *= 2;
    return writeFpgaReg(0x8000, static_cast<uint16_t>(L));
}

RECT CCirraB::AlignRoi(const RECT& in, uint32_t step)
{
    RECT o = in;
    const LONG s = static_cast<LONG>(step);
    // The remainder is made non-negative first, so negative edges also round down: with a step of
    // 16, -5 becomes -16. The minimum sizes 368 and 304 used below are multiples of 16, so
    // widening keeps an edge aligned for that step.
    auto down = [s](LONG v) { return v - ((v % s) + s) % s; };
    auto up = [s, &down](LONG v) { return down(v) == v ? v : down(v) + s; };
    o.left = down(o.left), o.top = down(o.top), o.right = up(o.right), o.bottom = up(o.bottom);
    if (!o.left && !o.top && !o.right && !o.bottom)
        return RECT{0, 0, 1920, 1080};
    if (o.left || o.right) {
        if (o.right - o.left < 368) {
            if (o.left < 1920 - o.right)
                o.right = o.left + 368;
            else
                o.left = o.right - 368;
        }
    } else {
        o.right = o.left + 368;
    }
    if (o.bottom - o.top < 304) {
        if (o.top < 1080 - o.bottom)
            o.bottom = o.top + 304;
        else
            o.top = o.bottom - 304;
    }
    return o;
}

HRESULT CCirraB::trigger(uint16_t count)
{
    if (fpgaVersion >= 0x300)
        return PortTrigger(*this, count);
    writeFpgaReg(0x0A00, 0);
    return writeFpgaReg(0x0A00, count);
}

void CCirraB::applyTriggerMode()
{
    if (fpgaVersion < 0x300) {
        // 0xFFFF lets the camera run free, while trigger mode stops it with 0 and leaves it
        // waiting for a count.
        trigger(triggerMode ? 0 : 0xFFFF);
        UsbSleep(20);
    } else {
        bLegacyInit(0);
        UsbSleep(10);
        trigger(triggerMode ? 0 : 0xFFFF);
        DdrFlush();
        bLegacyInit(3);
    }
    writeRequest(0x2A, 0, 0);
    UsbSleep(30);
}

HRESULT CCirraB::writeWindow(uint16_t w, uint16_t h, uint16_t x, uint16_t y)
{
    // Stored before any register is written: setSpeed at the end computes the frame units from
    // both, and setExpoTime needs H for the frame length.
    Wd = w;
    H = h;
    const uint16_t yy = static_cast<uint16_t>(y + 8), xx = static_cast<uint16_t>(x + 12);
    // Four values, each as a low byte and 3 high bits, for the sensor registers 0x303C to 0x3043
    // in that order. A 1920 x 1080 window at 0, 0 gives 8, 0, 0x38, 4, 12, 0, 0x80, 7.
    const uint16_t v[8] = {lo8(yy), static_cast<uint16_t>((yy >> 8) & 7), lo8(h), static_cast<uint16_t>((h >> 8) & 7),
                           lo8(xx), static_cast<uint16_t>((xx >> 8) & 7), lo8(w), static_cast<uint16_t>((w >> 8) & 7)};
    HRESULT hr;
    if (fpgaVersion < 0x300) {
        uint16_t seq[16];
        for (int i = 0; i < 8; ++i)
            seq[2 * i] = static_cast<uint16_t>(0x303C + i), seq[2 * i + 1] = v[i];
        hr = sensorSeq(seq);
        writeFpgaReg(0x8200, w);
        writeFpgaReg(0x8400, h);
        writeFpgaReg(0x8600, 0);
        writeFpgaReg(0x8800, 13);
        setSpeed(speed, 1);
        return hr;
    }
    uint16_t seq[24];
    // The same eight writes in port form: the third one, 0x303E = 0x38, becomes 0x1002, 0x3E38.
    // They fill 16 words and the FPGA's own four pairs take the last 8 of the 24.
    for (int i = 0; i < 8; ++i)
        seq[2 * i] = 0x1002, seq[2 * i + 1] = static_cast<uint16_t>(((0x3C + i) << 8) | v[i]);
    const uint16_t tail[] = {0xA200, static_cast<uint16_t>(w >> 2), 0xA400, h, 0xA600, 1, 0xA800, 13};
    std::memcpy(seq + 16, tail, sizeof(tail));
    hr = fpgaSeq(seq);
    setSpeed(speed, 1);
    DdrFlush();
    return hr;
}

HRESULT CCirraB::PlbOpenStream()
{
    // E_UNEXPECTED marks a stream not opened yet. Any other status is the result of an earlier
    // open, good or bad, and is returned without opening again.
    if (status != E_UNEXPECTED)
        return status;
    HRESULT hr = bOpenUSB(false, false);
    if (SUCCEEDED(hr)) {
        if (productId() == 0x1367) {
            // The version is read for this product id alone; for others, or when the read fails,
            // fpgaVersion keeps its value. It has to be settled here because it decides how the
            // sensor is asked below and which register path the other methods take.
            uint16_t v = 0;
            if (SUCCEEDED(bReadFPGA(0xFEFF, &v)))
                fpgaVersion = v;
        }
        hr = kTransferFailed;
        // Up to 30 tries with a pause before each. The newer FPGA must answer 0x32, 0x7A with a
        // third byte of 8; the older path reads sensor register 0x301E and expects 0xB2, 0. With
        // no match the open ends with kTransferFailed.
        for (int i = 0; i < 30 && FAILED(hr); ++i) {
            UsbSleep(50);
            uint8_t b[4] = {};
            uint32_t got = 0;
            if (fpgaVersion >= 0x300) {
                if (SUCCEEDED(VenReq(VenReqSetup{1, 0x0C, 0, 0xFFFF, 0}, b, 4, &got, true)) && got >= 3) {
                    if (b[2] != 8) {
                        if (LogErrorOn())
                            LogMessage("%s: err, 0x%02hhx", "bReadFPGA", b[0]);
                    } else if (b[0] == 0x32 && b[1] == 0x7A) {
                        hr = S_OK;
                    }
                }
            } else if (SUCCEEDED(VenReq(VenReqSetup{1, sensorIdA(), 0, 0x301E, 0}, b, 3, &got, true)) && got >= 2 &&
                       b[0] == 0xB2 && b[1] == 0) {
                hr = S_OK;
            }
        }
    }
    status = FAILED(hr) ? hr : S_OK;
    hrOpen = status;
    return status;
}

RECT CCirraA::alignRoi(const RECT& rect) { return AlignRoi(rect, fpgaVersion, resIndex); }

RECT CCirraA::AlignRoi(const RECT& in, uint16_t fpgaVersion, uint8_t resolution)
{
    RECT o = in;
    // The older FPGA needs even rows and columns in multiples of 4; from version 0x300 on, all
    // edges are multiples of 16. Both grow the region outward.
    if (fpgaVersion < 0x300) {
        if (o.top & 1)
            --o.top;
        if (o.bottom & 1)
            ++o.bottom;
        o.left -= o.left % 4;
        if (o.right % 4)
            o.right += 4 - o.right % 4;
    } else {
        o.left -= o.left % 16, o.top -= o.top % 16;
        if (o.right % 16)
            o.right += 16 - o.right % 16;
        if (o.bottom % 16)
            o.bottom += 16 - o.bottom % 16;
    }
    // Resolution 1 gets the rounding alone. The whole-frame default and the 320 x 120 minimum
    // below are written for the 1280 x 960 frame.
    if (resolution == 1)
        return o;
    if (!o.left && !o.top && !o.right && !o.bottom)
        return RECT{0, 0, 1280, 960};
    if ((!o.left && !o.right) || o.right - o.left < 320) {
        if (o.left < 1280 - o.right)
            o.right = o.left + 320;
        else
            o.left = o.right - 320;
    }
    if (o.bottom - o.top < 120) {
        if (o.top < 960 - o.bottom)
            o.bottom = o.top + 120;
        else
            o.top = o.bottom - 120;
    }
    return o;
}

void CCirraA::writeRoiRegs(const RECT* rect)
{
    const RECT r = regionOrFull(rect);
    writeWindow(static_cast<uint16_t>(r.right - r.left), static_cast<uint16_t>(r.bottom - r.top),
                static_cast<uint16_t>(r.left), static_cast<uint16_t>(r.top));
}

void CCirraB::writeRoiRegs(const RECT* rect)
{
    const RECT r = regionOrFull(rect);
    writeWindow(static_cast<uint16_t>(r.right - r.left), static_cast<uint16_t>(r.bottom - r.top),
                static_cast<uint16_t>(r.left), static_cast<uint16_t>(r.top));
}

HRESULT CCirraB::setBlackLevel(uint16_t v)
{
    // At the lower depth the level is multiplied by 16, and 9 bits of the result are sent, 8 in
    // one register and 1 in the next. A level of 31 becomes 496 and goes out as 0x0AF0 and 0x0B01.
    const uint16_t level = highBitDepth() ? v : static_cast<uint16_t>(v << 4);
    if (fpgaVersion >= 0x300) {
        const uint16_t seq[] = {0x1002, 0x0101, 0x1002, static_cast<uint16_t>(0x0A00 | lo8(level)),
                                0x1002, static_cast<uint16_t>(0x0B00 | ((level >> 8) & 1)), 0x1002, 0x0100};
        return fpgaSeq(seq);
    }
    const uint16_t seq[] = {0x3001, 1, 0x300A, lo8(level), 0x300B, static_cast<uint16_t>((level >> 8) & 1), 0x3001, 0};
    return sensorSeq(seq);
}

HRESULT CCirraA::setBlackLevel(uint16_t v)
{
    const uint16_t level = highBitDepth() ? v : static_cast<uint16_t>(v << 4);
    const uint16_t seq[] = {0x1002, 0x0101, 0x1002, static_cast<uint16_t>(0x0A00 | lo8(level)),
                            0x1002, static_cast<uint16_t>(0x0B00 | ((level >> 8) & 1)), 0x1002, 0x0100};
    return fpgaSeq(seq);
}

HRESULT CCirraB::setCG(uint8_t on)
{
    if (fpgaVersion < 0x300)
        return writeSensorReg(0x3009, on ? 18 : 2);
    return writeFpgaReg(0x1002, GetCG() ? 0x0912 : 0x0902);
}

HRESULT CCirraA::setCG(uint8_t)
{
    const bool cg = GetCG() != 0;
    // The value goes to sensor register 0x3009. Its 0x10 bit carries the gain mode and its low
    // digit the resolution, 1 at resIndex 1 and 2 otherwise, the same pair that start builds from
    // 2305 and 2306 plus 16.
    return writeFpgaReg(0x1002, resIndex == 1 ? (cg ? 0x0911 : 0x0901) : (cg ? 0x0912 : 0x0902));
}

// The sample depth: the newer FPGA takes request 0x22 (the old format off, the new on).
void CCirraB::onPixelFormatBegin(uint8_t format)
{
    if (fpgaVersion < 0x300) {
        writeFpgaReg(0x0200, format);
    } else {
        writeRequest(0x22, 0, static_cast<uint16_t>(format ^ 1));
        UsbSleep(10);
        writeRequest(0x22, 1, format);
    }
    // The line length doubles with the depth, so it has to be written again; the level itself has
    // not changed, hence the force.
    PlbSetSpeed(speed, 1);
}

void CCirraA::onPixelFormatBegin(uint8_t format)
{
    writeRequest(0x22, 0, static_cast<uint16_t>(format ^ 1));
    UsbSleep(10);
    writeRequest(0x22, 1, format);
    PlbSetSpeed(speed, 1);
}

HRESULT CirraGuide(CCmosPlain& cam, uint32_t direction, uint32_t duration)
{
    uint8_t code = 0;
    // Twice the duration, / 30, must fit the request's 16 bits: a longer pulse is refused.
    if (!ST4RequestCode(direction, &code) || uint64_t{duration} * 2 / 30 > 0xFFFF)
        return E_INVALIDARG;
    // The request carries twice the duration as a quotient and a remainder by 30: a duration of
    // 100 gives 200 and is sent as 6 and 20. The check above also ensures that the doubling cannot
    // overflow 32 bits.
    const uint32_t v = 2 * duration;
    return cam.writeRequest(code, static_cast<uint16_t>(v / 30),
                            static_cast<uint16_t>(v % 30));
}

HRESULT CCirraB::readFpgaVersion(uint16_t* out)
{
    if (fpgaVersion < 0x300)
        return E_NOTIMPL;
    if (!out)
        return E_POINTER;
    *out = fpgaVersion;
    return S_OK;
}

HRESULT CCirraB::start()
{
    const bool hb = highBitDepth();
    if (fpgaVersion < 0x300) {
        // The same write that stop makes, here before the register sequences; on the port it is
        // 0x1002, 0x0301.
        writeSensorReg(0x3003, 1);
    } else {
        writeRequest(0x22, 1, hb ? 1 : 0);
        writeFpgaReg(0x1002, 0x0301);
    }
    UsbSleep(10);
    HRESULT hr;
    if (fpgaVersion < 0x300) {
        if (FAILED(hr = sensorSeq(kCBDirect)) || FAILED(hr = sensorSeq(kCBDirect2)))
            return hr;
        writeSensorReg(0x3009, GetCG() ? 18 : 2);
        if (FAILED(hr = sensorSeq(kCBDirect3)))
            return hr;
        writeFpgaReg(0x0200, hb ? 1 : 0);
        writeWindow(1920, 1080, 0, 0);
        writeSensorReg(0x3000, 0);
    } else {
        // Port form of sensor register 0x3000 = 1. It stays so during the sequences and the
        // window, and the matching 0 follows the window.
        writeFpgaReg(0x1002, 1);
        if (FAILED(hr = fpgaSeq(kCBPort)) || FAILED(hr = fpgaSeq(kCBPort2)))
            return hr;
        writeFpgaReg(0x1002, GetCG() ? 0x0912 : 0x0902);
        writeWindow(1920, 1080, 0, 0);
        writeFpgaReg(0x1002, 0);
    }
    UsbSleep(30);
    DdrFlush();
    // A first run at a fixed 10000 us: the camera runs free for a pause of 600 and is stopped with
    // 0. It goes on running only without trigger mode, so in trigger mode the start ends with the
    // camera idle.
    setExpoTime(10000);
    trigger(0xFFFF);
    UsbSleep(600);
    trigger(0);
    if (!triggerMode)
        trigger(0xFFFF);
    return S_OK;
}

HRESULT CCirraB::stop()
{
    const HRESULT hr = fpgaVersion < 0x300 ? writeSensorReg(0x3003, 1) : writeFpgaReg(0x1002, 0x0301);
    UsbSleep(10);
    return hr;
}

// ---- CirraA ----

CCirraA::CCirraA(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : CCmosPlain(id, cfg, model, p, *FindCmosModelRecord(kCode))
{
}

uint32_t CCirraA::LineLengthFor(uint16_t level, uint8_t r, bool skip, bool hb)
{
    static const uint16_t kTable[3][3][2] = {
        {{1800, 3600}, {1620, 2800}, {900, 1800}},
        {{1200, 2400}, {1230, 1400}, {600, 1200}},
        {{900, 1800}, {820, 900}, {450, 900}},
    };
    // The columns are full resolution, bin and skip, and the last index is the depth. Level 1
    // binned gives 1230, or 1400 at the higher depth. Skip matters at resolution 1 only, and
    // levels above 2 use the last row.
    const int col = r == 1 ? (skip ? 2 : 1) : 0;
    return kTable[level > 2 ? 2 : level][col][hb ? 1 : 0];
}

// As in CCirraB the shutter counts back from the frame end, but here frameLength - shutter is
// exactly lines. With H = 960 the frame is 1000, so 400 lines give {600, 1000}, and 2000 lines
// stretch it to {8, 2008}. At resolution 1 the normal frame is 550 whatever the window height.
CCirraB::Timing CCirraA::TimingFor(uint32_t lines, uint8_t r, uint32_t H)
{
    const uint32_t V = r == 1 ? 550 : H + 40;
    if (lines < V - 7)
        return {V - lines, V};
    return {8, lines >= 0xFFFFFFF7u ? 0xFFFFFFFFu : lines + 8};
}

HRESULT CCirraA::setExpoTime(uint32_t us)
{
    const double v = std::trunc(us * 27.0 / L + 0.5);
    uint32_t lines = v > 4294967295.0 ? 0 : static_cast<uint32_t>(v);
    if (lines == 0)
        lines = 1;
    const CCirraB::Timing t = TimingFor(lines, resIndex, H);
    return WritePortExposure(*this, t.shutter, t.frameLength);
}

uint16_t CCirraA::GainValue(uint16_t g)
{
    // The code counts steps of 0.1 dB, so a gain of 200 gives 60. The largest 16-bit gain gives
    // 563, which fits the 8 + 2 bits that setExpoGain sends.
    return static_cast<uint16_t>(static_cast<int32_t>(std::log10(g * 0.01) * 200));
}

HRESULT CCirraA::setExpoGain(uint16_t g)
{
    const uint16_t b = GainValue(g);
    const uint16_t seq[] = {0x1002, 0x0101, 0x1002, static_cast<uint16_t>(0x1400 | (b & 0xFF)),
                            0x1002, static_cast<uint16_t>(0x1500 | ((b >> 8) & 3)), 0x1002, 0x0100};
    return fpgaSeq(seq);
}

HRESULT CCirraA::setSpeed(uint16_t level, uint8_t)
{
    if (fpgaVersion >= 0x300)
        writeFrameUnits((Wd / 4) * H);
    L = LineLengthFor(level, resIndex, skipMode != 0, highBitDepth());
    return writeFpgaReg(0x8000, static_cast<uint16_t>(L));
}

HRESULT CCirraA::trigger(uint16_t count) { return PortTrigger(*this, count); }

void CCirraA::applyTriggerMode()
{
    bLegacyInit(0);
    UsbSleep(10);
    trigger(triggerMode ? 0 : 0xFFFF);
    DdrFlush();
    bLegacyInit(3);
    writeRequest(0x2A, 0, 0);
    UsbSleep(30);
}

void CCirraA::setModeFlag(uint8_t skip)
{
    bLegacyInit(0);
    if (resIndex != 0)
        SelectResolution();
    writeFpgaReg(0x1002, 1);
    if (skip)
        fpgaSeq(kCARes1Skip);
    else
        fpgaSeq(kCARes1Bin);
    writeFpgaReg(0x1002, GetCG() ? 0x0911 : 0x0901);
    writeFpgaReg(0x1002, 0x44D1);
    writeFpgaReg(0x1002, 0);
    UsbSleep(50);
    // LineLengthFor has separate columns for skip and bin, so the line length must be set again
    // although the level is the same.
    PlbSetSpeed(speed, 1);
    bLegacyInit(3);
}

HRESULT CCirraA::writeWindow(uint16_t w, uint16_t h, uint16_t x, uint16_t y)
{
    Wd = w;
    H = h;
    HRESULT hr = S_OK;
    // At resolution 1 the FPGA alone cuts out the region, through its offsets in 0xA600 and
    // 0xA800, and the sensor's window registers are not written. Otherwise the sensor does the
    // cutting and the FPGA offsets stay at 4 and 18.
    if (resIndex == 1) {
        writeFpgaReg(0xA200, static_cast<uint16_t>(w >> 1));
        writeFpgaReg(0xA400, h);
        writeFpgaReg(0xA600, static_cast<uint16_t>(x / 2 + 4));
        hr = writeFpgaReg(0xA800, static_cast<uint16_t>(y + 13));
    } else {
        // The sensor window is 8 rows and 32 columns larger than the picture. For 1280 x 960 at 0,
        // 0 the height 968 goes out as 0x3AC8 and 0x3B03, and the width 1312 as 0x3E20 and 0x3F05.
        const uint16_t y8 = static_cast<uint16_t>(y + 8), h8 = static_cast<uint16_t>(h + 8),
                       w32 = static_cast<uint16_t>(w + 32);
        const uint16_t seq[] = {0x1002, 0x3610,
                                0x1002, static_cast<uint16_t>(0x3800 | lo8(y8)),
                                0x1002, static_cast<uint16_t>(0x3900 | ((y8 >> 8) & 3)),
                                0x1002, static_cast<uint16_t>(0x3A00 | lo8(h8)),
                                0x1002, static_cast<uint16_t>(0x3B00 | ((h8 >> 8) & 3)),
                                0x1002, static_cast<uint16_t>(0x3C00 | lo8(x)),
                                0x1002, static_cast<uint16_t>(0x3D00 | ((x >> 8) & 7)),
                                0x1002, static_cast<uint16_t>(0x3E00 | lo8(w32)),
                                0x1002, static_cast<uint16_t>(0x3F00 | ((w32 >> 8) & 7)),
                                0xA200, static_cast<uint16_t>(w >> 1), 0xA400, h, 0xA600, 4, 0xA800, 18};
        hr = fpgaSeq(seq);
    }
    setSpeed(speed, 1);
    DdrFlush();
    return hr;
}

HRESULT CCirraA::start()
{
    UsbSleep(50);
    writeRequest(0x22, 1, highBitDepth() ? 1 : 0);
    writeFpgaReg(0x1002, 0x0301);
    UsbSleep(10);
    HRESULT hr;
    if (FAILED(hr = fpgaSeq(kCAInit1)) || FAILED(hr = fpgaSeq(kCAInit2)))
        return hr;
    // A resIndex above 1 has no resolution sequence here, so these registers and the window are
    // left as they are.
    if (resIndex <= 1) {
        uint16_t c;
        if (resIndex == 0) {
            fpgaSeq(kCARes0);
            c = 2306;
        } else {
            if (skipMode)
                fpgaSeq(kCARes1Skip);
            else
                fpgaSeq(kCARes1Bin);
            c = 2305;
        }
        writeFpgaReg(0x1002, static_cast<uint16_t>(GetCG() ? c + 16 : c));
        writeFpgaReg(0x1002, 0x44D1);
        uint32_t w, h;
        fullSize(&w, &h);
        writeWindow(static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, 0);
    }
    if (FAILED(hr = fpgaSeq(kCAInit3)))
        return hr;
    DdrFlush();
    // As in CCirraB, with a shorter pause: a free run at 10000 us, a stop, and then running on
    // unless trigger mode is set. The final sequence and the flush of the frame memory come before
    // it.
    setExpoTime(10000);
    trigger(0xFFFF);
    UsbSleep(100);
    trigger(0);
    if (!triggerMode)
        trigger(0xFFFF);
    return S_OK;
}

HRESULT CCirraA::stop()
{
    // Port form of sensor register 0x3003 = 1, which start also writes before its sequences.
    const HRESULT hr = writeFpgaReg(0x1002, 0x0301);
    UsbSleep(10);
    return hr;
}
