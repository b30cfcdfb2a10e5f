// The Bayer border fill that every own demosaic kernel runs first, and the bilinear demosaic,
// the default kernel of the demosaic stage. One template serves 8- and 16-bit samples; the
// bilinear interior is specialised per cell layout, channel order and samples per pixel, so its
// inner loop carries no per-pixel decisions. The interior rows also have 128-bit and 256-bit
// forms (demosaic_sse41.cpp, demosaic_avx2.cpp) with the same results, taken by the processor's
// features; the plain loop finishes each row after their last whole step.
#include "sdk/kernels/colour_matrix.h"
#include "sdk/kernels/demosaic_common.h"
#include "sdk/kernels/demosaic_paths.h"
#include "sdk/kernels/kernels.h"
#include "sdk/kernels/table_wide.h"

#include <algorithm>
#include <limits>

namespace {

using namespace demosaicdetail;

// sum / count for the at most eight neighbours of a border pixel (0 for none); each count
// divides by a constant.
inline uint32_t truncatedMean(uint32_t sum, uint32_t count)
{
    switch (count) {
    case 0: return 0;
    case 1: return sum;
    case 2: return sum >> 1;
    case 3: return sum / 3;
    case 4: return sum >> 2;
    default: return sum / count;
    }
}

template <typename T>
void borderFill(int pattern, const uint8_t channels[4][2][2], const T* raw, T* output, int width, int height,
                int bits, int samplesPerPixel, bool topDown, int rowBegin = 0, int rowEnd = -1)
{
    if (!argumentsValid(pattern, width, height, samplesPerPixel, raw, output))
        return;
    if (std::min(width, height) < 4)
        return;
    const uint32_t maxSample = static_cast<uint32_t>(maxSampleOf<T>(bits));
    const size_t stride = strideOf<T>(width, samplesPerPixel);
    const uint8_t(*table)[2] = channels[pattern];

    auto fillPixel = [&](int x, int y, T* outRow) {
        const uint8_t own = table[x & 1][y & 1];
        if (own > 2)
            return;  // not a colour channel: the table is not a Bayer table
        uint32_t sum[3] = {0, 0, 0};
        uint32_t count[3] = {0, 0, 0};
        for (int dy = -1; dy <= 1; ++dy) {
            const int ny = y + dy;
            if (ny < 0 || ny >= height)
                continue;
            const T* rawRow = raw + static_cast<size_t>(ny) * width;
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx;
                if ((dx == 0 && dy == 0) || nx < 0 || nx >= width)
                    continue;
                const uint8_t c = table[nx & 1][ny & 1];
                if (c == own || c > 2)
                    continue;
                sum[c] += rawRow[nx];
                ++count[c];
            }
        }
        T* px = outRow + static_cast<size_t>(x) * samplesPerPixel;
        for (int c = 0; c < 3; ++c) {
            uint32_t v;
            if (c == own)
                v = raw[static_cast<size_t>(y) * width + x];
            else
                v = count[c] ? sum[c] / count[c] : 0;
            px[c] = static_cast<T>(std::min(v, maxSample));
        }
    };

