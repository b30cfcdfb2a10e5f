// One emulated USB camera: vendor requests, registers, memories and the bulk frame stream.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include <bzlib.h>

#include "platform/usb/usb_clock.h"
#include "platform/wintypes.h"
#include "virtual/virtual_usb.h"
#include "virtual/virtual_slide.h"

namespace qv::virt {

int64_t SteadyNowNs();
void PaceSchedule(VirtualCamera* cam, int64_t dueNs);
void PaceUnschedule(VirtualCamera* cam);

// What the models' cameras look like from the host: the identity register their stream open
// polls, their frame trailer (Borea: 60 bytes inside the FPGA-version window, else 52, with the
// counter ticking `divisor` times a microsecond), how the frame size follows the registers the
// camera class writes, whether register 0x0200 selects the sample depth, and where the sensor
// temperature is read.
enum class SizeFrom : uint8_t {
    Resolution,  // the model record's resolution, as register 0x2000 selects it (if written)
    Window4,     // the window registers: width = 0xA200 x 4, height = 0xA400
    Window8,     // the same with 0xA200 x 8
    WindowByFpga,  // x 4 on FPGA versions 1280-4095, else x 8
    // The CCmos models: what their sensor or FPGA writes say about the frame.
    SensorIndex20,  // sensor register 0x20 = 0, 12 or 48 selects resolution 0, 1 or 2
    SensorTiming,   // sensor registers 0x320A/0x320B hold the height (width: the resolution's)
    SensorWindow,   // 0x03 = f x h - 1, 0x04 = f x w - 1, then 0x22 = mode with f = (mode & 15) + 1
    FpgaWindow2,    // FPGA 0xA200 = width / 2, 0xA400 = height
    FpgaWindow4,    // FPGA 0xA200 = width / 4, 0xA400 = height (older FPGA: 0x8200, 0x8400)
    Bridge,         // the 2630 bridge's frame size (request 0x11)
    Fenna,          // window 0xA200 x 0xA400, halved by the camera's binning 0x8200 (virtual_fenna.cpp)
};
struct ModelProfile {
    const char* code;
    uint16_t identityReg;
    uint16_t identityWord;
    bool borea;
    uint16_t trailerLo, trailerHi;
    double divisor, divisorFrom1280;
    SizeFrom size;
    bool depthRegister;
    uint16_t temperatureLow;  // register of the temperature's low byte (0 = none)
    uint16_t rotateFromFpga = 0;  // 16-bit samples go out rotated right by 4 from this FPGA version
    uint32_t trailerBytes = 0;    // a fixed trailer length (0: 4 bytes, or the Borea rule)
};
const ModelProfile kProfiles[] = {
    {"AsterA", 0xFFFF, 0x287A, false, 0, 0, 0, 0, SizeFrom::Window4, true, 0x321E},
    {"AsterB", 0, 0, false, 0, 0, 0, 0, SizeFrom::Resolution, true, 0},
    {"AsterC", 0xFFFF, 0x1200, false, 0, 0, 0, 0, SizeFrom::Resolution, true, 0},
    {"BoreaA", 0xFFFF, 0x250A, true, 514, 4095, 90.668, 90.668, SizeFrom::Window8, true, 0},
    {"BoreaB", 0xFFFF, 0x123A, true, 512, 4095, 96.002, 96.002, SizeFrom::Window8, true, 0},
    {"BoreaC", 0xFFFF, 0x250A, true, 0, 0, 0, 0, SizeFrom::Window8, true, 0x121E},
    {"BoreaCV2", 0xFFFF, 0x264A, true, 512, 4095, 91.201, 91.201, SizeFrom::Window4, true, 0x121E},
    {"BoreaD", 0xFFFF, 0x250A, true, 514, 4095, 86.401, 86.401, SizeFrom::WindowByFpga, true, 0x121E},
    {"BoreaE", 0xFFFF, 0x226A, true, 512, 4095, 84.001, 98.18, SizeFrom::Resolution, true, 0},
    {"BoreaF", 0xFFFF, 0x183A, true, 513, 4095, 85.092, 98.18, SizeFrom::Resolution, true, 0},
    {"ElvanA", 0, 0, false, 0, 0, 0, 0, SizeFrom::SensorIndex20, false, 0},
    {"ElvanAV2", 0, 0, false, 0, 0, 0, 0, SizeFrom::SensorTiming, false, 0},
    {"ElvanB", 0, 0, false, 0, 0, 0, 0, SizeFrom::SensorWindow, false, 0},
    {"ElvanC", 0, 0, false, 0, 0, 0, 0, SizeFrom::SensorWindow, false, 0},
    {"DorelA", 0, 0, false, 0, 0, 0, 0, SizeFrom::SensorWindow, false, 0},
    {"DorelC", 0, 0, false, 0, 0, 0, 0, SizeFrom::SensorWindow, false, 0},
    {"CirraA", 0, 0, false, 0, 0, 0, 0, SizeFrom::FpgaWindow2, false, 0, 1},
    {"CirraB", 0, 0, false, 0, 0, 0, 0, SizeFrom::FpgaWindow4, false, 0, 0x300},
    {"DorelB", 0, 0, false, 0, 0, 0, 0, SizeFrom::FpgaWindow4, false, 0},
    {"DorelCV5", 0, 0, false, 0, 0, 0, 0, SizeFrom::FpgaWindow4, false, 0},
    {"ElvanCV4", 0, 0, false, 0, 0, 0, 0, SizeFrom::Bridge, false, 0},
    {"DorelCV2", 0, 0, false, 0, 0, 0, 0, SizeFrom::Bridge, false, 0},
    {"DorelCV4", 0, 0, false, 0, 0, 0, 0, SizeFrom::Bridge, false, 0},
    {"DorelAV2", 0, 0, false, 0, 0, 0, 0, SizeFrom::Bridge, false, 0},
    {"FennaA", 0xFF00, 0x1200, false, 0, 0, 0, 0, SizeFrom::Fenna, true, 0, 0, 20},
    {"FennaAV2", 0xFF00, 0x1200, false, 0, 0, 0, 0, SizeFrom::Fenna, true, 0, 0, 2140},
};

namespace {

// Further readiness answers: (model code, space 0 = register read / 1 = FPGA register read,
// register, value). Bridge models answer their sensor's identifier at index 0.
struct ReadyAnswer {
    const char* code;
    uint32_t space;
    uint16_t reg;
    uint16_t value;
};
const ReadyAnswer kReadyAnswers[] = {
    {"CirraB", 1, 0xFFFF, 0x327A},  {"CirraB", 0, 0x301E, 0xB200},  {"CirraA", 1, 0xFFFF, 0x225A},
    {"ElvanCV4", 0, 0x0000, 0x0457}, {"DorelCV2", 0, 0x0000, 0x1800}, {"DorelCV4", 0, 0x0000, 0x0457},
    {"DorelAV2", 0, 0x0000, 0x1600}, {"DorelCV5", 1, 0xFFFF, 0x521A}, {"DorelB", 0, 0x3016, 0x0900},
    {"AsterB", 2, 0x3484, 0x23},     {"AsterB", 2, 0x3485, 0x01},
};

constexpr uint32_t kEepromSize = 0x10000;
constexpr size_t kFlashSector = 0x10000;
constexpr size_t kFlashSize = 256 * kFlashSector;

// Requests 0x31 and 0x32 serve both the FPGA programming port and the firmware flash; the form
// tells them apart. Port shifts carry at most 17 bytes with index 0 (out) or 1 (in); flash
// transfers carry whole blocks, with the address in 256-byte units in the index.
bool isFlashTransfer(uint8_t request, uint16_t wIndex, uint32_t length)
{
    return length > 17 || wIndex != (request == 0x31 ? 0 : 1);
}

// The white-balance statistics of the on-camera processor: for the red, green and blue sites of
// the window (x, y in raw rows, w, h), each channel's mean times the window's area, as the host
// reads them (it divides every sum by the area).
void WindowSums(const uint8_t* frame, uint32_t width, uint32_t height, uint32_t bps, uint8_t bayer, uint32_t x,
                uint32_t y, uint32_t w, uint32_t h, uint64_t out[3])
{
    out[0] = out[1] = out[2] = 0;
    if (bayer > 3 || x >= width || y >= height)
        return;
    w = std::min(w, width - x);
    h = std::min(h, height - y);
    double sum[3] = {0, 0, 0};
    uint64_t count[3] = {0, 0, 0};
    for (uint32_t r = y; r < y + h; ++r) {
        uint64_t acc[2] = {0, 0};
        const size_t row = static_cast<size_t>(r) * width;
        for (uint32_t c = x; c < x + w; ++c) {
            const size_t i = row + c;
            acc[c & 1] += bps == 2 ? static_cast<uint32_t>(frame[2 * i] | (frame[2 * i + 1] << 8)) : frame[i];
        }
        for (uint32_t parity = 0; parity < 2; ++parity) {
            const uint8_t ch = SceneChannel(bayer, parity, r);
            sum[ch] += static_cast<double>(acc[parity]);
            // Columns of this parity in [x, x + w).
            count[ch] += (w + ((x & 1) == parity ? 1 : 0)) / 2;
        }
    }
    const double area = static_cast<double>(w) * h;
    for (int ch = 0; ch < 3; ++ch)
        out[ch] = count[ch] ? static_cast<uint64_t>(sum[ch] / count[ch] * area) : 0;
}

// Requests that write a register (value in wValue, register in wIndex); sent as IN with a
// 1-byte data stage on old firmware.
bool isRegisterWrite(uint8_t request)
{
    switch (request) {
    case 0x0B:
    case 0x0D:
    case 0x13:
    case 0x26:
    case 0x2A:
    case 0x51:
        return true;
    default:
        return false;
    }
}

uint32_t space(uint8_t request)
{
    switch (request) {
    case 0x0D:
    case 0x0C:
        return 1;  // FPGA
    case 0x26:
        return 2;
    case 0x51:
        return 3;  // 2630 bridge
    default:
        return 0;  // bridge, sensor and camera registers
    }
}

// The device memory of a camera: a defect block (version '2', one defect per row, bzip2) and
// the 32-byte serial record behind it.
std::vector<uint8_t> makeDeviceMemory(uint32_t rows, uint32_t index)
{
    std::vector<uint8_t> table;
    table.push_back('2');
    table.push_back(static_cast<uint8_t>(rows));
    table.push_back(static_cast<uint8_t>(rows >> 8));
    for (uint32_t r = 0; r < rows; ++r) {
        uint32_t count = 1;
        for (int b = 0; b < 4; ++b)
            table.push_back(static_cast<uint8_t>(count >> (8 * b)));
        uint32_t x, y;
        StoredDefectPixel(index, x, y);
        table.push_back(static_cast<uint8_t>(x / 255));  // xHigh
        table.push_back(static_cast<uint8_t>(y / 255));  // yHigh
        table.push_back(1);
        table.push_back(0);  // n = 1
        table.push_back(static_cast<uint8_t>(y % 255));
        table.push_back(static_cast<uint8_t>(x % 255));
    }
    std::vector<char> packed(table.size() * 2 + 600);
    unsigned packedLength = static_cast<unsigned>(packed.size());
    if (BZ2_bzBuffToBuffCompress(packed.data(), &packedLength, reinterpret_cast<char*>(table.data()),
                                 static_cast<unsigned>(table.size()), 9, 0, 0) != BZ_OK)
        return std::vector<uint8_t>(4, 0);
    uint32_t L = 9 + packedLength;
    std::vector<uint8_t> mem(L + 32, 0);
    for (int b = 0; b < 4; ++b)
        mem[b] = static_cast<uint8_t>(L >> (8 * b));
    mem[4] = '2';
    uint32_t U = static_cast<uint32_t>(table.size());
    for (int b = 0; b < 4; ++b)
        mem[5 + b] = static_cast<uint8_t>(U >> (8 * b));
    std::memcpy(mem.data() + 9, packed.data(), packedLength);
    char serial[33];
    std::snprintf(serial, sizeof(serial), "QV230326120000VIRT%013u", index);
    std::memcpy(mem.data() + L, serial, 31);
    mem[L + 31] = 0;
    return mem;
}

}  // namespace

VirtualCamera::VirtualCamera(const EmulatedModel* model, uint16_t pid, uint32_t index, bool driverForm,
                             uint32_t driverNumber)
    : model_(model), pid_(pid), index_(index), driverForm_(driverForm)
{
    char buf[160];
    std::snprintf(buf, sizeof(buf), "\\\\?\\usb#vid_%04x&pid_%04x#virtual%u#%s", kUsbVendor, pid, index,
                  platform::usb::USB_INTERFACE_CLASS);
    path_ = buf;
    std::snprintf(buf, sizeof(buf), "korvis-%u-%04x", driverNumber, pid);
    driverName_ = buf;
    for (const auto& p : kProfiles)
        if (std::strcmp(p.code, model_->code) == 0)
            profile_ = &p;
    if (profile_) {
        identityReg_ = profile_->identityReg;
        identityWord_ = profile_->identityWord;
    }
    // CirraB's product 0x10FE carries the older FPGA generation (sensor written directly,
    // 16-bit samples sent as they are); its host never reads the version.
    if (std::strcmp(model_->code, "CirraB") == 0 && pid == 0x10FE)
        fpgaVersion_ = 0x0200;
    trailer_ = trailerFor(fpgaVersion_);
    resolution_ = model_->defres;
    const char fw[16] = {'3', '.', '2', '.', '1', '.', '2', '0', '2', '3', '0', '3', '2', '6', 'V', 'X'};
    std::memcpy(fwText_, fw, 16);  // all 16 bytes used: no terminator, as on the cameras
    eeprom_.assign(kEepromSize, 0xFF);
    std::memset(eeprom_.data(), 0, 72);
    memory_ = makeDeviceMemory(model_->modeCount ? model_->modeCount : 1, index);
}

VirtualCamera::~VirtualCamera()
{
    PaceUnschedule(this);
    abortReads();
}

void VirtualCamera::setPaced(bool on)
{
    std::lock_guard<std::mutex> g(lock_);
    paced_ = on;
    nextDueNs_ = 0;
}

void VirtualCamera::pump()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        serveLocked();
    }
    notifyIfGone();
}

