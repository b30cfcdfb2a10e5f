// Output geometry on the finished frame in the caller's layout: mirror, negative and rotation,
// and the tail of the 16-bit pipeline.
#include <algorithm>
#include <cstring>
#include <new>

#include "sdk/device/model.h"
#include "sdk/pipeline/pipeline.h"
#include "sdk/pipeline/pl_colour.h"
#include "sdk/kernels/pixel_ops.h"
#include "sdk/pipeline/pl_stages.h"

namespace {

// Gives the distance between rows in samples of T, not bytes: PL_RotateBytes doubles PL_Stride16
// to get bytes, and rotate90 multiplies by sizeof(T). Pointer arithmetic on a T* can therefore use
// the result directly.
template <typename T>
size_t pitchOf(int width, int bpp)
{
    return sizeof(T) == 1 ? PL_Stride8(width, bpp) : PL_Stride16(width, bpp);
}

template <typename T>
void swapPixels(T* a, T* b, int bpp)
{
    for (int k = 0; k < bpp; ++k)
        std::swap(a[k], b[k]);
}

template <typename T>
void mirrorRows(int width, int height, T* frame, int bpp)
{
    const size_t pitch = pitchOf<T>(width, bpp);
    for (int y = 0; y < height; ++y) {
        T* row = frame + pitch * y;
        // Stops at half the width, since going further would swap the pairs back. With width 5,
        // columns 0 and 1 trade with 4 and 3, and column 2 stays.
        for (int j = 0; j < width / 2; ++j)
            swapPixels(row + static_cast<size_t>(j) * bpp, row + static_cast<size_t>(width - 1 - j) * bpp, bpp);
    }
}

template <typename T>
void flipRows(int width, int height, T* frame, int bpp)
{
    const size_t pitch = pitchOf<T>(width, bpp);
    // Whole pitches are exchanged, so row padding moves along with the pixels. The middle row of
    // an odd height stays in place.
    for (int i = 0; i < height / 2; ++i)
        std::swap_ranges(frame + pitch * i, frame + pitch * (i + 1), frame + pitch * (height - 1 - i));
}

// Bit 0 reverses the columns and bit 1 the rows; higher bits are ignored. With ipp set, a column
// mirror needs 1, 3 or 4 channels, otherwise the frame is left as it was. A row flip alone works
// for any channel count: at bpp 2 with ipp, bits 1 and 3 change nothing while bits 2 still flips.
template <typename T>
void mirror(unsigned bits, int width, int height, T* frame, int bpp, bool ipp)
{
    if (!frame || width <= 0 || height <= 0 || bpp <= 0)
        return;
    if ((bits & 3) == 3 && ipp) {
        // The kit mirrors about both axes in one pass for 1, 3 or 4 channels.
        if (bpp != 1 && bpp != 3 && bpp != 4)
            return;
        mirrorRows(width, height, frame, bpp);
        flipRows(width, height, frame, bpp);
        return;
    }
    // Both bits can be set here only without ipp, as the branch above has returned otherwise. The
    // column pass then falls through to the row flip below.
    if (bits & 1) {
        if (ipp && bpp != 1 && bpp != 3 && bpp != 4)
            return;
        mirrorRows(width, height, frame, bpp);
        if (ipp)
            return;
    }
    if (bits & 2)
        flipRows(width, height, frame, bpp);
}

// Turns the frame in place by way of scratch, which must hold the source pitch times height
// samples. The frame itself must have room for width rows at the pitch of the turned layout, which
// may differ in size from the source.
template <typename T>
void rotate90(T* frame, T* scratch, int width, int height, int bpp, bool clockwise)
{
    const size_t srcPitch = pitchOf<T>(width, bpp);
    const size_t dstPitch = pitchOf<T>(height, bpp);
    // The whole source is copied first, because the turned pixels land on places of the frame that
    // have not been read yet.
    std::memcpy(scratch, frame, srcPitch * height * sizeof(T));
    // Rotated: width' = height, height' = width.
    for (int y = 0; y < height; ++y) {
        const T* src = scratch + srcPitch * y;
        for (int x = 0; x < width; ++x) {
            // Clockwise holds for a buffer whose row 0 is the bottom of the picture. For width 3
            // and height 2, pixel x 0, y 0 goes to row 2, column 0, and pixel x 2, y 1 goes to row
            // 0, column 1.
            const int col = clockwise ? y : height - 1 - y;
            const int row = clockwise ? width - 1 - x : x;
            std::memcpy(frame + dstPitch * row + static_cast<size_t>(col) * bpp, src + static_cast<size_t>(x) * bpp,
                        sizeof(T) * bpp);
        }
    }
}

// Needs no scratch: each pixel trades places with the one opposite through the centre, and the
// size and pitch stay the same.
template <typename T>
void rotate180(T* frame, int width, int height, int bpp)
{
    const size_t pitch = pitchOf<T>(width, bpp);
    for (int i = 0; i < height / 2; ++i) {
        T* top = frame + pitch * i;
        T* bottom = frame + pitch * (height - 1 - i);
        for (int x = 0; x < width; ++x)
            swapPixels(top + static_cast<size_t>(x) * bpp, bottom + static_cast<size_t>(width - 1 - x) * bpp, bpp);
    }
    // The middle row of an odd height is its own partner, so it is reversed in itself over half
    // the width; a full pass would undo the swap.
    if (height & 1) {
        T* mid = frame + pitch * (height / 2);
        for (int x = 0; x < width / 2; ++x)
            swapPixels(mid + static_cast<size_t>(x) * bpp, mid + static_cast<size_t>(width - 1 - x) * bpp, bpp);
    }
}

// Inverts every sample of a pixel, a fourth one included, and leaves the row padding alone.
// Samples are expected to be at most max, since a greater one would wrap around in T.
template <typename T>
void negativePlain(T* frame, int width, int height, int bpp, T max)
{
    const size_t pitch = pitchOf<T>(width, bpp);
    const size_t n = static_cast<size_t>(width) * bpp;
    for (int y = 0; y < height; ++y) {
        T* row = frame + pitch * y;
        for (size_t i = 0; i < n; ++i)
            row[i] = static_cast<T>(max - row[i]);
    }
}

// Mirror, negative, rotation of one frame of the context's layout.
template <typename T>
void geometry(PlContext* c, T* frame, int width, int height)
{
    if (!c || !frame || width <= 0 || height <= 0)
        return;
    const int bpp = c->bytesPerPixel;
    // The flips and flags that setters change while frames run: read once, under the lock.
    uint8_t mirror;
    // The local mirror above hides the function template of that name, so the passes below are
    // reached through PL_Mirror8 and PL_Mirror16.
    uint32_t f;
    {
        // Held only for the two copies, so setters do not wait for the pixel work.
        std::lock_guard<std::mutex> lock(c->settingsLock);
        mirror = c->settings.mirrorDirection;
        f = c->settings.plFlags;
    }
    // Mirroring comes before rotation because width and height describe the unrotated layout;
    // after a quarter turn they no longer fit the frame.
    if (mirror & 3) {
        if constexpr (sizeof(T) == 1)
            PL_Mirror8(mirror, width, height, frame, bpp, c->ippEnabled != 0);
        else
            PL_Mirror16(mirror, width, height, frame, bpp, c->ippEnabled != 0);
    }
    if (f & PLF_NEGATIVE) {
        if constexpr (sizeof(T) == 1)
            PL_Negative8(frame, width, height, bpp, c->simdEnabled != 0);
        else
            PL_Negative16(frame, width, height, bpp, c->outBits, c->simdEnabled != 0);
    }
    if (f & (PLF_ROTATE90 | PLF_ROTATE270)) {
        // When several rotation flags are set, 90 wins over the others, and 180 wins over 270.
        // Only 270 without the other two gives the counter-clockwise turn.
        if (!(f & PLF_ROTATE90) && (f & PLF_ROTATE180)) {
            rotate180(frame, width, height, bpp);
            return;
        }
        // Without the scratch buffer the frame goes out unrotated.
        T* scratch = reinterpret_cast<T*>(PL_RotateBuffer(c));
        if (!scratch)
            return;
        rotate90(frame, scratch, width, height, bpp, (f & PLF_ROTATE90) != 0);
    } else if (f & PLF_ROTATE180) {
        rotate180(frame, width, height, bpp);
    }
}

}  // namespace

