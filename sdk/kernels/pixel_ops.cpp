// Vector kernels of the pipeline (see pixel_ops.h). Each kernel has one plain run function with
// the arithmetic of its caller's loop; the 128-bit and 256-bit bodies handle the start of a run
// up to the vector alignment and its tail with that same function, so every path gives the same
// samples.
#include "sdk/kernels/pixel_ops.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/cpu_features.h"
#include "sdk/kernels/kernels.h"

SimdPath SimdBestPath()
{
    if (g_CpuAVX2)
        return SimdPath::Avx2;
    return SimdPath::Sse41;
}

namespace {

// Samples before the first `align`-byte boundary at or after p, at most n.
template <typename T>
size_t headOf(const T* p, size_t n, size_t align)
{
    const size_t mis = reinterpret_cast<uintptr_t>(p) & (align - 1);
    const size_t head = mis ? (align - mis) / sizeof(T) : 0;
    return std::min(head, n);
}

// Calls fn(offset in samples, run length) for every row run, or once for the whole frame when
// the rows carry no padding.
template <typename T, typename Fn>
void forRows(int width, int height, int spp, Fn&& fn)
{
    const size_t len = static_cast<size_t>(width) * spp;
    const size_t pitch = sizeof(T) == 1 ? DemosaicStride8(width, spp) : DemosaicStride16(width, spp);
    if (pitch == len) {
        fn(size_t{0}, len * height);
        return;
    }
    for (int y = 0; y < height; ++y)
        fn(pitch * y, len);
}

bool validRows(int width, int height, int spp) { return width > 0 && height > 0 && spp > 0; }

bool has128(SimdPath p) { return p == SimdPath::Sse41 && SimdPathAvailable(SimdPath::Sse41); }
bool has256(SimdPath p) { return p == SimdPath::Avx2 && SimdPathAvailable(SimdPath::Avx2); }
bool pathUsable(SimdPath p) { return p == SimdPath::Plain || has128(p) || has256(p); }

// ---- Plain runs ----

void plainInvert8(uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(255 - p[i]);
}
void plainInvert16(uint16_t* p, size_t n, uint16_t max)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint16_t>(max - p[i]);
}
template <typename T>
void plainSubConst(T* p, size_t n, T c)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = p[i] > c ? static_cast<T>(p[i] - c) : 0;
}
template <typename T>
void plainSubFrame(T* p, const T* d, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = p[i] > d[i] ? static_cast<T>(p[i] - d[i]) : 0;
}
void plainShift(const uint16_t* s, uint8_t* d, size_t n, int shift)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<uint8_t>(s[i] >> shift);
}
template <typename T>
void plainGain(T* p, const uint32_t* g, size_t n, uint32_t max)
{
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = (static_cast<uint32_t>(p[i]) * g[i]) >> 12;
        p[i] = static_cast<T>(v > max ? max : v);
    }
}
template <typename T>
void plainUnsharp(const T* s, const T* b, T* o, size_t n, int32_t a, int32_t t, int32_t max)
{
    for (size_t i = 0; i < n; ++i) {
        const int32_t src = s[i];
        const int32_t d = src - static_cast<int32_t>(b[i]);
        int32_t v = src;
        if (t == 0 || (d < 0 ? -d : d) > t) {
            const int32_t prod = static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(d));
            v = static_cast<int32_t>(static_cast<uint32_t>(src) + static_cast<uint32_t>(prod >> 7));
        }
        o[i] = static_cast<T>(v < 0 ? 0 : (v > max ? max : v));
    }
}
void plainClamp16(uint16_t* p, size_t n, uint16_t max)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = std::min(p[i], max);
}

// ---- 128-bit runs (SSE2; the gain kernels use SSE4.1) ----

__attribute__((target("sse2"))) void v128Invert8(uint8_t* p, size_t n)
{
    const size_t h = headOf(p, n, 16);
    plainInvert8(p, h);
    size_t i = h;
    const __m128i ones = _mm_set1_epi8(-1);
    for (; i + 16 <= n; i += 16) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        _mm_store_si128(q, _mm_xor_si128(_mm_load_si128(q), ones));
    }
    plainInvert8(p + i, n - i);
}