std::string VirtualCamera::identifier() const
{
    if (driverForm_)
        return driverName_.substr(std::strlen("korvis-"));
    return path_.substr(0, path_.rfind('#'));
}

void VirtualCamera::setRevision(uint16_t bcdDevice)
{
    std::lock_guard<std::mutex> g(lock_);
    revision_ = bcdDevice;
}

void VirtualCamera::setResolution(uint32_t index)
{
    std::lock_guard<std::mutex> g(lock_);
    if (index < model_->preview) {
        resolution_ = index;
        winWidth_ = winHeight_ = 0;
        fmtWidth_ = fmtHeight_ = 0;
    }
}

void VirtualCamera::setHighBitDepth(bool on)
{
    std::lock_guard<std::mutex> g(lock_);
    highBit_ = on;
}

void VirtualCamera::setReadyDelayMs(uint32_t ms)
{
    std::lock_guard<std::mutex> g(lock_);
    readyDelayMs_ = ms;
    openedAtMs_ = platform::usb::GetUsbClock().nowMs();
}

void VirtualCamera::setFirmwareText(const char* text, uint32_t length)
{
    std::lock_guard<std::mutex> g(lock_);
    fwTextLength_ = std::min<uint32_t>(length, 16);
    std::memcpy(fwText_, text, fwTextLength_);
}

