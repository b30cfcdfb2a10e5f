// AsterB and AsterC: exposure, gain, speed, start, stop and AsterC's still mode switch, and the
// sensor sequences. Only the rows of the sequences that are known are sent; the rest of each
// sensor table is the camera's power-up state.
#include "sdk/models/aster_bc.h"

#include <cmath>

#include "platform/usb/usb_clock.h"
#include "sdk/core/log.h"

using platform::usb::UsbSleep;

namespace {

// AsterB (request 0x26 pairs).
const RegPair kBLineSetup[] = {{0x3061, 0xA1}, {0x3062, 0}, {0x316C, 0x20}, {0x316D, 0x09}, {0x3170, 0x61},
                               {0x3171, 0x20}};
const RegPair kBSensorSetup[] = {{0x3012, 14}, {0x3013, 1}, {0x309D, 130}, {0x309F, 1},
                                 {0x3337, 27}, {0x333C, 1}, {0x333D, 3}};
// Sets 0x3000 to 1; kBStreamOn clears it again, so this table has to go out before that one.
const RegPair kBMode[] = {{0x3000, 1}, {0x3005, 3}, {0x3009, 1},   {0x3007, 2},   {0x300A, 0},
                          {0x300B, 0}, {0x3130, 137}, {0x31EB, 128}, {0x3010, 1}, {0x3049, 10}};
// The pauses are part of the sequence. Between the two writes to 0x3044 only bit 6 changes, from
// 0xF6 to 0xB6.
const RegPair kBStreamOn[] = {{0x3000, 0}, Pause(25), {0x3044, 0xF6}, Pause(3), {0x3044, 0xB6}, Pause(3), {0x3002, 0}};

// AsterC (paged pairs).
const RegPair kCReadout0[] = {{0x012, 0}, {0x003, 0},  {0x004, 0}, {0x005, 7},  {0x0B6, 71},
                              {0x045, 0}, {0x352, 60}, {0x353, 0}, {0x356, 59}, {0x357, 0}};
// Lists the same registers as kCReadout0 in the same order, so switching modes overwrites every
// value the other one set. Keep the two lists in step.
const RegPair kCReadout1[] = {{0x012, 0}, {0x003, 51}, {0x004, 137}, {0x005, 77}, {0x0B6, 103},
                              {0x045, 0}, {0x352, 60}, {0x353, 0},   {0x356, 59}, {0x357, 0}};
const RegPair kCSetupA[] = {{0x04D, 16}, {0x054, 4}, {0x057, 36}, {0x210, 10}, {0x700, 25}, {0x701, 25}, Pause(5)};
// Setup B: its known head, the zeroed blocks 0x080-0x087, 0x095-0x09C, 0x0B7-0x0CC, its tail.
struct SetupB {
    // 44 pairs: 4 head, 8 + 8 + 22 zeroed registers, and 2 tail. A bound that is too small fails
    // to compile, because kCSetupB is constexpr. One that is too large leaves {0, 0} pairs naming
    // register 0x000, which the start and stop sequences use.
    RegPair pairs[4 + 8 + 8 + 22 + 2];
    constexpr SetupB() : pairs{}
    {
        size_t n = 0;
        const RegPair head[] = {{0x006, 0}, {0x007, 0}, {0x01A, 0}, {0x026, 116}};
        for (const RegPair& p : head)
            pairs[n++] = p;
        for (uint16_t a = 0x080; a <= 0x087; ++a)
            pairs[n++] = {a, 0};
        for (uint16_t a = 0x095; a <= 0x09C; ++a)
            pairs[n++] = {a, 0};
        for (uint16_t a = 0x0B7; a <= 0x0CC; ++a)
            pairs[n++] = {a, 0};
        pairs[n++] = {0x0CE, 14};
        pairs[n++] = Pause(5);
    }
};
constexpr SetupB kCSetupB{};
// Register 0x000 steps from 6 to 4 before 0x001 is written; CAsterC::stop puts 3 into the same
// register.
const RegPair kCStreamOn[] = {{0x000, 6}, Pause(3), {0x000, 4}, Pause(20), {0x001, 17}};

// Returned by CAsterB::start when the sensor does not answer in time.
constexpr HRESULT kNotReady = static_cast<HRESULT>(0x8007001F);

}  // namespace