__attribute__((target("sse2"))) void v128Invert16(uint16_t* p, size_t n, uint16_t max)
{
    const size_t h = headOf(p, n, 16);
    plainInvert16(p, h, max);
    size_t i = h;
    const __m128i m = _mm_set1_epi16(static_cast<int16_t>(max));
    for (; i + 8 <= n; i += 8) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        _mm_store_si128(q, _mm_sub_epi16(m, _mm_load_si128(q)));
    }
    plainInvert16(p + i, n - i, max);
}

__attribute__((target("sse2"))) void v128SubConst8(uint8_t* p, size_t n, uint8_t c)
{
    const size_t h = headOf(p, n, 16);
    plainSubConst<uint8_t>(p, h, c);
    size_t i = h;
    const __m128i k = _mm_set1_epi8(static_cast<char>(c));
    for (; i + 16 <= n; i += 16) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        _mm_store_si128(q, _mm_subs_epu8(_mm_load_si128(q), k));
    }
    plainSubConst<uint8_t>(p + i, n - i, c);
}

__attribute__((target("sse2"))) void v128SubConst16(uint16_t* p, size_t n, uint16_t c)
{
    const size_t h = headOf(p, n, 16);
    plainSubConst<uint16_t>(p, h, c);
    size_t i = h;
    const __m128i k = _mm_set1_epi16(static_cast<int16_t>(c));
    for (; i + 8 <= n; i += 8) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        _mm_store_si128(q, _mm_subs_epu16(_mm_load_si128(q), k));
    }
    plainSubConst<uint16_t>(p + i, n - i, c);
}

__attribute__((target("sse2"))) void v128SubFrame8(uint8_t* p, const uint8_t* d, size_t n)
{
    const size_t h = headOf(p, n, 16);
    plainSubFrame<uint8_t>(p, d, h);
    size_t i = h;
    for (; i + 16 <= n; i += 16) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        const __m128i dk = _mm_load_si128(reinterpret_cast<const __m128i*>(d + i));
        _mm_store_si128(q, _mm_subs_epu8(_mm_load_si128(q), dk));
    }
    plainSubFrame<uint8_t>(p + i, d + i, n - i);
}

__attribute__((target("sse2"))) void v128SubFrame16(uint16_t* p, const uint16_t* d, size_t n)
{
    const size_t h = headOf(p, n, 16);
    plainSubFrame<uint16_t>(p, d, h);
    size_t i = h;
    for (; i + 8 <= n; i += 8) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        const __m128i dk = _mm_load_si128(reinterpret_cast<const __m128i*>(d + i));
        _mm_store_si128(q, _mm_subs_epu16(_mm_load_si128(q), dk));
    }
    plainSubFrame<uint16_t>(p + i, d + i, n - i);
}

__attribute__((target("ssse3"))) void v128Shift(const uint16_t* s, uint8_t* d, size_t n, int shift)
{
    size_t i = 0;
    const __m128i lo = _mm_set1_epi16(0xFF);
    const __m128i cnt = _mm_cvtsi32_si128(shift);
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_and_si128(_mm_srl_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), cnt), lo);
        const __m128i b =
            _mm_and_si128(_mm_srl_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8)), cnt), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(a, b));
    }
    plainShift(s + i, d + i, n - i, shift);
}

