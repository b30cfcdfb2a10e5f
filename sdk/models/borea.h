// The Borea models: Sony-sensor cameras with an on-camera processor. BoreaA (1920 x 1080, its own
// sensor addresses and temperature request); BoreaC, BoreaCV2 and BoreaD (AsterA's sensor
// addresses, a reduced readout mode at resolution 1), which differ only in the numbers of
// BoreaCDRecord; BoreaB (AsterB's sensor), BoreaE (AsterC's sensor) and BoreaF (20 megapixels in
// serial-port bank 0, three resolutions, sharpening).
#pragma once

#include "sdk/models/sony_model.h"

// Region alignment of the Borea family: top and bottom to `vStep` (2 or 4; top toward 0,
// bottom up), left and right to multiples of 8; at resolution 0 an all-zero rectangle is the
// full frame and the rectangle is widened to at least minW x minH inside fullW x fullH.
RECT BoreaAlignRoi(const RECT& in, uint8_t resolution, int32_t vStep, int32_t fullW, int32_t fullH, int32_t minW,
                   int32_t minH);

class CBoreaA : public CSonyModel {
public:
    static constexpr const char* kCode = "BoreaA";
    CBoreaA(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);

    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override;
    HRESULT setSpeed(uint16_t level, uint8_t force) override;
    RECT alignRoi(const RECT& rect) override;
    void writeRoiRegs(const RECT* rect) override;
    HRESULT getTemperature(int16_t* out) override;

    static uint32_t LineLengthFor(uint16_t level, bool usb30, bool highBit);
    static int16_t TemperatureFrom(uint8_t b0, uint8_t b1);
    HRESULT window(uint32_t w, uint32_t h, uint32_t x, uint32_t y);

protected:
    HRESULT start() override;
    HRESULT stop() override;
};

// The numbers in which BoreaC, BoreaCV2 and BoreaD differ.
struct BoreaCDRecord {
    double K;                  // sensor clocks per microsecond of the exposure
    uint32_t F0r1, F0extra, margin;  // minimum frame length: F0r1 at resolution 1, else height + F0extra
    int32_t fullW, fullH, minW, minH;
    uint32_t u3[3][3];         // USB 3, speed 0-2: resolution 1, resolution 0 high bit depth, resolution 0
    uint32_t u2[3][4];         // USB 2: resolution 1 (high, 8 bits), resolution 0 (high, 8 bits)
    uint32_t otherSpeed;
    bool u2HighDoubles;        // USB 2 at high bit depth doubles the value (other speeds too)
    // Window registers: 0xA200 divisor (0 = 4 on FPGA 1280-4095, else 8), 0xA600 at resolution
    // 0 (0 = 2 on FPGA 1280-4095, else 1), 0xA800 at resolution 0, height margin of the sensor
    // window, resolution-1 left offset and top offset.
    uint32_t widthDiv, a600, a800, hExtra, xAdd, yAdd;
    bool windowAsOne;          // the twelve window writes are one sequence (else 8 + 4 single writes)
    bool reg2000;              // the readout mode writes register 0x2000 on FPGA 1280-4095
    RegSeq setup, mode;
};

class CBoreaCD : public CSonyModel {
public:
    CBoreaCD(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p, const char* code,
             const BoreaCDRecord& cd);

    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override;
    HRESULT setSpeed(uint16_t level, uint8_t force) override;
    RECT alignRoi(const RECT& rect) override;
    void writeRoiRegs(const RECT* rect) override;
    HRESULT getTemperature(int16_t* out) override;

    uint32_t lineLengthFor(uint16_t level) const;
    HRESULT window(uint32_t w, uint32_t h, uint32_t x, uint32_t y);
    void readoutMode();

    const BoreaCDRecord& cd;

protected:
    HRESULT start() override;
    HRESULT stop() override;
    HRESULT still(unsigned index, int entering) override;
};

extern const BoreaCDRecord kBoreaC, kBoreaCV2, kBoreaD;

class CBoreaC : public CBoreaCD {
public:
    static constexpr const char* kCode = "BoreaC";
    CBoreaC(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
        : CBoreaCD(id, cfg, model, p, kCode, kBoreaC) {}
};
class CBoreaCV2 : public CBoreaCD {
public:
    static constexpr const char* kCode = "BoreaCV2";
    CBoreaCV2(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
        : CBoreaCD(id, cfg, model, p, kCode, kBoreaCV2) {}
};
class CBoreaD : public CBoreaCD {
public:
    static constexpr const char* kCode = "BoreaD";
    CBoreaD(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p)
        : CBoreaCD(id, cfg, model, p, kCode, kBoreaD) {}
};

class CBoreaB : public CSonyModel {
public:
    static constexpr const char* kCode = "BoreaB";
    CBoreaB(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);

    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override;
    HRESULT setSpeed(uint16_t level, uint8_t force) override;
    RECT alignRoi(const RECT& rect) override;
    void writeRoiRegs(const RECT* rect) override;

    static uint32_t LineLengthFor(uint16_t level, uint8_t resolution, bool usb30);
    HRESULT window(uint32_t w, uint32_t h, uint32_t x, uint32_t y);

protected:
    HRESULT start() override;
    HRESULT stop() override;
};

class CBoreaE : public CSonyModel {
public:
    static constexpr const char* kCode = "BoreaE";
    CBoreaE(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);

    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override;
    HRESULT setSpeed(uint16_t level, uint8_t force) override;

    static uint32_t LineLengthFor(uint16_t level, uint8_t resolution, bool usb30, bool highBit);
    static uint32_t LinesFor(uint32_t us, uint32_t lineLength);
    void resolutionSetup();

protected:
    HRESULT start() override;
    HRESULT stop() override;
    HRESULT still(unsigned index, int entering) override;
};

class CBoreaF : public CSonyModel {
public:
    static constexpr const char* kCode = "BoreaF";
    CBoreaF(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);

    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override;
    HRESULT setSpeed(uint16_t level, uint8_t force) override;
    bool hasSharpening() override { return fpgaVersion != 0xFFFF && fpgaVersion >= 0x0600; }
    HRESULT setSharpening(uint16_t strength, uint8_t radius, uint8_t threshold) override;

    static uint32_t LineLengthFor(uint16_t level, uint8_t resolution, bool usb30, bool highBit);
    static FrameTiming TimingOf(uint32_t us, uint32_t lineLength, uint8_t resolution);
    void readoutMode();

protected:
    HRESULT start() override;
    HRESULT stop() override;
    HRESULT still(unsigned index, int entering) override;
};

using ImplBoreaA = ImplSony<CBoreaA, 0x3F5B00>;
using ImplBoreaB = ImplSony<CBoreaB, 0x601400>;
using ImplBoreaC = ImplSony<CBoreaC, 0x991720>;
using ImplBoreaCV2 = ImplSony<CBoreaCV2, 0x991720>;
using ImplBoreaD = ImplSony<CBoreaD, 0x10E2400>;
using ImplBoreaE = ImplSony<CBoreaE, 0x16E5940>;
using ImplBoreaF = ImplSony<CBoreaF, 0x25DCE80>;
