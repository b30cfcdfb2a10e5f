// The frame drivers: one frame through the stages in their fixed order, on the caller's thread.
//
// The colour video drivers cut the frame into bands; the driver's thread and the band workers
// started by PL_Start take the bands from a shared counter until none is left.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/sysinfo.h"
#include "sdk/core/log.h"
#include "sdk/core/startup.h"
#include "sdk/device/model.h"
#include "sdk/kernels/colour_matrix.h"
#include "sdk/kernels/kernels.h"
#include "sdk/kernels/table_wide.h"
#include "sdk/pipeline/pipeline.h"
#include "sdk/pipeline/pl_colour.h"
#include "sdk/pipeline/pl_stages.h"

namespace {

// A processor's hint that the thread is spinning on a value another thread will change.
inline void spinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Offset of a monochrome frame's trailer behind the last sample.
constexpr size_t kTrailerGap = 64;

struct Work {
    int ow, oh;  // working delivered size
    int fw, fh;  // working sensor-frame size
};

int binned(int v, uint32_t bin)
{
    if (bin <= 1)
        return v;
    v /= static_cast<int>(bin);
    return (v & 1) ? v - 1 : v;
}

// Stores the frame's region and binning factor in the context and computes the working sizes.
// A region that is empty or larger than the sensor frame is refused: the raw frame it
// describes would not fit the buffers made for the camera's sizes.
bool workSizes(PlContext* c, const RECT* region, uint32_t bin, Work& w)
{
    c->frameBin = bin;
    w = {c->outWidth, c->outHeight, c->frameWidth, c->frameHeight};
    if (region) {
        const int64_t rw = static_cast<int64_t>(region->right) - region->left;
        const int64_t rh = static_cast<int64_t>(region->bottom) - region->top;
        if (rw <= 0 || rh <= 0 || rw > c->frameWidth || rh > c->frameHeight) {
            if (LogErrorOn())
                LogMessage("%s: bad region %d, %d, %d, %d", "PL_Process", region->left, region->top, region->right,
                           region->bottom);
            c->frameRect = nullptr;
            return false;
        }
        c->frameRectValue = *region;
        c->frameRect = &c->frameRectValue;
        w = {static_cast<int>(rw), static_cast<int>(rh), static_cast<int>(rw), static_cast<int>(rh)};
    } else {
        c->frameRect = nullptr;
    }
    w.ow = binned(w.ow, bin);
    w.oh = binned(w.oh, bin);
    w.fw = binned(w.fw, bin);
    w.fh = binned(w.fh, bin);
    return w.ow > 0 && w.oh > 0 && w.fw > 0 && w.fh > 0;
}

uint8_t demosaicPattern(const PlContext* c)
{
    if (!c->frameRect)
        return c->bayerPattern;
    return BayerIndex(c->bayerPattern, static_cast<uint32_t>(c->frameRect->left),
                      static_cast<uint32_t>(c->frameRect->top));
}

template <typename T>
size_t strideBytes(int width, int spp)
{
    return sizeof(T) == 1 ? PL_Stride8(width, spp) : PL_Stride16(width, spp) * 2;
}

template <typename T>
const T* wbTable(const PlContext* c, int ch)
{
    if constexpr (sizeof(T) == 1)
        return c->frameWbLut8[ch].get();
    else
        return c->frameWbLut16[ch].get();
}

template <typename T>
const T* linearTable(const PlContext* c)
{
    if constexpr (sizeof(T) == 1)
        return c->linearLut8;
    else
        return c->linearLut16;
}

bool levelsDefault(const PlContext* c)
{
    for (int i = 0; i < 4; ++i)
        if (c->settings.levelLow[i] != 0 || c->settings.levelHigh[i] != 255)
            return false;
    return true;
}

// Offsets as the version applies them: the 8-bit pipeline uses the low bytes.
template <typename T>
void blackOffsets(const PlContext* c, uint16_t out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = sizeof(T) == 1 ? (c->settings.blackLevels[i] & 0xFF) : c->settings.blackLevels[i];
}

template <typename T>
void subtractConst(T* frame, size_t count, T value)
{
    for (size_t i = 0; i < count; ++i)
        frame[i] = frame[i] > value ? static_cast<T>(frame[i] - value) : T{0};
}

template <typename T>
void applyLinear(const PlContext* c, T* frame, size_t count)
{
    const T* lut = linearTable<T>(c);
    if (!lut || !(c->settings.stageMask & 4))
        return;
    for (size_t i = 0; i < count; ++i)
        frame[i] = lut[frame[i]];
}

template <typename T>
void histogramStats(PlContext* c, bool mono, const T* frame, int width, int rows, bool publish, PlHistSet& set)
{
    if constexpr (sizeof(T) == 1)
        PL_HistogramStats8(c, mono, frame, width, rows, publish, set);
    else
        PL_HistogramStats16(c, mono, frame, width, rows, publish, set);
}

void callHistogram(PlContext* c)
{
    c->hist->call(c->published[0], c->published[1], c->published[2], c->published[3]);
}

// ---- Raw stages shared by the V and M drivers (steps 2 to 6) -------------------------------

template <typename T>
void fieldStages(PlContext* c, T* raw, const Work& w, bool mono)
{
    // The dark frame comes off first, so flat frames are summed and gains applied on the
    // sensor's response alone: a hot pixel's dark current neither skews its gain nor is scaled.
    if (c->dfcAccumulating)
        plstage::DfcAccumulate<T>(c, raw, w.ow, w.oh);
    if (c->dfcEnable && c->dfcReady) {
        plstage::DfcSubtract<T>(c, raw, w.ow, w.oh);
        plstage::DefectRepair<T>(c, raw, w.ow, w.oh);
    }
    if (c->ffcAccumulating) {
        plstage::FfcAccumulate<T>(c, raw, w.ow, w.oh);
        if (c->callbacks.ffcProgress)
            c->callbacks.ffcProgress(c->callbacks.user);
    }
    if (c->ffcEnable && c->ffcReady)
        plstage::FfcApply<T>(c, raw, w.ow, w.oh);
    if (c->bbOnceRequest) {
        c->bbOnceRequest = 0;
        plstage::BlackBalanceOnce<T>(c, raw, w.fw, w.fh, mono);
        if (c->callbacks.blackLevels)
            c->callbacks.blackLevels(c->settings.blackLevels, c->callbacks.user);
    }
}

// ---- Colour stages of one band -----------------------------------------------------------

bool vignettingRuns(const PlContext* c)
{
    return !c->frameRect && c->frameVignet;
}

// What follows the colour stage in a band: the tone-mapping curve, the level range, and the
// curve's table when it goes into the colour stage's own pass (nothing lies between them).
template <typename T>
struct BandTail {
    bool toneMap = false, levels = false;
    const T* fuse = nullptr;
    BandTail(PlContext* c, bool levelsAllowed)
    {
        toneMap = c->model && c->model->curve && !PL_ModelHas(c, FLAG_ISP) && plstage::ToneMapChosen<T>(c);
        levels = levelsAllowed && !levelsDefault(c);
        if (sizeof(T) == 1 && toneMap && !levels && !c->statsThisFrame)
            fuse = static_cast<const T*>(PL_ToneMapTableFor(c, 8, c->framePlFlags));
    }
};

// Runs the band stages on `rows` rows from memory row `firstRow`. `set` is the band's own
// histogram set when the frame is cut into bands, else null (the driver publishes at once).
// `colourDone`: the demosaic ran the colour stage (with the tail's `fuse`) already.
template <typename T>
void colourBand(PlContext* c, T* band, int width, int rows, int firstRow, PlHistSet* set, bool countStats,
                bool levelsAllowed, bool colourDone = false)
{
    const bool mono = c->monoThisFrame != 0;
    if (vignettingRuns(c))
        plstage::VignetApply<T>(c, band, width, rows, firstRow);
    const BandTail<T> tail(c, levelsAllowed);
    const bool toneMap = tail.toneMap, levels = tail.levels;
    const T* fuse = tail.fuse;
    bool fused = colourDone;
    if (!colourDone)
        fused = plstage::ColourStage<T>(c, band, width, rows, mono, fuse);
    if (c->statsThisFrame) {
        if (set) {
            if (countStats)
                histogramStats<T>(c, mono, band, width, rows, false, *set);
            else
                std::memset(set, 0, sizeof *set);
        } else {
            histogramStats<T>(c, mono, band, width, rows, true, c->bandHist[0]);
        }
    }
    if (levels)
        plstage::LevelRangeApply<T>(c, band, width, rows, mono);
    if (toneMap && !(fuse && fused))
        plstage::ToneMapApply<T>(c, band, width, rows);
}

template <typename T>
void bandWork(PlContext* c, uint32_t index)
{
    int width = c->frameRect ? c->frameRect->right - c->frameRect->left : c->frameWidth;
    width = binned(width, c->frameBin);
    const bool flag41 = PL_ModelHas(c, FLAG_LEVELRANGE_HARDWARE);
    const int firstRow = static_cast<int>(index * c->bandRows[0]);
    colourBand<T>(c, reinterpret_cast<T*>(c->bandStart[index]), width, static_cast<int>(c->bandRows[index]),
                  firstRow, &c->bandHist[index], c->frameBin > 1 || !flag41, !flag41);
}


// After the colour bands: merges the bands' statistics and reports them.
void colourStatsDone(PlContext* c, uint32_t workers, int fw, int fh)
{
    if (workers && c->statsThisFrame)
        PL_PublishHistogram(c, c->bandHist, static_cast<int>(workers) + 1, c->monoThisFrame != 0,
                            static_cast<uint64_t>(fw) * fh);
    if (c->statsThisFrame) {
        c->statsThisFrame = 0;
        callHistogram(c);
    }
}

void runBands(PlContext* c, uint32_t bands, void (*job)(PlContext*, uint32_t, uint32_t));

// The colour stages on band `index` of `bands` of the demosaiced frame: bands 0 .. bands - 2
// as bandStart and bandRows give them, the last the rest of the frame with the driver's
// arguments (its statistics always counted, the level range applied).
template <typename T>
void colourBandJob(PlContext* c, uint32_t index, uint32_t bands)
{
    if (index + 1 < bands) {
        bandWork<T>(c, index);
        return;
    }
    const int fw = c->bandWidth, fh = c->bandHeight;
    const int first = static_cast<int>(index * (bands > 1 ? c->bandRows[0] : 0));
    auto* base = static_cast<uint8_t*>(c->bandProcessed);
    colourBand<T>(c, reinterpret_cast<T*>(base + strideBytes<T>(fw, c->bytesPerPixel) * first), fw, fh - first, first,
                  bands > 1 ? &c->bandHist[index] : nullptr, true, true);
}

// Cuts the processed frame into bands, runs them and merges the statistics.
template <typename T>
void colourStages(PlContext* c, T* processed, int fw, int fh)
{
    // Every band of this frame reads the same complete set of colour tables.
    plstage::PinFrameTables(c);
    const uint32_t workers = (c->workerCount > 0 && c->workerThreads[0]) ? c->workerCount : 0;
    const size_t stride = strideBytes<T>(fw, c->bytesPerPixel);
    auto* base = reinterpret_cast<uint8_t*>(processed);
    const uint32_t p = static_cast<uint32_t>(fh) / (workers + 1);
    for (uint32_t i = 0; i < workers; ++i) {
        c->bandRows[i] = p;
        c->bandStart[i] = base + stride * p * i;
    }
    c->bandProcessed = processed;
    c->bandWidth = fw;
    c->bandHeight = fh;
    if (workers)
        runBands(c, workers + 1, colourBandJob<T>);
    else
        colourBandJob<T>(c, 0, 1);
    colourStatsDone(c, workers, fw, fh);
}

// ---- Finishing stages ----------------------------------------------------------------------

template <typename T>
void finishingStages(PlContext* c, T* processed, int fw, int fh, bool markRect)
{
    const bool mono = PL_ModelHas(c, FLAG_MONO);
    if (c->rawHist->armed())
        plstage::RawHistogram<T>(c, processed, fw, fh, mono);
    plstage::Sharpen<T>(c, processed, fw, fh);
    plstage::DynamicDefect<T>(c, processed, fw, fh, mono);
    if (markRect && c->rectMarkRequest)
        plstage::RectMarker<T>(c, processed);
}

void deliver8(PlContext* c, uint8_t* processed, uint8_t* out, const Work& w)
{
    if (!out)
        return;
    if (processed != out) {
        if (w.ow == w.fw && w.oh == w.fh) {
            // A region on a model whose two sizes differ: the working sizes are equal but the
            // frame was processed in the resize buffer. It still has to reach the caller, when
            // it fits the delivered size the caller's buffer was made for.
            if (w.ow <= c->outWidth && w.oh <= c->outHeight)
                std::memcpy(out, processed, PL_Stride8(w.ow, c->bytesPerPixel) * w.oh);
        } else {
            PL_ResizeFrame(w.ow, w.oh, w.fw, w.fh, out, processed, c->bytesPerPixel);
        }
    }
    plstage::Geometry8(c, out, w.ow, w.oh);
}

// 16-bit tail: to 8-bit samples unless the delivered frame is 16-bit, resized when the sizes
// differ, then the output geometry.
void deliver16(PlContext* c, uint16_t* processed, uint8_t* out8, uint16_t* out16, const Work& w, bool out16Format)
{
    const int spp = c->bytesPerPixel;
    if (w.ow == w.fw && w.oh == w.fh) {
        if (!out16Format && out8)
            PL_ShiftTo8(processed, out8, w.fw, w.fh, spp, c->outBits, c->simdEnabled != 0);
    } else if (out8) {
        auto* bytes = reinterpret_cast<uint8_t*>(processed);
        PL_ShiftTo8(processed, bytes, w.fw, w.fh, spp, c->outBits, c->simdEnabled != 0);
        PL_ResizeFrame(w.ow, w.oh, w.fw, w.fh, out8, bytes, spp);
    }
    plstage::Finish16(c, out8, out16, w.ow, w.oh);
}

// The processed frame of the 16-bit drivers: the caller's 16-bit buffer when the sizes are
// equal, else the resize buffer. Never the 8-bit buffer: 16-bit samples do not fit in it.
uint16_t* target16(PlContext* c, uint16_t* out16, const Work& w)
{
    if (w.ow == w.fw && w.oh == w.fh && out16)
        return out16;
    if (c->resizeBuf) {
        const size_t need = PL_Stride16(std::max(w.fw, w.ow), c->bytesPerPixel) * 2 * std::max(w.fh, w.oh);
        if (need <= c->resizeBufSize)
            return reinterpret_cast<uint16_t*>(c->resizeBuf.get());
    }
    return nullptr;
}

uint8_t* target8(PlContext* c, uint8_t* out)
{
    return c->resizeBuf ? c->resizeBuf.get() : out;
}

// ---- Video --------------------------------------------------------------------------------

bool wbTableRuns(const PlContext* c)
{
    return g_PipelineWB && !PL_ModelHas(c, FLAG_ISP) && c->frameWbEnable;
}

bool linearRuns(const PlContext* c, bool is16)
{
    return (is16 ? static_cast<const void*>(c->linearLut16) : c->linearLut8) && (c->settings.stageMask & 4);
}

template <typename T>
void rawColourStages(PlContext* c, T* raw, const Work& w)
{
    // 7: black offsets.
    uint16_t off[3];
    blackOffsets<T>(c, off);
    if (!c->ispAbb && (off[0] || off[1] || off[2])) {
        if constexpr (sizeof(T) == 1)
            PL_BlackOffsetBayer8(c->bayerPattern, off, w.fw, w.fh, raw);
        else
            PL_BlackOffsetBayer16(c->bayerPattern, off, w.fw, w.fh, raw);
    }
}

template <typename T>
// `fitted`: the video frame's tables fitted to gains (frameWbFits16) may be used.
void wbTableStage(PlContext* c, T* raw, const Work& w, bool fitted = true)
{
    if (wbTableRuns(c)) {
        if constexpr (sizeof(T) == 1)
            PL_WbTableBayer8(c->bayerPattern, wbTable<T>(c, 0), wbTable<T>(c, 1), wbTable<T>(c, 2), w.fw, w.fh, raw);
        else if (!fitted || !c->frameWbFits16 || !PL_WbGainBayer16(c->bayerPattern, c->frameWbGain16, w.fw, w.fh, raw))
            PL_WbTableBayer16(c->bayerPattern, wbTable<T>(c, 0), wbTable<T>(c, 1), wbTable<T>(c, 2), w.fw, w.fh,
                              raw);
    }
}

// 8-bit frames: when two or more of black offsets, white-balance tables and the linear table
// run (and no one-shot white balance sits between them), the three are folded into one table
// per colour on the stack and the frame is passed once. The result is the same sample for
// sample: linear[wb[max(v - offset, 0)]].
template <typename T>
bool fusedRawStages8(PlContext* c, T* raw, const Work& w)
{
    if constexpr (sizeof(T) != 1) {
        return false;
    } else {
        if (c->wbOnceRequest)
            return false;
        uint16_t off[3];
        blackOffsets<T>(c, off);
        const bool offsets = !c->ispAbb && (off[0] || off[1] || off[2]);
        const bool wb = wbTableRuns(c);
        const bool linear = linearRuns(c, false);
        if (int(offsets) + int(wb) + int(linear) < 2)
            return false;
        uint8_t fused[3][256];
        for (int ch = 0; ch < 3; ++ch) {
            for (int v = 0; v < 256; ++v) {
                int s = v;
                if (offsets)
                    s = s > off[ch] ? s - off[ch] : 0;
                if (wb)
                    s = c->frameWbLut8[ch][s];
                if (linear)
                    s = c->linearLut8[s];
                fused[ch][v] = static_cast<uint8_t>(s);
            }
        }
        PL_WbTableBayer8(c->bayerPattern, fused[0], fused[1], fused[2], w.fw, w.fh, raw);
        return true;
    }
}

// ---- Banded front ---------------------------------------------------------------------------
//
// A video frame whose raw stages work row by row and whose demosaic is the bilinear kernel goes
// through the front in bands: each band demosaics its image rows (reading one raw row beyond
// each edge) and runs the colour stages on them, the workers one band each and the driver's
// thread the last. Without workers the frame is one band. The raw stages run a step ahead of the
// demosaic in each band, on the band's own raw rows; the few raw rows around each cut between
// bands are done once, by the first band on either side to start. Unless the frame gathers statistics,
// a band goes through the demosaic and the colour stages a few rows at a time, so that the rows
// the raw stages and the demosaic wrote are still in the cache when the next stage reads them.
// The result is the whole-frame passes' result.

// Takes bands of frame `gen` and runs the job on them until none is left.
void takeBands(PlContext* c, uint32_t gen)
{
    uint64_t v = c->bandTake.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t bands = static_cast<uint32_t>(v >> 16) & 0xFFFF, next = static_cast<uint32_t>(v) & 0xFFFF;
        if (static_cast<uint32_t>(v >> 32) != gen || next >= bands)
            return;
        if (!c->bandTake.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        c->bandJob(c, next, bands);
        if (c->bandsFinished.fetch_add(1, std::memory_order_acq_rel) + 1 == bands)
            c->bandsFinished.notify_one();
        v = c->bandTake.load(std::memory_order_acquire);
    }
}

// Runs a job on every band of `bands`: the driver wakes the workers and takes bands with them,
// then waits for the bands the workers took. The workers are woken by one broadcast; the driver
// starts on the first band at once, so a worker that wakes late only takes fewer bands.
void runBands(PlContext* c, uint32_t bands, void (*job)(PlContext*, uint32_t, uint32_t))
{
    c->bandJob = job;
    c->bandsFinished.store(0, std::memory_order_relaxed);
    for (uint32_t k = 0; k + 1 < bands; ++k)
        c->cutState[k].store(0, std::memory_order_relaxed);
    const uint32_t gen = c->frameGen.load(std::memory_order_relaxed) + 1;
    c->bandTake.store(static_cast<uint64_t>(gen) << 32 | static_cast<uint64_t>(bands) << 16, std::memory_order_release);
    c->frameGen.store(gen, std::memory_order_release);
    c->frameGen.notify_all();
    takeBands(c, gen);
    // The last bands the workers took end within a band's time: wait for them spinning a
    // little first, then asleep.
    uint32_t done = c->bandsFinished.load(std::memory_order_acquire);
    for (int spin = 0; done < bands && spin < 2048; ++spin) {
        spinPause();
        done = c->bandsFinished.load(std::memory_order_acquire);
    }
    while (done < bands) {
        c->bandsFinished.wait(done, std::memory_order_acquire);
        done = c->bandsFinished.load(std::memory_order_acquire);
    }
}

template <typename T>
void rawStageRows(PlContext* c, T* raw, const Work& w)
{
    if (!fusedRawStages8(c, raw, w)) {
        rawColourStages<T>(c, raw, w);
        wbTableStage<T>(c, raw, w);
        applyLinear<T>(c, raw, static_cast<size_t>(w.fw) * w.fh);
    }
}

// The raw stages run a step ahead of the demosaic in each band: before a step's image rows
// first .. end - 1 are demosaiced, the raw rows they read (one beyond each edge) have been
// through the raw stages, each raw row once. A band takes the raw rows ownLo .. ownHi - 1; the
// rows around a cut between bands (cutRawRows) are done by the driver before the bands start.
// [lo, hi) holds the band's raw rows done so far; every piece starts at an even row, so it keeps
// the frame's Bayer phase, and the steps walk the band in one direction, so it stays one run.
template <typename T>
void rawRowsAhead(PlContext* c, T* raw, int fw, int fh, int first, int end, int ownLo, int ownHi, int& lo, int& hi)
{
    const int need0 = std::max(ownLo, std::max(0, first - 1) & ~1);
    const int need1 = std::min(ownHi, std::min(fh, (end + 2) & ~1));
    if (need1 <= need0)
        return;
    auto run = [&](int a, int b) {
        if (b <= a)
            return;
        const Work piece{fw, b - a, fw, b - a};
        rawStageRows<T>(c, raw + static_cast<size_t>(a) * fw, piece);
    };
    if (lo == hi) {
        run(need0, need1);
        lo = need0;
        hi = need1;
        return;
    }
    if (need0 < lo) {
        run(need0, lo);
        lo = need0;
    }
    if (need1 > hi) {
        run(hi, need1);
        hi = need1;
    }
}

// The raw rows around a cut between bands at image row b: the pairs of rows (even row first)
// that hold rows b - 1 and b, which the bands on both sides read.
void cutRawRows(int b, int fh, int& lo, int& hi)
{
    lo = std::max(0, (b - 1) & ~1);
    hi = std::min(fh, (b | 1) + 1);
}

// Image rows first .. end - 1 of the front's band `index` of memory rows.
void bandImageRows(const PlContext* c, int fh, uint32_t index, int& first, int& end)
{
    const int m0 = c->bandFirst[index], m1 = c->bandFirst[index + 1];
    first = c->upsideDown ? m0 : fh - m1;
    end = c->upsideDown ? m1 : fh - m0;
}

// Runs the raw stages once on the raw rows around the cut below memory band k, whichever of the
// two bands beside it gets there first; the other waits until they are done.
template <typename T>
void cutRowsOnce(PlContext* c, uint32_t k, uint32_t bands)
{
    std::atomic<uint32_t>& state = c->cutState[k];
    uint32_t seen = 0;
    if (state.compare_exchange_strong(seen, 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        const int fw = c->bandWidth, fh = c->bandHeight;
        int first, end, lo, hi;
        bandImageRows(c, fh, k, first, end);
        cutRawRows(c->upsideDown ? end : first, fh, lo, hi);
        const Work piece{fw, hi - lo, fw, hi - lo};
        rawStageRows<T>(c, static_cast<T*>(c->bandRaw) + static_cast<size_t>(lo) * fw, piece);
        state.store(2, std::memory_order_release);
        state.notify_all();
        return;
    }
    while (seen != 2) {
        state.wait(seen, std::memory_order_acquire);
        seen = state.load(std::memory_order_acquire);
    }
}

// ---- 16-bit frames to 8-bit output from the front ----
//
// A 16-bit frame delivered as 8-bit samples, at the sensor's size, with no stage after the colour
// bands that reads the processed frame (no statistics, sharpening, dynamic defect filter, raw
// histogram or rectangle mark): each step of a band is demosaiced into rows of the thread's own
// (in the cache), goes through the colour stages and leaves them as 8-bit samples in the output.
// The 16-bit frame is never written. When the colour stage ends in its tone table (the matrix or
// nothing before it) and only the tone-mapping curve follows it, the tables and the shift to 8
// bits are one byte table of the colour sample (NarrowTable), looked up after the untoned stage.
// The bytes are those of the whole-frame passes followed by the shift.

bool finishingIdle(PlContext* c)
{
    if (c->rawHist->armed() || c->rectMarkRequest)
        return false;
    const uint32_t strength = (c->framePlFlags & PLF_USM_MASK) >> PLF_USM_SHIFT;
    if (strength && strength * 128 / 100)
        return false;
    std::lock_guard<std::mutex> lock(c->settingsLock);
    return c->settings.defectT1 <= 10 || c->settings.defectT2 == 0;
}

// The frame's byte table, when the colour stage and its tail fold into one; null otherwise.
const NarrowTable* narrowTableOf(PlContext* c)
{
    const uint16_t* tone = nullptr;
    if (!plstage::ColourStageToneLast16(c, c->monoThisFrame != 0, &tone))
        return nullptr;
    // Any level range runs in the driver's band at least: it keeps the stages apart.
    const BandTail<uint16_t> tail(c, true);
    if (tail.levels)
        return nullptr;
    const auto* curve = tail.toneMap ? static_cast<const uint16_t*>(PL_ToneMapTableFor(c, c->outBits, c->framePlFlags))
                                     : nullptr;
    // The shift alone: a table too where the wide lookups take it with the matrix in one pass.
    if (!tone && !curve && (c->outBits > 12 || !WideTableLookups()))
        return nullptr;
    PlColourState* st = PL_ColourStateOf(c);
    const int bits = c->outBits, shift = std::clamp(bits - 8, 0, 8);
    const size_t n = size_t{1} << bits;
    if (!st->narrow)
        st->narrow = std::make_unique<NarrowTable>();
    if (st->narrowBytes.size() < n)
        st->narrowBytes.resize(n);
    for (size_t v = 0; v < n; ++v) {
        uint32_t x = static_cast<uint32_t>(v);
        if (tone)
            x = tone[x];
        if (curve)
            x = curve[x];
        st->narrowBytes[v] = static_cast<uint8_t>(x >> shift);
    }
    PrepareNarrowTable(*st->narrow, st->narrowBytes.data(), bits);
    return st->narrow.get();
}

// Rows of the thread's own for a step of `bytes` bytes, kept for the next frames.
uint16_t* narrowRows(size_t bytes)
{
    thread_local std::vector<uint16_t> rows;
    if (rows.size() < bytes / 2 + 1)
        rows.resize(bytes / 2 + 1);
    return rows.data();
}

// The colour stages of `rows` rows of a step and the rows' 8-bit samples into `out`.
void narrowBand(PlContext* c, uint16_t* band, int width, int rows, int firstRow, bool levelsAllowed, uint8_t* out)
{
    const int spp = c->bytesPerPixel;
    const uint16_t* tone = nullptr;  // folded into the table already
    const NarrowTable* table = c->bandNarrowTable;
    if (table && plstage::ColourStageToneLast16(c, c->monoThisFrame != 0, &tone)) {
        if (vignettingRuns(c))
            plstage::VignetApply<uint16_t>(c, band, width, rows, firstRow);
        // The same form as checked just above, on the frame's pinned tables: it runs.
        plstage::ColourStageNarrow16(c, band, width, rows, c->monoThisFrame != 0, *table, out);
        return;
    }
    colourBand<uint16_t>(c, band, width, rows, firstRow, nullptr, true, levelsAllowed);
    PL_ShiftTo8(band, out, width, rows, spp, c->outBits, c->simdEnabled != 0);
}

template <typename T>
void frontBandJob(PlContext* c, uint32_t index, uint32_t bands)
{
    const int fw = c->bandWidth, fh = c->bandHeight;
    const int first = c->bandFirst[index], end = c->bandFirst[index + 1];  // memory rows
    if (end <= first)
        return;
    T* processed = static_cast<T*>(c->bandProcessed);
    const T* raw = static_cast<const T*>(c->bandRaw);
    const bool topDown = c->upsideDown != 0;
    // The colour stages' arguments of the driver's band and of a worker's band, as colourStages
    // gives them; a frame of one band publishes its statistics at once.
    const bool own = index + 1 == bands;
    const bool flag41 = PL_ModelHas(c, FLAG_LEVELRANGE_HARDWARE);
    // A band's own statistics set; only frames that gather statistics use one, and those are
    // cut into one band a thread (other frames have more bands than there are sets).
    PlHistSet* set = bands > 1 && c->statsThisFrame ? &c->bandHist[index] : nullptr;
    const size_t stride = strideBytes<T>(fw, c->bytesPerPixel);
    // About 128 KB of output rows a step; the whole band when statistics are gathered (they are
    // counted over a band at once).
    int step = c->statsThisFrame ? end - first : std::max(8, static_cast<int>((size_t{128} << 10) / stride));
    const bool levelsAllowed = own || !flag41;
    // 8-bit output from the front: the step's 16-bit rows in the thread's own rows.
    uint8_t* narrow8 = nullptr;
    uint16_t* narrowBuf = nullptr;
    if constexpr (sizeof(T) == 2) {
        narrow8 = c->bandNarrow8;
        if (narrow8) {
            step = std::max(2, static_cast<int>((size_t{96} << 10) / stride));
            narrowBuf = narrowRows(stride * static_cast<size_t>(step));
        }
    }
    // An 8-bit colour stage that is the colour matrix alone runs inside the demosaic, on the
    // pixels it has in registers.
    int32_t coef[9];
    const uint8_t* matrixTone = nullptr;
    uint8_t composed[256];
    bool matrixInFront = false;
    if constexpr (sizeof(T) == 1)
        matrixInFront = !vignettingRuns(c) &&
                        plstage::ColourStageMatrix8(c, c->monoThisFrame != 0, BandTail<T>(c, levelsAllowed).fuse,
                                                    coef, &matrixTone, composed);
    // The band's own raw rows: all but those around its cuts, which are done first.
    if (index > 0)
        cutRowsOnce<T>(c, index - 1, bands);
    if (index + 1 < bands)
        cutRowsOnce<T>(c, index, bands);
    int bandFirst, bandEnd, ownLo = 0, ownHi = fh, unused;
    bandImageRows(c, fh, index, bandFirst, bandEnd);
    if (bandFirst > 0)
        cutRawRows(bandFirst, fh, unused, ownLo);
    if (bandEnd < fh)
        cutRawRows(bandEnd, fh, ownHi, unused);
    int rawLo = 0, rawHi = 0;
    for (int m0 = first; m0 < end; m0 += step) {
        const int m1 = std::min(m0 + step, end);
        const int imageFirst = topDown ? m0 : fh - m1, imageEnd = topDown ? m1 : fh - m0;
        rawRowsAhead<T>(c, static_cast<T*>(c->bandRaw), fw, fh, imageFirst, imageEnd, ownLo, ownHi, rawLo, rawHi);
        bool colourDone = false;
        if constexpr (sizeof(T) == 1) {
            colourDone = matrixInFront && c->outBits == 8 &&
                         DemosaicBilinearMatrixRows8(demosaicPattern(c), c->bayerChannels, fw, fh, raw, processed,
                                                     c->bytesPerPixel, topDown, c->bgrOrder != 0, imageFirst,
                                                     imageEnd, coef, matrixTone, ChosenKernelPath());
            if (!colourDone)
                DemosaicBilinearRows8(demosaicPattern(c), c->bayerChannels, fw, fh, raw, processed, c->outBits,
                                      c->bytesPerPixel, topDown, c->bgrOrder != 0, imageFirst, imageEnd);
        } else {
            if (narrow8) {
                // The demosaic writes memory rows m0 .. m1 - 1 of the frame it is given: a frame
                // placed so that row m0 falls on the thread's rows.
                auto* frame = reinterpret_cast<uint16_t*>(reinterpret_cast<uintptr_t>(narrowBuf) - stride * m0);
                // The demosaic, the colour matrix and the byte table in one pass, where they fold.
                if (c->bandNarrowTable && !vignettingRuns(c) &&
                    plstage::DemosaicColourNarrow16(c, demosaicPattern(c), raw, frame, narrow8, imageFirst, imageEnd,
                                                    c->monoThisFrame != 0, *c->bandNarrowTable))
                    continue;
                DemosaicBilinearRows16(demosaicPattern(c), c->bayerChannels, fw, fh, raw, frame, c->outBits,
                                       c->bytesPerPixel, topDown, c->bgrOrder != 0, imageFirst, imageEnd);
                narrowBand(c, narrowBuf, fw, m1 - m0, m0, levelsAllowed,
                           narrow8 + PL_Stride8(fw, c->bytesPerPixel) * m0);
                continue;
            }
            DemosaicBilinearRows16(demosaicPattern(c), c->bayerChannels, fw, fh, raw, processed, c->outBits,
                                   c->bytesPerPixel, topDown, c->bgrOrder != 0, imageFirst, imageEnd);
        }
        colourBand<T>(c, reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(processed) + stride * m0), fw, m1 - m0, m0,
                      set, own || c->frameBin > 1 || !flag41, levelsAllowed, colourDone);
    }
}

// Cuts the front's fh memory rows into bands for `threads` threads (bandFirst) and returns
// their count. Bands shrink as the frame goes: each takes an eighth of the rows left per
// thread (at least 8 rows, so the raw rows around two cuts never meet), so the threads start on
// long bands and end together on short ones, and a thread that wakes late or loses its
// processor for a while leaves its share to the others. A frame that gathers statistics, or
// whose level range and statistics belong to the driver's band alone (the level range in the
// camera), keeps one band per thread of equal height (the last takes the rest): its histogram
// sets and arguments follow the thread split.
uint32_t cutFrontBands(PlContext* c, uint32_t threads, int fh)
{
    if (threads <= 1 || c->statsThisFrame || PL_ModelHas(c, FLAG_LEVELRANGE_HARDWARE)) {
        const int per = fh / static_cast<int>(threads);
        for (uint32_t i = 0; i < threads; ++i)
            c->bandFirst[i] = static_cast<int>(i) * per;
        c->bandFirst[threads] = fh;
        return threads;
    }
    constexpr int kMinRows = 8;
    const int share = 2 * static_cast<int>(threads);
    uint32_t n = 0;
    for (int row = 0; row < fh;) {
        c->bandFirst[n++] = row;
        const int rest = fh - row;
        int size = std::max(kMinRows, (rest + share - 1) / share);
        if (rest - size < kMinRows || n == PL_MAX_BANDS)
            size = rest;
        row += size;
    }
    c->bandFirst[n] = fh;
    return n;
}

// Whether the frame can take the banded front: the default demosaic kernel with no hook, and
// raw stages that all work row by row.
template <typename T>
bool bandedFront(const PlContext* c, const T* processed, const Work& w, int method)
{
    if (!processed || c->demosaic->armed())
        return false;
    if (ChooseDemosaicRoute(false, c->ippEnabled != 0, method) != DemosaicRoute::Bilinear)
        return false;
    if (w.fh < 8 * static_cast<int>(c->workerCount + 1) || w.fw < 8)
        return false;
    if (c->wbOnceRequest)
        return false;
    return true;
}

// `narrow8`: the 8-bit output of a 16-bit frame that may be written from the front (then
// `*narrowed` tells whether it was), or null.
template <typename T>
T* processVideoRaw(PlContext* c, T* raw, T* processed, const Work& w, bool still, uint8_t* narrow8 = nullptr,
                   bool* narrowed = nullptr)
{
    // 1: histogram request of the frame.
    c->statsThisFrame = c->statsRequest.load() != 0 ? 1 : 0;
    c->statsRequest.fetch_and(~1u);
    fieldStages<T>(c, raw, w, false);
    // 16-bit white-balance tables that are gains are multiplied instead of looked up (checked
    // on every entry, each frame: the tables are refilled in place).
    c->frameWbFits16 = false;
    if constexpr (sizeof(T) == 2) {
        if (wbTableRuns(c) && c->simdEnabled && ChosenKernelPath() == SimdPath::Avx2) {
            bool fits = true;
            for (int ch = 0; ch < 3 && fits; ++ch)
                fits = FitWordGain16(wbTable<T>(c, ch), c->outBits, c->frameWbGain16[ch]);
            c->frameWbFits16 = fits;
        }
    }
    const int method = still ? c->settings.stillDemosaic : c->settings.videoDemosaic;
    if (bandedFront<T>(c, processed, w, method)) {
        const uint32_t workers = c->workerCount > 0 && c->workerThreads[0] ? c->workerCount : 0;
        c->bandRaw = raw;
        c->bandProcessed = processed;
        c->bandWidth = w.fw;
        c->bandHeight = w.fh;
        // The colour bands, as colourStages cuts them.
        const uint32_t per = static_cast<uint32_t>(w.fh) / (workers + 1);
        for (uint32_t i = 0; i < workers; ++i) {
            c->bandRows[i] = per;
            c->bandStart[i] = reinterpret_cast<uint8_t*>(processed) + strideBytes<T>(w.fw, c->bytesPerPixel) * per * i;
        }
        plstage::PinFrameTables(c);
        const bool narrow = narrow8 && !c->statsThisFrame && finishingIdle(c);
        c->bandNarrow8 = narrow ? narrow8 : nullptr;
        c->bandNarrowTable = narrow ? narrowTableOf(c) : nullptr;
        const uint32_t bands = cutFrontBands(c, workers + 1, w.fh);
        if (workers)
            runBands(c, bands, frontBandJob<T>);
        else
            frontBandJob<T>(c, 0, 1);
        c->bandNarrow8 = nullptr;
        c->bandNarrowTable = nullptr;
        colourStatsDone(c, workers, w.fw, w.fh);
        if (narrow) {
            *narrowed = true;
            return processed;
        }
        finishingStages<T>(c, processed, w.fw, w.fh, true);
        return processed;
    }
    if (!fusedRawStages8(c, raw, w)) {
        rawColourStages<T>(c, raw, w);
        if (c->wbOnceRequest) {
            c->wbOnceRequest = 0;
            plstage::WhiteBalanceOnce<T>(c, raw, w.fw, w.fh);
            PL_NotifyWbResult(c);
        }
        wbTableStage<T>(c, raw, w);
        applyLinear<T>(c, raw, static_cast<size_t>(w.fw) * w.fh);
    }
    if (!processed)
        return nullptr;
    if constexpr (sizeof(T) == 1)
        PL_Demosaic8(c, demosaicPattern(c), c->bayerChannels, method, w.fw, w.fh, raw, processed);
    else
        PL_Demosaic16(c, demosaicPattern(c), c->bayerChannels, method, w.fw, w.fh, raw, processed);
    colourStages<T>(c, processed, w.fw, w.fh);
    finishingStages<T>(c, processed, w.fw, w.fh, true);
    return processed;
}

// ---- Mono -------------------------------------------------------------------------------------

// A mono frame stored grey: the output format's first sample of each pixel, one sample a pixel.
// Every mono stage gives that sample from the first samples alone, and the three samples of a
// pixel stay equal through them all but vignetting (it computes three different samples from
// one), so the frame goes through the same stages on a one-sample layout: the pixel layout of
// the context is one sample for the frame (the stages read it from there) and is put back after.
// A demosaic hook writes the output format itself, and the resize works on three samples: such
// frames, and vignetted ones, keep the output format.
bool greyRoadFits(const PlContext* c, const Work& w, bool is16)
{
    if (c->bytesPerPixel != 3 || !(c->outputFormat == 0 || (is16 && c->outputFormat == 1)))
        return false;
    return w.ow == w.fw && w.oh == w.fh && !c->demosaic->armed() && !vignettingRuns(c);
}

class GreyLayout {
public:
    explicit GreyLayout(PlContext* c) : c_(c), saved_(c->bytesPerPixel) { c->bytesPerPixel = 1; }
    ~GreyLayout() { c_->bytesPerPixel = saved_; }
    GreyLayout(const GreyLayout&) = delete;
    GreyLayout& operator=(const GreyLayout&) = delete;

private:
    PlContext* c_;
    uint8_t saved_;
};

// The raw mono rows into the grey frame, in the output's row order (bottom-up unless upside
// down); rows padded to 4 bytes.
template <typename T>
void monoToGrey(const PlContext* c, int width, int height, const T* raw, T* out)
{
    const size_t stride = strideBytes<T>(width, 1) / sizeof(T), row = static_cast<size_t>(width);
    if (c->upsideDown && stride == row) {
        std::memcpy(out, raw, sizeof(T) * row * height);
        return;
    }
    for (int i = 0; i < height; ++i)
        std::memcpy(out + stride * static_cast<size_t>(c->upsideDown ? i : height - 1 - i), raw + row * i,
                    sizeof(T) * row);
}

template <typename T>
T* processMonoRaw(PlContext* c, T* raw, T* processed, const Work& w, bool grey)
{
    plstage::PinFrameTables(c);
    fieldStages<T>(c, raw, w, true);
    uint16_t off[3];
    blackOffsets<T>(c, off);
    if (!c->ispAbb && off[0])
        subtractConst<T>(raw, static_cast<size_t>(w.fw) * w.fh, static_cast<T>(off[0]));
    applyLinear<T>(c, raw, static_cast<size_t>(w.fw) * w.fh);
    if (!processed)
        return nullptr;
    if (grey)
        monoToGrey<T>(c, w.fw, w.fh, raw, processed);
    else if constexpr (sizeof(T) == 1)
        PL_MonoToOutput8(c, w.fw, w.fh, raw, processed);
    else
        PL_MonoToOutput16(c, w.fw, w.fh, raw, processed);

    if (!c->frameRect && c->frameVignet)
        plstage::VignetApply<T>(c, processed, w.fw, w.fh, 0);
    const PlSettings& s = c->settings;
    if ((!PL_ModelHas(c, FLAG_ISP) || c->noIspGamma) && (s.contrast != 0 || s.gamma != 100 || s.brightness != 0))
        plstage::MonoToneApply<T>(c, processed, w.fw, w.fh);
    if (c->statsRequest.load() != 0) {
        c->statsRequest.fetch_and(~1u);
        if (c->frameBin <= 1 && PL_ModelHas(c, FLAG_LEVELRANGE_HARDWARE)) {
            const auto* trailer =
                reinterpret_cast<const uint8_t*>(raw + static_cast<size_t>(w.fw) * w.fh) + kTrailerGap;
            std::lock_guard<std::mutex> g(c->statsLock);
            PL_TrailerHistogram(trailer, w.fw, w.fh, c->published[0], c->published[1], c->published[2],
                                c->published[3]);
        } else {
            histogramStats<T>(c, true, processed, w.fw, w.fh, true, c->bandHist[0]);
        }
        callHistogram(c);
    }
    if (c->rawHist->armed())
        plstage::RawHistogram<T>(c, processed, w.fw, w.fh, true);
    if (!PL_ModelHas(c, FLAG_LEVELRANGE_HARDWARE) && !levelsDefault(c))
        plstage::LevelRangeApply<T>(c, processed, w.fw, w.fh, true);
    plstage::Sharpen<T>(c, processed, w.fw, w.fh);
    plstage::DynamicDefect<T>(c, processed, w.fw, w.fh, true);
    if (c->rectMarkRequest)
        plstage::RectMarker<T>(c, processed);
    return processed;
}

// ---- Grab ---------------------------------------------------------------------------------

template <typename T>
bool processGrab(PlContext* c, T* raw, void* out, int outBitsPP, int dw, int dh, int sw, int sh)
{
    if (!c)
        return false;
    plstage::PinFrameTables(c);
    if (!raw || !out || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
        return true;
    const int spp = c->bytesPerPixel;
    const bool mono = PL_ModelHas(c, FLAG_MONO);
    const bool sameSize = dw == sw && dh == sh;
    const bool out16 = sizeof(T) == 2 &&
                       (c->outputFormat == 1 || c->outputFormat == 4 || c->outputFormat == 5 || outBitsPP == 48 ||
                        outBitsPP == 64);
    // The delivered buffer holds outBitsPP bits a pixel: refuse a frame whose pixels are wider.
    if (outBitsPP < spp * 8 * (out16 ? 2 : 1)) {
        if (LogErrorOn())
            LogMessage("%s: bits = %d, samples = %d", "PL_ProcessGrab", outBitsPP, spp);
        return false;
    }
    const Work w{dw, dh, sw, sh};
    c->frameRect = nullptr;
    c->frameBin = 1;

    std::unique_ptr<uint8_t[]> temp;
    T* processed;
    if (sameSize && (sizeof(T) == 1 || out16)) {
        processed = static_cast<T*>(out);
    } else {
        const size_t bytes = std::max(strideBytes<T>(dw, spp) * dh, strideBytes<T>(sw, spp) * sh);
        temp.reset(new uint8_t[bytes]());
        processed = reinterpret_cast<T*>(temp.get());
    }

    uint16_t off[3];
    blackOffsets<T>(c, off);
    if (!c->ispAbb) {
        if (mono && off[0])
            subtractConst<T>(raw, static_cast<size_t>(sw) * sh, static_cast<T>(off[0]));
        else if (!mono && (off[0] || off[1] || off[2]))
            rawColourStages<T>(c, raw, w);
    }
    if (!mono)
        wbTableStage<T>(c, raw, w, false);
    applyLinear<T>(c, raw, static_cast<size_t>(sw) * sh);
    if (mono) {
        if constexpr (sizeof(T) == 1)
            PL_MonoToOutput8(c, sw, sh, raw, processed);
        else
            PL_MonoToOutput16(c, sw, sh, raw, processed);
    } else {
        if constexpr (sizeof(T) == 1)
            PL_Demosaic8(c, c->bayerPattern, c->bayerChannels, c->settings.stillDemosaic, sw, sh, raw, processed);
        else
            PL_Demosaic16(c, c->bayerPattern, c->bayerChannels, c->settings.stillDemosaic, sw, sh, raw, processed);
    }
    if (c->frameVignet)
        plstage::VignetApplyFrame<T>(c, processed, sw, sh);
    if (!mono)
        plstage::ColourStage<T>(c, processed, sw, sh, c->monoThisFrame != 0);
    const PlSettings& s = c->settings;
    if (mono && (s.contrast != 0 || s.gamma != 100 || s.brightness != 0))
        plstage::MonoToneApply<T>(c, processed, sw, sh);
    if (!levelsDefault(c))
        plstage::LevelRangeApply<T>(c, processed, sw, sh, mono);
    if (c->model && c->model->curve && !PL_ModelHas(c, FLAG_ISP) && plstage::ToneMapChosen<T>(c))
        plstage::ToneMapApply<T>(c, processed, sw, sh);
    finishingStages<T>(c, processed, sw, sh, false);

    if constexpr (sizeof(T) == 1) {
        deliver8(c, processed, static_cast<uint8_t*>(out), w);
    } else {
        auto* out8 = static_cast<uint8_t*>(out);
        if (sameSize) {
            if (!out16)
                PL_ShiftTo8(processed, out8, sw, sh, spp, c->outBits, c->simdEnabled != 0);
        } else {
            auto* bytes = reinterpret_cast<uint8_t*>(processed);
            PL_ShiftTo8(processed, bytes, sw, sh, spp, c->outBits, c->simdEnabled != 0);
            PL_ResizeFrame(dw, dh, sw, sh, out8, bytes, spp);
        }
        if (outBitsPP == 48)
            plstage::Geometry16(c, static_cast<uint16_t*>(out), dw, dh);
        else if (outBitsPP == 24)
            plstage::Geometry8(c, out8, dw, dh);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void PL_TakeFrameSettings(PlContext* c)
{
    std::lock_guard<std::mutex> lock(c->settingsLock);
    c->monoThisFrame = c->settings.monoEnable != 0 ? 1 : 0;
    c->framePlFlags = c->settings.plFlags;
    c->frameVignet = c->settings.vignetEnable;
    c->frameHue = c->settings.hue;
    c->frameSaturation = c->settings.saturation;
    c->frameBrightness = c->settings.brightness;
    c->frameContrast = c->settings.contrast;
    c->frameGamma = c->settings.gamma;
    c->frameWbEnable = c->wbGainEnable;
    for (int ch = 0; ch < 3; ++ch) {
        if (c->is16)
            c->frameWbLut16[ch] = c->wbLut16[ch];
        else
            c->frameWbLut8[ch] = c->wbLut8[ch];
    }
}

uint32_t PL_LockedFlags(const PlContext* c)
{
    std::lock_guard<std::mutex> lock(c->settingsLock);
    return c->settings.plFlags;
}

void PL_ProcessVideo8(PlContext* c, uint8_t* raw, uint8_t* out, const RECT* region, uint8_t bin, bool still)
{
    Work w;
    if (!c || !raw || !workSizes(c, region, bin, w))
        return;
    PL_TakeFrameSettings(c);
    uint8_t* processed = processVideoRaw<uint8_t>(c, raw, target8(c, out), w, still);
    if (processed)
        deliver8(c, processed, out, w);
}

void PL_ProcessVideo16(PlContext* c, uint16_t* raw, uint8_t* out8, uint16_t* out16, const RECT* region, uint8_t bin,
                       bool still)
{
    Work w;
    if (!c || !raw || !workSizes(c, region, bin, w))
        return;
    PL_TakeFrameSettings(c);
    const bool out16Format = c->outputFormat == 1 || c->outputFormat == 5;
    // 8-bit output alone at the sensor's size: written from the front.
    uint8_t* narrow8 = out8 && !out16 && !out16Format && w.ow == w.fw && w.oh == w.fh ? out8 : nullptr;
    bool narrowed = false;
    uint16_t* processed = processVideoRaw<uint16_t>(c, raw, target16(c, out16, w), w, still, narrow8, &narrowed);
    if (narrowed)
        plstage::Finish16(c, out8, nullptr, w.ow, w.oh);
    else if (processed)
        deliver16(c, processed, out8, out16, w, out16Format);
}

bool PL_ProcessMono8(PlContext* c, uint8_t* raw, uint8_t* out, const RECT* region, uint8_t bin, bool grey)
{
    Work w;
    if (!c || !raw || !workSizes(c, region, bin, w))
        return false;
    PL_TakeFrameSettings(c);
    grey = grey && greyRoadFits(c, w, false);
    std::optional<GreyLayout> layout;
    if (grey)
        layout.emplace(c);
    uint8_t* processed = processMonoRaw<uint8_t>(c, raw, target8(c, out), w, grey);
    if (processed)
        deliver8(c, processed, out, w);
    return grey;
}

bool PL_ProcessMono16(PlContext* c, uint16_t* raw, uint8_t* out8, uint16_t* out16, const RECT* region, uint8_t bin,
                      bool grey)
{
    Work w;
    if (!c || !raw || !workSizes(c, region, bin, w))
        return false;
    PL_TakeFrameSettings(c);
    grey = grey && greyRoadFits(c, w, true) && (c->outputFormat == 0 ? out8 != nullptr : out16 != nullptr);
    std::optional<GreyLayout> layout;
    if (grey)
        layout.emplace(c);
    uint16_t* processed = processMonoRaw<uint16_t>(c, raw, target16(c, out16, w), w, grey);
    if (processed)
        deliver16(c, processed, out8, out16, w,
                  c->outputFormat == 1 || c->outputFormat == 5 || c->outputFormat == 4);
    return grey;
}

void PL_ProcessRgb8(PlContext* c, uint8_t* rgb, const RECT* region, uint8_t bin, const uint8_t* cameraFrame)
{
    Work w;
    if (!c || !rgb || !workSizes(c, region, bin, w))
        return;
    PL_TakeFrameSettings(c);
    const int spp = c->bytesPerPixel;
    const bool colour = spp >= 3;
    const int ri = c->bgrOrder ? 2 : 0, bi = 2 - ri;
    const size_t stride = PL_Stride8(w.fw, spp);
    auto perSample = [&](auto op) {
        for (int y = 0; y < w.fh; ++y) {
            uint8_t* row = rgb + stride * y;
            for (int x = 0; x < w.fw; ++x)
                op(row + static_cast<size_t>(x) * spp);
        }
    };

    // The dark frame comes off first, so flat frames are summed and gains applied on the
    // sensor's response alone: a hot pixel's dark current neither skews its gain nor is scaled.
    if (c->dfcAccumulating)
        plstage::DfcAccumulateRgb(c, rgb, w.ow, w.oh);
    if (c->dfcEnable && c->dfcReady) {
        plstage::DfcSubtractRgb(c, rgb, w.ow, w.oh);
        plstage::DefectRepairRgb(c, rgb, w.ow, w.oh);
    }
    if (c->ffcAccumulating) {
        plstage::FfcAccumulateRgb(c, rgb, w.ow, w.oh);
        if (c->callbacks.ffcProgress)
            c->callbacks.ffcProgress(c->callbacks.user);
    }
    if (c->ffcEnable && c->ffcReady)
        plstage::FfcApplyRgb(c, rgb, w.ow, w.oh);
    if (c->bbOnceRequest) {
        c->bbOnceRequest = 0;
        plstage::BlackBalanceOnceRgb(c, rgb, cameraFrame, w.fw, w.fh);
        if (c->callbacks.blackLevels)
            c->callbacks.blackLevels(c->settings.blackLevels, c->callbacks.user);
    }
    uint16_t off[3];
    blackOffsets<uint8_t>(c, off);
    if (colour && !c->ispAbb && (off[0] || off[1] || off[2])) {
        const uint8_t r = static_cast<uint8_t>(off[0]), g = static_cast<uint8_t>(off[1]),
                      b = static_cast<uint8_t>(off[2]);
        perSample([&](uint8_t* p) {
            p[ri] = p[ri] > r ? static_cast<uint8_t>(p[ri] - r) : 0;
            p[1] = p[1] > g ? static_cast<uint8_t>(p[1] - g) : 0;
            p[bi] = p[bi] > b ? static_cast<uint8_t>(p[bi] - b) : 0;
        });
    }
    bool wbOnceRan = false;
    if (c->wbOnceRequest && !PL_ModelHas(c, FLAG_MONO)) {
        c->wbOnceRequest = 0;
        plstage::WhiteBalanceOnceRgb(c, rgb, cameraFrame, w.fw, w.fh);
        PL_NotifyWbResult(c);
        wbOnceRan = true;
    }
    (void)cameraFrame;
    if (colour && !wbOnceRan && !PL_ModelHas(c, FLAG_ISP) && c->frameWbEnable) {
        const uint8_t *tr = c->frameWbLut8[0].get(), *tg = c->frameWbLut8[1].get(), *tb = c->frameWbLut8[2].get();
        perSample([&](uint8_t* p) {
            p[ri] = tr[p[ri]];
            p[1] = tg[p[1]];
            p[bi] = tb[p[bi]];
        });
    }
    if (c->linearLut8 && (c->settings.stageMask & 4)) {
        const uint8_t* lut = c->linearLut8;
        const int n = std::min(spp, 3);
        perSample([&](uint8_t* p) {
            for (int i = 0; i < n; ++i)
                p[i] = lut[p[i]];
        });
    }

    const bool mono = c->monoThisFrame != 0;
    if (!c->frameRect && c->frameVignet)
        plstage::VignetApply<uint8_t>(c, rgb, w.fw, w.fh, 0);
    plstage::ColourStage<uint8_t>(c, rgb, w.fw, w.fh, mono);
    if (c->statsRequest.load() != 0) {
        c->statsRequest.fetch_and(~1u);
        PL_HistogramStats8(c, mono, rgb, w.fw, w.fh, true, c->bandHist[0]);
        callHistogram(c);
    }
    if (c->rawHist->armed())
        plstage::RawHistogram<uint8_t>(c, rgb, w.fw, w.fh, mono);
    if (!levelsDefault(c))
        plstage::LevelRangeApply<uint8_t>(c, rgb, w.fw, w.fh, mono);
    if (c->model && c->model->curve && !PL_ModelHas(c, FLAG_ISP) && plstage::ToneMapChosen<uint8_t>(c))
        plstage::ToneMapApply<uint8_t>(c, rgb, w.fw, w.fh);
    finishingStages<uint8_t>(c, rgb, w.fw, w.fh, true);
    PL_ResizeFrame(w.ow, w.oh, w.fw, w.fh, rgb, rgb, spp);
    plstage::Geometry8(c, rgb, w.ow, w.oh);
}

bool PL_ProcessGrab8(PlContext* c, uint8_t* raw, void* out, int outBitsPP, int dw, int dh, int sw, int sh)
{
    if (c)
        PL_TakeFrameSettings(c);
    return processGrab<uint8_t>(c, raw, out, outBitsPP, dw, dh, sw, sh);
}

bool PL_ProcessGrab16(PlContext* c, uint16_t* raw, void* out, int outBitsPP, int dw, int dh, int sw, int sh)
{
    if (c)
        PL_TakeFrameSettings(c);
    return processGrab<uint16_t>(c, raw, out, outBitsPP, dw, dh, sw, sh);
}

// ---------------------------------------------------------------------------------------------
// Band workers

// One worker for each processor beyond the caller's, up to three: the bands cover the frame's
// whole road, so each processor shortens it.
uint32_t PL_WorkersFor(uint32_t processors)
{
    return processors <= 1 ? 0 : std::min<uint32_t>(processors - 1, PL_MAX_WORKERS);
}

// Workers only for processors the process may use: a pinned process gets none it cannot run.
void PL_Start(PlContext* c) { PL_StartWith(c, std::min(processorCount, platform::usableProcessorCount())); }

void PL_StartWith(PlContext* c, uint32_t processors)
{
    if (LogInfoOn())
        LogMessage("%s", "PL_Start");
    if (!c || c->workersRunning.load())
        return;
    if (PL_ModelHas(c, FLAG_MONO) || PL_ModelHas(c, FLAG_ISP) || !c->multiThread)
        return;
    const uint32_t n = PL_WorkersFor(processors);
    if (n == 0)
        return;
    if (LogInfoOn())
        LogMessage("%s: thread = %u", "PL_Start", n);
    c->workersRunning.store(1);
    c->bandsFinished.store(0);
    c->workerCount = 0;
    for (uint32_t i = 0; i < n; ++i) {
        c->workerArgs[i] = {c, i};
        auto thread = std::make_unique<platform::Thread>();
        PlWorkerArg* arg = &c->workerArgs[i];
        if (!thread->start([arg] { threadBottom(arg); }))
            break;  // the started workers and the driver take every band
        c->workerThreads[i] = std::move(thread);
        ++c->workerCount;
    }
}

uint32_t threadBottom(PlWorkerArg* arg)
{
    if (LogInfoOn())
        LogMessage("%s: <--", "threadBottom");
    PlContext* c = arg->context;
    // Asleep between frames (a short spin inside the wait first); woken by a new frame's
    // generation or by PL_Stop, which clears workersRunning first.
    uint32_t seen = c->frameGen.load(std::memory_order_acquire);
    while (c->workersRunning.load()) {
        c->frameGen.wait(seen, std::memory_order_acquire);
        seen = c->frameGen.load(std::memory_order_acquire);
        if (!c->workersRunning.load())
            break;
        takeBands(c, seen);
    }
    if (LogInfoOn())
        LogMessage("%s: -->", "threadBottom");
    return 0;
}
