// A pipeline front with the device-specific operations stubbed out: for tests and fuzz targets
// that drive the front's own code (defect table, presets) without a device.
#pragma once

#include "sdk/pipeline/plbase.h"

class StubFront : public PlBase {
public:
    using PlBase::PlBase;
    int32_t PlbReadFrame(FrontBuffer*, int, int, const RECT*, platform::Event*) override { return 0; }
    void PlbTimeouts(uint32_t*, uint32_t*, uint32_t*) override {}
    void PlbFillParams(PresetDeviceFields&) override {}
    uint32_t PlbTecVoltageRange() override { return 0; }
};
