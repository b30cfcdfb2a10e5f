// BoreaA, and BoreaC, BoreaCV2 and BoreaD as one class over their BoreaCDRecord: exposure, gain,
// speed, windows, region alignment, temperature, start, stop and the still readout switch.
// Only the rows of the sensor tables that are known are sent.
#include "sdk/models/borea.h"

#include "platform/usb/usb_clock.h"

using platform::usb::UsbSleep;

namespace {

// Four zero edges stand for "no region chosen": BoreaAlignRoi and both writeRoiRegs turn such a
// rectangle into the full frame.
bool Zero(const RECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }
uint16_t U16(uint32_t v) { return static_cast<uint16_t>(v); }
// Multi-byte sensor values are split with this, low byte first: 0x07A0 goes out as 0xA0, then 0x07
// at the next address.
uint8_t B8(uint32_t v) { return static_cast<uint8_t>(v & 0xFF); }

// BoreaA.
const RegPair kASetup[] = {Bank(2, 0x5C, 0x28), Bank(2, 0x5D, 0), Bank(2, 0x5E, 0x20), Bank(2, 0x5F, 0),
                           Pause(10),           Bank(2, 0x44, 0xF0), Bank(2, 0x09, 0x10)};
// The closing pause is part of the sequence, so start reaches endOfStart no sooner than 30 ms
// after the last of these writes.
const RegPair kAStreamStart[] = {Bank(2, 0x0A, 0), Bank(2, 0x0B, 0), Bank(2, 0x0E, 0), Bank(2, 0x00, 0), Pause(30)};

// BoreaC, BoreaCV2, BoreaD.
const RegPair kPreamble[] = {Bank(2, 0x89, 0x16), Bank(2, 0x8A, 0), Bank(2, 0x8B, 0x16), Bank(2, 0x8C, 0)};
const RegPair kCSetup[] = {Bank(2, 0x01, 0xC0), Bank(0x0F, 0x02, 0x6E)};
const RegPair kCV2Setup[] = {Bank(2, 0x01, 0xD0), Bank(2, 0x02, 0xAA)};
const RegPair kDSetup[] = {Bank(0x12, 0x02, 0x20)};
// The mode tables leave out bank 2 0x0D and bank 5 0x00. Those two depend on the resolution, and
// readoutMode writes them after the table has been sent.
const RegPair kCMode[] = {Bank(2, 0x05, 0x10), Bank(2, 0x0C, 0x01), Bank(2, 0x0E, 0x01), Bank(2, 0x16, 0x01),
                          Bank(2, 0x19, 0x00), Bank(2, 0x1B, 0x01), Bank(2, 0x1C, 0x10), Bank(2, 0x9E, 0x0A),
                          Bank(2, 0xA0, 0x08), Bank(4, 0x54, 0),    Bank(4, 0x55, 0),    Bank(4, 0x12, 0x09),
                          Bank(2, 0x36, 0xF0), Bank(2, 0xAF, 0x0E)};
const RegPair kCV2Mode[] = {Bank(2, 0x0E, 0x01), Bank(2, 0x19, 0x00), Bank(2, 0x9E, 0x08),
                            Bank(2, 0xA0, 0x04), Bank(4, 0x54, 0),    Bank(4, 0x55, 0),
                            Bank(4, 0x12, 0x09), Bank(2, 0x36, 0xF0), Bank(2, 0xAF, 0x0E)};
const RegPair kDMode[] = {Bank(2, 0x05, 0x10), Bank(2, 0x0E, 0x01), Bank(2, 0x1B, 0x00), Bank(2, 0x1C, 0x10),
                          Bank(2, 0x9E, 0x0A), Bank(2, 0xA0, 0x08), Bank(4, 0x54, 0),    Bank(4, 0x55, 0),
                          Bank(4, 0x12, 0x09), Bank(2, 0x36, 0xF0)};

// Where a bank sensor keeps its hold bit, shutter (three bytes, the top one masked) and gain
// (two bytes, the top one masked).
struct BankSensor {
    uint8_t holdBank, holdAddr;
    uint8_t shutterBank, shutterAddr, shutterTopMask;
    uint8_t gainBank, gainAddr, gainTopMask;
    double gainScale;
};
// The top masks set the field widths. 0x01 leaves BoreaA a 17-bit shutter and 0x03 a 10-bit gain,
// while the BoreaC family has a 20-bit shutter and a 9-bit gain that sits in another bank than its
// hold bit.
constexpr BankSensor kBoreaASensor = {2, 0x01, 2, 0x20, 0x01, 2, 0x14, 0x03, 0.0115};
constexpr BankSensor kBoreaCDSensor = {2, 0x08, 2, 0x8D, 0x0F, 4, 0x04, 0x01, 0.01};

// One held sequence: shutter bytes and the frame length in registers 0x4000/0x5000.
HRESULT WriteExposure(CSonyModel& cam, const BankSensor& b, FrameTiming t)
{
    const uint32_t S = t.shutter, F = t.frameLength;
    // The hold bit is raised first and dropped last, so the sensor takes the three shutter bytes
    // together. Without it a frame could start with bytes of two different exposures. The 32-bit
    // frame length goes to the device as a high and a low half inside the same sequence.
    const RegPair seq[] = {Bank(b.holdBank, b.holdAddr, 1),
                           Bank(b.shutterBank, b.shutterAddr, B8(S)),
                           Bank(b.shutterBank, static_cast<uint8_t>(b.shutterAddr + 1), B8(S >> 8)),
                           Bank(b.shutterBank, static_cast<uint8_t>(b.shutterAddr + 2), B8((S >> 16) & b.shutterTopMask)),
                           {0x4000, U16(F >> 16)},
                           {0x5000, U16(F)},
                           Bank(b.holdBank, b.holdAddr, 0)};
    return cam.writeSeq(seq, SeqBus::Device);
}

// One held sequence: the 0.1 dB gain code.
HRESULT WriteGain(CSonyModel& cam, const BankSensor& b, uint16_t percent)
{
    const uint16_t code = DecibelGainCode(percent, b.gainScale);
    const RegPair seq[] = {Bank(b.holdBank, b.holdAddr, 1), Bank(b.gainBank, b.gainAddr, B8(code)),
                           Bank(b.gainBank, static_cast<uint8_t>(b.gainAddr + 1), B8((code >> 8) & b.gainTopMask)),
                           Bank(b.holdBank, b.holdAddr, 0)};
    return cam.writeSeq(seq, SeqBus::Device);
}

}  // namespace

