// Raw format helpers: 4:2:2 to 24-bit colour, in-place crop keeping a trailer, 16-bit sample
// rotation, and the 3x3 re-interpolation of the FMT9/FMT10 colour-filter layout.
#pragma once

#include <cstdint>

// The 4:2:2 conversion tables (256 entries each), filled once at load.
struct YuvRgbTables {
    int32_t TY[256];
    int32_t T1596[256];
    int32_t T391[256];
    int32_t T813[256];
    int32_t T2018[256];
};
const YuvRgbTables& GetYuvRgbTables();

void Yuv422ToRgb24(const uint8_t* input, uint8_t* output, uint32_t width, uint32_t height);
void Yuv422ToRgb24Alt(const uint8_t* input, uint8_t* output, uint32_t width, uint32_t height);
// The table form of both converters (the vector form above gives identical bytes).
void Yuv422ToRgb24Scalar(const uint8_t* input, uint8_t* output, uint32_t width, uint32_t height, bool alt);
void CropCopy(uint8_t* frame, uint32_t W, uint32_t H, uint32_t w, uint32_t h, uint32_t x0, uint32_t y0, uint32_t k,
              uint32_t trailer);
void Rotl4Samples16(uint16_t* samples, uint32_t width, uint32_t height);
void ConvertCfa8(const uint8_t* src, uint8_t* dst, uint32_t W, uint32_t H);
void ConvertCfa16(const uint16_t* src, uint16_t* dst, uint32_t W, uint32_t H);
