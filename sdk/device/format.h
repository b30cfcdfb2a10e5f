// Raw format helpers: 4:2:2 to 24-bit colour, in-place crop keeping a trailer, 16-bit sample
// rotation, and the 3x3 re-interpolation of the FMT9/FMT10 colour-filter layout.
#pragma once

#include <cstdint>

#include "sdk/kernels/pixel_convert.h"

// 4:2:2 to 24-bit colour over width x height pixels, in the byte order U Y0 V Y1 (Alt: V U Y1
// Y0), on the kernels' chosen path; the tables behind it are in sdk/kernels/pixel_convert.h.
void Yuv422ToRgb24(const uint8_t* input, uint8_t* output, uint32_t width, uint32_t height);
void Yuv422ToRgb24Alt(const uint8_t* input, uint8_t* output, uint32_t width, uint32_t height);
// The plain (table) form of both converters; the vector forms give identical bytes.
void Yuv422ToRgb24Scalar(const uint8_t* input, uint8_t* output, uint32_t width, uint32_t height, bool alt);
void CropCopy(uint8_t* frame, uint32_t W, uint32_t H, uint32_t w, uint32_t h, uint32_t x0, uint32_t y0, uint32_t k,
              uint32_t trailer);
void Rotl4Samples16(uint16_t* samples, uint32_t width, uint32_t height);
void ConvertCfa8(const uint8_t* src, uint8_t* dst, uint32_t W, uint32_t H);
void ConvertCfa16(const uint16_t* src, uint16_t* dst, uint32_t W, uint32_t H);
