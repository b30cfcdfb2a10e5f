// YUYV and BGR24 samples of a capture node into the driver's bottom-up BGR frame, one pass each.
#include "app/uvc/uvcframes.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quendelnet/frame_layout.h"

namespace uvc {
namespace {

// The BT.601 terms of each byte value, in 1/256, and a table that clips a sum into a byte.
struct Tables {
    int y[256], rv[256], gu[256], gv[256], bu[256];
    uint8_t clip[1024];
    Tables()
    {
        for (int i = 0; i < 256; ++i) {
            y[i] = 298 * (i - 16) + 128;
            rv[i] = 409 * (i - 128);
            gu[i] = -100 * (i - 128);
            gv[i] = -208 * (i - 128);
            bu[i] = 516 * (i - 128);
        }
        for (int i = 0; i < 1024; ++i)
            clip[i] = uint8_t(i < 384 ? 0 : i > 384 + 255 ? 255 : i - 384);
    }
};
const Tables& tables()
{
    static const Tables t;
    return t;
}
// Every sum lies within [-276, 535] after the shift: the table's offset 384 covers it.
constexpr int kClipOffset = 384;

#if defined(__SSE2__)
// Eight pixels (16 YUYV bytes) of a row, with the scalar path's arithmetic: 298 (Y - 16) + 128
// plus the chroma terms of the pixel pair, shifted by 8 and saturated into bytes. Each pixel is
// stored as four bytes (blue, green, red, 0), the next pixel overwriting the fourth: the caller
// leaves at least one byte of the row after the group.
inline void yuyv8(const uint8_t* s, uint8_t* d)
{
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i c = _mm_sub_epi16(_mm_and_si128(in, _mm_set1_epi16(0x00FF)), _mm_set1_epi16(16));
    const __m128i uv = _mm_sub_epi16(_mm_srli_epi16(in, 8), _mm_set1_epi16(128));  // U0 V0 U1 V1 ...
    const __m128i yk = _mm_setr_epi16(298, 128, 298, 128, 298, 128, 298, 128);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i ylo = _mm_madd_epi16(_mm_unpacklo_epi16(c, one), yk);
    const __m128i yhi = _mm_madd_epi16(_mm_unpackhi_epi16(c, one), yk);
    auto channel = [&](__m128i k) {
        const __m128i pair = _mm_madd_epi16(uv, k);  // one chroma term per pixel pair
        const __m128i lo = _mm_srai_epi32(_mm_add_epi32(ylo, _mm_shuffle_epi32(pair, _MM_SHUFFLE(1, 1, 0, 0))), 8);
        const __m128i hi = _mm_srai_epi32(_mm_add_epi32(yhi, _mm_shuffle_epi32(pair, _MM_SHUFFLE(3, 3, 2, 2))), 8);
        const __m128i w = _mm_packs_epi32(lo, hi);
        return _mm_packus_epi16(w, w);
    };
    const __m128i b = channel(_mm_setr_epi16(516, 0, 516, 0, 516, 0, 516, 0));
    const __m128i g = channel(_mm_setr_epi16(-100, -208, -100, -208, -100, -208, -100, -208));
    const __m128i r = channel(_mm_setr_epi16(0, 409, 0, 409, 0, 409, 0, 409));
    const __m128i bg = _mm_unpacklo_epi8(b, g);
    const __m128i rx = _mm_unpacklo_epi8(r, _mm_setzero_si128());
    __m128i px = _mm_unpacklo_epi16(bg, rx);
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 4; ++j) {
            const uint32_t v = uint32_t(_mm_cvtsi128_si32(px));
            std::memcpy(d, &v, 4);
            d += 3;
            px = _mm_srli_si128(px, 4);
        }
        px = _mm_unpackhi_epi16(bg, rx);
    }
}
#endif

}  // namespace

namespace {
// Whether a sample of rows `from` bytes apart holds height rows of rowBytes each.
bool holds(size_t length, size_t from, size_t rowBytes, int height)
{
    return from >= rowBytes && from <= SIZE_MAX / size_t(height) && length >= from * size_t(height - 1) + rowBytes;
}
}  // namespace

bool yuyvToBgrBottomUp(const uint8_t* sample, size_t length, int width, int height, uint8_t* out, size_t from)
{
    if (width <= 0 || height <= 0)
        return false;
    const size_t rowBytes = size_t(width) * 2;
    if (from == 0)
        from = rowBytes;
    if (!holds(length, from, rowBytes, height))
        return false;  // a short sample: nothing is read past its end
    const size_t stride = size_t(qn::bgrStride(width));
    const Tables& t = tables();
    const uint8_t* clip = t.clip + kClipOffset;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = sample + size_t(y) * from;
        uint8_t* d = out + size_t(height - 1 - y) * stride;
        int x = 0;
#if defined(__SSE2__)
        // Groups of eight while a byte of the row follows the group's last pixel.
        for (; x + 9 <= width; x += 8, s += 16, d += 24)
            yuyv8(s, d);
#endif
        for (; x + 1 < width; x += 2, s += 4, d += 6) {
            const int bu = t.bu[s[1]], guv = t.gu[s[1]] + t.gv[s[3]], rv = t.rv[s[3]];
            const int y0 = t.y[s[0]], y1 = t.y[s[2]];
            d[0] = clip[(y0 + bu) >> 8];
            d[1] = clip[(y0 + guv) >> 8];
            d[2] = clip[(y0 + rv) >> 8];
            d[3] = clip[(y1 + bu) >> 8];
            d[4] = clip[(y1 + guv) >> 8];
            d[5] = clip[(y1 + rv) >> 8];
        }
    }
    return true;
}

bool bgrToBgrBottomUp(const uint8_t* sample, size_t length, int width, int height, uint8_t* out, size_t from)
{
    if (width <= 0 || height <= 0)
        return false;
    const size_t rowBytes = size_t(width) * 3;
    if (from == 0)
        from = rowBytes;
    if (!holds(length, from, rowBytes, height))
        return false;
    const size_t stride = size_t(qn::bgrStride(width));
    for (int y = 0; y < height; ++y)
        std::memcpy(out + size_t(height - 1 - y) * stride, sample + size_t(y) * from, rowBytes);
    return true;
}

}  // namespace uvc
