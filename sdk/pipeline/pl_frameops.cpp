// Frame operations shared by the drivers: resize from the sensor frame to the delivered size,
// the 16-to-8 shift, the trailer histogram, the raw Bayer stages (black offsets, white-balance
// tables), the monochrome output layout and the Y/R/G/B histograms.
#include <algorithm>
#include <cstring>

#include "sdk/kernels/kernels.h"
#include "sdk/pipeline/pipeline.h"
#include "sdk/kernels/pixel_convert.h"
#include "sdk/kernels/pixel_ops.h"

namespace {

// Byte offset of the trailer's histogram-valid flag and the size of the count block.
constexpr size_t kTrailerFlagOffset = 2064;
// FourCC "YYYY" handed to the demosaic hook for a monochrome frame.
constexpr uint32_t kFourCCGrey = 0x59595959u;

// Row (r) and column (c) parity of each colour in a pattern: red, blue, green 1, green 2.
struct Sites {
    int rx, ry, bx, by, g1x, g1y, g2x, g2y;
};

bool sitesOf(int pattern, Sites& s)
{
    switch (pattern) {
    case 0: s = {1, 0, 0, 1, 0, 0, 1, 1}; return true;  // G R / B G
    case 1: s = {0, 0, 1, 1, 1, 0, 0, 1}; return true;  // R G / G B
    case 2: s = {1, 1, 0, 0, 1, 0, 0, 1}; return true;  // B G / G R
    case 3: s = {0, 1, 1, 0, 0, 0, 1, 1}; return true;  // G B / R G
    default: return false;
    }
}

// Runs `opEven` on the even columns and `opOdd` on the odd columns of every row of one parity.
// Both sites of a row are handled in one pass, pixel pairs at a time, so the loop stays over
// contiguous memory (and vectorises where the operation allows).
template <typename T, typename OpEven, typename OpOdd>
void forRows(T* frame, int width, int height, int y0, OpEven opEven, OpOdd opOdd)
{
    const int pairs = width / 2;
    for (int y = y0; y < height; y += 2) {
        T* row = frame + static_cast<size_t>(y) * width;
        for (int i = 0; i < pairs; ++i) {
            row[2 * i] = opEven(row[2 * i]);
            row[2 * i + 1] = opOdd(row[2 * i + 1]);
        }
        if (width & 1)
            row[width - 1] = opEven(row[width - 1]);
    }
}

// The colour of each column parity in rows of each parity: 0 red, 1 green, 2 blue.
struct RowColours {
    int even[2];  // [row parity] colour of the even columns
    int odd[2];   // [row parity] colour of the odd columns
};

RowColours rowColours(const Sites& s)
{
    RowColours rc{};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            const int colour = (s.rx == x && s.ry == y) ? 0 : (s.bx == x && s.by == y) ? 2 : 1;
            (x == 0 ? rc.even : rc.odd)[y] = colour;
        }
    }
    return rc;
}

template <typename T>
void blackOffsetBayer(int pattern, const uint16_t offsets[3], int width, int height, T* frame)
{
    Sites s;
    if (!frame || width <= 0 || height <= 0 || !sitesOf(pattern, s))
        return;
    const T mask = static_cast<T>(~T{0});
    const T off[3] = {static_cast<T>(offsets[0] & mask), static_cast<T>(offsets[1] & mask),
                      static_cast<T>(offsets[2] & mask)};
    auto sub = [](T o) { return [o](T v) { return v > o ? static_cast<T>(v - o) : T{0}; }; };
    const RowColours rc = rowColours(s);
    for (int y = 0; y < 2; ++y)
        forRows(frame, width, height, y, sub(off[rc.even[y]]), sub(off[rc.odd[y]]));
}

template <typename T>
void wbTableBayer(int pattern, const T* r, const T* g, const T* b, int width, int height, T* frame)
{
    Sites s;
    if (!frame || !r || !g || !b || width <= 0 || height <= 0 || !sitesOf(pattern, s))
        return;
    const T* tables[3] = {r, g, b};
    auto lut = [](const T* t) { return [t](T v) { return t[v]; }; };
    const RowColours rc = rowColours(s);
    for (int y = 0; y < 2; ++y)
        forRows(frame, width, height, y, lut(tables[rc.even[y]]), lut(tables[rc.odd[y]]));
}

template <typename T>
size_t strideOf(int width, int spp)
{
    return sizeof(T) == 1 ? PL_Stride8(width, spp) : PL_Stride16(width, spp);
}

