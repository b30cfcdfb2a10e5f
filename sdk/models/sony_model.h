// CSonyModel: the shared device class of the Sony-sensor models after AsterA (AsterB, AsterC and
// the Borea family with its on-camera processor). A model is its SonyModelRecord (identity words,
// trailer window, counter divisors, transfer unit, start values) plus the few operations in
// which it differs (exposure, gain, speed, window, start, stop, still switch), which its class
// overrides. The common steps live here: stream open with the identity check, firmware level and
// FPGA version, the frame read with the trailer's sequence number and timestamp, the sample-depth
// switch, the end of start with the processor start-up, and the register sequence writers.
#pragma once

#include <cstdint>
#include <cstddef>

#include "sdk/device/cusb.h"
#include "sdk/models/implusb.h"
#include "sdk/models/plusb.h"

// One (register, value) pair of a register sequence; register 0xFFFF is a pause of value ms.
struct RegPair {
    uint16_t reg;
    uint16_t value;
};
constexpr RegPair Pause(uint16_t ms) { return {0xFFFF, ms}; }
// A sensor register behind the serial port: bank b, address a, data byte d.
constexpr RegPair Bank(uint8_t bank, uint8_t addr, uint8_t data)
{
    return {static_cast<uint16_t>(0x1000 | bank), static_cast<uint16_t>((addr << 8) | data)};
}

// A register sequence kept elsewhere (shared by two models).
struct RegSeq {
    const RegPair* pairs;
    size_t count;
};
template <size_t N>
constexpr RegSeq SeqOf(const RegPair (&pairs)[N])
{
    return {pairs, N};
}

// How the pairs of a sequence reach the camera.
enum class SeqBus {
    Device,  // writeReg (device registers, and Bank pairs)
    Sensor,  // request 0x26: (sensor address, byte)
    Paged,   // paged serial port: (sensor address 0x000-0x7FF, byte)
};

struct SonyModelRecord {
    const char* code;
    uint16_t identity[2];   // words register 0xFFFF shows when the camera is ready (0 = none)
    uint32_t identityPollMs;
    bool borea;             // Borea open (firmware level, FPGA version) and trailer
    bool readsFpga;         // the open reads the FPGA version (else a live read answers)
    uint16_t trailerLo, trailerHi;  // FPGA versions with the 60-byte trailer; 0, 0 = none
    double divisor, divisorFrom1280;  // trailer counter ticks per microsecond
    uint32_t unitRows;      // transfer unit = width x unitRows bytes; 0 = the model's transferSize
    bool regionPixels;      // a read counts the region's pixels (else width x height)
    bool stillRepeat;       // a still read is made twice (the first frame is of the old mode)
    bool depthFromFormat;   // the sample-depth switch tests the format itself, not its argument
    uint32_t lineLength;
    uint16_t frameHeight;
    // End of start: pause between the two stream writes, whether a failed stream-on or
    // processor start-up write ends the start, and the processor's Bayer and demosaic settings
    // inside and outside the trailer window.
    uint32_t streamOnPauseMs;
    bool streamOnTested, startupTested;
    uint16_t bayerIn, debayerIn, bayerOut, debayerOut;
};

const SonyModelRecord* FindSonyModelRecord(const char* code);

// Frame length and shutter of an exposure in lines.
struct FrameTiming {
    uint32_t frameLength;
    uint32_t shutter;
};
// Short exposure (lines < threshold): frame length F0, shutter F0 - lines. Long: frame length
// lines + margin (at most cap), shutter margin.
FrameTiming TimingFor(uint32_t lines, uint32_t F0, uint32_t margin, uint32_t threshold, uint32_t cap = 0xFFFFFFFFu);
// floor(x + 0.5) as sensor lines: a value that does not fit 32 bits is 0, and 0 becomes 1.
uint32_t RoundLines(double x);
// The gain in 0.1 dB steps of the sensor: trunc(200 x log10(percent x scale)), at least 0.
uint16_t DecibelGainCode(uint16_t percent, double scale);
// The 11-bit analog gain code 2048 - floor(204800 / percent).
uint16_t AnalogGainCode(uint16_t percent);

class CSonyModel : public CSonyCmos, public PlUsb<CSonyModel> {
public:
    // The open is this class's own (PlUsb's readiness wait is not used).
    static constexpr bool kHasReadyCheck = false;
    static constexpr uint16_t kReadyRegister = 0xFFFF;
    static constexpr uint16_t kReadyValue = 0;

    CSonyModel(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p,
               const SonyModelRecord& rec);
    ~CSonyModel() override;

    // Pipeline front: stream open and frame read.
    HRESULT PlbOpenStream() override;
    int32_t PlbReadFrame(FrontBuffer* frame, int width, int height, const RECT* region,
                         platform::Event* stop) override;
    HRESULT readFpgaVersion(uint16_t* out) override;
    void onPixelFormatBegin(uint8_t high) override;

    // The camera operations of the handle.
    HRESULT startSequence() { return start(); }
    HRESULT stopSequence() { return stop(); }
    HRESULT stillCapture(unsigned index, int entering, int) { return still(index, entering); }

    // The bytes a frame brings, and the trailer length of this camera's FPGA.
    uint32_t frameBytes(const FrontBuffer* frame, int width, int height, const RECT* region) const;
    uint32_t trailerLength() const;
    bool inTrailerWindow() const;
    double counterDivisor() const;
    bool highBitDepth() const;
    bool usb30() const;

    // The register sequence writer: stops at the first failed write.
    HRESULT writeSeq(const RegPair* pairs, size_t count, SeqBus bus);
    template <size_t N>
    HRESULT writeSeq(const RegPair (&pairs)[N], SeqBus bus) { return writeSeq(pairs, N, bus); }
    HRESULT writeSeq(RegSeq seq, SeqBus bus) { return writeSeq(seq.pairs, seq.count, bus); }
    // Sensor register read through request 0x27 (value byte, then a status byte of 8).
    HRESULT readSensor27(uint16_t addr, uint8_t* value);
    // The end of every Borea start: stream on, processor start-up, register 0xEE00.
    HRESULT endOfStart();
    // Stream control register 0xA00: off (0, pause 10 ms, 0) and on (0, pause, 0xFFFF); the
    // second write's result.
    HRESULT streamOff();
    HRESULT streamOn(uint32_t pauseMs = 10);

    const SonyModelRecord& rec;
    uint32_t lineLength;
    uint16_t frameHeight;
    uint16_t fpgaVersion = 0xFFFF;

protected:
    virtual HRESULT start() = 0;
    virtual HRESULT stop() = 0;
    virtual HRESULT still(unsigned index, int entering) { return S_OK; }
    // The pipeline's current exposure time rounded to its flicker steps (the lower bound of
    // the exposure range without a pipeline).
    uint32_t currentExposure();
};

// The handle of a model of this family: its factory finds the model's constants by code.
template <class Dev, uint32_t eSize>
using ImplSony = ImplByCode<Dev, eSize>;
