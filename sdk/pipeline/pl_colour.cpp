// Per-pixel colour stages after the demosaic: vignetting, the colour stage (matrix, hue,
// saturation, tone, grey rendering), the monochrome tone table, the level range and the
// tone-mapping curve. Each works in place on rows of the output layout and reads tables that
// were built completely before the frame started.
#include <algorithm>
#include <cmath>
#include <memory>

#include "sdk/core/startup.h"
#include "sdk/device/model.h"
#include "sdk/kernels/colour_matrix.h"
#include "sdk/kernels/table_wide.h"
#include "sdk/pipeline/pipeline.h"
#include "sdk/pipeline/pl_colour.h"
#include "sdk/pipeline/pl_stages.h"

// The delete sits here, where PlColourState is a complete type; deleting through an incomplete
// type would be undefined and could skip the destructor.
void PlColourStateDeleter::operator()(PlColourState* s) const { delete s; }

// The creation takes no lock, so the first call has to come before a second thread uses the
// context. Later calls only read the pointer, which the context keeps owning.
PlColourState* PL_ColourStateOf(PlContext* c)
{
    // The first table build runs in PL_New, before any frame or setter can reach the context.
    if (!c->colour)
        c->colour.reset(new PlColourState);
    return c->colour.get();
}

namespace {

// The stride is used as a count of samples of T, not bytes: callers add stride * y to a T pointer.
template <typename T>
size_t strideOf(int width, int bpp)
{
    return sizeof(T) == 1 ? PL_Stride8(width, bpp) : PL_Stride16(width, bpp);
}

// The fraction is cut off, not rounded: with max 255, 159.3 gives 159 and 300.0 gives 255.
template <typename T>
T clampSample(double v, double max)
{
    // Written as a negated comparison so that NaN, which fails every comparison, also gives 0
    // instead of reaching the integer cast.
    if (!(v > 0))
        return 0;
    return v > max ? static_cast<T>(max) : static_cast<T>(v);
}

// Largest gain a vignetting entry may take: past it every sample saturates anyway, and the
// cosine of the angle can reach zero.
constexpr double kVignetGainMax = 65536.0;

double vignetGain(int i, int count, double amount, double midPoint)
{
    // The max keeps the angle at 0 inside the mid point, so the centre of the picture keeps gain
    // 1. The division needs count to be at least 1, which PL_VignetTable ensures.
    const double angle = std::max(0.0, i - count * midPoint) / count * amount;
    const double c = std::cos(angle);
    const double c4 = c * c * c * c;
    double g = amount >= 0 ? (c4 > 0 ? 1.0 / c4 : kVignetGainMax) : c4;
    // The finiteness test is separate because NaN would pass the comparison with the maximum.
    if (!std::isfinite(g) || g > kVignetGainMax)
        g = kVignetGainMax;
    return std::max(0.0, g);
}

// Scales brightness but keeps the colour differences. Multiplied out, each channel gains nearly
// the same amount, (k - 1) * (Y + 18.63), where Y is the weighted sum of R, G and B. A grey pixel
// of 100 with k = 1.5 becomes 100 + 0.5 * 118.63, stored as 159. With k = 1 the three rows are
// almost the identity.
template <typename T, int Bpp, bool Bgr>
void vignetRows(T* band, int width, int rows, const int32_t* radius, const double* gain, int bits)
{
    const double max = static_cast<double>((1 << bits) - 1);
    const size_t stride = strideOf<T>(width, Bpp);
    constexpr int ri = Bgr ? 2 : 0, bi = Bgr ? 0 : 2;
    for (int y = 0; y < rows; ++y) {
        T* p = band + stride * y;
        // The radius table has exactly width entries a row, while the band advances by its own
        // stride, so the two row offsets are computed separately.
        const int32_t* rr = radius + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x, p += Bpp) {
            const double k = gain[rr[x]];
            // All three samples are read before any is written, because each output depends on all
            // three inputs.
            const double R = p[ri], G = p[1], B = p[bi];
            const double kr = 0.29901792 * k, kg = 0.58697404 * k, kb = 0.11399476 * k, ko = 18.6304 * k;
            const double r2 = (kr + 0.70096) * R + (kg - 0.58701) * G + (kb - 0.11395) * B + ko - 18.634;
            const double g2 = (kr - 0.299) * R + (kg + 0.41304) * G + (kb - 0.11403) * B + ko - 18.639;
            const double b2 = (kr - 0.29895) * R + (kg - 0.58701) * G + (kb + 0.88595) * B + ko - 18.635;
            p[ri] = clampSample<T>(r2, max);
            p[1] = clampSample<T>(g2, max);
            p[bi] = clampSample<T>(b2, max);
        }
    }
}

