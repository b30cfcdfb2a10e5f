// Per-pixel colour stages after the demosaic: vignetting, the colour stage (matrix, hue,
// saturation, tone, grey rendering), the monochrome tone table, the level range and the
// tone-mapping curve. Each works in place on rows of the output layout and reads tables that
// were built completely before the frame started.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/cpu_features.h"

#include "sdk/core/startup.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/pipeline.h"
#include "sdk/pipeline/pl_colour.h"
#include "sdk/pipeline/pl_stages.h"

void PlColourStateDeleter::operator()(PlColourState* s) const { delete s; }

PlColourState* PL_ColourStateOf(PlContext* c)
{
    // The first table build runs in PL_New, before any frame or setter can reach the context.
    if (!c->colour)
        c->colour.reset(new PlColourState);
    return c->colour.get();
}

namespace {

template <typename T>
size_t strideOf(int width, int bpp)
{
    return sizeof(T) == 1 ? PL_Stride8(width, bpp) : PL_Stride16(width, bpp);
}

template <typename T>
T clampSample(double v, double max)
{
    if (!(v > 0))
        return 0;
    return v > max ? static_cast<T>(max) : static_cast<T>(v);
}

// Largest gain a vignetting entry may take: past it every sample saturates anyway, and the
// cosine of the angle can reach zero.
constexpr double kVignetGainMax = 65536.0;

double vignetGain(int i, int count, double amount, double midPoint)
{
    const double angle = std::max(0.0, i - count * midPoint) / count * amount;
    const double c = std::cos(angle);
    const double c4 = c * c * c * c;
    double g = amount >= 0 ? (c4 > 0 ? 1.0 / c4 : kVignetGainMax) : c4;
    if (!std::isfinite(g) || g > kVignetGainMax)
        g = kVignetGainMax;
    return std::max(0.0, g);
}

template <typename T, int Bpp, bool Bgr>
void vignetRows(T* band, int width, int rows, const int32_t* radius, const double* gain, int bits)
{
    const double max = static_cast<double>((1 << bits) - 1);
    const size_t stride = strideOf<T>(width, Bpp);
    constexpr int ri = Bgr ? 2 : 0, bi = Bgr ? 0 : 2;
    for (int y = 0; y < rows; ++y) {
        T* p = band + stride * y;
        const int32_t* rr = radius + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x, p += Bpp) {
            const double k = gain[rr[x]];
            const double R = p[ri], G = p[1], B = p[bi];
            const double kr = 0.29901792 * k, kg = 0.58697404 * k, kb = 0.11399476 * k, ko = 18.6304 * k;
            const double r2 = (kr + 0.70096) * R + (kg - 0.58701) * G + (kb - 0.11395) * B + ko - 18.634;
            const double g2 = (kr - 0.299) * R + (kg + 0.41304) * G + (kb - 0.11403) * B + ko - 18.639;
            const double b2 = (kr - 0.29895) * R + (kg - 0.58701) * G + (kb + 0.88595) * B + ko - 18.635;
            p[ri] = clampSample<T>(r2, max);
            p[1] = clampSample<T>(g2, max);
            p[bi] = clampSample<T>(b2, max);
        }
    }
}

// ---- Colour stage members ----

// Entry j of product table k is j x coef[k] exactly, so the sums are formed by multiplying: the
// same integers as nine lookups, and the loop stays in registers.
template <typename T, int Bpp, bool Bgr, bool Tone>
void colourMatrix(const int32_t* coef, const T* tone, int max, T* band, int width, int rows)
{
    const size_t stride = strideOf<T>(width, Bpp);
    constexpr int ri = Bgr ? 2 : 0, bi = Bgr ? 0 : 2;
    const int32_t c0 = coef[0], c1 = coef[1], c2 = coef[2], c3 = coef[3], c4 = coef[4], c5 = coef[5], c6 = coef[6],
                  c7 = coef[7], c8 = coef[8];
    // A negative sum shifts to a negative value, so clamping after the shift gives 0 for it.
    auto fin = [max, tone](int32_t s) -> T {
        const int v = std::min(std::max(s >> 14, 0), max);
        if constexpr (Tone)
            return tone[v];
        else
            return static_cast<T>(v);
    };
    for (int y = 0; y < rows; ++y) {
        T* __restrict p = band + stride * y;
        for (int x = 0; x < width; ++x, p += Bpp) {
            const int32_t R = p[ri], G = p[1], B = p[bi];
            const int32_t sr = static_cast<int32_t>(static_cast<uint32_t>(c0 * R) + static_cast<uint32_t>(c1 * G) +
                                                    static_cast<uint32_t>(c2 * B));
            const int32_t sg = static_cast<int32_t>(static_cast<uint32_t>(c3 * R) + static_cast<uint32_t>(c4 * G) +
                                                    static_cast<uint32_t>(c5 * B));
            const int32_t sb = static_cast<int32_t>(static_cast<uint32_t>(c6 * R) + static_cast<uint32_t>(c7 * G) +
                                                    static_cast<uint32_t>(c8 * B));
            p[ri] = fin(sr);
            p[1] = fin(sg);
            p[bi] = fin(sb);
        }
    }
}

