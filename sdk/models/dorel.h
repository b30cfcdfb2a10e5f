// The Dorel cameras: DorelA (ElvanB's sensor program with its own speed table), DorelC
// (ElvanC's with its own clocks and blanking), DorelCV4 (ElvanCV4), the bridge cameras
// DorelCV2 and DorelAV2 with the Dorel bridge start and timing record, and the FPGA cameras
// DorelCV5 and DorelB with frame memory.
#pragma once

#include "sdk/models/elvan.h"

class CDorelA : public CElvanB {
public:
    static constexpr const char* kCode = "DorelA";
    CDorelA(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);
    static const SpeedRow kDorelSpeedRows[6];
    // Any level, changed or not, marks the region to be rewritten; the result is always 0.
    HRESULT PlbSetSpeed(uint16_t level, uint8_t force) override;
};

class CDorelC : public CElvanC {
public:
    static constexpr const char* kCode = "DorelC";
    CDorelC(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);
    static const Clocks kDorelClocks;
    uint8_t eepromWriteRequest() override { return 0x21; }
    uint8_t eepromReadRequest() override { return 0x20; }
};

class CDorelCV4 : public CElvanCV4 {
public:
    static constexpr const char* kCode = "DorelCV4";
    CDorelCV4(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
        : CElvanCV4(id, cfg, model, p, kCode)
    {
    }
};

// The bridge timing record of the Dorel bridge cameras.
struct BridgeTiming {
    uint16_t lineLength, hBlank, frameHeight, r2747, r2749, fieldC, fieldD, r2715, r2717, fieldA, fieldB, w, h;
};

// The Dorel bridge start: bridge format and init, the sensor's answer, sensor init, window.
class CDorelBridge : public CCmosBridge {
public:
    CDorelBridge(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p, const char* code,
                 const uint16_t* bridgeInit, size_t bridgeWords, uint8_t sensorAnswer);
    HRESULT writeBridgeWindow(const BridgeTiming& t);
    void setModeFlag(uint8_t) override { roiPending = 1; }
    // A region change reports a bridge that did not come back.
    HRESULT bWriteRoi(const RECT* rect) override;

protected:
    HRESULT start() override { return startSensor(); }
    HRESULT stop() override { return S_OK; }
    HRESULT still(unsigned index, int entering) override;
    HRESULT startSensor();
    HRESULT bridgeInit(uint16_t w, uint16_t h, bool wait);
    virtual HRESULT sensorInit() = 0;
    virtual void writeWindow(uint16_t w, uint16_t h, uint16_t x, uint16_t y) = 0;

    const uint16_t* bridgeInit_;
    size_t bridgeWords_;
    uint8_t sensorAnswer_;
    HRESULT regionFailure_ = S_OK;
    bool stillPausesEarlyRevisions_ = false;  // DorelAV2's still (no sensor restart write)
};

class CDorelCV2 : public CDorelBridge {
public:
    static constexpr const char* kCode = "DorelCV2";
    CDorelCV2(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);
    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override;
    HRESULT setSpeed(uint16_t level, uint8_t force) override;
    RECT alignRoi(const RECT& rect) override;
    void writeRoiRegs(const RECT* rect) override;

    static uint32_t LinesFor(uint32_t us, uint16_t level, uint8_t resolution, uint16_t lineLength);
    static RECT AlignRoi(const RECT& rect, uint32_t fullWidth, uint32_t fullHeight);

    uint16_t lineLength = 3492;

protected:
    HRESULT sensorInit() override;
    void writeWindow(uint16_t w, uint16_t h, uint16_t x, uint16_t y) override;
};

class CDorelAV2 : public CDorelBridge {
public:
    static constexpr const char* kCode = "DorelAV2";
    CDorelAV2(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);
    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override { return CElvanBGain(gain); }
    HRESULT setSpeed(uint16_t level, uint8_t force) override;
    HRESULT PlbSetSpeed(uint16_t level, uint8_t force) override;
    RECT alignRoi(const RECT& rect) override;
    void writeRoiRegs(const RECT* rect) override;

    static uint16_t LineLengthFor(uint16_t level, uint8_t resolution, uint16_t padded, uint16_t* vertical);
    static uint32_t LinesFor(uint32_t us, uint16_t level, uint16_t lineLength);

    uint16_t lineLength = 0, vBlank = 0, padded = 0;

protected:
    HRESULT sensorInit() override;
    void writeWindow(uint16_t w, uint16_t h, uint16_t x, uint16_t y) override;
    HRESULT CElvanBGain(uint16_t gain);
};

// The FPGA cameras with frame memory (DorelCV5, DorelB): a start that stops when the FPGA or
// the sensor does not answer.
class CDorelCV5 : public CCmosPlain {
public:
    static constexpr const char* kCode = "DorelCV5";
    CDorelCV5(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);
    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override { return writeSensorReg(0x305E, CElvanCV4::GainValue(gain)); }
    HRESULT setSpeed(uint16_t level, uint8_t force) override;
    void setModeFlag(uint8_t) override { roiPending = 1; }
    RECT alignRoi(const RECT& rect) override;
    void writeRoiRegs(const RECT* rect) override;
    HRESULT DdrFlush() override { return fpgaDdrFlush(); }
    HRESULT DdrRealtime(uint8_t on) override { return fpgaRealtime(on); }

    // DorelCV5's and DorelB's region rule: multiples of 16, at least 368 x 304.
    static RECT AlignRoi16(const RECT& rect, uint32_t fullWidth, uint32_t fullHeight);

    uint16_t H = 1944, W = 2592;
    uint32_t L = 5880, base = 5880;

protected:
    HRESULT start() override;
    HRESULT stop() override;
    HRESULT still(unsigned index, int entering) override;
    void writeWindow(uint16_t w, uint16_t h, uint16_t x, uint16_t y);
};

class CDorelB : public CCmosPlain {
public:
    static constexpr const char* kCode = "DorelB";
    CDorelB(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);
    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override;
    HRESULT setSpeed(uint16_t level, uint8_t force) override;
    RECT alignRoi(const RECT& rect) override;
    void writeRoiRegs(const RECT* rect) override;
    HRESULT DdrFlush() override { return fpgaDdrFlush(); }
    HRESULT DdrRealtime(uint8_t on) override { return fpgaRealtime(on); }
    // The open reads the FPGA version, which chooses the sequences of the start.
    HRESULT PlbOpenStream() override;

    static uint32_t LineLengthFor(uint16_t level, uint8_t resolution, uint16_t fpgaVersion);
    static CCirraB::Timing TimingFor(uint32_t us, uint32_t lineLength, uint8_t resolution, uint16_t height);
    static uint16_t GainCode(uint16_t percent);

    uint32_t L = 1000;
    uint16_t H = 1536, W = 2048;

protected:
    HRESULT start() override;
    HRESULT stop() override;
    HRESULT still(unsigned index, int entering) override;
    void writeWindow(uint16_t w, uint16_t h, uint16_t x, uint16_t y);
    HRESULT writeResolution();
};

using ImplDorelA = ImplCmos<CDorelA, 0x300A00>;
using ImplDorelAV2 = ImplCmos<CDorelAV2, 0x300A00>;
using ImplDorelB = ImplCmos<CDorelB, 0x300A00>;
using ImplDorelC = ImplCmos<CDorelC, 0x4CEF20>;
using ImplDorelCV2 = ImplCmos<CDorelCV2, 0x4CEF20>;
using ImplDorelCV4 = ImplCmos<CDorelCV4, 0x4CEF20>;
using ImplDorelCV5 = ImplCmos<CDorelCV5, 0x4CEF20>;
