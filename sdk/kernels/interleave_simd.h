// Moving between pixels of 3 or 4 samples and registers of one channel each, over the traits V:
// byte shuffles for 3-sample pixels, unpacks for 4-sample pixels. Shuffles and unpacks work inside
// each 128-bit lane; the traits' block loads and stores put the lanes in pixel order. Included by
// the kernel templates; internal linkage, and plain arrays rather than library templates, whose
// copies compiled for one instruction set could stand in for another's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace {

// Shuffle masks that place channel c of 16 one-byte (or 8 two-byte) samples of a 128-bit lane
// into the 16-byte block `block` of 3-sample pixels; other bytes get 0x80 (zero).
template <int Bytes>
struct Interleave3Masks {
    int8_t m[3][3][16] = {};  // [block][channel][byte]
    constexpr Interleave3Masks()
    {
        for (int block = 0; block < 3; ++block)
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 16; ++k) {
                    const int byte = 16 * block + k;
                    const int sample = byte / Bytes;
                    const int pixel = sample / 3;
                    const int channel = sample % 3;
                    m[block][c][k] = channel == c ? static_cast<int8_t>(pixel * Bytes + byte % Bytes) : int8_t(-128);
                }
    }
};
constexpr Interleave3Masks<1> kMasks8;
constexpr Interleave3Masks<2> kMasks16;

template <typename V, int Bytes>
inline void put3(uint8_t* out, typename V::Reg c0, typename V::Reg c1, typename V::Reg c2)
{
    using R = typename V::Reg;
    const auto& m = Bytes == 1 ? kMasks8.m : kMasks16.m;
    R blocks[3];
    for (int block = 0; block < 3; ++block)
        blocks[block] = V::or_(V::or_(V::shuffle8(c0, V::lanes16(m[block][0])),
                                      V::shuffle8(c1, V::lanes16(m[block][1]))),
                               V::shuffle8(c2, V::lanes16(m[block][2])));
    V::storeBlocks3(out, blocks);
}

template <typename V, int Bytes>
inline void put4(uint8_t* out, typename V::Reg c0, typename V::Reg c1, typename V::Reg c2)
{
    using R = typename V::Reg;
    const R zero = V::zero();
    R p[4];
    if constexpr (Bytes == 1) {
        const R lo01 = V::unpacklo8(c0, c1), hi01 = V::unpackhi8(c0, c1);
        const R lo2 = V::unpacklo8(c2, zero), hi2 = V::unpackhi8(c2, zero);
        p[0] = V::unpacklo16(lo01, lo2);
        p[1] = V::unpackhi16(lo01, lo2);
        p[2] = V::unpacklo16(hi01, hi2);
        p[3] = V::unpackhi16(hi01, hi2);
    } else {
        const R lo01 = V::unpacklo16(c0, c1), hi01 = V::unpackhi16(c0, c1);
        const R lo2 = V::unpacklo16(c2, zero), hi2 = V::unpackhi16(c2, zero);
        p[0] = V::unpacklo32(lo01, lo2);
        p[1] = V::unpackhi32(lo01, lo2);
        p[2] = V::unpacklo32(hi01, hi2);
        p[3] = V::unpackhi32(hi01, hi2);
    }
    V::storeBlocks4(out, p, Bytes == 1 ? V::fourthMask8() : V::fourthMask16());
}

// Shuffle masks that gather channel c of 3-sample pixels from the 16-byte block `block` into
// the channel register (one- or two-byte samples); other bytes get 0x80 (zero).
template <int Bytes>
struct Deinterleave3Masks {
    int8_t m[3][3][16] = {};  // [block][channel][byte]
    constexpr Deinterleave3Masks()
    {
        for (int block = 0; block < 3; ++block)
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 16; ++k) {
                    const int byte = (3 * (k / Bytes) + c) * Bytes + k % Bytes;
                    m[block][c][k] = byte / 16 == block ? static_cast<int8_t>(byte % 16) : int8_t(-128);
                }
    }
};
constexpr Deinterleave3Masks<1> kTake8;
constexpr Deinterleave3Masks<2> kTake16;

// 3-sample pixels (3 kBytes bytes) into three channel registers.
template <typename V, int Bytes = 1>
inline void take3(const uint8_t* in, typename V::Reg c[3])
{
    const auto& m = Bytes == 1 ? kTake8.m : kTake16.m;
    typename V::Reg blocks[3];
    V::loadBlocks3(in, blocks);
    for (int ch = 0; ch < 3; ++ch)
        c[ch] = V::or_(V::or_(V::shuffle8(blocks[0], V::lanes16(m[0][ch])),
                              V::shuffle8(blocks[1], V::lanes16(m[1][ch]))),
                       V::shuffle8(blocks[2], V::lanes16(m[2][ch])));
}

// 4 x 4 byte transpose inside each 16 bytes: its own inverse.
constexpr int8_t kTranspose4x4[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

// 4-sample pixels of one-byte samples (4 kBytes bytes) into four channel registers, in a lane
// order that give4 undoes: for work on each pixel in place.
template <typename V>
inline void take4(const uint8_t* in, typename V::Reg c[4])
{
    using R = typename V::Reg;
    const R m = V::lanes16(kTranspose4x4);
    R x[4];
    for (int k = 0; k < 4; ++k)
        x[k] = V::shuffle8(V::load(in + k * V::kBytes), m);
    const R t0 = V::unpacklo32(x[0], x[1]), t1 = V::unpackhi32(x[0], x[1]);
    const R t2 = V::unpacklo32(x[2], x[3]), t3 = V::unpackhi32(x[2], x[3]);
    c[0] = V::unpacklo64(t0, t2);
    c[1] = V::unpackhi64(t0, t2);
    c[2] = V::unpacklo64(t1, t3);
    c[3] = V::unpackhi64(t1, t3);
}

template <typename V>
inline void give4(uint8_t* out, const typename V::Reg c[4])
{
    using R = typename V::Reg;
    const R m = V::lanes16(kTranspose4x4);
    const R a = V::unpacklo32(c[0], c[1]), b = V::unpackhi32(c[0], c[1]);
    const R d = V::unpacklo32(c[2], c[3]), e = V::unpackhi32(c[2], c[3]);
    const R x[4] = {V::unpacklo64(a, d), V::unpackhi64(a, d), V::unpacklo64(b, e), V::unpackhi64(b, e)};
    for (int k = 0; k < 4; ++k)
        V::store(out + k * V::kBytes, V::shuffle8(x[k], m));
}

}  // namespace
