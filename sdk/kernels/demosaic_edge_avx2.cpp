// 256-bit form of the edge-directed demosaic's green sweep (AVX2); this file is compiled for it
// and is only called when the processor has it.
#include <immintrin.h>

#include "sdk/kernels/demosaic_edge_paths.h"
#include "sdk/kernels/demosaic_edge_simd_impl.h"
#include "sdk/kernels/simd_avx2.h"

namespace demosaicsimd {

int EdgeGreenAvx2_8(const uint8_t* rawRow, ptrdiff_t w, int x0, int width, int32_t top, int own, int spp, uint8_t* out)
{
    return edgeGreenSteps<Avx2>(rawRow, w, x0, width, top, own, spp, out);
}

int EdgeGreenAvx2_16(const uint16_t* rawRow, ptrdiff_t w, int x0, int width, int32_t top, int own, int spp,
                     uint16_t* out)
{
    return edgeGreenSteps<Avx2>(rawRow, w, x0, width, top, own, spp, out);
}

}  // namespace demosaicsimd