    // On a Bayer table (greens on one diagonal of the cell) the neighbours' colours follow from
    // their places: a green site's left and right neighbours hold one colour and those above and
    // below the other; a red or blue site has green orthogonally and the other colour
    // diagonally. The same means as the search, without it; L, R, U, D: whether the pixel has
    // neighbours to its left, right, above and below.
    const bool bayer = table[0][0] == 1 ? table[1][1] == 1 && table[0][1] + table[1][0] == 2 && table[0][1] != 1
                                        : table[0][1] == 1 && table[1][0] == 1 && table[0][0] + table[1][1] == 2 &&
                                              table[0][0] != 1;
    auto bayerPixel = [&]<bool L, bool R, bool U, bool D>(const T* up, const T* mid, const T* down, int x, int own,
                                                          int side, T* outRow) __attribute__((always_inline)) {
        uint32_t v[3];
        v[own] = mid[x];
        const uint32_t left = L ? mid[x - 1] : 0u, right = R ? mid[x + 1] : 0u;
        const uint32_t above = U ? up[x] : 0u, below = D ? down[x] : 0u;
        if (own == 1) {
            v[side] = truncatedMean(left + right, uint32_t{L} + R);
            v[2 - side] = truncatedMean(above + below, uint32_t{U} + D);
        } else {
            v[1] = truncatedMean(left + right + above + below, uint32_t{L} + R + U + D);
            v[2 - own] = truncatedMean((U && L ? up[x - 1] : 0u) + (U && R ? up[x + 1] : 0u) +
                                           (D && L ? down[x - 1] : 0u) + (D && R ? down[x + 1] : 0u),
                                       uint32_t{U && L} + (U && R) + (D && L) + (D && R));
        }
        T* px = outRow + static_cast<size_t>(x) * samplesPerPixel;
        for (int c = 0; c < 3; ++c)
            px[c] = static_cast<T>(std::min(v[c], maxSample));
    };
    // A border row (`full`: every pixel) or the two pixels at each end of an interior row.
    auto bayerRow = [&]<bool U, bool D>(int y, bool full, T* outRow) {
        const T* mid = raw + static_cast<size_t>(y) * width;
        const T* up = mid - (U ? width : 0);
        const T* down = mid + (D ? width : 0);
        const int own0 = table[0][y & 1], own1 = table[1][y & 1];
        auto at = [&]<bool L, bool R>(int x) __attribute__((always_inline)) {
            const bool odd = x & 1;
            bayerPixel.template operator()<L, R, U, D>(up, mid, down, x, odd ? own1 : own0, odd ? own0 : own1,
                                                       outRow);
        };
        at.template operator()<false, true>(0);
        if (full) {
            for (int x = 1; x < width - 1; ++x)
                at.template operator()<true, true>(x);
        } else {
            at.template operator()<true, true>(1);
            at.template operator()<true, true>(width - 2);
        }
        at.template operator()<true, false>(width - 1);
    };

    const int end = rowEnd < 0 ? height : std::min(rowEnd, height);
    for (int y = std::max(rowBegin, 0); y < end; ++y) {
        T* outRow = outputRow(output, stride, y, height, topDown);
        const bool full = y < 2 || y >= height - 2;
        if (!bayer) {
            if (full) {
                for (int x = 0; x < width; ++x)
                    fillPixel(x, y, outRow);
            } else {
                for (const int x : {0, 1, width - 2, width - 1})
                    fillPixel(x, y, outRow);
            }
        } else if (y == 0) {
            bayerRow.template operator()<false, true>(y, true, outRow);
        } else if (y == height - 1) {
            bayerRow.template operator()<true, false>(y, true, outRow);
        } else {
            bayerRow.template operator()<true, true>(y, full, outRow);
        }
    }
}

// One image row of the 2 x 2 cells: the row holding red sites (greens between them take red from
// left and right, blue from above and below) or the row holding blue sites (the other way
// round). `siteX` is the column of the row's first red or blue site (2 or 3); the green site of
// the same cell is the other of the two columns. up, row, down: the raw rows around it.
template <typename T, bool BGR, int SPP, bool RedRow, bool Clamp>
void bilinearRow(const T* up, const T* row, const T* down, T* out, int siteX, int firstCell, int cellsX,
                 uint32_t maxSample)
{
    // Channel of the row's own colour and of the colour above and below.
    constexpr int kOwn = (RedRow == BGR) ? 2 : 0;  // red row: red channel; blue row: blue channel
    constexpr int kOther = 2 - kOwn;
    auto clamp = [maxSample](uint32_t v) -> T {
        if constexpr (Clamp)
            return static_cast<T>(v < maxSample ? v : maxSample);
        else
            return static_cast<T>(v);
    };
    const int greenX = siteX ^ 1;  // 2 or 3, the green site of the same cell
    for (int cell = firstCell; cell < cellsX; ++cell) {
        {  // red or blue site: own colour raw, green the orthogonal four, the other the diagonal four
            const int x = siteX + 2 * cell;
            T* px = out + x * SPP;
            px[kOwn] = clamp(row[x]);
            px[1] = clamp((uint32_t{up[x]} + down[x] + row[x - 1] + row[x + 1]) >> 2);
            px[kOther] = clamp((uint32_t{up[x - 1]} + up[x + 1] + down[x - 1] + down[x + 1]) >> 2);
        }
        {  // green site: the up-left green, own colour from left and right, the other from above and below
            const int x = greenX + 2 * cell;
            T* px = out + x * SPP;
            px[1] = clamp((uint32_t{row[x]} + up[x - 1]) >> 1);
            px[kOwn] = clamp((uint32_t{row[x - 1]} + row[x + 1]) >> 1);
            px[kOther] = clamp((uint32_t{up[x]} + down[x]) >> 1);
        }
    }
}

