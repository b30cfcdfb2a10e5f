// BoreaB (AsterB's sensor), BoreaE (AsterC's sensor) and BoreaF (bank-0 sensor, three
// resolutions, sharpening): exposure, gain, speed, windows, start, stop and still switches.
// Only the rows of the sensor tables that are known are sent.
#include <algorithm>
#include <mutex>

#include "platform/usb/usb_clock.h"
#include "sdk/models/aster_bc.h"
#include "sdk/models/borea.h"
#include "sdk/pipeline/pipeline.h"

using platform::usb::UsbSleep;

namespace {

// Four zero edges mean the full frame to writeRoiRegs.
bool Zero(const RECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }
uint16_t U16(uint32_t v) { return static_cast<uint16_t>(v); }
uint8_t B8(uint32_t v) { return static_cast<uint8_t>(v & 0xFF); }
bool Between(uint16_t v, uint16_t lo, uint16_t hi) { return v >= lo && v <= hi; }

// BoreaB (request 0x26 pairs).
const RegPair kBLine0[] = {{0x3061, 0xB1}, {0x3062, 0}, {0x316C, 0x2C}, {0x316D, 0x0A}, {0x3170, 0x61}, {0x3171, 0x18}};
const RegPair kBLine1[] = {{0x3061, 0xA1}, {0x3062, 0}, {0x316C, 0x2C}, {0x316D, 0x09}, {0x3170, 0x60}, {0x3171, 0x16}};
const RegPair kBMode[] = {{0x3005, 2}, {0x300A, 0}, {0x300B, 0}, {0x3130, 137}, {0x31EB, 128}, {0x3010, 1}};
const RegPair kBStreamOn[] = {{0x3000, 0}, Pause(25), {0x3044, 0xF5}, Pause(3), {0x3044, 0xB5}, Pause(30)};

// BoreaE: device windows (with register 0x2000) and the paged stream-on.
const RegPair kEWindow0[] = {{0xA200, 400}, {0xA400, 3000}, {0xA600, 13}, {0xA800, 22}, {0x2000, 0}};
const RegPair kEWindow1[] = {{0xA200, 512}, {0xA400, 1080}, {0xA600, 15}, {0xA800, 10}, {0x2000, 1}};
const RegPair kEStreamOn[] = {{0x01A, 1}, {0x000, 6}, Pause(10), {0x000, 4}, Pause(30), {0x001, 17}};

// BoreaF (bank 0 of the serial port, and device registers).
const RegPair kFSetup[] = {Pause(30), Bank(0, 0x58, 0x37), Bank(0, 0x5A, 0x2B), Bank(6, 0x5C, 0x01),
                           Bank(6, 0x5E, 0x01)};
// Tables 0 and 1 hold sensor registers alone, because their device windows depend on the FPGA
// version and are built in readoutMode. Table 2 has one fixed window and carries it along.
const RegPair kFReadout0[] = {Bank(0, 0x03, 0x00), Bank(0, 0x04, 0x00), Bank(0, 0x05, 0x03), Bank(0, 0x06, 0x10),
                              Bank(0, 0x07, 0x00)};
const RegPair kFReadout1[] = {Bank(0, 0x03, 0x22), Bank(0, 0x04, 0x19), Bank(0, 0x05, 0x11), Bank(0, 0x06, 0x50),
                              Bank(0, 0x07, 0x00)};
const RegPair kFReadout2[] = {Bank(0, 0x03, 0x33), Bank(0, 0x04, 0x2E), Bank(0, 0x05, 0x18), Bank(0, 0x06, 0x10),
                              Bank(0, 0x07, 0x00), {0xA200, 456},      {0xA400, 1216},      {0xA600, 11},
                              {0xA800, 15},        {0x2000, 2}};
const RegPair kFStreamOn[] = {Bank(0, 0x08, 0), Bank(0, 0x0D, 0), Bank(0, 0x0E, 0), Bank(0, 0x0F, 0),
                              Bank(0, 0x10, 0), Bank(0, 0x11, 0), Bank(0, 0x1A, 0), Bank(0, 0x45, 0x01),
                              Bank(0, 0x6F, 0), Bank(0, 0x70, 0), Bank(0, 0x71, 0), Bank(0, 0x72, 0),
                              Bank(0, 0x00, 2), Pause(10),        Bank(0, 0x00, 0), Pause(30),
                              Bank(0, 0x01, 0x11)};
// The same five steps that end kFStreamOn. still uses them to wake the sensor without sending the
// rest of that table again.
const RegPair kFRestart[] = {Bank(0, 0x00, 2), Pause(10), Bank(0, 0x00, 0), Pause(30), Bank(0, 0x01, 0x11)};

}  // namespace

