// The code paths of the gradient-based demosaic: the row of the demosaic entry's method table,
// and for tests and benchmarks that compare the paths. Not part of the kernels' entry points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/kernels/simd_path.h"

// The gradient-based demosaic with the arguments of Demosaic, on the given path (the
// caller checks SimdPathAvailable first).
void DemosaicVngOnPath8(SimdPath path, int pattern, const uint8_t channels[4][2][2], int width, int height,
                        const uint8_t* raw, uint8_t* output, int bits, int samplesPerPixel, bool topDown);
void DemosaicVngOnPath16(SimdPath path, int pattern, const uint8_t channels[4][2][2], int width, int height,
                         const uint16_t* raw, uint16_t* output, int bits, int samplesPerPixel, bool topDown);

// The vector forms' truncated quotients num[i] / den[i] (single precision, as the gradient-based
// and the 8-bit edge-directed vector forms divide) on the given path; the plain path divides
// integers. For tests that check the vector quotient over whole input ranges.
void DemosaicQuotientsOnPath(SimdPath path, const int32_t* num, const int32_t* den, int32_t* quotient, size_t count);

// The vector forms of the interior (demosaic_vng_sse41.cpp, demosaic_vng_avx2.cpp), after the
// border fill, for a Bayer table.
namespace demosaicsimd {
void VngInteriorSse41_8(const uint8_t* raw, uint8_t* output, size_t stride, int width, int height, int spp,
                        bool topDown, int32_t maxSample, const uint8_t (*table)[2]);
void VngInteriorSse41_16(const uint16_t* raw, uint16_t* output, size_t stride, int width, int height, int spp,
                         bool topDown, int32_t maxSample, const uint8_t (*table)[2]);
void VngInteriorAvx2_8(const uint8_t* raw, uint8_t* output, size_t stride, int width, int height, int spp,
                       bool topDown, int32_t maxSample, const uint8_t (*table)[2]);
void VngInteriorAvx2_16(const uint16_t* raw, uint16_t* output, size_t stride, int width, int height, int spp,
                        bool topDown, int32_t maxSample, const uint8_t (*table)[2]);
void QuotientsSse41(const int32_t* num, const int32_t* den, int32_t* quotient, size_t count);
void QuotientsAvx2(const int32_t* num, const int32_t* den, int32_t* quotient, size_t count);
}  // namespace demosaicsimd
