// The pipeline object: creation, defaults, the clamped copy of a caller's settings record,
// the application of the settings to the tables, the byte order, stop and delete.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sdk/core/implcfg.h"
#include "sdk/core/log.h"
#include "sdk/device/model.h"
#include "sdk/kernels/kernels.h"
#include "sdk/pipeline/pipeline.h"
#include "sdk/pipeline/pl_stages.h"

namespace {

constexpr double kIdentityTolerance = 1.1920928955078125e-7;  // 2^-23

// Red, green, blue luma weights of the histogram's Y.
constexpr double kLumaR = 0.299;
constexpr double kLumaG = 0.587;
constexpr double kLumaB = 0.114;
// YUV input: (i - 16) * 1.164.
constexpr double kYuvScale = 1.164;

// The pointer is taken by reference and nulled, so a second call is harmless. A null pointer is
// accepted too, since free ignores it.
void freeAligned(uint8_t*& p)
{
    std::free(p);
    p = nullptr;
}

// aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up: 1000
// bytes become 1024. The block comes back zero-filled, or null when the allocation fails, and must
// be released with freeAligned rather than delete.
uint8_t* allocAligned(size_t size)
{
    size = (size + 255) & ~size_t{255};
    void* p = std::aligned_alloc(256, size);
    if (p)
        std::memset(p, 0, size);
    return static_cast<uint8_t*>(p);
}

// Turns the stored record into working state: pixel rectangles first, then the gains, then the
// tables. The gains must be settled before the white-balance tables are rebuilt from them. It
// reads c->settings as it stands, so clamping has to happen earlier, in PL_CopySettings.
template <typename T>
void applySettings(PlContext* c, bool unpack)
{
    PlSettings& s = c->settings;
    c->aeRectPx = PL_NormalizeRect(c, s.aeRect);
    c->awbRectPx = PL_NormalizeRect(c, s.awbRect);
    c->abbRectPx = PL_NormalizeRect(c, s.abbRect);

    if (PL_TempTintMode(c)) {
        plstage::TempTintToGain(s.wbTemp, s.wbTint, c->wbGain);
    } else {
        // In gain mode wbTemp carries two 16-bit gains and wbTint the third: the default
        // 0x00800080 with tint 128 unpacks to 128, 128, 128. The unsigned cast keeps the right
        // shift from dragging the sign bit down. Without unpack the gains already in wbGain are
        // kept.
        if (unpack) {
            c->wbGain[0] = static_cast<int32_t>(static_cast<uint32_t>(s.wbTemp) & 0xFFFF);
            c->wbGain[1] = static_cast<int32_t>(static_cast<uint32_t>(s.wbTemp) >> 16);
            c->wbGain[2] = s.wbTint;
        }
        // The clamp also runs on gains that were not unpacked. The lower bound of 1 keeps a zero
        // gain from blacking out a channel.
        for (int32_t& g : c->wbGain)
            g = std::clamp(g, 1, 255);
    }

    plstage::UpdateWbTables<T>(c);
    plstage::RebuildToneTables<T>(c);
    if (s.vignetEnable)
        plstage::BuildVignetTables(c, c->frameWidth, c->frameHeight);
}

// Resets the record only; no table or pixel rectangle changes until the settings are applied. The
// defaults depend on the model, the configuration, the default exposure time and the two has...
// flags, so those must be set on the context before this runs.
template <typename T>
void initSettings(PlContext* c)
{
    PlSettings& s = c->settings;
    std::memset(&s, 0, sizeof s);
    const ModelRecord* m = c->model;
    s.vignetMidPoint = 0.125;
    s.aeTarget = 120;
    s.aeEnable = c->cfg ? c->cfg->ae.load() : 1;
    s.expoTime = c->expoTimeDefault;
    s.expoGain = m ? m->gaindef : 0;
    if (PL_TempTintMode(c)) {
        s.wbTemp = 6503;
        s.wbTint = 1000;
    } else {
        // Both halves of the packed word are 128, matching the third gain in wbTint.
        s.wbTemp = 0x00800080;
        s.wbTint = 128;
    }
    s.saturation = 128;
    s.gamma = 100;
    s.monoEnable = PL_ModelHas(c, FLAG_MONO) ? 1 : 0;
    s.aePolicy = 1;
    s.aeThreshold = 5;
    for (uint32_t* r : {s.aeRect, s.awbRect, s.abbRect}) {
        r[0] = r[1] = PL_RECT_DEFAULT_LOW;
        r[2] = r[3] = PL_RECT_DEFAULT_HIGH;
    }
    s.lightFrequency = 2;
    if (m && PL_ModelHas(c, FLAG_CG)) {
        if (m->cg & 1)
            s.plFlags |= PLF_CG_BIT0;
        if (m->cg & 2)
            s.plFlags |= PLF_CG_BIT1;
    }
    if (m && PL_ModelHas(c, FLAG_LOW_NOISE) && m->lownoise)
        s.plFlags |= PLF_LOW_NOISE;
    s.plFlags |= PLF_TONEMAP2 | PLF_DEFECT_REPAIR;
    for (int i = 0; i < 4; ++i) {
        s.levelLow[i] = 0;
        s.levelHigh[i] = 255;
    }
    if (c->hasAePercent)
        s.aePercent = 10;
    if (c->hasAntiShutter)
        s.antiShutterEffect = 1;
}

// Returns null for missing parameters or an output size that is not positive; otherwise the caller
// owns the context and releases it with PL_Delete. The order of the assignments matters, as later
// steps read fields set by earlier ones.
template <typename T>
PlContext* create(const PlCreateParams* p)
{
    const bool is16 = sizeof(T) == 2;
    if (LogInfoOn())
        LogMessage("%s: ColorBGR = %s", "PL_New", p && p->bgr ? "true" : "false");
    if (!p || p->outWidth <= 0 || p->outHeight <= 0)
        return nullptr;

    auto* c = new PlContext();
    c->is16 = is16;
    c->callbacks = p->callbacks;
    const uint32_t flags = GetPrivateFlags();
    c->ippEnabled = (flags & FLAG_IPP) ? 1 : 0;
    c->simdEnabled = (flags & FLAG_SIMD) ? 1 : 0;

    c->pixelFormat = p->pixelFormat;
    if (p->bitDepth)
        std::memcpy(c->bitDepth, p->bitDepth, sizeof c->bitDepth);
    c->rawBits = MaxBitDepth(c->bitDepth);
    // The 16-bit form delivers the deepest depth the camera offers, the 8-bit form 8 bits in any
    // case. With 12 as the deepest, outBits is 12 or 8 while rawBits is 12 in both.
    c->outBits = is16 ? c->rawBits : 8;

    c->ispAbb = p->ispAbb;
    c->noIspGamma = p->noIspGamma;
    c->outputFormat = p->outputFormat;
    c->bayerPattern = p->bayerPattern;
    c->hasAePercent = p->hasAePercent;
    c->hasAntiShutter = p->hasAntiShutter;
    c->multiThread = p->multiThread;
    c->bytesPerPixel = PL_BytesPerPixel(p->outputFormat);
    if (is16)
        PL_SetByteOrder16(c, p->bgr != 0);
    else
        PL_SetByteOrder8(c, p->bgr != 0);
    c->upsideDown = p->upsideDown;
    c->model = p->model;
    c->cfg = p->cfg;
    c->resIndex = p->resIndex;
    c->expoPerResolution = p->expoPerResolution;
    c->outWidth = p->outWidth;
    c->outHeight = p->outHeight;
    // Without a frame size of its own the frame takes the output size, and the size comparison
    // further down then asks for no scaling.
    c->frameWidth = p->frameWidth > 0 ? p->frameWidth : p->outWidth;
    c->frameHeight = p->frameHeight > 0 ? p->frameHeight : p->outHeight;

    if (const ModelRecord* m = c->model) {
        c->aeGainMin = m->gainmin;
        c->aeGainMax = m->gainmax;
        c->curGain = m->gaindef;
    }
    // The limits have to be copied before the auto-exposure range and current time are taken from
    // them, and before initSettings uses the default time.
    if (p->expoLimits) {
        c->expoTimeMin = p->expoLimits->minimum;
        c->expoTimeMax = p->expoLimits->maximum;
        c->expoTimeDefault = p->expoLimits->defaultTime;
    }
    c->aeTimeMin = c->expoTimeMin;
    c->aeTimeMax = c->expoTimeMax;
    c->curExpoTime = c->expoTimeDefault;

    std::memcpy(c->colorMatrix, p->colorMatrix, sizeof c->colorMatrix);
    c->matrixEnabled = IsIdentityMatrix(c->colorMatrix) ? 0 : 1;

    const int32_t w = c->frameWidth, h = c->frameHeight;
    // A centred rectangle one fifth of the frame each way: 1000 x 500 gives 400 to 600 across and
    // 200 to 300 down. Applying settings replaces it with the rectangles of the record.
    const RECT centre{2 * w / 5, 2 * h / 5, 2 * w / 5 + w / 5, 2 * h / 5 + h / 5};
    c->aeRectPx = c->awbRectPx = c->abbRectPx = centre;
    for (int i = 0; i < 3; ++i) {
        c->initWbGain[i] = p->initWbGain[i];
        c->wbGain[i] = 256;
    }
    c->sharpenRadius = 2;
    c->linearLut8 = is16 ? nullptr : p->linearTable8;
    c->linearLut16 = is16 ? p->linearTable16 : nullptr;

    initSettings<T>(c);
    // Has to follow initSettings, whose memset would clear it again. A settings record passed by
    // the caller later overwrites it with its own value.
    c->settings.stageMask = 255;

    // Tables.
    const size_t range = is16 ? 65536 : 256;
    // The tables start as the identity, so a sample passes unchanged until the gains are applied.
    // Only the set matching the sample width is allocated.
    for (int ch = 0; ch < 3; ++ch) {
        if (is16) {
            c->wbLut16[ch].reset(new uint16_t[range]);
            for (size_t v = 0; v < range; ++v)
                c->wbLut16[ch][v] = static_cast<uint16_t>(v);
        } else {
            c->wbLut8[ch].reset(new uint8_t[range]);
            for (size_t v = 0; v < range; ++v)
                c->wbLut8[ch][v] = static_cast<uint8_t>(v);
        }
    }
    // In the 16-bit form these three tables take 3 x 65536 x 8 bytes, about 1.5 MB per context.
    c->lumaR.reset(new double[range]);
    c->lumaG.reset(new double[range]);
    c->lumaB.reset(new double[range]);
    for (size_t v = 0; v < range; ++v) {
        c->lumaR[v] = static_cast<double>(v) * kLumaR;
        c->lumaG[v] = static_cast<double>(v) * kLumaG;
        c->lumaB[v] = static_cast<double>(v) * kLumaB;
    }
    // Entries are signed and go beyond the byte range: 0 gives -18 (truncated towards zero), 16
    // gives 0 and 255 gives 278. Whoever sums them has to clamp the result.
    for (int i = 0; i < 256; ++i)
        c->yuvTable[i] = static_cast<int32_t>((i - 16) * kYuvScale);

    // Buffers.
    const bool sizesDiffer = c->outWidth != c->frameWidth || c->outHeight != c->frameHeight;
    const int bpp = c->bytesPerPixel;
    const bool mono = PL_ModelHas(c, FLAG_MONO);
    if (!is16) {
        if (sizesDiffer) {
            // Sized for the larger of the two frames, so the buffer can hold either the unscaled
            // or the scaled image whichever way the scaling goes.
            c->resizeBufSize = std::max(PL_Stride8(c->outWidth, bpp) * c->outHeight,
                                        PL_Stride8(c->frameWidth, bpp) * c->frameHeight);
        }
    } else {
        const bool out16 = c->outputFormat == 1 || c->outputFormat == 5;
        const bool monoGrey16 = mono && c->outputFormat == 4;
        // A 16-bit frame needs the buffer even without scaling when the output format does not
        // take 16-bit samples: formats 1 and 5 do, and format 4 on a monochrome model. The factor
        // 2 converts PL_Stride16, which counts samples, to bytes.
        if (sizesDiffer || (!out16 && !monoGrey16)) {
            c->resizeBufSize = 2 * std::max(PL_Stride16(c->outWidth, bpp) * c->outHeight,
                                            PL_Stride16(c->frameWidth, bpp) * c->frameHeight);
        }
    }
    if (c->resizeBufSize)
        c->resizeBuf.reset(new uint8_t[c->resizeBufSize]());
    if (c->ippEnabled && !mono) {
        const size_t mw = static_cast<size_t>(std::max(c->outWidth, c->frameWidth));
        const size_t mh = static_cast<size_t>(std::max(c->outHeight, c->frameHeight));
        // Room for four samples a pixel with four spare pixels a row, at the larger of both sizes:
        // 1920 x 1080 in 8 bits takes 1080 x 1924 x 4 = 8311680 bytes, and twice that in 16 bits.
        c->kitScratchSize[0] = mh * (mw + 4) * 4 * sizeof(T);
        c->kitScratchSize[1] = (mw + 32) * (is16 ? 256 : 128);
        c->kitScratch[0] = allocAligned(c->kitScratchSize[0]);
        c->kitScratch[1] = allocAligned(c->kitScratchSize[1]);
    }

    plstage::BuildToneMapTables<T>(c);

    if (!p->settings) {
        if (is16)
            PL_LoadSettings16(c);
        else
            PL_LoadSettings8(c);
    } else {
        // The copy clamps the record and stores it in the context; applying then works from the
        // stored copy, so the two calls cannot change places. Unpacking is requested because
        // wbGain still holds its starting values.
        PL_CopySettings(c, *p->settings);
        applySettings<T>(c, true);
    }
    return c;
}

template <typename T>
void setByteOrder(PlContext* c, bool bgr)
{
    if (LogInfoOn())
        LogMessage("%s: ColorBGR = %s", "PL_SetByteOrder", bgr ? "true" : "false");
    if (!c)
        return;
    // The order flag and the Bayer channel map belong together: the defect code finds red by
    // comparing a channel from the map with bgrOrder. Changing one alone would swap the red and
    // blue weights.
    c->bgrOrder = bgr ? 1 : 0;
    BuildBayerChannels(bgr, c->bayerChannels);
}

}  // namespace

