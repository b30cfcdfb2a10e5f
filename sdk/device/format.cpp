// Raw format helpers (see format.h): the 4:2:2 entries over the kernels' row conversion, the
// in-place crop, the 16-bit sample rotation and the colour-filter re-interpolation.
#include "sdk/device/format.h"

#include <cstring>

namespace {

// One output row i from source rows a = i and b = i + 2, for the columns j0, j0 + 2, ...
// below W - 1. Even and odd columns are separate passes so each loop is free of branches.
template <typename T, bool Odd, bool EvenRow, bool Swap>
inline void cfaColumns(const T* a, const T* b, T* out, uint32_t W, int32_t max)
{
    // The loop covers columns 1 to W - 2 only, because each one reads both neighbours; convertCfa
    // fills columns 0 and W - 1 afterwards.
    for (uint32_t j = Odd ? 1 : 2; j + 1 < W; j += 2) {
        // e and f tell how far the mean of the two side neighbours lies above the centre sample,
        // in rows a and b. Neighbours 100 and 100 around 80 give e = 20.
        int32_t e = ((static_cast<int32_t>(a[j - 1]) + a[j + 1]) >> 1) - a[j];
        int32_t f = ((static_cast<int32_t>(b[j - 1]) + b[j + 1]) >> 1) - b[j];
        if (Swap) {
            int32_t t = e;
            e = f;
            f = t;
        }
        // Centre and neighbours trade places between odd and even columns, so the sign is turned
        // to keep g and l in one sense.
        int32_t g = Odd ? -f : f;
        int32_t l = Odd ? -e : e;
        // For a = 100, 80, 100 and b = 60, 100, 60 around an odd j, with EvenRow set and Swap
        // clear: e = 20, f = -40, g = 40, l = -20, c = 340 >> 2 = 85 and v = 170 + 40 + 20 = 230.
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
    // Both passes read all columns of row a, so out must not be the same memory as a: the second
    // pass would read results of the first.
    cfaColumns<T, true, EvenRow, Swap>(a, b, out, W, max);
    cfaColumns<T, false, EvenRow, Swap>(a, b, out, W, max);
}

template <typename T>
void convertCfa(const T* src, T* dst, uint32_t W, uint32_t H, int32_t max)
{
    // Smaller images leave dst untouched; the edge copies below reach back to column W - 3 and row
    // H - 4.
    if (W < 4 || H < 4)
        return;
    for (uint32_t i = 0; i + 2 < H; ++i) {
        const T* a = src + static_cast<size_t>(i) * W;
        const T* b = a + 2 * static_cast<size_t>(W);
        T* out = dst + static_cast<size_t>(i) * W;
        // The pattern repeats every four rows. Swap makes e come from the same kind of row each
        // time: for i = 0 it is taken from b, row 2, and for i = 2 from a, again row 2.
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
    // The last two rows have no row i + 2 to read, so they repeat the rows two above them. The
    // first two are replaced by the rows two below. A distance of two keeps even rows even and odd
    // rows odd.
    size_t row = static_cast<size_t>(W) * sizeof(T);
    std::memcpy(dst, dst + 2 * static_cast<size_t>(W), row);
    std::memcpy(dst + W, dst + 3 * static_cast<size_t>(W), row);
    std::memcpy(dst + static_cast<size_t>(H - 2) * W, dst + static_cast<size_t>(H - 4) * W, row);
    std::memcpy(dst + static_cast<size_t>(H - 1) * W, dst + static_cast<size_t>(H - 3) * W, row);
}

}  // namespace

void Yuv422ToRgb24(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height)
{
    // The count is in pairs of pixels, four input bytes each: 640 x 480 gives 153600. Widening
    // before the product keeps it from wrapping at 32 bits.
    Yuv422ToRgb24Run(in, out, static_cast<size_t>(width) * height / 2, false);
}

void Yuv422ToRgb24Alt(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height)
{
    Yuv422ToRgb24Run(in, out, static_cast<size_t>(width) * height / 2, true);
}

void Yuv422ToRgb24Scalar(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height, bool alt)
{
    Yuv422ToRgb24Run(in, out, static_cast<size_t>(width) * height / 2, alt, SimdPath::Plain);
}

void CropCopy(uint8_t* frame, uint32_t W, uint32_t H, uint32_t w, uint32_t h, uint32_t x0, uint32_t y0, uint32_t k,
              uint32_t trailer)
{
    // Refuse a crop that does not lie inside the frame: nothing moves.
    if (!frame || x0 > W || w > W - x0 || y0 > H || h > H - y0)
        return;
    // k is the number of bytes per pixel; the rows end up packed without gaps at the start of the
    // frame.
    size_t rowBytes = static_cast<size_t>(w) * k;
    uint8_t* dst = frame;
    // Rows must go top down: dst never gets ahead of src, so no row is overwritten before it is
    // moved. With W = 8, w = 4, x0 = 2, y0 = 1 and k = 1, offset 10 goes to 0 and then 18 to 4.
    for (uint32_t row = y0; row < y0 + h; ++row) {
        const uint8_t* src = frame + (static_cast<size_t>(x0) + static_cast<size_t>(W) * row) * k;
        if (dst != src)
            std::memmove(dst, src, rowBytes);
        dst += rowBytes;
    }
    if (trailer) {
        // The trailer sits right behind the full W x H frame and moves to right behind the last
        // cropped row. It has to go last, since its new place may lie over rows still to be read.
        const uint8_t* src = frame + static_cast<size_t>(W) * k * H;
        if (dst != src)
            std::memmove(dst, src, trailer);
    }
}

void Rotl4Samples16(uint16_t* samples, uint32_t width, uint32_t height)
{
    // Each sample's top four bits wrap round to the bottom, so no bit is lost: 0xABCD becomes
    // 0xBCDA.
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
    // Results are limited to the 12-bit range, although the samples are stored in 16 bits.
    convertCfa<uint16_t>(src, dst, W, H, 4095);
}