__attribute__((target("sse4.1"))) void v128Gain8(uint8_t* p, const uint32_t* g, size_t n)
{
    size_t i = 0;
    const __m128i mx = _mm_set1_epi32(255);
    for (; i + 16 <= n; i += 16) {
        const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i v[4] = {_mm_cvtepu8_epi32(src), _mm_cvtepu8_epi32(_mm_srli_si128(src, 4)),
                              _mm_cvtepu8_epi32(_mm_srli_si128(src, 8)), _mm_cvtepu8_epi32(_mm_srli_si128(src, 12))};
        __m128i r[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i gk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i + 4 * k));
            r[k] = _mm_min_epu32(_mm_srli_epi32(_mm_mullo_epi32(v[k], gk), 12), mx);
        }
        const __m128i a = _mm_packus_epi32(r[0], r[1]), b = _mm_packus_epi32(r[2], r[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_packus_epi16(a, b));
    }
    plainGain<uint8_t>(p + i, g + i, n - i, 255);
}

__attribute__((target("sse4.1"))) void v128Gain16(uint16_t* p, const uint32_t* g, size_t n, uint32_t max)
{
    size_t i = 0;
    const __m128i mx = _mm_set1_epi32(static_cast<int32_t>(max));
    for (; i + 8 <= n; i += 8) {
        const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i s0 = _mm_cvtepu16_epi32(src), s1 = _mm_cvtepu16_epi32(_mm_srli_si128(src, 8));
        const __m128i g0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i));
        const __m128i g1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i + 4));
        const __m128i r0 = _mm_min_epu32(_mm_srli_epi32(_mm_mullo_epi32(s0, g0), 12), mx);
        const __m128i r1 = _mm_min_epu32(_mm_srli_epi32(_mm_mullo_epi32(s1, g1), 12), mx);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_packus_epi32(r0, r1));
    }
    plainGain<uint16_t>(p + i, g + i, n - i, max);
}

__attribute__((target("sse2"))) void v128Clamp16(uint16_t* p, size_t n, uint16_t max)
{
    const size_t h = headOf(p, n, 16);
    plainClamp16(p, h, max);
    size_t i = h;
    const __m128i m = _mm_set1_epi16(static_cast<int16_t>(max));
    for (; i + 8 <= n; i += 8) {
        __m128i* q = reinterpret_cast<__m128i*>(p + i);
        const __m128i v = _mm_load_si128(q);
        // min(v, max) = v - saturating(v - max)
        _mm_store_si128(q, _mm_sub_epi16(v, _mm_subs_epu16(v, m)));
    }
    plainClamp16(p + i, n - i, max);
}

// ---- 256-bit runs (AVX2) ----

__attribute__((target("avx2"))) void v256Invert8(uint8_t* p, size_t n)
{
    const size_t h = headOf(p, n, 32);
    plainInvert8(p, h);
    size_t i = h;
    const __m256i ones = _mm256_set1_epi8(-1);
    for (; i + 128 <= n; i += 128) {
        __m256i* q = reinterpret_cast<__m256i*>(p + i);
        const __m256i a = _mm256_load_si256(q), b = _mm256_load_si256(q + 1), c = _mm256_load_si256(q + 2),
                      d = _mm256_load_si256(q + 3);
        _mm256_store_si256(q, _mm256_xor_si256(a, ones));
        _mm256_store_si256(q + 1, _mm256_xor_si256(b, ones));
        _mm256_store_si256(q + 2, _mm256_xor_si256(c, ones));
        _mm256_store_si256(q + 3, _mm256_xor_si256(d, ones));
    }
    for (; i + 32 <= n; i += 32) {
        __m256i* q = reinterpret_cast<__m256i*>(p + i);
        _mm256_store_si256(q, _mm256_xor_si256(_mm256_load_si256(q), ones));
    }
    plainInvert8(p + i, n - i);
}

__attribute__((target("avx2"))) void v256Invert16(uint16_t* p, size_t n, uint16_t max)
{
    const size_t h = headOf(p, n, 32);
    plainInvert16(p, h, max);
    size_t i = h;
    const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(max));
    for (; i + 16 <= n; i += 16) {
        __m256i* q = reinterpret_cast<__m256i*>(p + i);
        _mm256_store_si256(q, _mm256_sub_epi16(m, _mm256_load_si256(q)));
    }
    plainInvert16(p + i, n - i, max);
}

