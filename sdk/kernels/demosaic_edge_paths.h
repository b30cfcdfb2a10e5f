// The code paths of the edge-directed demosaic: the row of the demosaic entry's method table,
// and for tests and benchmarks that compare the paths. Not part of the kernels' entry points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/kernels/simd_path.h"

// The edge-directed demosaic with the arguments of Demosaic, on the given path (the
// caller checks SimdPathAvailable first).
void DemosaicEdgeOnPath8(SimdPath path, int pattern, const uint8_t channels[4][2][2], int width, int height,
                         const uint8_t* raw, uint8_t* output, int bits, int samplesPerPixel, bool topDown);
void DemosaicEdgeOnPath16(SimdPath path, int pattern, const uint8_t channels[4][2][2], int width, int height,
                          const uint16_t* raw, uint16_t* output, int bits, int samplesPerPixel, bool topDown);

// The vector forms of the interior (demosaic_edge_sse41.cpp, demosaic_edge_avx2.cpp), after the
// border fill, for a Bayer table.
namespace demosaicsimd {
void EdgeInteriorSse41_8(const uint8_t* raw, uint8_t* output, size_t stride, int width, int height, int spp,
                         bool topDown, int32_t maxSample, const uint8_t (*table)[2]);
void EdgeInteriorSse41_16(const uint16_t* raw, uint16_t* output, size_t stride, int width, int height, int spp,
                          bool topDown, int32_t maxSample, const uint8_t (*table)[2]);
void EdgeInteriorAvx2_8(const uint8_t* raw, uint8_t* output, size_t stride, int width, int height, int spp,
                        bool topDown, int32_t maxSample, const uint8_t (*table)[2]);
void EdgeInteriorAvx2_16(const uint16_t* raw, uint16_t* output, size_t stride, int width, int height, int spp,
                         bool topDown, int32_t maxSample, const uint8_t (*table)[2]);
}  // namespace demosaicsimd
