// 128-bit form of the bilinear demosaic's interior rows (SSSE3 and SSE4.1); this file is compiled
// for them and is only called when the processor has both.
#include <immintrin.h>

#include "sdk/kernels/demosaic_paths.h"
#define QV_DEMOSAIC_MATRIX
#include "sdk/kernels/colour_matrix_simd_impl.h"
#include "sdk/kernels/demosaic_simd_impl.h"
#include "sdk/kernels/simd_sse41.h"

namespace demosaicsimd {

int BilinearRowSse41_8(bool redRow, bool bgr, int spp, const uint8_t* up, const uint8_t* row, const uint8_t* down,
                       uint8_t* out, int siteX, int cellsX, uint32_t maxSample)
{
    return bilinearRow<Sse41>(redRow, bgr, spp, up, row, down, out, siteX, cellsX, maxSample);
}

int BilinearRowSse41_16(bool redRow, bool bgr, int spp, const uint16_t* up, const uint16_t* row, const uint16_t* down,
                        uint16_t* out, int siteX, int cellsX, uint32_t maxSample)
{
    return bilinearRow<Sse41>(redRow, bgr, spp, up, row, down, out, siteX, cellsX, maxSample);
}

int BilinearMatrixRowsSse41_8(bool bgr, int spp, const BilinearMatrixRow8* rows, int count, int cellsX,
                          const int32_t k[9], const uint8_t* tone)
{
    return bilinearMatrixRows<Sse41>(bgr, spp, rows, count, cellsX, k, tone);
}

}  // namespace demosaicsimd
