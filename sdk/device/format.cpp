#include "sdk/device/format.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_FORMAT_SSE41 1
#endif

namespace {

YuvRgbTables makeTables()
{
    YuvRgbTables t{};
    for (int x = 0; x < 256; ++x) {
        float a = static_cast<float>(x - 128);
        t.TY[x] = static_cast<int32_t>(static_cast<float>(x - 16) * 1.164f);
        t.T1596[x] = static_cast<int32_t>(a * 1.596f);
        t.T391[x] = static_cast<int32_t>(a * 0.391f);
        t.T813[x] = static_cast<int32_t>(a * 0.813f);
        t.T2018[x] = static_cast<int32_t>(a * 2.018f);
    }
    return t;
}

const YuvRgbTables g_tables = makeTables();

// clamp8 as a table over every sum the converters can form (-512 to 1023), so the per-pixel
// clamps do not branch.
struct ClampTable {
    uint8_t v[1536];
    ClampTable()
    {
        for (int i = 0; i < 1536; ++i)
            v[i] = static_cast<uint8_t>(i < 512 ? 0 : (i > 767 ? 255 : i - 512));
    }
};
const ClampTable g_clamp;

inline uint8_t clamp8(int32_t x)
{
    return g_clamp.v[x + 512];
}

// One output row i from source rows a = i and b = i + 2, for the columns j0, j0 + 2, ...
// below W - 1. Even and odd columns are separate passes so each loop is free of branches.
template <typename T, bool Odd, bool EvenRow, bool Swap>
inline void cfaColumns(const T* a, const T* b, T* out, uint32_t W, int32_t max)
{
    for (uint32_t j = Odd ? 1 : 2; j + 1 < W; j += 2) {
        int32_t e = ((static_cast<int32_t>(a[j - 1]) + a[j + 1]) >> 1) - a[j];
        int32_t f = ((static_cast<int32_t>(b[j - 1]) + b[j + 1]) >> 1) - b[j];
        if (Swap) {
            int32_t t = e;
            e = f;
            f = t;
        }
        int32_t g = Odd ? -f : f;
        int32_t l = Odd ? -e : e;
        int32_t c = (static_cast<int32_t>(a[j + 1]) + a[j] + b[j] + b[j + 1]) >> 2;
        int32_t v;
        if (EvenRow)
            v = Odd ? 2 * c + g - l : 2 * l + c + (g >> 1);
        else
            v = Odd ? c - 2 * g - (l >> 1) : 2 * c + g - l;
        out[j] = static_cast<T>(v < 0 ? 0 : (v > max ? max : v));
    }
}

template <typename T, bool EvenRow, bool Swap>
inline void cfaRow(const T* a, const T* b, T* out, uint32_t W, int32_t max)
{
    cfaColumns<T, true, EvenRow, Swap>(a, b, out, W, max);
    cfaColumns<T, false, EvenRow, Swap>(a, b, out, W, max);
}

template <typename T>
void convertCfa(const T* src, T* dst, uint32_t W, uint32_t H, int32_t max)
{
    if (W < 4 || H < 4)
        return;
    for (uint32_t i = 0; i + 2 < H; ++i) {
        const T* a = src + static_cast<size_t>(i) * W;
        const T* b = a + 2 * static_cast<size_t>(W);
        T* out = dst + static_cast<size_t>(i) * W;
        switch (i % 4) {
        case 0:
            cfaRow<T, true, true>(a, b, out, W, max);
            break;
        case 1:
            cfaRow<T, false, false>(a, b, out, W, max);
            break;
        case 2:
            cfaRow<T, true, false>(a, b, out, W, max);
            break;
        default:
            cfaRow<T, false, true>(a, b, out, W, max);
            break;
        }
        out[0] = out[2];
        out[W - 1] = out[W - 3];
    }
    size_t row = static_cast<size_t>(W) * sizeof(T);
    std::memcpy(dst, dst + 2 * static_cast<size_t>(W), row);
    std::memcpy(dst + W, dst + 3 * static_cast<size_t>(W), row);
    std::memcpy(dst + static_cast<size_t>(H - 2) * W, dst + static_cast<size_t>(H - 4) * W, row);
    std::memcpy(dst + static_cast<size_t>(H - 1) * W, dst + static_cast<size_t>(H - 3) * W, row);
}

}  // namespace