void VirtualCamera::setFailControl(uint32_t error, uint32_t skip)
{
    std::lock_guard<std::mutex> g(lock_);
    failControl_ = error;
    failSkip_ = skip;
}

void VirtualCamera::setHandshakeFailures(uint32_t reads)
{
    std::lock_guard<std::mutex> g(lock_);
    handshakeFailures_ = reads;
}

void VirtualCamera::setWheelMoveReads(uint32_t reads)
{
    std::lock_guard<std::mutex> g(lock_);
    wheelMoveReads_ = reads;
}

std::vector<uint16_t> VirtualCamera::lastBulk() const
{
    std::lock_guard<std::mutex> g(lock_);
    return lastBulk_;
}

std::vector<uint8_t> VirtualCamera::lastGammaBlock() const
{
    std::lock_guard<std::mutex> g(lock_);
    return lastGamma_;
}

std::vector<uint8_t>& VirtualCamera::flash()
{
    if (flash_.empty())
        flash_.assign(kFlashSize, 0xFF);
    return flash_;
}

std::vector<uint8_t> VirtualCamera::programmingLog() const
{
    std::lock_guard<std::mutex> g(lock_);
    return progLog_;
}

void VirtualCamera::setProgrammingStatus(uint8_t status)
{
    std::lock_guard<std::mutex> g(lock_);
    progStatus_ = status;
}

void VirtualCamera::setFpgaStatus(uint8_t status)
{
    std::lock_guard<std::mutex> g(lock_);
    fpgaStatus_ = status;
}

void VirtualCamera::injectFault(const Fault& fault)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        faults_.push_back(PendingFault{fault, 0});
        serveLocked();
    }
    notifyIfGone();
}

void VirtualCamera::clearFaults()
{
    std::lock_guard<std::mutex> g(lock_);
    faults_.clear();
}

uint32_t VirtualCamera::faultsApplied() const
{
    std::lock_guard<std::mutex> g(lock_);
    return faultsApplied_;
}

void VirtualCamera::setOpenError(uint32_t error)
{
    std::lock_guard<std::mutex> g(lock_);
    openError_ = error;
}

uint32_t VirtualCamera::openError() const
{
    std::lock_guard<std::mutex> g(lock_);
    return openError_;
}

uint32_t VirtualCamera::goneError() const
{
    return driverForm_ ? ERROR_GEN_FAILURE : platform::usb::USB_ERROR_NO_DEVICE;
}

bool VirtualCamera::resetPipe()
{
    std::lock_guard<std::mutex> g(lock_);
    if (unplugged_)
        return false;
    if (halted_) {
        // The halt cut the frame short: the camera starts the next one.
        halted_ = false;
        if (inFrame_) {
            ++framesSent_;
            inFrame_ = false;
            zlpPending_ = false;
        }
    }
    return true;
}

void VirtualCamera::setLightLevel(double level)
{
    std::lock_guard<std::mutex> g(lock_);
    light_ = std::max(0.0, level);
}

double VirtualCamera::lightLevel() const
{
    std::lock_guard<std::mutex> g(lock_);
    return light_;
}

bool VirtualCamera::sensorExposure(double* us, double* gainPercent) const
{
    std::lock_guard<std::mutex> g(lock_);
    return sensorExposureLocked(us, gainPercent);
}

