// The virtual Fenna cameras: what their registers say about the frame (window, binning, sample
// depth, trigger, frame-memory flush), the start handshake, the exposure and gain their sensor takes, the frame
// trailer (FennaAV2: sequence number at 48, a 100-per-microsecond counter at 56), and exposures
// that take their time: a frame leaves the camera only once its exposure is over on the USB
// clock (up to 60 s; a test with a manual clock advances it and pumps the camera).
#include <cstring>

#include "platform/usb/usb_clock.h"
#include "virtual/virtual_usb.h"

namespace qv::virt {

int64_t SteadyNowNs();
void PaceSchedule(VirtualCamera* cam, int64_t dueNs);

namespace {

// The sensor's gain (percent) of each 6-bit gain code: the highest gain its host gives the code
// (0: a code no gain maps to, taken as unity gain).
constexpr uint16_t kGainOfCode[64] = {
    32, 46, 50, 98, 68, 99, 100, 213, 86, 125, 136, 268, 123, 178, 194, 381,
    245, 355, 388, 756, 282, 407, 445, 866, 299, 432, 472, 921, 335, 484, 529, 1030,
    444, 641, 700, 1356, 480, 692, 0, 1462, 498, 717, 784, 1513, 533, 769, 839, 1618,
    654, 940, 1026, 1967, 689, 991, 1082, 2068, 706, 1015, 1108, 2118, 742, 1066, 1163, 2218,
};

uint16_t GainOfCode(uint8_t code) { return kGainOfCode[code & 0x3F] ? kGainOfCode[code & 0x3F] : 100; }

bool isV2(const EmulatedModel* m) { return std::strcmp(m->code, "FennaAV2") == 0; }
}  // namespace

uint16_t VirtualCamera::regLocked(uint32_t key) const
{
    for (const auto& kv : regs_)
        if (kv.first == key)
            return kv.second;
    return 0;
}

bool VirtualCamera::isFenna() const
{
    return std::strncmp(model_->code, "Fenna", 5) == 0;
}

void VirtualCamera::followFennaWrite(uint16_t reg, uint16_t value)
{
    switch (reg) {
    case 0xA200:
    case 0xA400:
    case 0x8200: {
        // FennaA doubles the whole window on the sensor when it bins, FennaAV2 only its rows.
        const bool binned = regLocked(0x8200) == 1;
        const uint16_t w = regLocked(0xA200), h = regLocked(0xA400);
        if (w && h) {
            winWidth_ = static_cast<uint16_t>(binned && !isV2(model_) ? w / 2 : w);
            winHeight_ = static_cast<uint16_t>(binned ? h / 2 : h);
        }
        break;
    }
    case 0x9040:
    case 0x7000:
        // A handshake request (FennaA 0x9040, FennaAV2 0x7000): answered unless a test asked
        // for failures.
        if (value != 1 || reg != (isV2(model_) ? 0x7000 : 0x9040))
            break;
        handshakeAnswered_ = handshakeFailures_ == 0;
        if (handshakeFailures_)
            --handshakeFailures_;
        break;
    case 0x7400:  // FennaAV2's trigger count: 0xFFFF video, 0 armed, n frames from now
        if (!isV2(model_))
            break;
        triggerMode_ = value != 0xFFFF;
        triggers_ = value == 0xFFFF ? 0 : value;
        if (triggers_)
            exposureStartMs_ = platform::usb::GetUsbClock().nowMs();
        serveLocked();
        break;
    default:
        break;
    }
}

bool VirtualCamera::fennaRead(uint16_t reg, uint16_t* value)
{
    if (!isFenna() || reg != 0x7E00)
        return false;
    *value = handshakeAnswered_ ? 3 : 0;
    return true;
}

bool VirtualCamera::fennaExposureLocked(double* us, double* gainPercent) const
{
    if (!isFenna())
        return false;
    const bool v2 = isV2(model_);
    const uint32_t lines = static_cast<uint32_t>(regLocked(v2 ? 0x7C00 : 0x9E40)) << 16 | regLocked(v2 ? 0x7600 : 0x9640);
    if (lines == 0)
        return false;
    const uint16_t g = regLocked(v2 ? 0x1008 : 0x1048);
    const uint16_t code = static_cast<uint16_t>(v2 ? (g >= 0x400 ? (g - 0x400) >> 4 : 0) : g >> 4);
    if (us)
        *us = v2 ? lines * 534.0 / 45.0 : lines * 10.68;
    // FennaAV2 gives code 10 to every gain up to 136 %: the sensor's own gain of that code is 100 %.
    if (gainPercent)
        *gainPercent = !g || (v2 && code == 10) ? 100.0 : GainOfCode(static_cast<uint8_t>(code));
    return true;
}

bool VirtualCamera::fennaExposureOverLocked()
{
    if (!isFenna())
        return true;
    double us = 0;
    if (!fennaExposureLocked(&us, nullptr))
        return true;
    platform::Clock& clock = platform::usb::GetUsbClock();
    const uint64_t now = clock.nowMs();
    const uint64_t due = exposureStartMs_ + static_cast<uint64_t>(us / 1000.0);
    if (now >= due)
        return true;
    // On the system clock the pacing service comes back when the exposure is over; on a test's
    // clock the test pumps the camera after advancing it.
    if (&clock == &platform::systemClock())
        PaceSchedule(this, SteadyNowNs() + static_cast<int64_t>(due - now) * 1000000);
    return false;
}

void VirtualCamera::fennaFlushLocked()
{
    // The frame memory is emptied: triggered frames still exposing never leave the camera.
    if (!inFrame_)
        triggers_ = 0;
    exposureStartMs_ = platform::usb::GetUsbClock().nowMs();
}

void VirtualCamera::fennaReleasedLocked()
{
    // Closed by the host: the next open finds the camera in video mode, as the model's start
    // (which leaves the trigger registers alone) expects.
    if (isV2(model_)) {
        triggerMode_ = false;
        triggers_ = 0;
    }
}

void VirtualCamera::fillFennaTrailerLocked(uint8_t* t)
{
    // The frame leaves now; the next exposure starts.
    exposureEndMs_ = platform::usb::GetUsbClock().nowMs();
    exposureStartMs_ = exposureEndMs_;
    if (trailer_ >= 64) {
        const uint64_t counter = exposureEndMs_ * 100000;  // 100 ticks a microsecond
        std::memcpy(t + 48, &frameNumber_, 4);
        std::memcpy(t + 56, &counter, 8);
    } else if (trailer_ >= 4) {
        std::memcpy(t + trailer_ - 4, &frameNumber_, 4);
    }
}

}  // namespace qv::virt
