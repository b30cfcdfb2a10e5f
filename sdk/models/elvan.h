// The Elvan and Cirra cameras of the CCmos family: ElvanA, ElvanAV2, ElvanB, ElvanC, ElvanCV4
// (on the 2630 bridge), CirraA and CirraB. Each class holds only what its model does its own
// way; the computations are static so that they can be checked against worked values.
#pragma once

#include "sdk/models/ccmos_model.h"

class CElvanA : public CCmosPlain {
public:
    static constexpr const char* kCode = "ElvanA";
    CElvanA(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);
    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override;
    HRESULT setSpeed(uint16_t level, uint8_t force) override;

    static uint32_t LinesFor(uint32_t us, uint16_t speed);
    static uint16_t GainCode(uint16_t percent);

protected:
    HRESULT start() override;
    HRESULT stop() override;
};

class CElvanAV2 : public CCmosPlain {
public:
    static constexpr const char* kCode = "ElvanAV2";
    CElvanAV2(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);
    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override;
    HRESULT setSpeed(uint16_t level, uint8_t force) override;

    struct Exposure {
        uint16_t lines, frameLength;
        uint32_t lineLength;
    };
    static Exposure ExposureFor(uint32_t us, uint32_t baseLineLength);

    uint32_t baseLineLength = 0, writtenLineLength = 0;

protected:
    HRESULT start() override;
    HRESULT stop() override;
};

// ElvanB's region and speed programming (also DorelA's).
class CElvanB : public CCmosPlain {
public:
    static constexpr const char* kCode = "ElvanB";
    CElvanB(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p,
            const char* code = kCode);
    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override;
    HRESULT PlbSetSpeed(uint16_t level, uint8_t force) override;
    RECT alignRoi(const RECT& rect) override;
    void writeRoiRegs(const RECT* rect) override;

    static uint32_t LinesFor(uint32_t us, uint8_t resolution, uint16_t speed, uint16_t blanking, uint16_t width);
    static uint16_t GainValue(uint16_t percent);
    static RECT AlignRoi(const RECT& rect, uint8_t resolution);

    // Register 0x0A and the (horizontal, vertical) blanking per speed level, at resolution 0
    // and at resolutions 1 and 2.
    struct SpeedRow {
        uint16_t r0A, h0, v0, h1, v1;
    };
    static const SpeedRow kSpeedRows[6];

    uint16_t blanking = 0, outputWidth = 0;
    const SpeedRow* speedRows = kSpeedRows;

protected:
    HRESULT start() override;
    HRESULT stop() override;
    HRESULT still(unsigned index, int entering) override;
    HRESULT writeWindow();
};

// The gain code of the ElvanC and Dorel sensors (v = percent x 12 / 100; halved above 63 up to
// `upper`), and the register values of the green, blue and red channels (+ 256).
uint16_t GainCode12(uint16_t percent, uint32_t upper);
struct ChannelGains {
    uint16_t green, blue, red;
};
ChannelGains ChannelGains12(uint16_t percent, uint32_t upper);

// ElvanC's clocks, windows and region (also DorelC's).
class CElvanC : public CCmosPlain {
public:
    static constexpr const char* kCode = "ElvanC";
    CElvanC(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p,
            const char* code = kCode);
    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override;
    HRESULT setSpeed(uint16_t level, uint8_t force) override;
    void setModeFlag(uint8_t skip) override;
    RECT alignRoi(const RECT& rect) override;
    void writeRoiRegs(const RECT* rect) override;

    // The sensor clock: multiplier M per speed level 0-6 and resolution, divider N per level,
    // and the horizontal blanking per resolution (0: one value; 1, 2: skip, bin).
    struct Clocks {
        uint16_t M[7][3];
        uint16_t N[7];
        uint16_t blank0, blank1[2], blank2[2];
        bool shutterHigh;  // register 0x08 takes bits 16-19 of the shutter (else 0)
    };
    static const Clocks kClocks;

    static uint32_t ClockFactor(const Clocks& c, uint16_t speed, uint8_t resolution);
    static uint32_t LinesFor(uint32_t us, uint32_t factor, uint32_t B, uint32_t W);
    static uint16_t GainCode(uint16_t percent) { return GainCode12(percent, 119); }
    struct WindowRow {
        uint16_t r01, r02, B, mode;
    };
    static WindowRow WindowFor(const Clocks& c, uint8_t resolution, bool skip);

    uint32_t B = 0, W = 0;
    const Clocks* clocks = &kClocks;

protected:
    HRESULT start() override;
    HRESULT stop() override;
    HRESULT still(unsigned index, int entering) override;
    HRESULT writeWindow();
    HRESULT writeShutter(uint32_t us, uint16_t speed);
};

// ElvanCV4 on the 2630 bridge: its exposure, gain, speed and bridge start serve the Dorel
// models on the same bridge.
class CElvanCV4 : public CCmosBridge {
public:
    static constexpr const char* kCode = "ElvanCV4";
    CElvanCV4(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p,
              const char* code = kCode);
    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override;
    HRESULT setSpeed(uint16_t level, uint8_t force) override;
    void setModeFlag(uint8_t skip) override;
    RECT alignRoi(const RECT& rect) override;
    void writeRoiRegs(const RECT* rect) override;
    // A region change whose bridge does not come back reports its failure.
    HRESULT bWriteRoi(const RECT* rect) override;

    static uint16_t GainValue(uint16_t percent);
    static uint32_t LineLengthFor(uint16_t level, uint32_t base);
    // Lines of an exposure and the line length they need (halving lines, doubling L).
    static uint32_t LinesFor(uint32_t us, uint32_t* lineLength);
    static RECT AlignRoi(const RECT& rect, uint32_t fullWidth, uint32_t fullHeight);

