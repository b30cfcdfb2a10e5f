// A device that records what the pipeline front asks of it.
#pragma once

#include <string>
#include <vector>

#include "tests/support/stub_cam.h"

// Stands in for a camera in tests of the pipeline front. The setters that it logs append one text
// entry each to a shared list and report success, so a test can check which controls were called,
// with what values and in what order. The EEPROM, version and event calls answer E_NOTIMPL and
// leave no entry.
class FakeCam : public StubCam {
public:
    std::vector<std::string> calls;
    bool opened = true;

    bool isOpened() override { return opened; }
    HRESULT ReadEEPROM(uint32_t, uint8_t*, uint32_t) override { return E_NOTIMPL; }
    HRESULT WriteEEPROM(uint32_t, const uint8_t*, uint32_t) override { return E_NOTIMPL; }
    uint16_t getRevision() override { return 0x300; }
    HRESULT getFwVersion(char*) override { return E_NOTIMPL; }
    HRESULT getHwVersion(char*) override { return E_NOTIMPL; }
    HRESULT getEventHardware(uint32_t) override { return E_NOTIMPL; }
    HRESULT setEventHardware(uint32_t, uint8_t) override { return E_NOTIMPL; }

    HRESULT setExpoTime(uint32_t us) override
    {
        calls.push_back("time " + std::to_string(us));
        return S_OK;
    }
    HRESULT setExpoGain(uint16_t g) override
    {
        calls.push_back("gain " + std::to_string(g));
        return S_OK;
    }
    // The second argument is left out of the entry, so a test can't tell its values apart.
    HRESULT setSpeed(uint16_t s, uint8_t) override
    {
        calls.push_back("speed " + std::to_string(s));
        return S_OK;
    }
    HRESULT setFan(uint16_t s) override
    {
        calls.push_back("fan " + std::to_string(s));
        return S_OK;
    }
    void onPixelFormatBegin(uint8_t high) override { calls.push_back("begin " + std::to_string(high)); }
    // Precise frame rate and bandwidth.
    uint32_t preciseMin = 1, preciseMax = 0;
    // With the defaults the minimum, 1, lies above the maximum, 0, which makes an empty range
    // until a test sets both fields.
    uint32_t getPreciseFrameRateMax() override { return preciseMax; }
    uint32_t getPreciseFrameRateMin() override { return preciseMin; }
    HRESULT setBandwidth(uint8_t percent, uint8_t precise) override
    {
        // setBandwidth(80, 1) logs "bandwidth 80 precise", and setBandwidth(80, 0) logs "bandwidth
        // 80".
        calls.push_back("bandwidth " + std::to_string(percent) + (precise ? " precise" : ""));
        return S_OK;
    }
};
