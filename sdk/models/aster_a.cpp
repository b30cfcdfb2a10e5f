// AsterA: exposure, gain, speed, sample depth, window, region alignment, temperature, start and
// stop. See aster_a.h for the register conventions.
#include "sdk/models/aster_a.h"

#include <cmath>
#include <new>

#include "platform/usb/usb_clock.h"
#include "sdk/core/log.h"

using platform::usb::UsbSleep;

namespace {
// Turns exposure time, gain, speed level, sample depth and region into register words for the
// camera, and runs its start, stop and temperature sequences. Static helpers do the arithmetic and
// the overriding methods send the results, mostly as lists of address and value words. Two fields
// link the steps: setSpeed stores lineLength, writeWindow stores frameHeight, and setExpoTime
// computes from both. A new speed or window therefore has to be in place before an exposure is
// computed for it.
constexpr uint16_t kHold = 0x0208;
// Clock rate behind the line count: at a lineLength of 246, one line lasts 246 / 74, about 3.3 us.
constexpr uint32_t kClocksPerUs = 74;
// Lines a frame needs beyond the window height, so the full 540 lines give a shortest frame of
// 586.
constexpr uint32_t kFrameExtraLines = 46;
constexpr uint32_t kMinShutter = 15;
}  // namespace

CAsterA::CAsterA(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
    : CSonyCmos(nullptr, p.transferSize, p.frameEndpoint, model, cfg, id, p.transferCount, p.bridge2630 ? 1 : 0),
      PlUsb<CAsterA>(model, cfg, p)
{
    // The device follows the front's current resolution index.
    resolutionIndex_ = &resIndex;
    // The cast picks the ICam part, whose address can differ from this under multiple inheritance.
    // A copied object would still point at the original here.
    PlBase::device = static_cast<ICam*>(this);
}

CAsterA::~CAsterA() = default;

bool CAsterA::highBitDepth() const
{
    // Evaluated afresh on each call, so a changed pixelFormat counts at once. A null model record
    // means low depth.
    const ModelRecord* m = PlBase::model;
    return m && (m->flag & FLAG_BITDEPTH_MASK) && PlIsHighBitFormat(pixelFormat);
}

uint32_t CAsterA::LinesFor(uint32_t us, uint32_t len)
{
    if (len == 0)
        return 1;
    // Adding len / 2 rounds to the nearest line: 10000 us at 246 clocks is 740123 / 246, giving
    // 3008. The 64-bit product keeps long exposures from wrapping.
    const uint64_t lines = (static_cast<uint64_t>(us) * kClocksPerUs + len / 2) / len;
    if (lines == 0 || lines > 0xFFFFFFFFull)
        return 1;
    return static_cast<uint32_t>(lines);
}

uint16_t CAsterA::GainCode(uint16_t percent)
{
    // There is no attenuation, so 100 percent and below all map to code 0. Above that the result
    // is truncated: 200 percent is 60.2 tenths of a dB, sent as 60.
    if (percent <= 100)
        return 0;
    return static_cast<uint16_t>(200.0 * std::log10(percent * 0.01));
}

uint32_t CAsterA::LineLengthFor(uint16_t level, bool usb30, bool highBit)
{
    static const uint32_t kTable[3][4] = {
        {984, 1584, 3144, 6288},
        {492, 792, 2100, 4200},
        {246, 396, 1572, 3144},
    };
    if (level > 2)
        return 246;
    // The column is the bus (USB 3 first) and then the depth: level 1 on USB 2 at low depth reads
    // column 2, which is 2100.
    return kTable[level][(usb30 ? 0 : 2) + (highBit ? 1 : 0)];
}

// Keeps V - S equal to the wanted line count, where V is the frame length and S the shutter value.
// Short exposures move S inside the shortest frame; longer ones stretch the frame.
HRESULT CAsterA::setExpoTime(uint32_t us)
{
    const uint32_t lines = LinesFor(us, lineLength);
    uint32_t V = static_cast<uint32_t>(frameHeight) + kFrameExtraLines;
    uint32_t S;
    // At full height V is 586: 100 lines give S = 486. From 571 lines on, S stays at 15 and V
    // grows, so 3008 lines need V = 3023.
    if (lines < V - kMinShutter) {
        S = V - lines;
    } else {
        // Saturates, because adding 15 to a count above 0xFFFFFFF0 would wrap to a tiny frame.
        V = lines >= 0xFFFFFFF0u ? 0xFFFFFFFFu : lines + kMinShutter;
        S = kMinShutter;
    }
    // S is split over three sensor registers and V over two camera registers; the hold brackets
    // them so that the parts belong to one update.
    const uint16_t list[] = {
        SensorRegWord(kHold),  SensorValueWord(kHold, 1),
        SensorRegWord(0x028D), SensorValueWord(0x028D, static_cast<uint8_t>(S & 0xFF)),
        SensorRegWord(0x028E), SensorValueWord(0x028E, static_cast<uint8_t>((S >> 8) & 0xFF)),
        SensorRegWord(0x028F), SensorValueWord(0x028F, static_cast<uint8_t>((S >> 16) & 0x0F)),
        0x4000,                static_cast<uint16_t>(V >> 16),
        0x5000,                static_cast<uint16_t>(V & 0xFFFF),
        SensorRegWord(kHold),  SensorValueWord(kHold, 0),
    };
    return writeRegSeq(list, sizeof list / sizeof list[0]);
}

HRESULT CAsterA::setExpoGain(uint16_t gain)
{
    const uint16_t code = GainCode(gain);
    const uint16_t list[] = {
        SensorRegWord(kHold),  SensorValueWord(kHold, 1),
        SensorRegWord(0x0404), SensorValueWord(0x0404, static_cast<uint8_t>(code & 0xFF)),
        SensorRegWord(0x0405), SensorValueWord(0x0405, static_cast<uint8_t>((code >> 8) & 0x01)),
        SensorRegWord(kHold),  SensorValueWord(kHold, 0),
    };
    return writeRegSeq(list, sizeof list / sizeof list[0]);
}

HRESULT CAsterA::setSpeed(uint16_t level, uint8_t)
{
    const ModelRecord* m = PlBase::model;
    // Stored before the write because LinesFor divides by it. The exposure registers are not
    // touched here, so their line count still reflects the former length.
    lineLength = LineLengthFor(level, m && (m->flag & FLAG_USB30), highBitDepth());
    return writeReg(0x8000, static_cast<uint16_t>(lineLength));
}

void CAsterA::onPixelFormatBegin(uint8_t)
{
    // The depth comes from the current pixelFormat, not from the argument, so the format must
    // already be set when this runs.
    const bool hb = highBitDepth();
    bLegacyInit(0);
    const uint8_t depth = hb ? 0x01 : 0x02;
    const uint16_t list[] = {
        SensorRegWord(kHold),  SensorValueWord(kHold, 1),
        0x0200,                static_cast<uint16_t>(hb ? 1 : 0),
        SensorRegWord(0x020C), SensorValueWord(0x020C, depth),
        SensorRegWord(0x0216), SensorValueWord(0x0216, depth),
        SensorRegWord(0x0382), SensorValueWord(0x0382, hb ? 0x04 : 0x01),
        SensorRegWord(0x020C), SensorValueWord(0x020C, depth),
        SensorRegWord(0x0216), SensorValueWord(0x0216, depth),
        SensorRegWord(kHold),  SensorValueWord(kHold, 0),
    };
    writeRegSeq(list, sizeof list / sizeof list[0]);
    // The line length depends on the depth (984 against 1584 at level 0 on USB 3), so the speed is
    // applied again after a format change.
    PlbSetSpeed(speed, 1);
    writeRequest(0x2A, 0, 0);
    bLegacyInit(3);
}

HRESULT CAsterA::writeWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    // setExpoTime builds its shortest frame from this height, so it has to follow the window.
    frameHeight = static_cast<uint16_t>(h);
    // The sensor gets a margin of 16 columns and 8 rows, the camera registers the bare size. For
    // 720 x 540 that is 736 and 548 against 180 (720 / 4) and 540. The shift needs a width
    // divisible by 4, which AlignRoi provides.
    const uint16_t list[] = {
        SensorRegWord(0x0510), SensorValueWord(0x0510, static_cast<uint8_t>(x & 0xFF)),
        SensorRegWord(0x0511), SensorValueWord(0x0511, static_cast<uint8_t>((x >> 8) & 0x1F)),
        SensorRegWord(0x0512), SensorValueWord(0x0512, static_cast<uint8_t>(y & 0xFF)),
        SensorRegWord(0x0513), SensorValueWord(0x0513, static_cast<uint8_t>((y >> 8) & 0x0F)),
        SensorRegWord(0x0514), SensorValueWord(0x0514, static_cast<uint8_t>((w + 16) & 0xFF)),
        SensorRegWord(0x0515), SensorValueWord(0x0515, static_cast<uint8_t>(((w + 16) >> 8) & 0x1F)),
        SensorRegWord(0x0516), SensorValueWord(0x0516, static_cast<uint8_t>((h + 8) & 0xFF)),
        SensorRegWord(0x0517), SensorValueWord(0x0517, static_cast<uint8_t>(((h + 8) >> 8) & 0x0F)),
        0xA200,                static_cast<uint16_t>(w >> 2),
        0xA400,                static_cast<uint16_t>(h),
        0xA600,                2,
        0xA800,                12,
    };
    writeRegSeq(list, sizeof list / sizeof list[0]);
    return PlbSetSpeed(speed, 1);
}

