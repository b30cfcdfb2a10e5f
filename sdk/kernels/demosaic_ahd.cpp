// The adaptive homogeneity-directed demosaic (method 3): a horizontal (H) and a vertical (V)
// interpolation of the frame, both converted to studio-range YCbCr; adaptive luminance and
// chroma thresholds per pixel; homogeneity maps that count the neighbours within them; per pixel
// the interpolation whose 3 x 3 neighbourhood is more homogeneous; then a median filter of the
// colour differences, in place and in raster order.
//
// This file holds the plain loops, which the vector forms (demosaic_ahd_simd_impl.h) match byte
// for byte, and the choice between them. In the plain loops the work images are top-down with
// 3 samples a pixel in the output's channel order, whatever the output's samples per pixel and
// row order; their two-pixel frame holds the border fill's values (so the neighbours that the
// interior steps read just outside the interior are defined), and the YCbCr images are
// converted over the whole frame for the same reason. Each step runs a row as soon as the rows
// it reads are done, so the rows it shares with the step before are still in the cache; the
// thresholds are used at once and never stored.
#include "sdk/kernels/demosaic_common.h"
#include "sdk/kernels/demosaic_ahd_paths.h"
#include "sdk/kernels/demosaic_methods.h"
#include "sdk/kernels/simd_path.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace {

using namespace demosaicdetail;

// Orders two values; written without a branch, since the order of colour differences is as good
// as random and a mispredicted branch costs more than the arithmetic.
inline void sort2(int32_t& a, int32_t& b)
{
    const int32_t x = a ^ b;
    const int32_t lo = b ^ (x & -static_cast<int32_t>(a < b));
    b = x ^ lo;
    a = lo;
}

// Mean of the middle two of eight values (v[3] and v[4] once sorted ascending), truncated toward
// zero: an odd-even merge network, unrolled so the values stay in registers.
inline int32_t middle8(int32_t v0, int32_t v1, int32_t v2, int32_t v3, int32_t v4, int32_t v5, int32_t v6, int32_t v7)
{
    sort2(v0, v1);
    sort2(v2, v3);
    sort2(v4, v5);
    sort2(v6, v7);
    sort2(v0, v2);
    sort2(v1, v3);
    sort2(v4, v6);
    sort2(v5, v7);
    sort2(v1, v2);
    sort2(v5, v6);
    sort2(v0, v4);
    sort2(v1, v5);
    sort2(v2, v6);
    sort2(v3, v7);
    sort2(v2, v4);
    sort2(v3, v5);
    sort2(v1, v2);
    sort2(v3, v4);
    sort2(v5, v6);
    return (v3 + v4) / 2;
}

// Mean of the middle two of four values, truncated toward zero.
inline int32_t middle4(int32_t a, int32_t b, int32_t c, int32_t d)
{
    sort2(a, b);
    sort2(c, d);
    sort2(a, c);
    sort2(b, d);
    sort2(b, c);
    return (b + c) / 2;
}

// Step 7, in place on the output in raster order: for a pixel with channels R, G, B and its
// eight neighbours n, red = G + the mean of the middle two of the eight (Rn - Gn), blue likewise
// from (Bn - Gn), green = (m1 + m2 + red + blue) / 2 with m1, m2 the means of the middle two of
// (Gn - Bn) and (Gn - Rn) over the four orthogonal neighbours; all clamped to 0..max. The
// neighbours above and to the left are already refined.
template <typename T, int kRed>
void refineRows(T* output, size_t stride, int width, int height, bool topDown, int spp, int32_t maxSample)
{
    constexpr int kBlue = 2 - kRed;
    const size_t s = static_cast<size_t>(spp);
    for (int y = 2; y < height - 2; ++y) {
        const T* up = outputRow(output, stride, y - 1, height, topDown);
        T* mid = outputRow(output, stride, y, height, topDown);
        const T* down = outputRow(output, stride, y + 1, height, topDown);
        for (int x = 2; x < width - 2; ++x) {
            // Above-left, above, above-right, left, right, below-left, below, below-right.
            const T* n[8] = {up + (x - 1) * s,  up + x * s,         up + (x + 1) * s, mid + (x - 1) * s,
                             mid + (x + 1) * s, down + (x - 1) * s, down + x * s,     down + (x + 1) * s};
            auto dr = [&](int k) { return int32_t{n[k][kRed]} - n[k][1]; };
            auto db = [&](int k) { return int32_t{n[k][kBlue]} - n[k][1]; };
            auto gb = [&](int k) { return int32_t{n[k][1]} - n[k][kBlue]; };
            auto gr = [&](int k) { return int32_t{n[k][1]} - n[k][kRed]; };
            T* px = mid + x * s;
            const int32_t g = px[1];
            const int32_t r = clampTo(g + middle8(dr(0), dr(1), dr(2), dr(3), dr(4), dr(5), dr(6), dr(7)), maxSample);
            const int32_t b = clampTo(g + middle8(db(0), db(1), db(2), db(3), db(4), db(5), db(6), db(7)), maxSample);
            const int32_t m1 = middle4(gb(1), gb(3), gb(4), gb(6));
            const int32_t m2 = middle4(gr(1), gr(3), gr(4), gr(6));
            px[kRed] = static_cast<T>(r);
            px[kBlue] = static_cast<T>(b);
            px[1] = static_cast<T>(clampTo((m1 + m2 + r + b) / 2, maxSample));
        }
    }
}

