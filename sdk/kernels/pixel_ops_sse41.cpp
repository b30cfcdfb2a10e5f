// 128-bit (SSSE3 and SSE4.1) forms of the pixel operations; this file is compiled for them and is
// only called when the processor has both.
#define QV_PIXEL_OPS_VECTOR
#include "sdk/kernels/pixel_ops_simd_impl.h"
#include "sdk/kernels/simd_sse41.h"

const PixelOpForms kPixelOpsSse41 = vectorForms<Sse41>();
