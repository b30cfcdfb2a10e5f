// The code paths of the AHD demosaic, the row of the demosaic entry's method table and for tests
// and benchmarks that compare them: the plain loops, and the 128-bit, 256-bit and 512-bit forms of the
// whole method (demosaic_ahd_simd_impl.h), which give the same bytes. Not part of the kernels' entry points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/kernels/demosaic_methods.h"
#include "sdk/kernels/simd_path.h"

// Whether this processor runs the AHD kernel's own form for a path: SimdPathAvailable, and for the
// 256-bit form fused multiply-adds too (read from the processor once).
bool AhdFormAvailable(SimdPath path);

// The AHD kernel with the arguments of Demosaic, on the given path (the caller checks
// SimdPathAvailable first; on Avx2 without AhdFormAvailable it takes the 128-bit form). Frames too
// narrow for one vector step, or too wide for the 16-bit lanes' column numbers, take the plain
// loops on every path.
void DemosaicAhdOnPath8(SimdPath path, DemosaicAhdWork& work, int pattern, const uint8_t channels[4][2][2], int width,
                        int height, const uint8_t* raw, uint8_t* output, int bits, int samplesPerPixel, bool topDown,
                        bool bgr);
void DemosaicAhdOnPath16(SimdPath path, DemosaicAhdWork& work, int pattern, const uint8_t channels[4][2][2],
                         int width, int height, const uint16_t* raw, uint16_t* output, int bits, int samplesPerPixel,
                         bool topDown, bool bgr);

// The conversion to studio-range YCbCr: rows Y, Cb, Cr; columns red, green, blue; each
// coefficient divided by 255 once.
inline constexpr double AhdYcc[3][3] = {{65.481 / 255.0, 128.553 / 255.0, 24.966 / 255.0},
                                        {-37.797 / 255.0, -74.203 / 255.0, 112.0 / 255.0},
                                        {112.0 / 255.0, -93.786 / 255.0, -18.214 / 255.0}};

// The vector forms' work, in lanes of 16 bits (8-bit frames) or 32 bits (16-bit frames): four
// rows of each of 19 planes and three halo rows, the refinement's band of N + 1 rows in three
// planes (N lanes a register), its skewed ring of 4N steps of N lanes in three planes, and four
// rows for the homogeneity's distances from each row to the row below it.
inline constexpr int kAhdRingRows = 19 * 4 + 3;
inline constexpr int kAhdDistanceRows = 4;
constexpr int AhdMargin(int lanes) { return 3 * lanes + 8; }
constexpr size_t AhdRowLength(int width, int lanes)
{
    return (static_cast<size_t>(width) + 2 * static_cast<size_t>(AhdMargin(lanes)) + 15) & ~size_t{15};
}
constexpr size_t AhdVectorElements(int width, int lanes)
{
    const size_t n = static_cast<size_t>(lanes);
    return (kAhdRingRows + 3 * (n + 1) + kAhdDistanceRows) * AhdRowLength(width, lanes) + 3 * 4 * n * n;
}
// Bytes for a frame of this width on a path with registers of `registerBytes`, with room to
// align the start to 64 bytes.
constexpr size_t AhdVectorBytes(int width, size_t sampleBytes, int registerBytes)
{
    const size_t laneBytes = sampleBytes == 1 ? 2 : 4;
    return laneBytes * AhdVectorElements(width, registerBytes / static_cast<int>(laneBytes)) + 64;
}

// What the vector forms read: the kernel's arguments, with the output's stride, the channel of
// red (0 or 2), the largest sample and the one-pixel YCbCr conversion for the border columns.
template <typename T>
struct AhdVectorArgs {
    int pattern;
    const uint8_t (*channels)[2][2];
    int width, height;
    const T* raw;
    T* output;
    int bits, spp;
    bool topDown;
    int red;
    size_t stride;
    int32_t maxSample;
    void (*ycbcr)(int32_t, int32_t, int32_t, T*, T*, T*, int);
};

// The vector forms (demosaic_ahd_sse41.cpp, demosaic_ahd_avx2.cpp, demosaic_ahd_avx512.cpp) on a
// frame whose border fill is done, with `work` 64-byte aligned and AhdVectorBytes long.
namespace demosaicsimd {
void AhdSse41_8(uint8_t* work, const AhdVectorArgs<uint8_t>& args);
void AhdSse41_16(uint8_t* work, const AhdVectorArgs<uint16_t>& args);
void AhdAvx2_8(uint8_t* work, const AhdVectorArgs<uint8_t>& args);
void AhdAvx2_16(uint8_t* work, const AhdVectorArgs<uint16_t>& args);
void AhdAvx512_8(uint8_t* work, const AhdVectorArgs<uint8_t>& args);
void AhdAvx512_16(uint8_t* work, const AhdVectorArgs<uint16_t>& args);
// Their YCbCr step alone on planar rows of n pixels of 8-bit samples in 16-bit lanes (n a
// multiple of the lanes a register), for tests; reads the arguments' red channel and largest sample only.
void AhdSse41Ycc8(const AhdVectorArgs<uint8_t>& args, const int16_t* const rgb[3], int16_t* const out[3], int n);
void AhdAvx2Ycc8(const AhdVectorArgs<uint8_t>& args, const int16_t* const rgb[3], int16_t* const out[3], int n);
void AhdAvx512Ycc8(const AhdVectorArgs<uint8_t>& args, const int16_t* const rgb[3], int16_t* const out[3], int n);
}  // namespace demosaicsimd