// One output channel of eight pixels: (c0 R + c1 G + c2 B) >> 14 clamped to 0..255.
__attribute__((target("avx2"), always_inline)) inline __m256i matrixRowAvx2(const __m256i* c, __m256i R, __m256i G,
                                                                            __m256i B, __m256i zero, __m256i top)
{
    const __m256i s = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(c[0], R), _mm256_mullo_epi32(c[1], G)),
                                       _mm256_mullo_epi32(c[2], B));
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(s, 14), zero), top);
}

// The 8-bit three-sample matrix without the tone table, eight pixels at a time in 256-bit lanes:
// the samples are gathered into lanes, the same integer sums are formed, clamped and scattered
// back. The tail runs the plain loop.
__attribute__((target("avx2"))) void colourMatrix8x3Avx2(const int32_t* coef, uint8_t* band, int width, int rows,
                                                         bool bgr)
{
    const size_t stride = PL_Stride8(width, 3);
    const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    __m256i c[9];
    for (int k = 0; k < 9; ++k)
        c[k] = _mm256_set1_epi32(coef[k]);
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
    alignas(32) int32_t r[8], g[8], b[8], o0[8], o1[8], o2[8];
    for (int y = 0; y < rows; ++y) {
        uint8_t* row = band + stride * y;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            uint8_t* p = row + 3 * x;
            for (int i = 0; i < 8; ++i) {
                r[i] = p[3 * i + ri];
                g[i] = p[3 * i + 1];
                b[i] = p[3 * i + bi];
            }
            const __m256i R = _mm256_load_si256(reinterpret_cast<const __m256i*>(r));
            const __m256i G = _mm256_load_si256(reinterpret_cast<const __m256i*>(g));
            const __m256i B = _mm256_load_si256(reinterpret_cast<const __m256i*>(b));
            _mm256_store_si256(reinterpret_cast<__m256i*>(o0), matrixRowAvx2(c, R, G, B, zero, top));
            _mm256_store_si256(reinterpret_cast<__m256i*>(o1), matrixRowAvx2(c + 3, R, G, B, zero, top));
            _mm256_store_si256(reinterpret_cast<__m256i*>(o2), matrixRowAvx2(c + 6, R, G, B, zero, top));
            for (int i = 0; i < 8; ++i) {
                p[3 * i + ri] = static_cast<uint8_t>(o0[i]);
                p[3 * i + 1] = static_cast<uint8_t>(o1[i]);
                p[3 * i + bi] = static_cast<uint8_t>(o2[i]);
            }
        }
        if (x < width) {
            if (bgr)
                colourMatrix<uint8_t, 3, true, false>(coef, nullptr, 255, row + 3 * x, width - x, 1);
            else
                colourMatrix<uint8_t, 3, false, false>(coef, nullptr, 255, row + 3 * x, width - x, 1);
        }
    }
}

template <typename T, int Bpp>
void toneAll(const T* tone, T* band, int width, int rows)
{
    const size_t stride = strideOf<T>(width, Bpp);
    for (int y = 0; y < rows; ++y) {
        T* p = band + stride * y;
        for (int x = 0; x < width; ++x, p += Bpp) {
            p[0] = tone[p[0]];
            p[1] = tone[p[1]];
            p[2] = tone[p[2]];
        }
    }
}

