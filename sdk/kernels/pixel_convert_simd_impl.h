// The plain runs of the row conversions and their loops over a vector width. Included by
// pixel_convert.cpp (plain runs only), pixel_convert_sse41.cpp (128-bit) and
// pixel_convert_avx2.cpp (256-bit), each compiled for its own instruction set; everything here
// has internal linkage so the forms never mix.
//
// Every vector loop does whole steps from the start of the row with unaligned loads and hands the
// rest to the plain run, whose arithmetic is the definition: the vector forms give the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sdk/kernels/pixel_convert.h"
#include "sdk/kernels/pixel_convert_paths.h"

namespace {

// ---- Plain runs ----

// Grey sources fill the three colour samples; colour sources give their first NS < ND samples or
// the first ND of NS; a fourth destination sample is zeroed.
template <typename T, int NS, int ND>
void plainRow(const T* __restrict src, T* __restrict dst, size_t width)
{
    for (size_t x = 0; x < width; ++x) {
        const T* s = src + x * NS;
        T* d = dst + x * ND;
        for (int c = 0; c < (ND < 3 ? ND : 3); ++c)
            d[c] = NS == 1 ? s[0] : s[c];
        if constexpr (ND == 4)
            d[3] = 0;
    }
}

inline uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One group of 4 input bytes (chroma U at byte U, V at byte V, luma at bytes Y0 and Y1) to two
// 3-byte pixels, through the tables.
template <int U, int Y0, int V, int Y1>
void plainYuv(const uint8_t* in, uint8_t* out, size_t groups)
{
    const YuvRgbTables& t = GetYuvRgbTables();
    for (size_t i = 0; i < groups; ++i, in += 4, out += 6) {
        const int32_t y0 = t.TY[in[Y0]], y1 = t.TY[in[Y1]];
        const int32_t r = t.T1596[in[U]], g = t.T391[in[U]] + t.T813[in[V]], b = t.T2018[in[V]];
        out[0] = clampByte(r + y0);
        out[1] = clampByte(y0 - g);
        out[2] = clampByte(b + y0);
        out[3] = clampByte(r + y1);
        out[4] = clampByte(y1 - g);
        out[5] = clampByte(b + y1);
    }
}

constexpr PixelConvertForms kPlainConvertForms = {plainRow<uint8_t, 1, 3>, plainRow<uint16_t, 1, 3>,
                                                  plainRow<uint8_t, 3, 4>, plainRow<uint8_t, 3, 1>,
                                                  plainYuv<0, 1, 2, 3>,    plainYuv<1, 3, 0, 2>};

// ---- Vector loops over the traits V ----

#ifdef QV_PIXEL_CONVERT_VECTOR

using Table = std::array<int8_t, 16>;

// The byte shuffle that gathers bytes first .. first + 15 of a run where output byte o comes from
// byte from(o) of one 16-byte block (or -1: no byte of that block); 0x80 zeroes a byte.
template <typename From>
constexpr Table gather(int first, From from)
{
    Table t{};
    for (int p = 0; p < 16; ++p) {
        const int s = from(first + p);
        t[p] = static_cast<int8_t>(s < 0 ? -128 : s);
    }
    return t;
}

// Grey to three samples: byte o of a 48-byte block comes from sample o / 3 (8 bits) or from the
// bytes of sample o / 6 (16 bits).
constexpr Table greyTable(int first, int bytes)
{
    return gather(first, [bytes](int o) { return bytes == 1 ? o / 3 : o / 6 * 2 + o % 2; });
}

template <typename V>
void vGrey8To24(const uint8_t* src, uint8_t* dst, size_t width)
{
    static constexpr Table t[3] = {greyTable(0, 1), greyTable(16, 1), greyTable(32, 1)};
    const typename V::Reg m[3] = {V::lanes16(t[0].data()), V::lanes16(t[1].data()), V::lanes16(t[2].data())};
    size_t x = 0;
    for (; x + V::kBytes <= width; x += V::kBytes) {
        const auto v = V::load(src + x);
        const typename V::Reg b[3] = {V::shuffle8(v, m[0]), V::shuffle8(v, m[1]), V::shuffle8(v, m[2])};
        V::storeBlocks3(dst + 3 * x, b);
    }
    plainRow<uint8_t, 1, 3>(src + x, dst + 3 * x, width - x);
}

template <typename V>
void vGrey16To48(const uint16_t* src, uint16_t* dst, size_t width)
{
    static constexpr Table t[3] = {greyTable(0, 2), greyTable(16, 2), greyTable(32, 2)};
    const typename V::Reg m[3] = {V::lanes16(t[0].data()), V::lanes16(t[1].data()), V::lanes16(t[2].data())};
    constexpr size_t kStep = V::kBytes / 2;
    size_t x = 0;
    for (; x + kStep <= width; x += kStep) {
        const auto v = V::load(src + x);
        const typename V::Reg b[3] = {V::shuffle8(v, m[0]), V::shuffle8(v, m[1]), V::shuffle8(v, m[2])};
        V::storeBlocks3(reinterpret_cast<uint8_t*>(dst + 3 * x), b);
    }
    plainRow<uint16_t, 1, 3>(src + x, dst + 3 * x, width - x);
}

// Byte o of 16 four-byte pixels from block `block` of their 48 three-byte source bytes.
constexpr Table rgb32Table(int first, int block)
{
    return gather(first, [block](int o) {
        const int s = o / 4 * 3 + o % 4;
        return o % 4 == 3 || s / 16 != block ? -1 : s % 16;
    });
}

template <typename V>
void vRgb24To32(const uint8_t* src, uint8_t* dst, size_t width)
{
    static constexpr Table t[6] = {rgb32Table(0, 0),  rgb32Table(16, 0), rgb32Table(16, 1),
                                   rgb32Table(32, 1), rgb32Table(32, 2), rgb32Table(48, 2)};
    typename V::Reg m[6];
    for (int k = 0; k < 6; ++k)
        m[k] = V::lanes16(t[k].data());
    size_t x = 0;
    for (; x + V::kBytes <= width; x += V::kBytes) {
        typename V::Reg b[3];
        V::loadBlocks3(src + 3 * x, b);
        const typename V::Reg p[4] = {V::shuffle8(b[0], m[0]), V::or_(V::shuffle8(b[0], m[1]), V::shuffle8(b[1], m[2])),
                                      V::or_(V::shuffle8(b[1], m[3]), V::shuffle8(b[2], m[4])),
                                      V::shuffle8(b[2], m[5])};
        V::storeBlocks4(dst + 4 * x, p, V::zero());
    }
    plainRow<uint8_t, 3, 4>(src + 3 * x, dst + 4 * x, width - x);
}

// Byte o of 16 grey samples: the first byte of pixel o, from block `block` of the 48 source bytes.
constexpr Table grey8Table(int block)
{
    return gather(0, [block](int o) { return o * 3 / 16 != block ? -1 : o * 3 % 16; });
}

template <typename V>
void vRgb24To8(const uint8_t* src, uint8_t* dst, size_t width)
{
    static constexpr Table t[3] = {grey8Table(0), grey8Table(1), grey8Table(2)};
    const typename V::Reg m[3] = {V::lanes16(t[0].data()), V::lanes16(t[1].data()), V::lanes16(t[2].data())};
    size_t x = 0;
    for (; x + V::kBytes <= width; x += V::kBytes) {
        typename V::Reg b[3];
        V::loadBlocks3(src + 3 * x, b);
        V::store(dst + x, V::or_(V::or_(V::shuffle8(b[0], m[0]), V::shuffle8(b[1], m[1])), V::shuffle8(b[2], m[2])));
    }
    plainRow<uint8_t, 3, 1>(src + 3 * x, dst + x, width - x);
}

// sign(a) x ((|a| x M) >> S): equal to every entry of the tables for all 256 inputs (the truncated
// single-precision products never lie within rounding distance of an integer they do not equal).
template <typename V>
typename V::Reg fixedMul(typename V::Reg a, int32_t m, int s)
{
    return V::sign32(V::srai32(V::mullo32(V::abs32(a), V::set1_32(m)), s), a);
}

// Byte k of each 4-byte group into a 32-bit lane.
constexpr Table laneTable(int k)
{
    return gather(0, [k](int o) { return o % 4 == 0 ? o + k : -1; });
}

// Byte o of the 24 output bytes of 4 groups, out of the packed results: lo holds red, green, blue
// of the first pixels and red of the second (4 bytes each), hi green and blue of the second.
constexpr Table yuvOutTable(int first, bool fromHi)
{
    return gather(first, [fromHi](int o) {
        if (o < 0 || o >= 24)
            return -1;
        const int c = o % 6, k = o / 6;
        return (c >= 4) != fromHi ? -1 : fromHi ? 4 * (c - 4) + k : 4 * c + k;
    });
}

template <typename V>
struct YuvLanes {
    typename V::Reg lo, hi;
};

// Four groups per lane: the packed bytes of their pixels.
template <typename V, int U, int Y0, int V_, int Y1>
YuvLanes<V> yuvLanes(typename V::Reg src)
{
    static constexpr Table sel[4] = {laneTable(U), laneTable(Y0), laneTable(V_), laneTable(Y1)};
    const auto c16 = V::set1_32(16), c128 = V::set1_32(128);
    const auto u = V::sub32(V::shuffle8(src, V::lanes16(sel[0].data())), c128);
    const auto v = V::sub32(V::shuffle8(src, V::lanes16(sel[2].data())), c128);
    const auto y0 = fixedMul<V>(V::sub32(V::shuffle8(src, V::lanes16(sel[1].data())), c16), 9535, 13);
    const auto y1 = fixedMul<V>(V::sub32(V::shuffle8(src, V::lanes16(sel[3].data())), c16), 9535, 13);
    const auto r = fixedMul<V>(u, 13075, 13);
    const auto g = V::add32(fixedMul<V>(u, 801, 11), fixedMul<V>(v, 208, 8));
    const auto b = fixedMul<V>(v, 16531, 13);
    const auto p01 = V::packs32(V::add32(r, y0), V::sub32(y0, g));
    const auto p23 = V::packs32(V::add32(b, y0), V::add32(r, y1));
    const auto p45 = V::packs32(V::sub32(y1, g), V::add32(b, y1));
    return {V::packus16(p01, p23), V::packus16(p45, p45)};
}

// Eight groups per lane (two loads) into three blocks of 48 output bytes per lane.
template <typename V, int U, int Y0, int V_, int Y1>
void vYuv(const uint8_t* in, uint8_t* out, size_t groups)
{
    static constexpr Table t[8] = {yuvOutTable(0, false),  yuvOutTable(0, true),  yuvOutTable(16, false),
                                   yuvOutTable(16, true),  yuvOutTable(-8, false), yuvOutTable(-8, true),
                                   yuvOutTable(8, false),  yuvOutTable(8, true)};
    typename V::Reg m[8];
    for (int k = 0; k < 8; ++k)
        m[k] = V::lanes16(t[k].data());
    constexpr size_t kStep = V::kBytes / 2;
    size_t i = 0;
    for (; i + kStep <= groups; i += kStep) {
        typename V::Reg src[2];
        V::loadBlocks2(in + 4 * i, src);
        const auto a = yuvLanes<V, U, Y0, V_, Y1>(src[0]);
        const auto b = yuvLanes<V, U, Y0, V_, Y1>(src[1]);
        const typename V::Reg blocks[3] = {
            V::or_(V::shuffle8(a.lo, m[0]), V::shuffle8(a.hi, m[1])),
            V::or_(V::or_(V::shuffle8(a.lo, m[2]), V::shuffle8(a.hi, m[3])),
                   V::or_(V::shuffle8(b.lo, m[4]), V::shuffle8(b.hi, m[5]))),
            V::or_(V::shuffle8(b.lo, m[6]), V::shuffle8(b.hi, m[7]))};
        V::storeBlocks3(out + 6 * i, blocks);
    }
    plainYuv<U, Y0, V_, Y1>(in + 4 * i, out + 6 * i, groups - i);
}

template <typename V>
constexpr PixelConvertForms vectorConvertForms()
{
    return {vGrey8To24<V>, vGrey16To48<V>, vRgb24To32<V>, vRgb24To8<V>, vYuv<V, 0, 1, 2, 3>, vYuv<V, 1, 3, 0, 2>};
}

#endif  // QV_PIXEL_CONVERT_VECTOR

}  // namespace
