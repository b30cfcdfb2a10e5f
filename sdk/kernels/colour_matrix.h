// The colour-matrix kernel: each pixel's three colour samples through a 3 x 3 matrix of 14-bit
// fixed-point coefficients, in place, optionally through a tone table. The plain loop is the
// definition; the 128-bit and 256-bit forms of 8-bit samples give the same bytes.
//
// `coef` is in red-green-blue order: output colour r = (coef[3r] R + coef[3r+1] G + coef[3r+2] B)
// >> 14 (arithmetic), the sum wrapping at 32 bits, clamped to 0..max; with `bgr` the pixel holds
// blue, green, red. Pixels of 3 or 4 samples (the fourth kept), rows at DemosaicStride8/16.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "sdk/kernels/kernels.h"
#include "sdk/kernels/simd_path.h"

template <typename T, int Bpp, bool Bgr, bool Tone>
void ColourMatrixPlain(const int32_t* coef, const T* tone, int max, T* band, int width, int rows)
{
    const size_t stride = sizeof(T) == 1 ? DemosaicStride8(width, Bpp) : DemosaicStride16(width, Bpp);
    constexpr int ri = Bgr ? 2 : 0, bi = Bgr ? 0 : 2;
    const uint32_t c0 = coef[0], c1 = coef[1], c2 = coef[2], c3 = coef[3], c4 = coef[4], c5 = coef[5],
                   c6 = coef[6], c7 = coef[7], c8 = coef[8];
    // A negative sum shifts to a negative value, so clamping after the shift gives 0 for it.
    auto fin = [max, tone](uint32_t s) -> T {
        const int v = std::min(std::max(static_cast<int32_t>(s) >> 14, 0), max);
        if constexpr (Tone)
            return tone[v];
        else
            return static_cast<T>(v);
    };
    for (int y = 0; y < rows; ++y) {
        T* __restrict p = band + stride * y;
        for (int x = 0; x < width; ++x, p += Bpp) {
            const uint32_t R = p[ri], G = p[1], B = p[bi];
            const uint32_t sr = c0 * R + c1 * G + c2 * B;
            const uint32_t sg = c3 * R + c4 * G + c5 * B;
            const uint32_t sb = c6 * R + c7 * G + c8 * B;
            p[ri] = fin(sr);
            p[1] = fin(sg);
            p[bi] = fin(sb);
        }
    }
}

// The matrix of 8-bit pixels of `bpp` samples (3 or 4) on a path, through `tone` (256 entries)
// when it is not null. Returns false, having done nothing, for another sample count, a size that
// is not positive or a path the processor lacks.
bool ColourMatrix8(const int32_t coef[9], const uint8_t* tone, uint8_t* band, int width, int rows, int bpp, bool bgr,
                   SimdPath path);
inline bool ColourMatrix8(const int32_t coef[9], const uint8_t* tone, uint8_t* band, int width, int rows, int bpp,
                          bool bgr)
{
    return ColourMatrix8(coef, tone, band, width, rows, bpp, bgr, ChosenKernelPath());
}

// The same for 16-bit pixels of 3 samples at a depth of `bits` (1 to 16), through `tone` (2^bits
// entries) when it is not null; the vector forms serve depths up to 15 bits and the plain loop the
// rest.
bool ColourMatrix16(const int32_t coef[9], const uint16_t* tone, uint16_t* band, int width, int rows, int bpp, bool bgr,
                    int bits, SimdPath path);
inline bool ColourMatrix16(const int32_t coef[9], const uint16_t* tone, uint16_t* band, int width, int rows, int bpp,
                           bool bgr, int bits)
{
    return ColourMatrix16(coef, tone, band, width, rows, bpp, bgr, bits, ChosenKernelPath());
}

// The matrix in the pixel's sample order (k[3o + i]: output sample o from input sample i); false
// when an entry lies beyond the vector forms' +-2^22.
bool ColourMatrixSampleOrder(const int32_t coef[9], bool bgr, int32_t k[9]);

// The bilinear demosaic of the 8-bit image rows rowBegin .. rowEnd - 1 (DemosaicBilinearRows8
// at 8 output bits) followed by the colour matrix of their pixels (ColourMatrix8 on the same
// path): the same bytes as the two one after the other. The interior's vector steps take their
// pixels through the matrix before they store them. Returns false, having done nothing, for a
// pixel size other than 3 or 4 samples, a path the processor lacks, or a matrix beyond the vector
// forms' range.
bool DemosaicBilinearMatrixRows8(int pattern, const uint8_t channels[4][2][2], int width, int height,
                                 const uint8_t* raw, uint8_t* output, int bytesPerPixel, bool upsideDown, bool bgr,
                                 int rowBegin, int rowEnd, const int32_t coef[9], const uint8_t* tone, SimdPath path);

// The bilinear demosaic of the 16-bit image rows rowBegin .. rowEnd - 1 (DemosaicBilinearRows16
// at `bits` output bits, 3-sample pixels) followed by the colour matrix (ColourMatrix16 without a
// tone table) and the byte table `table` (NarrowBytes16) into 8-bit pixels of `output8`: the same
// bytes as the three one after the other. The interior's vector steps take their pixels through
// the matrix and the table in the registers and store only their bytes; the other pixels are
// written to `scratch` (a 16-bit frame laid out as DemosaicBilinearRows16's output, of which only
// the range's rows are touched) and go on from there. `output8` is the 8-bit frame (rows at
// DemosaicStride8, in the same row order). Returns false, having done nothing, where the form does
// not serve: the wide lookups off, the table not in the segment form or not of `bits` bits (7 to
// 12), a width under 68 or a height under 5, a coefficient beyond 16 bits in the sample order.
struct NarrowTable;
bool DemosaicBilinearMatrixNarrowRows16(int pattern, const uint8_t channels[4][2][2], int width, int height,
                                        const uint16_t* raw, uint16_t* scratch, uint8_t* output8, int bits,
                                        bool upsideDown, bool bgr, int rowBegin, int rowEnd, const int32_t coef[9],
                                        const NarrowTable& table);

// The vector forms (colour_matrix_sse41.cpp, colour_matrix_avx2.cpp): whole steps of one register
// of pixels from the start of each of `rows` rows `stride` bytes apart, through `tone` (256
// entries) when it is not null; `k` is the matrix in the pixel's sample order (k[3o + i]: output
// sample o from input sample i), every entry within +-2^22. Returns the pixels done in each row.
namespace matrixsimd {
int RowsSse41(const int32_t k[9], const uint8_t* tone, uint8_t* band, int width, int rows, size_t stride, int bpp);
int RowsAvx2(const int32_t k[9], const uint8_t* tone, uint8_t* band, int width, int rows, size_t stride, int bpp);
// 16-bit 3-sample pixels below 2^15, clamped to maxSample.
int Row16Sse41(const int32_t k[9], uint16_t* row, int width, uint32_t maxSample);
int Row16Avx2(const int32_t k[9], uint16_t* row, int width, uint32_t maxSample);
}  // namespace matrixsimd