template <typename T>
struct AhdImages {
    T* h;        // H interpolation, 3 samples a pixel
    T* v;        // V interpolation
    T* yh;       // YCbCr of H
    T* yv;       // YCbCr of V
    uint8_t* homH;
    uint8_t* homV;
};

// The colour work images have the layout of a 3-sample output frame (rows padded), the maps one
// element per pixel.
template <typename T>
size_t ahdBytes(int width, int height)
{
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t image = strideOf<T>(width, 3) * static_cast<size_t>(height);
    return 4 * image * sizeof(T) + 2 * n;
}

template <typename T>
AhdImages<T> carve(uint8_t* base, int width, int height)
{
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t image = strideOf<T>(width, 3) * static_cast<size_t>(height);
    T* t = reinterpret_cast<T*>(base);
    AhdImages<T> im{};
    im.h = t;
    im.v = t + image;
    im.yh = t + 2 * image;
    im.yv = t + 3 * image;
    im.homH = reinterpret_cast<uint8_t*>(t + 4 * image);
    im.homV = im.homH + n;
    return im;
}

constexpr const double* kY = AhdYcc[0];
constexpr const double* kCb = AhdYcc[1];
constexpr const double* kCr = AhdYcc[2];

inline int32_t toSample(double v, int32_t maxSample)
{
    if (!(v > 0.0))
        return 0;
    if (v >= static_cast<double>(maxSample))
        return maxSample;
    return static_cast<int32_t>(v);
}

template <typename T>
inline void ycbcr(int32_t r, int32_t g, int32_t b, T* y, T* cb, T* cr, int32_t maxSample)
{
    const double k = static_cast<double>(maxSample / 255);
    *y = static_cast<T>(toSample(kY[0] * r + kY[1] * g + kY[2] * b + 16.0 * k, maxSample));
    *cb = static_cast<T>(toSample(kCb[0] * r + kCb[1] * g + kCb[2] * b + 128.0 * k, maxSample));
    *cr = static_cast<T>(toSample(kCr[0] * r + kCr[1] * g + kCr[2] * b + 128.0 * k, maxSample));
}

template <typename T>
void ycbcrBits(int32_t r, int32_t g, int32_t b, T* y, T* cb, T* cr, int bits)
{
    ycbcr<T>(r, g, b, y, cb, cr, maxSampleOf<T>(bits));
}

template <typename T, bool BGR>
class Ahd {
public:
    static constexpr int kRed = BGR ? 2 : 0;
    static constexpr int kBlue = 2 - kRed;

    Ahd(const AhdImages<T>& im, int pattern, const uint8_t channels[4][2][2], int width, int height, const T* raw,
        T* output, int bits, int spp, bool topDown)
        : im_(im), table_(channels[pattern]), channels_(channels), pattern_(pattern), w_(width), h_(height),
          raw_(raw), out_(output), bits_(bits), spp_(spp), topDown_(topDown), stride_(strideOf<T>(width, spp)),
          istride_(strideOf<T>(width, 3)), max_(maxSampleOf<T>(bits))
    {
    }

