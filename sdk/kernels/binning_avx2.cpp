// 256-bit forms of the 2 x 2 and 4 x 4 binning of raw frames (AVX2); this file is compiled for it
// and is only called when the processor has it. Packing works per 128-bit lane, so the packed
// result is put back in column order by one lane permutation.
#include <immintrin.h>

#include "sdk/kernels/binning_paths.h"
#include "sdk/kernels/binning_simd_impl.h"
#include "sdk/kernels/simd_avx2.h"

namespace binsimd {

void Bin2Avx2_8(BinMode mode, uint8_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer)
{
    binVector<Avx2, 2>(mode, data, width, height, maxSample, bayer);
}

void Bin2Avx2_16(BinMode mode, uint16_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer)
{
    binVector<Avx2, 2>(mode, data, width, height, maxSample, bayer);
}

void Bin4Avx2_8(BinMode mode, uint8_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer)
{
    binVector<Avx2, 4>(mode, data, width, height, maxSample, bayer);
}

void Bin4Avx2_16(BinMode mode, uint16_t* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer)
{
    binVector<Avx2, 4>(mode, data, width, height, maxSample, bayer);
}

}  // namespace binsimd