bool VirtualCamera::sensorExposureLocked(double* us, double* gainPercent) const
{
    auto reg = [this](uint16_t r) -> uint32_t {
        for (const auto& kv : regs_)
            if (kv.first == r)
                return kv.second;
        return 0;
    };
    if (std::strcmp(model_->code, "AsterA") == 0) {
        // The frame length V in lines (camera registers 0x4000 high, 0x5000 low), the shutter
        // line S (sensor registers 0x28D-0x28F): V - S lines of exposure, each of the line length
        // (register 0x8000) in 74 MHz clocks. Gain in 0.1 dB steps (sensor 0x404, 0x405 bit 0).
        const uint32_t V = reg(0x4000) << 16 | reg(0x5000);
        if (V == 0)
            return false;
        const uint32_t S = sensorRegs_[0x28D] | sensorRegs_[0x28E] << 8 | (sensorRegs_[0x28F] & 0x0F) << 16;
        const uint32_t lines = V > S ? V - S : 1;
        const uint32_t lineLength = reg(0x8000) ? reg(0x8000) : 246;
        const uint32_t code = sensorRegs_[0x404] | (sensorRegs_[0x405] & 1) << 8;
        if (us)
            *us = static_cast<double>(lines) * lineLength / 74.0;
        if (gainPercent)
            *gainPercent = 100.0 * std::pow(10.0, code / 200.0);
        return true;
    }
    if (cmosExposureLocked(us, gainPercent))
        return true;
    return fennaExposureLocked(us, gainPercent);
}

bool VirtualCamera::isCmos() const
{
    return profile_ && profile_->size >= SizeFrom::SensorIndex20 && profile_->size <= SizeFrom::Bridge;
}

void VirtualCamera::unplug()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        unplugged_ = true;
        serveLocked();
    }
    notifyIfGone();
}

void VirtualCamera::notifyIfGone()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!unplugged_ || goneNoticed_)
            return;
        goneNoticed_ = true;
    }
    platform::usb::UsbNotifyChange();
}

bool VirtualCamera::unplugged() const
{
    std::lock_guard<std::mutex> g(lock_);
    return unplugged_;
}

void VirtualCamera::setTriggerMode(bool on)
{
    std::lock_guard<std::mutex> g(lock_);
    triggerMode_ = on;
    triggers_ = 0;
    serveLocked();
}

void VirtualCamera::trigger(uint32_t frames)
{
    std::lock_guard<std::mutex> g(lock_);
    triggers_ += frames;
    serveLocked();
}

bool VirtualCamera::triggerMode() const
{
    std::lock_guard<std::mutex> g(lock_);
    return triggerMode_;
}

bool VirtualCamera::fireInputLine(uint32_t line)
{
    std::lock_guard<std::mutex> g(lock_);
    if (!triggerMode_ || model_->ioctrol == 0 || (regLocked(0xEC01) & 0xFF) != line)
        return false;
    triggers_ += std::max<uint16_t>(regLocked(0xEC03), 1);
    serveLocked();
    return true;
}

uint32_t VirtualCamera::trailerFor(uint16_t fpgaVersion) const
{
    if (profile_ && profile_->trailerBytes)
        return profile_->trailerBytes;
    if (isCmos())
        return 0;
    if (!profile_ || !profile_->borea)
        return 4;
    return profile_->trailerHi && fpgaVersion >= profile_->trailerLo && fpgaVersion <= profile_->trailerHi ? 60 : 52;
}

void VirtualCamera::setFpgaVersion(uint16_t version)
{
    std::lock_guard<std::mutex> g(lock_);
    fpgaVersion_ = version;
    trailer_ = trailerFor(version);
}

uint32_t VirtualCamera::width() const
{
    if (bridge2630() && fmtWidth_)
        return fmtWidth_;
    if (winWidth_ && winHeight_)
        return winWidth_;
    return resolution_ < model_->resolutionCount ? model_->res[resolution_].width : 0;
}

uint32_t VirtualCamera::height() const
{
    if (bridge2630() && fmtHeight_)
        return fmtHeight_;
    if (winWidth_ && winHeight_)
        return winHeight_;
    return resolution_ < model_->resolutionCount ? model_->res[resolution_].height : 0;
}

uint32_t VirtualCamera::framePeriodUs() const
{
    uint32_t fps = 25;
    if (resolution_ < model_->resolutionCount && model_->res[resolution_].framerate)
        fps = model_->res[resolution_].framerate;
    return 1000000 / fps;
}

uint32_t VirtualCamera::bytesPerSample() const
{
    return highBit_ && (model_->flag & FLAG_BITDEPTH_MASK) ? 2 : 1;
}

uint32_t VirtualCamera::frameLength() const
{
    return width() * height() * bytesPerSample() + trailer_;
}

bool VirtualCamera::streaming() const
{
    std::lock_guard<std::mutex> g(lock_);
    return streaming_;
}

uint32_t VirtualCamera::framesSent() const
{
    std::lock_guard<std::mutex> g(lock_);
    return framesSent_;
}

uint32_t VirtualCamera::lastReadLength() const
{
    std::lock_guard<std::mutex> g(lock_);
    return lastReadLength_;
}

std::vector<TraceEntry> VirtualCamera::trace() const
{
    std::lock_guard<std::mutex> g(lock_);
    return trace_;
}

void VirtualCamera::clearTrace()
{
    std::lock_guard<std::mutex> g(lock_);
    trace_.clear();
}

bool VirtualCamera::registerValue(uint16_t reg, uint16_t* value) const
{
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& [key, v] : regs_)
        if (key == reg) {
            if (value)
                *value = v;
            return true;
        }
    return false;
}

uint32_t VirtualCamera::descriptor(platform::usb::UsbDeviceDescriptor* out)
{
    std::lock_guard<std::mutex> g(lock_);
    if (unplugged_)
        return goneError();
    *out = platform::usb::UsbDeviceDescriptor{};
    out->bLength = 18;
    out->bDescriptorType = 1;
    out->bcdUSB = (model_->flag & FLAG_USB30) ? 0x0300 : 0x0200;
    out->bMaxPacketSize0 = 64;
    out->idVendor = kUsbVendor;
    out->idProduct = pid_;
    out->bcdDevice = revision_;
    out->bNumConfigurations = 1;
    return 0;
}

bool VirtualCamera::claim()
{
    std::lock_guard<std::mutex> g(lock_);
    if (claimed_)
        return false;
    claimed_ = true;
    openedAtMs_ = platform::usb::GetUsbClock().nowMs();
    return true;
}

void VirtualCamera::release()
{
    abortReads();
    std::lock_guard<std::mutex> g(lock_);
    claimed_ = false;
    streaming_ = false;
    halted_ = false;
    inFrame_ = false;
    zlpPending_ = false;
    if (isFenna())
        fennaReleasedLocked();
}

void VirtualCamera::startStreamLocked(bool on)
{
    if (on && !streaming_)
        exposureStartMs_ = platform::usb::GetUsbClock().nowMs();
    if (on)
        ActiveSlide();  // a named slide is read (and blurred) now, not in the first frame's time
    streaming_ = on;
    if (!on) {
        inFrame_ = false;
        zlpPending_ = false;
    }
}