template <typename T>
void monoToOutput(PlContext* c, int width, int height, const T* raw, T* out)
{
    if (!c || !raw || !out || width <= 0 || height <= 0)
        return;
    if (c->demosaic->call(kFourCCGrey, width, height, static_cast<const void*>(raw), static_cast<void*>(out),
                          static_cast<unsigned char>(c->outBits)))
        return;
    const int spp = c->bytesPerPixel;
    const size_t stride = strideOf<T>(width, spp);
    const SimdPath path = c->simdEnabled ? ChosenKernelPath() : SimdPath::Plain;
    auto widen = [path](const T* src, T* dst, size_t n) {
        if (path == SimdPath::Plain)
            return false;
        if constexpr (sizeof(T) == 1)
            return Grey8ToRgb24(src, dst, n, path);
        else
            return Grey16ToRgb48(src, dst, n, path);
    };
    for (int i = 0; i < height; ++i) {
        const T* src = raw + static_cast<size_t>(i) * width;
        T* dst = out + stride * static_cast<size_t>(c->upsideDown ? i : height - 1 - i);
        if (spp == 1) {
            std::memcpy(dst, src, sizeof(T) * width);
        } else if (spp == 3 && widen(src, dst, static_cast<size_t>(width))) {
            // the row conversion's vector form
        } else if (spp == 3) {
            for (int x = 0; x < width; ++x)
                dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
        } else {
            for (int x = 0; x < width; ++x) {
                dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = src[x];
                dst[4 * x + 3] = 0;
            }
        }
    }
}

// Counts one row of colour pixels. Even and odd pixels count into two sets so that runs of equal
// values do not wait on the previous increment of the same counter.
template <typename T, int Spp>
void countColourRow(const T* row, int width, int ri, int bi, int shift, const double* lr, const double* lg,
                    const double* lb, uint32_t (*a)[PL_HIST_BINS], uint32_t (*b)[PL_HIST_BINS])
{
    constexpr uint32_t kYMask = sizeof(T) == 1 ? 0xFFu : 0xFFFFu;
    // A sample above the declared depth must not index past the bins.
    auto bin = [shift](uint32_t v) {
        if constexpr (sizeof(T) == 1)
            return v;
        else
            return std::min<uint32_t>(v >> shift, PL_HIST_BINS - 1);
    };
    auto count = [&](const T* p, uint32_t (*set)[PL_HIST_BINS]) {
        const T r = p[ri], g = p[1], bl = p[bi];
        // Y is the integer part of lumaR[r] + lumaG[g] + lumaB[b], tables of v * 0.299,
        // v * 0.587 and v * 0.114. In exact arithmetic that is n / 1000 with the integer
        // n = 299 r + 587 g + 114 b; the double sum is within 1e-10 of it, so both agree unless
        // n is a multiple of 1000, where the double sum (just below or at the integer) decides.
        const uint32_t n = 299u * r + 587u * g + 114u * bl;
        uint32_t y = n / 1000u;
        if (n == y * 1000u)
            y = static_cast<uint32_t>(lr[r] + lg[g] + lb[bl]);
        y &= kYMask;
        ++set[0][bin(y)];
        ++set[1][bin(r)];
        ++set[2][bin(g)];
        ++set[3][bin(bl)];
    };
    int x = 0;
    for (; x + 1 < width; x += 2) {
        count(row + static_cast<size_t>(x) * Spp, a);
        count(row + static_cast<size_t>(x + 1) * Spp, b);
    }
    if (x < width)
        count(row + static_cast<size_t>(x) * Spp, a);
}

template <typename T>
void histogramStats(PlContext* c, bool mono, const T* frame, int width, int rows, bool publish, PlHistSet& set)
{
    if (!c || !frame || width <= 0 || rows <= 0)
        return;
    if (mono)
        std::memset(set.counts[0], 0, sizeof set.counts[0]);
    else
        std::memset(set.counts, 0, sizeof set.counts);
    const int spp = c->bytesPerPixel;
    const size_t stride = strideOf<T>(width, spp);
    const int shift = c->outBits > 8 ? c->outBits - 8 : 0;
    const int ri = c->bgrOrder ? 2 : 0, bi = 2 - ri;
    if (mono || spp < 3) {
        uint32_t* luma = set.counts[0];
        for (int y = 0; y < rows; ++y) {
            const T* row = frame + stride * static_cast<size_t>(y);
            for (int x = 0; x < width; ++x)
                ++luma[std::min<uint32_t>(static_cast<uint32_t>(row[static_cast<size_t>(x) * spp]) >> shift,
                                          PL_HIST_BINS - 1)];
        }
    } else {
        uint32_t odd[4][PL_HIST_BINS] = {};
        const double *lr = c->lumaR.get(), *lg = c->lumaG.get(), *lb = c->lumaB.get();
        for (int y = 0; y < rows; ++y) {
            const T* row = frame + stride * static_cast<size_t>(y);
            if (spp == 3)
                countColourRow<T, 3>(row, width, ri, bi, shift, lr, lg, lb, set.counts, odd);
            else
                countColourRow<T, 4>(row, width, ri, bi, shift, lr, lg, lb, set.counts, odd);
        }
        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < PL_HIST_BINS; ++i)
                set.counts[ch][i] += odd[ch][i];
    }
    if (publish)
        PL_PublishHistogram(c, &set, 1, mono || spp < 3, static_cast<uint64_t>(width) * rows);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void PL_ShrinkWidth(const uint8_t* src, int srcWidth, uint8_t* dst, int dstWidth, int rows, int bpp)
{
    if (!src || !dst || dstWidth <= 0 || srcWidth < dstWidth || rows <= 0)
        return;
    const int k = srcWidth / dstWidth;
    const int skip = (srcWidth % dstWidth) / 2;
    const size_t ss = PL_Stride8(srcWidth, bpp), ds = PL_Stride8(dstWidth, bpp);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = src + ss * y + static_cast<size_t>(skip) * bpp;
        uint8_t* d = dst + ds * y;
        for (int x = 0; x < dstWidth; ++x) {
            for (int ch = 0; ch < std::min(bpp, 3); ++ch) {
                uint32_t sum = 0;
                for (int i = 0; i < k; ++i)
                    sum += s[static_cast<size_t>(x * k + i) * bpp + ch];
                d[static_cast<size_t>(x) * bpp + ch] = static_cast<uint8_t>(sum / k);
            }
        }
    }
}

