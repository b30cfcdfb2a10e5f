// Register access: bridge, sensor, FPGA and Sony-sensor registers, register sequences, the
// old-firmware stream commands and the 2630-bridge commands.
#include "sdk/core/log.h"
#include "sdk/device/cusb.h"

using platform::usb::UsbSleep;

// Reads and writes device registers through USB vendor requests, and starts and stops the stream
// on old firmware. Writes pass a request code, a value and a register to writeRequest; reads and
// commands build a VenReqSetup whose first field is 1 when the device is to answer. The sequence
// methods take a table of register and value pairs, with its length in words, and hand each pair
// to a single write. Later classes add their own request codes, waits and polling.
HRESULT CUsb::writeReg(uint16_t reg, uint16_t value)
{
    return writeRequest(0x0B, value, reg);
}

HRESULT CUsb::writeRegSeq(const uint16_t* table, uint32_t words)
{
    return WalkRegSeq(table, words, [this](uint16_t r, uint16_t v) { return writeReg(r, v); });
}

HRESULT CUsb::writeSonyRegSeq(const uint16_t* table, uint32_t words)
{
    return WalkRegSeq(table, words, [this](uint16_t addr, uint16_t v) {
        // The low address byte travels above the data byte, and the high address byte goes into
        // the register field with 0x1000. Address 0x3012 with value 0x05 is sent as value 0x1205,
        // register 0x1030.
        return writeRequest(0x0B, static_cast<uint16_t>(((addr & 0xFF) << 8) | (v & 0xFF)),
                            static_cast<uint16_t>(0x1000 | (addr >> 8)));
    });
}

HRESULT CUsb::writeReg26(uint16_t reg, uint16_t value)
{
    return writeRequest(0x26, value, reg);
}

HRESULT CUsb::setReg2000(uint16_t value)
{
    return writeReg(0x2000, value);
}

HRESULT CUsb::bReadFPGA(uint16_t reg, uint16_t* value)
{
    uint8_t answer[4] = {};
    uint32_t got = 0;
    HRESULT hr = VenReq(VenReqSetup{1, 0x0C, 0, reg, 0}, answer, 4, &got, true);
    if (FAILED(hr))
        return hr;
    // A good answer has at least three bytes with 8 in the third; the first two hold the value,
    // high byte first. Bytes 12 34 08 (hex) give 0x1234. On failure *value is left alone.
    if (got < 3 || answer[2] != 8) {
        if (LogErrorOn())
            LogMessage("%s: err, 0x%02hhx", "bReadFPGA", answer[0]);
        return E_FAIL;
    }
    if (value)
        *value = static_cast<uint16_t>((answer[0] << 8) | answer[1]);
    return S_OK;
}

HRESULT CUsb::bLegacyInit(uint8_t mode)
{
    if (LogInfoOn())
        LogMessage("%s: %hhu", "bLegacyInit", mode);
    return VenReq(VenReqSetup{0, 0x01, mode, 0x000F, 0}, nullptr, 0, nullptr, true);
}

void CUsb::bLegacyFini()
{
    if (LogInfoOn())
        LogMessage("%s: <--", "bLegacyFini");
    // Both branches send request 0x17, but lower revisions get it as a two-byte read whose answer
    // is dropped.
    if (revision_ > 4) {
        VenReq(VenReqSetup{0, 0x17, 0, 0, 0}, nullptr, 0, nullptr, true);
    } else {
        uint8_t b[2] = {};
        VenReq(VenReqSetup{1, 0x17, 0, 0, 0}, b, 2, nullptr, true);
    }
    if (LogInfoOn())
        LogMessage("%s: -->", "bLegacyFini");
}