// The vector form of a path for one interior row; returns the number of cells done.
inline int vectorRow(SimdPath path, bool redRow, bool bgr, int spp, const uint8_t* up, const uint8_t* row,
                     const uint8_t* down, uint8_t* out, int siteX, int cellsX, uint32_t maxSample)
{
    if (path == SimdPath::Avx2)
        return demosaicsimd::BilinearRowAvx2_8(redRow, bgr, spp, up, row, down, out, siteX, cellsX, maxSample);
    if (path == SimdPath::Sse41)
        return demosaicsimd::BilinearRowSse41_8(redRow, bgr, spp, up, row, down, out, siteX, cellsX, maxSample);
    return 0;
}
inline int vectorRow(SimdPath path, bool redRow, bool bgr, int spp, const uint16_t* up, const uint16_t* row,
                     const uint16_t* down, uint16_t* out, int siteX, int cellsX, uint32_t maxSample)
{
    if (path == SimdPath::Avx2)
        return demosaicsimd::BilinearRowAvx2_16(redRow, bgr, spp, up, row, down, out, siteX, cellsX, maxSample);
    if (path == SimdPath::Sse41)
        return demosaicsimd::BilinearRowSse41_16(redRow, bgr, spp, up, row, down, out, siteX, cellsX, maxSample);
    return 0;
}

// The red site of the top-left cell, its column and row; every Bayer pattern has one.
struct RedSite {
    int x, y;
};
inline RedSite topLeftRedSite(int pattern)
{
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            if (BayerColourAt(pattern, x, y) == BAYER_RED)
                return {x, y};
    return {0, 0};
}

// The interior cells. redX, redY: the red site inside a cell (cells start at even offsets, so
// their layout is that of the frame's top-left cell); blue sits at (1 - redX, 1 - redY). On a
// vector path its form does the whole steps of each row and the plain loop the rest.
// The colour matrix that follows the demosaic (DemosaicBilinearMatrixRows8): `coef` in
// red-green-blue order and `k` in the pixel's sample order.
struct MatrixAfter {
    const int32_t* coef;
    const int32_t* k;
    const uint8_t* tone;
};

// The vector form of a path for interior rows that go on through the colour matrix; returns the
// cells done in each row.
inline int vectorMatrixRows(SimdPath path, bool bgr, int spp, const demosaicsimd::BilinearMatrixRow8* rows, int count,
                            int cellsX, const MatrixAfter& m)
{
    if (path == SimdPath::Avx2 && spp == 3 && WideTableLookups()) {
        // The 512-bit form: 64 pixels a step with the tone table by byte permutes; rows too short
        // for it take the 256-bit form.
        const int done = tablewide::BilinearMatrixRows8Vbmi(bgr, rows, count, cellsX, m.k, m.tone);
        if (done > 0)
            return done;
    }
    if (path == SimdPath::Avx2)
        return demosaicsimd::BilinearMatrixRowsAvx2_8(bgr, spp, rows, count, cellsX, m.k, m.tone);
    if (path == SimdPath::Sse41)
        return demosaicsimd::BilinearMatrixRowsSse41_8(bgr, spp, rows, count, cellsX, m.k, m.tone);
    return 0;
}