    // Steps 2 and 3 per image, steps 4 to 6 in one sweep (the thresholds of a pixel are used
    // only by its own homogeneity counts), each row as soon as the rows it reads are done.
    void run()
    {
        interpolate(im_.h, im_.yh, true);
        interpolate(im_.v, im_.yv, false);
        const size_t n = static_cast<size_t>(w_) * h_;
        std::memset(im_.homH, 0, n);
        std::memset(im_.homV, 0, n);
        for (int y = 2; y < h_ - 2; ++y) {
            homogeneityRow(y);
            if (y > 2)
                chooseRow(y - 1);
        }
        chooseRow(h_ - 3);
        refine();
    }

private:
    int own(int x, int y) const { return table_[x & 1][y & 1]; }
    int32_t s(int x, int y) const { return raw_[static_cast<size_t>(y) * w_ + x]; }
    size_t at(int x, int y) const { return static_cast<size_t>(y) * w_ + x; }
    // Sample offset of a pixel in the colour work images.
    size_t pix(int x, int y) const { return static_cast<size_t>(y) * istride_ + 3 * static_cast<size_t>(x); }
    T* outRow(int y) const { return outputRow(out_, stride_, y, h_, topDown_); }

    // Step 2: green along the image's direction (pass A), then red and blue from that image's
    // greens (pass B), one row behind pass A.
    void interpolate(T* img, T* ycc, bool horizontal)
    {
        runBorderFill(pattern_, channels_, raw_, img, w_, h_, bits_, 3, true);
        for (const int y : {0, 1, h_ - 2, h_ - 1})
            toYCbCr(img, ycc, y);
        const size_t step = horizontal ? 1 : static_cast<size_t>(w_);
        for (int y = 2; y < h_ - 2; ++y) {
            for (int x = 2; x < w_ - 2; ++x) {
                const T* p = raw_ + at(x, y);
                const int32_t g = own(x, y) == 1
                                      ? std::min(int32_t{p[0]}, max_)
                                      : clampTo(static_cast<int32_t>(p[-static_cast<ptrdiff_t>(step)] / 2 + p[step] / 2 +
                                                                     p[0] / 2) -
                                                    p[2 * step] / 4 - p[-2 * static_cast<ptrdiff_t>(step)] / 4,
                                                max_);
                img[pix(x, y) + 1] = static_cast<T>(g);
            }
            if (y > 2) {
                colours(img, y - 1);
                toYCbCr(img, ycc, y - 1);
            }
        }
        colours(img, h_ - 3);
        toYCbCr(img, ycc, h_ - 3);
    }

    void colours(T* img, int y)
    {
        auto G = [&](int x, int yy) -> int32_t { return img[pix(x, yy) + 1]; };
        for (int x = 2; x < w_ - 2; ++x) {
            T* px = img + pix(x, y);
            const int c = own(x, y);
            if (c > 2)
                continue;
            const int32_t g = px[1];
            if (c != 1) {
                const int32_t sum = (s(x - 1, y - 1) - G(x - 1, y - 1)) / 4 + (s(x + 1, y - 1) - G(x + 1, y - 1)) / 4 +
                                    (s(x - 1, y + 1) - G(x - 1, y + 1)) / 4 + (s(x + 1, y + 1) - G(x + 1, y + 1)) / 4;
                px[c] = static_cast<T>(std::min(s(x, y), max_));
                px[2 - c] = static_cast<T>(clampTo(g + sum, max_));
            } else {
                const int hc = own(x + 1, y);
                if (hc == 1 || hc > 2)
                    continue;
                const int32_t lr = g + (s(x - 1, y) - G(x - 1, y)) / 2 + (s(x + 1, y) - G(x + 1, y)) / 2;
                const int32_t ud = g + (s(x, y - 1) - G(x, y - 1)) / 2 + (s(x, y + 1) - G(x, y + 1)) / 2;
                px[hc] = static_cast<T>(clampTo(lr, max_));
                px[2 - hc] = static_cast<T>(clampTo(ud, max_));
            }
        }
    }

    // Step 3 on one whole row (the frame's rows and columns too).
    void toYCbCr(const T* img, T* ycc, int y) const
    {
        for (int x = 0; x < w_; ++x) {
            const T* px = img + pix(x, y);
            T* q = ycc + pix(x, y);
            ycbcr<T>(px[kRed], px[1], px[kBlue], q, q + 1, q + 2, max_);
        }
    }

    // Squared chroma distances: 8-bit samples fit 32 bits, 16-bit ones need 64.
    using Wide = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;