void PL_StretchHeight(const uint8_t* src, int srcRows, uint8_t* dst, int dstRows, int width, int bpp)
{
    if (!src || !dst || srcRows <= 0 || dstRows < srcRows || width <= 0)
        return;
    const int k = dstRows / srcRows;
    const size_t stride = PL_Stride8(width, bpp);
    const size_t n = static_cast<size_t>(width) * bpp;
    // From the last row up, so the stretch may run in place (source rows never lie below).
    for (int i = dstRows - 1; i >= 0; --i) {
        const int s = std::min(i / k, srcRows - 1);
        const uint8_t* a = src + stride * s;
        uint8_t* d = dst + stride * i;
        if (i % k == 0 || (i / k) >= srcRows) {
            if (d != a)
                std::memmove(d, a, n);
            continue;
        }
        const uint8_t* b = (s == srcRows - 1) ? a : a + stride;
        for (size_t x = 0; x < n; x += bpp) {
            for (int ch = 0; ch < 3 && ch < bpp; ++ch)
                d[x + ch] = static_cast<uint8_t>((a[x + ch] + b[x + ch]) >> 1);
            for (int ch = 3; ch < bpp; ++ch)
                d[x + ch] = a[x + ch];
        }
    }
}

void PL_ResizeFrame(int a, int b, int c, int d, uint8_t* dst, uint8_t* src, int bpp)
{
    if (!dst || !src || a <= 0 || b <= 0 || c <= 0 || d <= 0)
        return;
    if (a == c && b == d)
        return;
    if (a < c) {
        PL_ShrinkWidth(src, c, dst, a, std::min(b, d), bpp);
        if (b > d) {
            std::memmove(src, dst, PL_Stride8(a, bpp) * d);
            PL_StretchHeight(src, d, dst, b, a, bpp);
        }
        return;
    }
    if (a == c && b > d) {
        PL_StretchHeight(src, d, dst, b, a, bpp);
        return;
    }
    // Other relations have no resampling: the common part is copied so nothing stale shows.
    const size_t n = std::min(PL_Stride8(a, bpp), PL_Stride8(c, bpp));
    for (int y = 0; y < std::min(b, d); ++y)
        std::memmove(dst + PL_Stride8(a, bpp) * y, src + PL_Stride8(c, bpp) * y, n);
}

void PL_ShiftTo8(const uint16_t* src, uint8_t* dst, int width, int height, int spp, int bits, bool simd)
{
    if (!src || !dst || width <= 0 || height <= 0 || spp <= 0)
        return;
    if (simd && SimdShiftTo8(src, dst, width, height, spp, bits))
        return;
    const int shift = std::clamp(bits - 8, 0, 8);
    const size_t n = static_cast<size_t>(width) * spp;
    const size_t ss = PL_Stride16(width, spp), ds = PL_Stride8(width, spp);
    // Forward over the rows: the destination never overtakes the source, so src == dst works.
    for (int y = 0; y < height; ++y) {
        const uint16_t* s = src + ss * y;
        uint8_t* d = dst + ds * y;
        for (size_t j = 0; j < n; ++j)
            d[j] = static_cast<uint8_t>(s[j] >> shift);
    }
}

void PL_TrailerHistogram(const uint8_t* trailer, int width, int height, float* o0, float* o1, float* o2, float* o3)
{
    if (!trailer || !(trailer[kTrailerFlagOffset] & 1))
        return;
    const double pixels = static_cast<double>(width) * height;
    if (pixels <= 0)
        return;
    for (int b = 0; b < PL_HIST_BINS; ++b) {
        uint64_t count = 0;
        for (int i = 0; i < 8; ++i)
            count |= static_cast<uint64_t>(trailer[8 * b + i]) << (8 * i);
        const float v = static_cast<float>(static_cast<double>(count) / pixels);
        o0[b] = o1[b] = o2[b] = o3[b] = v;
    }
}