// Returns the cells of each row that the vector form did; with a matrix, those alone went
// through it.
template <typename T, bool BGR, int SPP, bool Clamp>
int bilinearInterior(int redX, int redY, const T* raw, T* output, int width, int height, size_t stride, bool topDown,
                     uint32_t maxSample, SimdPath path, int rowBegin, int rowEnd, const MatrixAfter* matrix)
{
    const int cellsY = (height - 5) / 2 + 1;
    const int cellsX = (width - 5) / 2 + 1;
    const size_t w = static_cast<size_t>(width);
    // The cell rows that hold rows of the range (a cell's rows are 2 + 2 cy and 3 + 2 cy).
    const int cyFirst = std::max(0, (rowBegin - 3) / 2);
    const int cyEnd = std::min(cellsY, std::max(0, (rowEnd - 2) / 2 + 1));
    if constexpr (sizeof(T) == 1 && !Clamp) {
        if (matrix && path != SimdPath::Plain) {
            // The rows of the range, at most a few at a time, through one call of the vector form.
            constexpr int kBatch = 32;
            demosaicsimd::BilinearMatrixRow8 rows[kBatch];
            int done = 0;
            for (int cy = cyFirst; cy < cyEnd;) {
                int count = 0;
                for (; cy < cyEnd && count + 2 <= kBatch; ++cy)
                    for (const bool redRow : {true, false}) {
                        const int y = 2 + 2 * cy + (redRow ? redY : 1 - redY);
                        if (y < rowBegin || y >= rowEnd)
                            continue;
                        const T* r = raw + y * w;
                        rows[count++] = {r - w, r, r + w, outputRow(output, stride, y, height, topDown),
                                         2 + (redRow ? redX : 1 - redX), redRow};
                    }
                done = vectorMatrixRows(path, BGR, SPP, rows, count, cellsX, *matrix);
                for (int i = 0; i < count; ++i) {
                    const auto& r = rows[i];
                    if (r.redRow)
                        bilinearRow<T, BGR, SPP, true, Clamp>(r.up, r.row, r.down, r.out, r.siteX, done, cellsX,
                                                              maxSample);
                    else
                        bilinearRow<T, BGR, SPP, false, Clamp>(r.up, r.row, r.down, r.out, r.siteX, done, cellsX,
                                                               maxSample);
                }
            }
            return done;
        }
    }
    int done = 0;
    for (int cy = cyFirst; cy < cyEnd; ++cy) {
        for (const bool redRow : {true, false}) {
            const int y = 2 + 2 * cy + (redRow ? redY : 1 - redY);
            if (y < rowBegin || y >= rowEnd)
                continue;
            const int siteX = 2 + (redRow ? redX : 1 - redX);
            const T* r = raw + y * w;
            T* out = outputRow(output, stride, y, height, topDown);
            done = vectorRow(path, redRow, BGR, SPP, r - w, r, r + w, out, siteX, cellsX, maxSample);
            if (redRow)
                bilinearRow<T, BGR, SPP, true, Clamp>(r - w, r, r + w, out, siteX, done, cellsX, maxSample);
            else
                bilinearRow<T, BGR, SPP, false, Clamp>(r - w, r, r + w, out, siteX, done, cellsX, maxSample);
        }
    }
    return done;
}