// Only the two scratch blocks need explicit release, because they come from aligned_alloc.
PlContext::~PlContext()
{
    freeAligned(kitScratch[0]);
    freeAligned(kitScratch[1]);
}

PlContext* PL_New(const PlCreateParams* params) { return create<uint8_t>(params); }
PlContext* PL_New16(const PlCreateParams* params) { return create<uint16_t>(params); }

// Does nothing for a null context or when no workers run, so it can be called repeatedly. After it
// returns no worker thread is left and the band state is empty.
void PL_Stop(PlContext* c)
{
    if (LogInfoOn())
        LogMessage("%s", "PL_Stop");
    if (!c || !c->workersRunning.load())
        return;
    // The flag must be cleared before the generation count moves. A worker woken by the new count
    // would otherwise still see workersRunning set and go on instead of returning.
    c->workersRunning.store(0);
    // Wake the sleeping workers: they see workersRunning cleared and return.
    c->frameGen.fetch_add(1, std::memory_order_release);
    c->frameGen.notify_all();
    for (int i = 0; i < PL_MAX_WORKERS; ++i) {
        // Each thread is joined before its object is destroyed; destroying a std::thread that is
        // still joinable ends the process.
        if (c->workerThreads[i])
            c->workerThreads[i]->join();
        c->workerThreads[i].reset();
    }
    // Band pointers and arguments are cleared only after every join, since a worker may still be
    // reading them until then.
    for (int i = 0; i < PL_MAX_WORKERS; ++i) {
        c->bandStart[i] = nullptr;
        c->bandRows[i] = 0;
        c->workerArgs[i] = {};
    }
    c->bandsFinished.store(0);
    c->monoThisFrame = 0;
    c->workerCount = 0;
}

