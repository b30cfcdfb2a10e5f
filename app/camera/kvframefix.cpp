// Turning a library frame upright and into red-green-blue order in one pass.
#include "app/camera/kvframefix.h"

#include <cstddef>
#include <cstring>

// GCC vectorises these loops at O3 only; clang does at its default level and has no such attribute.
#if defined(__clang__)
#define KV_VECTORISE
#else
#define KV_VECTORISE __attribute__((optimize("O3")))
#endif

namespace {

// Copies n pixels from src to dst with the first and third byte of each exchanged. src and dst
// do not overlap. Built twice: for the baseline and for AVX2, where the compiler vectorises the
// 3-byte groups; the form is chosen once, by the processor (no load-time resolver, which the
// thread checker and clang links do not take).
__attribute__((always_inline)) inline void copySwappedLoop(uint8_t* __restrict dst, const uint8_t* __restrict src,
                                                           size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        dst[3 * i] = src[3 * i + 2];
        dst[3 * i + 1] = src[3 * i + 1];
        dst[3 * i + 2] = src[3 * i];
    }
}

KV_VECTORISE void copySwappedBase(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t n)
{
    copySwappedLoop(dst, src, n);
}

KV_VECTORISE __attribute__((target("avx2"))) void copySwappedAvx2(uint8_t* __restrict dst,
                                                                     const uint8_t* __restrict src, size_t n)
{
    copySwappedLoop(dst, src, n);
}

using CopySwappedFn = void (*)(uint8_t*, const uint8_t*, size_t);

CopySwappedFn pickCopySwapped()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &copySwappedAvx2 : &copySwappedBase;
}

inline void swapInRow(uint8_t* row, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const uint8_t t = row[3 * i];
        row[3 * i] = row[3 * i + 2];
        row[3 * i + 2] = t;
    }
}

}  // namespace

void uprightRgbInPlace(uint8_t* data, int width, int height)
{
    if (!data || width <= 0 || height <= 0)
        return;
    const size_t pitch = static_cast<size_t>((static_cast<int64_t>(width) * 24 + 31) / 32) * 4;
    // Rows are exchanged in chunks through a stack buffer: no allocation per frame.
    constexpr size_t kChunkPixels = 1024;
    uint8_t scratch[kChunkPixels * 3];
    static const CopySwappedFn copySwapped = pickCopySwapped();
    const size_t pixels = static_cast<size_t>(width);
    uint8_t* top = data;
    uint8_t* bottom = data + pitch * static_cast<size_t>(height - 1);
    for (; top < bottom; top += pitch, bottom -= pitch) {
        for (size_t off = 0; off < pixels; off += kChunkPixels) {
            const size_t n = pixels - off < kChunkPixels ? pixels - off : kChunkPixels;
            uint8_t* t = top + 3 * off;
            uint8_t* b = bottom + 3 * off;
            std::memcpy(scratch, t, 3 * n);
            copySwapped(t, b, n);
            copySwapped(b, scratch, n);
        }
    }
    if (top == bottom)
        swapInRow(top, pixels);
}