// ---- Colour stage members ----

// Every row's bytes through one table: 8-bit rows of 3-sample or 1-sample pixels, whose samples
// all take the table.
template <typename T>
bool tableRows8(const T* table, T* band, int width, int rows, int bpp)
{
    // Returning false means that nothing was touched and the caller has to run its own loop.
    if constexpr (sizeof(T) != 1) {
        return false;
    } else {
        // Pixels of 4 samples are refused because a run over the whole row would also send the
        // fourth sample through the table.
        if (bpp != 3 && bpp != 1)
            return false;
        const size_t stride = strideOf<T>(width, bpp), n = static_cast<size_t>(width) * bpp;
        for (int y = 0; y < rows; ++y)
            TableBytes8(table, band + stride * y, n);
        return true;
    }
}

// One table for all three colour samples, so the channel order does not matter here. In pixels of
// 4 samples the fourth is left as it is.
template <typename T, int Bpp>
void toneAll(const T* tone, T* band, int width, int rows)
{
    if (tableRows8(tone, band, width, rows, Bpp))
        return;
    const size_t stride = strideOf<T>(width, Bpp);
    for (int y = 0; y < rows; ++y) {
        T* p = band + stride * y;
        for (int x = 0; x < width; ++x, p += Bpp) {
            p[0] = tone[p[0]];
            p[1] = tone[p[1]];
            p[2] = tone[p[2]];
        }
    }
}

// Grey rendering: Y from the luma tables, optionally scaled by the first row of the hue/saturation
// matrix, then through the tone table (or written as it is).
template <typename T, int Bpp, bool Bgr>
void grayRows(const PlColourArgs& a, const T* tone, bool scale, double rowSum, T* band, int width, int rows)
{
    const size_t stride = strideOf<T>(width, Bpp);
    constexpr int ri = Bgr ? 2 : 0, bi = Bgr ? 0 : 2;
    const double max = static_cast<double>((1 << a.bits) - 1);
    const int imax = (1 << a.bits) - 1;
    for (int y = 0; y < rows; ++y) {
        T* p = band + stride * y;
        for (int x = 0; x < width; ++x, p += Bpp) {
            // Each luma table is indexed directly by a sample, so samples must lie within the
            // range the tables were built for. The red and blue indices follow the channel order
            // of the pixel.
            const double yd = a.lumaR[p[ri]] + a.lumaG[p[1]] + a.lumaB[p[bi]];
            const int Y = static_cast<int>(yd);
            int v;
            // Both branches limit v to the largest sample value of the bit depth, since it is used
            // as an index into the tone table next. A grey pixel has three equal channels, so the
            // first matrix row reduces to Y times the sum of its coefficients.
            if (scale)
                v = clampSample<int>(Y * rowSum, max);
            else
                v = std::min(Y, imax);
            const T out = tone ? tone[v] : static_cast<T>(v);
            p[0] = p[1] = p[2] = out;
        }
    }
}