// ---- BoreaB ----

CBoreaB::CBoreaB(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : CSonyModel(id, cfg, model, p, *FindSonyModelRecord(kCode))
{
}

HRESULT CBoreaB::setExpoTime(uint32_t us)
{
    const double k = resIndex == 1 ? 0.917 : 1.0;
    // 27 clocks per microsecond, scaled by 0.917 at resolution 1. For 10,000 us, a line length of
    // 330 at resolution 0 gives 818.2 lines, and 420 at resolution 1 gives 589.5, before rounding.
    const uint32_t lines = RoundLines(k * 27 * us / lineLength);
    const uint32_t B = frameHeight;
    // The shortest frame is the height plus 100 lines: 1636 at full height, and 1180 at resolution
    // 1, where window fixes frameHeight at 1080.
    const FrameTiming t = TimingFor(lines, B + 100, 10, B + 90);
    const uint32_t S = t.shutter, F = t.frameLength;
    // The hold opened here stays on across the two frame-length writes and is released by the last
    // write. The shutter goes over the sensor bus and the frame length to device registers, so
    // they cannot share one sequence, and the hold is what makes them take effect together.
    const RegPair shutter[] = {{0x3001, 1}, {0x301E, B8(S)}, {0x301F, B8(S >> 8)}, {0x3020, U16((S >> 16) & 1)}};
    HRESULT hr = writeSeq(shutter, SeqBus::Sensor);
    if (FAILED(hr))
        return hr;
    writeReg(0x4000, U16(F >> 16));
    writeReg(0x5000, U16(F));
    return writeReg26(0x3001, 0);
}

HRESULT CBoreaB::setExpoGain(uint16_t gain) { return WriteAsterBGain(*this, gain); }

uint32_t CBoreaB::LineLengthFor(uint16_t s, uint8_t r, bool u3)
{
    static const uint32_t kTable[3][2] = {{540, 660}, {390, 510}, {330, 420}};
    // Levels above 2 use 330 at either resolution. USB 2 then stretches the line by 5 at
    // resolution 0 and by 4 otherwise: speed 0 gives 540 * 5 = 2700 or 660 * 4 = 2640.
    uint32_t v = s > 2 ? 330 : kTable[s][r ? 1 : 0];
    if (!u3)
        v *= r ? 4 : 5;
    return v;
}

HRESULT CBoreaB::setSpeed(uint16_t level, uint8_t)
{
    // Depends on resIndex as well as the level, so the speed has to be set again after a change of
    // resolution; window does that through PlbSetSpeed.
    lineLength = LineLengthFor(level, resIndex, usb30());
    return writeReg(0x8000, U16(lineLength));
}

HRESULT CBoreaB::window(uint32_t w, uint32_t h, uint32_t x, uint32_t y)
{
    uint16_t a600, a800;
    // At resolution 0 the sensor is cropped, with 32 extra columns and rows, and the device
    // offsets are constants. A width of 2048 sends 2080 as 0x20, 0x08.
    if (resIndex == 0) {
        frameHeight = static_cast<uint16_t>(h);
        const RegPair sensor[] = {{0x3036, 12},           {0x303C, B8(x)},      {0x303D, U16(x >> 8)},
                                  {0x3038, B8(y)},        {0x3039, U16(y >> 8)}, {0x303E, B8(w + 32)},
                                  {0x303F, U16((w + 32) >> 8)}, {0x303A, B8(h + 32)}, {0x303B, U16((h + 32) >> 8)}};
        writeSeq(sensor, SeqBus::Sensor);
        a600 = 2;
        a800 = 15;
    } else {
        // At other resolutions the sensor keeps its window and the device cuts the region. The
        // height is fixed at 1080, so a lower region does not shorten the frame. Here x = 160 and
        // y = 100 give offsets 21 and 119.
        frameHeight = 1080;
        a600 = U16((x + 8) / 8);
        a800 = U16(y + 19);
    }
    writeReg(0xA200, U16(w / 8));
    writeReg(0xA400, U16(h));
    writeReg(0xA600, a600);
    writeReg(0xA800, a800);
    // Comes last because the frame length is built on the frameHeight set above. Its result is the
    // one returned; those of the register writes are not tested.
    return PlbSetSpeed(speed, 1);
}

// Rows go in steps of 4. The minimum of 400 x 320 is applied at resolution 0 and not at the
// others.
RECT CBoreaB::alignRoi(const RECT& rect) { return BoreaAlignRoi(rect, resIndex, 4, 2048, 1536, 400, 320); }

void CBoreaB::writeRoiRegs(const RECT* rect)
{
    if (!rect || Zero(*rect)) {
        const ModelRecord* m = PlBase::model;
        const uint8_t r = resIndex < MODEL_MAX_RESOLUTIONS ? resIndex : 0;
        window(m ? m->res[r].width : 0, m ? m->res[r].height : 0, 0, 0);
        return;
    }
    // The row offset counts from the bottom at resolution 0 and from the top otherwise: bottom
    // 1000 gives 1536 - 1000 = 536.
    const uint32_t y = resIndex == 0 ? static_cast<uint32_t>(1536 - rect->bottom) : static_cast<uint32_t>(rect->top);
    window(static_cast<uint32_t>(rect->right - rect->left), static_cast<uint32_t>(rect->bottom - rect->top),
           static_cast<uint32_t>(rect->left), y);
}

HRESULT CBoreaB::start()
{
    // Puts the sensor in standby before its tables are written. A failure here does not end the
    // start, but a failure of one of the sequences does.
    SensorStandby26(*this);
    HRESULT hr = writeSeq(resIndex ? kBLine1 : kBLine0, SeqBus::Sensor);
    if (FAILED(hr))
        return hr;
    UsbSleep(10);
    if (FAILED(hr = writeSeq(kAsterBSensorSetup, SeqBus::Sensor)))
        return hr;
    writeReg(0x0200, highBitDepth() ? 1 : 0);
    if (FAILED(hr = writeSeq(kBMode, SeqBus::Sensor)))
        return hr;
    const bool r1 = resIndex == 1;
    writeReg(0x2000, r1 ? 1 : 0);
    UsbSleep(10);
    writeReg26(0x3007, r1 ? 0x11 : 0x41);
    writeReg26(0x3009, r1 ? 1 : 0);
    // window branches on resIndex itself, so the size passed has to belong to the current
    // resolution.
    if (r1)
        window(1920, 1080, 0, 0);
    else
        window(2048, 1536, 0, 0);
    if (FAILED(hr = writeSeq(kBStreamOn, SeqBus::Sensor)))
        return hr;
    endOfStart();  // BoreaB's own start-up steps: their results are not tested
    return S_OK;
}

HRESULT CBoreaB::stop()
{
    // The stream is stopped before the sensor goes to standby, and the standby result is returned.
    streamOff();
    return SensorStandby26(*this);
}

// ---- BoreaE ----

CBoreaE::CBoreaE(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : CSonyModel(id, cfg, model, p, *FindSonyModelRecord(kCode))
{
}

uint32_t CBoreaE::LinesFor(uint32_t us, uint32_t L)
{
    if (L == 0)
        return 1;
    // Adding half a line length rounds to the nearest line in integer arithmetic: 1000 us at
    // length 660 gives (42000 + 330) / 660 = 64. The product is 64 bits wide, as 42 times a 32-bit
    // time can exceed 32 bits. A line length of zero or a count of zero gives one line.
    const uint64_t lines = (static_cast<uint64_t>(us) * 42 + L / 2) / L;
    if (lines == 0 || lines > 0xFFFFFFFFull)
        return 1;
    return static_cast<uint32_t>(lines);
}

// The cap is the largest 32-bit value, so it puts no lower limit on the frame length of long
// exposures.
HRESULT CBoreaE::setExpoTime(uint32_t us) { return WriteAsterCExposure(*this, LinesFor(us, lineLength), 0xFFFFFFFFu); }

HRESULT CBoreaE::setExpoGain(uint16_t gain) { return WriteAsterCGain(*this, gain); }

uint32_t CBoreaE::LineLengthFor(uint16_t s, uint8_t r, bool u3, bool hb)
{
    // Per speed: USB 3 resolution 0 (high bit depth, 8 bits), USB 3 resolution 1, USB 2.0
    // resolution 0, USB 2.0 resolution 1.
    static const uint32_t kTable[4][5] = {
        {2520, 1900, 720, 10800, 2400},
        {1720, 860, 560, 8800, 2000},
        {1320, 660, 460, 6600, 1600},
        {1060, 530, 360, 5400, 1200},
    };
    // Levels above 3 use 880. On USB 2 high bit depth doubles whichever value was chosen, so speed
    // 1 at resolution 0 gives 17600. On USB 3 the depth picks a column, and at resolution 1 it
    // changes nothing.
    uint32_t v;
    if (s > 3)
        v = 880;
    else if (u3)
        v = r ? kTable[s][2] : kTable[s][hb ? 0 : 1];
    else
        v = r ? kTable[s][4] : kTable[s][3];
    return !u3 && hb ? 2 * v : v;
}

HRESULT CBoreaE::setSpeed(uint16_t level, uint8_t)
{
    lineLength = LineLengthFor(level, resIndex, usb30(), highBitDepth());
    return writeReg(0x8000, U16(lineLength));
}

void CBoreaE::resolutionSetup()
{
    // Expects resIndex to hold the new resolution. The speed is set again afterwards because the
    // line length differs between resolutions.
    writeSeq(resIndex ? SeqOf(kEWindow1) : SeqOf(kEWindow0), SeqBus::Device);
    UsbSleep(10);
    PlbSetSpeed(speed, 1);
}

HRESULT CBoreaE::start()
{
    UsbSleep(50);
    // 0xFFFF would pass the >= 1280 test and is therefore excluded by itself. The 2 written here
    // is replaced by 0 or 1 when resolutionSetup sends its table.
    if (fpgaVersion != 0xFFFF && fpgaVersion >= 1280)
        writeReg(0x2000, 2);
    resolutionSetup();
    UsbSleep(10);
    HRESULT hr = writeReg(0x0200, highBitDepth() ? 1 : 0);
    // From here on the steps form a chain: the first failure skips the remaining tables, so the
    // stream-on sequence is not sent to a sensor that is only partly set up.
    if (SUCCEEDED(hr))
        hr = writeSeq(AsterCReadoutMode(resIndex), SeqBus::Paged);
    if (SUCCEEDED(hr))
        hr = writeSeq(kAsterCSetupA, SeqBus::Paged);
    if (SUCCEEDED(hr))
        hr = writeSeq(kAsterCSetupB, SeqBus::Paged);
    if (SUCCEEDED(hr))
        hr = writeSeq(kEStreamOn, SeqBus::Paged);
    if (FAILED(hr))
        return hr;
    return endOfStart();
}

HRESULT CBoreaE::stop()
{
    streamOff();
    return writeSonyReg(0x000, 3);
}

HRESULT CBoreaE::still(unsigned index, int)
{
    const uint8_t r = static_cast<uint8_t>(index);
    // Set before resolutionSetup, which picks the window table by it.
    resIndex = r;
    streamOff();
    resolutionSetup();
    UsbSleep(10);
    writeReg(0x0200, highBitDepth() ? 1 : 0);
    // Four paged registers are enough to change the readout mode here, so setups A and B from
    // start are not sent again. The stream is off while they change.
    const RegPair mode[] = {{0x003, U16(r ? 51 : 0)}, {0x004, U16(r ? 137 : 0)}, {0x005, U16(r ? 77 : 7)},
                            {0x0B6, U16(r ? 103 : 71)}};
    writeSeq(mode, SeqBus::Paged);
    streamOn();
    UsbSleep(100);
    return S_OK;
}

// ---- BoreaF ----

CBoreaF::CBoreaF(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : CSonyModel(id, cfg, model, p, *FindSonyModelRecord(kCode))
{
}

FrameTiming CBoreaF::TimingOf(uint32_t us, uint32_t L, uint8_t r)
{
    // The sensor adds a fixed number of clocks to an exposure, which is taken off before dividing.
    // At resolution 1, 10,000 us is 480,000 clocks; less 157 and divided by 520 that gives 922
    // whole lines, the rest being dropped.
    const uint32_t o = r == 0 ? 209 : r == 1 ? 157 : 135;
    // An exposure shorter than the sensor's offset is the fewest lines, not a wrapped count.
    const uint64_t clocks = 48ull * us;
    // A line length of zero also ends at zero lines and is then raised to the minimum.
    uint64_t n = L && clocks > o ? (clocks - o) / L : 0;
    uint32_t lines = static_cast<uint32_t>(std::min<uint64_t>(n, 0xFFFFFFFFu));
    if (lines < 4)
        lines = 4;
    const uint32_t F0 = r == 1 ? 3713 : r == 2 ? 3744 : 3728;
    // Resolution 2 needs at least 8 lines, the other two at least 4.
    if (r == 2 && lines < 8)
        lines = 8;
    return TimingFor(lines, F0, 15, F0 - 15);
}

HRESULT CBoreaF::setExpoTime(uint32_t us)
{
    const FrameTiming t = TimingOf(us, lineLength, resIndex);
    // The shutter is two bytes here, and no hold bit is written around it as for the BoreaC
    // family.
    const RegPair seq[] = {Bank(0, 0x0B, B8(t.shutter)), Bank(0, 0x0C, B8(t.shutter >> 8)),
                           {0x4000, U16(t.frameLength >> 16)}, {0x5000, U16(t.frameLength)}};
    return writeSeq(seq, SeqBus::Device);
}

HRESULT CBoreaF::setExpoGain(uint16_t gain)
{
    const uint16_t code = AnalogGainCode(gain);
    // The code is 11 bits, split into a low byte and three high bits: 0x5A3 becomes 0xA3 and 5.
    // The result returned is that of the high part.
    const RegPair low = Bank(0, 0x09, B8(code)), high = Bank(0, 0x0A, B8((code >> 8) & 7));
    writeReg(low.reg, low.value);
    return writeReg(high.reg, high.value);
}

uint32_t CBoreaF::LineLengthFor(uint16_t s, uint8_t r, bool u3, bool hb)
{
    // Per speed and resolution 0-2: USB 3 high bit depth, USB 3 8 bits, USB 2.0.
    static const uint32_t kTable[3][3][3] = {
        {{2960, 1480, 14716}, {860, 520, 3696}, {400, 400, 1632}},
        {{2000, 1000, 9934}, {580, 340, 2494}, {300, 300, 1100}},
        {{1700, 850, 7358}, {500, 254, 1848}, {260, 210, 816}},
    };
    // Levels above 2 ignore the resolution and give 740, or 1480 on USB 2 at high bit depth.
    if (s > 2)
        return !u3 && hb ? 2 * 740 : 740;
    // Indices above 2 share the row of resolution 2, which keeps the lookup inside the table.
    const uint32_t* row = kTable[s][r > 2 ? 2 : r];
    const uint32_t v = u3 ? row[hb ? 0 : 1] : row[2];
    // The USB 2 column holds the 8-bit value and is doubled for high bit depth. The longest line,
    // 14716 * 2 = 29432, still fits the 16-bit register.
    return !u3 && hb ? 2 * v : v;
}

HRESULT CBoreaF::setSpeed(uint16_t level, uint8_t)
{
    lineLength = LineLengthFor(level, resIndex, usb30(), highBitDepth());
    return writeReg(0x8000, U16(lineLength));
}

HRESULT CBoreaF::setSharpening(uint16_t strength, uint8_t, uint8_t)
{
    // A third of the strength goes to both registers, so 765 reaches the full byte value of 255
    // and 500 gives 166. Radius and threshold have no effect on this model.
    const auto b = static_cast<uint8_t>((strength & 0xFFFF) / 3);
    writeReg(0xBC00, b);
    return writeReg(0xBD00, b);
}

void CBoreaF::readoutMode()
{
    // The upper bound also keeps 0xFFFF out of the newer group.
    const bool newFpga = Between(fpgaVersion, 516, 4095);
    switch (resIndex) {
    case 0: {
        writeSeq(kFReadout0, SeqBus::Device);
        const RegPair window[] = {{0xA200, U16(newFpga ? 1360 : 544)}, {0xA600, U16(newFpga ? 37 : 15)},
                                  {0xA400, 3648}, {0xA800, 41}, {0x2000, 0}};
        writeSeq(window, SeqBus::Device);
        break;
    }
    case 1: {
        writeSeq(kFReadout1, SeqBus::Device);
        const RegPair window[] = {{0xA200, U16(newFpga ? 684 : 456)}, {0xA600, U16(newFpga ? 16 : 11)},
                                  {0xA800, U16(newFpga ? 15 : 16)}, {0xA400, 1824}, {0x2000, 1}};
        writeSeq(window, SeqBus::Device);
        break;
    }
    case 2: writeSeq(kFReadout2, SeqBus::Device); break;
    default: break;
    }
    // The line length depends on the resolution, so the speed is set again after each mode change.
    // An index above 2 gets this step alone.
    PlbSetSpeed(speed, 1);
}

HRESULT CBoreaF::start()
{
    HRESULT hr = writeSeq(kFSetup, SeqBus::Device);
    if (FAILED(hr))
        return hr;
    writeReg(0x0200, highBitDepth() ? 1 : 0);
    const RegPair clock = Bank(0, 0x02, 0x00);
    writeReg(clock.reg, clock.value);
    // Needs resIndex and the bit depth to be settled, and runs before the stream-on table wakes
    // the sensor.
    readoutMode();
    if (FAILED(hr = writeSeq(kFStreamOn, SeqBus::Device)))
        return hr;
    if (FAILED(hr = endOfStart()))
        return hr;
    // The lower bound 1536 is 0x0600, the same version from which hasSharpening answers true. The
    // write comes after endOfStart has succeeded.
    if (Between(fpgaVersion, 1536, 4095))
        writeReg(0xBE00, 14);
    return S_OK;
}

HRESULT CBoreaF::stop() { return streamOff(); }

HRESULT CBoreaF::still(unsigned index, int)
{
    resIndex = static_cast<uint8_t>(index);
    streamOff();
    const RegPair standby = Bank(0, 0x00, 3);
    // The sensor stays in standby while the readout registers and the gain are written, until
    // kFRestart wakes it.
    writeReg(standby.reg, standby.value);
    readoutMode();
    if (PlContext* c = pipeline()) {
        uint16_t gain;
        {
            // The gain is copied under the lock and the lock is released before ExpoProcGain runs,
            // so the settings are not blocked during the transfers. Without a pipeline the gain
            // step is skipped.
            std::lock_guard<std::mutex> lock(c->settingsLock);
            gain = c->settings.expoGain;
        }
        ExpoProcGain(gain, 1);
    }
    writeSeq(kFRestart, SeqBus::Device);
    streamOn();
    return S_OK;
}
