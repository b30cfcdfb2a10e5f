// Byte tables applied two bytes per lookup: per-site tables over a raw 8-bit frame and one table
// over a run of bytes (see kernels.h).
#include <cstring>
#include <memory>

#include "sdk/kernels/kernels.h"
#include "sdk/kernels/pixel_ops.h"
#include "sdk/kernels/table_wide.h"

namespace {

constexpr size_t kPairs = 65536;

// pairs[(odd byte << 8) | even byte] = (odd[odd byte] << 8) | even[even byte]: the little-endian
// 16-bit word of a column pair maps to its output word.
void buildPairs(const uint8_t* even, const uint8_t* odd, uint16_t* pairs)
{
    for (int hi = 0; hi < 256; ++hi) {
        const uint16_t h = static_cast<uint16_t>(odd[hi] << 8);
        uint16_t* d = pairs + hi * 256;
        for (int lo = 0; lo < 256; ++lo)
            d[lo] = static_cast<uint16_t>(h | even[lo]);
    }
}

// Whole 8-byte words of a run through the pair table; returns the bytes done.
size_t pairWords(const uint16_t* pairs, uint8_t* r, size_t n)
{
    size_t x = 0;
    for (; x + 8 <= n; x += 8) {
        uint64_t v;
        std::memcpy(&v, r + x, 8);
        const uint64_t o = uint64_t{pairs[v & 0xFFFF]} | uint64_t{pairs[(v >> 16) & 0xFFFF]} << 16 |
                           uint64_t{pairs[(v >> 32) & 0xFFFF]} << 32 | uint64_t{pairs[v >> 48]} << 48;
        std::memcpy(r + x, &o, 8);
    }
    return x;
}

void row(const uint16_t* pairs, const uint8_t* even, const uint8_t* odd, uint8_t* r, int width)
{
    for (int x = static_cast<int>(pairWords(pairs, r, static_cast<size_t>(width))); x < width; ++x)
        r[x] = (x & 1) ? odd[r[x]] : even[r[x]];
}

// The calling thread's pair table of an even-column and an odd-column table, rebuilt when their
// contents change.
struct SitePairs {
    uint8_t from[2][256];
    std::unique_ptr<uint16_t[]> pairs;
    const uint16_t* of(const uint8_t* even, const uint8_t* odd)
    {
        if (!pairs || std::memcmp(from[0], even, 256) != 0 || std::memcmp(from[1], odd, 256) != 0) {
            if (!pairs)
                pairs.reset(new uint16_t[kPairs]);
            std::memcpy(from[0], even, 256);
            std::memcpy(from[1], odd, 256);
            buildPairs(even, odd, pairs.get());
        }
        return pairs.get();
    }
};

// The calling thread's fit of four site tables (even and odd columns of both row parities) to
// gains, kept while their contents stay the same.
struct SiteGains {
    uint8_t from[4][256];
    bool valid = false, fits = false;
    ByteGain even[2], odd[2];
    bool of(const uint8_t* const t[4])
    {
        bool same = valid;
        for (int k = 0; k < 4 && same; ++k)
            same = std::memcmp(from[k], t[k], 256) == 0;
        if (same)
            return fits;
        for (int k = 0; k < 4; ++k)
            std::memcpy(from[k], t[k], 256);
        valid = true;
        fits = true;
        for (int p = 0; p < 2 && fits; ++p) {
            // The finest shift at which both tables of the row parity fit.
            bool found = false;
            for (const uint32_t shift : {22u, 20u, 16u, 12u})
                if (FitByteGain8(t[2 * p], shift, even[p]) && FitByteGain8(t[2 * p + 1], shift, odd[p])) {
                    found = true;
                    break;
                }
            fits = found;
        }
        return fits;
    }
};

}  // namespace

void BayerSiteTables8(const uint8_t* const even[2], const uint8_t* const odd[2], uint8_t* frame, int width,
                      int height)
{
    if (!frame || width <= 0 || height <= 0)
        return;
    // Tables that are gains (the white-balance tables, with or without a black offset) are
    // computed in vector registers, where the processor has a vector path.
    const SimdPath path = ChosenKernelPath();
    if (path != SimdPath::Plain) {
        thread_local SiteGains gains;
        const uint8_t* const t[4] = {even[0], odd[0], height > 1 ? even[1] : even[0], height > 1 ? odd[1] : odd[0]};
        if (gains.of(t) && SiteGain8(width, height, frame, gains.even, gains.odd, path))
            return;
    }
    // One pair table per row parity, kept while the tables' contents stay the same (a camera
    // sends frame after frame with the same tables).
    thread_local SitePairs cache[2];
    const uint16_t* pairs[2] = {cache[0].of(even[0], odd[0]), height > 1 ? cache[1].of(even[1], odd[1]) : nullptr};
    for (int y = 0; y < height; ++y)
        row(pairs[y & 1], even[y & 1], odd[y & 1], frame + static_cast<size_t>(y) * width, width);
}

void TableBytes8(const uint8_t table[256], uint8_t* p, size_t n)
{
    if (!table || !p || n == 0)
        return;
    // On a vector path the table is held in registers; elsewhere short runs are not worth a
    // pair table.
    const SimdPath path = ChosenKernelPath();
    if (path != SimdPath::Plain && TableBytes8Wide(table, p, n))
        return;
    if (path != SimdPath::Plain && SimdTable8(p, n, table, path))
        return;
    size_t x = 0;
    if (n >= 64) {
        thread_local SitePairs cache;
        x = pairWords(cache.of(table, table), p, n);
    }
    for (; x < n; ++x)
        p[x] = table[p[x]];
}