template <typename T, bool BGR>
void demosaicBilinear(int pattern, const uint8_t channels[4][2][2], int width, int height, const T* raw, T* output,
                      int bits, int samplesPerPixel, bool topDown, SimdPath path, int rowBegin = 0, int rowEnd = -1,
                      const MatrixAfter* matrix = nullptr)
{
    if (!argumentsValid(pattern, width, height, samplesPerPixel, raw, output))
        return;
    rowEnd = rowEnd < 0 ? height : std::min(rowEnd, height);
    rowBegin = std::max(rowBegin, 0);
    if (rowBegin >= rowEnd)
        return;
    const size_t stride = strideOf<T>(width, samplesPerPixel);
    // With a matrix, the pixels of rows first .. end - 1 that the interior's vector form did not
    // take through it (`done` cells of each interior row) go through the colour-matrix kernel.
    auto matrixRest = [&](int first, int end, int done) {
        if constexpr (sizeof(T) == 1) {
            if (!matrix)
                return;
            const int innerEnd = width < 5 || height < 5 ? 0 : 2 + 2 * ((height - 5) / 2 + 1);
            auto rows = [&]<int Spp, bool Tone>() {
                for (int y = first; y < end; ++y) {
                    T* o = outputRow(output, stride, y, height, topDown);
                    const bool inner = y >= 2 && y < innerEnd;
                    const int from = inner ? 2 + 2 * done : 0;
                    if (inner)
                        ColourMatrixPlain<T, Spp, BGR, Tone>(matrix->coef, matrix->tone, 255, o, 2, 1);
                    if (from >= width)
                        continue;
                    if (width - from >= 16)  // a border row, or a plain interior
                        ColourMatrix8(matrix->coef, matrix->tone, o + static_cast<size_t>(from) * Spp, width - from,
                                      1, Spp, BGR, path);
                    else
                        ColourMatrixPlain<T, Spp, BGR, Tone>(matrix->coef, matrix->tone, 255,
                                                             o + static_cast<size_t>(from) * Spp, width - from, 1);
                }
            };
            if (samplesPerPixel == 3)
                matrix->tone ? rows.template operator()<3, true>() : rows.template operator()<3, false>();
            else
                matrix->tone ? rows.template operator()<4, true>() : rows.template operator()<4, false>();
        }
    };
    if (width < 5 || height < 5) {
        borderFill(pattern, channels, raw, output, width, height, bits, samplesPerPixel, topDown, rowBegin, rowEnd);
        matrixRest(rowBegin, rowEnd, 0);
        return;
    }
    const RedSite red = topLeftRedSite(pattern);
    const uint32_t maxSample = static_cast<uint32_t>(maxSampleOf<T>(bits));
    // 8-bit samples and 16-bit samples at full depth cannot exceed the range: no clamp there.
    const bool clamp = maxSample < std::numeric_limits<T>::max();
    auto interior = [&](int first, int end) {
        const auto run = [&]<int Spp, bool Clamp>() {
            return bilinearInterior<T, BGR, Spp, Clamp>(red.x, red.y, raw, output, width, height, stride, topDown,
                                                        maxSample, path, first, end, matrix);
        };
        if (samplesPerPixel == 3)
            return clamp ? run.template operator()<3, true>() : run.template operator()<3, false>();
        return clamp ? run.template operator()<4, true>() : run.template operator()<4, false>();
    };
    // A few rows at a time, the border pixels and then the interior of the same rows, so that
    // both passes find the rows in the cache.
    constexpr int kRows = 16;
    for (int first = rowBegin; first < rowEnd; first += kRows) {
        const int end = std::min(first + kRows, rowEnd);
        borderFill(pattern, channels, raw, output, width, height, bits, samplesPerPixel, topDown, first, end);
        matrixRest(first, end, interior(first, end));
    }
}

}  // namespace

void BayerBorderFill8(int pattern, const uint8_t channels[4][2][2], const uint8_t* raw, uint8_t* output, int width,
                      int height, int bits, int samplesPerPixel, bool topDown)
{
    borderFill(pattern, channels, raw, output, width, height, bits, samplesPerPixel, topDown);
}

void BayerBorderFill16(int pattern, const uint8_t channels[4][2][2], const uint16_t* raw, uint16_t* output, int width,
                       int height, int bits, int samplesPerPixel, bool topDown)
{
    borderFill(pattern, channels, raw, output, width, height, bits, samplesPerPixel, topDown);
}

bool DemosaicBilinearOnPath8(SimdPath path, int pattern, const uint8_t channels[4][2][2], int width, int height,
                             const uint8_t* raw, uint8_t* output, int bits, int samplesPerPixel, bool topDown, bool bgr)
{
    if (bgr)
        demosaicBilinear<uint8_t, true>(pattern, channels, width, height, raw, output, bits, samplesPerPixel, topDown, path);
    else
        demosaicBilinear<uint8_t, false>(pattern, channels, width, height, raw, output, bits, samplesPerPixel, topDown, path);
    return true;
}

bool DemosaicBilinearOnPath16(SimdPath path, int pattern, const uint8_t channels[4][2][2], int width, int height,
                              const uint16_t* raw, uint16_t* output, int bits, int samplesPerPixel, bool topDown,
                              bool bgr)
{
    if (bgr)
        demosaicBilinear<uint16_t, true>(pattern, channels, width, height, raw, output, bits, samplesPerPixel, topDown, path);
    else
        demosaicBilinear<uint16_t, false>(pattern, channels, width, height, raw, output, bits, samplesPerPixel, topDown, path);
    return true;
}

