// 128-bit form of the edge-directed demosaic's green sweep (SSSE3 and SSE4.1); this file is
// compiled for them and is only called when the processor has both.
#include <immintrin.h>

#include "sdk/kernels/demosaic_edge_paths.h"
#include "sdk/kernels/demosaic_edge_simd_impl.h"
#include "sdk/kernels/simd_sse41.h"

namespace demosaicsimd {

int EdgeGreenSse41_8(const uint8_t* rawRow, ptrdiff_t w, int x0, int width, int32_t top, int own, int spp, uint8_t* out)
{
    return edgeGreenSteps<Sse41>(rawRow, w, x0, width, top, own, spp, out);
}

int EdgeGreenSse41_16(const uint16_t* rawRow, ptrdiff_t w, int x0, int width, int32_t top, int own, int spp,
                     uint16_t* out)
{
    return edgeGreenSteps<Sse41>(rawRow, w, x0, width, top, own, spp, out);
}

}  // namespace demosaicsimd