    static Wide chroma(const T* a, const T* b)
    {
        const Wide dcb = Wide{a[1]} - b[1];
        const Wide dcr = Wide{a[2]} - b[2];
        return dcb * dcb + dcr * dcr;
    }

    // Steps 4 and 5 on one row: the pixel's thresholds, then the neighbours (below, right,
    // itself, left, above) within them in each image.
    void homogeneityRow(int y)
    {
        const ptrdiff_t w = static_cast<ptrdiff_t>(istride_);
        const ptrdiff_t offsets[5] = {w, 3, 0, -3, -w};
        for (int x = 2; x < w_ - 2; ++x) {
            const size_t i = at(x, y);
            const T* yv = im_.yv + pix(x, y);
            const T* yh = im_.yh + pix(x, y);
            const int32_t lv = std::max(std::abs(int32_t{yv[-w]} - yv[0]), std::abs(int32_t{yv[w]} - yv[0]));
            const int32_t lh = std::max(std::abs(int32_t{yh[-3]} - yh[0]), std::abs(int32_t{yh[3]} - yh[0]));
            const int32_t epsL = std::min(lv, lh);
            const Wide dv = std::max(chroma(yv - w, yv), chroma(yv + w, yv));
            const Wide dh = std::max(chroma(yh - 3, yh), chroma(yh + 3, yh));
            const Wide root = std::min<Wide>(static_cast<Wide>(std::sqrt(static_cast<double>(std::min(dv, dh)))), max_);
            const Wide epsC = root * root;
            auto count = [&](const T* p) {
                uint8_t hits = 0;
                for (const ptrdiff_t o : offsets) {
                    const T* q = p + o;
                    hits += std::abs(int32_t{q[0]} - p[0]) <= epsL && chroma(q, p) <= epsC;
                }
                return hits;
            };
            im_.homH[i] = count(yh);
            im_.homV[i] = count(yv);
        }
    }

    // Step 6 on one row.
    void chooseRow(int y)
    {
        const size_t w = static_cast<size_t>(w_);
        T* out = outRow(y);
        for (int x = 2; x < w_ - 2; ++x) {
            const size_t i = at(x, y);
            int sh = 0, sv = 0;
            for (const size_t r : {i - w, i, i + w})
                for (const size_t c : {r - 1, r, r + 1}) {
                    sh += im_.homH[c];
                    sv += im_.homV[c];
                }
            const T* src = (sh > sv ? im_.h : im_.v) + pix(x, y);
            T* px = out + static_cast<size_t>(x) * spp_;
            px[0] = src[0];
            px[1] = src[1];
            px[2] = src[2];
        }
    }

    void refine() { refineRows<T, kRed>(out_, stride_, w_, h_, topDown_, spp_, max_); }

    AhdImages<T> im_;
    const uint8_t (*table_)[2];
    const uint8_t (*channels_)[2][2];
    int pattern_, w_, h_;
    const T* raw_;
    T* out_;
    int bits_, spp_;
    bool topDown_;
    size_t stride_;
    size_t istride_;  // row length of the colour work images, in samples
    int32_t max_;
};

// Whether a vector form takes the frame: a path with vectors, a frame at least one vector step
// wide (and, in 16-bit lanes, narrow enough for their column numbers), and a pattern whose rows
// each hold green at one column parity and red or blue at the other.
template <typename T>
int vectorRegisterBytes(SimdPath path, int pattern, const uint8_t channels[4][2][2], int width)
{
    if (path == SimdPath::Plain)
        return 0;
    const int bytes = path == SimdPath::Avx512                              ? 64
                      : path == SimdPath::Avx2 && AhdFormAvailable(path) ? 32
                                                                         : 16;
    const int lanes = bytes / (sizeof(T) == 1 ? 2 : 4);
    if (width < lanes + 4 || (sizeof(T) == 1 && width > 30000) || !bayerTable(channels[pattern]))
        return 0;
    return bytes;
}

