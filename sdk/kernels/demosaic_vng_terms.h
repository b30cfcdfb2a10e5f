// The gradient-based demosaic's per-pixel terms, written once: the eight directional gradients and
// the eight direction means of the own colour and of the two missing ones, over the 5 x 5 raw
// neighbourhood s(i, j) (column offset i, row offset j). The plain loop instantiates them on
// 32-bit integers, the vector forms on a lane type with the same operators (+, -, >> and the
// functions ad and hd), so both compute the same formulas. Internal linkage: the vector files
// compile their own copies for their own instruction sets.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace {

// |a - b| and |a - b| / 2 rounded down.
inline int32_t ad(int32_t a, int32_t b) { return std::abs(a - b); }
inline int32_t hd(int32_t a, int32_t b) { return std::abs(a - b) >> 1; }

// Gradients g in the order N, E, S, W, NE, SE, NW, SW; m0 the means of the own colour, m1 and m2
// those of the missing colours in the order (G, X) at a red or blue site and (H, V) at a green site.
// Always inlined: the vector forms keep every term in registers only then.
template <bool Green, typename A, typename S>
[[gnu::always_inline]] inline void vngTerms(const S& s, A g[8], A m0[8], A m1[8], A m2[8])
{
    const A s0 = s(0, 0);
    // Terms the axis directions share.
    const A vertical = ad(s(0, -1), s(0, 1)), horizontal = ad(s(1, 0), s(-1, 0));
    const A leftColumn = hd(s(-1, -1), s(-1, 1)), rightColumn = hd(s(1, -1), s(1, 1));
    const A upperRow = hd(s(1, -1), s(-1, -1)), lowerRow = hd(s(1, 1), s(-1, 1));
    g[0] = vertical + ad(s(0, -2), s0) + leftColumn + rightColumn + hd(s(-1, -2), s(-1, 0)) + hd(s(1, -2), s(1, 0));
    g[1] = horizontal + ad(s(2, 0), s0) + upperRow + lowerRow + hd(s(2, -1), s(0, -1)) + hd(s(2, 1), s(0, 1));
    g[2] = vertical + ad(s(0, 2), s0) + rightColumn + leftColumn + hd(s(1, 2), s(1, 0)) + hd(s(-1, 2), s(-1, 0));
    g[3] = horizontal + ad(s(-2, 0), s0) + lowerRow + upperRow + hd(s(-2, 1), s(0, 1)) + hd(s(-2, -1), s(0, -1));
    const A rising = ad(s(1, -1), s(-1, 1)), falling = ad(s(1, 1), s(-1, -1));
    if constexpr (Green) {
        g[4] = rising + ad(s(2, -2), s0) + ad(s(1, -2), s(-1, 0)) + ad(s(2, -1), s(0, 1));
        g[5] = falling + ad(s(2, 2), s0) + ad(s(2, 1), s(0, -1)) + ad(s(1, 2), s(-1, 0));
        g[6] = falling + ad(s(-2, -2), s0) + ad(s(-2, -1), s(0, 1)) + ad(s(-1, -2), s(1, 0));
        g[7] = rising + ad(s(-2, 2), s0) + ad(s(-1, 2), s(1, 0)) + ad(s(-2, 1), s(0, -1));
    } else {
        const A upLeft = hd(s(0, -1), s(-1, 0)), upRight = hd(s(1, 0), s(0, -1));
        const A downLeft = hd(s(0, 1), s(-1, 0)), downRight = hd(s(1, 0), s(0, 1));
        g[4] = rising + ad(s(2, -2), s0) + upLeft + downRight + hd(s(1, -2), s(0, -1)) + hd(s(2, -1), s(1, 0));
        g[5] = falling + ad(s(2, 2), s0) + upRight + downLeft + hd(s(2, 1), s(1, 0)) + hd(s(1, 2), s(0, 1));
        g[6] = falling + ad(s(-2, -2), s0) + downLeft + upRight + hd(s(-2, -1), s(-1, 0)) + hd(s(-1, -2), s(0, -1));
        g[7] = rising + ad(s(-2, 2), s0) + downRight + upLeft + hd(s(-1, 2), s(0, 1)) + hd(s(-2, 1), s(-1, 0));
    }

    if constexpr (Green) {
        m0[0] = (s(0, -2) + s0) >> 1;
        m1[0] = (s(-1, -2) + s(1, -2) + s(-1, 0) + s(1, 0)) >> 2;
        m2[0] = s(0, -1);
        m0[1] = (s(2, 0) + s0) >> 1;
        m1[1] = s(1, 0);
        m2[1] = (s(0, -1) + s(2, -1) + s(0, 1) + s(2, 1)) >> 2;
        m0[2] = (s(0, 2) + s0) >> 1;
        m1[2] = (s(-1, 0) + s(1, 0) + s(-1, 2) + s(1, 2)) >> 2;
        m2[2] = s(0, 1);
        m0[3] = (s(-2, 0) + s0) >> 1;
        m1[3] = s(-1, 0);
        m2[3] = (s(-2, -1) + s(0, -1) + s(-2, 1) + s(0, 1)) >> 2;
        m0[4] = s(1, -1);
        m1[4] = (s(1, -2) + s(1, 0)) >> 1;
        m2[4] = (s(0, -1) + s(2, -1)) >> 1;
        m0[5] = s(1, 1);
        m1[5] = (s(1, 0) + s(1, 2)) >> 1;
        m2[5] = (s(0, 1) + s(2, 1)) >> 1;
        m0[6] = s(-1, -1);
        m1[6] = (s(-1, -2) + s(-1, 0)) >> 1;
        m2[6] = (s(-2, -1) + s(0, -1)) >> 1;
        m0[7] = s(-1, 1);
        m1[7] = (s(-1, 0) + s(-1, 2)) >> 1;
        m2[7] = (s(-2, 1) + s(0, 1)) >> 1;
    } else {
        m0[0] = (s(0, -2) + s0) >> 1;
        m1[0] = s(0, -1);
        m2[0] = (s(-1, -1) + s(1, -1)) >> 1;
        m0[1] = (s(2, 0) + s0) >> 1;
        m1[1] = s(1, 0);
        m2[1] = (s(1, -1) + s(1, 1)) >> 1;
        m0[2] = (s(0, 2) + s0) >> 1;
        m1[2] = s(0, 1);
        m2[2] = (s(-1, 1) + s(1, 1)) >> 1;
        m0[3] = (s(-2, 0) + s0) >> 1;
        m1[3] = s(-1, 0);
        m2[3] = (s(-1, -1) + s(-1, 1)) >> 1;
        m0[4] = (s(2, -2) + s0) >> 1;
        m1[4] = (s(1, -2) + s(0, -1) + s(2, -1) + s(1, 0)) >> 2;
        m2[4] = s(1, -1);
        m0[5] = (s(2, 2) + s0) >> 1;
        m1[5] = (s(1, 0) + s(0, 1) + s(2, 1) + s(1, 2)) >> 2;
        m2[5] = s(1, 1);
        m0[6] = (s(-2, -2) + s0) >> 1;
        m1[6] = (s(-1, -2) + s(-2, -1) + s(0, -1) + s(-1, 0)) >> 2;
        m2[6] = s(-1, -1);
        m0[7] = (s(-2, 2) + s0) >> 1;
        m1[7] = (s(-1, 0) + s(-2, 1) + s(0, 1) + s(-1, 2)) >> 2;
        m2[7] = s(-1, 1);
    }
}

}  // namespace