// Grey rendering: Y from the luma tables, optionally scaled by the first row of the hue/saturation
// matrix, then through the tone table (or written as it is).
template <typename T, int Bpp, bool Bgr>
void grayRows(const PlColourArgs& a, const T* tone, bool scale, double rowSum, T* band, int width, int rows)
{
    const size_t stride = strideOf<T>(width, Bpp);
    constexpr int ri = Bgr ? 2 : 0, bi = Bgr ? 0 : 2;
    const double max = static_cast<double>((1 << a.bits) - 1);
    const int imax = (1 << a.bits) - 1;
    for (int y = 0; y < rows; ++y) {
        T* p = band + stride * y;
        for (int x = 0; x < width; ++x, p += Bpp) {
            const double yd = a.lumaR[p[ri]] + a.lumaG[p[1]] + a.lumaB[p[bi]];
            const int Y = static_cast<int>(yd);
            int v;
            if (scale)
                v = clampSample<int>(Y * rowSum, max);
            else
                v = std::min(Y, imax);
            const T out = tone ? tone[v] : static_cast<T>(v);
            p[0] = p[1] = p[2] = out;
        }
    }
}

template <typename T, int Bpp, bool Bgr>
void colourStage(const PlColourArgs& a, const PlToneSet& t, T* band, int width, int rows)
{
    const T* tone;
    if constexpr (sizeof(T) == 1)
        tone = t.tone8.data();
    else
        tone = t.tone16.data();
    const int max = (1 << a.bits) - 1;
    const bool hueSat = a.hue != 0 || a.saturation != 128;
    if (a.isp) {
        if (a.noIspGamma) {
            if (a.mono)
                grayRows<T, Bpp, Bgr>(a, tone, false, 0, band, width, rows);
            else
                toneAll<T, Bpp>(tone, band, width, rows);
        } else if (a.mono) {
            grayRows<T, Bpp, Bgr>(a, nullptr, false, 0, band, width, rows);
        }
        return;
    }
    if (a.mono) {
        grayRows<T, Bpp, Bgr>(a, tone, hueSat, t.hsb[0] + t.hsb[1] + t.hsb[2], band, width, rows);
        return;
    }
    if (t.toneIdentity) {
        if (!a.matrixEnabled && !hueSat)
            return;
        if constexpr (sizeof(T) == 1 && Bpp == 3) {
            if (a.simd) {
                colourMatrix8x3Avx2(t.coef, band, width, rows, Bgr);
                return;
            }
        }
        colourMatrix<T, Bpp, Bgr, false>(t.coef, tone, max, band, width, rows);
        return;
    }
    if (a.matrixEnabled || hueSat) {
        colourMatrix<T, Bpp, Bgr, true>(t.coef, tone, max, band, width, rows);
        return;
    }
    toneAll<T, Bpp>(tone, band, width, rows);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

int PL_VignetCount(int width, int height)
{
    return static_cast<int>(std::sqrt((width / 2.0) * (width / 2.0) + (height / 2.0) * (height / 2.0)) + 0.5);
}

void PL_VignetTable(int width, int height, double amount, double midPoint, PlVignetTables& t)
{
    t.width = width;
    t.height = height;
    t.count = std::max(1, PL_VignetCount(width, height));
    t.radius.resize(static_cast<size_t>(width) * height);
    const int cx = width / 2, cy = height / 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double dy = cy - y, dx = cx - x;
            // A corner pixel can reach `count`: the table has one entry more for it.
            t.radius[static_cast<size_t>(y) * width + x] =
                std::min(static_cast<int>(std::sqrt(dy * dy + dx * dx)), t.count);
        }
    t.gain.resize(static_cast<size_t>(t.count) + 1);
    for (int i = 0; i <= t.count; ++i)
        t.gain[i] = vignetGain(i, t.count, amount, midPoint);
}

template <typename T>
void PL_VignetApply(T* band, int width, int rows, int bpp, const int32_t* radius, const double* gain, int bits,
                    bool bgr)
{
    if (bpp == 3)
        bgr ? vignetRows<T, 3, true>(band, width, rows, radius, gain, bits)
            : vignetRows<T, 3, false>(band, width, rows, radius, gain, bits);
    else if (bpp == 4)
        bgr ? vignetRows<T, 4, true>(band, width, rows, radius, gain, bits)
            : vignetRows<T, 4, false>(band, width, rows, radius, gain, bits);
}
template void PL_VignetApply<uint8_t>(uint8_t*, int, int, int, const int32_t*, const double*, int, bool);
template void PL_VignetApply<uint16_t>(uint16_t*, int, int, int, const int32_t*, const double*, int, bool);

