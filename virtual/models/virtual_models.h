// The emulated USB cameras' own description of their models: identity (display name, model
// code, USB product ids, feature flags), speeds, resolutions with their default frame rates and
// binning ratios, pixel size, the defaults a camera's host starts from, and the construction
// constants of the model's camera (bulk transfer geometry, Bayer pattern, sensor modes, exposure
// limits). One row per USB connection of a model, in the order the camera library lists them.
//
// This is the emulator's truth, kept apart from the camera library's model table: the tests
// compare the two, so a wrong row on either side shows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/include/quendelvis_model.h"

namespace qv::virt {

// The USB vendor id of every emulated camera.
constexpr uint16_t kUsbVendor = 0x0547;

struct EmulatedResolution {
    uint32_t width, height;
    uint32_t framerate;               // default frames per second
    uint32_t numerator, denominator;  // sensor pixels per output pixel, per axis
};

struct EmulatedModel {
    const char16_t* name;  // display name
    const char* code;      // model code, e.g. "AsterA"
    uint16_t pid[3];       // product ids (0 = none)
    uint64_t flag;         // feature flags (FLAG_*)
    uint32_t maxspeed;
    uint32_t preview;      // resolutions
    uint32_t still;        // still resolutions (the first rows; 0 = none)
    float pixelSize;       // micrometres, square pixels
    uint32_t resolutionCount;
    EmulatedResolution res[3];
    uint32_t defres;       // default resolution index
    uint32_t ioctrol;      // camera IO lines
    uint8_t curve;         // the tone curve is offered
    uint8_t cg;            // default conversion gain
    uint8_t speed;         // default speed level
    uint16_t gainmax;      // analog gain range 100 .. gainmax percent
    int32_t wbgain[3];     // initial white-balance gains (R, G, B)
    double matrix[9];      // colour-correction matrix, row-major
    // Construction constants of the model's camera.
    uint32_t rawBufferSize;
    uint32_t transferSize;
    uint8_t frameEndpoint;
    uint32_t transferCount;
    bool bridge2630;
    uint8_t bayerCode;     // 0-3 Bayer pattern index, 4 monochrome
    uint32_t modeCount;
    uint32_t expoMin, expoMax, expoDefault;  // microseconds

    bool monochrome() const { return (flag & FLAG_MONO) != 0; }
    bool highBitDepth() const { return (flag & FLAG_BITDEPTH_MASK) != 0; }
};

// The rows (40).
const EmulatedModel* EmulatedModels(size_t* count);
// The first row listing `pid`, or null.
const EmulatedModel* EmulatedModelByPid(uint16_t pid);
// The first row of model code `code`, or null.
const EmulatedModel* EmulatedModelByCode(const char* code);

}  // namespace qv::virt
