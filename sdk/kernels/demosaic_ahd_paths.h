// The code paths of the AHD demosaic's median refinement (its costliest step), for the kernel's
// own dispatch and for tests that compare the paths.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/kernels/demosaic_methods.h"
#include "sdk/kernels/simd_path.h"

// The AHD kernel with its refinement on the given path (Plain or Sse41; Avx2 takes the 128-bit
// form, whose four lanes hold the four medians of one pixel). The caller checks
// SimdPathAvailable first.
void DemosaicAhdOnPath8(SimdPath path, DemosaicAhdWork& work, int pattern, const uint8_t channels[4][2][2], int width,
                        int height, const uint8_t* raw, uint8_t* output, int bits, int samplesPerPixel, bool topDown,
                        bool bgr);
void DemosaicAhdOnPath16(SimdPath path, DemosaicAhdWork& work, int pattern, const uint8_t channels[4][2][2],
                         int width, int height, const uint16_t* raw, uint16_t* output, int bits, int samplesPerPixel,
                         bool topDown, bool bgr);

// The 128-bit refinement (demosaic_ahd_sse41.cpp): red in channel 0 (Rgb) or 2 (Bgr).
namespace demosaicsimd {
void AhdRefineSse41_8(bool bgr, uint8_t* output, size_t stride, int width, int height, bool topDown, int spp,
                      int32_t maxSample);
void AhdRefineSse41_16(bool bgr, uint16_t* output, size_t stride, int width, int height, bool topDown, int spp,
                       int32_t maxSample);
}  // namespace demosaicsimd
