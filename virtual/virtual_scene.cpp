// The synthetic scenes of the virtual cameras: moving colour bars around a grey card, the frame
// number, and the sensor's response to exposure time, gain and light (clipping and noise); and
// the flat and dark scenes with the lens's vignetting and the sensor's hot pixels.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "virtual/virtual_usb.h"

namespace qv::virt {

namespace {
constexpr uint32_t kBarWidth = 32;
constexpr uint32_t kPeriod = 8 * kBarWidth;  // the bars repeat every 256 pixels
constexpr uint32_t kMarkerRows = 8;
constexpr uint32_t kCell = 8;
constexpr uint32_t kHigh = 200, kLow = 16;
// The grey card in the middle half of the picture (both ways): a balanced level whose raw mean is about
// 120 on the colour models, so auto exposure at its default target keeps the scene's own levels.
constexpr uint32_t kCard = 155;
// White, yellow, cyan, green, magenta, red, blue, black.
constexpr uint8_t kBars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
// The channel (0 red, 1 green, 2 blue) of a Bayer site: entry 4 x pattern + 2 x (x & 1) + (y & 1),
// raw rows as stored (the pipeline's layout of the four pattern codes).
constexpr uint8_t kCfa[16] = {1, 2, 0, 1, 0, 1, 1, 2, 2, 1, 1, 0, 1, 0, 2, 1};

inline void put(uint8_t* p, uint32_t bps, uint32_t v)
{
    if (bps == 1) {
        *p = static_cast<uint8_t>(v);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
}

inline uint32_t get(const uint8_t* p, uint32_t bps)
{
    return bps == 1 ? *p : static_cast<uint32_t>(p[0] | (p[1] << 8));
}
}  // namespace

uint8_t SceneChannel(uint8_t bayerCode, uint32_t x, uint32_t y)
{
    return bayerCode < 4 ? kCfa[4 * bayerCode + 2 * (x & 1) + (y & 1)] : 1;
}

void FillScene(uint8_t* frame, uint32_t width, uint32_t height, uint32_t bps, uint32_t bits, uint8_t bayerCode,
               const int32_t* wbgain, uint32_t frameNumber, uint8_t* rowEven, uint8_t* rowOdd)
{
    const uint32_t shift = bits > 8 ? bits - 8 : 0;
    const uint32_t maxValue = (1u << (bits > 8 ? bits : 8)) - 1;
    // The scene rows: raw levels divided by the model's white-balance gains, so the model's
    // default balance turns the white bar grey again.
    for (uint32_t x = 0; x < width + kPeriod; ++x) {
        const uint8_t* bar = kBars[(x / kBarWidth) % 8];
        for (uint32_t parity = 0; parity < 2; ++parity) {
            uint32_t v;
            if (bayerCode >= 4) {
                v = (bar[0] + bar[1] + bar[2]) * (kHigh - kLow) / 3 + kLow;
            } else {
                uint32_t c = kCfa[4 * bayerCode + 2 * (x & 1) + parity];
                uint32_t level = bar[c] ? kHigh : kLow;
                int32_t gain = wbgain && wbgain[c] > 0 && wbgain[1] > 0 ? wbgain[c] : 1;
                int32_t unit = wbgain && wbgain[c] > 0 && wbgain[1] > 0 ? wbgain[1] : 1;
                v = static_cast<uint32_t>(level * unit / gain);
                if (v > 255)
                    v = 255;
            }
            put((parity ? rowOdd : rowEven) + static_cast<size_t>(x) * bps, bps, v << shift);
        }
    }
    const uint32_t offset = (frameNumber * 8) % kPeriod;  // even, so the mosaic stays in phase
    const size_t rowBytes = static_cast<size_t>(width) * bps;
    // The sensor reads out bottom-up like a real one: raw row r shows scene row (height - 1 - r).
    // The bars are the same in every scene row, so only the frame number moves; the mosaic
    // phase belongs to the raw row.
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(frame + y * rowBytes, ((y & 1) ? rowOdd : rowEven) + static_cast<size_t>(offset) * bps, rowBytes);
    // The grey card: a still area in the middle half, so a measurement over the middle of the
    // picture does not follow the moving bars. Balanced like the bars.
    const uint32_t cx0 = (width / 4) & ~1u, cx1 = (3 * width / 4) & ~1u;
    const uint32_t cy0 = (height / 4) & ~1u, cy1 = (3 * height / 4) & ~1u;
    uint32_t card[2][2];  // [raw row parity][column parity]
    for (uint32_t py = 0; py < 2; ++py)
        for (uint32_t px = 0; px < 2; ++px) {
            uint32_t v = kCard;
            if (bayerCode < 4) {
                const uint32_t c = kCfa[4 * bayerCode + 2 * px + py];
                if (wbgain && wbgain[c] > 0 && wbgain[1] > 0)
                    v = std::min<uint32_t>(255, static_cast<uint32_t>(kCard * wbgain[1] / wbgain[c]));
            }
            card[py][px] = v << shift;
        }
    for (uint32_t y = cy0; y < cy1 && y + kMarkerRows < height; ++y) {
        uint8_t* row = frame + static_cast<size_t>(y) * rowBytes;
        for (uint32_t x = cx0; x < cx1; ++x)
            put(row + static_cast<size_t>(x) * bps, bps, card[y & 1][x & 1]);
    }
    // The frame number: 32 cells of 8 x 8 pixels in scene rows 0-7 (the top of the upright
    // picture, the last raw rows), least significant bit first.
    for (uint32_t s = 0; s < kMarkerRows && s < height; ++s) {
        uint8_t* row = frame + static_cast<size_t>(height - 1 - s) * rowBytes;
        for (uint32_t bit = 0; bit < 32 && (bit + 1) * kCell <= width; ++bit) {
            uint32_t v = (frameNumber >> bit) & 1 ? maxValue : 0;
            for (uint32_t x = bit * kCell; x < (bit + 1) * kCell; ++x)
                put(row + static_cast<size_t>(x) * bps, bps, v);
        }
    }
}

void SceneHotPixel(uint32_t k, uint32_t width, uint32_t height, uint32_t& x, uint32_t& y)
{
    x = static_cast<uint32_t>(static_cast<uint64_t>(width) * (2 * k + 3) / 13);
    y = static_cast<uint32_t>(static_cast<uint64_t>(height) * (3 * k + 2) / 17);
}

void FillFieldScene(uint8_t* frame, uint32_t width, uint32_t height, uint32_t bps, uint32_t bits, bool lit)
{
    const uint32_t shift = bits > 8 ? bits - 8 : 0;
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    const double corner = cx * cx + cy * cy > 0 ? cx * cx + cy * cy : 1;
    const size_t rowBytes = static_cast<size_t>(width) * bps;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = frame + y * rowBytes;
        const double dy2 = (y - cy) * (y - cy);
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t v = kScenePedestal << shift;
            if (lit) {
                const double r2 = ((x - cx) * (x - cx) + dy2) / corner;
                v += static_cast<uint32_t>((kSceneFlatLevel << shift) * (1.0 - kSceneFalloff * r2) + 0.5);
            }
            put(row + static_cast<size_t>(x) * bps, bps, v);
        }
    }
    for (uint32_t k = 0; k < kSceneHotPixels; ++k) {
        uint32_t x, y;
        SceneHotPixel(k, width, height, x, y);
        if (x < width && y < height) {
            uint8_t* p = frame + y * rowBytes + static_cast<size_t>(x) * bps;
            put(p, bps, get(p, bps) + (kSceneHotExcess << shift));
        }
    }
}

