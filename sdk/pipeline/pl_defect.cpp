// Defective pixels, removed in software three ways: hot pixels found in an averaged dark frame
// and repaired from their same-colour neighbours while the dark field is on; the camera's own
// defect table repaired in every raw frame (and still) before auto exposure measures it; and
// the dynamic filter that pulls a sample far brighter than its neighbours down to their mean.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "sdk/core/startup.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/pipeline.h"
#include "sdk/pipeline/pl_stages.h"

namespace {

// Repair is on: the process-wide switch and the context's flag (flags as read under the settings
// lock, or the frame's own copy on the frame thread).
bool repairAllowed(uint32_t plFlags) { return !g_DisableDefect && (plFlags & PLF_DEFECT_REPAIR) != 0; }

bool isMono(const PlContext* c) { return PL_ModelHas(c, FLAG_MONO); }

// The luma weight of the sample at (x, y) of a mosaic (1 for monochrome sensors).
double sampleWeight(const PlContext* c, uint8_t pattern, int x, int y, bool mono)
{
    if (mono)
        return 1.0;
    const int ch = c->bayerChannels[pattern & 3][x & 1][y & 1];
    if (ch == 1)
        return 0.587;
    const int red = c->bgrOrder ? 2 : 0;
    return ch == red ? 0.299 : 0.114;
}

// Lists the interior pixels whose weighted value lies more than 16 above the frame's mean
// (8-bit scale); a frame whose mean is above 64 is no dark frame and lists nothing.
template <typename Weighted>
void detect(PlContext* c, int width, int height, Weighted weighted)
{
    if (width <= 4 || height <= 4)
        return;
    double sum = 0;
    for (int y = 2; y < height - 2; ++y)
        for (int x = 2; x < width - 2; ++x)
            sum += weighted(x, y);
    const double mean = sum / (static_cast<double>(width) * height);
    if (mean > 64)
        return;
    const double threshold = mean + 16;
    for (int y = 2; y < height - 2; ++y)
        for (int x = 2; x < width - 2; ++x)
            if (weighted(x, y) > threshold)
                c->defectList.push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(y)});
}

template <typename T>
void detectRaw(PlContext* c, const T* dark, int width, int height, uint8_t pattern)
{
    const bool mono = isMono(c);
    const double scale = c->outBits > 8 ? 1.0 / static_cast<double>(1u << (c->outBits - 8)) : 1.0;
    detect(c, width, height, [&](int x, int y) {
        return dark[static_cast<size_t>(y) * width + x] * sampleWeight(c, pattern, x, y, mono) * scale;
    });
}

// The four neighbours at distance d, summed in 32 bits and divided by 4.
template <typename T>
T neighbourMean(const T* s, size_t at, size_t row, size_t d)
{
    return static_cast<T>((uint32_t{s[at - d * row]} + s[at + d * row] + s[at - d] + s[at + d]) >> 2);
}

// One device-table entry on a one-sample frame: the four-neighbour mean where the entry may be
// repaired and lies far enough inside, else the copy of the neighbour away from the edge.
template <typename T>
void repairSample(T* frame, int width, int height, int x, int y, bool usable, int d)
{
    if (x < 0 || y < 0 || x >= width || y >= height || width <= 2 * d || height <= 2 * d)
        return;  // outside this frame, or a frame too small to have neighbours on both sides
    const size_t at = static_cast<size_t>(y) * width + x;
    const size_t row = static_cast<size_t>(width);
    const size_t dd = static_cast<size_t>(d);
    const bool inside = x >= d && x < width - d && y >= d && y < height - d;
    if (usable && inside)
        frame[at] = neighbourMean(frame, at, row, dd);
    else if (x < d)
        frame[at] = frame[at + dd];
    else if (x >= width - d)
        frame[at] = frame[at - dd];
    else if (y < d)
        frame[at] = frame[at + dd * row];
    else if (y >= height - d)
        frame[at] = frame[at - dd * row];
    else
        frame[at] = neighbourMean(frame, at, row, dd);
}

// The device table on a raw frame (Bayer d = 2, monochrome d = 1). With a region only its
// entries are repaired, in the cropped frame's coordinates, always by the edge rule.
template <typename T>
void repairRaw(uint32_t count, const DefectEntry* e, int width, int height, T* frame, const RECT* region, int d)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (!region) {
            repairSample(frame, width, height, e[i].x, e[i].y, e[i].usable == 1, d);
            continue;
        }
        if (e[i].x < region->left || e[i].x >= region->right || e[i].y < region->top || e[i].y >= region->bottom)
            continue;
        repairSample(frame, static_cast<int>(region->right - region->left), static_cast<int>(region->bottom - region->top),
                     static_cast<int>(e[i].x - region->left), static_cast<int>(e[i].y - region->top), false, d);
    }
}

