// A device whose required operations all answer plain defaults (open, nothing to report, every
// write accepted, no EEPROM). Test doubles derive from it and override only what they record or
// answer differently.
#pragma once

#include "sdk/device/icam.h"

// Lets a test double derive from ICam without writing out the whole interface. No method here
// stores anything: a setter drops its arguments, so a getter's answer never reflects an earlier
// call. A double that must remember a value has to keep its own state and override both sides.
class StubCam : public ICam {
public:
    bool isOpened() override { return true; }
    // Value-initialises the caller's struct, so nothing from an earlier call survives in it; out
    // must point to a real CamStat.
    void stat(CamStat* out) override { *out = {}; }
    HRESULT deviceReset() override { return S_OK; }
    HRESULT IspEn(uint8_t) override { return S_OK; }
    uint32_t ReadDefect(uint8_t*) override { return 0; }
    // Hands the rectangle back unrounded, so a test of alignment needs its own override.
    RECT alignRoi(const RECT& rect) override { return rect; }
    HRESULT putLedState(uint16_t, uint16_t, uint16_t) override { return S_OK; }
    // Fails without touching the buffer, so the caller's bytes stay as they were.
    HRESULT ReadEEPROM(uint32_t, uint8_t*, uint32_t) override { return E_FAIL; }
    HRESULT WriteEEPROM(uint32_t, const uint8_t*, uint32_t) override { return E_FAIL; }
    uint16_t getRevision() override { return 1; }
    // Succeeds but writes no text; a caller that reads the buffer must have initialised it.
    HRESULT getFwVersion(char*) override { return S_OK; }
    HRESULT getHwVersion(char*) override { return S_OK; }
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
    HRESULT getEventHardware(uint32_t) override { return 0; }
    HRESULT setEventHardware(uint32_t, uint8_t) override { return S_OK; }
    HRESULT setTestPattern(uint32_t) override { return S_OK; }
    HRESULT bEnableLevelRange(uint8_t) override { return S_OK; }
    HRESULT bWriteLevelRange(uint16_t, const RECT*, const uint16_t*, const uint16_t*) override { return S_OK; }
};