namespace {
// Standard normal samples times 16, from a fixed generator: the noise pattern of every frame is
// a window into this table.
constexpr uint32_t kNoiseSize = 8192;
const int16_t* NoiseTable()
{
    static const auto* table = [] {
        static int16_t t[kNoiseSize];
        uint32_t s = 0x9E3779B9u;
        auto next = [&s] {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            return (s >> 8) * (1.0 / 16777216.0);
        };
        for (uint32_t i = 0; i < kNoiseSize; ++i) {
            // Sum of four uniforms: close enough to a normal distribution for a sensor's noise.
            const double g = (next() + next() + next() + next() - 2.0) * std::sqrt(3.0);
            t[i] = static_cast<int16_t>(std::lround(g * 16.0));
        }
        return t;
    }();
    return table;
}
}  // namespace

void ExposeScene(uint8_t* frame, uint32_t width, uint32_t height, uint32_t bps, uint32_t bits, double factor,
                 bool noise, uint32_t frameNumber, uint32_t keptRows)
{
    if (!frame || height <= keptRows || (bps != 1 && bps != 2))
        return;
    const uint32_t shift = bits > 8 ? bits - 8 : 0;
    const uint32_t maxValue = (1u << (bits > 8 ? bits : 8)) - 1;
    factor = std::max(0.0, factor);
    // Noise in 8-bit units, times 16: read noise of 0.4 plus shot noise of 0.06 x sqrt(level).
    int32_t sigma[256];
    for (int i = 0; i < 256; ++i)
        sigma[i] = noise ? static_cast<int32_t>(std::lround((0.4 + 0.06 * std::sqrt(static_cast<double>(i))) * 16.0))
                         : 0;
    const int16_t* n = NoiseTable();
    const uint32_t rows = height - keptRows;  // the marker rows stay as they are
    uint32_t k = frameNumber * 2654435761u;
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = frame + static_cast<size_t>(y) * width * bps;
        k += 7919;
        for (uint32_t x = 0; x < width; ++x) {
            const double scaled = get(row + static_cast<size_t>(x) * bps, bps) * factor;
            int64_t v = scaled >= maxValue ? maxValue : static_cast<int64_t>(scaled + 0.5);
            const int32_t level = static_cast<int32_t>(std::min<int64_t>(255, v >> shift));
            v += (static_cast<int64_t>(n[(k + x) & (kNoiseSize - 1)]) * sigma[level] / 256) << shift;
            put(row + static_cast<size_t>(x) * bps, bps, static_cast<uint32_t>(std::clamp<int64_t>(v, 0, maxValue)));
        }
    }
}

int64_t ReadSceneFrameNumber(const uint8_t* frame, uint32_t width, uint32_t height, uint32_t bps)
{
    if (!frame || width < 32 * kCell || height < kMarkerRows || (bps != 1 && bps != 2))
        return -1;
    const size_t rowBytes = static_cast<size_t>(width) * bps;
    // The middle of the cells: scene row 4, raw row height - 5.
    const uint8_t* mid = frame + static_cast<size_t>(height - 1 - kMarkerRows / 2) * rowBytes;
    uint32_t maxSeen = 0;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        uint32_t v = get(mid + (bit * kCell + 4) * bps, bps);
        if (v > maxSeen)
            maxSeen = v;
    }
    uint32_t n = 0;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        uint32_t v = get(mid + (bit * kCell + 4) * bps, bps);
        if (v != 0 && v != maxSeen)
            return -1;
        if (v && maxSeen)
            n |= 1u << bit;
    }
    return n;
}

}  // namespace qv::virt