// Returns true when a pass ran that includes the tone table or the folded after table, and false
// when the band was left untouched. PL_ColorStage uses this to tell its caller whether after8 is
// already done.
template <typename T, int Bpp, bool Bgr>
bool colourStage(const PlColourArgs& a, const PlToneSet& t, T* band, int width, int rows)
{
    const T* tone;
    if constexpr (sizeof(T) == 1)
        tone = t.tone8.data();
    else
        tone = t.tone16.data();
    // The table to apply after the tone table, folded into it.
    T composed[256];
    // Folding saves a second pass over the band: if tone[100] is 120 and after[120] is 131,
    // composed[100] is 131. With an identity tone table, v indexes the after table directly.
    const T* after = nullptr;
    if constexpr (sizeof(T) == 1) {
        if (a.after8) {
            after = a.after8;
            for (int v = 0; v < 256; ++v)
                composed[v] = after[t.toneIdentity ? v : tone[v]];
            tone = composed;
        }
    }
    // A folded table must be applied even when the tone table alone would change nothing, so it
    // cancels the identity shortcut.
    const bool toneIdentity = t.toneIdentity && !after;
    const int max = (1 << a.bits) - 1;
    // Hue 0 and saturation 128 are the neutral settings, which need no matrix of their own.
    const bool hueSat = a.hue != 0 || a.saturation != 128;
    // With the ISP flag no matrix runs here. Unless noIspGamma is set, the tone table is skipped
    // too: a mono frame is rendered grey through the after table alone, and a colour frame is left
    // untouched with false returned.
    if (a.isp) {
        if (a.noIspGamma) {
            if (a.mono)
                grayRows<T, Bpp, Bgr>(a, tone, false, 0, band, width, rows);
            else
                toneAll<T, Bpp>(tone, band, width, rows);
            return true;
        }
        if (a.mono)
            grayRows<T, Bpp, Bgr>(a, after, false, 0, band, width, rows);
        return a.mono;
    }
    if (a.mono) {
        grayRows<T, Bpp, Bgr>(a, tone, hueSat, t.hsb[0] + t.hsb[1] + t.hsb[2], band, width, rows);
        return true;
    }
    // No after table can be pending at this point, because its presence makes toneIdentity false.
    if (toneIdentity && !a.matrixEnabled && !hueSat)
        return false;
    if (a.matrixEnabled || hueSat) {
        // A null table tells the matrix routines to write their results without a lookup.
        const T* matrixTone = toneIdentity ? nullptr : tone;
        if constexpr (sizeof(T) == 1) {
            // When the vector routine returns false, the plain matrix below processes the whole
            // band. That relies on a refusal leaving the band unchanged, or the matrix would be
            // applied twice.
            if (a.simd && ColourMatrix8(t.coef, matrixTone, band, width, rows, Bpp, Bgr))
                return true;
        } else if constexpr (Bpp == 3) {
            if (a.simd && ColourMatrix16(t.coef, matrixTone, band, width, rows, Bpp, Bgr, a.bits))
                return true;
        }
        // The last template argument decides whether the tone table is used, so the second call
        // ignores the pointer it is given.
        if (matrixTone)
            ColourMatrixPlain<T, Bpp, Bgr, true>(t.coef, tone, max, band, width, rows);
        else
            ColourMatrixPlain<T, Bpp, Bgr, false>(t.coef, tone, max, band, width, rows);
        return true;
    }
    toneAll<T, Bpp>(tone, band, width, rows);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

int PL_VignetCount(int width, int height)
{
    // Half the diagonal, rounded to the nearest integer: 1920 x 1080 gives sqrt(960 * 960 + 540 *
    // 540) = 1101.45, so 1101.
    return static_cast<int>(std::sqrt((width / 2.0) * (width / 2.0) + (height / 2.0) * (height / 2.0)) + 0.5);
}

// Splits the work into a radius for each pixel and a gain for each radius, so that applying it
// costs one indirect lookup a pixel and no square root or cosine.
void PL_VignetTable(int width, int height, double amount, double midPoint, PlVignetTables& t)
{
    t.width = width;
    t.height = height;
    t.count = std::max(1, PL_VignetCount(width, height));
    t.radius.resize(static_cast<size_t>(width) * height);
    const int cx = width / 2, cy = height / 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double dy = cy - y, dx = cx - x;
            // A corner pixel can reach `count`: the table has one entry more for it.
            t.radius[static_cast<size_t>(y) * width + x] =
                std::min(static_cast<int>(std::sqrt(dy * dy + dx * dx)), t.count);
        }
    t.gain.resize(static_cast<size_t>(t.count) + 1);
    for (int i = 0; i <= t.count; ++i)
        t.gain[i] = vignetGain(i, t.count, amount, midPoint);
}