void VirtualCamera::followCmosWrite(uint32_t sp, uint16_t reg, uint16_t value)
{
    auto reg16 = [this](uint32_t key) -> uint16_t {
        for (const auto& kv : regs_)
            if (kv.first == key)
                return kv.second;
        return 0;
    };
    auto useResolution = [this](uint32_t r) {
        if (r < model_->preview) {
            resolution_ = r;
            winWidth_ = winHeight_ = 0;
        }
    };
    followCmosExposureWrite(sp, reg, value);
    switch (profile_->size) {
    case SizeFrom::SensorIndex20:
        if (sp == 0 && reg == 0x20)
            useResolution(value == 0 ? 0 : value == 12 ? 1 : value == 48 ? 2 : model_->preview);
        break;
    case SizeFrom::SensorTiming:
        if (sp == 0 && reg == 0x320B) {
            const uint32_t h = static_cast<uint32_t>(reg16(0x320A)) << 8 | value;
            for (uint32_t r = 0; r < model_->resolutionCount; ++r)
                if (model_->res[r].height == h)
                    useResolution(r);
        }
        break;
    case SizeFrom::SensorWindow:
        if (sp == 0 && reg == 0x22) {
            const uint32_t f = (value & 15u) + 1;
            winWidth_ = static_cast<uint16_t>((reg16(0x04) + 1u) / f);
            winHeight_ = static_cast<uint16_t>((reg16(0x03) + 1u) / f);
        }
        break;
    case SizeFrom::FpgaWindow2:
    case SizeFrom::FpgaWindow4:
        if (sp != 1)
            break;
        if (reg == 0xA200)
            winWidth_ = static_cast<uint16_t>(value * (profile_->size == SizeFrom::FpgaWindow2 ? 2 : 4));
        else if (reg == 0x8200)
            winWidth_ = value;
        else if (reg == 0xA400 || reg == 0x8400)
            winHeight_ = value;
        else if (reg == 0x0200 && profile_->size == SizeFrom::FpgaWindow4)
            highBit_ = value == 1;
        else if (reg == 0x0A00 && std::strncmp(model_->code, "Cirra", 5) == 0) {
            // The Cirra FPGA's frame count: 0xFFFF runs free, n sends n frames, 0 stops.
            triggerMode_ = value != 0xFFFF;
            triggers_ = triggerMode_ ? value : 0;
            serveLocked();
        }
        break;
    case SizeFrom::Fenna:
        if (sp == 0)
            followFennaWrite(reg, value);
        break;
    default:
        break;
    }
}

uint16_t VirtualCamera::readyAnswer(uint32_t space, uint16_t reg, bool ready, uint16_t otherwise) const
{
    for (const auto& a : kReadyAnswers)
        if (a.space == space && a.reg == reg && std::strcmp(a.code, model_->code) == 0)
            return ready ? a.value : 0;
    return otherwise;
}