void PL_Mirror8(unsigned bits, int w, int h, uint8_t* f, int bpp, bool ipp) { mirror(bits, w, h, f, bpp, ipp); }
void PL_Mirror16(unsigned bits, int w, int h, uint16_t* f, int bpp, bool ipp) { mirror(bits, w, h, f, bpp, ipp); }
// The flips on their own check no arguments: the frame must be valid.
void PL_FlipRows8(int w, int h, uint8_t* f, int bpp) { flipRows(w, h, f, bpp); }
void PL_FlipRows16(int w, int h, uint16_t* f, int bpp) { flipRows(w, h, f, bpp); }

void PL_Negative8(uint8_t* f, int w, int h, int bpp, bool simd)
{
    if (!f || w <= 0 || h <= 0 || bpp <= 0)
        return;
    // The plain loop takes over when the kernel is switched off or returns false.
    if (simd && SimdInvert8(f, w, h, bpp))
        return;
    negativePlain<uint8_t>(f, w, h, bpp, 255);
}

void PL_Negative16(uint16_t* f, int w, int h, int bpp, int bits, bool simd)
{
    if (!f || w <= 0 || h <= 0 || bpp <= 0)
        return;
    if (simd && SimdInvert16(f, w, h, bpp, bits))
        return;
    // The largest sample value for the bit depth: 12 bits give 65535 >> 4 = 4095, so a sample of
    // 100 becomes 3995. The clamp keeps the shift between 0 and 15.
    negativePlain<uint16_t>(f, w, h, bpp, static_cast<uint16_t>(65535 >> (16 - std::clamp(bits, 1, 16))));
}