const RegSeq kAsterBSensorSetup = SeqOf(kBSensorSetup);
const RegSeq kAsterCSetupA = SeqOf(kCSetupA);
const RegSeq kAsterCSetupB = SeqOf(kCSetupB.pairs);
// Any nonzero resolution index selects the second readout table.
RegSeq AsterCReadoutMode(uint8_t r) { return r ? SeqOf(kCReadout1) : SeqOf(kCReadout0); }

HRESULT SensorStandby26(CSonyModel& cam)
{
    const HRESULT hr = cam.writeReg26(0x3003, 1);
    // Waits even when the write failed; the caller still gets the result of the write.
    UsbSleep(10);
    return hr;
}

HRESULT WriteAsterBGain(CSonyModel& cam, uint16_t percent)
{
    const uint16_t code = DecibelGainCode(percent, 0.01);
    // Writing 1 and then 0 to 0x3001 brackets the two bytes of the code, as it does for the
    // exposure and the line length. New registers for a split value belong inside the bracket.
    const RegPair seq[] = {{0x3001, 1}, {0x3014, static_cast<uint16_t>(code & 0xFF)},
                           {0x3015, static_cast<uint16_t>(code >> 8)}, {0x3001, 0}};
    return cam.writeSeq(seq, SeqBus::Sensor);
}

HRESULT WriteAsterCGain(CSonyModel& cam, uint16_t percent)
{
    const uint16_t code = AnalogGainCode(percent);
    cam.writeSonyReg(0x009, static_cast<uint8_t>(code & 0xFF));
    return cam.writeSonyReg(0x00A, static_cast<uint8_t>(code >> 8));
}

// The base frame length depends on the resolution index, so an exposure has to be written again
// after resIndex changes. The shutter goes out as two bytes to the sensor, the frame length as two
// 16-bit words to the camera registers.
HRESULT WriteAsterCExposure(CSonyModel& cam, uint32_t lines, uint32_t cap)
{
    const uint32_t F0 = cam.resIndex == 1 ? 2275 : 3120;
    const FrameTiming t = TimingFor(lines, F0, 10, F0 - 10, cap);
    cam.writeSonyReg(0x00B, static_cast<uint8_t>(t.shutter & 0xFF));
    cam.writeSonyReg(0x00C, static_cast<uint8_t>((t.shutter >> 8) & 0xFF));
    cam.writeReg(0x4000, static_cast<uint16_t>(t.frameLength >> 16));
    return cam.writeReg(0x5000, static_cast<uint16_t>(t.frameLength & 0xFFFF));
}

// ---- AsterB ----

