// Entries of the colour matrix: the vector form of the path over whole registers of each row,
// the plain loop over the rest, then the tone table.
#include "sdk/kernels/colour_matrix.h"

#include "sdk/kernels/table_wide.h"

namespace {

using RowsForm = int (*)(const int32_t k[9], const uint8_t* tone, uint8_t* band, int width, int rows, size_t stride,
                        int bpp);

// Turns the run-time choice of a tone table into a template argument, so the per-sample loop
// carries no null test. The fixed 255 keeps each result a valid index into a 256-entry table.
template <int Bpp, bool Bgr>
void plainRest(const int32_t* coef, const uint8_t* tone, uint8_t* p, int width, int rows)
{
    if (tone)
        ColourMatrixPlain<uint8_t, Bpp, Bgr, true>(coef, tone, 255, p, width, rows);
    else
        ColourMatrixPlain<uint8_t, Bpp, Bgr, false>(coef, tone, 255, p, width, rows);
}

void plainRows(const int32_t* coef, const uint8_t* tone, uint8_t* p, int width, int rows, int bpp, bool bgr)
{
    // Any value but 3 is taken as 4 here, so ColourMatrix8 must have checked `bpp` first.
    if (bpp == 3)
        bgr ? plainRest<3, true>(coef, tone, p, width, rows) : plainRest<3, false>(coef, tone, p, width, rows);
    else
        bgr ? plainRest<4, true>(coef, tone, p, width, rows) : plainRest<4, false>(coef, tone, p, width, rows);
}

// A null result sends ColourMatrix8 to the plain loop for the whole frame.
RowsForm rowsFormOf(SimdPath path)
{
    switch (path) {
    case SimdPath::Avx2: return matrixsimd::RowsAvx2;
    case SimdPath::Sse41: return matrixsimd::RowsSse41;
    default: return nullptr;
    }
}



// `tone` is indexed by the clamped result, so it needs max + 1 entries.
template <bool Bgr>
void plain16(const int32_t* coef, const uint16_t* tone, int max, uint16_t* p, int width, int rows)
{
    if (tone)
        ColourMatrixPlain<uint16_t, 3, Bgr, true>(coef, tone, max, p, width, rows);
    else
        ColourMatrixPlain<uint16_t, 3, Bgr, false>(coef, tone, max, p, width, rows);
}

}  // namespace

bool ColourMatrixSampleOrder(const int32_t coef[9], bool bgr, int32_t k[9])
{
    bool fits = true;
    for (int o = 0; o < 3; ++o)
        for (int i = 0; i < 3; ++i) {
            // With `bgr` both the output and the input index are mirrored: k[0] becomes coef[8],
            // blue from blue, and k[1] becomes coef[7], blue from green.
            const int32_t v = coef[3 * (bgr ? 2 - o : o) + (bgr ? 2 - i : i)];
            k[3 * o + i] = v;
            // The limit comes from the split k = 128 hi + lo: 4194303 >> 7 is 32767 and -4194304
            // >> 7 is -32768, the ends of a signed 16-bit lane. The loop goes on after a misfit,
            // so `k` is filled either way.
            fits = fits && v >= -(1 << 22) && v < (1 << 22);
        }
    return fits;
}

bool ColourMatrix16(const int32_t coef[9], const uint16_t* tone, uint16_t* band, int width, int rows, int bpp, bool bgr,
                    int bits, SimdPath path)
{
    if (!coef || !band || width <= 0 || rows <= 0 || bpp != 3 || bits < 1 || bits > 16 || !SimdPathAvailable(path))
        return false;
    const int max = (1 << bits) - 1;
    auto plain = bgr ? plain16<true> : plain16<false>;
    int32_t k[9];
    using RowForm16 = int (*)(const int32_t k[9], uint16_t* row, int width, uint32_t maxSample);
    RowForm16 form = path == SimdPath::Avx2    ? matrixsimd::Row16Avx2
                     : path == SimdPath::Sse41 ? matrixsimd::Row16Sse41
                                               : nullptr;
    // The call stands first because it also fills `k`. At 16 bits a sample of 32768 or more would
    // read as negative in the signed multiply-add.
    if (!ColourMatrixSampleOrder(coef, bgr, k) || bits > 15)
        form = nullptr;
    if (!form) {
        plain(coef, tone, max, band, width, rows);
        return true;
    }
    const size_t stride = DemosaicStride16(width, 3);
    for (int y = 0; y < rows; ++y) {
        uint16_t* row = band + stride * y;
        const int done = form(k, row, width, static_cast<uint32_t>(max));
        // The vector form only clamps to `max`, so its samples still need the table; the plain
        // loop below applies the table itself.
        if (tone)
            for (size_t i = 0; i < static_cast<size_t>(done) * 3; ++i)
                row[i] = tone[row[i]];
        // One row per call, because the plain loop derives its stride from the width it is given,
        // here only the remainder.
        if (done < width)
            plain(coef, tone, max, row + static_cast<size_t>(done) * 3, width - done, 1);
    }
    return true;
}

bool ColourMatrix8(const int32_t coef[9], const uint8_t* tone, uint8_t* band, int width, int rows, int bpp, bool bgr,
                   SimdPath path)
{
    if (!coef || !band || width <= 0 || rows <= 0 || (bpp != 3 && bpp != 4) || !SimdPathAvailable(path))
        return false;
    int32_t k[9];
    const RowsForm form = ColourMatrixSampleOrder(coef, bgr, k) ? rowsFormOf(path) : nullptr;
    if (!form) {
        plainRows(coef, tone, band, width, rows, bpp, bgr);
        return true;
    }
    const size_t stride = DemosaicStride8(width, bpp);
    // Pixels of 4 samples stay out, as a table run over whole rows would change the fourth sample
    // too.
    if (tone && bpp == 3 && WideTableLookups()) {
        // The matrix over a few rows at a time (about 32 KB), then the tone table over them
        // while they are in the cache.
        const int step = std::max(1, static_cast<int>(32768 / stride));
        // A stride of 6000 bytes gives steps of 5 rows; a stride above 32768 would give 0, which
        // the minimum of 1 raises so that the loop advances.
        for (int y = 0; y < rows; y += step) {
            const int n = std::min(step, rows - y);
            uint8_t* first = band + stride * y;
            // The null table keeps this call from entering this branch again.
            ColourMatrix8(coef, nullptr, first, width, n, bpp, bgr, path);
            for (int r = 0; r < n; ++r)
                TableBytes8Wide(tone, first + stride * r, static_cast<size_t>(width) * 3);
        }
        return true;
    }
    // `done` counts pixels per row and is the same for all rows. On the AVX2 path a width of 60
    // gives 32 here, 16 more from the 128-bit form, and 12 are left for the plain loop.
    int done = form(k, tone, band, width, rows, stride, bpp);
    // The 256-bit form leaves up to 31 pixels of each row: the 128-bit form takes 16 of them.
    if (path == SimdPath::Avx2 && width - done >= 16 && SimdPathAvailable(SimdPath::Sse41))
        done += matrixsimd::RowsSse41(k, tone, band + static_cast<size_t>(done) * bpp, width - done, rows, stride, bpp);
    if (done < width)
        for (int y = 0; y < rows; ++y)
            plainRows(coef, tone, band + stride * y + static_cast<size_t>(done) * bpp, width - done, 1, bpp, bgr);
    return true;
}