// widthDiv is 8 whatever the FPGA version, and the high-bit-depth USB 2 columns already hold the
// longer lines (7700 against 3850), so u2HighDoubles stays false.
const BoreaCDRecord kBoreaC = {24.539, 1070, 46, 10, 2448, 2048, 272, 64,
                             {{720, 912, 656}, {480, 616, 456}, {360, 456, 328}},
                             {{3850, 1925, 7700, 3850}, {2560, 1280, 5120, 2560}, {1890, 945, 3850, 1890}},
                             736, false, 8, 2, 16, 8, 16, 14, true, false, SeqOf(kCSetup), SeqOf(kCMode)};
const BoreaCDRecord kBoreaCV2 = {49.078, 1070, 46, 10, 2448, 2048, 272, 64,
                               {{1800, 1840, 1320}, {1220, 1200, 920}, {900, 920, 660}},
                               {{3600, 3600, 7680, 7680}, {2400, 2400, 5200, 5200}, {1800, 1800, 3840, 3840}},
                               660, true, 4, 2, 12, 8, 4, 12, true, true, SeqOf(kCV2Setup), SeqOf(kCV2Mode)};
// Zero for widthDiv and a600 leaves both to the FPGA version. The full width of 4096 then becomes
// 1024 with divisor 4, or 512 with divisor 8.
const BoreaCDRecord kBoreaD = {49.4, 1134, 54, 20, 4096, 2160, 320, 16,
                             {{1440, 2560, 1280}, {960, 1728, 864}, {720, 1280, 640}},
                             {{6120, 6120, 12800, 12800}, {4080, 4080, 8640, 8640}, {3200, 3200, 6400, 6400}},
                             736, true, 0, 0, 20, 16, 8, 16, false, true, SeqOf(kDSetup), SeqOf(kDMode)};

