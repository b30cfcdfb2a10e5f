// The Fenna cameras: FennaA and its revision FennaAV2, monochrome 2048-pixel cameras on a
// Sony sensor whose sensor and FPGA are programmed through plain 16-bit device registers only.
// The exposure is a line count plus a blanking value that the speed level chooses; the gain is a
// 6-bit sensor code from a table; the start waits for an identity word, runs a handshake and
// programs the window. FennaAV2 adds trigger, four IO lines, an on-camera denoise filter, a
// re-load pulse, an exposure sequencer and a frame trailer with sequence number and timestamp.
#pragma once

#include <cstdint>

#include "sdk/device/cusb.h"
#include "sdk/device/fenna_gain.h"
#include "sdk/device/io.h"
#include "sdk/models/implusb.h"
#include "sdk/models/plusb.h"

// FennaAV2 uses the table from 137 % on; every lower gain gives code 10.
uint8_t FennaV2GainCode(uint16_t percent);
// Exposure lines: FennaA (10.68 us a line, rounded to the nearest line) and FennaAV2 (534
// ticks of 45 a microsecond); neither has a lower bound of its own.
uint32_t FennaLines(uint32_t us);
uint32_t FennaV2Lines(uint32_t us);
// The blanking value of an exposure of `lines` at the speed's blanking B.
uint32_t FennaBlanking(uint32_t lines, uint32_t B);
// Blanking by speed level (above 3 counts as 3), USB 3.0 or 2.0, sample depth and resolution.
uint32_t FennaSpeedBlanking(uint16_t level, bool usb30, bool highBit);
uint32_t FennaV2SpeedBlanking(uint16_t level, bool usb30, bool highBit, bool binned);
// Row packing of a window of width w: the value of register 0x5A00 and the 512-byte blocks a row.
struct FennaPacking {
    uint16_t reg5A00;
    uint32_t blocksPerRow;
};
FennaPacking FennaRowPacking(uint32_t width, bool highBit);

// What the Fenna cameras share on the device side: the identity word of their stream open, the
// window members, the speed's blanking, the row packing and the start handshake.
class CFennaCommon : public CSonyCmos {
public:
    static constexpr uint16_t kIdentityRegister = 0xFF00;
    static constexpr uint16_t kIdentityWord = 0x1200;
    using CSonyCmos::CSonyCmos;

    uint16_t windowWidth = 2048;
    uint16_t windowHeight = 2046;
    uint32_t blanking = 0;

protected:
    // Register 0x5A00 and the blocks of a frame (0x5C00 low, 0x5E00 high); results ignored.
    void writeRowPacking(bool highBit);
    // The handshake of the start: at most 10 attempts of (request, pause, read 0x7E00); 3 is
    // done, 1 is done once a second read shows 3. `recover` runs before the third and later
    // attempts. 0x8007001F after the tenth failure.
    template <class Recover>
    HRESULT handshake(uint16_t requestReg, uint32_t pauseMs, uint32_t afterMs, uint32_t settleMs, Recover recover);
};

// The pipeline front of the Fenna cameras: the stream open that waits for the identity word, and
// the read of a frame with its trailer.
template <class Dev>
class FennaFront : public PlUsb<Dev> {
public:
    using PlUsb<Dev>::PlUsb;

protected:
    // Opens the device once: bOpenUSB (legacy init, no interface selection), the identity word
    // within 2 s (a camera opened for an update: one read), then `after` (FennaAV2 reads its
    // FPGA version); the outcome becomes the device status and the open result.
    template <class After>
    HRESULT openIdentified(After after)
    {
        Dev& d = this->dev();
        if (d.status != E_UNEXPECTED)
            return d.status;
        HRESULT hr = d.bOpenUSB(true, false);
        if (SUCCEEDED(hr)) {
            const uint16_t word = Dev::kIdentityWord;
            hr = this->waitIdentity(Dev::kIdentityRegister, &word, 1, kUsbReadyPollMs, true);
        }
        if (SUCCEEDED(hr))
            hr = after();
        d.status = FAILED(hr) ? hr : S_OK;
        d.hrOpen = d.status;
        return d.status;
    }
    // One frame: its pixels (of the region when one is given) and `trailer` bytes, in transfer
    // units of the model's transfer size; -1 when that would not fit the raw buffer.
    int32_t readFrame(FrontBuffer* frame, int width, int height, const RECT* region, platform::Event* stop,
                      uint32_t trailer, uint32_t* length)
    {
        if (!frame || !frame->buffer)
            return -1;
        const uint32_t n = PlUsb<Dev>::ExpectedLength(frame, width, height, region, trailer);
        if (n > this->params_.rawBufferSize)
            return -1;  // a region larger than the sensor: never read past the buffer
        frame->trailerLength = trailer;
        *length = n;
        return this->dev().UsbGrabFrame(frame->buffer, stop, this->params_.transferSize, n, this->ReadTimeout());
    }
};

class CFennaA : public CFennaCommon, public FennaFront<CFennaA> {
public:
    static constexpr const char* kCode = "FennaA";
    static constexpr bool kHasReadyCheck = false;  // its own open
    static constexpr uint16_t kReadyRegister = kIdentityRegister;
    static constexpr uint16_t kReadyValue = kIdentityWord;
    static constexpr uint32_t kTrailer = 20;
    // The setup block written at every start: (register, value), in order.
    static const uint16_t kSetupBlock[32];

