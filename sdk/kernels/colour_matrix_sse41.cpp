// 128-bit (SSSE3 and SSE4.1) form of the 8-bit colour matrix; this file is compiled for
// them and is only called when the processor has both.
#include "sdk/kernels/colour_matrix.h"
#include "sdk/kernels/colour_matrix_simd_impl.h"
#include "sdk/kernels/simd_sse41.h"

int matrixsimd::RowSse41(const int32_t k[9], uint8_t* row, int width, int bpp)
{
    return colourMatrixRow<Sse41>(k, row, width, bpp);
}
