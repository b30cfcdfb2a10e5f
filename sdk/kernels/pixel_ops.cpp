// Entries of the pixel operations (see pixel_ops.h): argument checks, the walk over rows or the
// flat frame, and the form table of the path taken.
#include "sdk/kernels/pixel_ops.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "sdk/kernels/kernels.h"
#include "sdk/kernels/pixel_ops_paths.h"
#include "sdk/kernels/pixel_ops_simd_impl.h"

namespace {

// The form table of a path, or null when the processor lacks it.
const PixelOpForms* formsOf(SimdPath path)
{
    // The check comes before the table is picked, so no caller can get a form the processor cannot
    // run; every entry below treats the null as a decline.
    if (!SimdPathAvailable(path))
        return nullptr;
    switch (path) {
    case SimdPath::Avx2: return &kPixelOpsAvx2;
    case SimdPath::Sse41: return &kPixelOpsSse41;
    default: return &kPlainForms;
    }
}

// Calls fn(offset in samples, run length) for every row run, or once for the whole frame when
// the rows carry no padding.
template <typename T, typename Fn>
void forRows(int width, int height, int spp, Fn&& fn)
{
    // Widened before the multiply, so the product is not formed in int. Offset and length both
    // count samples of T, not bytes.
    const size_t len = static_cast<size_t>(width) * spp;
    const size_t pitch = sizeof(T) == 1 ? DemosaicStride8(width, spp) : DemosaicStride16(width, spp);
    // A single call leaves at most one short remainder for the plain run instead of one per row.
    // With 8-bit samples and spp 3, width 4 gives len 12 = pitch 12 and one call; width 5 gives
    // len 15, pitch 16 and a call per row.
    if (pitch == len) {
        fn(size_t{0}, len * height);
        return;
    }
    for (int y = 0; y < height; ++y)
        fn(pitch * y, len);
}

// Must hold before any size is computed: a negative width cast to size_t would become a huge run.
bool validRows(int width, int height, int spp) { return width > 0 && height > 0 && spp > 0; }

// Largest sample of the given depth: 12 bits give 65535 >> 4 = 4095. The clamp keeps the shift
// within 0 to 15, so a depth below 1 counts as 1 and one above 16 as 16.
uint16_t maxOf(int bits) { return static_cast<uint16_t>(65535 >> (16 - std::clamp(bits, 1, 16))); }

size_t flat(int w, int h) { return static_cast<size_t>(w) * h; }

}  // namespace

bool SimdInvert8(uint8_t* f, int w, int h, int spp, SimdPath path)
{
    const PixelOpForms* k = formsOf(path);
    if (!f || !validRows(w, h, spp) || !k)
        return false;
    forRows<uint8_t>(w, h, spp, [&](size_t off, size_t n) { k->invert8(f + off, n); });
    return true;
}

bool SimdInvert16(uint16_t* f, int w, int h, int spp, int bits, SimdPath path)
{
    const PixelOpForms* k = formsOf(path);
    if (!f || !validRows(w, h, spp) || !k)
        return false;
    const uint16_t max = maxOf(bits);
    forRows<uint16_t>(w, h, spp, [&](size_t off, size_t n) { k->invert16(f + off, n, max); });
    return true;
}

// Rows are taken as packed, one sample per pixel, and the difference stops at zero: 5 less 9 gives
// 0.
bool SimdSubConst8(int w, int h, uint8_t* f, uint8_t c, SimdPath path)
{
    const PixelOpForms* k = formsOf(path);
    if (!f || w <= 0 || h <= 0 || !k)
        return false;
    k->subConst8(f, flat(w, h), c);
    return true;
}

bool SimdSubConst16(int w, int h, uint16_t* f, uint16_t c, SimdPath path)
{
    const PixelOpForms* k = formsOf(path);
    if (!f || w <= 0 || h <= 0 || !k)
        return false;
    k->subConst16(f, flat(w, h), c);
    return true;
}

bool SimdSubFrame8(int w, int h, uint8_t* f, const uint8_t* d, SimdPath path)
{
    const PixelOpForms* k = formsOf(path);
    if (!f || !d || w <= 0 || h <= 0 || !k)
        return false;
    k->subFrame8(f, d, flat(w, h));
    return true;
}

bool SimdSubFrame16(int w, int h, uint16_t* f, const uint16_t* d, SimdPath path)
{
    const PixelOpForms* k = formsOf(path);
    if (!f || !d || w <= 0 || h <= 0 || !k)
        return false;
    k->subFrame16(f, d, flat(w, h));
    return true;
}

bool SimdShiftTo8(const uint16_t* in, uint8_t* out, int w, int h, int spp, int bits, SimdPath path)
{
    const PixelOpForms* k = formsOf(path);
    if (!in || !out || !validRows(w, h, spp) || !k)
        return false;
    // 12 bits shift by 4, 16 bits by 8, and 8 bits or fewer not at all.
    const int shift = std::clamp(bits - 8, 0, 8);
    const size_t len = static_cast<size_t>(w) * spp;
    // The input pitch counts 16-bit samples and the output pitch bytes, so forRows with its single
    // offset does not serve here. At width 5, spp 1, output rows start 8 bytes apart and input
    // rows 12, so a written row never reaches an unread one.
    const size_t ip = DemosaicStride16(w, spp), op = DemosaicStride8(w, spp);
    // Forward over the rows, so that the output may share the input's buffer.
    for (int y = 0; y < h; ++y)
        k->shiftTo8(in + ip * y, out + op * y, len, shift);
    return true;
}