template <typename T, bool BGR>
void demosaicAhd(DemosaicAhdWork& work, int pattern, const uint8_t channels[4][2][2], int width, int height,
                 const T* raw, T* output, int bits, int samplesPerPixel, bool topDown, SimdPath path)
{
    if (!argumentsValid(pattern, width, height, samplesPerPixel, raw, output))
        return;
    if (width < 5 || height < 5) {
        runBorderFill(pattern, channels, raw, output, width, height, bits, samplesPerPixel, topDown);
        return;
    }
    const int vectorBytes = vectorRegisterBytes<T>(path, pattern, channels, width);
    const bool room = vectorBytes ? work.reserve(AhdVectorBytes(width, sizeof(T), vectorBytes))
                                  : work.prepare(width, height, sizeof(T));
    if (!room) {
        Demosaic(DEMOSAIC_BILINEAR, nullptr, pattern, channels, width, height, raw, output, bits, samplesPerPixel,
                 topDown, BGR);
        return;
    }
    runBorderFill(pattern, channels, raw, output, width, height, bits, samplesPerPixel, topDown);
    if (vectorBytes) {
        uint8_t* aligned = work.data() + (-reinterpret_cast<uintptr_t>(work.data()) & 63);
        const AhdVectorArgs<T> args{pattern, channels, width, height, raw, output, bits, samplesPerPixel, topDown,
                                    BGR ? 2 : 0, strideOf<T>(width, samplesPerPixel), maxSampleOf<T>(bits),
                                    &ycbcrBits<T>};
        if constexpr (sizeof(T) == 1)
            (vectorBytes == 64   ? demosaicsimd::AhdAvx512_8
             : vectorBytes == 32 ? demosaicsimd::AhdAvx2_8
                                 : demosaicsimd::AhdSse41_8)(aligned, args);
        else
            (vectorBytes == 64   ? demosaicsimd::AhdAvx512_16
             : vectorBytes == 32 ? demosaicsimd::AhdAvx2_16
                                 : demosaicsimd::AhdSse41_16)(aligned, args);
        return;
    }
    Ahd<T, BGR>(carve<T>(work.data(), width, height), pattern, channels, width, height, raw, output, bits,
                samplesPerPixel, topDown)
        .run();
}

}  // namespace

bool AhdFormAvailable(SimdPath path)
{
    if (!SimdPathAvailable(path))
        return false;
    if (path != SimdPath::Avx2)
        return true;
#if defined(__x86_64__) || defined(__i386__)
    static const bool fma = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("fma") != 0;
    }();
    return fma;
#else
    return false;
#endif
}

bool DemosaicAhdWork::prepare(int width, int height, size_t sampleBytes)
{
    if (width <= 0 || height <= 0)
        return false;
    return reserve(sampleBytes == 1 ? ahdBytes<uint8_t>(width, height) : ahdBytes<uint16_t>(width, height));
}

bool DemosaicAhdWork::reserve(size_t need)
{
    if (need <= size_)
        return true;
    data_.reset(new (std::nothrow) uint8_t[need]);
    size_ = data_ ? need : 0;
    return data_ != nullptr;
}

void RgbToYCbCr8(int32_t r, int32_t g, int32_t b, uint8_t* y, uint8_t* cb, uint8_t* cr, int bits)
{
    ycbcr<uint8_t>(r, g, b, y, cb, cr, maxSampleOf<uint8_t>(bits));
}

void RgbToYCbCr16(int32_t r, int32_t g, int32_t b, uint16_t* y, uint16_t* cb, uint16_t* cr, int bits)
{
    ycbcr<uint16_t>(r, g, b, y, cb, cr, maxSampleOf<uint16_t>(bits));
}

void DemosaicAhdOnPath8(SimdPath path, DemosaicAhdWork& work, int pattern, const uint8_t channels[4][2][2], int width,
                        int height, const uint8_t* raw, uint8_t* output, int bits, int samplesPerPixel, bool topDown,
                        bool bgr)
{
    if (bgr)
        demosaicAhd<uint8_t, true>(work, pattern, channels, width, height, raw, output, bits, samplesPerPixel, topDown,
                                   path);
    else
        demosaicAhd<uint8_t, false>(work, pattern, channels, width, height, raw, output, bits, samplesPerPixel, topDown,
                                    path);
}

void DemosaicAhdOnPath16(SimdPath path, DemosaicAhdWork& work, int pattern, const uint8_t channels[4][2][2],
                         int width, int height, const uint16_t* raw, uint16_t* output, int bits, int samplesPerPixel,
                         bool topDown, bool bgr)
{
    if (bgr)
        demosaicAhd<uint16_t, true>(work, pattern, channels, width, height, raw, output, bits, samplesPerPixel,
                                    topDown, path);
    else
        demosaicAhd<uint16_t, false>(work, pattern, channels, width, height, raw, output, bits, samplesPerPixel,
                                     topDown, path);
}