uint32_t VirtualCamera::control(uint8_t direction, uint8_t request, uint16_t wValue, uint16_t wIndex, uint8_t* data,
                                uint32_t length, uint32_t* transferred)
{
    std::lock_guard<std::mutex> g(lock_);
    trace_.push_back(TraceEntry{static_cast<uint8_t>(direction ? 1 : 0), request, wValue, wIndex, length});
    *transferred = 0;
    if (unplugged_)
        return goneError();
    if (failControl_ && failSkip_ > 0) {
        --failSkip_;
    } else if (failControl_) {
        uint32_t e = failControl_;
        failControl_ = 0;
        return e;
    }
    const bool in = direction != 0;
    auto answer = [&](const uint8_t* bytes, uint32_t n) {
        n = std::min(n, length);
        if (n && data)
            std::memcpy(data, bytes, n);
        *transferred = n;
    };
    auto setReg = [&](uint32_t key, uint16_t value) {
        for (auto& kv : regs_)
            if (kv.first == key) {
                kv.second = value;
                return;
            }
        regs_.emplace_back(key, value);
    };
    auto getReg = [&](uint32_t key) -> uint16_t {
        for (const auto& kv : regs_)
            if (kv.first == key)
                return kv.second;
        return 0;
    };

    if (isRegisterWrite(request)) {
        if (in && length != 1)
            return ERROR_INVALID_PARAMETER;
        setReg(space(request) << 16 | wIndex, wValue);
        // Sony-type sensor registers: register word 0x1000 | addr >> 8, value (addr & 0xFF) << 8 | data.
        if (request == 0x0B && (wIndex & 0xFFF0) == 0x1000)
            sensorRegs_[(wIndex & 0x0F) << 8 | wValue >> 8] = static_cast<uint8_t>(wValue);
        // Register 0x0200 selects the sample depth (1 = high bit depth); the frame size follows
        // the window registers 0xA200 (width / unit) and 0xA400 (height), or register 0x2000's
        // resolution index.
        if (request == 0x0B && profile_) {
            const SizeFrom size = profile_->size;
            uint32_t unit = size == SizeFrom::Window4 ? 4 : 8;
            if (size == SizeFrom::WindowByFpga)
                unit = fpgaVersion_ >= 1280 && fpgaVersion_ <= 4095 ? 4 : 8;
            if (wIndex == 0x0200 && profile_->depthRegister) {
                highBit_ = wValue == 1;
            } else if (size == SizeFrom::Resolution) {
                if (wIndex == 0x2000 && wValue < model_->preview) {
                    resolution_ = wValue;
                    winWidth_ = winHeight_ = 0;
                }
            } else if (wIndex == 0xA200) {
                winWidth_ = static_cast<uint16_t>(wValue * unit);
            } else if (wIndex == 0xA400) {
                winHeight_ = wValue;
            }
        }
        if (profile_ && request != 0x51)
            followCmosWrite(space(request), wIndex, wValue);
        if (request == 0x2A && isFenna())
            fennaFlushLocked();
        // IO control registers 0xECnn show in their status registers 0xEAnn.
        if (space(request) == 0 && (wIndex & 0xFF00) == 0xEC00)
            setReg(static_cast<uint16_t>(0xEA00 | (wIndex & 0xFF)), wValue);
        if (request == 0x0D && (model_->flag & FLAG_FILTERWHEEL))
            wheelWrite(wIndex, wValue);
        if (in)
            answer(reinterpret_cast<const uint8_t*>("\0"), 1);
        return 0;
    }
    switch (request) {
    case 0x01:  // old-firmware stream control
        if (wValue == 3)
            startStreamLocked(true);
        else if (wValue == 0 || wValue == 4)
            startStreamLocked(false);
        serveLocked();
        return 0;
    case 0x0A:
        if (!in && std::strcmp(model_->code, "ElvanA") == 0) {  // ElvanA's clock (index 3 fast, 2 slow)
            elvanSpeedIndex_ = wIndex;
            return 0;
        }
        [[fallthrough]];
    case 0x12: {  // register read
        uint16_t v;
        bool ready = platform::usb::GetUsbClock().nowMs() >= openedAtMs_ + readyDelayMs_;
        if (wIndex == identityReg_ && identityWord_)
            v = ready ? identityWord_ : 0;
        else if (wIndex == 0xFEFF || wIndex == 0xFE00)
            v = fpgaVersion_;
        else if (profile_ && profile_->temperatureLow && sensorTemperatureRaw_ &&
                 (wIndex == profile_->temperatureLow || wIndex == profile_->temperatureLow + 1))
            v = wIndex == profile_->temperatureLow ? (sensorTemperatureRaw_ & 0xFF) : (sensorTemperatureRaw_ >> 8);
        else if (wIndex == 0xFF40 && identityReg_ == 0xFF00)
            v = ready ? 0x1201 : 0;
        else if (!fennaRead(wIndex, &v))  // the Fenna start handshake answers for itself
            v = readyAnswer(0, wIndex, ready, getReg(wIndex));
        uint8_t b[3] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), 0};
        answer(b, 3);
        return 0;
    }
    case 0x0C: {  // FPGA register read
        bool ready = platform::usb::GetUsbClock().nowMs() >= openedAtMs_ + readyDelayMs_;
        uint16_t v = wIndex == 0xFEFF ? fpgaVersion_ : readyAnswer(1, wIndex, ready, getReg(1u << 16 | wIndex));
        if ((model_->flag & FLAG_FILTERWHEEL) && wIndex == 1)
            v = wheelRead();
        uint8_t b[4] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), fpgaStatus_, 0};
        answer(b, 4);
        return 0;
    }
    case 0x10:
        answer(&fwLevel_, 1);
        return 0;
    case 0x27: {  // sensor register read: the value, then status 8
        const bool ready = platform::usb::GetUsbClock().nowMs() >= openedAtMs_ + readyDelayMs_;
        const uint16_t v = readyAnswer(2, wIndex, ready, getReg(2u << 16 | wIndex));
        const uint8_t b[2] = {static_cast<uint8_t>(v), 8};
        answer(b, 2);
        return 0;
    }
    case 0x28: {  // BoreaA's temperature: an 11-bit reading in the top bits of two bytes
        const uint16_t raw = static_cast<uint16_t>((sensorTemperatureRaw_ & 0x7FF) << 5);
        const uint8_t b[2] = {static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw)};
        answer(b, 2);
        return 0;
    }
    case 0x22:  // Cirra sample depth: value 1 sets it (index 1 = high bit depth)
        if (wValue == 1)
            highBit_ = wIndex == 1;
        if (in)
            answer(reinterpret_cast<const uint8_t*>("\0"), 1);
        return 0;
    case 0x11:
        fmtWidth_ = wValue;
        fmtHeight_ = wIndex;
        return 0;
    case 0x17:
        if (in) {
            uint8_t b[2] = {0, 0};
            answer(b, 2);
        }
        return 0;
    case 0x1E:
        answer(fwText_, fwTextLength_);
        return 0;
    case 0x1F: {
        const uint8_t hw[4] = {'1', '.', '0', 0};
        answer(hw, 4);
        return 0;
    }
    case 0x20: {  // device memory
        uint32_t address = wValue | (static_cast<uint32_t>(wIndex) << 16);
        if (address >= memory_.size())
            return 0;
        answer(memory_.data() + address, static_cast<uint32_t>(memory_.size() - address));
        return 0;
    }
    case 0xD9:  // a block of the gamma table
        if (data)
            lastGamma_.assign(data, data + length);
        *transferred = length;
        return 0;
    case 0xDA:  // several register writes in one request
        if (!data || length % 4)
            return ERROR_INVALID_PARAMETER;
        lastBulk_.clear();
        for (uint32_t i = 0; i + 1 < length; i += 2)
            lastBulk_.push_back(static_cast<uint16_t>(data[i] | (data[i + 1] << 8)));
        for (size_t i = 0; i + 1 < lastBulk_.size(); i += 2)
            setReg(lastBulk_[i], lastBulk_[i + 1]);
        *transferred = length;
        return 0;
    case 0x35:
        progMode_ = (wIndex & 1) != 0;
        return 0;
    case 0x33: {  // flash: erase the 64 KiB sector in the value, one status byte back
        std::vector<uint8_t>& f = flash();
        std::fill_n(f.begin() + static_cast<size_t>(wValue & 0xFF) * kFlashSector, kFlashSector, 0xFF);
        const uint8_t ok = 0;
        answer(&ok, 1);
        return 0;
    }
    case 0x31:  // programming port: instruction byte and data
        if (isFlashTransfer(request, wIndex, length)) {
            std::vector<uint8_t>& f = flash();
            const size_t at = static_cast<size_t>(wIndex) * 256;
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, f.size() - at));
            if (data && n)
                std::memcpy(f.data() + at, data, n);
            *transferred = n;
            return 0;
        }
        if (!data || length == 0)
            return ERROR_INVALID_PARAMETER;
        progLog_.push_back(data[0]);
        std::memset(shiftIn_, 0, sizeof(shiftIn_));
        if (data[0] == 0x0F) {  // device identifier
            const uint32_t id = 0x0F8101CF;
            std::memcpy(shiftIn_, &id, 4);
        }
        *transferred = length;
        return 0;
    case 0x32: {
        if (isFlashTransfer(request, wIndex, length)) {  // flash read
            std::vector<uint8_t>& f = flash();
            const size_t at = static_cast<size_t>(wIndex) * 256;
            answer(f.data() + at, static_cast<uint32_t>(std::min<size_t>(length, f.size() - at)));
            return 0;
        }
        uint8_t b[17] = {progStatus_};
        std::memcpy(b + 1, shiftIn_, 16);
        answer(b, 17);
        return 0;
    }
    case 0x34:
        if (wIndex == 0) {  // flash busy: writes and erases finish at once
            const uint8_t idle = 0;
            answer(&idle, 1);
            return 0;
        }
        answer(&progStatus_, 1);
        return 0;
    case 0x37: {
        uint8_t b = streaming_ ? 0 : 1;
        answer(&b, 1);
        return 0;
    }
    case 0x81: {  // guide state: 1 while a pulse lasts
        uint8_t b = platform::usb::GetUsbClock().nowMs() < guideUntilMs_ ? 1 : 0;
        answer(&b, 1);
        return 0;
    }
    case 0x82:  // guide pulses in the four directions, in (value x 30 + index) milliseconds
    case 0x83:
    case 0x84:
    case 0x85:
        guideUntilMs_ = platform::usb::GetUsbClock().nowMs() + uint64_t(wValue) * 30 + wIndex;
        return 0;
    case 0x86:  // guide stop
        guideUntilMs_ = 0;
        return 0;
    case 0x87:
    case 0x88:
        if (request == 0x88)
            startStreamLocked(false);
        return 0;
    case 0x8A:
        startStreamLocked(true);
        serveLocked();
        return 0;
    case 0x8B:
        startStreamLocked(false);
        return 0;
    case 0x93: {
        uint16_t v = getReg(4u << 16);
        uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        answer(b, 2);
        return 0;
    }
    case 0x92:
        setReg(4u << 16, wValue);
        return 0;
    case 0x95: {
        uint8_t b = static_cast<uint8_t>(getReg(5u << 16 | wIndex));
        answer(&b, 1);
        return 0;
    }
    case 0x94:
        setReg(5u << 16 | wIndex, wValue);
        return 0;
    case 0xEB: {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(uart_.size(), length));
        answer(uart_.data(), n);
        uart_.erase(uart_.begin(), uart_.begin() + n);
        return 0;
    }
    case 0xEC:
        if (data)
            uart_.insert(uart_.end(), data, data + length);
        *transferred = length;
        return 0;
    case 0xEE:
    case 0xEF: {
        uint32_t address = wValue;
        uint32_t n = address >= kEepromSize ? 0 : std::min<uint32_t>(length, kEepromSize - address);
        if (request == 0xEE) {
            if (data && n)
                std::memcpy(eeprom_.data() + address, data, n);
            *transferred = n;
        } else {
            answer(eeprom_.data() + address, n);
        }
        return 0;
    }
    default:
        if (in && data && length) {
            std::memset(data, 0, length);
            *transferred = length;
        }
        return 0;
    }
}

