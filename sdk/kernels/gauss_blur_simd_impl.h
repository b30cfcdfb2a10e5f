// The plain blur runs and their vector loops. Included by gauss_blur.cpp (plain runs only),
// gauss_blur_sse41.cpp (128-bit) and gauss_blur_avx2.cpp (256-bit), each compiled for its own
// instruction set; everything here has internal linkage so the forms never mix.
//
// The vector loops do the plain runs' float operations lane by lane in the same order (a
// multiply, then an add; no fused multiply-add) and clamp at 65535 as the plain runs do, so they
// give the same samples; they do whole
// registers from the start of a run and hand the rest to the plain run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "sdk/kernels/gauss_blur_paths.h"

namespace {

template <typename In>
void plainWiden(const In* in, float* out, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(in[i]);
}

// A sum rounded to the whole number the 16-bit passes keep: plus 0.5, at most 65535, truncated.
inline float roundedSum(float v) { return static_cast<float>(static_cast<uint16_t>(std::min(v + 0.5f, 65535.0f))); }

void plainRow(const float* in, float* out, size_t n, int spp, const float* w, int r)
{
    for (size_t i = 0; i < n; ++i) {
        float acc = 0;
        for (int k = 0; k <= 2 * r; ++k)
            acc += w[k] * in[static_cast<ptrdiff_t>(i) + static_cast<ptrdiff_t>(k - r) * spp];
        out[i] = roundedSum(acc);
    }
}

void plainColumn(const float* const* rows, const float* w, int count, float scale, uint16_t* dst, size_t n)
{
    for (size_t j = 0; j < n; ++j) {
        float acc = 0;
        for (int k = 0; k < count; ++k)
            acc += w[k] * rows[k][j];
        dst[j] = static_cast<uint16_t>(std::min(acc * scale + 0.5f, 65535.0f));
    }
}

template <typename T>
void plainMix(T* p, const uint16_t* blur, size_t n, int amount, uint32_t threshold, uint32_t max)
{
    for (size_t i = 0; i < n; ++i) {
        const int o = p[i], d = o - blur[i];
        const bool push = threshold ? static_cast<uint32_t>(d < 0 ? -d : d) > threshold : d != 0;
        const int v = push ? o + ((amount * d) >> 7) : o;
        p[i] = static_cast<T>(std::clamp(v, 0, static_cast<int>(max)));
    }
}

[[maybe_unused]] void plainMix8(uint8_t* p, const uint16_t* blur, size_t n, int amount, uint32_t threshold)
{
    plainMix(p, blur, n, amount, threshold, 255);
}

#ifdef QV_GAUSS_VECTOR

// V: the float vector traits of the path (kLanes lanes; loads of kLanes samples widened to
// float, multiply, add, minimum, truncation and the truncating store to 16 bits; 32-bit integer
// operations for the mix).
template <typename V, typename In>
void vectorWiden(const In* in, float* out, size_t n)
{
    constexpr size_t L = V::kLanes;
    size_t i = 0;
    for (; i + L <= n; i += L)
        V::storef(out + i, V::load(in + i));
    plainWiden(in + i, out + i, n - i);
}

// Four registers a step: four independent sums, so the adds' latency overlaps.
template <typename V>
void vectorRow(const float* in, float* out, size_t n, int spp, const float* w, int r)
{
    constexpr size_t L = V::kLanes;
    typename V::F weights[21];
    for (int k = 0; k <= 2 * r; ++k)
        weights[k] = V::set1(w[k]);
    const typename V::F half = V::set1(0.5f), top = V::set1(65535.0f);
    size_t i = 0;
    for (; i + 4 * L <= n; i += 4 * L) {
        typename V::F a = V::zero(), b = V::zero(), c = V::zero(), d = V::zero();
        for (int k = 0; k <= 2 * r; ++k) {
            const float* s = in + static_cast<ptrdiff_t>(i) + static_cast<ptrdiff_t>(k - r) * spp;
            const typename V::F wk = weights[k];
            a = V::add(a, V::mul(wk, V::loadf(s)));
            b = V::add(b, V::mul(wk, V::loadf(s + L)));
            c = V::add(c, V::mul(wk, V::loadf(s + 2 * L)));
            d = V::add(d, V::mul(wk, V::loadf(s + 3 * L)));
        }
        V::storef(out + i, V::trunc(V::min(V::add(a, half), top)));
        V::storef(out + i + L, V::trunc(V::min(V::add(b, half), top)));
        V::storef(out + i + 2 * L, V::trunc(V::min(V::add(c, half), top)));
        V::storef(out + i + 3 * L, V::trunc(V::min(V::add(d, half), top)));
    }
    plainRow(in + i, out + i, n - i, spp, w, r);
}

template <typename V>
void vectorColumn(const float* const* rows, const float* w, int count, float scale, uint16_t* dst, size_t n)
{
    constexpr size_t L = V::kLanes;
    typename V::F weights[21];
    for (int k = 0; k < count; ++k)
        weights[k] = V::set1(w[k]);
    const typename V::F half = V::set1(0.5f), s = V::set1(scale), top = V::set1(65535.0f);
    size_t j = 0;
    for (; j + 4 * L <= n; j += 4 * L) {
        typename V::F a = V::zero(), b = V::zero(), c = V::zero(), d = V::zero();
        for (int k = 0; k < count; ++k) {
            const float* row = rows[k] + j;
            const typename V::F wk = weights[k];
            a = V::add(a, V::mul(wk, V::loadf(row)));
            b = V::add(b, V::mul(wk, V::loadf(row + L)));
            c = V::add(c, V::mul(wk, V::loadf(row + 2 * L)));
            d = V::add(d, V::mul(wk, V::loadf(row + 3 * L)));
        }
        V::store(dst + j, V::min(V::add(V::mul(a, s), half), top));
        V::store(dst + j + L, V::min(V::add(V::mul(b, s), half), top));
        V::store(dst + j + 2 * L, V::min(V::add(V::mul(c, s), half), top));
        V::store(dst + j + 3 * L, V::min(V::add(V::mul(d, s), half), top));
    }
    const float* rest[21];
    for (int k = 0; k < count; ++k)
        rest[k] = rows[k] + j;
    plainColumn(rest, w, count, scale, dst + j, n - j);
}

template <typename V, typename T>
void vectorMix(T* p, const uint16_t* blur, size_t n, int amount, uint32_t threshold, uint32_t max)
{
    constexpr size_t L = V::kLanes;
    const typename V::I a = V::iset1(amount), t = V::iset1(static_cast<int32_t>(threshold)),
                        hi = V::iset1(static_cast<int32_t>(max)), zero = V::izero();
    size_t i = 0;
    for (; i + L <= n; i += L) {
        const typename V::I o = V::iload(p + i), d = V::isub(o, V::iload(blur + i));
        const typename V::I push = threshold ? V::igt(V::iabs(d), t) : V::inot(V::ieq(d, zero));
        const typename V::I moved = V::iadd(o, V::isra7(V::imul(a, d)));
        const typename V::I v = V::imin(V::imax(V::iblend(o, moved, push), zero), hi);
        V::istore(p + i, v);
    }
    plainMix(p + i, blur + i, n - i, amount, threshold, max);
}

template <typename V>
void vectorMix8(uint8_t* p, const uint16_t* blur, size_t n, int amount, uint32_t threshold)
{
    vectorMix<V>(p, blur, n, amount, threshold, 255u);
}

template <typename V>
constexpr GaussForms vectorForms()
{
    return {vectorWiden<V, uint8_t>, vectorWiden<V, uint16_t>, vectorRow<V>, vectorColumn<V>, vectorMix8<V>,
            vectorMix<V, uint16_t>};
}

#endif

}  // namespace
