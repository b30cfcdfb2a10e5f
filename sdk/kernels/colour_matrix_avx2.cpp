// 256-bit (AVX2) form of the colour matrix (8-bit, and 16-bit samples below 2^15); this file is compiled for
// AVX2 and is only called when the processor has it.
#include "sdk/kernels/colour_matrix.h"
#include "sdk/kernels/colour_matrix_simd_impl.h"
#include "sdk/kernels/simd_avx2.h"

int matrixsimd::RowsAvx2(const int32_t k[9], const uint8_t* tone, uint8_t* band, int width, int rows, size_t stride,
                          int bpp)
{
    return colourMatrixRows<Avx2>(k, tone, band, width, rows, stride, bpp);
}

int matrixsimd::Row16Avx2(const int32_t k[9], uint16_t* row, int width, uint32_t maxSample)
{
    return colourMatrixRow16<Avx2>(k, row, width, maxSample);
}