template <typename T>
void PL_ColorStage(const PlColourArgs& a, const PlToneSet& t, T* band, int width, int rows)
{
    if (!a.matrixSwitch || !band || width <= 0 || rows <= 0)
        return;
    if (a.bpp == 3)
        a.bgr ? colourStage<T, 3, true>(a, t, band, width, rows) : colourStage<T, 3, false>(a, t, band, width, rows);
    else if (a.bpp == 4)
        a.bgr ? colourStage<T, 4, true>(a, t, band, width, rows) : colourStage<T, 4, false>(a, t, band, width, rows);
}
template void PL_ColorStage<uint8_t>(const PlColourArgs&, const PlToneSet&, uint8_t*, int, int);
template void PL_ColorStage<uint16_t>(const PlColourArgs&, const PlToneSet&, uint16_t*, int, int);

template <typename T>
void PL_MonoToneTable(const T* tone, int width, int rows, T* frame, int bpp)
{
    const size_t stride = strideOf<T>(width, bpp);
    for (int y = 0; y < rows; ++y) {
        T* p = frame + stride * y;
        if (bpp == 1) {
            for (int x = 0; x < width; ++x)
                p[x] = tone[p[x]];
        } else {
            for (int x = 0; x < width; ++x, p += bpp)
                p[0] = p[1] = p[2] = tone[p[0]];
        }
    }
}
template void PL_MonoToneTable<uint8_t>(const uint8_t*, int, int, uint8_t*, int);
template void PL_MonoToneTable<uint16_t>(const uint16_t*, int, int, uint16_t*, int);

template <typename T>
void PL_LevelRangeApply(bool gray, const T* const lut[4], int width, int rows, T* band, int bpp, bool bgr)
{
    const size_t stride = strideOf<T>(width, bpp);
    const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    for (int y = 0; y < rows; ++y) {
        T* p = band + stride * y;
        if (bpp == 1) {
            for (int x = 0; x < width; ++x)
                p[x] = lut[0][p[x]];
            continue;
        }
        for (int x = 0; x < width; ++x, p += bpp) {
            if (gray) {
                p[0] = p[1] = p[2] = lut[0][p[0]];
            } else {
                p[ri] = lut[1][p[ri]];
                p[1] = lut[2][p[1]];
                p[bi] = lut[3][p[bi]];
            }
        }
    }
}
template void PL_LevelRangeApply<uint8_t>(bool, const uint8_t* const[4], int, int, uint8_t*, int, bool);
template void PL_LevelRangeApply<uint16_t>(bool, const uint16_t* const[4], int, int, uint16_t*, int, bool);

template <typename T>
void PL_ToneMapApply(const T* table, int width, int rows, T* band, int bpp)
{
    const size_t stride = strideOf<T>(width, bpp);
    const int n = std::min(bpp, 3);
    for (int y = 0; y < rows; ++y) {
        T* p = band + stride * y;
        for (int x = 0; x < width; ++x, p += bpp)
            for (int k = 0; k < n; ++k)
                p[k] = table[p[k]];
    }
}
template void PL_ToneMapApply<uint8_t>(const uint8_t*, int, int, uint8_t*, int);
template void PL_ToneMapApply<uint16_t>(const uint16_t*, int, int, uint16_t*, int);

// ---------------------------------------------------------------------------------------------
// Stage entry points of the frame drivers

namespace {

template <typename T>
int bitsOf(const PlContext* c)
{
    return sizeof(T) == 1 ? 8 : c->outBits;
}

PlColourArgs argsOf(PlContext* c, bool mono, int bits)
{
    PlColourArgs a;
    const PlSettings& s = c->settings;
    a.mono = mono;
    a.isp = PL_ModelHas(c, FLAG_ISP);
    a.noIspGamma = c->noIspGamma != 0;
    a.matrixEnabled = c->matrixEnabled != 0;
    a.bgr = c->bgrOrder != 0;
    a.matrixSwitch = g_PipelineMatrix;
    a.hue = s.hue;
    a.saturation = s.saturation;
    a.brightness = s.brightness;
    a.contrast = s.contrast;
    a.gamma = s.gamma;
    a.bits = bits;
    a.bpp = c->bytesPerPixel;
    a.simd = c->simdEnabled != 0 && g_CpuAVX2;
    a.lumaR = c->lumaR.get();
    a.lumaG = c->lumaG.get();
    a.lumaB = c->lumaB.get();
    return a;
}

// The frame's pinned set, or the current one outside a frame driver.
std::shared_ptr<const PlToneSet> tonesOf(PlContext* c)
{
    PlColourState* st = PL_ColourStateOf(c);
    return st->frameTones ? st->frameTones : st->tones.load();
}

template <typename T>
const T* toneOf(const PlToneSet& t)
{
    if constexpr (sizeof(T) == 1)
        return t.tone8.data();
    else
        return t.tone16.data();
}

}  // namespace