// Three bytes a pixel (format 8): the same rules with d = 1 pixel, per colour sample.
void repairRgb(uint32_t count, const DefectEntry* e, int width, int height, uint8_t* frame, const RECT* region)
{
    for (uint32_t i = 0; i < count; ++i) {
        int x = e[i].x, y = e[i].y, w = width, h = height;
        bool usable = e[i].usable == 1;
        if (region) {
            if (x < region->left || x >= region->right || y < region->top || y >= region->bottom)
                continue;
            x -= region->left;
            y -= region->top;
            w = static_cast<int>(region->right - region->left);
            h = static_cast<int>(region->bottom - region->top);
            usable = false;
        }
        if (x < 0 || y < 0 || x >= w || y >= h || w <= 2 || h <= 2)
            continue;
        const size_t row = static_cast<size_t>(w) * 3;
        uint8_t* p = frame + static_cast<size_t>(y) * row + static_cast<size_t>(x) * 3;
        const bool inside = x >= 1 && x < w - 1 && y >= 1 && y < h - 1;
        const uint8_t* from = nullptr;
        if (!(usable && inside)) {
            if (x < 1)
                from = p + 3;
            else if (x >= w - 1)
                from = p - 3;
            else if (y < 1)
                from = p + row;
            else if (y >= h - 1)
                from = p - row;
        }
        for (int s = 0; s < 3; ++s)
            p[s] = from ? from[s]
                        : static_cast<uint8_t>((uint32_t{p[s - static_cast<ptrdiff_t>(row)]} + p[s + row] + p[s - 3] +
                                                p[s + 3]) >> 2);
    }
}

// Two bytes a pixel, luma first: usable entries only, no region.
void repairYuv(uint32_t count, const DefectEntry* e, int width, int height, uint8_t* frame)
{
    const size_t row = static_cast<size_t>(width) * 2;
    for (uint32_t i = 0; i < count; ++i) {
        const int x = e[i].x, y = e[i].y;
        if (e[i].usable != 1 || x < 1 || y < 1 || x >= width - 1 || y >= height - 1)
            continue;
        uint8_t* p = frame + static_cast<size_t>(y) * row + static_cast<size_t>(x) * 2;
        const uint32_t up = p[-static_cast<ptrdiff_t>(row)], down = p[row];
        *p = (x & 1) ? static_cast<uint8_t>((up + down) >> 1) : static_cast<uint8_t>((p[-2] + p[2] + up + down) >> 2);
    }
}

template <typename T>
void repairDevice(PlContext* c, uint32_t count, const DefectEntry* entries, int width, int height, T* frame,
                  const RECT* region, uint8_t pixelFormat)
{
    // The grab thread runs this outside a frame: the flags are read under the settings lock.
    if (!c || !entries || !count || !frame || width <= 0 || height <= 0 || !repairAllowed(PL_LockedFlags(c)))
        return;
    if (pixelFormat >= 12)
        return;
    if constexpr (sizeof(T) == 1) {
        if (pixelFormat == 5 || pixelFormat == 6 || pixelFormat == 7 || pixelFormat == 11) {
            repairYuv(count, entries, width, height, frame);
            return;
        }
        if (pixelFormat == 8) {
            repairRgb(count, entries, width, height, frame, region);
            return;
        }
    }
    repairRaw(count, entries, width, height, frame, region, isMono(c) ? 1 : 2);
}

}  // namespace

void PL_DefectDetect8(PlContext* c, const uint8_t* dark, int width, int height, uint8_t pattern)
{
    if (c && dark)
        detectRaw(c, dark, width, height, pattern);
}

void PL_DefectDetect16(PlContext* c, const uint16_t* dark, int width, int height, uint8_t pattern)
{
    if (c && dark)
        detectRaw(c, dark, width, height, pattern);
}

void PL_DefectDetectRgb(PlContext* c, const uint8_t* planes, size_t planeSize, int width, int height)
{
    if (!c || !planes || planeSize < static_cast<size_t>(width) * height)
        return;
    // Planes in red, green, blue order (the dark field's own layout): luma weights.
    const uint8_t* r = planes;
    const uint8_t* g = planes + planeSize;
    const uint8_t* b = planes + 2 * planeSize;
    detect(c, width, height, [&](int x, int y) {
        const size_t i = static_cast<size_t>(y) * width + x;
        return r[i] * 0.299 + g[i] * 0.587 + b[i] * 0.114;
    });
}

