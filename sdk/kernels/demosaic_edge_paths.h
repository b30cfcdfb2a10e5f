// The code paths of the edge-directed demosaic, for the kernel's own dispatch and for tests and
// benchmarks that compare them. Not part of the kernels' entry points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/kernels/simd_path.h"

// The edge-directed demosaic with the arguments of DemosaicEdge8/16*, on the given path (the
// caller checks SimdPathAvailable first).
void DemosaicEdgeOnPath8(SimdPath path, int pattern, const uint8_t channels[4][2][2], int width, int height,
                         const uint8_t* raw, uint8_t* output, int bits, int samplesPerPixel, bool topDown);
void DemosaicEdgeOnPath16(SimdPath path, int pattern, const uint8_t channels[4][2][2], int width, int height,
                          const uint16_t* raw, uint16_t* output, int bits, int samplesPerPixel, bool topDown);

// The vector forms of the green sweep on one row (demosaic_edge_sse41.cpp, demosaic_edge_avx2.cpp):
// from the site column x0 of raw row `rawRow` (raw rows `w` samples apart) into output row `out`,
// `own` the channel of the row's sites. Do whole steps and return the column where the plain loop
// goes on.
namespace demosaicsimd {
int EdgeGreenSse41_8(const uint8_t* rawRow, ptrdiff_t w, int x0, int width, int32_t top, int own, int spp,
                     uint8_t* out);
int EdgeGreenSse41_16(const uint16_t* rawRow, ptrdiff_t w, int x0, int width, int32_t top, int own, int spp,
                      uint16_t* out);
int EdgeGreenAvx2_8(const uint8_t* rawRow, ptrdiff_t w, int x0, int width, int32_t top, int own, int spp,
                    uint8_t* out);
int EdgeGreenAvx2_16(const uint16_t* rawRow, ptrdiff_t w, int x0, int width, int32_t top, int own, int spp,
                     uint16_t* out);
}  // namespace demosaicsimd
