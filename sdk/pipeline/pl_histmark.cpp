// Finishing stages on the processed frame: the full-depth histogram handed to the raw-histogram
// callback on every frame, and the auxiliary-rectangle marker that shows the auto-exposure area
// in three frames of four.
#include <algorithm>
#include <cstring>
#include <vector>

#include "sdk/pipeline/pipeline.h"
#include "sdk/pipeline/pl_autoexpo.h"
#include "sdk/pipeline/pl_stages.h"
#include "sdk/include/quendelvis.h"

namespace plstage {

namespace {

template <typename T>
size_t RowPitch(int width, int spp)
{
    return sizeof(T) == 1 ? PL_Stride8(width, spp) : PL_Stride16(width, spp);
}

}  // namespace

template <typename T>
void RawHistogram(PlContext* c, const T* frame, int width, int height, bool mono)
{
    if (!c->rawHist->armed() || !frame || width <= 0 || height <= 0)
        return;
    const int bits = sizeof(T) == 1 ? 8 : std::clamp<int>(c->outBits, 8, 16);
    const size_t n = size_t{1} << bits;
    const int spp = std::max<int>(1, c->bytesPerPixel);
    const bool grey = mono || spp < 3;
    // The counters live with the frame thread: sized at the first frame, zeroed for each one.
    static thread_local std::vector<uint32_t> counts;
    counts.assign(grey ? n : 3 * n, 0);
    uint32_t* k = counts.data();
    const size_t pitch = RowPitch<T>(width, spp);
    const T top = static_cast<T>(n - 1);
    const int ri = c->bgrOrder ? 2 : 0, bi = 2 - ri;
    for (int y = 0; y < height; ++y) {
        const T* p = frame + pitch * static_cast<size_t>(y);
        if (grey) {
            for (int x = 0; x < width; ++x, p += spp)
                ++k[std::min(p[0], top)];
        } else {
            for (int x = 0; x < width; ++x, p += spp) {
                ++k[std::min(p[ri], top)];
                ++k[n + std::min(p[1], top)];
                ++k[2 * n + std::min(p[bi], top)];
            }
        }
    }
    // The callback may have been removed while the counts were made: then nothing is called.
    c->rawHist->call(static_cast<const void*>(k), static_cast<unsigned>(bits) + (grey ? 0x8000u : 0u));
}

template <typename T>
void RectMarker(PlContext* c, T* frame)
{
    if (!frame)
        return;
    // Three frames of four: the first of every four is left alone, so the rectangle blinks.
    if (c->markerCount++ % 4 == 0)
        return;
    // The geometry of this frame: cut to a region, reduced by binning. The rectangle is in the
    // camera's full frame; it is moved into the region and scaled down with the binning, and
    // whatever falls outside the frame is left out.
    int w = c->frameWidth, h = c->frameHeight;
    RECT r = c->aeRectPx;
    r = PL_PictureToBuffer(r, w, h, c->settings.mirrorDirection);  // sensor rows, bottom-up
    if (c->frameRect) {
        const RECT& f = *c->frameRect;
        w = f.right - f.left;
        h = f.bottom - f.top;
        // The region is given in picture rows; in the buffer it starts at frameHeight - bottom.
        const RECT fb = PL_PictureToBuffer(f, c->frameWidth, c->frameHeight, c->settings.mirrorDirection);
        r.left -= fb.left;
        r.right -= fb.left;
        r.top -= fb.top;
        r.bottom -= fb.top;
    }
    const int bin = static_cast<int>(std::max<uint32_t>(c->frameBin, 1));
    if (bin > 1) {
        w = (w / bin) & ~1;
        h = (h / bin) & ~1;
        r.left /= bin;
        r.right /= bin;
        r.top /= bin;
        r.bottom /= bin;
    }
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, w);
    r.bottom = std::min<LONG>(r.bottom, h);
    if (r.left >= r.right || r.top >= r.bottom)
        return;
    const int spp = std::max<int>(1, c->bytesPerPixel);
    const int samples = std::min(spp, 3);
    const size_t pitch = RowPitch<T>(w, spp);
    const T full = sizeof(T) == 1 ? T(255) : static_cast<T>((1u << std::clamp<int>(c->outBits, 8, 16)) - 1);
    for (LONG y = r.top; y < r.bottom; ++y) {
        T* p = frame + pitch * static_cast<size_t>(y) + static_cast<size_t>(r.left) * spp;
        for (LONG x = r.left; x < r.right; ++x, p += spp)
            for (int s = 0; s < samples; ++s)
                p[s] = static_cast<T>(full - std::min(p[s], full));
    }
}

template void RawHistogram<uint8_t>(PlContext*, const uint8_t*, int, int, bool);
template void RawHistogram<uint16_t>(PlContext*, const uint16_t*, int, int, bool);
template void RectMarker<uint8_t>(PlContext*, uint8_t*);
template void RectMarker<uint16_t>(PlContext*, uint16_t*);

}  // namespace plstage