void CAsterA::writeRoiRegs(const RECT* rect)
{
    // A null or all-zero rectangle selects the full frame.
    if (!rect || (rect->left == 0 && rect->top == 0 && rect->right == 0 && rect->bottom == 0)) {
        writeWindow(0, 0, kWidth, kHeight);
        return;
    }
    writeWindow(static_cast<uint32_t>(rect->left), static_cast<uint32_t>(rect->top),
                static_cast<uint32_t>(rect->right - rect->left), static_cast<uint32_t>(rect->bottom - rect->top));
}

// Widens the rectangle outward to multiples of 4, then to the minimum size: left 10 and right 301
// become 8 and 304. The minimums and the sensor size are multiples of 4 too, so later steps keep
// the alignment. The input is expected to lie on the sensor.
RECT CAsterA::AlignRoi(const RECT& in)
{
    RECT r = in;
    r.top -= r.top % 4;
    r.left -= r.left % 4;
    if (r.bottom % 4)
        r.bottom = r.bottom / 4 * 4 + 4;
    if (r.right % 4)
        r.right = r.right / 4 * 4 + 4;
    const LONG W = kWidth, H = kHeight, mw = kMinRoiWidth, mh = kMinRoiHeight;
    if (r.left == 0 && r.right == 0) {
        if (r.top == 0 && r.bottom == 0)
            return RECT{0, 0, W, H};
        r.right = r.left + mw;
    } else if (r.right - r.left < mw) {
        // Grows toward the side with more room: 100..200 becomes 100..360, while 600..700 becomes
        // 440..700.
        if (W - r.right > r.left)
            r.right = r.left + mw;
        else
            r.left = r.right - mw;
    }
    if (r.bottom - r.top < mh) {
        if (H - r.bottom > r.top)
            r.bottom = r.top + mh;
        else
            r.top = r.bottom - mh;
    }
    return r;
}