__attribute__((target("avx2"))) void v256SubConst8(uint8_t* p, size_t n, uint8_t c)
{
    const size_t h = headOf(p, n, 32);
    plainSubConst<uint8_t>(p, h, c);
    size_t i = h;
    const __m256i k = _mm256_set1_epi8(static_cast<char>(c));
    for (; i + 32 <= n; i += 32) {
        __m256i* q = reinterpret_cast<__m256i*>(p + i);
        _mm256_store_si256(q, _mm256_subs_epu8(_mm256_load_si256(q), k));
    }
    plainSubConst<uint8_t>(p + i, n - i, c);
}

__attribute__((target("avx2"))) void v256SubConst16(uint16_t* p, size_t n, uint16_t c)
{
    const size_t h = headOf(p, n, 32);
    plainSubConst<uint16_t>(p, h, c);
    size_t i = h;
    const __m256i k = _mm256_set1_epi16(static_cast<int16_t>(c));
    for (; i + 16 <= n; i += 16) {
        __m256i* q = reinterpret_cast<__m256i*>(p + i);
        _mm256_store_si256(q, _mm256_subs_epu16(_mm256_load_si256(q), k));
    }
    plainSubConst<uint16_t>(p + i, n - i, c);
}

__attribute__((target("avx2"))) void v256SubFrame8(uint8_t* p, const uint8_t* d, size_t n)
{
    const size_t h = headOf(p, n, 32);
    plainSubFrame<uint8_t>(p, d, h);
    size_t i = h;
    for (; i + 32 <= n; i += 32) {
        __m256i* q = reinterpret_cast<__m256i*>(p + i);
        const __m256i dk = _mm256_load_si256(reinterpret_cast<const __m256i*>(d + i));
        _mm256_store_si256(q, _mm256_subs_epu8(_mm256_load_si256(q), dk));
    }
    plainSubFrame<uint8_t>(p + i, d + i, n - i);
}

__attribute__((target("avx2"))) void v256SubFrame16(uint16_t* p, const uint16_t* d, size_t n)
{
    const size_t h = headOf(p, n, 32);
    plainSubFrame<uint16_t>(p, d, h);
    size_t i = h;
    for (; i + 16 <= n; i += 16) {
        __m256i* q = reinterpret_cast<__m256i*>(p + i);
        const __m256i dk = _mm256_load_si256(reinterpret_cast<const __m256i*>(d + i));
        _mm256_store_si256(q, _mm256_subs_epu16(_mm256_load_si256(q), dk));
    }
    plainSubFrame<uint16_t>(p + i, d + i, n - i);
}

__attribute__((target("avx2"))) void v256Shift(const uint16_t* s, uint8_t* d, size_t n, int shift)
{
    size_t i = 0;
    const __m256i lo = _mm256_set1_epi16(0xFF);
    const __m128i cnt = _mm_cvtsi32_si128(shift);
    for (; i + 32 <= n; i += 32) {
        const __m256i a =
            _mm256_and_si256(_mm256_srl_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)), cnt), lo);
        const __m256i b = _mm256_and_si256(
            _mm256_srl_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 16)), cnt), lo);
        // packus works per 128-bit lane: put the quarters back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), packed);
    }
    plainShift(s + i, d + i, n - i, shift);
}

__attribute__((target("avx2"))) void v256Gain8(uint8_t* p, const uint32_t* g, size_t n)
{
    size_t i = 0;
    const __m256i mx = _mm256_set1_epi32(255);
    for (; i + 16 <= n; i += 16) {
        const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m256i s0 = _mm256_cvtepu8_epi32(src), s1 = _mm256_cvtepu8_epi32(_mm_srli_si128(src, 8));
        const __m256i g0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + i));
        const __m256i g1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + i + 8));
        const __m256i r0 = _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi32(s0, g0), 12), mx);
        const __m256i r1 = _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi32(s1, g1), 12), mx);
        // 16 results: pack to 16-bit (lane-wise), fix the order, then to bytes.
        const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(r0, r1), 0xD8);
        const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), b);
    }
    plainGain<uint8_t>(p + i, g + i, n - i, 255);
}

