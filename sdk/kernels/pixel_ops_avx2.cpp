// 256-bit (AVX2) forms of the pixel operations; this file is compiled for AVX2 and is only called
// when the processor has it.
#define QV_PIXEL_OPS_VECTOR
#include "sdk/kernels/pixel_ops_simd_impl.h"
#include "sdk/kernels/simd_avx2.h"

const PixelOpForms kPixelOpsAvx2 = vectorForms<Avx2>();