    // The bridge readiness poll: the sensor identifier 0x04 0x57 at index 0, every 100 ms for
    // at most 2 s; 0x8007001F when it gives up.
    HRESULT waitBridgeReady();
    HRESULT writeBridgeWindow(uint16_t w, uint16_t xStep, uint16_t h, uint16_t yStep);

    uint32_t L = 5880, B = 5880;

protected:
    HRESULT start() override { return startSensor(); }
    HRESULT stop() override { return S_OK; }
    HRESULT still(unsigned index, int entering) override;
    // Bridge format, bridge init, readiness, sensor clock and init, window, stream on.
    virtual HRESULT startSensor();
    HRESULT bridgeInit(uint16_t w, uint16_t h);
    virtual HRESULT sensorInit();
    virtual HRESULT writeWindow(uint16_t w, uint16_t h, uint16_t x, uint16_t y);
    // Bridge and sensor re-initialised for a region (all zero: the full frame).
    HRESULT applyRegion(const RECT& rect);
    HRESULT regionFailure_ = S_OK;
};

// The Cirra guide port: request (direction - 126), value and index 2 x duration / 30 and % 30.
HRESULT CirraGuide(CCmosPlain& cam, uint32_t direction, uint32_t duration);

// The Cirra models: the FPGA port (register 0x1002, value (register low byte << 8) | data).
class CCirraB : public CCmosPlain {
public:
    static constexpr const char* kCode = "CirraB";
    CCirraB(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);
    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override;
    HRESULT setSpeed(uint16_t level, uint8_t force) override;

    struct Timing {
        uint32_t shutter, frameLength;
    };
    static Timing TimingFor(uint32_t lines, uint32_t H);
    static RECT AlignRoi(const RECT& rect, uint32_t step);
    RECT alignRoi(const RECT& rect) override { return AlignRoi(rect, fpgaVersion >= 0x300 ? 16 : 4); }
    // The open reads the FPGA version (product 0x1367 only) and waits for the generation's
    // readiness answer.
    HRESULT PlbOpenStream() override;
    HRESULT readFpgaVersion(uint16_t* out) override;
    HRESULT DdrFlush() override { return fpgaVersion >= 0x300 ? fpgaDdrFlush() : S_OK; }
    HRESULT DdrRealtime(uint8_t on) override { return fpgaVersion >= 0x300 ? fpgaRealtime(on) : S_OK; }
    void writeRoiRegs(const RECT* rect) override;
    HRESULT setBlackLevel(uint16_t level) override;
    HRESULT setCG(uint8_t on) override;
    void onPixelFormatBegin(uint8_t format) override;
    HRESULT ST4PlusGuide(uint32_t direction, uint32_t duration) override { return CirraGuide(*this, direction, duration); }

    uint32_t Wd = 1920, H = 1080, L = 3400;

protected:
    HRESULT start() override;
    HRESULT stop() override;
    HRESULT writeWindow(uint16_t w, uint16_t h, uint16_t x, uint16_t y);

public:
    // Hardware trigger: 0xFFFF runs free, another count triggers, 0 stops (and flushes).
    HRESULT trigger(uint16_t count) override;
    void applyTriggerMode() override;
};

class CCirraA : public CCmosPlain {
public:
    static constexpr const char* kCode = "CirraA";
    CCirraA(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);
    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override;
    HRESULT setSpeed(uint16_t level, uint8_t force) override;

    static uint32_t LineLengthFor(uint16_t level, uint8_t resolution, bool skip, bool highBit);
    static CCirraB::Timing TimingFor(uint32_t lines, uint8_t resolution, uint32_t H);
    static uint16_t GainValue(uint16_t percent);
    HRESULT DdrFlush() override { return fpgaVersion >= 0x300 ? fpgaDdrFlush() : S_OK; }
    HRESULT DdrRealtime(uint8_t on) override { return fpgaVersion >= 0x300 ? fpgaRealtime(on) : S_OK; }
    RECT alignRoi(const RECT& rect) override;
    static RECT AlignRoi(const RECT& rect, uint16_t fpgaVersion, uint8_t resolution);
    void writeRoiRegs(const RECT* rect) override;
    HRESULT setBlackLevel(uint16_t level) override;
    HRESULT setCG(uint8_t on) override;
    void onPixelFormatBegin(uint8_t format) override;
    HRESULT ST4PlusGuide(uint32_t direction, uint32_t duration) override { return CirraGuide(*this, direction, duration); }

    uint32_t Wd = 1280, H = 960, L = 3000;

protected:
    HRESULT start() override;
    HRESULT stop() override;
    HRESULT writeWindow(uint16_t w, uint16_t h, uint16_t x, uint16_t y);

public:
    HRESULT trigger(uint16_t count) override;
    void applyTriggerMode() override;
    // Bin or skip at resolution 1: the read mode and the sensor's clocks again.
    void setModeFlag(uint8_t skip) override;
};

using ImplElvanA = ImplCmos<CElvanA, 0x140700>;
using ImplElvanAV2 = ImplCmos<CElvanAV2, 0x12C700>;
using ImplElvanB = ImplCmos<CElvanB, 0x300A00>;
using ImplElvanC = ImplCmos<CElvanC, 0x4CEF20>;
using ImplElvanCV4 = ImplCmos<CElvanCV4, 0x4CEF20>;
using ImplCirraB = ImplCmos<CCirraB, 0x3F5B00>;
using ImplCirraA = ImplCmos<CCirraA, 0x258E00>;
