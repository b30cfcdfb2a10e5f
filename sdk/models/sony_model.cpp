// CSonyModel: the model records of the Sony-sensor family after AsterA, and the steps its models
// share (stream open, frame read and trailer, sample depth, end of start, sequence writers).
#include "sdk/models/sony_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/usb/usb_clock.h"
#include "sdk/core/log.h"
#include "sdk/pipeline/pipeline.h"

using platform::usb::UsbSleep;

namespace {

// The models' data. The frame height starts at the sensor's height.
const SonyModelRecord kRecords[] = {
    {.code = "AsterB", .identity = {0, 0}, .identityPollMs = 0, .borea = false, .readsFpga = false,
     .trailerLo = 0, .trailerHi = 0, .divisor = 0, .divisorFrom1280 = 0, .unitRows = 256, .regionPixels = false,
     .stillRepeat = false, .depthFromFormat = false, .lineLength = 3360, .frameHeight = 0, .streamOnPauseMs = 0,
     .streamOnTested = true, .startupTested = true, .bayerIn = 0, .debayerIn = 0, .bayerOut = 0, .debayerOut = 0},
    {.code = "AsterC", .identity = {0x1200, 0}, .identityPollMs = 30, .borea = false, .readsFpga = false,
     .trailerLo = 0, .trailerHi = 0, .divisor = 0, .divisorFrom1280 = 0, .unitRows = 128, .regionPixels = false,
     .stillRepeat = true, .depthFromFormat = false, .lineLength = 3360, .frameHeight = 0, .streamOnPauseMs = 0,
     .streamOnTested = true, .startupTested = true, .bayerIn = 0, .debayerIn = 0, .bayerOut = 0, .debayerOut = 0},
    {.code = "BoreaA", .identity = {0x250A, 0}, .identityPollMs = 100, .borea = true, .readsFpga = true,
     .trailerLo = 514, .trailerHi = 4095, .divisor = 90.668, .divisorFrom1280 = 90.668, .unitRows = 0,
     .regionPixels = true, .stillRepeat = false, .depthFromFormat = true, .lineLength = 1008, .frameHeight = 1080,
     .streamOnPauseMs = 0, .streamOnTested = true, .startupTested = true, .bayerIn = 8, .debayerIn = 2,
     .bayerOut = 8, .debayerOut = 2},
    {.code = "BoreaB", .identity = {0x123A, 0}, .identityPollMs = 100, .borea = true, .readsFpga = true,
     .trailerLo = 512, .trailerHi = 4095, .divisor = 96.002, .divisorFrom1280 = 96.002, .unitRows = 0,
     .regionPixels = true, .stillRepeat = false, .depthFromFormat = false, .lineLength = 330, .frameHeight = 1536,
     .streamOnPauseMs = 10, .streamOnTested = true, .startupTested = false, .bayerIn = 4, .debayerIn = 4,
     .bayerOut = 1, .debayerOut = 1},
    {.code = "BoreaC", .identity = {0x250A, 0}, .identityPollMs = 100, .borea = true, .readsFpga = false,
     .trailerLo = 0, .trailerHi = 0, .divisor = 1, .divisorFrom1280 = 1, .unitRows = 0, .regionPixels = true,
     .stillRepeat = false, .depthFromFormat = false, .lineLength = 736, .frameHeight = 2048, .streamOnPauseMs = 10,
     .streamOnTested = true, .startupTested = true, .bayerIn = 4, .debayerIn = 2, .bayerOut = 4, .debayerOut = 2},
    {.code = "BoreaCV2", .identity = {0x264A, 0x264B}, .identityPollMs = 100, .borea = true, .readsFpga = true,
     .trailerLo = 512, .trailerHi = 4095, .divisor = 91.201, .divisorFrom1280 = 91.201, .unitRows = 0,
     .regionPixels = true, .stillRepeat = false, .depthFromFormat = false, .lineLength = 736, .frameHeight = 2048,
     .streamOnPauseMs = 10, .streamOnTested = true, .startupTested = false, .bayerIn = 2, .debayerIn = 4,
     .bayerOut = 4, .debayerOut = 2},
    {.code = "BoreaD", .identity = {0x250A, 0}, .identityPollMs = 100, .borea = true, .readsFpga = true,
     .trailerLo = 514, .trailerHi = 4095, .divisor = 86.401, .divisorFrom1280 = 86.401, .unitRows = 0,
     .regionPixels = true, .stillRepeat = false, .depthFromFormat = false, .lineLength = 736, .frameHeight = 2160,
     .streamOnPauseMs = 10, .streamOnTested = false, .startupTested = true, .bayerIn = 4, .debayerIn = 2,
     .bayerOut = 4, .debayerOut = 2},
    {.code = "BoreaE", .identity = {0x226A, 0}, .identityPollMs = 100, .borea = true, .readsFpga = true,
     .trailerLo = 512, .trailerHi = 4095, .divisor = 84.001, .divisorFrom1280 = 98.18, .unitRows = 0,
     .regionPixels = false, .stillRepeat = false, .depthFromFormat = false, .lineLength = 530, .frameHeight = 0,
     .streamOnPauseMs = 10, .streamOnTested = false, .startupTested = true, .bayerIn = 4, .debayerIn = 4,
     .bayerOut = 4, .debayerOut = 4},
    {.code = "BoreaF", .identity = {0x183A, 0}, .identityPollMs = 100, .borea = true, .readsFpga = true,
     .trailerLo = 513, .trailerHi = 4095, .divisor = 85.092, .divisorFrom1280 = 98.18, .unitRows = 0,
     .regionPixels = false, .stillRepeat = false, .depthFromFormat = false, .lineLength = 2320, .frameHeight = 0,
     .streamOnPauseMs = 10, .streamOnTested = true, .startupTested = true, .bayerIn = 8, .debayerIn = 2,
     .bayerOut = 8, .debayerOut = 2},
};

}  // namespace

