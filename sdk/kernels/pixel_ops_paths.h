// The forms of the pixel operations on one code path, as a table of run functions, for the
// entries' dispatch in pixel_ops.cpp. Not part of the kernels' entry points.
#pragma once

#include <cstddef>
#include <cstdint>

// Every member works on a run of n contiguous samples (see pixel_ops.h for the operations).
struct PixelOpForms {
    void (*invert8)(uint8_t* p, size_t n);
    void (*invert16)(uint16_t* p, size_t n, uint16_t max);
    void (*subConst8)(uint8_t* p, size_t n, uint8_t c);
    void (*subConst16)(uint16_t* p, size_t n, uint16_t c);
    void (*subFrame8)(uint8_t* p, const uint8_t* dark, size_t n);
    void (*subFrame16)(uint16_t* p, const uint16_t* dark, size_t n);
    void (*shiftTo8)(const uint16_t* in, uint8_t* out, size_t n, int shift);
    void (*gain8)(uint8_t* p, const uint32_t* gains, size_t n);
    void (*gain16)(uint16_t* p, const uint32_t* gains, size_t n, uint32_t max);
    void (*unsharp8)(const uint8_t* src, const uint8_t* blur, uint8_t* out, size_t n, int32_t amount,
                     int32_t threshold);
    void (*unsharp16)(const uint16_t* src, const uint16_t* blur, uint16_t* out, size_t n, int32_t amount,
                      int32_t threshold, int32_t max);
    void (*clamp16)(uint16_t* p, size_t n, uint16_t max);
    // A run starting at an even column: column parity g takes off[g], mul[g] (see SiteGain8).
    void (*siteGain8)(uint8_t* p, size_t n, const uint32_t off[2], const uint32_t mul[2], uint32_t shift);
    void (*table8)(uint8_t* p, size_t n, const uint8_t* table);
};

// The 128-bit and 256-bit forms (pixel_ops_sse41.cpp, pixel_ops_avx2.cpp).
extern const PixelOpForms kPixelOpsSse41;
extern const PixelOpForms kPixelOpsAvx2;
