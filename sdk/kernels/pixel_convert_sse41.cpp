// 128-bit (SSSE3 and SSE4.1) forms of the row conversions; this file is compiled for them and is
// only called when the processor has both.
#define QV_PIXEL_CONVERT_VECTOR
#include "sdk/kernels/pixel_convert_simd_impl.h"
#include "sdk/kernels/simd_sse41.h"

const PixelConvertForms kPixelConvertSse41 = vectorConvertForms<Sse41>();