RECT CAsterA::alignRoi(const RECT& rect) { return AlignRoi(rect); }

int16_t CAsterA::TemperatureFromRaw(uint16_t raw)
{
    // Result in tenths of a degree, truncated: raw 700 is 33.512 degrees and returns 335.
    return static_cast<int16_t>((246.312 - 0.304 * raw) * 10.0);
}

HRESULT CAsterA::getTemperature(int16_t* out)
{
    // Register 0x021D is pulsed to 1 and back to 0 before the two halves of the raw value are
    // read. Any failure returns early and leaves *out untouched.
    HRESULT hr = sensor(0x021D, 0x01);
    if (FAILED(hr))
        return hr;
    hr = sensor(0x021D, 0x00);
    if (FAILED(hr))
        return hr;
    uint16_t low = 0, high = 0;
    hr = readReg(0x321E, &low);
    if (FAILED(hr))
        return hr;
    hr = readReg(0x321F, &high);
    if (FAILED(hr))
        return hr;
    if (out)
        *out = TemperatureFromRaw(static_cast<uint16_t>(((high & 0xFF) << 8) | (low & 0xFF)));
    return S_OK;
}

HRESULT CAsterA::readFpgaVersion(uint16_t* out) { return readReg(0xFEFF, out); }

HRESULT CAsterA::startSequence()
{
    const bool hb = highBitDepth();
    const uint8_t depth = hb ? 0x01 : 0x02;
    UsbSleep(100);
    HRESULT hr = writeReg(0x0200, hb ? 1 : 0);
    if (FAILED(hr))
        return hr;
    static const struct {
        uint16_t addr;
        uint8_t value;
    } kStep3[] = {{0x0289, 0x80}, {0x028A, 0x0F}, {0x028B, 0x80}, {0x028C, 0x0C}};
    for (const auto& w : kStep3)
        if (FAILED(hr = sensor(w.addr, w.value)))
            return hr;
    const uint16_t format[] = {
        SensorRegWord(0x020C), SensorValueWord(0x020C, depth),
        SensorRegWord(0x020D), SensorValueWord(0x020D, 0x28),
        SensorRegWord(0x0210), SensorValueWord(0x0210, 0x4A),
        SensorRegWord(0x0211), SensorValueWord(0x0211, 0x02),
        SensorRegWord(0x0216), SensorValueWord(0x0216, depth),
        SensorRegWord(0x02AF), SensorValueWord(0x02AF, 0x0D),
        SensorRegWord(0x0382), SensorValueWord(0x0382, hb ? 0x04 : 0x01),
        SensorRegWord(0x041A), SensorValueWord(0x041A, 0x00),
    };
    writeRegSeq(format, sizeof format / sizeof format[0]);
    // From here the depth registers are written once more, after the format list that already set
    // them.
    sensor(0x0205, 0x21);
    sensor(0x020C, depth);
    sensor(0x0216, depth);
    static const struct {
        uint16_t addr;
        uint8_t value;
    } kStep6[] = {{0x021B, 0x00}, {0x021C, 0x30}, {0x0454, 0x00}, {0x0455, 0x00},
                  {0x0412, 0x09}, {0x0236, 0xF0}, {0x0500, 0x03}};
    for (const auto& w : kStep6)
        if (FAILED(hr = sensor(w.addr, w.value)))
            return hr;
    // Start returns to the full frame and its height, so a smaller region has to be written again
    // afterwards.
    writeWindow(0, 0, kWidth, kHeight);
    // This is sensor register 0x0200, sent in encoded form, not the camera register 0x0200 written
    // above for the depth. stopSequence sets it back to 1.
    sensor(0x0200, 0x00);
    UsbSleep(25);
    writeReg(0x0A00, 0);
    return writeReg(0x0A00, 0xFFFF);
}

HRESULT CAsterA::stopSequence()
{
    // The reverse of the start: 0x0A00 is cleared first, and only then is the sensor register set.
    writeReg(0x0A00, 0);
    writeReg(0x0A00, 0);
    return sensor(0x0200, 0x01);
}

// Returns null when the parameter table has no entry for the name; otherwise the caller receives a
// newly allocated handle.
IKorvis* ImplAsterA::Create(const char16_t* id, Implcfg* cfg, ModelRecord* model)
{
    const UsbModelParams* p = FindUsbModelParams("AsterA");
    if (!p)
        return nullptr;
    auto* handle = new ImplAsterA(id, cfg, model, *p);
    return static_cast<IKorvis*>(handle);
}