const YuvRgbTables& GetYuvRgbTables()
{
    return g_tables;
}

namespace {

// The table converters, one group of 4 input bytes (chroma U at byte u, V at byte v, luma at
// bytes y0 and y1) to 6 output bytes. The standard order is (u, y0, v, y1) = (0, 1, 2, 3) with
// red from T1596[u], green from T391[u] + T813[v] and blue from T2018[v]; the other order takes
// chroma from bytes 1 and 0 with the roles of the two green tables exchanged.
template <int U, int Y0, int V, int Y1, bool Alt>
void yuvScalar(const uint8_t* in, uint8_t* out, size_t groups)
{
    const YuvRgbTables& t = g_tables;
    for (size_t i = 0; i < groups; ++i, in += 4, out += 6) {
        int32_t y0 = t.TY[in[Y0]], y1 = t.TY[in[Y1]];
        int32_t r = t.T1596[in[U]];
        int32_t g = Alt ? t.T813[in[V]] + t.T391[in[U]] : t.T391[in[U]] + t.T813[in[V]];
        int32_t b = t.T2018[in[V]];
        out[0] = clamp8(r + y0);
        out[1] = clamp8(y0 - g);
        out[2] = clamp8(b + y0);
        out[3] = clamp8(r + y1);
        out[4] = clamp8(y1 - g);
        out[5] = clamp8(b + y1);
    }
}

#ifdef QV_FORMAT_SSE41
// The same with 4 groups per step. Each table entry equals sign(a) x ((|a| x M) >> S) with the
// constants below for all 256 inputs (the truncated single-precision products never lie within
// rounding distance of an integer they do not equal); the tests compare both forms over every
// chroma pair and luma value. The saturating packs clamp to 0..255 exactly as clamp8.
__attribute__((target("sse4.1"))) inline __m128i fixedMul(__m128i a, int32_t m, int s)
{
    __m128i p = _mm_srai_epi32(_mm_mullo_epi32(_mm_abs_epi32(a), _mm_set1_epi32(m)), s);
    return _mm_sign_epi32(p, a);
}

template <int U, int Y0, int V, int Y1, bool Alt>
__attribute__((target("sse4.1"))) void yuvSse41(const uint8_t* in, uint8_t* out, size_t groups)
{
    // Byte k of each group into a 32-bit lane (0x80 = zero).
    const __m128i selU = _mm_setr_epi8(U, -128, -128, -128, U + 4, -128, -128, -128, U + 8, -128, -128, -128, U + 12, -128, -128, -128);
    const __m128i selY0 = _mm_setr_epi8(Y0, -128, -128, -128, Y0 + 4, -128, -128, -128, Y0 + 8, -128, -128, -128, Y0 + 12, -128, -128, -128);
    const __m128i selV = _mm_setr_epi8(V, -128, -128, -128, V + 4, -128, -128, -128, V + 8, -128, -128, -128, V + 12, -128, -128, -128);
    const __m128i selY1 = _mm_setr_epi8(Y1, -128, -128, -128, Y1 + 4, -128, -128, -128, Y1 + 8, -128, -128, -128, Y1 + 12, -128, -128, -128);
    // Output byte 6k + c comes from lo[4c + k] (c < 4) or hi[4(c - 4) + k].
    const __m128i loA = _mm_setr_epi8(0, 4, 8, 12, -128, -128, 1, 5, 9, 13, -128, -128, 2, 6, 10, 14);
    const __m128i hiA = _mm_setr_epi8(-128, -128, -128, -128, 0, 4, -128, -128, -128, -128, 1, 5, -128, -128, -128, -128);
    const __m128i loB = _mm_setr_epi8(-128, -128, 3, 7, 11, 15, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128);
    const __m128i hiB = _mm_setr_epi8(2, 6, -128, -128, -128, -128, 3, 7, -128, -128, -128, -128, -128, -128, -128, -128);
    const __m128i c16 = _mm_set1_epi32(16), c128 = _mm_set1_epi32(128);
    size_t i = 0;
    for (; i + 4 <= groups; i += 4, in += 16, out += 24) {
        __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        __m128i u = _mm_sub_epi32(_mm_shuffle_epi8(src, selU), c128);
        __m128i v = _mm_sub_epi32(_mm_shuffle_epi8(src, selV), c128);
        __m128i y0 = fixedMul(_mm_sub_epi32(_mm_shuffle_epi8(src, selY0), c16), 9535, 13);
        __m128i y1 = fixedMul(_mm_sub_epi32(_mm_shuffle_epi8(src, selY1), c16), 9535, 13);
        __m128i r = fixedMul(u, 13075, 13);
        __m128i g = Alt ? _mm_add_epi32(fixedMul(v, 208, 8), fixedMul(u, 801, 11))
                        : _mm_add_epi32(fixedMul(u, 801, 11), fixedMul(v, 208, 8));
        __m128i b = fixedMul(v, 16531, 13);
        __m128i p01 = _mm_packs_epi32(_mm_add_epi32(r, y0), _mm_sub_epi32(y0, g));
        __m128i p23 = _mm_packs_epi32(_mm_add_epi32(b, y0), _mm_add_epi32(r, y1));
        __m128i p45 = _mm_packs_epi32(_mm_sub_epi32(y1, g), _mm_add_epi32(b, y1));
        __m128i lo = _mm_packus_epi16(p01, p23);
        __m128i hi = _mm_packus_epi16(p45, p45);
        __m128i first = _mm_or_si128(_mm_shuffle_epi8(lo, loA), _mm_shuffle_epi8(hi, hiA));
        __m128i second = _mm_or_si128(_mm_shuffle_epi8(lo, loB), _mm_shuffle_epi8(hi, hiB));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), second);
    }
    yuvScalar<U, Y0, V, Y1, Alt>(in, out, groups - i);
}

