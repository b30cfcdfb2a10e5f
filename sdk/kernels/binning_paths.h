// The code paths of the binning kernels, for the kernels' own dispatch and for tests and
// benchmarks that compare the paths with each other. Not part of the kernels' entry points.
#pragma once

#include <cstdint>

#include "sdk/kernels/kernels.h"
#include "sdk/kernels/simd_path.h"

// Runs the binning of a factor and mode on the given path. Returns false, having done nothing,
// when the factor is outside 2..8 or the path has no vector form for that factor; the plain path
// serves every factor. The caller checks SimdPathAvailable first.
bool BinRawOnPath8(SimdPath path, int factor, BinMode mode, uint8_t* data, uint32_t width, uint32_t height,
                   uint32_t bits, bool bayer);
bool BinRawOnPath16(SimdPath path, int factor, BinMode mode, uint16_t* data, uint32_t width, uint32_t height,
                    uint32_t bits, bool bayer);
// The same for 3-byte pixels; the 2 x 2 form is 128-bit only and also serves the Avx2 path.
bool BinRgb24OnPath(SimdPath path, int factor, BinMode mode, uint8_t* data, uint32_t width, uint32_t height);

// The vector forms, by path (sdk/kernels/binning_sse41.cpp, binning_avx2.cpp): factors 2 and 4 of
// raw frames, both layouts, `maxSample` being the saturation limit of the saturating sum; and
// factor 2 of 3-byte pixels.
namespace binsimd {
using Kernel8 = void (*)(BinMode mode, uint8_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer);
using Kernel16 = void (*)(BinMode mode, uint16_t* data, uint32_t width, uint32_t height, uint32_t maxSample,
                          bool bayer);
void Bin2Sse41_8(BinMode mode, uint8_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer);
void Bin2Sse41_16(BinMode mode, uint16_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer);
void Bin2Avx2_8(BinMode mode, uint8_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer);
void Bin2Avx2_16(BinMode mode, uint16_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer);
void Bin4Sse41_8(BinMode mode, uint8_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer);
void Bin4Sse41_16(BinMode mode, uint16_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer);
void Bin4Avx2_8(BinMode mode, uint8_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer);
void Bin4Avx2_16(BinMode mode, uint16_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer);
// 2 x 2 binning of 3-byte pixels.
void Bin2Rgb24Sse41(BinMode mode, uint8_t* data, uint32_t width, uint32_t height);
}  // namespace binsimd
