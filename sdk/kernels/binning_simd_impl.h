// The 2 x 2 and 4 x 4 binning loops over a vector width. Included by binning_sse41.cpp (128-bit) and
// binning_avx2.cpp (256-bit), each compiled for its own instruction set; everything here has
// internal linkage so the two never mix.
//
// Per output row the two input rows of the blocks are read a vector pair at a time: the
// horizontal pair sums come from a multiply-add with ones (monochrome 8-bit), from the low and
// high halves of each 32-bit lane (monochrome 16-bit), or, for the Bayer layout, from a byte
// shuffle that puts the first two samples of each 4-sample tile beside the last two and a widening
// add. The two rows are added, the mode is applied in the wide lanes and the result is packed
// back. Every vector's loads come before its store, and the store lies before every sample still
// to be read, so the pass stays in place. The columns after the last whole vector are done one
// output at a time with the same arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/kernels/kernels.h"

namespace {

template <BinMode M>
inline uint32_t combine2(uint32_t sum, uint32_t maxSample)
{
    if constexpr (M == BinMode::SaturatingSum)
        return sum < maxSample ? sum : maxSample;
    else if constexpr (M == BinMode::PlainSum)
        return sum;
    else
        return sum >> 2;
}

template <typename V, BinMode M, bool Bayer>
void bin2Rows8(uint8_t* data, uint32_t width, uint32_t outW, uint32_t outH, uint32_t maxSample)
{
    using R = typename V::Reg;
    constexpr uint32_t kOut = V::kBytes;  // outputs per step
    const size_t pitch = width;
    const R ones = V::set1_8(1);
    const R lowByte = V::set1_16(0x00FF);
    const R limit = V::set1_16(static_cast<int16_t>(maxSample));
    const R tileMask = V::tileShuffle8();
    const R zero = V::zero();
    uint8_t* out = data;
    for (uint32_t i = 0; i < outH; ++i) {
        const size_t r0 = Bayer ? size_t{4} * (i / 2) + (i & 1) : size_t{2} * i;
        const uint8_t* a = data + r0 * pitch;
        const uint8_t* b = a + (Bayer ? 2 : 1) * pitch;

        auto pairSums = [&](const uint8_t* pa, const uint8_t* pb) {
            const R x = V::load(pa);
            const R y = V::load(pb);
            if constexpr (Bayer) {
                const R xs = V::shuffle8(x, tileMask);
                const R ys = V::shuffle8(y, tileMask);
                const R sx = V::add16(V::unpacklo8(xs, zero), V::unpackhi8(xs, zero));
                const R sy = V::add16(V::unpacklo8(ys, zero), V::unpackhi8(ys, zero));
                return V::add16(sx, sy);
            } else {
                return V::add16(V::maddubs(x, ones), V::maddubs(y, ones));
            }
        };
        auto finish = [&](R s) {
            if constexpr (M == BinMode::SaturatingSum)
                return V::min_epu16(s, limit);
            else if constexpr (M == BinMode::PlainSum)
                return V::and_(s, lowByte);
            else
                return V::srli16(s, 2);
        };

        uint32_t j = 0;
        for (; j + kOut <= outW; j += kOut) {
            const size_t c = size_t{2} * j;
            const R s0 = finish(pairSums(a + c, b + c));
            const R s1 = finish(pairSums(a + c + V::kBytes, b + c + V::kBytes));
            V::store(out + j, V::fixLanes(V::packus16(s0, s1)));
        }
        for (; j < outW; ++j) {
            const size_t c = Bayer ? size_t{4} * (j / 2) + (j & 1) : size_t{2} * j;
            constexpr size_t step = Bayer ? 2 : 1;
            const uint32_t s = uint32_t{a[c]} + a[c + step] + b[c] + b[c + step];
            out[j] = static_cast<uint8_t>(combine2<M>(s, maxSample));
        }
        out += outW;
    }
}

template <typename V, BinMode M, bool Bayer>
void bin2Rows16(uint16_t* data, uint32_t width, uint32_t outW, uint32_t outH, uint32_t maxSample)
{
    using R = typename V::Reg;
    constexpr uint32_t kOut = V::kBytes / 2;  // outputs per step
    constexpr uint32_t kIn = V::kBytes / 2;   // samples per register
    const size_t pitch = width;
    const R lowWord = V::set1_32(0xFFFF);
    const R limit = V::set1_32(static_cast<int32_t>(maxSample));
    const R tileMask = V::tileShuffle16();
    const R zero = V::zero();
    uint16_t* out = data;
    for (uint32_t i = 0; i < outH; ++i) {
        const size_t r0 = Bayer ? size_t{4} * (i / 2) + (i & 1) : size_t{2} * i;
        const uint16_t* a = data + r0 * pitch;
        const uint16_t* b = a + (Bayer ? 2 : 1) * pitch;

        auto rowPairs = [&](R x) {
            if constexpr (Bayer) {
                const R xs = V::shuffle8(x, tileMask);
                return V::add32(V::unpacklo16(xs, zero), V::unpackhi16(xs, zero));
            } else {
                return V::add32(V::and_(x, lowWord), V::srli32(x, 16));
            }
        };
        auto finish = [&](R s) {
            if constexpr (M == BinMode::SaturatingSum)
                return V::min_epu32(s, limit);
            else if constexpr (M == BinMode::PlainSum)
                return V::and_(s, lowWord);
            else
                return V::srli32(s, 2);
        };

        uint32_t j = 0;
        for (; j + kOut <= outW; j += kOut) {
            const size_t c = size_t{2} * j;
            const R s0 = finish(V::add32(rowPairs(V::load(a + c)), rowPairs(V::load(b + c))));
            const R s1 = finish(V::add32(rowPairs(V::load(a + c + kIn)), rowPairs(V::load(b + c + kIn))));
            V::store(out + j, V::fixLanes(V::packus32(s0, s1)));
        }
        for (; j < outW; ++j) {
            const size_t c = Bayer ? size_t{4} * (j / 2) + (j & 1) : size_t{2} * j;
            constexpr size_t step = Bayer ? 2 : 1;
            const uint32_t s = uint32_t{a[c]} + a[c + step] + b[c] + b[c + step];
            out[j] = static_cast<uint16_t>(combine2<M>(s, maxSample));
        }
        out += outW;
    }
}

// The 4 x 4 binning: each row's samples are first brought into groups of four of one block
// (for the Bayer layout a shuffle gathers the four same-colour samples of each 8-sample tile
// half), the four rows are added, and the groups are summed into 32-bit lanes.
template <BinMode M>
inline uint32_t combine4(uint32_t sum, uint32_t maxSample)
{
    if constexpr (M == BinMode::SaturatingSum)
        return sum < maxSample ? sum : maxSample;
    else if constexpr (M == BinMode::PlainSum)
        return sum;
    else
        return sum >> 4;
}

template <typename V, BinMode M, typename T>
inline typename V::Reg finish4(typename V::Reg s, typename V::Reg limit, typename V::Reg lowMask)
{
    if constexpr (M == BinMode::SaturatingSum)
        return V::min_epu32(s, limit);
    else if constexpr (M == BinMode::PlainSum)
        return V::and_(s, lowMask);
    else
        return V::srli32(s, 4);
}

template <typename T, bool Bayer, BinMode M>
inline void bin4Tail(const T* const rows[4], T* out, uint32_t j, uint32_t outW, uint32_t maxSample)
{
    for (; j < outW; ++j) {
        const size_t c = Bayer ? size_t{8} * (j / 2) + (j & 1) : size_t{4} * j;
        constexpr size_t step = Bayer ? 2 : 1;
        uint32_t s = 0;
        for (int r = 0; r < 4; ++r)
            s += uint32_t{rows[r][c]} + rows[r][c + step] + rows[r][c + 2 * step] + rows[r][c + 3 * step];
        out[j] = static_cast<T>(combine4<M>(s, maxSample));
    }
}

template <typename V, BinMode M, bool Bayer>
void bin4Rows8(uint8_t* data, uint32_t width, uint32_t outW, uint32_t outH, uint32_t maxSample)
{
    using R = typename V::Reg;
    constexpr uint32_t kOut = V::kBytes;  // outputs per step: four registers of each row
    const size_t pitch = width;
    const R ones8 = V::set1_8(1);
    const R ones16 = V::set1_16(1);
    const R lowByte = V::set1_32(0xFF);
    const R limit = V::set1_32(static_cast<int32_t>(maxSample));
    const R quadMask = V::quadShuffle8();
    uint8_t* out = data;
    for (uint32_t i = 0; i < outH; ++i) {
        const size_t r0 = Bayer ? size_t{8} * (i / 2) + (i & 1) : size_t{4} * i;
        const size_t rowStep = (Bayer ? 2 : 1) * pitch;
        const uint8_t* const rows[4] = {data + r0 * pitch, data + r0 * pitch + rowStep,
                                        data + r0 * pitch + 2 * rowStep, data + r0 * pitch + 3 * rowStep};
        // Sums of the blocks whose samples start at byte c of each row, in 32-bit lanes.
        auto blockSums = [&](size_t c) {
            R s = V::zero();
            for (int r = 0; r < 4; ++r) {
                R x = V::load(rows[r] + c);
                if constexpr (Bayer)
                    x = V::shuffle8(x, quadMask);
                s = V::add16(s, V::maddubs(x, ones8));
            }
            return finish4<V, M, uint8_t>(V::madd16(s, ones16), limit, lowByte);
        };
        uint32_t j = 0;
        for (; j + kOut <= outW; j += kOut) {
            const size_t c = size_t{4} * j;
            const R q0 = blockSums(c);
            const R q1 = blockSums(c + V::kBytes);
            const R q2 = blockSums(c + 2 * V::kBytes);
            const R q3 = blockSums(c + 3 * V::kBytes);
            V::store(out + j, V::fixLanes4(V::packus16(V::packus32(q0, q1), V::packus32(q2, q3))));
        }
        bin4Tail<uint8_t, Bayer, M>(rows, out, j, outW, maxSample);
        out += outW;
    }
}

template <typename V, BinMode M, bool Bayer>
void bin4Rows16(uint16_t* data, uint32_t width, uint32_t outW, uint32_t outH, uint32_t maxSample)
{
    using R = typename V::Reg;
    constexpr uint32_t kOut = V::kBytes / 2;  // outputs per step: four registers of each row
    constexpr uint32_t kIn = V::kBytes / 2;   // samples per register
    const size_t pitch = width;
    const R lowWord = V::set1_32(0xFFFF);
    const R limit = V::set1_32(static_cast<int32_t>(maxSample));
    const R quadMask = V::quadShuffle16();
    uint16_t* out = data;
    for (uint32_t i = 0; i < outH; ++i) {
        const size_t r0 = Bayer ? size_t{8} * (i / 2) + (i & 1) : size_t{4} * i;
        const size_t rowStep = (Bayer ? 2 : 1) * pitch;
        const uint16_t* const rows[4] = {data + r0 * pitch, data + r0 * pitch + rowStep,
                                         data + r0 * pitch + 2 * rowStep, data + r0 * pitch + 3 * rowStep};
        // Pair sums of the four rows from sample c on, in 32-bit lanes.
        auto pairSums = [&](size_t c) {
            R s = V::zero();
            for (int r = 0; r < 4; ++r) {
                R x = V::load(rows[r] + c);
                if constexpr (Bayer)
                    x = V::shuffle8(x, quadMask);
                s = V::add32(s, V::add32(V::and_(x, lowWord), V::srli32(x, 16)));
            }
            return s;
        };
        uint32_t j = 0;
        for (; j + kOut <= outW; j += kOut) {
            const size_t c = size_t{4} * j;
            const R qa = finish4<V, M, uint16_t>(V::hadd32(pairSums(c), pairSums(c + kIn)), limit, lowWord);
            const R qb = finish4<V, M, uint16_t>(V::hadd32(pairSums(c + 2 * kIn), pairSums(c + 3 * kIn)), limit, lowWord);
            V::store(out + j, V::fixLanes4(V::packus32(qa, qb)));
        }
        bin4Tail<uint16_t, Bayer, M>(rows, out, j, outW, maxSample);
        out += outW;
    }
}

// The factor-2 and factor-4 forms by mode, layout and sample width.
template <typename V, int N, typename T>
void binVector(BinMode mode, T* data, uint32_t width, uint32_t height, uint32_t maxSample, bool bayer)
{
    const uint32_t outW = BinnedSize(width, N);
    const uint32_t outH = BinnedSize(height, N);
    if (data == nullptr || outW == 0 || outH == 0)
        return;
    auto run = [&]<BinMode M>() {
        if constexpr (N == 2 && sizeof(T) == 1) {
            if (bayer)
                bin2Rows8<V, M, true>(data, width, outW, outH, maxSample);
            else
                bin2Rows8<V, M, false>(data, width, outW, outH, maxSample);
        } else if constexpr (N == 2) {
            if (bayer)
                bin2Rows16<V, M, true>(data, width, outW, outH, maxSample);
            else
                bin2Rows16<V, M, false>(data, width, outW, outH, maxSample);
        } else if constexpr (sizeof(T) == 1) {
            if (bayer)
                bin4Rows8<V, M, true>(data, width, outW, outH, maxSample);
            else
                bin4Rows8<V, M, false>(data, width, outW, outH, maxSample);
        } else {
            if (bayer)
                bin4Rows16<V, M, true>(data, width, outW, outH, maxSample);
            else
                bin4Rows16<V, M, false>(data, width, outW, outH, maxSample);
        }
    };
    switch (mode) {
    case BinMode::SaturatingSum: run.template operator()<BinMode::SaturatingSum>(); break;
    case BinMode::PlainSum: run.template operator()<BinMode::PlainSum>(); break;
    default: run.template operator()<BinMode::Average>(); break;
    }
}

}  // namespace
