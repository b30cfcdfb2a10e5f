// The plain runs of the pixel operations and their loops over a vector width. Included by
// pixel_ops.cpp (plain runs only), pixel_ops_sse41.cpp (128-bit) and pixel_ops_avx2.cpp (256-bit),
// each compiled for its own instruction set; everything here has internal linkage so the forms
// never mix.
//
// A run is a stretch of contiguous samples. Every vector loop does whole registers from the
// start of the run with unaligned loads and hands the rest to the plain run, whose arithmetic is
// the definition: the vector forms give the same samples. Nothing here calls a library template:
// a copy compiled for a wider instruction set must not stand in for the plain one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/kernels/pixel_ops_paths.h"
#ifdef QV_PIXEL_OPS_VECTOR
#include "sdk/kernels/table_simd.h"
#endif

namespace {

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
// Keeps the low byte of the shifted sample, as a cast to 8 bits does.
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
        p[i] = p[i] < max ? p[i] : max;
}

void plainSiteGain8(uint8_t* p, size_t n, const uint32_t off[2], const uint32_t mul[2], uint32_t shift)
{
    for (size_t i = 0; i < n; ++i) {
        const uint32_t g = i & 1;
        const uint32_t a = p[i] > off[g] ? p[i] - off[g] : 0;
        const uint32_t v = (a * mul[g]) >> shift;
        p[i] = static_cast<uint8_t>(v < 255 ? v : 255);
    }
}

void plainTable8(uint8_t* p, size_t n, const uint8_t* table)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = table[p[i]];
}

void plainUnsharp8(const uint8_t* s, const uint8_t* b, uint8_t* o, size_t n, int32_t a, int32_t t)
{
    plainUnsharp<uint8_t>(s, b, o, n, a, t, 255);
}
void plainGain8(uint8_t* p, const uint32_t* g, size_t n) { plainGain<uint8_t>(p, g, n, 255); }

constexpr PixelOpForms kPlainForms = {plainInvert8,         plainInvert16,         plainSubConst<uint8_t>,
                                      plainSubConst<uint16_t>, plainSubFrame<uint8_t>, plainSubFrame<uint16_t>,
                                      plainShift,           plainGain8,            plainGain<uint16_t>,
                                      plainUnsharp8,        plainUnsharp<uint16_t>, plainClamp16,
                                      plainSiteGain8,       plainTable8};

// ---- Vector loops over the traits V ----

#ifdef QV_PIXEL_OPS_VECTOR

template <typename V>
void vInvert8(uint8_t* p, size_t n)
{
    const typename V::Reg ones = V::template set1<1>(0xFF);
    size_t i = 0;
    for (; i + V::kBytes <= n; i += V::kBytes)
        V::store(p + i, V::xor_(V::load(p + i), ones));
    plainInvert8(p + i, n - i);
}

template <typename V>
void vInvert16(uint16_t* p, size_t n, uint16_t max)
{
    constexpr size_t kStep = V::kBytes / 2;
    const typename V::Reg m = V::template set1<2>(max);
    size_t i = 0;
    for (; i + kStep <= n; i += kStep)
        V::store(p + i, V::template sub<2>(m, V::load(p + i)));
    plainInvert16(p + i, n - i, max);
}

template <typename V, typename T>
void vSubConst(T* p, size_t n, T c)
{
    constexpr size_t kStep = V::kBytes / sizeof(T);
    const typename V::Reg k = V::template set1<sizeof(T)>(c);
    size_t i = 0;
    for (; i + kStep <= n; i += kStep)
        V::store(p + i, V::template subs<sizeof(T)>(V::load(p + i), k));
    plainSubConst<T>(p + i, n - i, c);
}

template <typename V, typename T>
void vSubFrame(T* p, const T* d, size_t n)
{
    constexpr size_t kStep = V::kBytes / sizeof(T);
    size_t i = 0;
    for (; i + kStep <= n; i += kStep)
        V::store(p + i, V::template subs<sizeof(T)>(V::load(p + i), V::load(d + i)));
    plainSubFrame<T>(p + i, d + i, n - i);
}