bool haveSse41()
{
    static const bool have = __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
    return have;
}
#endif

template <int U, int Y0, int V, int Y1, bool Alt>
void yuvConvert(const uint8_t* in, uint8_t* out, size_t groups)
{
#ifdef QV_FORMAT_SSE41
    if (haveSse41()) {
        yuvSse41<U, Y0, V, Y1, Alt>(in, out, groups);
        return;
    }
#endif
    yuvScalar<U, Y0, V, Y1, Alt>(in, out, groups);
}

}  // namespace

void Yuv422ToRgb24(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height)
{
    yuvConvert<0, 1, 2, 3, false>(in, out, static_cast<size_t>(width) * height / 2);
}

void Yuv422ToRgb24Alt(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height)
{
    yuvConvert<1, 3, 0, 2, true>(in, out, static_cast<size_t>(width) * height / 2);
}

void Yuv422ToRgb24Scalar(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height, bool alt)
{
    size_t groups = static_cast<size_t>(width) * height / 2;
    if (alt)
        yuvScalar<1, 3, 0, 2, true>(in, out, groups);
    else
        yuvScalar<0, 1, 2, 3, false>(in, out, groups);
}

void CropCopy(uint8_t* frame, uint32_t W, uint32_t H, uint32_t w, uint32_t h, uint32_t x0, uint32_t y0, uint32_t k,
              uint32_t trailer)
{
    // Refuse a crop that does not lie inside the frame: nothing moves.
    if (!frame || x0 > W || w > W - x0 || y0 > H || h > H - y0)
        return;
    size_t rowBytes = static_cast<size_t>(w) * k;
    uint8_t* dst = frame;
    for (uint32_t row = y0; row < y0 + h; ++row) {
        const uint8_t* src = frame + (static_cast<size_t>(x0) + static_cast<size_t>(W) * row) * k;
        if (dst != src)
            std::memmove(dst, src, rowBytes);
        dst += rowBytes;
    }
    if (trailer) {
        const uint8_t* src = frame + static_cast<size_t>(W) * k * H;
        if (dst != src)
            std::memmove(dst, src, trailer);
    }
}

void Rotl4Samples16(uint16_t* samples, uint32_t width, uint32_t height)
{
    size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; ++i)
        samples[i] = static_cast<uint16_t>((samples[i] << 4) | (samples[i] >> 12));
}

void ConvertCfa8(const uint8_t* src, uint8_t* dst, uint32_t W, uint32_t H)
{
    convertCfa<uint8_t>(src, dst, W, H, 255);
}

void ConvertCfa16(const uint16_t* src, uint16_t* dst, uint32_t W, uint32_t H)
{
    convertCfa<uint16_t>(src, dst, W, H, 4095);
}