// Returns the device's answer byte, not a status, so test it against 1 and not with FAILED. A
// failed or empty read gives 0. The sleep at the start paces callers that poll in a loop.
HRESULT CUsb::bIsBulkStop()
{
    if (LogInfoOn())
        LogMessage("%s: <--", "bIsBulkStop");
    UsbSleep(10);
    uint8_t b = 0;
    uint32_t got = 0;
    if (FAILED(VenReq(VenReqSetup{1, 0x37, 0, 0, 0}, &b, 1, &got, true)) || got < 1)
        b = 0;
    if (LogInfoOn())
        LogMessage("%s: -->, %hhu", "bIsBulkStop", b);
    return b;
}

// ---- Sony-sensor helpers ----

HRESULT CUsb::readReg(uint16_t reg, uint16_t* value)
{
    uint8_t b[2] = {};
    uint32_t got = 0;
    HRESULT hr = VenReq(VenReqSetup{1, 0x0A, 0, reg, 0}, b, 2, &got, true);
    if (FAILED(hr))
        return hr;
    UsbSleep(1);
    // The register is read twice and the first answer is dropped. Clearing the buffer keeps its
    // bytes out of the second result.
    b[0] = b[1] = 0;
    hr = VenReq(VenReqSetup{1, 0x0A, 0, reg, 0}, b, 2, &got, true);
    if (FAILED(hr))
        return hr;
    if (value)
        *value = static_cast<uint16_t>((b[0] << 8) | b[1]);
    return S_OK;
}

HRESULT CSonyCmos::writeSonyReg(uint16_t addr, uint8_t value)
{
    return writeRequest(0x0B, static_cast<uint16_t>(((addr & 0xFF) << 8) | value),
                        static_cast<uint16_t>(0x1000 | (addr >> 8)));
}

HRESULT CSonyCmos::writeReg26Seq(const uint16_t* table, uint32_t words)
{
    return WalkRegSeq(table, words, [this](uint16_t r, uint16_t v) { return writeReg26(r, v); });
}

HRESULT CSonyCmos::setReg0200(uint16_t value)
{
    return writeReg(0x0200, value);
}

// regs holds six words: two register and value pairs to write, then the registers of the low and
// high parts. Any failure skips the remaining steps and leaves *out alone.
HRESULT CSonyCmos::readSonyTemperature(int16_t* out, const uint16_t* regs)
{
    HRESULT hr = writeReg(regs[0], regs[1]);
    if (SUCCEEDED(hr))
        hr = writeReg(regs[2], regs[3]);
    uint16_t low = 0, high = 0;
    if (SUCCEEDED(hr))
        hr = readReg(regs[4], &low);
    if (SUCCEEDED(hr))
        hr = readReg(regs[5], &high);
    if (FAILED(hr))
        return hr;
    uint32_t reading = ((high & 0xFFFFu) << 8) | (low & 0xFF);
    // The result is in tenths, cut toward zero. A high part of 2 and a low part of 0xBC make 700,
    // so 246.312 - 212.8 = 33.512 is stored as 335.
    float t = (246.312f - static_cast<float>(reading) * 0.304f) * 10.0f;
    if (out)
        *out = static_cast<int16_t>(static_cast<int32_t>(t));
    return S_OK;
}

// Returns the register value itself, 0 to 65535, so 0xFFFFFFFF can stand for failure without
// clashing. While sonyState_ is 0, as setFan(0) leaves it, the register is first written with 0
// twice.
HRESULT CSonyCmos::getTecVoltage()
{
    uint16_t reg = isOldFirmware() ? 0x7200 : 0x4600;
    if (!sonyState_) {
        for (int i = 0; i < 2; ++i) {
            if (FAILED(writeReg(reg, 0)))
                return static_cast<HRESULT>(0xFFFFFFFFu);
            UsbSleep(1);
        }
    }
    uint16_t v = 0;
    if (FAILED(readReg(reg, &v)))
        return static_cast<HRESULT>(0xFFFFFFFFu);
    return v;
}

