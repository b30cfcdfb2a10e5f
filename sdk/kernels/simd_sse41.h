// The 128-bit traits (SSSE3 and SSE4.1) that every kernel template of this folder is written
// over: one register type and the operations the templates use, each the 128-bit instruction.
// Included only by the *_sse41.cpp files, which are compiled for these instruction sets and
// called only when the processor has them; internal linkage keeps it from mixing with the
// 256-bit traits.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace {

struct Sse41 {
    using Reg = __m128i;
    static constexpr int kBytes = 16;
    static Reg load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void store(void* p, Reg v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    // A 16-byte table repeated in every 128-bit lane.
    static Reg lanes16(const int8_t* p) { return load(p); }
    static Reg zero() { return _mm_setzero_si128(); }
    template <int Bytes>
    static Reg set1(uint32_t v)
    {
        if constexpr (Bytes == 1)
            return _mm_set1_epi8(static_cast<char>(v));
        else if constexpr (Bytes == 2)
            return _mm_set1_epi16(static_cast<short>(v));
        else
            return _mm_set1_epi32(static_cast<int>(v));
    }
    static Reg set1_8(int8_t v) { return _mm_set1_epi8(v); }
    static Reg set1_16(int16_t v) { return _mm_set1_epi16(v); }
    static Reg set1_32(int32_t v) { return _mm_set1_epi32(v); }
    template <int Bytes>
    static Reg avg(Reg a, Reg b) { return Bytes == 1 ? _mm_avg_epu8(a, b) : _mm_avg_epu16(a, b); }
    template <int Bytes>
    static Reg sub(Reg a, Reg b) { return Bytes == 1 ? _mm_sub_epi8(a, b) : _mm_sub_epi16(a, b); }
    // Unsigned saturating subtraction.
    template <int Bytes>
    static Reg subs(Reg a, Reg b) { return Bytes == 1 ? _mm_subs_epu8(a, b) : _mm_subs_epu16(a, b); }
    template <int Bytes>
    static Reg min(Reg a, Reg b) { return Bytes == 1 ? _mm_min_epu8(a, b) : _mm_min_epu16(a, b); }
    static Reg and_(Reg a, Reg b) { return _mm_and_si128(a, b); }
    static Reg or_(Reg a, Reg b) { return _mm_or_si128(a, b); }
    static Reg xor_(Reg a, Reg b) { return _mm_xor_si128(a, b); }
    static Reg andnot(Reg a, Reg b) { return _mm_andnot_si128(a, b); }
    static Reg blend(Reg a, Reg b, Reg mask) { return _mm_blendv_epi8(a, b, mask); }
    static Reg shuffle8(Reg a, Reg m) { return _mm_shuffle_epi8(a, m); }
    static Reg unpacklo8(Reg a, Reg b) { return _mm_unpacklo_epi8(a, b); }
    static Reg unpackhi8(Reg a, Reg b) { return _mm_unpackhi_epi8(a, b); }
    static Reg unpacklo16(Reg a, Reg b) { return _mm_unpacklo_epi16(a, b); }
    static Reg unpackhi16(Reg a, Reg b) { return _mm_unpackhi_epi16(a, b); }
    static Reg unpacklo32(Reg a, Reg b) { return _mm_unpacklo_epi32(a, b); }
    static Reg unpackhi32(Reg a, Reg b) { return _mm_unpackhi_epi32(a, b); }
    static Reg unpacklo64(Reg a, Reg b) { return _mm_unpacklo_epi64(a, b); }
    static Reg unpackhi64(Reg a, Reg b) { return _mm_unpackhi_epi64(a, b); }
    static Reg add16(Reg a, Reg b) { return _mm_add_epi16(a, b); }
    static Reg add32(Reg a, Reg b) { return _mm_add_epi32(a, b); }
    static Reg sub32(Reg a, Reg b) { return _mm_sub_epi32(a, b); }
    static Reg mullo32(Reg a, Reg b) { return _mm_mullo_epi32(a, b); }
    static Reg abs32(Reg a) { return _mm_abs_epi32(a); }
    // a with the sign of s (zero where s is zero).
    static Reg sign32(Reg a, Reg s) { return _mm_sign_epi32(a, s); }
    static Reg cmpgt32(Reg a, Reg b) { return _mm_cmpgt_epi32(a, b); }
    static Reg max_epi32(Reg a, Reg b) { return _mm_max_epi32(a, b); }
    static Reg min_epi32(Reg a, Reg b) { return _mm_min_epi32(a, b); }
    static Reg srl16(Reg a, int n) { return _mm_srl_epi16(a, _mm_cvtsi32_si128(n)); }
    static Reg srli16(Reg a, int n) { return _mm_srli_epi16(a, n); }
    static Reg slli32(Reg a, int n) { return _mm_slli_epi32(a, n); }
    static Reg srli32(Reg a, int n) { return _mm_srli_epi32(a, n); }
    static Reg srai32(Reg a, int n) { return _mm_srai_epi32(a, n); }
    static Reg min_epu16(Reg a, Reg b) { return _mm_min_epu16(a, b); }
    static Reg min_epu32(Reg a, Reg b) { return _mm_min_epu32(a, b); }
    static Reg maddubs(Reg a, Reg b) { return _mm_maddubs_epi16(a, b); }
    static Reg madd16(Reg a, Reg b) { return _mm_madd_epi16(a, b); }
    static Reg hadd32(Reg a, Reg b) { return _mm_hadd_epi32(a, b); }
    static Reg packus16(Reg a, Reg b) { return _mm_packus_epi16(a, b); }
    static Reg packus32(Reg a, Reg b) { return _mm_packus_epi32(a, b); }
    static Reg packs32(Reg a, Reg b) { return _mm_packs_epi32(a, b); }
    // Packs work per 128-bit lane: these put one pack's (or two packs') result in element order.
    static Reg fixLanes(Reg a) { return a; }
    static Reg fixLanes4(Reg a) { return a; }
    // kBytes / 4 bytes widened to 32-bit lanes; kBytes / 4 16-bit samples widened likewise.
    static Reg widen8to32(const uint8_t* p)
    {
        const uint32_t four = p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
        return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(four)));
    }
    static Reg widen16to32(const uint16_t* p)
    {
        return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    // Each 8-sample half a b a b a b a b -> the four a, then the four b.
    static Reg quadShuffle8() { return _mm_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15); }
    static Reg quadShuffle16() { return _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15); }
    // Each 4-sample tile a b c d -> the a b pairs of the register, then the c d pairs.
    static Reg tileShuffle8() { return _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15); }
    static Reg tileShuffle16() { return _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15); }
    static Reg fourthMask8() { return _mm_set1_epi32(static_cast<int>(0xFF000000u)); }
    static Reg fourthMask16() { return _mm_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull)); }
    // Three registers of 3-sample pixels, in order.
    static void storeBlocks3(uint8_t* out, const Reg* blocks)
    {
        for (int k = 0; k < 3; ++k)
            store(out + 16 * k, blocks[k]);
    }
    // Four registers of 4-sample pixels with their fourth sample zero; the output's own fourth
    // samples are kept.
    static void storeBlocks4(uint8_t* out, const Reg* pixels, Reg fourth)
    {
        for (int k = 0; k < 4; ++k)
            store(out + 16 * k, _mm_or_si128(pixels[k], _mm_and_si128(load(out + 16 * k), fourth)));
    }
    // Two registers of 16-byte blocks, in order.
    static void loadBlocks2(const uint8_t* in, Reg* blocks)
    {
        blocks[0] = load(in);
        blocks[1] = load(in + 16);
    }
    // Three registers of 3-sample pixels read in the lane layout storeBlocks3 writes.
    static void loadBlocks3(const uint8_t* in, Reg* blocks)
    {
        for (int k = 0; k < 3; ++k)
            blocks[k] = load(in + 16 * k);
    }
    // Quotients truncated toward zero through single precision; the caller keeps the operands in
    // a range where that is the integer quotient.
    static Reg divTrunc32(Reg num, Reg den)
    {
        return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(num), _mm_cvtepi32_ps(den)));
    }
    // (a * b) / den truncated toward zero, through double precision (the product exact).
    static Reg mulDivTrunc32(Reg a, Reg b, Reg den)
    {
        const auto half = [](Reg x, Reg y, Reg d) {
            return _mm_cvttpd_epi32(_mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(x), _mm_cvtepi32_pd(y)), _mm_cvtepi32_pd(d)));
        };
        return _mm_unpacklo_epi64(half(a, b, den),
                                  half(_mm_unpackhi_epi64(a, a), _mm_unpackhi_epi64(b, b), _mm_unpackhi_epi64(den, den)));
    }
    // The kBytes / 4 lanes, each already in the sample's range, stored as samples.
    static void storeNarrow(uint8_t* p, Reg v)
    {
        const int four = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(v, v), v));
        std::memcpy(p, &four, 4);
    }
    static void storeNarrow(uint16_t* p, Reg v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi32(v, v)); }
    // 16-bit lanes: kBytes / 2 bytes widened; signed arithmetic; 32-bit halves sign-extended (the
    // low and high four of each 128-bit lane, which packs32 puts back in order); narrowed to bytes
    // (values in range) and stored.
    static Reg widen8to16(const uint8_t* p)
    {
        return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static Reg sub16(Reg a, Reg b) { return _mm_sub_epi16(a, b); }
    static Reg abs16(Reg a) { return _mm_abs_epi16(a); }
    static Reg srai16(Reg a, int n) { return _mm_srai_epi16(a, n); }
    static Reg cmpgt16(Reg a, Reg b) { return _mm_cmpgt_epi16(a, b); }
    static Reg min_epi16(Reg a, Reg b) { return _mm_min_epi16(a, b); }
    static Reg max_epi16(Reg a, Reg b) { return _mm_max_epi16(a, b); }
    static Reg lowHalf16to32(Reg a) { return _mm_srai_epi32(_mm_unpacklo_epi16(a, a), 16); }
    static Reg highHalf16to32(Reg a) { return _mm_srai_epi32(_mm_unpackhi_epi16(a, a), 16); }
    static void storeNarrow16(uint8_t* p, Reg v)
    {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
    }
    // kBytes / 2 bytes from a and from b, interleaved by byte (zip8) or by 16-bit sample (zip16).
    static Reg zip8(const void* a, const void* b)
    {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(static_cast<const __m128i*>(a)), _mm_loadl_epi64(static_cast<const __m128i*>(b)));
    }
    static Reg zip16(const void* a, const void* b)
    {
        return _mm_unpacklo_epi16(_mm_loadl_epi64(static_cast<const __m128i*>(a)), _mm_loadl_epi64(static_cast<const __m128i*>(b)));
    }
};

}  // namespace