// Linear search by exact, case-sensitive code. The result points into the static table, so it
// stays valid for the life of the program, which matters because CSonyModel keeps its record by
// reference. A null or unknown code gives null.
const SonyModelRecord* FindSonyModelRecord(const char* code)
{
    if (!code)
        return nullptr;
    for (const auto& s : kRecords)
        if (std::strcmp(s.code, code) == 0)
            return &s;
    return nullptr;
}

// In both branches frameLength minus shutter equals lines, until cap cuts in. With F0 = 1125,
// margin 8 and threshold 1100, 1000 lines give {1125, 125} and 2000 lines give {2008, 8}. The
// threshold must not exceed F0 + 1, or F0 - lines would wrap.
FrameTiming TimingFor(uint32_t lines, uint32_t F0, uint32_t margin, uint32_t threshold, uint32_t cap)
{
    if (lines < threshold)
        return {F0, F0 - lines};
    // The sum is 64-bit so that a huge line count is clamped to cap instead of wrapping to a tiny
    // frame length.
    const uint64_t F = static_cast<uint64_t>(lines) + margin;
    return {static_cast<uint32_t>(std::min<uint64_t>(F, cap)), margin};
}

uint32_t RoundLines(double x)
{
    const double v = std::floor(x + 0.5);
    // The negated test also catches NaN. The range has to be checked before the cast, since
    // converting an out-of-range double to an integer is undefined.
    if (!(v >= 0.0) || v > 4294967295.0)
        return 1;  // does not fit: 0, which becomes 1
    const auto lines = static_cast<uint32_t>(v);
    return lines ? lines : 1;
}

uint16_t DecibelGainCode(uint16_t percent, double scale)
{
    // With scale 0.01, 200 percent gives 200 x 0.301 = 60.2, so code 60 (6.0 dB), and 100 percent
    // gives 0. A percent of 0 makes the logarithm minus infinity, which the next line turns into
    // 0.
    const double v = 200.0 * std::log10(percent * scale);
    return v > 0 ? static_cast<uint16_t>(v) : 0;
}

uint16_t AnalogGainCode(uint16_t percent)
{
    // Guards the integer division below.
    if (percent == 0)
        return 0;
    // 100 percent gives 2048 - 2048 = 0, 200 gives 1024, and 300 gives 2048 - 682 = 1366. From 100
    // percent up the difference already fits 11 bits and the mask changes nothing.
    return static_cast<uint16_t>((2048 - 204800 / percent) & 0x7FF);
}

// Both p and s are kept as references, so they must outlive the camera object.
CSonyModel::CSonyModel(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p,
                       const SonyModelRecord& s)
    : CSonyCmos(nullptr, p.transferSize, p.frameEndpoint, model, cfg, id, p.transferCount, p.bridge2630 ? 1 : 0),
      PlUsb<CSonyModel>(model, cfg, p), rec(s), lineLength(s.lineLength), frameHeight(s.frameHeight)
{
    resolutionIndex_ = &resIndex;
    PlBase::device = static_cast<ICam*>(this);
}

CSonyModel::~CSonyModel() = default;

// Needs both a model that has a bit-depth flag and a current pixelFormat that is a high-bit one;
// without a model it is false.
bool CSonyModel::highBitDepth() const
{
    const ModelRecord* m = PlBase::model;
    return m && (m->flag & FLAG_BITDEPTH_MASK) && PlIsHighBitFormat(pixelFormat);
}