// The radius pointer must already stand at the row of the frame where the band begins. Pixel sizes
// other than 3 and 4 samples are left unchanged.
template <typename T>
void PL_VignetApply(T* band, int width, int rows, int bpp, const int32_t* radius, const double* gain, int bits,
                    bool bgr)
{
    if (bpp == 3)
        bgr ? vignetRows<T, 3, true>(band, width, rows, radius, gain, bits)
            : vignetRows<T, 3, false>(band, width, rows, radius, gain, bits);
    else if (bpp == 4)
        bgr ? vignetRows<T, 4, true>(band, width, rows, radius, gain, bits)
            : vignetRows<T, 4, false>(band, width, rows, radius, gain, bits);
}
// The template bodies are in this source file, so other sources can link only against the sample
// types instantiated here.
template void PL_VignetApply<uint8_t>(uint8_t*, int, int, int, const int32_t*, const double*, int, bool);
template void PL_VignetApply<uint16_t>(uint16_t*, int, int, int, const int32_t*, const double*, int, bool);

// True means that after8 has been applied and must not be applied again. It does not report
// whether the band changed: a 16-bit call returns false even after a full matrix pass.
template <typename T>
bool PL_ColorStage(const PlColourArgs& a, const PlToneSet& t, T* band, int width, int rows)
{
    if (!a.matrixSwitch || !band || width <= 0 || rows <= 0)
        return false;
    bool covered = false;  // a pass ran that applies the tone table (and so `after8`)
    if (a.bpp == 3)
        covered = a.bgr ? colourStage<T, 3, true>(a, t, band, width, rows)
                        : colourStage<T, 3, false>(a, t, band, width, rows);
    else if (a.bpp == 4)
        covered = a.bgr ? colourStage<T, 4, true>(a, t, band, width, rows)
                        : colourStage<T, 4, false>(a, t, band, width, rows);
    return covered && sizeof(T) == 1 && a.after8 != nullptr;
}
template bool PL_ColorStage<uint8_t>(const PlColourArgs&, const PlToneSet&, uint8_t*, int, int);
template bool PL_ColorStage<uint16_t>(const PlColourArgs&, const PlToneSet&, uint16_t*, int, int);

// In pixels of several samples only the first is read and its result is written to all three, so
// the frame must already be grey.
template <typename T>
void PL_MonoToneTable(const T* tone, int width, int rows, T* frame, int bpp)
{
    if (bpp == 1 && tableRows8(tone, frame, width, rows, 1))
        return;
    const size_t stride = strideOf<T>(width, bpp);
    for (int y = 0; y < rows; ++y) {
        T* p = frame + stride * y;
        if (bpp == 1) {
            for (int x = 0; x < width; ++x)
                p[x] = tone[p[x]];
        } else {
            for (int x = 0; x < width; ++x, p += bpp)
                p[0] = p[1] = p[2] = tone[p[0]];
        }
    }
}
template void PL_MonoToneTable<uint8_t>(const uint8_t*, int, int, uint8_t*, int);
template void PL_MonoToneTable<uint16_t>(const uint16_t*, int, int, uint16_t*, int);

// Table 0 serves grey frames, and tables 1, 2 and 3 serve red, green and blue whatever the channel
// order in memory. For grey pixels of several samples, the first sample decides all three.
template <typename T>
void PL_LevelRangeApply(bool gray, const T* const lut[4], int width, int rows, T* band, int bpp, bool bgr)
{
    if (bpp == 1 && tableRows8(lut[0], band, width, rows, 1))
        return;
    const size_t stride = strideOf<T>(width, bpp);
    const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    for (int y = 0; y < rows; ++y) {
        T* p = band + stride * y;
        if (bpp == 1) {
            for (int x = 0; x < width; ++x)
                p[x] = lut[0][p[x]];
            continue;
        }
        for (int x = 0; x < width; ++x, p += bpp) {
            if (gray) {
                p[0] = p[1] = p[2] = lut[0][p[0]];
            } else {
                p[ri] = lut[1][p[ri]];
                p[1] = lut[2][p[1]];
                p[bi] = lut[3][p[bi]];
            }
        }
    }
}
template void PL_LevelRangeApply<uint8_t>(bool, const uint8_t* const[4], int, int, uint8_t*, int, bool);
template void PL_LevelRangeApply<uint16_t>(bool, const uint16_t* const[4], int, int, uint16_t*, int, bool);

