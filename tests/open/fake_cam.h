// A device that records what the pipeline front asks of it.
#pragma once

#include <string>
#include <vector>

#include "sdk/device/icam.h"

class FakeCam : public ICam {
public:
    std::vector<std::string> calls;
    bool opened = true;

    bool isOpened() override { return opened; }
    void stat(CamStat* out) override { *out = {}; }
    HRESULT deviceReset() override { return S_OK; }
    HRESULT IspEn(uint8_t) override { return S_OK; }
    uint32_t ReadDefect(uint8_t*) override { return 0; }
    RECT alignRoi(const RECT& r) override { return r; }
    HRESULT putLedState(uint16_t, uint16_t, uint16_t) override { return S_OK; }
    HRESULT ReadEEPROM(uint32_t, uint8_t*, uint32_t) override { return E_NOTIMPL; }
    HRESULT WriteEEPROM(uint32_t, const uint8_t*, uint32_t) override { return E_NOTIMPL; }
    uint16_t getRevision() override { return 0x300; }
    HRESULT getFwVersion(char*) override { return E_NOTIMPL; }
    HRESULT getHwVersion(char*) override { return E_NOTIMPL; }
    HRESULT IspSetWB(uint32_t, uint32_t, uint32_t) override { return S_OK; }
    HRESULT IspSetBB(uint16_t, uint16_t, uint16_t) override { return S_OK; }
    HRESULT IspSetMatrix(const double*) override { return S_OK; }
    HRESULT IspSetAWBRect(uint16_t, uint16_t, uint16_t, uint16_t) override { return S_OK; }
    HRESULT IspSetAERect(uint16_t, uint16_t, uint16_t, uint16_t) override { return S_OK; }
    HRESULT IspSetABBRect(uint16_t, uint16_t, uint16_t, uint16_t) override { return S_OK; }
    HRESULT IspSetGamma(const uint16_t*, uint8_t) override { return S_OK; }
    bool hasIspAbb() override { return false; }
    HRESULT Pause(uint8_t) override { return S_OK; }
    HRESULT DdrFlush() override { return S_OK; }
    HRESULT DdrRealtime(uint8_t) override { return S_OK; }
    HRESULT getEventHardware(uint32_t) override { return E_NOTIMPL; }
    HRESULT setEventHardware(uint32_t, uint8_t) override { return E_NOTIMPL; }
    HRESULT setTestPattern(uint32_t) override { return S_OK; }
    HRESULT bEnableLevelRange(uint8_t) override { return S_OK; }
    HRESULT bWriteLevelRange(uint16_t, const RECT*, const uint16_t*, const uint16_t*) override { return S_OK; }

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
};