RECT BoreaAlignRoi(const RECT& in, uint8_t r, int32_t vStep, int32_t fullW, int32_t fullH, int32_t minW,
                   int32_t minH)
{
    RECT o = in;
    // Edges move outward, so the aligned region still covers the requested one. With vStep 4, top
    // 10 becomes 8 and bottom 21 becomes 24.
    o.top -= o.top % vStep;
    if (o.bottom % vStep)
        o.bottom += vStep - o.bottom % vStep;
    o.left -= o.left % 8;
    if (o.right % 8)
        o.right += 8 - o.right % 8;
    // Away from resolution 0 there is no minimum size and no full-frame replacement, so an
    // all-zero rectangle comes back as zeros and writeRoiRegs has to recognise it.
    if (r != 0)
        return o;
    if (Zero(o))
        return RECT{0, 0, fullW, fullH};
    // A narrow region grows toward the side with more room, which keeps it inside the frame. For
    // BoreaA (1920 wide, minimum 400), left 96 and right 200 give 96 < 1720, so right becomes 496.
    // With left 1800 and right 1904 the right edge stays and left becomes 1504.
    if (o.right - o.left < minW || (o.left == 0 && o.right == 0)) {
        if (o.left < fullW - o.right)
            o.right = o.left + minW;
        else
            o.left = o.right - minW;
    }
    if (o.bottom - o.top < minH) {
        if (o.top < fullH - o.bottom)
            o.bottom = o.top + minH;
        else
            o.top = o.bottom - minH;
    }
    return o;
}

// ---- BoreaA ----