template <typename T>
void PL_ToneMapApply(const T* table, int width, int rows, T* band, int bpp)
{
    if (tableRows8(table, band, width, rows, bpp))
        return;
    const size_t stride = strideOf<T>(width, bpp);
    // Limits the lookup to the colour samples: 1 for single-sample pixels, 3 for pixels of 3 or 4
    // samples.
    const int n = std::min(bpp, 3);
    for (int y = 0; y < rows; ++y) {
        T* p = band + stride * y;
        for (int x = 0; x < width; ++x, p += bpp)
            for (int k = 0; k < n; ++k)
                p[k] = table[p[k]];
    }
}
template void PL_ToneMapApply<uint8_t>(const uint8_t*, int, int, uint8_t*, int);
template void PL_ToneMapApply<uint16_t>(const uint16_t*, int, int, uint16_t*, int);

// ---------------------------------------------------------------------------------------------
// Stage entry points of the frame drivers

namespace {

template <typename T>
int bitsOf(const PlContext* c)
{
    return sizeof(T) == 1 ? 8 : c->outBits;
}

// The luma pointers are borrowed from the context, so the result is meant for use within the
// current call. The after8 table is not filled in here; ColourStage sets it.
PlColourArgs argsOf(PlContext* c, bool mono, int bits)
{
    PlColourArgs a;
    a.mono = mono;
    a.isp = PL_ModelHas(c, FLAG_ISP);
    a.noIspGamma = c->noIspGamma != 0;
    a.matrixEnabled = c->matrixEnabled != 0;
    a.bgr = c->bgrOrder != 0;
    a.matrixSwitch = g_PipelineMatrix;
    a.hue = c->frameHue;  // the frame's copies (PL_TakeFrameSettings): setters change these
    a.saturation = c->frameSaturation;
    a.brightness = c->frameBrightness;
    a.contrast = c->frameContrast;
    a.gamma = c->frameGamma;
    a.bits = bits;
    a.bpp = c->bytesPerPixel;
    a.simd = c->simdEnabled != 0;
    a.lumaR = c->lumaR.get();
    a.lumaG = c->lumaG.get();
    a.lumaB = c->lumaB.get();
    return a;
}

// The frame's pinned set, or the current one outside a frame driver.
std::shared_ptr<const PlToneSet> tonesOf(PlContext* c)
{
    PlColourState* st = PL_ColourStateOf(c);
    // Returning a shared pointer keeps the set alive for the caller even if a new one is published
    // meanwhile.
    return st->frameTones ? st->frameTones : st->tones.load();
}

template <typename T>
const T* toneOf(const PlToneSet& t)
{
    if constexpr (sizeof(T) == 1)
        return t.tone8.data();
    else
        return t.tone16.data();
}

}  // namespace