uint8_t BayerIndex(uint8_t pattern, uint32_t x, uint32_t y)
{
    static constexpr uint8_t kSwapX[4] = {1, 0, 3, 2};
    static constexpr uint8_t kSwapY[4] = {2, 3, 0, 1};
    if (pattern > 3)
        return pattern;
    if (x & 1)
        pattern = kSwapX[pattern];
    if (y & 1)
        pattern = kSwapY[pattern];
    return pattern;
}

void PL_BlackOffsetBayer8(int pattern, const uint16_t offsets[3], int width, int height, uint8_t* frame)
{
    blackOffsetBayer<uint8_t>(pattern, offsets, width, height, frame);
}
void PL_BlackOffsetBayer16(int pattern, const uint16_t offsets[3], int width, int height, uint16_t* frame)
{
    blackOffsetBayer<uint16_t>(pattern, offsets, width, height, frame);
}
void PL_WbTableBayer8(int pattern, const uint8_t* r, const uint8_t* g, const uint8_t* b, int width, int height,
                      uint8_t* frame)
{
    Sites s;
    if (!frame || !r || !g || !b || width <= 0 || height <= 0 || !sitesOf(pattern, s))
        return;
    const uint8_t* tables[3] = {r, g, b};
    const RowColours rc = rowColours(s);
    const uint8_t* even[2] = {tables[rc.even[0]], tables[rc.even[1]]};
    const uint8_t* odd[2] = {tables[rc.odd[0]], tables[rc.odd[1]]};
    BayerSiteTables8(even, odd, frame, width, height);
}
void PL_WbTableBayer16(int pattern, const uint16_t* r, const uint16_t* g, const uint16_t* b, int width, int height,
                       uint16_t* frame)
{
    wbTableBayer<uint16_t>(pattern, r, g, b, width, height, frame);
}
bool PL_WbGainBayer16(int pattern, const WordGain gains[3], int width, int height, uint16_t* frame)
{
    Sites s;
    if (!frame || !gains || width <= 0 || height <= 0 || !sitesOf(pattern, s))
        return false;
    const RowColours rc = rowColours(s);
    const WordGain even[2] = {gains[rc.even[0]], gains[rc.even[1]]};
    const WordGain odd[2] = {gains[rc.odd[0]], gains[rc.odd[1]]};
    return SiteGain16(width, height, frame, even, odd);
}

void PL_MonoToOutput8(PlContext* c, int width, int height, const uint8_t* raw, uint8_t* out)
{
    monoToOutput<uint8_t>(c, width, height, raw, out);
}
void PL_MonoToOutput16(PlContext* c, int width, int height, const uint16_t* raw, uint16_t* out)
{
    monoToOutput<uint16_t>(c, width, height, raw, out);
}

void PL_HistogramStats8(PlContext* c, bool mono, const uint8_t* frame, int width, int rows, bool publish,
                        PlHistSet& set)
{
    histogramStats<uint8_t>(c, mono, frame, width, rows, publish, set);
}
void PL_HistogramStats16(PlContext* c, bool mono, const uint16_t* frame, int width, int rows, bool publish,
                         PlHistSet& set)
{
    histogramStats<uint16_t>(c, mono, frame, width, rows, publish, set);
}

void PL_PublishHistogram(PlContext* c, const PlHistSet* sets, int setCount, bool mono, uint64_t pixels)
{
    if (!c || !sets || setCount <= 0 || pixels == 0)
        return;
    const double n = static_cast<double>(pixels);
    std::lock_guard<std::mutex> g(c->statsLock);
    for (int ch = 0; ch < 4; ++ch) {
        const int from = mono ? 0 : ch;
        for (int b = 0; b < PL_HIST_BINS; ++b) {
            uint64_t sum = 0;
            for (int s = 0; s < setCount; ++s)
                sum += sets[s].counts[from][b];
            c->published[ch][b] = static_cast<float>(static_cast<double>(sum) / n);
        }
    }
}

void PL_NotifyWbResult(PlContext* c)
{
    if (!c)
        return;
    if (PL_TempTintMode(c)) {
        if (c->callbacks.tempTint)
            c->callbacks.tempTint(c->settings.wbTemp, c->settings.wbTint, c->callbacks.user, c);
        return;
    }
    const int32_t gains[3] = {c->wbGain[0] - 128, c->wbGain[1] - 128, c->wbGain[2] - 128};
    if (c->callbacks.wbGains)
        c->callbacks.wbGains(gains, c->callbacks.user);
}
