// 128-bit (SSSE3 and SSE4.1) form of the edge-directed demosaic's interior; this file is compiled for its
// instruction set and is only called when the processor has it.
#include <immintrin.h>

#include "sdk/kernels/demosaic_edge_paths.h"
#include "sdk/kernels/demosaic_edge_simd_impl.h"
#include "sdk/kernels/simd_sse41.h"

namespace demosaicsimd {

void EdgeInteriorSse41_8(const uint8_t* raw, uint8_t* output, size_t stride, int width, int height, int spp,
                        bool topDown, int32_t maxSample, const uint8_t (*table)[2])
{
    edgeInteriorAny<Sse41>(raw, output, stride, width, height, spp, topDown, maxSample, table);
}

void EdgeInteriorSse41_16(const uint16_t* raw, uint16_t* output, size_t stride, int width, int height, int spp,
                         bool topDown, int32_t maxSample, const uint8_t (*table)[2])
{
    edgeInteriorAny<Sse41>(raw, output, stride, width, height, spp, topDown, maxSample, table);
}

}  // namespace demosaicsimd
