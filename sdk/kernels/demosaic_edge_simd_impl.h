// The green sweep of the edge-directed demosaic over a vector width. Included by
// demosaic_edge_sse41.cpp (128-bit) and demosaic_edge_avx2.cpp (256-bit), each compiled for its
// own instruction set; everything here has internal linkage so the two never mix.
//
// A step widens one run of consecutive raw samples (4 or 8) to 32-bit lanes and computes the four
// directional estimates and the choice between them in every lane, without branches; the lanes of
// the row's red or blue sites (every other one) are then written. The choice keeps the plain
// loop's order on ties (north, east, west, south), and the division by 4 truncates toward zero
// as the plain loop's does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace {

template <typename V, typename T>
inline typename V::Reg edgeLoad(const T* p)
{
    if constexpr (sizeof(T) == 1)
        return V::widen8to32(p);
    else
        return V::widen16to32(p);
}

template <typename V>
inline typename V::Reg absDiff(typename V::Reg a, typename V::Reg b)
{
    return V::abs32(V::sub32(a, b));
}

// (3 * near + far + own - beyond) / 4, truncated toward zero.
template <typename V>
inline typename V::Reg edgeEstimate(typename V::Reg nearSide, typename V::Reg farSide, typename V::Reg own,
                                    typename V::Reg beyond)
{
    using R = typename V::Reg;
    const R v = V::sub32(V::add32(V::add32(V::add32(nearSide, V::add32(nearSide, nearSide)), farSide), own), beyond);
    return V::srai32(V::add32(v, V::srli32(V::srai32(v, 31), 30)), 2);
}

// Sweep 1 from the site column x0 while whole steps fit; returns the column where the plain loop
// goes on. `own` is the channel of the row's sites.
template <typename V, typename T>
int edgeGreenSteps(const T* rawRow, ptrdiff_t w, int x0, int width, int32_t top, int own, int spp, T* out)
{
    using R = typename V::Reg;
    constexpr int kLanes = V::kBytes / 4;
    const R limit = V::set1_32(top);
    const R zero = V::zero();
    alignas(32) int32_t green[kLanes];
    alignas(32) int32_t sample[kLanes];
    int x = x0;
    for (; x + kLanes + 2 <= width; x += kLanes) {
        const T* p = rawRow + x;
        const R a = edgeLoad<V>(p);
        const R up = edgeLoad<V>(p - w), down = edgeLoad<V>(p + w);
        const R up2 = edgeLoad<V>(p - 2 * w), down2 = edgeLoad<V>(p + 2 * w);
        const R left = edgeLoad<V>(p - 1), right = edgeLoad<V>(p + 1);
        const R left2 = edgeLoad<V>(p - 2), right2 = edgeLoad<V>(p + 2);
        const R l = absDiff<V>(up, down), k = absDiff<V>(left, right);
        const R n = V::add32(l, V::slli32(absDiff<V>(up2, a), 1));
        const R e = V::add32(k, V::slli32(absDiff<V>(right2, a), 1));
        const R wst = V::add32(k, V::slli32(absDiff<V>(left2, a), 1));
        const R s = V::add32(l, V::slli32(absDiff<V>(down2, a), 1));
        // From the last choice to the first, each taken where all before it lost.
        R t = V::blend(edgeEstimate<V>(left, right, a, left2), edgeEstimate<V>(down, up, a, down2), V::cmpgt32(wst, s));
        t = V::blend(edgeEstimate<V>(right, left, a, right2), t, V::or_(V::cmpgt32(e, wst), V::cmpgt32(e, s)));
        t = V::blend(edgeEstimate<V>(up, down, a, up2), t,
                     V::or_(V::cmpgt32(n, e), V::or_(V::cmpgt32(n, wst), V::cmpgt32(n, s))));
        V::store(green, V::min_epi32(V::max_epi32(t, zero), limit));
        V::store(sample, V::min_epi32(a, limit));
        T* px = out + static_cast<size_t>(x) * spp;
        for (int lane = 0; lane < kLanes; lane += 2, px += 2 * spp) {
            px[1] = static_cast<T>(green[lane]);
            px[own] = static_cast<T>(sample[lane]);
        }
    }
    return x;
}

}  // namespace
