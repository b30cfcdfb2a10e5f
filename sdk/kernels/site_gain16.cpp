// Fitting 16-bit gain tables and the per-site gain of a raw frame (site_gain16.h).
#include "sdk/kernels/site_gain16.h"

#include <algorithm>

#include "sdk/kernels/simd_path.h"

bool FitWordGain16(const uint16_t* table, int bits, WordGain& g)
{
    if (!table || bits < 1 || bits > 16)
        return false;
    const uint32_t max = (1u << bits) - 1;
    // Every entry beyond max is max.
    uint32_t beyond = 0;
    for (uint32_t v = max + 1; v < 65536; ++v)
        beyond |= table[v] ^ max;
    if (beyond)
        return false;
    // The gains m (in 1/65536) that give the 256 largest entries below the clamp: trunc(v m /
    // 65536) = t[v] holds for t[v] 65536 <= v m < (t[v] + 1) 65536. The least of them is checked
    // on every entry up to max.
    uint32_t top = max;
    while (top > 0 && table[top] >= max)
        --top;
    int64_t lower = 0, upper = int64_t{1} << 40;
    for (uint32_t v = top; v > 0 && v + 256 > top; --v) {
        lower = std::max<int64_t>(lower, (int64_t{table[v]} * 65536 + v - 1) / v);
        upper = std::min<int64_t>(upper, ((int64_t{table[v]} + 1) * 65536 + v - 1) / v - 1);
    }
    const int64_t m = top ? lower : 0;
    if (m > upper || (m >> 16) * static_cast<int64_t>(max) + max >= 65536)
        return false;
    const uint32_t hi = static_cast<uint32_t>(m >> 16), lo = static_cast<uint32_t>(m & 0xFFFF);
    uint32_t bad = 0;
    for (uint32_t v = 0; v <= max; ++v) {
        const uint32_t s = v * hi + ((v * lo) >> 16);
        bad |= (s < max ? s : max) ^ table[v];
    }
    if (bad)
        return false;
    g.hi = static_cast<uint16_t>(hi);
    g.lo = static_cast<uint16_t>(lo);
    g.max = static_cast<uint16_t>(max);
    return true;
}

bool SiteGain16(int width, int height, uint16_t* frame, const WordGain even[2], const WordGain odd[2])
{
    if (!frame || width <= 0 || height <= 0 || ChosenKernelPath() != SimdPath::Avx2)
        return false;
    for (int y = 0; y < height; ++y) {
        uint16_t* row = frame + static_cast<size_t>(y) * width;
        const WordGain& e = even[y & 1];
        const WordGain& o = odd[y & 1];
        size_t x = sitegain16::RowAvx2(row, static_cast<size_t>(width), e, o);
        for (; x < static_cast<size_t>(width); ++x)
            row[x] = WordGainOf((x & 1) ? o : e, row[x]);
    }
    return true;
}
