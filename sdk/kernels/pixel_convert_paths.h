// The forms of the row conversions on one code path, as a table of run functions, for the
// entries' dispatch in pixel_convert.cpp. Not part of the kernels' entry points.
#pragma once

#include <cstddef>
#include <cstdint>

// See pixel_convert.h for the operations.
struct PixelConvertForms {
    void (*grey8To24)(const uint8_t* src, uint8_t* dst, size_t width);
    void (*grey16To48)(const uint16_t* src, uint16_t* dst, size_t width);
    void (*rgb24To32)(const uint8_t* src, uint8_t* dst, size_t width);
    void (*rgb24To8)(const uint8_t* src, uint8_t* dst, size_t width);
    void (*yuv422)(const uint8_t* in, uint8_t* out, size_t groups);
    void (*yuv422Swapped)(const uint8_t* in, uint8_t* out, size_t groups);
};

// The 128-bit and 256-bit forms (pixel_convert_sse41.cpp, pixel_convert_avx2.cpp).
extern const PixelConvertForms kPixelConvertSse41;
extern const PixelConvertForms kPixelConvertAvx2;