namespace plstage {

void PinFrameTables(PlContext* c)
{
    if (c) {
        PlColourState* st = PL_ColourStateOf(c);
        st->frameTones = st->tones.load();
    }
}

void BuildVignetTables(PlContext* c, int width, int height)
{
    if (!c || width <= 0 || height <= 0)
        return;
    auto t = std::make_shared<PlVignetTables>();
    PL_VignetTable(width, height, c->settings.vignetAmount, c->settings.vignetMidPoint, *t);
    PL_ColourStateOf(c)->vignet.store(std::move(t));
}

template <typename T>
void VignetApply(PlContext* c, T* band, int width, int rows, int firstRow)
{
    std::shared_ptr<const PlVignetTables> t = PL_ColourStateOf(c)->vignet.load();
    // Binned or cropped frames do not match the tables: they are left as they are.
    if (!t || t->width != width || firstRow < 0 || firstRow + rows > t->height)
        return;
    PL_VignetApply<T>(band, width, rows, c->bytesPerPixel, t->radius.data() + static_cast<size_t>(firstRow) * width,
                      t->gain.data(), bitsOf<T>(c), c->bgrOrder != 0);
}

template <typename T>
void VignetApplyFrame(PlContext* c, T* frame, int width, int height)
{
    PlVignetTables t;
    PL_VignetTable(width, height, c->settings.vignetAmount, c->settings.vignetMidPoint, t);
    PL_VignetApply<T>(frame, width, height, c->bytesPerPixel, t.radius.data(), t.gain.data(), bitsOf<T>(c),
                      c->bgrOrder != 0);
}

template <typename T>
void ColourStage(PlContext* c, T* band, int width, int rows, bool mono)
{
    std::shared_ptr<const PlToneSet> t = tonesOf(c);
    if (!t || t->bits != bitsOf<T>(c))
        return;
    PL_ColorStage<T>(argsOf(c, mono, bitsOf<T>(c)), *t, band, width, rows);
}

template <typename T>
void LevelRangeApply(PlContext* c, T* band, int width, int rows, bool mono)
{
    std::shared_ptr<const PlToneSet> t = tonesOf(c);
    if (!t)
        return;
    const T* lut[4];
    for (int k = 0; k < 4; ++k) {
        if constexpr (sizeof(T) == 1)
            lut[k] = t->level8.data() + k * 256;
        else
            lut[k] = t->level16.data() + static_cast<size_t>(k) * 65536;
    }
    if (!lut[0] || (sizeof(T) == 1 ? t->level8.empty() : t->level16.empty()))
        return;
    PL_LevelRangeApply<T>(mono, lut, width, rows, band, c->bytesPerPixel, c->bgrOrder != 0);
}

template <typename T>
bool ToneMapChosen(const PlContext* c)
{
    return PL_ToneMapTableFor(const_cast<PlContext*>(c), bitsOf<T>(c), c->framePlFlags) != nullptr;
}

template <typename T>
void ToneMapApply(PlContext* c, T* band, int width, int rows)
{
    const T* table = static_cast<const T*>(PL_ToneMapTableFor(c, bitsOf<T>(c), c->framePlFlags));
    if (table)
        PL_ToneMapApply<T>(table, width, rows, band, c->bytesPerPixel);
}

template <typename T>
void MonoToneApply(PlContext* c, T* frame, int width, int height)
{
    std::shared_ptr<const PlToneSet> t = tonesOf(c);
    if (!t || t->bits != bitsOf<T>(c))
        return;
    PL_MonoToneTable<T>(toneOf<T>(*t), width, height, frame, c->bytesPerPixel);
}

#define QV_COLOUR_STAGES(T)                                                  \
    template void VignetApply<T>(PlContext*, T*, int, int, int);             \
    template void VignetApplyFrame<T>(PlContext*, T*, int, int);             \
    template void ColourStage<T>(PlContext*, T*, int, int, bool);            \
    template void LevelRangeApply<T>(PlContext*, T*, int, int, bool);        \
    template bool ToneMapChosen<T>(const PlContext*);                        \
    template void ToneMapApply<T>(PlContext*, T*, int, int);                 \
    template void MonoToneApply<T>(PlContext*, T*, int, int);
QV_COLOUR_STAGES(uint8_t)
QV_COLOUR_STAGES(uint16_t)
#undef QV_COLOUR_STAGES

}  // namespace plstage