// One gain per sample, with 4096 as unity: sample 200 with gain 6144 gives 300, stored as 255.
bool SimdGainQ12x8(int w, int h, uint8_t* f, const uint32_t* g, SimdPath path)
{
    const PixelOpForms* k = formsOf(path);
    if (!f || !g || w <= 0 || h <= 0 || !k)
        return false;
    k->gain8(f, g, flat(w, h));
    return true;
}

bool SimdGainQ12x16(int w, int h, uint16_t* f, int bits, const uint32_t* g, SimdPath path)
{
    const PixelOpForms* k = formsOf(path);
    if (!f || !g || w <= 0 || h <= 0 || !k)
        return false;
    // The product is kept in 32 bits; gains up to 65537 cannot wrap it for any 16-bit sample.
    k->gain16(f, g, flat(w, h), maxOf(bits));
    return true;
}

bool SimdUnsharpMix8(const uint8_t* s, const uint8_t* b, uint8_t* o, int w, int h, int spp, int a, int t,
                     SimdPath path)
{
    const PixelOpForms* k = formsOf(path);
    if (!s || !b || !o || !validRows(w, h, spp) || !k)
        return false;
    // One run covers the padding too, so all three buffers must hold the full pitch times h. An
    // amount of 128 adds the whole difference: source 100, blur 90 and amount 64 give 100 + (640
    // >> 7) = 105.
    k->unsharp8(s, b, o, DemosaicStride8(w, spp) * h, a, t);
    return true;
}

bool SimdUnsharpMix16(const uint16_t* s, const uint16_t* b, uint16_t* o, int w, int h, int spp, int bits, int a,
                      int t, SimdPath path)
{
    const PixelOpForms* k = formsOf(path);
    if (!s || !b || !o || !validRows(w, h, spp) || !k)
        return false;
    k->unsharp16(s, b, o, DemosaicStride16(w, spp) * h, a, t, maxOf(bits));
    return true;
}

bool ClampToMax16(uint16_t* f, int w, int h, int spp, int bits, SimdPath path)
{
    const PixelOpForms* k = formsOf(path);
    if (!f || !validRows(w, h, spp) || !k)
        return false;
    const uint16_t max = maxOf(bits);
    forRows<uint16_t>(w, h, spp, [&](size_t off, size_t n) { k->clamp16(f + off, n, max); });
    return true;
}

bool FitByteGain8(const uint8_t table[256], uint32_t shift, ByteGain& g)
{
    if (!table || shift < 8 || shift > 24)
        return false;
    // The offset is 0, or the last of the leading zero entries (a gain of 1 or more maps every
    // sample above the offset to 1 or more).
    int zeros = 0;
    while (zeros < 256 && table[zeros] == 0)
        ++zeros;
    // Offset 0 goes first, so a table that fits without an offset keeps 0 and the vector form can
    // skip the subtraction.
    for (const uint32_t off : {0u, static_cast<uint32_t>(std::max(zeros - 1, 0))}) {
        // Bounds on the multiplier from every entry: floor(a m / 2^shift) = entry, or at least
        // 255 for an entry of 255.
        uint64_t lo = 0, hi = (uint64_t{1} << 24) - 1;
        for (int v = 0; v < 256 && lo <= hi; ++v) {
            const uint64_t a = v > static_cast<int>(off) ? v - off : 0;
            const uint64_t t = table[v];
            // Such an entry is 0 under any multiplier; a nonzero one empties the interval and
            // rules this offset out.
            if (a == 0) {
                if (t != 0)
                    hi = 0, lo = 1;
                continue;
            }
            // Rounded up, while the upper bound rounds down. Entry 150 at a = 100 with shift 16
            // allows 98304 to 98959.
            lo = std::max(lo, ((t << shift) + a - 1) / a);
            // An entry of 255 sets no upper bound, since larger results are clamped to it.
            if (t < 255)
                hi = std::min(hi, (((t + 1) << shift) - 1) / a);
        }
        if (lo > hi)
            continue;
        const ByteGain cand{off, static_cast<uint32_t>(lo), shift};
        bool same = true;
        for (int v = 0; v < 256 && same; ++v) {
            const uint64_t a = v > static_cast<int>(off) ? v - off : 0;
            same = std::min<uint64_t>(255, (a * cand.mul) >> shift) == table[v];
        }
        if (same) {
            g = cand;
            return true;
        }
    }
    return false;
}

bool SiteGain8(int w, int h, uint8_t* f, const ByteGain even[2], const ByteGain odd[2], SimdPath path)
{
    const PixelOpForms* k = formsOf(path);
    if (!f || !even || !odd || w <= 0 || h <= 0 || !k)
        return false;
    // Checked before any row is written, so a decline leaves the frame untouched. A one-row frame
    // never reads the second parity's gains. Multipliers below 2^24 keep 255 x mul within 32 bits.
    for (int p = 0; p < std::min(h, 2); ++p)
        if (even[p].shift != odd[p].shift || even[p].mul >= (1u << 24) || odd[p].mul >= (1u << 24))
            return false;
    for (int y = 0; y < h; ++y) {
        const int p = y & 1;
        const uint32_t off[2] = {even[p].offset, odd[p].offset}, mul[2] = {even[p].mul, odd[p].mul};
        // Each row is its own run because the form takes column parity from the index in the run;
        // with an odd width, one flat run would swap the gains on every second row.
        k->siteGain8(f + static_cast<size_t>(y) * w, static_cast<size_t>(w), off, mul, even[p].shift);
    }
    return true;
}

// A run of n = 0 succeeds without change, but a null pointer is declined even then.
bool SimdTable8(uint8_t* p, size_t n, const uint8_t table[256], SimdPath path)
{
    const PixelOpForms* k = formsOf(path);
    if (!p || !table || !k)
        return false;
    k->table8(p, n, table);
    return true;
}