// Two registers of 16-bit samples give one of bytes. Each step reads its samples before it
// writes, and writes no byte past them, so the output may share the input's buffer.
template <typename V>
void vShift(const uint16_t* s, uint8_t* d, size_t n, int shift)
{
    constexpr size_t kStep = V::kBytes;
    const typename V::Reg lo = V::template set1<2>(0xFF);
    size_t i = 0;
    for (; i + kStep <= n; i += kStep) {
        const auto a = V::and_(V::srl16(V::load(s + i), shift), lo);
        const auto b = V::and_(V::srl16(V::load(s + i + kStep / 2), shift), lo);
        V::store(d + i, V::fixLanes(V::packus16(a, b)));
    }
    plainShift(s + i, d + i, n - i, shift);
}

// Four registers of 32-bit lanes back to one register of bytes, in element order.
template <typename V>
typename V::Reg narrow32to8(const typename V::Reg* r)
{
    return V::fixLanes4(V::packus16(V::packus32(r[0], r[1]), V::packus32(r[2], r[3])));
}

template <typename V>
void vGain8(uint8_t* p, const uint32_t* g, size_t n)
{
    constexpr size_t kStep = V::kBytes, kQuarter = V::kBytes / 4;
    const typename V::Reg mx = V::set1_32(255);
    size_t i = 0;
    for (; i + kStep <= n; i += kStep) {
        typename V::Reg r[4];
        for (size_t k = 0; k < 4; ++k) {
            const auto v = V::widen8to32(p + i + kQuarter * k);
            r[k] = V::min_epu32(V::srli32(V::mullo32(v, V::load(g + i + kQuarter * k)), 12), mx);
        }
        V::store(p + i, narrow32to8<V>(r));
    }
    plainGain<uint8_t>(p + i, g + i, n - i, 255);
}

template <typename V>
void vGain16(uint16_t* p, const uint32_t* g, size_t n, uint32_t max)
{
    constexpr size_t kStep = V::kBytes / 2, kHalf = V::kBytes / 4;
    const typename V::Reg mx = V::set1_32(static_cast<int32_t>(max));
    size_t i = 0;
    for (; i + kStep <= n; i += kStep) {
        typename V::Reg r[2];
        for (size_t k = 0; k < 2; ++k) {
            const auto v = V::widen16to32(p + i + kHalf * k);
            r[k] = V::min_epu32(V::srli32(V::mullo32(v, V::load(g + i + kHalf * k)), 12), mx);
        }
        V::store(p + i, V::fixLanes(V::packus32(r[0], r[1])));
    }
    plainGain<uint16_t>(p + i, g + i, n - i, max);
}

// o + ((a * (o - b)) >> 7) where t = 0 or |o - b| > t, clamped to 0..max, in 32-bit lanes.
template <typename V>
typename V::Reg unsharpLanes(typename V::Reg o, typename V::Reg b, typename V::Reg a, typename V::Reg t, bool always,
                             typename V::Reg max)
{
    const auto d = V::sub32(o, b);
    const auto mixed = V::add32(o, V::srai32(V::mullo32(a, d), 7));
    const auto v = always ? mixed : V::blend(o, mixed, V::cmpgt32(V::abs32(d), t));
    return V::min_epi32(V::max_epi32(v, V::zero()), max);
}

template <typename V>
void vUnsharp8(const uint8_t* s, const uint8_t* b, uint8_t* o, size_t n, int32_t a, int32_t t)
{
    constexpr size_t kStep = V::kBytes, kQuarter = V::kBytes / 4;
    const auto va = V::set1_32(a), vt = V::set1_32(t), mx = V::set1_32(255);
    size_t i = 0;
    for (; i + kStep <= n; i += kStep) {
        typename V::Reg r[4];
        for (size_t k = 0; k < 4; ++k)
            r[k] = unsharpLanes<V>(V::widen8to32(s + i + kQuarter * k), V::widen8to32(b + i + kQuarter * k), va, vt,
                                   t == 0, mx);
        V::store(o + i, narrow32to8<V>(r));
    }
    plainUnsharp<uint8_t>(s + i, b + i, o + i, n - i, a, t, 255);
}

