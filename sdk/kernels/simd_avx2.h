// The 256-bit traits (AVX2) that every kernel template of this folder is written over: one
// register type and the operations the templates use, each the 256-bit instruction. Shuffles,
// unpacks and packs work inside each 128-bit lane; the block loads and stores and the lane fixes
// put the lanes' results in element order. Included only by the *_avx2.cpp files, which are
// compiled for AVX2 and called only when the processor has it; internal linkage keeps it from
// mixing with the 128-bit traits.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

struct Avx2 {
    using Reg = __m256i;
    static constexpr int kBytes = 32;
    static Reg load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void store(void* p, Reg v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    // A 16-byte table repeated in every 128-bit lane.
    static Reg lanes16(const int8_t* p)
    {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static Reg zero() { return _mm256_setzero_si256(); }
    template <int Bytes>
    static Reg set1(uint32_t v)
    {
        if constexpr (Bytes == 1)
            return _mm256_set1_epi8(static_cast<char>(v));
        else if constexpr (Bytes == 2)
            return _mm256_set1_epi16(static_cast<short>(v));
        else
            return _mm256_set1_epi32(static_cast<int>(v));
    }
    static Reg set1_8(int8_t v) { return _mm256_set1_epi8(v); }
    static Reg set1_16(int16_t v) { return _mm256_set1_epi16(v); }
    static Reg set1_32(int32_t v) { return _mm256_set1_epi32(v); }
    template <int Bytes>
    static Reg avg(Reg a, Reg b) { return Bytes == 1 ? _mm256_avg_epu8(a, b) : _mm256_avg_epu16(a, b); }
    template <int Bytes>
    static Reg sub(Reg a, Reg b) { return Bytes == 1 ? _mm256_sub_epi8(a, b) : _mm256_sub_epi16(a, b); }
    // Unsigned saturating subtraction.
    template <int Bytes>
    static Reg subs(Reg a, Reg b) { return Bytes == 1 ? _mm256_subs_epu8(a, b) : _mm256_subs_epu16(a, b); }
    template <int Bytes>
    static Reg min(Reg a, Reg b) { return Bytes == 1 ? _mm256_min_epu8(a, b) : _mm256_min_epu16(a, b); }
    static Reg and_(Reg a, Reg b) { return _mm256_and_si256(a, b); }
    static Reg or_(Reg a, Reg b) { return _mm256_or_si256(a, b); }
    static Reg xor_(Reg a, Reg b) { return _mm256_xor_si256(a, b); }
    static Reg andnot(Reg a, Reg b) { return _mm256_andnot_si256(a, b); }
    static Reg blend(Reg a, Reg b, Reg mask) { return _mm256_blendv_epi8(a, b, mask); }
    static Reg shuffle8(Reg a, Reg m) { return _mm256_shuffle_epi8(a, m); }
    static Reg unpacklo8(Reg a, Reg b) { return _mm256_unpacklo_epi8(a, b); }
    static Reg unpackhi8(Reg a, Reg b) { return _mm256_unpackhi_epi8(a, b); }
    static Reg unpacklo16(Reg a, Reg b) { return _mm256_unpacklo_epi16(a, b); }
    static Reg unpackhi16(Reg a, Reg b) { return _mm256_unpackhi_epi16(a, b); }
    static Reg unpacklo32(Reg a, Reg b) { return _mm256_unpacklo_epi32(a, b); }
    static Reg unpackhi32(Reg a, Reg b) { return _mm256_unpackhi_epi32(a, b); }
    static Reg unpacklo64(Reg a, Reg b) { return _mm256_unpacklo_epi64(a, b); }
    static Reg unpackhi64(Reg a, Reg b) { return _mm256_unpackhi_epi64(a, b); }
    static Reg add16(Reg a, Reg b) { return _mm256_add_epi16(a, b); }
    static Reg add32(Reg a, Reg b) { return _mm256_add_epi32(a, b); }
    static Reg sub32(Reg a, Reg b) { return _mm256_sub_epi32(a, b); }
    static Reg mullo32(Reg a, Reg b) { return _mm256_mullo_epi32(a, b); }
    static Reg abs32(Reg a) { return _mm256_abs_epi32(a); }
    // a with the sign of s (zero where s is zero).
    static Reg sign32(Reg a, Reg s) { return _mm256_sign_epi32(a, s); }
    static Reg cmpgt32(Reg a, Reg b) { return _mm256_cmpgt_epi32(a, b); }
    static Reg max_epi32(Reg a, Reg b) { return _mm256_max_epi32(a, b); }
    static Reg min_epi32(Reg a, Reg b) { return _mm256_min_epi32(a, b); }
    static Reg srl16(Reg a, int n) { return _mm256_srl_epi16(a, _mm_cvtsi32_si128(n)); }
    static Reg srli16(Reg a, int n) { return _mm256_srli_epi16(a, n); }
    static Reg slli32(Reg a, int n) { return _mm256_slli_epi32(a, n); }
    static Reg srli32(Reg a, int n) { return _mm256_srli_epi32(a, n); }
    static Reg srai32(Reg a, int n) { return _mm256_srai_epi32(a, n); }
    static Reg min_epu16(Reg a, Reg b) { return _mm256_min_epu16(a, b); }
    static Reg min_epu32(Reg a, Reg b) { return _mm256_min_epu32(a, b); }
    static Reg maddubs(Reg a, Reg b) { return _mm256_maddubs_epi16(a, b); }
    static Reg madd16(Reg a, Reg b) { return _mm256_madd_epi16(a, b); }
    static Reg hadd32(Reg a, Reg b) { return _mm256_hadd_epi32(a, b); }
    static Reg packus16(Reg a, Reg b) { return _mm256_packus_epi16(a, b); }
    static Reg packus32(Reg a, Reg b) { return _mm256_packus_epi32(a, b); }
    static Reg packs32(Reg a, Reg b) { return _mm256_packs_epi32(a, b); }
    // After one pack the 64-bit quarters are out of order; after two packs the 32-bit groups.
    static Reg fixLanes(Reg a) { return _mm256_permute4x64_epi64(a, 0xD8); }
    static Reg fixLanes4(Reg a) { return _mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)); }
    // kBytes / 4 bytes widened to 32-bit lanes; kBytes / 4 16-bit samples widened likewise.
    static Reg widen8to32(const uint8_t* p)
    {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static Reg widen16to32(const uint16_t* p)
    {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    // Each 8-sample half a b a b a b a b -> the four a, then the four b.
    static Reg quadShuffle8()
    {
        return _mm256_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15,  //
                                0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15);
    }
    static Reg quadShuffle16()
    {
        return _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                                0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    }
    // Each 4-sample tile a b c d -> the a b pairs of each 128-bit lane, then the c d pairs.
    static Reg tileShuffle8()
    {
        return _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                                0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    }
    static Reg tileShuffle16()
    {
        return _mm256_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15,  //
                                0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15);
    }
    static Reg fourthMask8() { return _mm256_set1_epi32(static_cast<int>(0xFF000000u)); }
    static Reg fourthMask16() { return _mm256_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull)); }
    // Three registers of 3-sample pixels; each lane holds blocks 0..2 of its own half of the
    // pixels: low lanes first, then high lanes.
    static void storeBlocks3(uint8_t* out, const Reg* b)
    {
        store(out, _mm256_permute2x128_si256(b[0], b[1], 0x20));
        store(out + 32, _mm256_permute2x128_si256(b[2], b[0], 0x30));
        store(out + 64, _mm256_permute2x128_si256(b[1], b[2], 0x31));
    }
    // Four registers of 4-sample pixels, each lane holding pixel groups 0..3 of its own half; the
    // output's own fourth samples are kept.
    static void storeBlocks4(uint8_t* out, const Reg* p, Reg fourth)
    {
        const Reg ordered[4] = {_mm256_permute2x128_si256(p[0], p[1], 0x20), _mm256_permute2x128_si256(p[2], p[3], 0x20),
                                _mm256_permute2x128_si256(p[0], p[1], 0x31), _mm256_permute2x128_si256(p[2], p[3], 0x31)};
        for (int k = 0; k < 4; ++k)
            store(out + 32 * k, _mm256_or_si256(ordered[k], _mm256_and_si256(load(out + 32 * k), fourth)));
    }
    // Two registers of 16-byte blocks read so that each lane holds blocks 0 and 1 of its own half
    // of the 64 bytes: low lanes first, then high lanes.
    static void loadBlocks2(const uint8_t* in, Reg* b)
    {
        const Reg x0 = load(in), x1 = load(in + 32);
        b[0] = _mm256_permute2x128_si256(x0, x1, 0x20);
        b[1] = _mm256_permute2x128_si256(x0, x1, 0x31);
    }
    // Three registers of 3-sample pixels read into the lane layout storeBlocks3 writes.
    static void loadBlocks3(const uint8_t* in, Reg* b)
    {
        const Reg x0 = load(in), x1 = load(in + 32), x2 = load(in + 64);
        b[0] = _mm256_permute2x128_si256(x0, x1, 0x30);
        b[1] = _mm256_permute2x128_si256(x0, x2, 0x21);
        b[2] = _mm256_permute2x128_si256(x1, x2, 0x30);
    }
    // Quotients truncated toward zero through single precision; the caller keeps the operands in
    // a range where that is the integer quotient.
    static Reg divTrunc32(Reg num, Reg den)
    {
        return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(num), _mm256_cvtepi32_ps(den)));
    }
    // (a * b) / den truncated toward zero, through double precision (the product exact).
    static Reg mulDivTrunc32(Reg a, Reg b, Reg den)
    {
        const auto half = [](__m128i x, __m128i y, __m128i d) {
            return _mm256_cvttpd_epi32(
                _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(x), _mm256_cvtepi32_pd(y)), _mm256_cvtepi32_pd(d)));
        };
        const __m128i lo = half(_mm256_castsi256_si128(a), _mm256_castsi256_si128(b), _mm256_castsi256_si128(den));
        const __m128i hi = half(_mm256_extracti128_si256(a, 1), _mm256_extracti128_si256(b, 1),
                                _mm256_extracti128_si256(den, 1));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    }
    // The kBytes / 4 lanes, each already in the sample's range, stored as samples.
    static void storeNarrow(uint8_t* p, Reg v)
    {
        const __m128i words = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0xD8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
    }
    static void storeNarrow(uint16_t* p, Reg v)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0xD8)));
    }
    // 16-bit lanes: kBytes / 2 bytes widened; signed arithmetic; 32-bit halves sign-extended (the
    // low and high four of each 128-bit lane, which packs32 puts back in order); narrowed to bytes
    // (values in range) and stored.
    static Reg widen8to16(const uint8_t* p)
    {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static Reg sub16(Reg a, Reg b) { return _mm256_sub_epi16(a, b); }
    static Reg abs16(Reg a) { return _mm256_abs_epi16(a); }
    static Reg srai16(Reg a, int n) { return _mm256_srai_epi16(a, n); }
    static Reg cmpgt16(Reg a, Reg b) { return _mm256_cmpgt_epi16(a, b); }
    static Reg min_epi16(Reg a, Reg b) { return _mm256_min_epi16(a, b); }
    static Reg max_epi16(Reg a, Reg b) { return _mm256_max_epi16(a, b); }
    static Reg lowHalf16to32(Reg a) { return _mm256_srai_epi32(_mm256_unpacklo_epi16(a, a), 16); }
    static Reg highHalf16to32(Reg a) { return _mm256_srai_epi32(_mm256_unpackhi_epi16(a, a), 16); }
    static void storeNarrow16(uint8_t* p, Reg v)
    {
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(bytes));
    }
    // kBytes / 2 bytes from a and from b, interleaved by byte (zip8) or by 16-bit sample (zip16).
    static Reg zip8(const void* a, const void* b)
    {
        const __m128i x = _mm_loadu_si128(static_cast<const __m128i*>(a)), y = _mm_loadu_si128(static_cast<const __m128i*>(b));
        return _mm256_set_m128i(_mm_unpackhi_epi8(x, y), _mm_unpacklo_epi8(x, y));
    }
    static Reg zip16(const void* a, const void* b)
    {
        const __m128i x = _mm_loadu_si128(static_cast<const __m128i*>(a)), y = _mm_loadu_si128(static_cast<const __m128i*>(b));
        return _mm256_set_m128i(_mm_unpackhi_epi16(x, y), _mm_unpacklo_epi16(x, y));
    }
};

}  // namespace