__attribute__((target("avx2"))) void v256Gain16(uint16_t* p, const uint32_t* g, size_t n, uint32_t max)
{
    size_t i = 0;
    const __m256i mx = _mm256_set1_epi32(static_cast<int32_t>(max));
    for (; i + 16 <= n; i += 16) {
        const __m256i src = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i s0 = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(src));
        const __m256i s1 = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(src, 1));
        const __m256i g0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + i));
        const __m256i g1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + i + 8));
        const __m256i r0 = _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi32(s0, g0), 12), mx);
        const __m256i r1 = _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi32(s1, g1), 12), mx);
        const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(r0, r1), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), w);
    }
    plainGain<uint16_t>(p + i, g + i, n - i, max);
}

// Eight samples widened to 32-bit lanes: o + ((a * (o - b)) >> 7) where t = 0 or |o - b| > t.
__attribute__((target("avx2"))) __m256i unsharp8x32(__m256i o, __m256i b, __m256i a, __m256i t, bool always,
                                                     __m256i max)
{
    const __m256i d = _mm256_sub_epi32(o, b);
    const __m256i mixed = _mm256_add_epi32(o, _mm256_srai_epi32(_mm256_mullo_epi32(a, d), 7));
    __m256i v = mixed;
    if (!always) {
        const __m256i use = _mm256_cmpgt_epi32(_mm256_abs_epi32(d), t);
        v = _mm256_blendv_epi8(o, mixed, use);
    }
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), max);
}

__attribute__((target("avx2"))) void v256Unsharp8(const uint8_t* s, const uint8_t* b, uint8_t* o, size_t n,
                                                  int32_t a, int32_t t)
{
    size_t i = 0;
    const __m256i va = _mm256_set1_epi32(a), vt = _mm256_set1_epi32(t), mx = _mm256_set1_epi32(255);
    for (; i + 16 <= n; i += 16) {
        const __m128i s16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m256i r0 =
            unsharp8x32(_mm256_cvtepu8_epi32(s16), _mm256_cvtepu8_epi32(b16), va, vt, t == 0, mx);
        const __m256i r1 = unsharp8x32(_mm256_cvtepu8_epi32(_mm_srli_si128(s16, 8)),
                                       _mm256_cvtepu8_epi32(_mm_srli_si128(b16, 8)), va, vt, t == 0, mx);
        const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(r0, r1), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i),
                         _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
    }
    plainUnsharp<uint8_t>(s + i, b + i, o + i, n - i, a, t, 255);
}

__attribute__((target("avx2"))) void v256Unsharp16(const uint16_t* s, const uint16_t* b, uint16_t* o, size_t n,
                                                   int32_t a, int32_t t, int32_t max)
{
    size_t i = 0;
    const __m256i va = _mm256_set1_epi32(a), vt = _mm256_set1_epi32(t), mx = _mm256_set1_epi32(max);
    for (; i + 16 <= n; i += 16) {
        const __m256i s16 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i b16 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i r0 = unsharp8x32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(s16)),
                                       _mm256_cvtepu16_epi32(_mm256_castsi256_si128(b16)), va, vt, t == 0, mx);
        const __m256i r1 = unsharp8x32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(s16, 1)),
                                       _mm256_cvtepu16_epi32(_mm256_extracti128_si256(b16, 1)), va, vt, t == 0, mx);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i),
                            _mm256_permute4x64_epi64(_mm256_packus_epi32(r0, r1), 0xD8));
    }
    plainUnsharp<uint16_t>(s + i, b + i, o + i, n - i, a, t, max);
}

__attribute__((target("avx2"))) void v256Clamp16(uint16_t* p, size_t n, uint16_t max)
{
    const size_t h = headOf(p, n, 32);
    plainClamp16(p, h, max);
    size_t i = h;
    const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(max));
    for (; i + 16 <= n; i += 16) {
        __m256i* q = reinterpret_cast<__m256i*>(p + i);
        _mm256_store_si256(q, _mm256_min_epu16(_mm256_load_si256(q), m));
    }
    plainClamp16(p + i, n - i, max);
}