uint32_t VirtualCamera::submitRead(uint8_t* buffer, uint32_t length, platform::usb::UsbOverlapped* ov)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (unplugged_)
            return goneError();
        if (halted_)
            return platform::usb::USB_ERROR_STALL;
        ov->done.store(false, std::memory_order_release);
        ov->error = 0;
        ov->count = 0;
        if (ov->event)
            ov->event->reset();
        lastReadLength_ = length;
        pending_.push_back(PendingRead{buffer, length, ov});
        serveLocked();
    }
    notifyIfGone();
    return ERROR_IO_PENDING;
}

void VirtualCamera::complete(const PendingRead& r, uint32_t error, uint32_t count)
{
    r.ov->error = error;
    r.ov->count = count;
    r.ov->done.store(true, std::memory_order_release);
    if (r.ov->event)
        r.ov->event->set();
}

void VirtualCamera::abortReads()
{
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& r : pending_)
        complete(r, ERROR_OPERATION_ABORTED, 0);
    pending_.clear();
    stalled_ = false;
}

void VirtualCamera::resizeLocked()
{
    size_t need = static_cast<size_t>(width()) * height() * bytesPerSample() + trailer_;
    if (frame_.size() != need)
        frame_.assign(need, 0);
    size_t row = (static_cast<size_t>(width()) + 256) * 2;
    if (rowEven_.size() < row) {
        rowEven_.assign(row, 0);
        rowOdd_.assign(row, 0);
    }
}

void VirtualCamera::prepareFrameLocked()
{
    resizeLocked();  // allocates only when the geometry changed
    uint32_t w = width(), h = height(), bps = bytesPerSample();
    uint32_t bits = 8;
    if (bps == 2) {
        if (model_->flag & FLAG_RAW10)
            bits = 10;
        else if (model_->flag & (FLAG_RAW12 | FLAG_FMT10))
            bits = 12;
        else if (model_->flag & FLAG_RAW14)
            bits = 14;
        else
            bits = 16;
    }
    uint8_t bayer = model_->bayerCode;
    // A camera with an on-camera processor balances its frames itself; the others leave that
    // to the host, which applies the model's gains.
    const int32_t* wb = (model_->flag & FLAG_ISP) ? nullptr : model_->wbgain;
    if (scene_ != Scene::Bars) {
        // The flat and dark scenes stay at their own levels, without the sensor's noise, so a
        // recorded correction can be checked pixel by pixel.
        FillFieldScene(frame_.data(), w, h, bps, bits, scene_ == Scene::Flat);
        // The pixel of the camera's stored defect table is stuck at full scale.
        uint32_t dx, dy;
        StoredDefectPixel(index_, dx, dy);
        if (dx < w && dy < h) {
            uint8_t* p = frame_.data() + (static_cast<size_t>(dy) * w + dx) * bps;
            p[0] = 0xFF;
            if (bps == 2)
                p[1] = static_cast<uint8_t>((1u << (bits - 8)) - 1);
        }
    } else {
        // The slide picture when one is named, else the bars with the frame number.
        const Slide* slide = ActiveSlide();
        if (slide)
            slide->fill(frame_.data(), w, h, bps, bits, bayer, wb, frameNumber_);
        else
            FillScene(frame_.data(), w, h, bps, bits, bayer, wb, frameNumber_, rowEven_.data(), rowOdd_.data());
        // The sensor's response: light x exposure time x gain against the default exposure at gain 1.
        double us = 0, gain = 100;
        const bool exposed = sensorExposureLocked(&us, &gain);
        double factor = light_;
        if (exposed && model_->expoDefault)
            factor *= us / model_->expoDefault * gain / 100.0;
        if (exposed || light_ != 1.0)
            ExposeScene(frame_.data(), w, h, bps, bits, factor, exposed, frameNumber_, slide ? 0 : 8);
    }
    // The Cirra FPGA sends 16-bit samples rotated right by 4 bits (the host turns them back).
    if (bps == 2 && profile_ && profile_->rotateFromFpga && fpgaVersion_ >= profile_->rotateFromFpga) {
        uint8_t* p = frame_.data();
        for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i, p += 2) {
            const uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
            const uint16_t r = static_cast<uint16_t>((v >> 4) | (v << 12));
            p[0] = static_cast<uint8_t>(r);
            p[1] = static_cast<uint8_t>(r >> 8);
        }
    }
    uint8_t* t = frame_.data() + static_cast<size_t>(w) * h * bps;
    std::memset(t, 0, trailer_);
    if (profile_ && profile_->borea) {
        // The processor's white-balance sums at 24, 32 and 40, over the window of registers
        // 0x3200 (x / 4), 0x3400 (y), 0x3600 (width / 4), 0x3800 (height), else the frame.
        uint32_t x = 0, y = 0, ww = w, wh = h;
        uint16_t v[4] = {};
        const uint16_t regs[4] = {0x3200, 0x3400, 0x3600, 0x3800};
        for (int i = 0; i < 4; ++i)
            for (const auto& kv : regs_)
                if (kv.first == regs[i])
                    v[i] = kv.second;
        if (v[2] && v[3]) {
            x = v[0] * 4u;
            y = v[1];
            ww = v[2] * 4u;
            wh = v[3];
        }
        uint64_t sums[3];
        WindowSums(frame_.data(), w, h, bps, bayer, x, y, ww, wh, sums);
        std::memcpy(t + 24, sums, sizeof sums);
    }
    if (isFenna()) {
        fillFennaTrailerLocked(t);
    } else if (trailer_ >= 60) {
        // The counter runs at the model's clock; frames are a frame time apart.
        const double divisor = fpgaVersion_ < 1280 ? profile_->divisor : profile_->divisorFrom1280;
        const uint64_t counter =
            static_cast<uint64_t>(static_cast<double>(frameNumber_) * framePeriodUs() * divisor + 0.5);
        std::memcpy(t + 48, &counter, 8);
        std::memcpy(t + 56, &frameNumber_, 4);
    } else if (trailer_ >= 4) {
        std::memcpy(t + trailer_ - 4, &frameNumber_, 4);
    }
    frameLength_ = static_cast<uint32_t>(frame_.size());
    ++frameNumber_;
    pos_ = 0;
    block_ = 0;
    inFrame_ = true;
    zlpPending_ = false;
}

