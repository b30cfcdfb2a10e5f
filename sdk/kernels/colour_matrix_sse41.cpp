// 128-bit (SSSE3 and SSE4.1) form of the colour matrix (8-bit, and 16-bit samples below 2^15); this file is compiled for
// them and is only called when the processor has both.
#include "sdk/kernels/colour_matrix.h"
#include "sdk/kernels/colour_matrix_simd_impl.h"
#include "sdk/kernels/simd_sse41.h"

int matrixsimd::RowsSse41(const int32_t k[9], const uint8_t* tone, uint8_t* band, int width, int rows, size_t stride,
                          int bpp)
{
    return colourMatrixRows<Sse41>(k, tone, band, width, rows, stride, bpp);
}

int matrixsimd::Row16Sse41(const int32_t k[9], uint16_t* row, int width, uint32_t maxSample)
{
    return colourMatrixRow16<Sse41>(k, row, width, maxSample);
}