template <typename V>
void vUnsharp16(const uint16_t* s, const uint16_t* b, uint16_t* o, size_t n, int32_t a, int32_t t, int32_t max)
{
    constexpr size_t kStep = V::kBytes / 2, kHalf = V::kBytes / 4;
    const auto va = V::set1_32(a), vt = V::set1_32(t), mx = V::set1_32(max);
    size_t i = 0;
    for (; i + kStep <= n; i += kStep) {
        typename V::Reg r[2];
        for (size_t k = 0; k < 2; ++k)
            r[k] = unsharpLanes<V>(V::widen16to32(s + i + kHalf * k), V::widen16to32(b + i + kHalf * k), va, vt,
                                   t == 0, mx);
        V::store(o + i, V::fixLanes(V::packus32(r[0], r[1])));
    }
    plainUnsharp<uint16_t>(s + i, b + i, o + i, n - i, a, t, max);
}

template <typename V>
void vClamp16(uint16_t* p, size_t n, uint16_t max)
{
    constexpr size_t kStep = V::kBytes / 2;
    const typename V::Reg m = V::template set1<2>(max);
    size_t i = 0;
    for (; i + kStep <= n; i += kStep)
        V::store(p + i, V::template min<2>(V::load(p + i), m));
    plainClamp16(p + i, n - i, max);
}

// Even and odd columns' gains in alternating 32-bit lanes: products below 2^32 (mul < 2^24), a
// logical shift, then the clamp to 255 before the packs (which read their lanes as signed).
template <typename V, bool Offsets>
void vSiteGainRun(uint8_t* p, size_t n, const uint32_t off[2], const uint32_t mul[2], uint32_t shift)
{
    constexpr size_t kStep = V::kBytes, kQuarter = V::kBytes / 4;
    uint32_t lanesOff[kQuarter], lanesMul[kQuarter];
    for (size_t k = 0; k < kQuarter; ++k) {
        lanesOff[k] = off[k & 1];
        lanesMul[k] = mul[k & 1];
    }
    const auto o = V::load(lanesOff), m = V::load(lanesMul), mx = V::set1_32(255), z = V::zero();
    const int s = static_cast<int>(shift);
    size_t i = 0;
    for (; i + kStep <= n; i += kStep) {
        typename V::Reg r[4];
        for (size_t k = 0; k < 4; ++k) {
            auto v = V::widen8to32(p + i + kQuarter * k);
            if constexpr (Offsets)
                v = V::max_epi32(V::sub32(v, o), z);
            r[k] = V::min_epu32(V::srli32(V::mullo32(v, m), s), mx);
        }
        V::store(p + i, narrow32to8<V>(r));
    }
    plainSiteGain8(p + i, n - i, off, mul, shift);
}

template <typename V>
void vSiteGain8(uint8_t* p, size_t n, const uint32_t off[2], const uint32_t mul[2], uint32_t shift)
{
    if (off[0] || off[1])
        vSiteGainRun<V, true>(p, n, off, mul, shift);
    else
        vSiteGainRun<V, false>(p, n, off, mul, shift);
}

// One register of bytes at a time through the table held in registers (table_simd.h).
template <typename V>
void vTable8(uint8_t* p, size_t n, const uint8_t* table)
{
    const ByteTable<V> t(table);
    size_t i = 0;
    for (; i + V::kBytes <= n; i += V::kBytes)
        V::store(p + i, t(V::load(p + i)));
    plainTable8(p + i, n - i, table);
}

template <typename V>
constexpr PixelOpForms vectorForms()
{
    return {vInvert8<V>,  vInvert16<V>, vSubConst<V, uint8_t>, vSubConst<V, uint16_t>, vSubFrame<V, uint8_t>,
            vSubFrame<V, uint16_t>, vShift<V>, vGain8<V>, vGain16<V>, vUnsharp8<V>, vUnsharp16<V>, vClamp16<V>,
            vSiteGain8<V>, vTable8<V>};
}

#endif  // QV_PIXEL_OPS_VECTOR

}  // namespace