bool VirtualCamera::serveOneLocked(const PendingRead& r)
{
    if (!inFrame_) {
        // In trigger mode a frame waits for its trigger before it waits for its exposure and
        // its frame time.
        if (triggerMode_ && triggers_ == 0)
            return false;
        if (!fennaExposureOverLocked())
            return false;  // the sensor is still exposing
        if (paced_) {
            int64_t now = SteadyNowNs();
            if (now < nextDueNs_) {
                PaceSchedule(this, nextDueNs_);
                return false;
            }
            const int64_t period = static_cast<int64_t>(framePeriodUs()) * 1000;
            nextDueNs_ = (nextDueNs_ + period < now ? now : nextDueNs_) + period;
        }
        if (triggerMode_)
            --triggers_;
        prepareFrameLocked();
    }
    // A fault for this block of the frame.
    Fault fault{FaultKind::Short, 0, 0};
    bool faulted = false;
    const uint32_t current = frameNumber_ - 1;  // the number of the frame being sent
    for (auto it = faults_.begin(); it != faults_.end(); ++it)
        if (it->fault.atBlock == block_ && current >= it->dueFrame) {
            fault = it->fault;
            if (fault.every)
                it->dueFrame = current + fault.every;
            else
                faults_.erase(it);
            faulted = true;
            ++faultsApplied_;
            break;
        }
    if (faulted) {
        switch (fault.kind) {
        case FaultKind::TransferError:
            complete(r, fault.value ? fault.value : ERROR_SEM_TIMEOUT, 0);
            return true;
        case FaultKind::Timeout:
            complete(r, platform::usb::USB_ERROR_TIMEOUT, 0);
            return true;
        case FaultKind::IoError:
            complete(r, platform::usb::USB_ERROR_IO, 0);
            return true;
        case FaultKind::Overflow:
            complete(r, platform::usb::USB_ERROR_OVERFLOW, 0);
            return true;
        case FaultKind::Silence:
            stalled_ = true;
            return false;
        case FaultKind::Stall:
            halted_ = true;
            return false;
        case FaultKind::Unplug:
            unplugged_ = true;
            unplugError_ = fault.value;
            return false;
        default:
            break;
        }
    }
    uint32_t n;
    if (zlpPending_) {
        if (faulted && fault.kind == FaultKind::Long) {
            // The frame boundary is lost: the next frame's first block comes in place of the
            // zero-length read.
            ++framesSent_;
            inFrame_ = false;
            return serveOneLocked(r);
        }
        complete(r, 0, 0);
        ++framesSent_;
        inFrame_ = false;
        zlpPending_ = false;
        return true;
    }
    uint32_t remaining = frameLength_ - pos_;
    n = std::min(r.length, remaining);
    if (faulted && fault.kind == FaultKind::Short)
        n = fault.value < n ? n - fault.value : 0;
    uint32_t extra = 0;
    if (faulted && fault.kind == FaultKind::Long) {
        extra = std::min(fault.value, r.length - n);
    }
    if (n)
        std::memcpy(r.buffer, frame_.data() + pos_, n);
    if (extra)
        std::memset(r.buffer + n, 0xA5, extra);
    pos_ += n;
    ++block_;
    complete(r, 0, n + extra);
    if (pos_ >= frameLength_) {
        bool zlp;
        if (bridge2630())
            zlp = n == r.length || (n & 0x3FFF) != 0;
        else
            zlp = n == r.length;
        if (zlp) {
            zlpPending_ = true;
        } else {
            ++framesSent_;
            inFrame_ = false;
        }
    }
    return true;
}

void VirtualCamera::serveLocked()
{
    // A camera that left fails the reads in flight (with the error its unplug chose) and every
    // read after them; a halted endpoint fails its reads until the pipe is reset.
    auto failPending = [this](uint32_t error) {
        for (const auto& r : pending_)
            complete(r, error, 0);
        pending_.clear();
    };
    if (unplugged_) {
        failPending(unplugError_ ? std::exchange(unplugError_, 0u) : goneError());
        return;
    }
    if (halted_) {
        failPending(platform::usb::USB_ERROR_STALL);
        return;
    }
    while (!pending_.empty() && streaming_ && !stalled_) {
        if (!serveOneLocked(pending_.front()))
            break;
        pending_.erase(pending_.begin());
    }
    if (unplugged_)
        failPending(unplugError_ ? std::exchange(unplugError_, 0u) : goneError());
    else if (halted_)
        failPending(platform::usb::USB_ERROR_STALL);
}

}  // namespace qv::virt