void PL_Delete(PlContext* c)
{
    if (LogInfoOn())
        LogMessage("%s", "PL_Delete");
    if (!c)
        return;
    // The workers use the context, so they must be gone before its memory is.
    PL_Stop(c);
    delete c;  // tables and buffers are owned by the context
}

void PL_SetByteOrder8(PlContext* c, bool bgr) { setByteOrder<uint8_t>(c, bgr); }
void PL_SetByteOrder16(PlContext* c, bool bgr) { setByteOrder<uint16_t>(c, bgr); }

void PL_InitSettings8(PlContext* c)
{
    if (c)
        initSettings<uint8_t>(c);
}
void PL_InitSettings16(PlContext* c)
{
    if (c)
        initSettings<uint16_t>(c);
}

void PL_ApplySettings8(PlContext* c, bool unpack)
{
    if (c)
        applySettings<uint8_t>(c, unpack);
}
void PL_ApplySettings16(PlContext* c, bool unpack)
{
    if (c)
        applySettings<uint16_t>(c, unpack);
}

// Clamps a private copy and stores it in one step under the lock, so readers that take
// settingsLock never meet a half-checked record. Tables and pixel rectangles stay as they were
// until PL_ApplySettings8 or PL_ApplySettings16 runs.
void PL_CopySettings(PlContext* c, const PlSettings& record)
{
    if (!c)
        return;
    PlSettings s = record;
    s.aeTarget = std::clamp<uint8_t>(s.aeTarget, 16, 220);
    if (s.aeEnable > 2)
        s.aeEnable = 1;  // 0 off, 1 continuous, 2 once
    s.aePolicy = std::min<uint8_t>(s.aePolicy, 3);
    s.aeThreshold = std::clamp<uint32_t>(s.aeThreshold, 2, 15);
    if (PL_ModelHas(c, FLAG_MONO)) {
        s.hue = 0;
        s.saturation = 128;
        s.brightness = 0;
        s.monoEnable = 1;
        s.wbTemp = 6503;
        s.wbTint = 1000;
    } else {
        s.hue = std::clamp(s.hue, -180, 180);
        s.brightness = std::clamp(s.brightness, -64, 64);
        s.saturation = std::clamp(s.saturation, 0, 255);
        // The ranges apply only in temperature and tint mode. In gain mode wbTemp is a packed
        // pair, and clamping 0x00800080 to 15000 would destroy both gains.
        if (PL_TempTintMode(c)) {
            s.wbTemp = std::clamp(s.wbTemp, 2000, 15000);
            s.wbTint = std::clamp(s.wbTint, 200, 2500);
        }
    }
    s.contrast = std::clamp(s.contrast, -100, 100);
    s.gamma = std::clamp(s.gamma, 20, 180);
    // NaN compares false everywhere: treat it as the default rather than let it through.
    s.vignetAmount = std::isnan(s.vignetAmount) ? 0.0 : std::clamp(s.vignetAmount, -100.0, 100.0);
    s.vignetMidPoint = std::isnan(s.vignetMidPoint) ? 0.125 : std::clamp(s.vignetMidPoint, 0.0, 0.25);
    const auto* abb = reinterpret_cast<const int32_t*>(s.abbRect);
    // An empty or inverted rectangle falls back to the default area. The corners are compared as
    // signed numbers, the same way PL_NormalizeRect reads them.
    if (abb[0] >= abb[2] || abb[1] >= abb[3]) {
        s.abbRect[0] = s.abbRect[1] = PL_RECT_DEFAULT_LOW;
        s.abbRect[2] = s.abbRect[3] = PL_RECT_DEFAULT_HIGH;
    }
    std::lock_guard<std::mutex> g(c->settingsLock);
    c->aeStepCounter = 0;
    c->settings = s;
    c->curExpoTime = s.expoTime;
    c->curGain = s.expoGain;
}