void DemosaicBilinearRows8(int pattern, const uint8_t channels[4][2][2], int width, int height, const uint8_t* raw,
                           uint8_t* output, int outBits, int bytesPerPixel, bool upsideDown, bool bgr, int rowBegin,
                           int rowEnd)
{
    if (bgr)
        demosaicBilinear<uint8_t, true>(pattern, channels, width, height, raw, output, outBits, bytesPerPixel,
                                        upsideDown, ChosenKernelPath(), rowBegin, rowEnd);
    else
        demosaicBilinear<uint8_t, false>(pattern, channels, width, height, raw, output, outBits, bytesPerPixel,
                                         upsideDown, ChosenKernelPath(), rowBegin, rowEnd);
}

bool DemosaicBilinearMatrixRows8(int pattern, const uint8_t channels[4][2][2], int width, int height,
                                 const uint8_t* raw, uint8_t* output, int bytesPerPixel, bool upsideDown, bool bgr,
                                 int rowBegin, int rowEnd, const int32_t coef[9], const uint8_t* tone, SimdPath path)
{
    int32_t k[9];
    if (!coef || (bytesPerPixel != 3 && bytesPerPixel != 4) || !SimdPathAvailable(path) ||
        !ColourMatrixSampleOrder(coef, bgr, k))
        return false;
    if (tone && bytesPerPixel == 3 && path == SimdPath::Sse41 && WideTableLookups()) {
        // A few rows at a time (about 32 KB of output) without the tone table, then the table
        // over them while they are in the cache. (The 256-bit path takes the 512-bit form with the
        // table in its registers instead: vectorMatrixRows.)
        rowEnd = rowEnd < 0 ? height : std::min(rowEnd, height);
        rowBegin = std::max(rowBegin, 0);
        const size_t stride = strideOf<uint8_t>(width, 3);
        const int step = std::max(1, static_cast<int>(32768 / stride));
        for (int y = rowBegin; y < rowEnd; y += step) {
            const int end = std::min(rowEnd, y + step);
            DemosaicBilinearMatrixRows8(pattern, channels, width, height, raw, output, 3, upsideDown, bgr, y, end,
                                        coef, nullptr, path);
            for (int r = y; r < end; ++r)
                TableBytes8Wide(tone, outputRow(output, stride, r, height, upsideDown), static_cast<size_t>(width) * 3);
        }
        return true;
    }
    const MatrixAfter m{coef, k, tone};
    if (bgr)
        demosaicBilinear<uint8_t, true>(pattern, channels, width, height, raw, output, 8, bytesPerPixel, upsideDown,
                                        path, rowBegin, rowEnd, &m);
    else
        demosaicBilinear<uint8_t, false>(pattern, channels, width, height, raw, output, 8, bytesPerPixel, upsideDown,
                                         path, rowBegin, rowEnd, &m);
    return true;
}

void DemosaicBilinearRows16(int pattern, const uint8_t channels[4][2][2], int width, int height, const uint16_t* raw,
                            uint16_t* output, int outBits, int bytesPerPixel, bool upsideDown, bool bgr, int rowBegin,
                            int rowEnd)
{
    if (bgr)
        demosaicBilinear<uint16_t, true>(pattern, channels, width, height, raw, output, outBits, bytesPerPixel,
                                         upsideDown, ChosenKernelPath(), rowBegin, rowEnd);
    else
        demosaicBilinear<uint16_t, false>(pattern, channels, width, height, raw, output, outBits, bytesPerPixel,
                                          upsideDown, ChosenKernelPath(), rowBegin, rowEnd);
}