uint16_t maxOf(int bits) { return static_cast<uint16_t>(65535 >> (16 - std::clamp(bits, 1, 16))); }

}  // namespace

bool SimdInvert8(uint8_t* f, int w, int h, int spp, SimdPath path)
{
    if (!f || !validRows(w, h, spp) || !pathUsable(path))
        return false;
    forRows<uint8_t>(w, h, spp, [&](size_t off, size_t n) {
        if (path == SimdPath::Avx2)
            v256Invert8(f + off, n);
        else if (path == SimdPath::Sse41)
            v128Invert8(f + off, n);
        else
            plainInvert8(f + off, n);
    });
    return true;
}

bool SimdInvert16(uint16_t* f, int w, int h, int spp, int bits, SimdPath path)
{
    if (!f || !validRows(w, h, spp) || !pathUsable(path))
        return false;
    const uint16_t max = maxOf(bits);
    forRows<uint16_t>(w, h, spp, [&](size_t off, size_t n) {
        if (path == SimdPath::Avx2)
            v256Invert16(f + off, n, max);
        else if (path == SimdPath::Sse41)
            v128Invert16(f + off, n, max);
        else
            plainInvert16(f + off, n, max);
    });
    return true;
}

bool SimdSubConst8(int w, int h, uint8_t* f, uint8_t c, SimdPath path)
{
    if (!f || w <= 0 || h <= 0 || !pathUsable(path))
        return false;
    const size_t n = static_cast<size_t>(w) * h;
    if (path == SimdPath::Avx2)
        v256SubConst8(f, n, c);
    else if (path == SimdPath::Sse41)
        v128SubConst8(f, n, c);
    else
        plainSubConst<uint8_t>(f, n, c);
    return true;
}

bool SimdSubConst16(int w, int h, uint16_t* f, uint16_t c, SimdPath path)
{
    if (!f || w <= 0 || h <= 0 || !pathUsable(path))
        return false;
    const size_t n = static_cast<size_t>(w) * h;
    if (path == SimdPath::Avx2)
        v256SubConst16(f, n, c);
    else if (path == SimdPath::Sse41)
        v128SubConst16(f, n, c);
    else
        plainSubConst<uint16_t>(f, n, c);
    return true;
}

namespace {
bool sameAlignment(const void* a, const void* b, size_t align)
{
    return ((reinterpret_cast<uintptr_t>(a) ^ reinterpret_cast<uintptr_t>(b)) & (align - 1)) == 0;
}
}  // namespace

bool SimdSubFrame8(int w, int h, uint8_t* f, const uint8_t* d, SimdPath path)
{
    if (!f || !d || w <= 0 || h <= 0 || !pathUsable(path))
        return false;
    const size_t n = static_cast<size_t>(w) * h;
    if (path == SimdPath::Avx2) {
        if (!sameAlignment(f, d, 32))
            return false;
        v256SubFrame8(f, d, n);
    } else if (path == SimdPath::Sse41) {
        if (!sameAlignment(f, d, 16))
            return false;
        v128SubFrame8(f, d, n);
    } else {
        plainSubFrame<uint8_t>(f, d, n);
    }
    return true;
}

bool SimdSubFrame16(int w, int h, uint16_t* f, const uint16_t* d, SimdPath path)
{
    if (!f || !d || w <= 0 || h <= 0 || !pathUsable(path))
        return false;
    const size_t n = static_cast<size_t>(w) * h;
    if (path == SimdPath::Avx2) {
        if (!sameAlignment(f, d, 32))
            return false;
        v256SubFrame16(f, d, n);
    } else if (path == SimdPath::Sse41) {
        if (!sameAlignment(f, d, 16))
            return false;
        v128SubFrame16(f, d, n);
    } else {
        plainSubFrame<uint16_t>(f, d, n);
    }
    return true;
}

