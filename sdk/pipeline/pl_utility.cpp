// Standalone image utilities that need no camera: the focus measure of an image region (the
// variance of its brightness), for 8-bit and 16-bit grey and colour layouts, and the bilinear
// demosaic of a caller's raw Bayer frame.
#include <cstdint>
#include <vector>

#include "sdk/core/log.h"
#include "sdk/kernels/kernels.h"
#include "sdk/pipeline/pipeline.h"

namespace {

// Brightness of one pixel of each layout.
inline uint32_t luma8(const uint8_t* p)
{
    // The three terms truncated one by one, as the luma tables hold them.
    return static_cast<uint32_t>(0.299 * p[2]) + static_cast<uint32_t>(0.587 * p[1]) +
           static_cast<uint32_t>(0.114 * p[0]);
}

inline uint32_t luma16(const uint16_t* p)
{
    return static_cast<uint16_t>(0.587 * p[1] + 0.299 * p[2] + 0.114 * p[0]);
}

template <typename T, typename Value>
double variance(const T* image, size_t stride, size_t step, uint32_t x, uint32_t y, uint32_t w, uint32_t h, Value value)
{
    double sum = 0;
    for (uint32_t r = 0; r < h; ++r) {
        const T* row = image + (y + r) * stride + static_cast<size_t>(x) * step;
        for (uint32_t c = 0; c < w; ++c)
            sum += value(row + c * step);
    }
    const double mean = sum / w / h;
    double squares = 0;
    for (uint32_t r = 0; r < h; ++r) {
        const T* row = image + (y + r) * stride + static_cast<size_t>(x) * step;
        for (uint32_t c = 0; c < w; ++c) {
            const double d = value(row + c * step) - mean;
            squares += d * d;
        }
    }
    return squares / w / h;
}

}  // namespace

double PL_ClarityFactor(const void* image, int bits, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                        uint32_t w, uint32_t h)
{
    // Positions that would be negative as signed values, and regions that wrap, are refused.
    if (!image || w < 2 || h < 2 || x > 0x7FFFFFFFu || y > 0x7FFFFFFFu || uint64_t{x} + w > width ||
        uint64_t{y} + h > height)
        return -1.0;
    const auto* b = static_cast<const uint8_t*>(image);
    const auto* s = static_cast<const uint16_t*>(image);
    const size_t W = width;
    switch (bits) {
    case 8:
        return variance(b, (W + 3) & ~size_t{3}, 1, x, y, w, h, [](const uint8_t* p) { return *p; });
    case 24:
        return variance(b, (3 * W + 3) & ~size_t{3}, 3, x, y, w, h, luma8);
    case 32:
        return variance(b, 4 * W, 4, x, y, w, h, luma8);
    case 16:
        return variance(s, (W + 1) & ~size_t{1}, 1, x, y, w, h, [](const uint16_t* p) { return *p; });
    case 30:
    case 36:
    case 42:
    case 48:
        return variance(s, (3 * W + 1) & ~size_t{1}, 3, x, y, w, h, luma16);
    case 64:
        return variance(s, 4 * W, 4, x, y, w, h, luma16);
    default:
        return -1.0;
    }
}

namespace {

constexpr uint32_t fourcc(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

}  // namespace

int PL_DeBayerRaw(uint32_t code, int width, int height, const void* input, void* output, int inputBits, int outputBits)
{
    const bool deep = inputBits > 8;
    const bool outOk = outputBits == 24 || outputBits == 32 || (deep && (outputBits == 48 || outputBits == 64));
    // Below 4 pixels a side the border kernels have nothing they can fill: refuse rather than
    // leave the output unwritten behind a success.
    if (inputBits < 8 || inputBits > 16 || !outOk || width < 4 || height < 4 || !input || !output)
        return -1;
    const int pattern = code == fourcc('R', 'G', 'G', 'B')   ? 1
                        : code == fourcc('B', 'G', 'G', 'R') ? 2
                        : code == fourcc('G', 'R', 'B', 'G') ? 3
                                                             : 0;
    uint8_t channels[4][2][2];
    BuildBayerChannels(true, channels);
    const int spp = outputBits == 32 || outputBits == 64 ? 4 : 3;
    if (!deep) {
        Demosaic(DEMOSAIC_BILINEAR, nullptr, pattern, channels, width, height, static_cast<const uint8_t*>(input),
                 static_cast<uint8_t*>(output), 8, spp, true, true);
        return 0;
    }
    const auto* raw = static_cast<const uint16_t*>(input);
    if (outputBits >= 48) {
        Demosaic(DEMOSAIC_BILINEAR, nullptr, pattern, channels, width, height, raw, static_cast<uint16_t*>(output),
                 inputBits, spp, true, true);
        return 0;
    }
    std::vector<uint16_t> wide(DemosaicStride16(width, spp) * static_cast<size_t>(height));
    Demosaic(DEMOSAIC_BILINEAR, nullptr, pattern, channels, width, height, raw, wide.data(), inputBits, spp, true,
             true);
    PL_ShiftTo8(wide.data(), static_cast<uint8_t*>(output), width, height, spp, inputBits,
                (GetPrivateFlags() & FLAG_SIMD) != 0);
    return 0;
}
