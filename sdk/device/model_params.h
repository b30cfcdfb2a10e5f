// Construction constants of the USB models (raw buffer, bulk transfer geometry, Bayer pattern,
// mode count, exposure limits), and the identity words their stream open waits for.
#pragma once

#include <cstdint>

struct UsbModelParams {
    const char* code;
    uint32_t rawBufferSize;
    uint32_t transferSize;
    uint8_t frameEndpoint;
    uint32_t transferCount;
    bool bridge2630;
    uint8_t bayerCode;  // 0-3 Bayer pattern index, 4 monochrome
    uint32_t modeCount;
    uint32_t expoMin, expoMax, expoDefault;  // microseconds
};

// The constants of a model code, or null.
const UsbModelParams* FindUsbModelParams(const char* code);