    CFennaA(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);
    ~CFennaA() override;

    HRESULT PlbOpenStream() override;
    int32_t PlbReadFrame(FrontBuffer* frame, int width, int height, const RECT* region,
                         platform::Event* stop) override;

    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override;
    HRESULT setSpeed(uint16_t level, uint8_t force) override;
    void onPixelFormatBegin(uint8_t high) override;
    RECT alignRoi(const RECT& rect) override;
    HRESULT setCG(uint8_t value) override;
    HRESULT DdrFlush() override { return writeReg(0x5400, 0); }
    HRESULT DdrRealtime(uint8_t flag) override { return writeReg(0x5200, flag); }
    HRESULT readFpgaVersion(uint16_t* out) override { return readReg(0xFE00, out); }
    void writeRoiRegs(const RECT* rect) override;

    HRESULT startSequence();
    HRESULT stopSequence();
    HRESULT stillCapture(unsigned, int, int) { return S_OK; }

    // The window write: the members keep w and h; binned doubles all four on the sensor.
    HRESULT writeWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y, bool binned);
    // The region alignment of a resolution of W x H (index 1 is binned: minimum width 16).
    static RECT AlignRoi(const RECT& in, bool binned, LONG W, LONG H);
};

// The IO-line part is a member behind the CIo interface (the camera object finds it there), so
// its names stay out of the handle's scope.
class CFennaAV2 : public CFennaCommon, public CIo, public FennaFront<CFennaAV2> {
public:
    static constexpr const char* kCode = "FennaAV2";
    static constexpr bool kHasReadyCheck = false;
    static constexpr uint16_t kReadyRegister = kIdentityRegister;
    static constexpr uint16_t kReadyValue = kIdentityWord;
    static constexpr uint32_t kTrailer = 2140;
    static constexpr double kCounterDivisor = 100.0;

    CFennaAV2(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);
    ~CFennaAV2() override;

    HRESULT PlbOpenStream() override;
    int32_t PlbReadFrame(FrontBuffer* frame, int width, int height, const RECT* region,
                         platform::Event* stop) override;

    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override;
    HRESULT setSpeed(uint16_t level, uint8_t force) override;
    HRESULT firstPush() override;
    void onPixelFormatBegin(uint8_t high) override;
    void applyTriggerMode() override;
    HRESULT trigger(uint16_t count) override;
    RECT alignRoi(const RECT& rect) override;
    HRESULT setCG(uint8_t value) override;
    HRESULT DdrFlush() override;
    HRESULT DdrRealtime(uint8_t flag) override { return writeReg(0xB000, flag); }
    bool hasDenoise() override { return true; }
    HRESULT setDenoise(uint8_t level) override;
    bool canReload() override { return true; }
    HRESULT reload(uint32_t value) override;
    bool hasSequencer() override { return true; }
    HRESULT getParam34(uint32_t* out) override;
    HRESULT setSequencerOnOff(uint8_t on) override;
    HRESULT setSequencerExpoTime(uint32_t step, uint32_t us) override;
    HRESULT setSequencerExpoGain(uint32_t step, uint16_t gain) override;
    void getLevelRangeCounts(const RECT& rect, uint32_t* counts2) override;
    HRESULT readFpgaVersion(uint16_t* out) override;
    void writeRoiRegs(const RECT* rect) override;

    // CIo: the four IO lines.
    HRESULT IoControl(uint32_t line, uint32_t type, int32_t value, int32_t* out) override
    {
        return ioLines.IoControl(line, type, value, out);
    }
    void setIoMode(uint8_t mode) override { ioLines.setIoMode(mode); }
    HRESULT writeData(const uint8_t* data, uint16_t length) override { return ioLines.writeData(data, length); }
    HRESULT readData(uint8_t* buffer, uint16_t length) override { return ioLines.readData(buffer, length); }
    bool hasIoFeatureA() override { return ioLines.hasIoFeatureA(); }

    HRESULT startSequence();
    HRESULT stopSequence() { return writeReg(0x0A00, 0); }
    HRESULT stillCapture(unsigned, int, int) { return S_OK; }

    HRESULT writeWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y);
    static RECT AlignRoi(const RECT& in, LONG W, LONG H);

    CIoUsb ioLines;
    uint16_t fpgaVersion = 0;
    uint8_t triggerState = 0;

private:
    // Register 0x7400 (0xFFFF in video mode, 0 armed) and 0x7200, then exposure and gain again.
    HRESULT writeTriggerMode(uint8_t v);
    // Armed, (IO type 14 = 5,) one frame requested at 100 us.
    HRESULT armOneFrame(bool ioType14);
    // The exposure and gain in force written again (the gain only when the time went through).
    HRESULT reapplyTimeThenGain();
};

using ImplFennaA = ImplByCode<CFennaA, 0x7FF400>;
// Front buffers sized by resolution leave one spare row and 512 samples beyond the pixels: at
// 1024 x 1024 and 8 bits that is 1536 bytes, too few for FennaAV2's 2140-byte trailer. Its front
// buffers keep one size, the raw buffer's plus a trailer, at every resolution.
using ImplFennaAV2 = ImplByCode<CFennaAV2, 0x801400 + CFennaAV2::kTrailer>;