bool SimdShiftTo8(const uint16_t* in, uint8_t* out, int w, int h, int spp, int bits, SimdPath path)
{
    if (!in || !out || !validRows(w, h, spp) || !pathUsable(path))
        return false;
    if (path == SimdPath::Sse41 && !g_CpuSSSE3)
        return false;
    const int shift = std::clamp(bits - 8, 0, 8);
    const size_t len = static_cast<size_t>(w) * spp;
    const size_t ip = DemosaicStride16(w, spp), op = DemosaicStride8(w, spp);
    // Forward over the rows, so that the output may share the input's buffer.
    for (int y = 0; y < h; ++y) {
        const uint16_t* s = in + ip * y;
        uint8_t* d = out + op * y;
        if (path == SimdPath::Avx2)
            v256Shift(s, d, len, shift);
        else if (path == SimdPath::Sse41)
            v128Shift(s, d, len, shift);
        else
            plainShift(s, d, len, shift);
    }
    return true;
}

bool SimdGainQ12x8(int w, int h, uint8_t* f, const uint32_t* g, SimdPath path)
{
    if (!f || !g || w <= 0 || h <= 0 || !pathUsable(path))
        return false;
    const size_t n = static_cast<size_t>(w) * h;
    if (path == SimdPath::Avx2)
        v256Gain8(f, g, n);
    else if (path == SimdPath::Sse41)
        v128Gain8(f, g, n);
    else
        plainGain<uint8_t>(f, g, n, 255);
    return true;
}

bool SimdGainQ12x16(int w, int h, uint16_t* f, int bits, const uint32_t* g, SimdPath path)
{
    if (!f || !g || w <= 0 || h <= 0 || !pathUsable(path))
        return false;
    const size_t n = static_cast<size_t>(w) * h;
    const uint32_t max = maxOf(bits);
    if (path == SimdPath::Avx2)
        v256Gain16(f, g, n, max);
    else if (path == SimdPath::Sse41)
        v128Gain16(f, g, n, max);
    else
        plainGain<uint16_t>(f, g, n, max);
    return true;
}

bool SimdUnsharpMix8(const uint8_t* s, const uint8_t* b, uint8_t* o, int w, int h, int spp, int a, int t,
                     SimdPath path)
{
    if (!s || !b || !o || !validRows(w, h, spp) || path == SimdPath::Sse41 || !pathUsable(path))
        return false;
    const size_t n = DemosaicStride8(w, spp) * h;
    if (path == SimdPath::Avx2)
        v256Unsharp8(s, b, o, n, a, t);
    else
        plainUnsharp<uint8_t>(s, b, o, n, a, t, 255);
    return true;
}

bool SimdUnsharpMix16(const uint16_t* s, const uint16_t* b, uint16_t* o, int w, int h, int spp, int bits, int a,
                      int t, SimdPath path)
{
    if (!s || !b || !o || !validRows(w, h, spp) || path == SimdPath::Sse41 || !pathUsable(path))
        return false;
    const size_t n = DemosaicStride16(w, spp) * h;
    const int32_t max = maxOf(bits);
    if (path == SimdPath::Avx2)
        v256Unsharp16(s, b, o, n, a, t, max);
    else
        plainUnsharp<uint16_t>(s, b, o, n, a, t, max);
    return true;
}

bool ClampToMax16(uint16_t* f, int w, int h, int spp, int bits, SimdPath path)
{
    if (!f || !validRows(w, h, spp) || !pathUsable(path))
        return false;
    const uint16_t max = maxOf(bits);
    forRows<uint16_t>(w, h, spp, [&](size_t off, size_t n) {
        if (path == SimdPath::Avx2)
            v256Clamp16(f + off, n, max);
        else if (path == SimdPath::Sse41)
            v128Clamp16(f + off, n, max);
        else
            plainClamp16(f + off, n, max);
    });
    return true;
}
