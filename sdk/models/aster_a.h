// AsterA: the 720 x 540 colour camera on a Sony sensor, the reference of the CSonyCmos family.
// Sensor registers go out encoded as (0x1000 | addr >> 8, (addr & 0xFF) << 8 | value); camera
// registers are plain 16-bit words. Exposure is counted in sensor lines against a line length
// chosen by the speed level, gain in 0.1 dB steps.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/device/cusb.h"
#include "sdk/models/implusb.h"
#include "sdk/models/plusb.h"

class CAsterA : public CSonyCmos, public PlUsb<CAsterA> {
public:
    static constexpr bool kHasReadyCheck = true;
    static constexpr uint16_t kReadyRegister = 0xFFFF;
    static constexpr uint16_t kReadyValue = 0x287A;
    static constexpr uint32_t kWidth = 720;
    static constexpr uint32_t kHeight = 540;
    static constexpr uint32_t kMinRoiWidth = 260;
    static constexpr uint32_t kMinRoiHeight = 32;

    CAsterA(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);
    ~CAsterA() override;

    // ICam / CUsb operations of the model.
    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override;
    HRESULT setSpeed(uint16_t level, uint8_t force) override;
    void onPixelFormatBegin(uint8_t high) override;
    RECT alignRoi(const RECT& rect) override;
    HRESULT getTemperature(int16_t* out) override;
    HRESULT readFpgaVersion(uint16_t* out) override;
    void writeRoiRegs(const RECT* rect) override;

    // The camera operations of the handle.
    HRESULT startSequence();
    HRESULT stopSequence();
    HRESULT stillCapture(unsigned, int, int) { return S_OK; }

    // The register helpers and computations (exposed for tests).
    static uint16_t SensorRegWord(uint16_t addr) { return static_cast<uint16_t>(0x1000 | (addr >> 8)); }
    static uint16_t SensorValueWord(uint16_t addr, uint8_t value)
    {
        return static_cast<uint16_t>(((addr & 0xFF) << 8) | value);
    }
    static uint32_t LinesFor(uint32_t us, uint32_t lineLength);
    static uint16_t GainCode(uint16_t percent);
    static uint32_t LineLengthFor(uint16_t level, bool usb30, bool highBit);
    static RECT AlignRoi(const RECT& rect);
    static int16_t TemperatureFromRaw(uint16_t raw);

    bool highBitDepth() const;
    HRESULT writeWindow(uint32_t x, uint32_t y, uint32_t w, uint32_t h);

    uint32_t lineLength = 246;
    uint16_t frameHeight = 540;

private:
    HRESULT sensor(uint16_t addr, uint8_t value) { return writeReg(SensorRegWord(addr), SensorValueWord(addr, value)); }
};

class ImplAsterA final : public ImplUsb<CAsterA, 0xBE720> {
public:
    using ImplUsb::ImplUsb;
    // Stopped before any base part goes: the running threads call the object's virtual
    // operations until they are joined.
    ~ImplAsterA() override
    {
        if (started_)
            Stop();
    }
    static IKorvis* Create(const char16_t* id, Implcfg* cfg, ModelRecord* model);
};