bool DemosaicBilinearMatrixNarrowRows16(int pattern, const uint8_t channels[4][2][2], int width, int height,
                                        const uint16_t* raw, uint16_t* scratch, uint8_t* output8, int bits,
                                        bool upsideDown, bool bgr, int rowBegin, int rowEnd, const int32_t coef[9],
                                        const NarrowTable& table)
{
    int32_t k[9];
    if (!coef || !output8 || !WideTableLookups() || !table.segments || table.bits != bits || bits > 12 ||
        width < 68 || height < 5 || !argumentsValid(pattern, width, height, 3, raw, scratch) ||
        !ColourMatrixSampleOrder(coef, bgr, k))
        return false;
    for (const int32_t v : k)
        if (v < -32768 || v > 32767)
            return false;
    rowEnd = rowEnd < 0 ? height : std::min(rowEnd, height);
    rowBegin = std::max(rowBegin, 0);
    if (rowBegin >= rowEnd)
        return true;
    const RedSite red = topLeftRedSite(pattern);
    const uint32_t maxSample = static_cast<uint32_t>(maxSampleOf<uint16_t>(bits));
    const size_t s16 = strideOf<uint16_t>(width, 3), s8 = strideOf<uint8_t>(width, 3), w = static_cast<size_t>(width);
    const int cellsX = (width - 5) / 2 + 1;
    const int innerEnd = 2 + 2 * ((height - 5) / 2 + 1);
    // Pixels from .. to - 1 of a row of the scratch frame through the matrix and the table.
    auto narrowPixels = [&](const uint16_t* o16, uint8_t* o8, int from, int to) {
        if (to <= from)
            return;
        uint16_t* p = const_cast<uint16_t*>(o16) + static_cast<size_t>(from) * 3;
        uint8_t* q = o8 + static_cast<size_t>(from) * 3;
        const int n = to - from;
        const int d = n >= 64 ? MatrixNarrow16(k, table, p, 0, q, 0, n, 1) : 0;
        if (d < n) {
            ColourMatrix16(coef, nullptr, p + static_cast<size_t>(d) * 3, n - d, 1, 3, bgr, bits);
            NarrowBytes16(table, p + static_cast<size_t>(d) * 3, q + static_cast<size_t>(d) * 3,
                          static_cast<size_t>(n - d) * 3);
        }
    };
    // A few rows at a time: the border pixels into the scratch rows, the interior's vector steps
    // straight to the output, the rest of each interior row into the scratch rows, then the
    // scratch pixels through the matrix and the table.
    constexpr int kRows = 16, kAhead = 8;
    tablewide::BilinearNarrowRow rows[kRows];
    int ys[kRows];
    for (int first = rowBegin; first < rowEnd; first += kRows) {
        const int end = std::min(first + kRows, rowEnd);
        borderFill(pattern, channels, raw, scratch, width, height, bits, 3, upsideDown, first, end);
        int count = 0;
        for (int y = std::max(first, 2); y < std::min(end, innerEnd); ++y) {
            const bool redRow = ((y - 2) & 1) == red.y;
            const uint16_t* r = raw + y * w;
            // The raw row kAhead rows on in the order the rows come (the image's order when
            // the output is in it, else the other way), fetched while this one is worked.
            const int ahead = upsideDown ? y + kAhead : y - kAhead;
            rows[count] = {r - w, r, r + w, outputRow(output8, s8, y, height, upsideDown),
                           2 + (redRow ? red.x : 1 - red.x), redRow == bgr,
                           ahead >= 0 && ahead < height ? raw + ahead * w : nullptr};
            ys[count++] = y;
        }
        const int done = count ? tablewide::BilinearMatrixNarrowRowsVbmi(rows, count, cellsX, maxSample, k, table) : 0;
        for (int i = 0; i < count; ++i) {
            const auto& r = rows[i];
            uint16_t* o16 = outputRow(scratch, s16, ys[i], height, upsideDown);
            const bool redRow = ((ys[i] - 2) & 1) == red.y;
            auto plain = [&]<bool RedRow>() {
                if (bgr)
                    bilinearRow<uint16_t, true, 3, RedRow, true>(r.up, r.row, r.down, o16, r.siteX, done, cellsX,
                                                                 maxSample);
                else
                    bilinearRow<uint16_t, false, 3, RedRow, true>(r.up, r.row, r.down, o16, r.siteX, done, cellsX,
                                                                  maxSample);
            };
            redRow ? plain.template operator()<true>() : plain.template operator()<false>();
        }
        for (int y = first; y < end; ++y) {
            const uint16_t* o16 = outputRow(scratch, s16, y, height, upsideDown);
            uint8_t* o8 = outputRow(output8, s8, y, height, upsideDown);
            if (y >= 2 && y < innerEnd) {
                narrowPixels(o16, o8, 0, 2);
                narrowPixels(o16, o8, 2 + 2 * done, width);
            } else {
                narrowPixels(o16, o8, 0, width);
            }
        }
    }
    return true;
}