bool CSonyModel::usb30() const
{
    const ModelRecord* m = PlBase::model;
    return m && (m->flag & FLAG_USB30);
}

// Both ends are inclusive. An FPGA version of 0xFFFF, the value before the open and after a failed
// read, lies above every record's trailerHi and so counts as outside.
bool CSonyModel::inTrailerWindow() const
{
    return rec.trailerHi != 0 && fpgaVersion >= rec.trailerLo && fpgaVersion <= rec.trailerHi;
}

// frameBytes adds this length to the pixels and PlbReadFrame subtracts it again to find the
// trailer, so both must see the same fpgaVersion.
uint32_t CSonyModel::trailerLength() const
{
    if (!rec.borea)
        return 4;
    return inTrailerWindow() ? 60 : 52;
}

// For BoreaE, version 1279 gives 84.001 and version 1280 gives 98.18. The zero divisors of some
// records are never used, because PlbReadFrame divides only inside the trailer window.
double CSonyModel::counterDivisor() const { return fpgaVersion < 1280 ? rec.divisor : rec.divisorFrom1280; }

HRESULT CSonyModel::PlbOpenStream()
{
    // A failed open is remembered as well: later calls return the same error without touching the
    // device, until status is E_UNEXPECTED again.
    if (status != E_UNEXPECTED)
        return status;
    HRESULT hr = bOpenUSB(true, false);
    // The identity word: the camera is this model and ready for its sequences.
    if (SUCCEEDED(hr) && rec.identity[0])
        hr = waitIdentity(0xFFFF, rec.identity, rec.identity[1] ? 2 : 1, rec.identityPollMs, rec.borea);
    // waitIdentity also returns S_OK for a camera opened for an update, so these reads run in that
    // case too.
    if (SUCCEEDED(hr) && rec.borea) {
        uint8_t level = 0;
        uint32_t got = 0;
        // A failed or empty answer only sets the level to 0; the open goes on. The FPGA read below
        // is stricter, as its error becomes the result of the open.
        if (FAILED(VenReq(VenReqSetup{1, 0x10, 0, 0, 0}, &level, 1, &got, true)) || got < 1)
            level = 0;
        fwLevel = level;
        if (rec.readsFpga) {
            uint16_t v = 0xFFFF;
            hr = readReg(0xFEFF, &v);
            fpgaVersion = SUCCEEDED(hr) ? v : 0xFFFF;
        }
    }
    status = FAILED(hr) ? hr : S_OK;
    hrOpen = status;
    return status;
}

// For a 1920 x 1080 frame of 8-bit samples inside the trailer window this is 2073600 + 60 =
// 2073660 bytes; a high-bit format doubles the pixels but not the trailer.
uint32_t CSonyModel::frameBytes(const FrontBuffer* frame, int width, int height, const RECT* region) const
{
    return ExpectedLength(frame, width, height, rec.regionPixels ? region : nullptr, trailerLength());
}

int32_t CSonyModel::PlbReadFrame(FrontBuffer* frame, int width, int height, const RECT* region,
                                 platform::Event* stop)
{
    if (!frame || !frame->buffer)
        return -1;
    const uint32_t length = frameBytes(frame, width, height, region);
    if (length > params_.rawBufferSize)
        return -1;  // a region larger than the sensor: never read past the buffer
    // A width of 1280 with 128 unit rows gives 163840 bytes. The lower bound of 1 keeps the unit
    // from becoming zero.
    const uint32_t unit = rec.unitRows ? static_cast<uint32_t>(std::max(width, 1)) * rec.unitRows
                                        : params_.transferSize;
    const uint32_t trailer = trailerLength();
    frame->trailerLength = trailer;
    int r = UsbGrabFrame(frame->buffer, stop, unit, length, ReadTimeout());
    // The second read overwrites the same buffer, and its result is the one returned. The flag is
    // tested as the caller set it, since UsbGrabFrame receives only the buffer.
    if (rec.stillRepeat && r > 0 && (frame->info.flag & 0x8000))
        r = UsbGrabFrame(frame->buffer, stop, unit, length, ReadTimeout());
    if (r == 1 && rec.borea && inTrailerWindow()) {
        // Inside the window the trailer is 60 bytes: the counter takes bytes 48 to 55 and the
        // sequence number bytes 56 to 59, its very end.
        const uint8_t* t = frame->buffer + (length - trailer);
        uint64_t counter = 0;
        uint32_t seq = 0;
        // Both numbers are little-endian, so they are built from the highest byte down, whatever
        // the host's byte order.
        for (int i = 7; i >= 0; --i)
            counter = (counter << 8) | t[48 + i];
        for (int i = 3; i >= 0; --i)
            seq = (seq << 8) | t[56 + i];
        frame->info.flag |= FRAMEINFO_FLAG_SEQ | FRAMEINFO_FLAG_TIMESTAMP;
        // Ticks become whole microseconds, with the fraction cut off: 10000000 ticks at 90.668
        // give 110292.
        frame->info.timestamp = static_cast<uint64_t>(static_cast<double>(counter) / counterDivisor());
        frame->info.seq = seq;
        if (LogDetailOn())
            LogMessage("seq = %u, ts = %llu", seq, static_cast<unsigned long long>(frame->info.timestamp));
    }
    return r;
}