// Bytes needed for a frame of this size in either orientation. Both are computed because padding
// applies to each row, so the turned layout can take a different amount. An empty size gives 0.
size_t PL_RotateBytes(int maxW, int maxH, int bpp, int sampleBytes)
{
    if (maxW <= 0 || maxH <= 0)
        return 0;
    const size_t a = (sampleBytes == 1 ? PL_Stride8(maxW, bpp) : PL_Stride16(maxW, bpp) * 2) * maxH;
    const size_t b = (sampleBytes == 1 ? PL_Stride8(maxH, bpp) : PL_Stride16(maxH, bpp) * 2) * maxW;
    return std::max(a, b);
}

// For the quarter turns w and h are the size before the turn, and the caller supplies scratch s as
// rotate90 requires; neither pointer is checked.
void PL_Rotate90_8(uint8_t* f, uint8_t* s, int w, int h, int bpp) { rotate90(f, s, w, h, bpp, true); }
void PL_Rotate270_8(uint8_t* f, uint8_t* s, int w, int h, int bpp) { rotate90(f, s, w, h, bpp, false); }
void PL_Rotate180_8(uint8_t* f, int w, int h, int bpp) { rotate180(f, w, h, bpp); }
void PL_Rotate90_16(uint16_t* f, uint16_t* s, int w, int h, int bpp) { rotate90(f, s, w, h, bpp, true); }
void PL_Rotate270_16(uint16_t* f, uint16_t* s, int w, int h, int bpp) { rotate90(f, s, w, h, bpp, false); }
void PL_Rotate180_16(uint16_t* f, int w, int h, int bpp) { rotate180(f, w, h, bpp); }

// Allocates the scratch on first use and hands out the same buffer afterwards. It belongs to the
// colour state, so callers must not free it. The size is the largest need among the output, the
// frame and the model's maximum.
uint8_t* PL_RotateBuffer(PlContext* c)
{
    PlColourState* st = PL_ColourStateOf(c);
    if (st->rotateBuf.empty()) {
        // Sized for the output format's pixels: a mono frame stored grey (one sample) may be the
        // first to rotate.
        const int bpp = std::max<int>(c->bytesPerPixel, PL_BytesPerPixel(c->outputFormat));
        const int sb = c->is16 ? 2 : 1;
        size_t need = std::max(PL_RotateBytes(c->outWidth, c->outHeight, bpp, sb),
                               PL_RotateBytes(c->frameWidth, c->frameHeight, bpp, sb));
        if (c->model)
            need = std::max(need, PL_RotateBytes(static_cast<int>(c->model->maxwidth),
                                                 static_cast<int>(c->model->maxheight), bpp, sb));
        if (!need)
            return nullptr;
        try {
            // 16-bit frames are read through this buffer: keep it aligned for them.
            st->rotateBuf.resize(need + 1);
        } catch (const std::bad_alloc&) {
            // The vector is still empty after a failed allocation, so the next call tries again.
            return nullptr;
        }
    }
    return st->rotateBuf.data();
}

void PL_Finish16(PlContext* c, uint8_t* out8, uint16_t* out16, int width, int height)
{
    if (!c)
        return;
    const uint32_t fmt = c->outputFormat;
    // With these formats only one buffer is processed, as 16-bit samples; out8 is ignored when
    // out16 is given.
    if (fmt == 1 || fmt == 4 || fmt == 5) {
        // One 16-bit frame: the drivers hand it as the 16-bit output; a caller holding it in the
        // 8-bit slot hands that alone.
        if (out16)
            geometry<uint16_t>(c, out16, width, height);
        else if (out8)
            geometry<uint16_t>(c, reinterpret_cast<uint16_t*>(out8), width, height);
        return;
    }
    // Otherwise the two outputs are separate frames, and either may be null. They are handled one
    // after the other, so both can use the same rotation scratch, and each call reads the settings
    // afresh.
    if (out8)
        geometry<uint8_t>(c, out8, width, height);
    if (out16)
        geometry<uint16_t>(c, out16, width, height);
}

namespace plstage {

// Stage entry points for frames whose sample size is already known; width and height are those
// before rotation.
void Geometry8(PlContext* c, uint8_t* frame, int width, int height) { geometry<uint8_t>(c, frame, width, height); }
void Geometry16(PlContext* c, uint16_t* frame, int width, int height) { geometry<uint16_t>(c, frame, width, height); }
void Finish16(PlContext* c, uint8_t* out8, uint16_t* out16, int width, int height)
{
    PL_Finish16(c, out8, out16, width, height);
}

}  // namespace plstage
