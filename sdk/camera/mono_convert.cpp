#include "sdk/camera/mono_convert.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define QV_MONO_SSSE3 1
#endif

#include "platform/cpu_features.h"
#include "sdk/core/log.h"

namespace {

inline void Store32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Store64(void* p, uint64_t v) { std::memcpy(p, &v, 8); }

// One row: each sample (shifted right by `shift`) into the three colour samples of a pixel of
// Step samples, a fourth sample 0.
template <typename In, typename Out, int Step>
inline void Row(const In* __restrict src, Out* __restrict dst, size_t width, unsigned shift)
{
    for (size_t x = 0; x < width; ++x) {
        const Out v = static_cast<Out>(src[x] >> shift);
        Out* p = dst + x * Step;
        p[0] = v;
        p[1] = v;
        p[2] = v;
        if constexpr (Step == 4)
            p[3] = 0;
    }
}

// 8-bit samples to 3-byte pixels, eight pixels as three 64-bit words (little endian).
template <>
inline void Row<uint8_t, uint8_t, 3>(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t width, unsigned)
{
    size_t x = 0;
    for (; x + 8 <= width; x += 8, dst += 24) {
        const uint64_t p0 = src[x], p1 = src[x + 1], p2 = src[x + 2], p3 = src[x + 3];
        const uint64_t p4 = src[x + 4], p5 = src[x + 5], p6 = src[x + 6], p7 = src[x + 7];
        constexpr uint64_t k = 0x010101;
        Store64(dst, p0 * k | p1 * k << 24 | p2 * 0x0101 << 48);
        Store64(dst + 8, p2 | p3 * k << 8 | p4 * k << 32 | p5 << 56);
        Store64(dst + 16, p5 * 0x0101 | p6 * k << 16 | p7 * k << 40);
    }
    for (; x < width; ++x, dst += 3)
        dst[0] = dst[1] = dst[2] = src[x];
}

#ifdef QV_MONO_SSSE3
// The same with SSSE3 byte shuffles: sixteen samples to 48 bytes per step; identical results.
__attribute__((target("ssse3"))) void Row8To24Ssse3(const uint8_t* __restrict src, uint8_t* __restrict dst,
                                                     size_t width)
{
    const __m128i m0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i m1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i m2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    size_t x = 0;
    for (; x + 16 <= width; x += 16, dst += 48) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(v, m0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_shuffle_epi8(v, m1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_shuffle_epi8(v, m2));
    }
    Row<uint8_t, uint8_t, 3>(src + x, dst, width - x, 0);
}

// 16-bit samples to 3-sample pixels: eight samples to 48 bytes per step; identical results.
__attribute__((target("ssse3"))) void Row16To48Ssse3(const uint16_t* __restrict src, uint16_t* __restrict dst,
                                                      size_t width)
{
    const __m128i m0 = _mm_setr_epi8(0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 4, 5, 4, 5);
    const __m128i m1 = _mm_setr_epi8(4, 5, 6, 7, 6, 7, 6, 7, 8, 9, 8, 9, 8, 9, 10, 11);
    const __m128i m2 = _mm_setr_epi8(10, 11, 10, 11, 12, 13, 12, 13, 12, 13, 14, 15, 14, 15, 14, 15);
    size_t x = 0;
    for (; x + 8 <= width; x += 8, dst += 24) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(v, m0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), _mm_shuffle_epi8(v, m1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_shuffle_epi8(v, m2));
    }
    Row<uint16_t, uint16_t, 3>(src + x, dst, width - x, 0);
}
#endif

// 8-bit samples to 4-byte pixels with a zero fourth byte.
template <>
inline void Row<uint8_t, uint8_t, 4>(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t width, unsigned)
{
    for (size_t x = 0; x < width; ++x)
        Store32(dst + 4 * x, uint32_t(src[x]) * 0x010101u);
}

template <typename In, typename Out, int Step>
void Frame(const void* input, void* output, size_t width, int height, size_t rowBytes, unsigned shift)
{
    const auto* src = static_cast<const In*>(input);
    auto* dst = static_cast<uint8_t*>(output);
    for (int y = 0; y < height; ++y, src += width, dst += rowBytes)
        Row<In, Out, Step>(src, reinterpret_cast<Out*>(dst), width, shift);
}

void Frame8To24Ssse3(const void* input, void* output, size_t width, int height, size_t rowBytes)
{
#ifdef QV_MONO_SSSE3
    const auto* src = static_cast<const uint8_t*>(input);
    auto* dst = static_cast<uint8_t*>(output);
    for (int y = 0; y < height; ++y, src += width, dst += rowBytes)
        Row8To24Ssse3(src, dst, width);
#else
    Frame<uint8_t, uint8_t, 3>(input, output, width, height, rowBytes, 0);
#endif
}

void Frame16To48Ssse3(const void* input, void* output, size_t width, int height, size_t rowBytes)
{
#ifdef QV_MONO_SSSE3
    const auto* src = static_cast<const uint16_t*>(input);
    auto* dst = static_cast<uint8_t*>(output);
    for (int y = 0; y < height; ++y, src += width, dst += rowBytes)
        Row16To48Ssse3(src, reinterpret_cast<uint16_t*>(dst), width);
#else
    Frame<uint16_t, uint16_t, 3>(input, output, width, height, rowBytes, 0);
#endif
}

}  // namespace

void MonoToColour(int width, int height, const void* input, void* output, unsigned inputBits, unsigned outputBits)
{
    if (width <= 0 || height <= 0 || inputBits >= 16)
        return;
    const size_t w = static_cast<size_t>(width);
    const bool wide = inputBits > 8;
    const unsigned shift = wide ? inputBits - 8 : 0;
    const bool simd = g_CpuSSSE3 && (GetPrivateFlags() & FLAG_SIMD) != 0;
    switch (outputBits) {
    case 24:
        if (wide)
            Frame<uint16_t, uint8_t, 3>(input, output, w, height, ((w * 24 + 31) / 8) & ~size_t(3), shift);
        else if (simd)
            Frame8To24Ssse3(input, output, w, height, ((w * 24 + 31) / 8) & ~size_t(3));
        else
            Frame<uint8_t, uint8_t, 3>(input, output, w, height, ((w * 24 + 31) / 8) & ~size_t(3), 0);
        break;
    case 32:
        if (wide)
            Frame<uint16_t, uint8_t, 4>(input, output, w, height, w * 4, shift);
        else
            Frame<uint8_t, uint8_t, 4>(input, output, w, height, w * 4, 0);
        break;
    case 48:
        if (wide && simd)
            Frame16To48Ssse3(input, output, w, height, ((w * 48 + 31) / 8) & ~size_t(3));
        else if (wide)
            Frame<uint16_t, uint16_t, 3>(input, output, w, height, ((w * 48 + 31) / 8) & ~size_t(3), 0);
        break;
    case 64:
        if (wide)
            Frame<uint16_t, uint16_t, 4>(input, output, w, height, w * 8, 0);
        break;
    default:
        break;
    }
}
