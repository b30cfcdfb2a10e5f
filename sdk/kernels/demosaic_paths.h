// The code paths of the bilinear demosaic: the row of the demosaic entry's method table, and for
// tests and benchmarks that compare the paths. Not part of the kernels' entry points.
#pragma once

#include <cstdint>

#include "sdk/kernels/simd_path.h"

// The bilinear demosaic (border fill, then the interior) on the given path, with the arguments of
// Demosaic; every path has a form of it. The caller checks SimdPathAvailable first.
bool DemosaicBilinearOnPath8(SimdPath path, int pattern, const uint8_t channels[4][2][2], int width, int height,
                             const uint8_t* raw, uint8_t* output, int bits, int samplesPerPixel, bool topDown,
                             bool bgr);
bool DemosaicBilinearOnPath16(SimdPath path, int pattern, const uint8_t channels[4][2][2], int width, int height,
                              const uint16_t* raw, uint16_t* output, int bits, int samplesPerPixel, bool topDown,
                              bool bgr);

// The vector forms of one interior row (demosaic_sse41.cpp, demosaic_avx2.cpp): the row holding
// red sites or the one
// holding blue sites, `siteX` the column of its first such site (2 or 3), up / row / down the raw
// rows, `out` the output row. Does whole steps of cells from the first and returns the number of
// cells done; the plain loop does the rest.
namespace demosaicsimd {
int BilinearRowSse41_8(bool redRow, bool bgr, int spp, const uint8_t* up, const uint8_t* row, const uint8_t* down,
                       uint8_t* out, int siteX, int cellsX, uint32_t maxSample);
int BilinearRowSse41_16(bool redRow, bool bgr, int spp, const uint16_t* up, const uint16_t* row, const uint16_t* down,
                        uint16_t* out, int siteX, int cellsX, uint32_t maxSample);
int BilinearRowAvx2_8(bool redRow, bool bgr, int spp, const uint8_t* up, const uint8_t* row, const uint8_t* down,
                      uint8_t* out, int siteX, int cellsX, uint32_t maxSample);
int BilinearRowAvx2_16(bool redRow, bool bgr, int spp, const uint16_t* up, const uint16_t* row, const uint16_t* down,
                       uint16_t* out, int siteX, int cellsX, uint32_t maxSample);

// Interior rows of 8-bit samples that go on through the colour matrix in the registers: `k` in
// the pixel's sample order (as the colour-matrix kernel's vector forms take it), through `tone`
// (256 entries) when it is not null. Each row as BilinearRow*_8 takes it, without a clamp;
// returns the cells done in each row (the same for all).
struct BilinearMatrixRow8 {
    const uint8_t* up;
    const uint8_t* row;
    const uint8_t* down;
    uint8_t* out;
    int siteX;
    bool redRow;
};
int BilinearMatrixRowsSse41_8(bool bgr, int spp, const BilinearMatrixRow8* rows, int count, int cellsX,
                              const int32_t k[9], const uint8_t* tone);
int BilinearMatrixRowsAvx2_8(bool bgr, int spp, const BilinearMatrixRow8* rows, int count, int cellsX,
                             const int32_t k[9], const uint8_t* tone);
}  // namespace demosaicsimd
