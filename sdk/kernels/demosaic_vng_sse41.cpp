// 128-bit (SSSE3 and SSE4.1) form of the gradient-based demosaic's interior; this file is compiled for its
// instruction set and is only called when the processor has it.
#include <immintrin.h>

#include "sdk/kernels/demosaic_vng_paths.h"
#include "sdk/kernels/demosaic_vng_simd_impl.h"
#include "sdk/kernels/simd_sse41.h"

namespace demosaicsimd {

void VngInteriorSse41_8(const uint8_t* raw, uint8_t* output, size_t stride, int width, int height, int spp,
                       bool topDown, int32_t maxSample, const uint8_t (*table)[2])
{
    vngInteriorAny<Sse41>(raw, output, stride, width, height, spp, topDown, maxSample, table);
}

void VngInteriorSse41_16(const uint16_t* raw, uint16_t* output, size_t stride, int width, int height, int spp,
                        bool topDown, int32_t maxSample, const uint8_t (*table)[2])
{
    vngInteriorAny<Sse41>(raw, output, stride, width, height, spp, topDown, maxSample, table);
}

void QuotientsSse41(const int32_t* num, const int32_t* den, int32_t* quotient, size_t count)
{
    quotients<Sse41>(num, den, quotient, count);
}

}  // namespace demosaicsimd
