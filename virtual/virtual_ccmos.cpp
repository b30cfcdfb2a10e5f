// The virtual CCmos cameras (Elvan, Cirra, Dorel): the exposure time and gain their sensor
// takes, decoded from the shutter, line-length, clock and gain registers each model writes
// (sensor registers, FPGA registers, the Cirra FPGA's sensor port 0x1002 and the 2630 bridge's
// timing record), so that the picture's brightness follows them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "virtual/virtual_usb.h"

namespace qv::virt {

namespace {

constexpr uint32_t kFpga = 1u << 16;    // FPGA registers (request 0x0D)
constexpr uint32_t kBridge = 3u << 16;  // 2630 bridge registers (request 0x51)

bool Is(const EmulatedModel* m, const char* code) { return std::strcmp(m->code, code) == 0; }

// The gain of the sensors whose code is v (v = gain x scale / 100) up to 63 and 64 + v / 2 above,
// written + 256 (ElvanB, DorelA and DorelAV2 with scale 15; ElvanC and DorelC, DorelCV2 with 12).
double HalvedCodeGain(uint16_t written, double scale)
{
    const uint32_t code = written >= 256 ? written - 256u : written;
    const uint32_t v = code <= 63 ? code : (code - 64) * 2;
    return v * 100.0 / scale;
}

// The gain of register 0x305E (ElvanCV4, DorelCV4, DorelCV5): 0x2000 + (x - 1) x 16.67 below 2x,
// x x 32 in bits 7 and up (plus 16) from there.
double GlobalGain(uint16_t v)
{
    if (v > 0x2010)
        return (v - 16) / 128 / 32.0 * 100.0;
    if (v == 0x2010)
        return 200.0;
    return (1.0 + (v >= 0x2000 ? v - 0x2000 : 0) / 16.666666) * 100.0;
}

}  // namespace

void VirtualCamera::followCmosExposureWrite(uint32_t sp, uint16_t reg, uint16_t value)
{
    if (std::strncmp(model_->code, "Cirra", 5) != 0)
        return;
    // The Cirra FPGA's sensor port: (register low byte << 8) | data; the older CirraB writes
    // its sensor directly.
    if (sp == 1 && reg == 0x1002) {
        const uint8_t r = static_cast<uint8_t>(value >> 8);
        cirraPort_[r] = static_cast<uint8_t>(value);
        if (r >= 0x20 && r <= 0x22)
            cirraPortShutter_ = true;
        else if (r == 0x14 || r == 0x15)
            cirraPortGain_ = true;
    } else if (sp == 0 && reg >= 0x3020 && reg <= 0x3022) {
        cirraPortShutter_ = false;
    } else if (sp == 0 && reg == 0x3014) {
        cirraPortGain_ = false;
    }
}

bool VirtualCamera::cmosExposureLocked(double* us, double* gainPercent) const
{
    if (!isCmos())
        return false;
    auto has = [this](uint32_t key) {
        return std::any_of(regs_.begin(), regs_.end(), [key](const auto& kv) { return kv.first == key; });
    };
    auto r = [this](uint32_t key) -> uint32_t { return regLocked(key); };
    double t = 0, g = 100;
    const EmulatedModel* m = model_;
    if (Is(m, "ElvanA")) {
        // Shutter lines (0x09) of 3352 / 24 us, or 1676 at the fast speed (request 0x0A, index 3).
        if (!has(0x09))
            return false;
        t = r(0x09) * (elvanSpeedIndex_ == 3 ? 1676.0 : 3352.0) / 24.0;
        if (has(0x2B)) {
            const uint32_t c = r(0x2B);
            const uint32_t v = c < 192 ? c : c < 448 ? (c - 128) * 2 : (c - 384) * 4;
            g = v * 100.0 / 44.0;
        }
    } else if (Is(m, "ElvanAV2")) {
        // Lines in 0x3E01 (bits 4-11) and 0x3E02 (bits 0-3 in its top nibble); line length
        // 0x320C/0x320D in 1/48 us; gain x 16 in 0x3E08/0x3E09.
        if (!has(0x3E01))
            return false;
        const uint32_t lines = r(0x3E01) << 4 | r(0x3E02) >> 4;
        t = lines * static_cast<double>(r(0x320C) << 8 | r(0x320D)) / 48.0;
        const uint32_t c = r(0x3E08) << 8 | r(0x3E09);
        if (c)
            g = c * 100.0 / 16.0;
    } else if (Is(m, "ElvanB") || Is(m, "DorelA")) {
        // Lines (0x09) of a row: blanking (0x05) + the resolution's k + output width, at least
        // the resolution's minimum, x 4 / x 2 / x 1 by the clock divider 0x0A; in 1/48 us.
        if (!has(0x09))
            return false;
        const uint32_t f = (r(0x22) & 15) + 1;
        const uint32_t res = std::min<uint32_t>(f - 1, 2);
        static const uint32_t kK[3] = {369, 695, 1013}, kMin[3] = {647, 1305, 1947};
        const uint32_t width = (r(0x04) + 1) / f;
        uint32_t row = std::max(r(0x05) + kK[res] + width, kMin[res]);
        row *= r(0x0A) == 0x8002 ? 4 : r(0x0A) == 0x8001 ? 2 : 1;
        t = r(0x09) * static_cast<double>(row) / 48.0;
        if (has(0x2B))
            g = HalvedCodeGain(static_cast<uint16_t>(r(0x2B)), 15);
    } else if (Is(m, "ElvanC") || Is(m, "DorelC") || Is(m, "DorelCV2")) {
        // Lines (0x08 bits 16-19, 0x09); the row: 2 x blanking (0x05) + output width, or the
        // bridge's line length (0x2741/0x2742) behind the bridge; the pixel clock from the
        // multiplier (0x11 high byte) and divider (0x12 + 1): 12 M / N MHz, or 1.5 M behind the
        // bridge.
        if (!has(0x09))
            return false;
        const uint32_t lines = (r(0x08) & 0xF) << 16 | r(0x09);
        const double M = r(0x11) >> 8, N = r(0x12) + 1.0;
        double row, clock;
        if (bridge2630()) {
            row = r(kBridge | 0x2741) | (r(kBridge | 0x2742) & 0x0F) << 8;
            clock = 1.5 * M;
        } else {
            const uint32_t f = (r(0x22) & 15) + 1;
            row = 2.0 * r(0x05) + (r(0x04) + 1) / f;
            clock = 12.0 * M / N;
        }
        if (clock <= 0)
            return false;
        t = lines * row / clock;
        if (has(0x2B))
            g = HalvedCodeGain(static_cast<uint16_t>(r(0x2B)), 12);
    } else if (Is(m, "DorelAV2")) {
        // Lines (0x09) of the bridge's line length, at 12, 24 or 48 MHz by the divider 0x0A.
        if (!has(0x09))
            return false;
        const double row = r(kBridge | 0x2741) | (r(kBridge | 0x2742) & 0x0F) << 8;
        const double clock = r(0x0A) == 0x8002 ? 12 : r(0x0A) == 0x8001 ? 24 : 48;
        t = r(0x09) * row / clock;
        if (has(0x2B))
            g = HalvedCodeGain(static_cast<uint16_t>(r(0x2B)), 15);
    } else if (Is(m, "ElvanCV4") || Is(m, "DorelCV4") || Is(m, "DorelCV5")) {
        // Integration lines (0x3012) of the line length (0x300C) at 191.325 MHz; gain 0x305E.
        if (!has(0x3012))
            return false;
        t = r(0x3012) * static_cast<double>(r(0x300C)) / 191.325;
        if (has(0x305E))
            g = GlobalGain(static_cast<uint16_t>(r(0x305E)));
    } else if (Is(m, "DorelB") || std::strncmp(m->code, "Cirra", 5) == 0) {
        // The FPGA's frame length (0x4000 high, 0x5000 low) less the sensor's shutter line: lines
        // of the FPGA's line length (0x8000) at 27 MHz (66.5 on the older CirraB's sensor).
        const bool dorel = Is(m, "DorelB");
        uint32_t S;
        double clock = 27;
        if (dorel) {
            if (!has(0x301E))
                return false;
            S = r(0x301E) | r(0x301F) << 8 | (r(0x3020) & 1) << 16;
        } else if (cirraPortShutter_) {
            S = cirraPort_[0x20] | cirraPort_[0x21] << 8 | (cirraPort_[0x22] & 1u) << 16;
        } else {
            if (!has(0x3020))
                return false;
            S = r(0x3020) | r(0x3021) << 8 | (r(0x3022) & 1) << 16;
            clock = 66.5;
        }
        const uint32_t V = r(kFpga | 0x4000) << 16 | r(kFpga | 0x5000);
        const uint32_t lines = V > S ? V - S : 1;
        t = lines * static_cast<double>(r(kFpga | 0x8000)) / clock;
        // Gain in 0.1 dB steps (DorelB 0x3014/0x3015, CirraA port 0x14/0x15), or in 0.3 dB steps
        // on CirraB (port 0x14 or sensor 0x3014).
        if (dorel) {
            g = 100.0 * std::pow(10.0, (r(0x3014) | r(0x3015) << 8) / 200.0);
        } else if (Is(m, "CirraA")) {
            g = 100.0 * std::pow(10.0, (cirraPort_[0x14] | (cirraPort_[0x15] & 3u) << 8) / 200.0);
        } else {
            const uint32_t x = cirraPortGain_ ? cirraPort_[0x14] : r(0x3014);
            g = 100.0 * std::pow(10.0, x / 66.666667);
        }
    } else {
        return false;
    }
    if (us)
        *us = t;
    if (gainPercent)
        *gainPercent = g;
    return true;
}

}  // namespace qv::virt