// Converts pixels to ten-millionths of the frame size, rounded to nearest: 480 of 1920 gives
// 2500000. It is the counterpart of PL_NormalizeRect. A null context gives an empty rectangle, and
// a zero frame size gives 0 for that axis.
RECT PL_RectToFraction(const PlContext* c, const RECT& px)
{
    auto conv = [](int32_t v, int32_t size) -> LONG {
        if (size == 0)
            return 0;
        const uint64_t s = static_cast<uint64_t>(static_cast<int64_t>(size));
        const uint64_t q = (static_cast<uint64_t>(static_cast<int64_t>(v)) * 10000000ull + s / 2) / s;
        // A negative coordinate wraps to a huge unsigned value, so its quotient exceeds 32 bits
        // and ends up as 0 here.
        return q > UINT32_MAX ? 0 : static_cast<LONG>(static_cast<uint32_t>(q));
    };
    if (!c)
        return RECT{};
    return RECT{conv(px.left, c->frameWidth), conv(px.top, c->frameHeight), conv(px.right, c->frameWidth),
                conv(px.bottom, c->frameHeight)};
}

// Converts stored ten-millionths to pixels of the current frame, so the same record fits any frame
// size: 2500000 at width 1920 gives 480.
RECT PL_NormalizeRect(const PlContext* c, const uint32_t stored[4])
{
    auto conv = [](uint32_t v, int32_t size) -> int32_t {
        // The stored value is read as signed: a negative one gives a negative product.
        const int64_t prod = static_cast<int64_t>(static_cast<int32_t>(v)) * size;
        const int64_t q = (prod + 5000000) / 10000000;
        int64_t r = q < 0 ? 0 : q;
        if (r > UINT32_MAX)
            r = 0;
        // Results stop at the last pixel: 10000000 at width 1920 computes to 1920 and becomes
        // 1919. A full-frame rectangle therefore ends at size - 1.
        if (r >= size)
            r = size > 0 ? size - 1 : 0;
        return static_cast<int32_t>(r);
    };
    RECT r{conv(stored[0], c->frameWidth), conv(stored[1], c->frameHeight), conv(stored[2], c->frameWidth),
           conv(stored[3], c->frameHeight)};
    // Corners stored in reverse order are swapped, so left never exceeds right and top never
    // exceeds bottom.
    if (r.right < r.left)
        std::swap(r.left, r.right);
    if (r.bottom < r.top)
        std::swap(r.top, r.bottom);
    return r;
}