namespace plstage {

// Has to run before the stages of a frame. From then on tonesOf hands every stage the same set, so
// a table rebuilt in the middle of a frame cannot give some bands a different tone.
void PinFrameTables(PlContext* c)
{
    if (c) {
        PlColourState* st = PL_ColourStateOf(c);
        st->frameTones = st->tones.load();
    }
}

void BuildVignetTables(PlContext* c, int width, int height)
{
    if (!c || width <= 0 || height <= 0)
        return;
    double amount = 0, midPoint = 0;
    {
        // The lock covers only the copy of the two settings, so that amount and mid point belong
        // together; the slow table build runs without holding up the setters.
        std::lock_guard<std::mutex> lock(c->settingsLock);
        amount = c->settings.vignetAmount;
        midPoint = c->settings.vignetMidPoint;
    }
    auto t = std::make_shared<PlVignetTables>();
    PL_VignetTable(width, height, amount, midPoint, *t);
    // The finished tables are published in one step. A band that has already loaded the previous
    // tables keeps them through its own shared pointer.
    PL_ColourStateOf(c)->vignet.store(std::move(t));
}

template <typename T>
void VignetApply(PlContext* c, T* band, int width, int rows, int firstRow)
{
    std::shared_ptr<const PlVignetTables> t = PL_ColourStateOf(c)->vignet.load();
    // Binned or cropped frames do not match the tables: they are left as they are.
    if (!t || t->width != width || firstRow < 0 || firstRow + rows > t->height)
        return;
    // Skips the radius rows above the band: with width 1920 and firstRow 100, the pointer moves on
    // by 192000 entries.
    PL_VignetApply<T>(band, width, rows, c->bytesPerPixel, t->radius.data() + static_cast<size_t>(firstRow) * width,
                      t->gain.data(), bitsOf<T>(c), c->bgrOrder != 0);
}

// Builds tables for exactly this frame size on every call, so unlike VignetApply it has no size to
// match, but it pays for a full table each time.
template <typename T>
void VignetApplyFrame(PlContext* c, T* frame, int width, int height)
{
    double amount = 0, midPoint = 0;
    {
        std::lock_guard<std::mutex> lock(c->settingsLock);
        amount = c->settings.vignetAmount;
        midPoint = c->settings.vignetMidPoint;
    }
    PlVignetTables t;
    PL_VignetTable(width, height, amount, midPoint, t);
    PL_VignetApply<T>(frame, width, height, c->bytesPerPixel, t.radius.data(), t.gain.data(), bitsOf<T>(c),
                      c->bgrOrder != 0);
}

template <typename T>
bool ColourStage(PlContext* c, T* band, int width, int rows, bool mono, const T* after)
{
    std::shared_ptr<const PlToneSet> t = tonesOf(c);
    // A set built for another bit depth does not fit these samples. Returning false also tells the
    // caller that its after table was not applied.
    if (!t || t->bits != bitsOf<T>(c))
        return false;
    PlColourArgs a = argsOf(c, mono, bitsOf<T>(c));
    // The after table exists only for 8-bit samples; a 16-bit call ignores the argument.
    if constexpr (sizeof(T) == 1)
        a.after8 = after;
    return PL_ColorStage<T>(a, *t, band, width, rows);
}

// Hands out the coefficients and table so that the caller can run the matrix itself; false means
// that the stage takes another form. The returned tone points either into the caller's composed
// buffer or into the tone set. It does not own the set, so it is valid only while that set is
// held, as by PinFrameTables during a frame.
bool ColourStageMatrix8(PlContext* c, bool mono, const uint8_t* after, int32_t coef[9], const uint8_t** tone,
                        uint8_t composed[256])
{
    // The choices of PL_ColorStage and colourStage that end in ColourMatrix8.
    std::shared_ptr<const PlToneSet> t = tonesOf(c);
    if (!t || t->bits != 8)
        return false;
    const PlColourArgs a = argsOf(c, mono, 8);
    const bool hueSat = a.hue != 0 || a.saturation != 128;
    if (!a.matrixSwitch || !a.simd || (a.bpp != 3 && a.bpp != 4) || a.isp || a.mono || !(a.matrixEnabled || hueSat))
        return false;
    const uint8_t* table = t->tone8.data();
    if (after) {
        for (int v = 0; v < 256; ++v)
            composed[v] = after[t->toneIdentity ? v : table[v]];
        table = composed;
    }
    *tone = t->toneIdentity && !after ? nullptr : table;
    std::copy(t->coef, t->coef + 9, coef);
    return true;
}

namespace {
// The 16-bit colour stage when it ends in the tone table over every sample of 3-sample pixels
// (the colour matrix or nothing before it); null when it takes another form.
std::shared_ptr<const PlToneSet> toneLastSet(PlContext* c, bool mono, PlColourArgs& a)
{
    std::shared_ptr<const PlToneSet> t = tonesOf(c);
    if (!t || t->bits != c->outBits)
        return nullptr;
    a = argsOf(c, mono, c->outBits);
    // Grey rendering and the ISP paths do not end in one table over all three samples, and a
    // fourth sample would have to be skipped.
    if (a.bpp != 3 || a.isp || a.mono)
        return nullptr;
    return t;
}
}  // namespace

// True with a null table means that the stage ends without changing samples by tone. A table that
// is returned belongs to the tone set and lives only as long as that set is held.
bool ColourStageToneLast16(PlContext* c, bool mono, const uint16_t** tone)
{
    PlColourArgs a;
    const std::shared_ptr<const PlToneSet> t = toneLastSet(c, mono, a);
    if (!t)
        return false;
    *tone = !a.matrixSwitch || t->toneIdentity ? nullptr : t->tone16.data();
    return true;
}

// Writes the 8-bit result to out and may overwrite the 16-bit band with the matrix result on the
// way. The given table must already contain the tone step, because every matrix call here runs
// without a tone table. False means that nothing was done.
bool ColourStageNarrow16(PlContext* c, uint16_t* band, int width, int rows, bool mono, const NarrowTable& table,
                         uint8_t* out)
{
    PlColourArgs a;
    const std::shared_ptr<const PlToneSet> t = toneLastSet(c, mono, a);
    if (!t)
        return false;
    if (width <= 0 || rows <= 0)
        return true;
    // s16 counts 16-bit samples, s8 counts bytes and n is the number of samples in a row without
    // padding.
    const size_t s16 = PL_Stride16(width, 3), s8 = PL_Stride8(width, 3), n = static_cast<size_t>(width) * 3;
    // Narrows each row from pixel column `from` to its end. With width 1003 and from 1000, it
    // skips 3000 samples and converts the last 9.
    auto narrowRows = [&](int from) {
        for (int y = 0; y < rows; ++y)
            NarrowBytes16(table, band + s16 * y + static_cast<size_t>(from) * 3, out + s8 * y + static_cast<size_t>(from) * 3,
                          n - static_cast<size_t>(from) * 3);
    };
    // As colourStage, with the tone table and the shift after it in the byte table.
    if (!a.matrixSwitch || !(a.matrixEnabled || a.hue != 0 || a.saturation != 128)) {
        narrowRows(0);
        return true;
    }
    int32_t k[9];
    if (a.simd && ColourMatrixSampleOrder(t->coef, a.bgr, k)) {
        // The matrix and the byte table in one pass over whole steps of each row; the rest of
        // each row through the matrix form of the path, then the table.
        const int done = MatrixNarrow16(k, table, band, s16, out, s8, width, rows);
        // Only the columns from done onwards still need the matrix; running it over the whole row
        // would repeat it on finished pixels.
        if (done < width) {
            // ColourMatrix16 takes no stride, so the narrow remainder has to go in one row at a
            // time; a call for several rows could not know the real distance between them.
            for (int y = 0; y < rows; ++y)
                ColourMatrix16(t->coef, nullptr, band + s16 * y + static_cast<size_t>(done) * 3, width - done, 1, 3,
                               a.bgr, a.bits);
            narrowRows(done);
        }
        return true;
    }
    // Vector form first, then the plain form if it is switched off or refuses. Both leave 16-bit
    // results in the band, which the table then narrows.
    if (!(a.simd && ColourMatrix16(t->coef, nullptr, band, width, rows, 3, a.bgr, a.bits))) {
        const int max = (1 << a.bits) - 1;
        if (a.bgr)
            ColourMatrixPlain<uint16_t, 3, true, false>(t->coef, nullptr, max, band, width, rows);
        else
            ColourMatrixPlain<uint16_t, 3, false, false>(t->coef, nullptr, max, band, width, rows);
    }
    narrowRows(0);
    return true;
}

// Runs demosaic, matrix and narrowing in one pass over rowBegin to rowEnd. The checks come before
// any output is written, so after a false from them the caller can still run the stages
// separately.
bool DemosaicColourNarrow16(PlContext* c, int pattern, const uint16_t* raw, uint16_t* frame16, uint8_t* out8,
                            int rowBegin, int rowEnd, bool mono, const NarrowTable& table)
{
    PlColourArgs a;
    const std::shared_ptr<const PlToneSet> t = toneLastSet(c, mono, a);
    // As ColourStageNarrow16's matrix form on the vector path, with the demosaic's channel order.
    if (!t || !a.simd || !a.matrixSwitch || !(a.matrixEnabled || a.hue != 0 || a.saturation != 128) ||
        a.bgr != (c->bgrOrder != 0))
        return false;
    return DemosaicBilinearMatrixNarrowRows16(pattern, c->bayerChannels, c->bandWidth, c->bandHeight, raw, frame16,
                                              out8, c->outBits, c->upsideDown != 0, a.bgr, rowBegin, rowEnd, t->coef,
                                              table);
}

template <typename T>
void LevelRangeApply(PlContext* c, T* band, int width, int rows, bool mono)
{
    std::shared_ptr<const PlToneSet> t = tonesOf(c);
    if (!t)
        return;
    const T* lut[4];
    // The four tables lie one after another in a single array, grey first, then red, green and
    // blue. A 16-bit table has 65536 entries, one for every possible sample, so blue starts at
    // entry 196608.
    for (int k = 0; k < 4; ++k) {
        if constexpr (sizeof(T) == 1)
            lut[k] = t->level8.data() + k * 256;
        else
            lut[k] = t->level16.data() + static_cast<size_t>(k) * 65536;
    }
    // An empty array for this sample size means that there are no level tables to apply, and the
    // band stays as it is.
    if (!lut[0] || (sizeof(T) == 1 ? t->level8.empty() : t->level16.empty()))
        return;
    PL_LevelRangeApply<T>(mono, lut, width, rows, band, c->bytesPerPixel, c->bgrOrder != 0);
}

// Asks with the same bit depth and frame flags as ToneMapApply, so the answer matches what that
// stage will do. The cast is needed because the lookup takes a non-const context.
template <typename T>
bool ToneMapChosen(const PlContext* c)
{
    return PL_ToneMapTableFor(const_cast<PlContext*>(c), bitsOf<T>(c), c->framePlFlags) != nullptr;
}

template <typename T>
void ToneMapApply(PlContext* c, T* band, int width, int rows)
{
    // The table arrives untyped; passing the bit depth that belongs to T is what makes the cast to
    // T fit.
    const T* table = static_cast<const T*>(PL_ToneMapTableFor(c, bitsOf<T>(c), c->framePlFlags));
    if (table)
        PL_ToneMapApply<T>(table, width, rows, band, c->bytesPerPixel);
}

// Skips the frame when no set exists or its bit depth differs, since the table would be indexed
// with samples of another range.
template <typename T>
void MonoToneApply(PlContext* c, T* frame, int width, int height)
{
    std::shared_ptr<const PlToneSet> t = tonesOf(c);
    if (!t || t->bits != bitsOf<T>(c))
        return;
    PL_MonoToneTable<T>(toneOf<T>(*t), width, height, frame, c->bytesPerPixel);
}

// Each stage template that other sources call needs a line here, or its calls will not link.
#define QV_COLOUR_STAGES(T)                                                  \
    template void VignetApply<T>(PlContext*, T*, int, int, int);             \
    template void VignetApplyFrame<T>(PlContext*, T*, int, int);             \
    template bool ColourStage<T>(PlContext*, T*, int, int, bool, const T*);  \
    template void LevelRangeApply<T>(PlContext*, T*, int, int, bool);        \
    template bool ToneMapChosen<T>(const PlContext*);                        \
    template void ToneMapApply<T>(PlContext*, T*, int, int);                 \
    template void MonoToneApply<T>(PlContext*, T*, int, int);
QV_COLOUR_STAGES(uint8_t)
QV_COLOUR_STAGES(uint16_t)
#undef QV_COLOUR_STAGES

}  // namespace plstage
