// YUYV and BGR24 samples of a capture node into the driver's bottom-up BGR frame, one pass each.
#include "app/uvc/uvcframes.h"

#include <cstring>

#include "quendelnet/frame_layout.h"

namespace uvc {
namespace {

// The BT.601 terms of each byte value, in 1/256, and a table that clips a sum into a byte.
struct Tables {
    int y[256], rv[256], gu[256], gv[256], bu[256];
    uint8_t clip[1024];
    Tables()
    {
        for (int i = 0; i < 256; ++i) {
            y[i] = 298 * (i - 16) + 128;
            rv[i] = 409 * (i - 128);
            gu[i] = -100 * (i - 128);
            gv[i] = -208 * (i - 128);
            bu[i] = 516 * (i - 128);
        }
        for (int i = 0; i < 1024; ++i)
            clip[i] = uint8_t(i < 384 ? 0 : i > 384 + 255 ? 255 : i - 384);
    }
};
const Tables& tables()
{
    static const Tables t;
    return t;
}
// Every sum lies within [-276, 535] after the shift: the table's offset 384 covers it.
constexpr int kClipOffset = 384;

}  // namespace

bool yuyvToBgrBottomUp(const uint8_t* sample, size_t length, int width, int height, uint8_t* out)
{
    if (width <= 0 || height <= 0)
        return false;
    const size_t rowBytes = size_t(width) * 2;
    if (length < rowBytes * size_t(height))
        return false;  // a short sample: nothing is read past its end
    const size_t stride = size_t(qn::bgrStride(width));
    const Tables& t = tables();
    const uint8_t* clip = t.clip + kClipOffset;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = sample + size_t(y) * rowBytes;
        uint8_t* d = out + size_t(height - 1 - y) * stride;
        for (int x = 0; x + 1 < width; x += 2, s += 4, d += 6) {
            const int bu = t.bu[s[1]], guv = t.gu[s[1]] + t.gv[s[3]], rv = t.rv[s[3]];
            const int y0 = t.y[s[0]], y1 = t.y[s[2]];
            d[0] = clip[(y0 + bu) >> 8];
            d[1] = clip[(y0 + guv) >> 8];
            d[2] = clip[(y0 + rv) >> 8];
            d[3] = clip[(y1 + bu) >> 8];
            d[4] = clip[(y1 + guv) >> 8];
            d[5] = clip[(y1 + rv) >> 8];
        }
    }
    return true;
}

bool bgrToBgrBottomUp(const uint8_t* sample, size_t length, int width, int height, uint8_t* out)
{
    if (width <= 0 || height <= 0)
        return false;
    const size_t rowBytes = size_t(width) * 3;
    if (length < rowBytes * size_t(height))
        return false;
    const size_t stride = size_t(qn::bgrStride(width));
    for (int y = 0; y < height; ++y)
        std::memcpy(out + size_t(height - 1 - y) * stride, sample + size_t(y) * rowBytes, rowBytes);
    return true;
}

}  // namespace uvc
