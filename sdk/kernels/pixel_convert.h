// Row conversions between pixel layouts, each with a plain loop and 128-bit and 256-bit forms
// that give the same bytes: grey to three-sample colour (8 and 16 bits), 24-bit colour to 32-bit
// (fourth byte zero) and to grey (the first sample of each pixel), and 4:2:2 luma-chroma to 24-bit
// colour. The short forms take the path chosen once when the library started
// (ChooseKernelPaths); the forms with a `SimdPath` run exactly that path and decline (false,
// nothing written) when the processor lacks it. Widths count pixels, `groups` counts 4-byte
// 4:2:2 groups (two pixels each); the buffers need no alignment and must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/kernels/simd_path.h"

// The 4:2:2 conversion tables (256 entries each) that define the conversion; the vector forms
// compute the same entries in fixed point.
struct YuvRgbTables {
    int32_t TY[256];
    int32_t T1596[256];
    int32_t T391[256];
    int32_t T813[256];
    int32_t T2018[256];
};
const YuvRgbTables& GetYuvRgbTables();

bool Grey8ToRgb24(const uint8_t* src, uint8_t* dst, size_t width, SimdPath path);
bool Grey16ToRgb48(const uint16_t* src, uint16_t* dst, size_t width, SimdPath path);
bool Rgb24ToRgb32(const uint8_t* src, uint8_t* dst, size_t width, SimdPath path);
bool Rgb24ToGrey8(const uint8_t* src, uint8_t* dst, size_t width, SimdPath path);
// Group bytes U Y0 V Y1 (Y0, Y1 the two pixels' luma), or with `swapped` V U Y1 Y0.
bool Yuv422ToRgb24Run(const uint8_t* in, uint8_t* out, size_t groups, bool swapped, SimdPath path);

inline void Grey8ToRgb24(const uint8_t* s, uint8_t* d, size_t w) { Grey8ToRgb24(s, d, w, ChosenKernelPath()); }
inline void Grey16ToRgb48(const uint16_t* s, uint16_t* d, size_t w) { Grey16ToRgb48(s, d, w, ChosenKernelPath()); }
inline void Rgb24ToRgb32(const uint8_t* s, uint8_t* d, size_t w) { Rgb24ToRgb32(s, d, w, ChosenKernelPath()); }
inline void Rgb24ToGrey8(const uint8_t* s, uint8_t* d, size_t w) { Rgb24ToGrey8(s, d, w, ChosenKernelPath()); }
inline void Yuv422ToRgb24Run(const uint8_t* in, uint8_t* out, size_t groups, bool swapped)
{
    Yuv422ToRgb24Run(in, out, groups, swapped, ChosenKernelPath());
}