CAsterB::CAsterB(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : CSonyModel(id, cfg, model, p, *FindSonyModelRecord(kCode))
{
}

uint32_t CAsterB::LinesFor(uint32_t us, uint32_t L, uint8_t r)
{
    // The rate differs by resolution: 10000 us at a line length of 1120 is about 487 lines at
    // index 0 and about 670 at index 1.
    const double K = r == 1 ? 30.5 : 22.18;
    return RoundLines(us * K / (L / 2.46));
}

HRESULT CAsterB::setExpoTime(uint32_t us)
{
    const uint32_t lines = LinesFor(us, lineLength, resIndex);
    const uint32_t F0 = resIndex == 1 ? 1780 : 1920;
    // The cap of 0x1FFFF is the largest 17-bit value, which matches the single top bit that hi()
    // keeps.
    const FrameTiming t = TimingFor(lines, F0, 10, F0 - 10, 0x1FFFF);
    const uint32_t F = t.frameLength, F1 = F - 1, S = t.shutter;
    auto lo = [](uint32_t v) { return static_cast<uint16_t>(v & 0xFF); };
    auto mid = [](uint32_t v) { return static_cast<uint16_t>((v >> 8) & 0xFF); };
    auto hi = [](uint32_t v) { return static_cast<uint16_t>((v >> 16) & 1); };
    // The frame length is sent twice, once as F - 1 and once as F. For F = 1920 the low bytes are
    // 0x7F and 0x80, and both middle bytes are 0x07.
    const RegPair seq[] = {{0x3001, 1},       {0x3103, lo(F1)}, {0x3104, mid(F1)}, {0x3105, hi(F1)},
                           {0x3018, lo(F)},   {0x3019, mid(F)}, {0x301A, hi(F)},   {0x301E, lo(S)},
                           {0x301F, mid(S)},  {0x3020, hi(S)},  {0x3001, 0}};
    return writeSeq(seq, SeqBus::Sensor);
}

uint32_t CAsterB::LineLengthFor(uint16_t s, bool u3, bool hb)
{
    uint32_t v;
    switch (s) {
    case 0: v = 3360; break;
    case 1: v = 2240; break;
    // On USB 2, high depth gains nothing over level 1: both come to 4 * 2240 = 8960, while low
    // depth reaches 4480.
    case 2: v = u3 ? 1120 : (hb ? 2240 : 1120); break;
    default: v = 1400; break;
    }
    return u3 ? v : 4 * v;
}

HRESULT CAsterB::setSpeed(uint16_t level, uint8_t)
{
    // LinesFor divides by this value, so the speed has to be set before an exposure is computed
    // for it.
    lineLength = LineLengthFor(level, usb30(), highBitDepth());
    const RegPair seq[] = {{0x3001, 1},
                           {0x301B, static_cast<uint16_t>(lineLength & 0xFF)},
                           {0x301C, static_cast<uint16_t>((lineLength >> 8) & 0xFF)},
                           {0x3001, 0}};
    return writeSeq(seq, SeqBus::Sensor);
}

// Waits for the sensor, puts it in standby, loads the setup tables, applies the speed and only
// then turns the stream on. A failed table write ends the sequence at that point.
HRESULT CAsterB::start()
{
    // 1. The sensor answers 0x23 and 0x01 from 0x3484 and 0x3485 once it is up.
    platform::Clock& clock = platform::usb::GetUsbClock();
    const uint64_t first = clock.nowMs();
    for (;;) {
        uint8_t a = 0, b = 0;
        // Both reads must succeed and match in the same pass. A failed read counts as not up yet
        // and is retried.
        if (SUCCEEDED(readSensor27(0x3484, &a)) && SUCCEEDED(readSensor27(0x3485, &b)) && a == 0x23 && b == 0x01)
            break;
        // Checked after an attempt, so the sensor is asked at least once and the wait can run
        // slightly past 2000 ms.
        if (clock.nowMs() - first > 2000)
            return kNotReady;
        clock.sleepMs(30);
    }
    const bool hb = highBitDepth();
    // 2., 3.
    writeReg(0x2000, resIndex ? 1 : 0);
    UsbSleep(10);
    SensorStandby26(*this);
    // 4. - 7.
    HRESULT hr = writeSeq(kBLineSetup, SeqBus::Sensor);
    if (FAILED(hr))
        return hr;
    UsbSleep(10);
    if (FAILED(hr = writeSeq(kAsterBSensorSetup, SeqBus::Sensor)))
        return hr;
    writeReg(0x0200, hb ? 1 : 0);
    if (FAILED(hr = writeSeq(kBMode, SeqBus::Sensor)))
        return hr;
    // Comes after the depth and mode writes and before the stream starts, because the line length
    // depends on the depth and the bus.
    PlbSetSpeed(speed, 1);
    if (FAILED(hr = writeSeq(kBStreamOn, SeqBus::Sensor)))
        return hr;
    return S_OK;
}

HRESULT CAsterB::stop() { return SensorStandby26(*this); }

// ---- AsterC ----

CAsterC::CAsterC(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : CSonyModel(id, cfg, model, p, *FindSonyModelRecord(kCode))
{
}

uint32_t CAsterC::LinesFor(uint32_t us, uint32_t L)
{
    // Widened to 64 bits before multiplying. At L = 1080 the divisor is 3240, so 10000 us gives
    // 721620 / 3240 = 222 lines. A zero divisor, a zero count or one beyond 32 bits yields 1.
    const uint64_t div = 3ull * L;
    if (div == 0)
        return 1;
    const uint64_t lines = (static_cast<uint64_t>(us) * 72 + div / 2) / div;
    if (lines == 0 || lines > 0xFFFFFFFFull)
        return 1;
    return static_cast<uint32_t>(lines);
}

HRESULT CAsterC::setExpoTime(uint32_t us) { return WriteAsterCExposure(*this, LinesFor(us, lineLength), 0x1FFFF); }

uint32_t CAsterC::LineLengthFor(uint16_t s, uint8_t r, bool u3, bool hb)
{
    static const uint32_t kTable[3][4] = {
        {2160, 720, 5000, 1360},
        {1400, 460, 3500, 960},
        {1080, 360, 2500, 680},
    };
    if (s > 2)
        return 880;
    // The column is the bus (USB 3 first) and then the resolution. Depth matters only on USB 2,
    // where it doubles the entry: level 1 at index 0 goes from 3500 to 7000.
    const uint32_t v = kTable[s][(u3 ? 0 : 2) + (r ? 1 : 0)];
    return !u3 && hb ? 2 * v : v;
}

HRESULT CAsterC::setSpeed(uint16_t level, uint8_t)
{
    // Reads resIndex as well as the depth, so it must run after either changes.
    lineLength = LineLengthFor(level, resIndex, usb30(), highBitDepth());
    return writeReg(0x8000, static_cast<uint16_t>(lineLength));
}

HRESULT CAsterC::start()
{
    // A failed sensor write ends the start with its failure (the camera would not stream).
    HRESULT hr = writeSeq(AsterCReadoutMode(resIndex), SeqBus::Paged);
    // Each table is sent only if the one before succeeded, so hr holds the first failure when it
    // is logged.
    if (SUCCEEDED(hr))
        hr = writeSeq(kAsterCSetupA, SeqBus::Paged);
    if (SUCCEEDED(hr))
        hr = writeSeq(kAsterCSetupB, SeqBus::Paged);
    if (FAILED(hr)) {
        if (LogErrorOn())
            LogMessage("%s: sensor setup = 0x%08x", "AsterC", static_cast<unsigned>(hr));
        return hr;
    }
    writeReg(0x2000, resIndex ? 1 : 0);
    UsbSleep(10);
    PlbSetSpeed(speed, 1);
    writeReg(0x0200, highBitDepth() ? 1 : 0);
    // The camera register is set before the sensor begins to stream; stop() clears it before
    // writing the sensor.
    writeReg(0x0A00, 1);
    return writeSeq(kCStreamOn, SeqBus::Paged);
}

HRESULT CAsterC::stop()
{
    writeReg(0x0A00, 0);
    return writeSonyReg(0x000, 3);
}

HRESULT CAsterC::still(unsigned index, int entering)
{
    // Set first, because the readout table, the line length and the base frame length are all
    // chosen by it.
    resIndex = static_cast<uint8_t>(index);
    // Runs the same setup tables as start(), but carries on past failed writes and returns S_OK.
    writeReg(0x0200, highBitDepth() ? 1 : 0);
    writeSeq(AsterCReadoutMode(resIndex), SeqBus::Paged);
    writeSeq(kAsterCSetupA, SeqBus::Paged);
    writeSeq(kAsterCSetupB, SeqBus::Paged);
    writeReg(0x2000, resIndex ? 1 : 0);
    UsbSleep(10);
    if (entering) {
        // The exposure must follow the speed. At level 0 on USB 3, going from index 0 to 1
        // shortens the line from 2160 to 720, so 10000 us becomes 333 lines instead of 111.
        setSpeed(speed, 0);
        UsbSleep(5);
        setExpoTime(currentExposure());
    } else {
        // When leaving still mode, only the speed is applied here; the exposure is not written
        // directly.
        PlbSetSpeed(speed, 1);
    }
    writeReg(0x0A00, 1);
    writeSeq(kCStreamOn, SeqBus::Paged);
    return S_OK;
}
