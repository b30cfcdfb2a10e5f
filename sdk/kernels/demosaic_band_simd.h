// Column bands for the vector forms of the gradient-based and edge-directed demosaics. Raw rows
// are split by column parity into two planes, so that the sites of one kind (every other column)
// lie side by side and a vector step loads its neighbours with plain loads; the results go to
// one plane per output channel and parity and are written back as whole pixels. A band is at
// most kBandColumns interior columns wide, so the rows it keeps (9 to 34 KB) stay in the
// nearest caches and live on the stack: nothing is allocated. Internal linkage: included by the
// *_simd_impl.h templates, compiled once per instruction set.
//
// Plane index k of a band whose planes start at column `base` (even) holds column base + 2k
// (even plane) and base + 2k + 1 (odd plane). A site of parity p at index k finds its
// neighbours at offset dx (even) in its own plane at k + dx / 2, and at offset dx (odd) at
// k + (dx + 1) / 2 of the pointer other(p): the odd plane less one for p = 0, the even plane for
// p = 1.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sdk/kernels/interleave_simd.h"

namespace {

constexpr int kBandColumns = 1024;
// Entries before index 0 (so that other(0) - 1 stays inside) and room after the last entry
// for whole vector steps past it.
constexpr int kBandFront = 8;
constexpr int kBandEntries = kBandFront + (kBandColumns + 8) / 2 + 32;

// Rows of parity planes, `Slots` of them, used as a ring.
template <typename T, int Slots>
struct BandPlanes {
    alignas(32) T data[Slots][2][kBandEntries];
    BandPlanes() { std::memset(data, 0, sizeof data); }
    T* plane(int row, int parity) { return data[row % Slots][parity] + kBandFront; }
    // Own plane and other(p) pointer of a row, for sites of parity p.
    const T* own(int row, int parity) { return plane(row, parity); }
    const T* other(int row, int parity) { return parity == 0 ? plane(row, 1) - 1 : plane(row, 0); }
};

// Raw row columns base .. base + 2 * count - 1 into the two planes; columns outside the frame
// give 0.
template <typename T>
inline void splitRow(const T* rawRow, int width, int base, int count, T* even, T* odd)
{
    int k = 0;
    for (; k < count && base + 2 * k < 0; ++k) {
        even[k] = 0;
        odd[k] = base + 2 * k + 1 >= 0 && base + 2 * k + 1 < width ? rawRow[base + 2 * k + 1] : T(0);
    }
    const int inside = std::max(k, std::min(count, (width - 1 - base) / 2));
    const T* src = rawRow + base;
    for (; k < inside; ++k) {
        even[k] = src[2 * k];
        odd[k] = src[2 * k + 1];
    }
    for (; k < count; ++k) {
        const int x = base + 2 * k;
        even[k] = x < width ? rawRow[x] : T(0);
        odd[k] = x + 1 < width ? rawRow[x + 1] : T(0);
    }
}

// kBytes / 4 samples from p, widened to 32-bit lanes.
template <typename V, typename T>
inline typename V::Reg bandLoad(const T* p)
{
    if constexpr (sizeof(T) == 1)
        return V::widen8to32(p);
    else
        return V::widen16to32(p);
}

// Output row columns a .. b - 1 as whole pixels (channels 0 to 2; a fourth sample is kept):
// channel ch of column a + 2i from even[ch][i], of column a + 2i + 1 from odd[ch][i].
template <typename V, typename T, int Spp>
inline void writeBandRow(T* outRow, int a, int b, const T* const even[3], const T* const odd[3])
{
    using R = typename V::Reg;
    constexpr int kBytes = sizeof(T);
    constexpr int kPixels = V::kBytes / kBytes;
    int x = a;
    for (; x + kPixels <= b; x += kPixels) {
        const int i = (x - a) / 2;
        R c[3];
        for (int ch = 0; ch < 3; ++ch)
            c[ch] = kBytes == 1 ? V::zip8(even[ch] + i, odd[ch] + i) : V::zip16(even[ch] + i, odd[ch] + i);
        uint8_t* out = reinterpret_cast<uint8_t*>(outRow + static_cast<size_t>(x) * Spp);
        if constexpr (Spp == 3)
            put3<V, kBytes>(out, c[0], c[1], c[2]);
        else
            put4<V, kBytes>(out, c[0], c[1], c[2]);
    }
    for (; x < b; ++x) {
        const int i = (x - a) / 2;
        const T* const* from = (x - a) & 1 ? odd : even;
        T* px = outRow + static_cast<size_t>(x) * Spp;
        for (int ch = 0; ch < 3; ++ch)
            px[ch] = from[ch][i];
    }
}

}  // namespace