// With readsFpga the value cached by PlbOpenStream is returned with no USB traffic, and a null out
// is accepted. The result is S_OK even while the cached version is still 0xFFFF.
HRESULT CSonyModel::readFpgaVersion(uint16_t* out)
{
    if (!rec.readsFpga)
        return readReg(0xFEFF, out);
    if (out)
        *out = fpgaVersion;
    return S_OK;
}

void CSonyModel::onPixelFormatBegin(uint8_t high)
{
    // With depthFromFormat the argument is ignored and pixelFormat is read, so it must already
    // hold the new format at this call.
    const bool hb = rec.depthFromFormat ? highBitDepth() : high != 0;
    writeReg(0x0200, hb ? 1 : 0);
    PlbSetSpeed(speed, 1);
}

HRESULT CSonyModel::writeSeq(const RegPair* pairs, size_t count, SeqBus bus)
{
    for (size_t i = 0; i < count; ++i) {
        const RegPair& p = pairs[i];
        // Register 0xFFFF is taken as a pause on every bus, so a sequence can't write to that
        // address.
        if (p.reg == 0xFFFF) {
            UsbSleep(p.value);
            continue;
        }
        HRESULT hr;
        switch (bus) {
        case SeqBus::Sensor: hr = writeReg26(p.reg, p.value); break;
        // Only the low byte of the value is sent on this bus.
        case SeqBus::Paged: hr = writeSonyReg(p.reg, static_cast<uint8_t>(p.value)); break;
        default: hr = writeReg(p.reg, p.value); break;
        }
        // Pairs already written stay in effect; nothing is rolled back.
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CSonyModel::readSensor27(uint16_t addr, uint8_t* value)
{
    uint8_t b[2] = {};
    uint32_t got = 0;
    HRESULT hr = VenReq(VenReqSetup{1, 0x27, 0, addr, 0}, b, 2, &got, true);
    if (FAILED(hr))
        return hr;
    // A short answer or a status byte other than 8 fails the read, and *value is left untouched.
    if (got < 2 || b[1] != 8) {
        if (LogErrorOn())
            LogMessage("%s: err, 0x%02hhx", "bReadSonyI2C", b[0]);
        return E_FAIL;
    }
    if (value)
        *value = b[0];
    return S_OK;
}

HRESULT CSonyModel::streamOff()
{
    writeReg(0x0A00, 0);
    UsbSleep(10);
    return writeReg(0x0A00, 0);
}

// Writing 0 first takes the register from off to on even if the stream was already running. A
// pause of 0 skips the sleep.
HRESULT CSonyModel::streamOn(uint32_t pauseMs)
{
    writeReg(0x0A00, 0);
    if (pauseMs)
        UsbSleep(pauseMs);
    return writeReg(0x0A00, 0xFFFF);
}

// Needs fpgaVersion from PlbOpenStream, since the window picks the processor settings. BoreaB, for
// example, passes 4 and 4 inside it, 1 and 1 outside.
HRESULT CSonyModel::endOfStart()
{
    HRESULT hr = streamOn(rec.streamOnPauseMs);
    // Where the record doesn't test this step, as for BoreaD and BoreaE, a failed stream-on is
    // ignored and the start-up continues.
    if (FAILED(hr) && rec.streamOnTested)
        return hr;
    const bool window = inTrailerWindow();
    hr = ispEnableAll(ispOption, window ? rec.bayerIn : rec.bayerOut, window ? rec.debayerIn : rec.debayerOut);
    if (FAILED(hr) && rec.startupTested)
        return hr;
    if (window)
        writeReg(0xEE00, 1);
    return S_OK;
}

uint32_t CSonyModel::currentExposure()
{
    PlContext* c = pipeline();
    if (!c)
        return expoTimeMin;
    uint32_t t;
    {
        // The lock covers only the copy and is released before QuantizeExpoTime runs. The mutex is
        // not recursive, so callers must not already hold settingsLock.
        std::lock_guard<std::mutex> lock(c->settingsLock);
        t = c->settings.expoTime;
    }
    return QuantizeExpoTime(c, t);
}
