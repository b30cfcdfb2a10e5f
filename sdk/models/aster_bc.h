// AsterB (3.1-megapixel sensor written through request 0x26) and AsterC (12-megapixel sensor on
// the paged serial port, with a still readout mode), and the sensor programming that BoreaB and
// BoreaE take over from them.
#pragma once

#include "sdk/models/sony_model.h"

// AsterB's sensor setup (request 0x26 pairs), also BoreaB's.
extern const RegSeq kAsterBSensorSetup;
// AsterC's readout mode for a resolution index and its sensor setups A and B (paged pairs),
// also BoreaE's.
RegSeq AsterCReadoutMode(uint8_t resolution);
extern const RegSeq kAsterCSetupA;
extern const RegSeq kAsterCSetupB;

// AsterB's sensor standby (0x3003 = 1, pause 10 ms), at every start and stop; also BoreaB's.
HRESULT SensorStandby26(CSonyModel& cam);
// AsterB's gain: 0.1 dB code into sensor 0x3014/0x3015 inside the 0x3001 hold.
HRESULT WriteAsterBGain(CSonyModel& cam, uint16_t percent);
// AsterC's gain: 11-bit code into paged 0x009/0x00A.
HRESULT WriteAsterCGain(CSonyModel& cam, uint16_t percent);
// AsterC's exposure write for `lines`: shutter into paged 0x00B/0x00C, frame length (minimum
// 3120, 2275 at resolution 1, margin 10, at most `cap`) into registers 0x4000/0x5000.
HRESULT WriteAsterCExposure(CSonyModel& cam, uint32_t lines, uint32_t cap);

class CAsterB : public CSonyModel {
public:
    static constexpr const char* kCode = "AsterB";
    CAsterB(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);

    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override { return WriteAsterBGain(*this, gain); }
    HRESULT setSpeed(uint16_t level, uint8_t force) override;

    static uint32_t LineLengthFor(uint16_t level, bool usb30, bool highBit);
    static uint32_t LinesFor(uint32_t us, uint32_t lineLength, uint8_t resolution);

protected:
    HRESULT start() override;
    HRESULT stop() override;
};

class CAsterC : public CSonyModel {
public:
    static constexpr const char* kCode = "AsterC";
    CAsterC(const char16_t* id, Implcfg* cfg, const ModelRecord* model, const UsbModelParams& p);

    HRESULT setExpoTime(uint32_t us) override;
    HRESULT setExpoGain(uint16_t gain) override { return WriteAsterCGain(*this, gain); }
    HRESULT setSpeed(uint16_t level, uint8_t force) override;

    static uint32_t LineLengthFor(uint16_t level, uint8_t resolution, bool usb30, bool highBit);
    static uint32_t LinesFor(uint32_t us, uint32_t lineLength);

protected:
    HRESULT start() override;
    HRESULT stop() override;
    HRESULT still(unsigned index, int entering) override;
};

using ImplAsterB = ImplSony<CAsterB, 0x601400>;
using ImplAsterC = ImplSony<CAsterC, 0x16E5940>;