bool IsIdentityMatrix(const double m[9])
{
    for (int i = 0; i < 9; ++i) {
        // Indices 0, 4 and 8 are the diagonal of the row-major 3 x 3 matrix.
        const double want = (i % 4 == 0) ? 1.0 : 0.0;
        // Written as a negated comparison so that a NaN entry counts as not identity; a plain
        // "greater than" test would let it pass.
        if (!(std::fabs(m[i] - want) <= kIdentityTolerance))
            return false;
    }
    return true;
}

// Tests run from the deepest depth down, so the first hit is the maximum: flags for both 10 and 12
// bits give 12. Slots 2 and 10 both mean 12, and a null or empty list means 8.
uint8_t MaxBitDepth(const uint8_t* d)
{
    if (!d)
        return 8;
    if (d[4])
        return 16;
    if (d[3])
        return 14;
    if (d[2] || d[10])
        return 12;
    if (d[1])
        return 10;
    return 8;
}

// The 16-bit form uses the same number as samples a pixel, which is why byte sizes there are
// doubled separately.
uint8_t PL_BytesPerPixel(uint32_t outputFormat)
{
    switch (outputFormat) {
    case 3:
    case 4:
        return 1;
    case 2:
    case 5:
        return 4;
    default:
        return 3;
    }
}

// A context without a model has no features, so it is treated as a colour camera.
bool PL_ModelHas(const PlContext* c, uint64_t flag) { return c && c->model && (c->model->flag & flag) != 0; }

// Temperature and tint is the mode whenever there is no configuration to say otherwise. The value
// is read afresh on each call, so the meaning of wbTemp follows the configuration's current state.
bool PL_TempTintMode(const PlContext* c) { return !c || !c->cfg || c->cfg->temptint.load() != 0; }