HRESULT CSonyCmos::setFan(uint16_t speed)
{
    static const uint16_t kFanOffTail[] = {0xFFFF, 20, 0xE000, 0, 0xFFFF, 20, 0xF000, 0};
    UsbSleep(20);
    if (speed)
        return writeReg(0xB000, 0);
    UsbSleep(20);
    sonyState_ = 0;
    HRESULT hr = writeReg(0x2700, 0);
    if (FAILED(hr))
        return hr;
    UsbSleep(100);
    return writeRegSeq(kFanOffTail, sizeof(kFanOffTail) / sizeof(kFanOffTail[0]));
}

// ---- CCmos ----

HRESULT CCmos::writeFpgaReg(uint16_t reg, uint16_t value)
{
    return writeRequest(0x0D, value, reg);
}

HRESULT CCmos::writeFpgaRegSeq(const uint16_t* table, uint32_t words)
{
    return WalkRegSeq(table, words, [this](uint16_t r, uint16_t v) { return writeFpgaReg(r, v); });
}

HRESULT CCmos::writeSensorReg(uint16_t reg, uint16_t value)
{
    // The request code comes from sensorIdB() and is not a constant as in the other register
    // writes.
    return writeRequest(sensorIdB(), value, reg);
}

HRESULT CCmos::writeSensorRegSeq(const uint16_t* table, uint32_t words)
{
    return WalkRegSeq(table, words, [this](uint16_t r, uint16_t v) { return writeSensorReg(r, v); });
}

// ---- 2630 bridge ----

HRESULT C2630::bLegacyInit(uint8_t mode)
{
    // Modes 0 and 1 send nothing and return 1, which FAILED does not treat as an error.
    if (mode == 0 || mode == 1)
        return 1;
    if (LogInfoOn())
        LogMessage("%s: %hhu", "bLegacyInit", mode);
    HRESULT hr = VenReq(VenReqSetup{0, 0x01, mode, 0x000F, 0}, nullptr, 0, nullptr, true);
    if (FAILED(hr))
        return hr;
    if (revision_ < 2) {
        if (mode == 2)
            UsbSleep(20);
        else if (mode == 3)
            UsbSleep(10);
        else if (mode == 4)
            UsbSleep(150);
    } else if (mode == 4) {
        // Polls until the stream has stopped, at most 100 times; running out of tries still
        // returns S_OK.
        for (int i = 0; i < 100 && bIsBulkStop() != 1; ++i) {
        }
    }
    return S_OK;
}

void C2630::bLegacyFini()
{
    if (LogInfoOn())
        LogMessage("%s: <--", "bLegacyFini");
    VenReq(VenReqSetup{0, 0x17, 0, 0, 0}, nullptr, 0, nullptr, true);
    if (revision_ < 2) {
        UsbSleep(150);
    } else {
        for (int i = 0; i < 100; ++i) {
            if (LogInfoOn())
                LogMessage("%s: <--", "bIsBulkStop");
            UsbSleep(10);
            // Reset on each turn, so an answer without data counts as not yet stopped.
            uint8_t b = 0;
            uint32_t got = 0;
            if (FAILED(VenReq(VenReqSetup{1, 0x37, 0, 0, 0}, &b, 1, &got, true)))
                continue;
            if (LogInfoOn())
                LogMessage("%s: -->, %hhu", "bIsBulkStop", b);
            if (b == 1)
                break;
        }
    }
    if (LogInfoOn())
        LogMessage("%s: -->", "bLegacyFini");
}

HRESULT C2630::Set2630Format(uint16_t width, uint16_t height)
{
    if (LogInfoOn())
        LogMessage("%s: %hu, %hu", "Set2630Format", width, height);
    HRESULT hr = VenReq(VenReqSetup{0, 0x11, width, height, 0}, nullptr, 0, nullptr, true);
    // The wait follows a failed request too; the caller still gets the request's result.
    if (revision_ < 2)
        UsbSleep(20);
    return hr;
}

HRESULT C2630::bWrite2630(uint16_t reg, uint16_t value)
{
    return VenReq(VenReqSetup{0, 0x51, value, reg, 0}, nullptr, 0, nullptr, true);
}