void PL_RepairDeviceDefects8(PlContext* c, uint32_t count, const DefectEntry* entries, int width, int height,
                             uint8_t* frame, const RECT* region, uint8_t pixelFormat)
{
    repairDevice(c, count, entries, width, height, frame, region, pixelFormat);
}

void PL_RepairDeviceDefects16(PlContext* c, uint32_t count, const DefectEntry* entries, int width, int height,
                              uint16_t* frame, const RECT* region, uint8_t pixelFormat)
{
    repairDevice(c, count, entries, width, height, frame, region, pixelFormat);
}

namespace plstage {

template <typename T>
void DefectRepair(PlContext* c, T* raw, int width, int height)
{
    std::lock_guard<std::mutex> g(c->dfcLock);
    if (!repairAllowed(c->framePlFlags) || c->defectList.empty())
        return;
    const int d = isMono(c) ? 1 : 2;
    const size_t row = static_cast<size_t>(width);
    for (const DefectPoint& p : c->defectList) {
        // Entries of an earlier frame geometry may lie near or beyond this frame's edges.
        if (p.x < d || p.y < d || p.x >= width - d || p.y >= height - d)
            continue;
        const size_t at = static_cast<size_t>(p.y) * row + p.x;
        raw[at] = neighbourMean(raw, at, row, static_cast<size_t>(d));
    }
}

void DefectRepairRgb(PlContext* c, uint8_t* rgb, int width, int height)
{
    std::lock_guard<std::mutex> g(c->dfcLock);
    if (!repairAllowed(c->framePlFlags) || c->defectList.empty())
        return;
    const size_t spp = std::max<size_t>(c->bytesPerPixel, 1);
    const size_t stride = PL_Stride8(width, static_cast<int>(spp));
    for (const DefectPoint& p : c->defectList) {
        if (p.x < 1 || p.y < 1 || p.x >= width - 1 || p.y >= height - 1)
            continue;
        uint8_t* px = rgb + p.y * stride + p.x * spp;
        for (size_t s = 0; s < std::min<size_t>(spp, 3); ++s)
            px[s] = static_cast<uint8_t>(
                (uint32_t{px[s - stride]} + px[s + stride] + px[s - spp] + px[s + spp]) >> 2);
    }
}

template <typename T>
void DynamicDefect(PlContext* c, T* frame, int width, int height, bool mono)
{
    uint32_t t1, t2;
    {
        std::lock_guard<std::mutex> lock(c->settingsLock);
        t1 = c->settings.defectT1;
        t2 = c->settings.defectT2;
    }
    if (t1 <= 10 || t2 == 0 || width < 3 || height < 3)
        return;
    const float f = static_cast<float>(t1) * 0.1f;
    const double r = t2 * 0.01;
    const int spp = std::max<int>(c->bytesPerPixel, 1);
    const int samples = std::min(spp, 3);
    const size_t stride = sizeof(T) == 1 ? PL_Stride8(width, spp) : PL_Stride16(width, spp);  // in samples
    auto replacement = [&](uint32_t m) { return static_cast<T>(t2 == 100 ? m : static_cast<uint32_t>(m * r)); };
    for (int y = 1; y < height - 1; ++y) {
        T* row = frame + static_cast<size_t>(y) * stride;
        for (int x = 1; x < width - 1; ++x) {
            T* p = row + static_cast<size_t>(x) * spp;
            auto mean = [&](int s) {
                return (uint32_t{p[s - static_cast<ptrdiff_t>(stride)]} + p[s + stride] + p[s - spp] + p[s + spp]) >> 2;
            };
            if (mono) {
                const uint32_t m = mean(0);
                if (p[0] > static_cast<uint32_t>(static_cast<float>(m) * f)) {
                    const T v = replacement(m);
                    for (int s = 0; s < samples; ++s)
                        p[s] = v;
                }
                continue;
            }
            for (int s = 0; s < samples; ++s) {
                const uint32_t m = mean(s);
                if (p[s] > static_cast<uint32_t>(static_cast<float>(m) * f))
                    p[s] = replacement(m);
            }
        }
    }
}

template void DefectRepair<uint8_t>(PlContext*, uint8_t*, int, int);
template void DefectRepair<uint16_t>(PlContext*, uint16_t*, int, int);
template void DynamicDefect<uint8_t>(PlContext*, uint8_t*, int, int, bool);
template void DynamicDefect<uint16_t>(PlContext*, uint16_t*, int, int, bool);

}  // namespace plstage
