// The frame records that pass between the camera object and the pipeline front: the raw
// frame of the front-buffer pool (filled by the device read, processed by the front) and the
// result of a one-frame read (GrabFrame). The camera layer owns the pool; the pipeline reads
// and writes these records only.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"
#include "sdk/include/quendelvis.h"

// One raw frame of the pool.
struct FrontBuffer {
    FrontBuffer* next;
    FrontBuffer* prev;
    uint8_t rawFormat;      // raw sample format index 0..11; 12 while not yet known
    uint8_t cropped;        // the frame carries a region rectangle
    uint8_t wantsReadArea;  // the device read reports the area it delivered into readRect
    uint8_t binningMode;    // high nibble of the device's binning byte
    uint8_t binningFactor;  // low nibble of the device's binning byte (1 = none)
    RECT region;            // region of interest within the sensor frame
    RECT readRect;          // area the device delivered; all zero = the whole resolution
    uint8_t* data;          // first byte of the pixel data (initially the buffer start)
    uint8_t* buffer;        // 256-byte-aligned allocation of the front buffer size
    uint32_t trailerLength; // bytes of per-frame data after the pixels
    FrameInfoV3 info;
};

// Result record of GrabFrame (one still frame read by the model).
struct GrabResult {
    int32_t outcome;       // > 0 frame delivered, 0 no frame, < 0 error
    uint32_t rawFormat;    // low byte: raw sample format index
    FrameInfoV3 info;
    uint8_t further[8];
};
static_assert(sizeof(GrabResult) == 56);
