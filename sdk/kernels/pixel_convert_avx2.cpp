// 256-bit (AVX2) forms of the row conversions; this file is compiled for AVX2 and is only called
// when the processor has it.
#define QV_PIXEL_CONVERT_VECTOR
#include "sdk/kernels/pixel_convert_simd_impl.h"
#include "sdk/kernels/simd_avx2.h"

const PixelConvertForms kPixelConvertAvx2 = vectorConvertForms<Avx2>();