CBoreaA::CBoreaA(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : CSonyModel(id, cfg, model, p, *FindSonyModelRecord(kCode))
{
}

HRESULT CBoreaA::setExpoTime(uint32_t us)
{
    // 37.092 sensor clocks per microsecond, divided by the clocks in a line. At 10,000 us and a
    // line length of 260 that is about 1426.6 lines before rounding. lineLength must be set by
    // setSpeed first, because it is the divisor.
    const uint32_t lines = RoundLines(us * 37.092 / lineLength);
    const uint32_t H = frameHeight;
    // The shortest frame is the window height plus 40 lines, 1120 at full height, so the frame
    // rate rises as the region gets lower.
    return WriteExposure(*this, kBoreaASensor, TimingFor(lines, H + 40, 8, H + 33));
}

HRESULT CBoreaA::setExpoGain(uint16_t gain) { return WriteGain(*this, kBoreaASensor, gain); }

// USB 2 lines are eight times as long to match the slower link: speed 2 at 8 bits goes from 260 to
// 2080. Levels above 2 use 1080 at either bit depth.
uint32_t CBoreaA::LineLengthFor(uint16_t s, bool u3, bool hb)
{
    uint32_t v;
    switch (s) {
    case 0: v = hb ? 1040 : 520; break;
    case 1: v = hb ? 720 : 360; break;
    case 2: v = hb ? 520 : 260; break;
    default: v = 1080; break;
    }
    return u3 ? v : 8 * v;
}

HRESULT CBoreaA::setSpeed(uint16_t level, uint8_t)
{
    // setExpoTime divides by this value, so a shutter count written for the old line length lasts
    // a different time until the exposure is written again.
    lineLength = LineLengthFor(level, usb30(), highBitDepth());
    return writeReg(0x8000, U16(lineLength));
}

HRESULT CBoreaA::window(uint32_t w, uint32_t h, uint32_t x, uint32_t y)
{
    // Stored before PlbSetSpeed, because setExpoTime builds the frame length on it.
    frameHeight = static_cast<uint16_t>(h);
    // The sensor gets a window slightly larger than the image, 32 columns wider and 8 rows higher,
    // while the device registers get the plain size. A full width of 1920 sends 1952 (0xA0, 0x07)
    // to the sensor and 240 to 0xA200. The division by 8 relies on the alignment done in alignRoi.
    const RegPair seq[] = {Bank(2, 0x38, B8(y + 8)), Bank(2, 0x39, B8(((y + 8) >> 8) & 7)),
                           Bank(2, 0x3A, B8(h + 8)), Bank(2, 0x3B, B8(((h + 8) >> 8) & 7)),
                           Bank(2, 0x3C, B8(x)),     Bank(2, 0x3D, B8((x >> 8) & 7)),
                           Bank(2, 0x3E, B8(w + 32)), Bank(2, 0x3F, B8(((w + 32) >> 8) & 7)),
                           {0xA200, U16(w / 8)},     {0xA400, U16(h)},
                           {0xA600, 2},              {0xA800, 21}};
    writeSeq(seq, SeqBus::Device);
    return PlbSetSpeed(speed, 1);
}

// Resolution 0 is passed as a constant, so the minimum size and the full-frame rule apply here at
// every call.
RECT CBoreaA::alignRoi(const RECT& rect) { return BoreaAlignRoi(rect, 0, 2, 1920, 1080, 400, 304); }

void CBoreaA::writeRoiRegs(const RECT* rect)
{
    if (!rect || Zero(*rect)) {
        window(1920, 1080, 0, 0);
        return;
    }
    // The vertical offset is counted from the bottom edge: a region from row 200 to row 600 starts
    // at 1080 - 600 = 480.
    window(static_cast<uint32_t>(rect->right - rect->left), static_cast<uint32_t>(rect->bottom - rect->top),
           static_cast<uint32_t>(rect->left), static_cast<uint32_t>(1080 - rect->bottom));
}

int16_t CBoreaA::TemperatureFrom(uint8_t b0, uint8_t b1)
{
    // The reading is an 11-bit two's complement number in the top bits of the two bytes, in steps
    // of 0.125, returned in tenths. Bytes 0x19 0x20 give 201 and so 251; 0xE7 0x00 gives 1848,
    // which wraps to -200 and so -250.
    int32_t raw = ((b0 << 8) + b1) >> 5;
    if (raw >= 0x400)
        raw -= 0x800;
    return static_cast<int16_t>(raw * 0.125 * 10);
}

HRESULT CBoreaA::getTemperature(int16_t* out)
{
    uint8_t b[2] = {};
    uint32_t got = 0;
    // A reply of fewer than two bytes counts as a failure, so a half-filled buffer is not
    // converted. A null out still performs the request and reports its result.
    if (FAILED(VenReq(VenReqSetup{1, 0x28, 0, 0, 0}, b, 2, &got, true)) || got < 2)
        return E_FAIL;
    if (out)
        *out = TemperatureFrom(b[0], b[1]);
    return S_OK;
}

HRESULT CBoreaA::start()
{
    UsbSleep(100);
    const RegPair standby = Bank(2, 0x03, 1);
    writeReg(standby.reg, standby.value);
    UsbSleep(10);
    HRESULT hr = writeSeq(kASetup, SeqBus::Device);
    if (FAILED(hr))
        return hr;
    writeReg(0x0200, highBitDepth() ? 1 : 0);
    // The window goes in between the setup table and the stream-start table. Failures of the two
    // tables end the start, while the results of the single writes and of window are not tested.
    window(1920, 1080, 0, 0);
    if (FAILED(hr = writeSeq(kAStreamStart, SeqBus::Device)))
        return hr;
    return endOfStart();
}

HRESULT CBoreaA::stop()
{
    writeReg(0x0A00, 0);
    writeReg(0x0A00, 0);
    const RegPair standby = Bank(2, 0x03, 1);
    // The result returned is that of the standby write alone, and the 10 ms pause follows whether
    // or not it succeeded.
    const HRESULT hr = writeReg(standby.reg, standby.value);
    UsbSleep(10);
    return hr;
}

// ---- BoreaC, BoreaCV2, BoreaD ----

CBoreaCD::CBoreaCD(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p,
                   const char* code, const BoreaCDRecord& rec)
    : CSonyModel(id, cfg, model, p, *FindSonyModelRecord(code)), cd(rec)
{
}

HRESULT CBoreaCD::setExpoTime(uint32_t us)
{
    const uint32_t lines = RoundLines(us * cd.K / lineLength);
    // At resolution 1 the shortest frame is a fixed count, whatever the region height. BoreaC at
    // full height gets 2048 + 46 = 2094 lines with a shutter limit of 2084, and 1070 with 1060 at
    // resolution 1.
    const uint32_t F0 = resIndex == 1 ? cd.F0r1 : frameHeight + cd.F0extra;
    return WriteExposure(*this, kBoreaCDSensor, TimingFor(lines, F0, cd.margin, F0 - cd.margin));
}

HRESULT CBoreaCD::setExpoGain(uint16_t gain) { return WriteGain(*this, kBoreaCDSensor, gain); }

uint32_t CBoreaCD::lineLengthFor(uint16_t s) const
{
    const bool u3 = usb30(), hb = highBitDepth(), r1 = resIndex != 0;
    uint32_t v;
    // On USB 3 the bit depth matters at resolution 0 alone, since resolution 1 has a single
    // column. The doubling is applied last and so also covers otherSpeed: BoreaCV2 on USB 2 at
    // high bit depth gives 7680 * 2 = 15360 at speed 0 and 1320 above speed 2.
    if (s > 2)
        v = cd.otherSpeed;
    else if (u3)
        v = r1 ? cd.u3[s][0] : (hb ? cd.u3[s][1] : cd.u3[s][2]);
    else
        v = r1 ? (hb ? cd.u2[s][0] : cd.u2[s][1]) : (hb ? cd.u2[s][2] : cd.u2[s][3]);
    return !u3 && hb && cd.u2HighDoubles ? 2 * v : v;
}

HRESULT CBoreaCD::setSpeed(uint16_t level, uint8_t)
{
    lineLength = lineLengthFor(level);
    return writeReg(0x8000, U16(lineLength));
}

HRESULT CBoreaCD::window(uint32_t w, uint32_t h, uint32_t x, uint32_t y)
{
    const bool newFpga = fpgaVersion >= 1280 && fpgaVersion <= 4095;
    const uint32_t div = cd.widthDiv ? cd.widthDiv : (newFpga ? 4 : 8);
    // At resolution 0 the sensor itself is cropped and frameHeight follows the region. At
    // resolution 1 the sensor window is left alone and the device cuts the region out through its
    // offsets, so frameHeight keeps its last value and setExpoTime does not use it.
    if (resIndex == 0) {
        frameHeight = static_cast<uint16_t>(h);
        const uint32_t hh = h + cd.hExtra;
        const RegPair sensor[] = {Bank(5, 0x10, B8(x)),      Bank(5, 0x11, B8((x >> 8) & 0x1F)),
                                  Bank(5, 0x12, B8(y)),      Bank(5, 0x13, B8((y >> 8) & 0x0F)),
                                  Bank(5, 0x14, B8(w + 16)), Bank(5, 0x15, B8(((w + 16) >> 8) & 0x1F)),
                                  Bank(5, 0x16, B8(hh)),     Bank(5, 0x17, B8((hh >> 8) & 0x0F))};
        const RegPair device[] = {{0xA200, U16(w / div)},
                                  {0xA400, U16(h)},
                                  {0xA600, U16(cd.a600 ? cd.a600 : (newFpga ? 2 : 1))},
                                  {0xA800, U16(cd.a800)}};
        const HRESULT hr = writeSeq(sensor, SeqBus::Device);
        // With windowAsOne, a failed sensor sequence also holds back the device registers.
        // Otherwise the four device writes are sent regardless.
        if (cd.windowAsOne) {
            if (SUCCEEDED(hr))
                writeSeq(device, SeqBus::Device);
        } else {
            for (const RegPair& p : device)
                writeReg(p.reg, p.value);
        }
    } else if (resIndex == 1) {
        // The offsets skip a fixed border: for BoreaC, x = 160 and y = 100 give (160 + 16) / 8 =
        // 22 and 114.
        const RegPair device[] = {{0xA200, U16(w / div)},
                                  {0xA400, U16(h)},
                                  {0xA600, U16((x + cd.xAdd) / div)},
                                  {0xA800, U16(y + cd.yAdd)}};
        writeSeq(device, SeqBus::Device);
    }
    return PlbSetSpeed(speed, 1);
}

void CBoreaCD::readoutMode()
{
    const uint8_t r = resIndex;
    // Other indices leave the sensor, the window and the speed untouched.
    if (r > 1)
        return;
    if (cd.reg2000 && fpgaVersion >= 1280 && fpgaVersion <= 4095)
        writeReg(0x2000, r);
    const RegPair mode[] = {Bank(2, 0x0D, r ? 0x11 : 0x00), Bank(5, 0x00, r ? 0 : 3)};
    writeSeq(mode, SeqBus::Device);
    const ModelRecord* m = PlBase::model;
    // The mode change ends on the full frame of the new resolution, so an earlier region does not
    // survive it. resIndex must be set beforehand, because window reads it to choose its branch.
    window(m ? m->res[r].width : 0, m ? m->res[r].height : 0, 0, 0);
}

RECT CBoreaCD::alignRoi(const RECT& rect)
{
    return BoreaAlignRoi(rect, resIndex, 4, cd.fullW, cd.fullH, cd.minW, cd.minH);
}

void CBoreaCD::writeRoiRegs(const RECT* rect)
{
    if (!rect || Zero(*rect)) {
        const ModelRecord* m = PlBase::model;
        // Keeps the lookup inside the res array; an index beyond it takes the size of resolution
        // 0.
        const uint8_t r = resIndex < MODEL_MAX_RESOLUTIONS ? resIndex : 0;
        window(m ? m->res[r].width : 0, m ? m->res[r].height : 0, 0, 0);
        return;
    }
    // Rows count from the bottom at resolution 0 and from the top otherwise. For BoreaD, bottom
    // 1000 gives an offset of 2160 - 1000 = 1160.
    const uint32_t y = resIndex == 0 ? static_cast<uint32_t>(cd.fullH - rect->bottom) : static_cast<uint32_t>(rect->top);
    window(static_cast<uint32_t>(rect->right - rect->left), static_cast<uint32_t>(rect->bottom - rect->top),
           static_cast<uint32_t>(rect->left), y);
}

HRESULT CBoreaCD::getTemperature(int16_t* out)
{
    static const uint16_t kRegs[6] = {0x1002, 0x1D01, 0x1002, 0x1D00, 0x121E, 0x121F};
    return readSonyTemperature(out, kRegs);
}

HRESULT CBoreaCD::start()
{
    UsbSleep(30);  // (BoreaCV2 counts this pause as the first pair of its preamble)
    HRESULT hr = writeSeq(kPreamble, SeqBus::Device);
    if (SUCCEEDED(hr))
        hr = writeSeq(cd.setup, SeqBus::Device);
    if (FAILED(hr))
        return hr;
    writeReg(0x0200, highBitDepth() ? 1 : 0);
    if (FAILED(hr = writeSeq(cd.mode, SeqBus::Device)))
        return hr;
    // The sensor is taken out of standby after the tables and the readout mode are in place, then
    // gets 25 ms before endOfStart.
    readoutMode();
    const RegPair operating = Bank(2, 0x00, 0);
    writeReg(operating.reg, operating.value);
    UsbSleep(25);
    return endOfStart();
}

HRESULT CBoreaCD::stop()
{
    writeReg(0x0A00, 0);
    const RegPair standby = Bank(2, 0x00, 1);
    return writeReg(standby.reg, standby.value);
}

HRESULT CBoreaCD::still(unsigned index, int)
{
    // Set first, since readoutMode, window and lineLengthFor all choose by it.
    resIndex = static_cast<uint8_t>(index);
    streamOff();
    const RegPair standby = Bank(2, 0x00, 1), operating = Bank(2, 0x00, 0);
    // The readout registers are changed with the stream off and the sensor in standby, so no frame
    // is read half in one mode and half in the other. S_OK is returned whatever the writes report.
    writeReg(standby.reg, standby.value);
    readoutMode();
    writeReg(operating.reg, operating.value);
    UsbSleep(25);
    streamOn();
    return S_OK;
}
