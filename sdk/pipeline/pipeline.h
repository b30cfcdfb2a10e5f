// The image pipeline object and its frame drivers.
//
// One `PlContext` holds everything a camera's pipeline keeps between frames: the user-visible
// settings block `PlSettings`, the configuration fixed at creation, the lookup tables the
// per-pixel stages read, the band-worker state, the callbacks into the pipeline front, four
// mutexes and the scratch buffers. The 8-bit and the 16-bit pipeline share this one layout;
// `is16` tells them apart, and every table of sample values is allocated for the version's
// sample range (256 or 65,536 entries).
//
// Frames run through one of six drivers on the caller's thread (pl_drivers.cpp). The colour
// video drivers cut the frame into bands, which the caller's thread and the band workers that
// `PL_Start` creates take from a shared counter.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/event.h"
#include "platform/thread.h"
#include "platform/wintypes.h"
#include "sdk/pipeline/callback_slot.h"
#include "sdk/kernels/demosaic_methods.h"
#include "sdk/kernels/site_gain16.h"

class Implcfg;
struct ModelRecord;
struct PlContext;

// ---------------------------------------------------------------------------------------------
// Settings block (160 bytes; the preset record and the caller's settings record share it)

struct PlSettings {
    uint8_t stageMask;          // stage enable bits; bit 2: linear lookup stage
    uint8_t aeTarget;           // 16..220
    uint16_t expoGain;          // analogue gain, model units
    uint32_t aeEnable;          // 0 / 1
    uint32_t expoTime;          // camera exposure-time unit
    int32_t hue;                // -180..180
    int32_t saturation;         // 0..255
    int32_t brightness;         // -64..64
    int32_t contrast;           // -100..100
    int32_t gamma;              // 20..180
    uint8_t monoEnable;         // colour frames rendered as grey
    uint8_t aePercent;          // 0..100
    uint8_t videoDemosaic;      // 0..4
    uint8_t stillDemosaic;      // 0..4
    uint8_t mirrorDirection;    // 0..3
    uint8_t antiShutterEffect;  // 0..1
    uint8_t defectT1;           // dynamic defect filter threshold 1
    uint8_t defectT2;           // dynamic defect filter threshold 2
    int32_t wbTemp;             // temperature, or red | green << 16 in RGB mode
    int32_t wbTint;             // tint, or blue gain in RGB mode
    uint8_t levelLow[4];
    uint8_t levelHigh[4];
    uint32_t aeRect[4];         // fractions of 1/10,000,000 of the frame: left, top, right, bottom
    uint32_t awbRect[4];
    uint8_t vignetEnable;
    uint8_t pad0[7];
    double vignetAmount;        // -100..100
    double vignetMidPoint;      // 0..0.25
    uint8_t lightFrequency;     // 0..2
    uint8_t pad1[3];
    uint32_t plFlags;           // PLF_* bits
    uint32_t abbRect[4];
    uint16_t blackLevels[3];    // red, green, blue offsets
    uint8_t pad2[2];
    uint8_t aePolicy;           // 0..3
    uint8_t pad3[7];
    uint32_t aeThreshold;       // 2..15
    uint8_t pad4[4];
};
static_assert(sizeof(PlSettings) == 160);
static_assert(offsetof(PlSettings, expoGain) == 2);
static_assert(offsetof(PlSettings, aeEnable) == 4);
static_assert(offsetof(PlSettings, expoTime) == 8);
static_assert(offsetof(PlSettings, hue) == 12);
static_assert(offsetof(PlSettings, gamma) == 28);
static_assert(offsetof(PlSettings, monoEnable) == 32);
static_assert(offsetof(PlSettings, defectT2) == 39);
static_assert(offsetof(PlSettings, wbTemp) == 40);
static_assert(offsetof(PlSettings, wbTint) == 44);
static_assert(offsetof(PlSettings, levelLow) == 48);
static_assert(offsetof(PlSettings, levelHigh) == 52);
static_assert(offsetof(PlSettings, aeRect) == 56);
static_assert(offsetof(PlSettings, awbRect) == 72);
static_assert(offsetof(PlSettings, vignetEnable) == 88);
static_assert(offsetof(PlSettings, vignetAmount) == 96);
static_assert(offsetof(PlSettings, vignetMidPoint) == 104);
static_assert(offsetof(PlSettings, lightFrequency) == 112);
static_assert(offsetof(PlSettings, plFlags) == 116);
static_assert(offsetof(PlSettings, abbRect) == 120);
static_assert(offsetof(PlSettings, blackLevels) == 136);
static_assert(offsetof(PlSettings, aePolicy) == 144);
static_assert(offsetof(PlSettings, aeThreshold) == 152);

// plFlags bits.
constexpr uint32_t PLF_NEGATIVE = 1u << 0;
constexpr uint32_t PLF_ROTATE90 = 1u << 3;
constexpr uint32_t PLF_ROTATE180 = 1u << 4;
constexpr uint32_t PLF_ROTATE270 = 1u << 5;
constexpr uint32_t PLF_CG_BIT0 = 1u << 6;
constexpr uint32_t PLF_TONEMAP1 = 1u << 7;
constexpr uint32_t PLF_TONEMAP2 = 1u << 8;
constexpr uint32_t PLF_CG_BIT1 = 1u << 9;
constexpr uint32_t PLF_DEFECT_REPAIR = 1u << 12;
constexpr uint32_t PLF_LOW_NOISE = 1u << 14;
constexpr int PLF_USM_SHIFT = 20;
constexpr uint32_t PLF_USM_MASK = 0x1FFu << PLF_USM_SHIFT;  // sharpening strength 0..500

// The central fifth, in fractions of 1/10,000,000.
constexpr uint32_t PL_RECT_DEFAULT_LOW = 4000000;
constexpr uint32_t PL_RECT_DEFAULT_HIGH = 6000000;

// ---------------------------------------------------------------------------------------------
// Callbacks into the pipeline front; every call passes `user`.

struct PlCallbacks {
    void (*event)(uint32_t code, void* user);                                       // 0
    void (*exposure)(uint32_t time, uint16_t gain, void* user);                     // 1
    void (*tempTint)(int32_t temp, int32_t tint, void* user, PlContext* context);   // 2
    void (*wbGains)(const int32_t gains[3], void* user);                            // 3
    void (*blackLevels)(const uint16_t levels[3], void* user);                      // 4
    void (*ffcProgress)(void* user);                                                // 5
    void (*dfcProgress)(void* user);                                                // 6
    void (*ispMatrix)(const void* data, void* user);                                // 7
    void (*ispWbGains)(const void* data, void* user);                               // 8
    void (*ispBlack)(const void* data, void* user);                                 // 9
    void (*ispTone)(const void* data, void* user);                                  // 10
    void* user;
};

// Exposure limits handed to PL_New.
struct PlExpoLimits {
    uint32_t minimum;
    uint32_t maximum;
    uint32_t defaultTime;
};

// The creation record the pipeline front fills.
struct PlCreateParams {
    PlCallbacks callbacks;
    uint8_t pixelFormat;
    uint32_t outputFormat;
    uint8_t multiThread;
    uint8_t upsideDown;
    uint32_t resIndex;
    int32_t outWidth, outHeight;      // delivered size
    int32_t frameWidth, frameHeight;  // sensor-frame size
    uint8_t expoPerResolution;
    uint8_t ispAbb;
    uint8_t noIspGamma;
    uint8_t hasAePercent;
    uint8_t hasAntiShutter;
    uint8_t bgr;
    uint8_t bayerPattern;
    uint32_t initWbGain[3];
    double colorMatrix[9];
    const PlExpoLimits* expoLimits;   // may be null: all zero
    const PlSettings* settings;       // caller's settings record, or null: load from the store
    const uint8_t* bitDepth;          // 12 bytes, indexed by pixel-format code; may be null
    const uint8_t* linearTable8;
    const uint16_t* linearTable16;
    const ModelRecord* model;
    Implcfg* cfg;
};

// The caller's demosaic hook (put_Demosaic).
using PlDemosaicHook = void (*)(unsigned fourcc, int width, int height, const void* input, void* output,
                                unsigned char outBits, void* context);
// Histogram callback: Y, R, G, B tables of 256 floats.
using PlHistCallback = void (*)(const float* y, const float* r, const float* g, const float* b, void* context);
// The caller's full-depth histogram callback (put_ImageCallback): the counts, the depth in bits
// (plus 0x8000 for one grey plane).
using PlRawHistCallback = void (*)(const void* counts, unsigned code, void* context);

constexpr int PL_MAX_WORKERS = 3;
// Most bands a frame is cut into (pl_drivers.cpp cuts the front into bands that shrink as the
// frame goes, so that the threads end together).
constexpr int PL_MAX_BANDS = 64;
constexpr int PL_HIST_BINS = 256;

struct PlWorkerArg {
    PlContext* context;
    uint32_t index;
};

// One histogram set: Y, R, G, B counts.
struct PlHistSet {
    uint32_t counts[4][PL_HIST_BINS];
};

// Tables of the colour stages and the rotation scratch (pl_colour.h); freed with the context.
struct PlColourState;
struct PlColourStateDeleter {
    void operator()(PlColourState* state) const;
};

// A hot pixel found in a dark frame: column, then row.
struct DefectPoint {
    uint16_t x, y;
};

// An entry of the camera's defect table: column, row, and 1 when the pixel lies far enough
// inside the frame to be repaired from neighbours on all four sides.
struct DefectEntry {
    int16_t x, y, usable;
};
static_assert(sizeof(DefectEntry) == 6);

struct PlContext {
    PlSettings settings;  // first block
    PlCallbacks callbacks;
    bool is16 = false;

    // ---- Configuration fixed at creation ----
    uint8_t outBits = 8;
    uint8_t rawBits = 8;
    uint8_t pixelFormat = 0;
    uint8_t bitDepth[12] = {};
    uint8_t ispAbb = 0;
    uint8_t noIspGamma = 0;
    uint8_t multiThread = 0;
    uint8_t upsideDown = 0;
    uint8_t bgrOrder = 1;
    uint8_t hasAePercent = 0;
    uint8_t hasAntiShutter = 0;
    uint8_t expoPerResolution = 0;
    uint8_t matrixEnabled = 0;
    // Requests that a caller thread sets and the frame thread takes.
    std::atomic<uint8_t> wbOnceRequest{0};
    std::atomic<uint8_t> bbOnceRequest{0};
    std::atomic<uint8_t> rectMarkRequest{0};
    int32_t markerCount = 0;  // frames the auxiliary-rectangle marker has seen (frame thread)
    uint8_t wbGainEnable = 0;
    uint8_t statsThisFrame = 0;
    // Flat-field and dark-field state (their stages fill these).
    uint8_t ffcEnable = 0, ffcReady = 0, ffcAccumulating = 0;
    uint8_t dfcEnable = 0, dfcReady = 0, dfcAccumulating = 0;
    uint8_t ippEnabled = 0;
    uint8_t simdEnabled = 0;
    uint8_t bayerPattern = 0;
    uint32_t outputFormat = 0;
    uint8_t bayerChannels[4][2][2] = {};
    uint8_t bytesPerPixel = 3;
    const ModelRecord* model = nullptr;
    Implcfg* cfg = nullptr;
    uint32_t resIndex = 0;
    int32_t outWidth = 0, outHeight = 0;
    int32_t frameWidth = 0, frameHeight = 0;
    double colorMatrix[9] = {};

    // ---- Per frame ----
    RECT frameRectValue = {};
    const RECT* frameRect = nullptr;  // points at frameRectValue while a region is given
    uint32_t frameBin = 1;

    RECT aeRectPx = {}, awbRectPx = {}, abbRectPx = {};
    int32_t wbGain[3] = {256, 256, 256};
    uint32_t initWbGain[3] = {256, 256, 256};
    uint16_t curGain = 0;
    uint16_t aeGainMin = 0, aeGainMax = 0;
    uint32_t expoTimeMin = 0, expoTimeMax = 0, expoTimeDefault = 0;
    uint32_t aeTimeMin = 0, aeTimeMax = 0;
    uint32_t curExpoTime = 0;
    uint32_t aeStepCounter = 0;  // frames counted while waiting for one taken with the exposure in force
    // Auto-exposure controller (pl_autoexpo.cpp), under settingsLock.
    int32_t aeStatus = 0;   // 0 no reference, 1 one reference, 2 bracket, 3 and 4 gain bracket
    int32_t aeStable = -1;  // -1 before the first step, 0 adjusting, 1 the last step found it stable
    int32_t aeRefBri[4] = {}, aeRefExpoTime[4] = {}, aeRefGain[4] = {};
    int32_t aeLastBri = 0;
    // The exposure a frame without its own exposure record was taken with: a new exposure is
    // taken to reach the frames kAeLatencyFrames frames after it was handed to the device
    // (the frames already on their way were exposed before). Grab thread only.
    uint32_t aeFrameTime = 0, aePendTime = 0;
    uint16_t aeFrameGain = 0, aePendGain = 0;
    uint32_t aePendFrames = 0;
    std::atomic<uint32_t> statsRequest{0};
    // The caller's callbacks, each a function with its context that may change while frames
    // run. A context reads them through the pointers, which lead to its own slots or to the
    // slots of the pipeline front that made it (so a change reaches every context at once).
    CallbackSlot<PlHistCallback> ownHist;
    CallbackSlot<PlRawHistCallback> ownRawHist;
    CallbackSlot<PlDemosaicHook> ownDemosaic;
    CallbackSlot<PlHistCallback>* hist = &ownHist;
    CallbackSlot<PlRawHistCallback>* rawHist = &ownRawHist;
    CallbackSlot<PlDemosaicHook>* demosaic = &ownDemosaic;
    const void* curveTables = nullptr;
    // Set by the sharpening setter while frames run; each frame stage reads them once.
    std::atomic<uint32_t> sharpenRadius{2};
    std::atomic<uint32_t> sharpenThreshold{0};
    // Created by the first table build (at PL_New), read by the frame stages.
    std::unique_ptr<PlColourState, PlColourStateDeleter> colour;

    // ---- Tables ----
    // White-balance tables, replaced whole (under settingsLock) by each rebuild; a running frame
    // keeps the ones it took (frameWbLut8/16) alive until it is done with them.
    std::shared_ptr<uint8_t[]> wbLut8[3];    // 8-bit version: 256 entries each
    std::shared_ptr<uint16_t[]> wbLut16[3];  // 16-bit version: 65,536 entries each
    std::unique_ptr<double[]> lumaR, lumaG, lumaB;
    int32_t yuvTable[256] = {};
    const uint8_t* linearLut8 = nullptr;     // not owned
    const uint16_t* linearLut16 = nullptr;   // not owned

    // ---- Histograms ----
    PlHistSet bandHist[PL_MAX_WORKERS + 1] = {};  // one set per band (workers 0..2, then the driver)
    float published[4][PL_HIST_BINS] = {};        // under statsLock

    // ---- Buffers ----
    std::unique_ptr<uint8_t[]> resizeBuf;
    size_t resizeBufSize = 0;
    uint8_t* kitScratch[2] = {nullptr, nullptr};  // 256-byte aligned
    size_t kitScratchSize[2] = {0, 0};
    DemosaicAhdWork ahdWork;  // method 3's work images, grown by the first frame that needs more

    // ---- Band workers ----
    // A banded frame: the driver sets the job and the frame's values below, resets the counters,
    // publishes the frame in bandTake (generation << 32 | band count << 16 | next band) and bumps
    // frameGen, which the sleeping workers wait on. The driver and the woken workers then take
    // the bands from bandTake until none is left; the driver waits for bandsFinished to reach the
    // band count. A worker that wakes after the frame's bands are gone finds nothing to take.
    std::atomic<uint8_t> workersRunning{0};
    uint8_t* bandStart[PL_MAX_WORKERS] = {};
    uint32_t bandRows[PL_MAX_WORKERS] = {};
    std::atomic<uint32_t> frameGen{0};
    std::atomic<uint64_t> bandTake{0};
    std::atomic<uint32_t> bandsFinished{0};
    // The raw rows around the cut below memory band k: 0 to do, 1 being done, 2 done (the
    // first band on either side to reach it does them, the other waits).
    std::atomic<uint32_t> cutState[PL_MAX_BANDS] = {};
    int32_t bandFirst[PL_MAX_BANDS + 1] = {};  // memory rows where the front's bands start, then fh
    // The settings that setters change while frames run (grey rendering, the PLF_* flags), as
    // the frame's driver read them once under settingsLock (PL_TakeFrameSettings); the frame's
    // stages and bands read these copies, not the settings block.
    uint8_t monoThisFrame = 0;
    uint32_t framePlFlags = 0;
    uint8_t frameVignet = 0;
    uint8_t frameWbEnable = 0;
    int32_t frameHue = 0, frameSaturation = 128, frameBrightness = 0, frameContrast = 0, frameGamma = 100;
    std::shared_ptr<uint8_t[]> frameWbLut8[3];
    std::shared_ptr<uint16_t[]> frameWbLut16[3];
    uint32_t workerCount = 0;
    PlWorkerArg workerArgs[PL_MAX_WORKERS] = {};
    std::unique_ptr<platform::Thread> workerThreads[PL_MAX_WORKERS];
    // The job run on each band taken (band index, band count).
    void (*bandJob)(PlContext* c, uint32_t index, uint32_t bands) = nullptr;
    void* bandRaw = nullptr;        // the frame's raw samples and processed frame, for the job
    void* bandProcessed = nullptr;
    int bandWidth = 0, bandHeight = 0;
    // 16-bit frames delivered as 8-bit samples straight from the front (pl_drivers.cpp): the
    // 8-bit output, and the table that takes a colour sample to its output byte (null: a shift).
    uint8_t* bandNarrow8 = nullptr;
    const struct NarrowTable* bandNarrowTable = nullptr;
    // The frame's white-balance tables of 16-bit frames fitted to gains (red, green, blue), when
    // they all fit (pl_drivers.cpp).
    bool frameWbFits16 = false;
    WordGain frameWbGain16[3] = {};

    // ---- Locks ----
    mutable std::mutex settingsLock;
    std::mutex statsLock;
    std::mutex ffcLock;
    std::mutex dfcLock;

    // ---- Flat-field and dark-field tables (pl_field.cpp) ----
    // Counts of frames to average and summed so far; the sums and tables, allocated for
    // frameWidth x frameHeight pixels on first use and kept while the context lives. Each table
    // remembers the frame size it was made from (fw/fh) and is applied only to frames of that
    // size. All of it is read and written under ffcLock or dfcLock, the frame stages included.
    uint8_t ffcFrames = 0, ffcCount = 0, dfcFrames = 0, dfcCount = 0;
    int32_t ffcW = 0, ffcH = 0, dfcW = 0, dfcH = 0;
    std::vector<uint32_t> ffcAccum, dfcAccum;  // one sum a pixel, three for RGB frames
    std::vector<uint32_t> ffcGain;             // Q12, one plane
    std::vector<uint32_t> ffcGainPlanes;       // Q12, three planes (red, green, blue) one after the other
    std::vector<uint8_t> dfcFrame8;            // the dark frame of the 8-bit pipeline
    std::vector<uint16_t> dfcFrame16;          // the dark frame of the 16-bit pipeline
    std::vector<uint8_t> dfcPlanes;            // three dark planes (red, green, blue) of RGB frames
    // Hot pixels found in every completed dark field, in the order found (a pixel found again is
    // listed again); grows only when a dark field completes, under dfcLock.
    std::vector<DefectPoint> defectList;

    // ---- Sharpening buffers (pl_sharpen.cpp): a few rows of the passes, grown to the widest
    // frame seen and kept while the context lives ----
    std::vector<float> sharpenWork;
    std::vector<uint16_t> sharpenBlur;

    PlContext() : settings{}, callbacks{} {}
    ~PlContext();
    PlContext(const PlContext&) = delete;
    PlContext& operator=(const PlContext&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Object (pl_context.cpp, pl_store.cpp)

PlContext* PL_New(const PlCreateParams* params);
PlContext* PL_New16(const PlCreateParams* params);
void PL_Delete(PlContext* context);
void PL_Stop(PlContext* context);
void PL_SetByteOrder8(PlContext* context, bool bgr);
void PL_SetByteOrder16(PlContext* context, bool bgr);
void PL_InitSettings8(PlContext* context);
void PL_InitSettings16(PlContext* context);
void PL_LoadSettings8(PlContext* context);
void PL_LoadSettings16(PlContext* context);
void PL_SaveSettings(PlContext* context);
void PL_ApplySettings8(PlContext* context, bool unpackRgbGains);
void PL_ApplySettings16(PlContext* context, bool unpackRgbGains);
// Copies a caller's settings record into the context with the clamps of a foreign record.
void PL_CopySettings(PlContext* context, const PlSettings& record);
RECT PL_RectToFraction(const PlContext* context, const RECT& pixels);
RECT PL_NormalizeRect(const PlContext* context, const uint32_t stored[4]);
bool IsIdentityMatrix(const double m[9]);
uint8_t MaxBitDepth(const uint8_t* bitDepth);
// Samples per delivered pixel for an output format code.
uint8_t PL_BytesPerPixel(uint32_t outputFormat);
// True when the context's model has the flag bit.
bool PL_ModelHas(const PlContext* context, uint64_t flag);
bool PL_TempTintMode(const PlContext* context);

// ---------------------------------------------------------------------------------------------
// Drivers (pl_drivers.cpp)

void PL_ProcessVideo8(PlContext* context, uint8_t* raw, uint8_t* out, const RECT* region, uint8_t bin, bool still);
void PL_ProcessVideo16(PlContext* context, uint16_t* raw, uint8_t* out8, uint16_t* out16, const RECT* region,
                       uint8_t bin, bool still);
// The mono drivers write the frame in the output format; with `grey` they may write it with one
// sample a pixel instead (8-bit samples for output format 0, 16-bit ones for format 1, rows
// padded to 4 bytes): what a caller taking the frame's first sample of each pixel would take,
// byte for byte, without the three-sample frame in between. They do so (and answer true) when
// the format is one of those two and every stage of the frame keeps the three samples equal
// (no vignetting, no demosaic hook, no resize); otherwise the frame is written in the output
// format and the answer is false.
bool PL_ProcessMono8(PlContext* context, uint8_t* raw, uint8_t* out, const RECT* region, uint8_t bin,
                     bool grey = false);
bool PL_ProcessMono16(PlContext* context, uint16_t* raw, uint8_t* out8, uint16_t* out16, const RECT* region,
                      uint8_t bin, bool grey = false);
void PL_ProcessRgb8(PlContext* context, uint8_t* rgb, const RECT* region, uint8_t bin, const uint8_t* cameraFrame);
// Reads, under settingsLock, the settings a frame's stages take from the per-frame copies
// (monoThisFrame, framePlFlags, the white-balance tables). Each driver calls it once at the
// start of a frame.
void PL_TakeFrameSettings(PlContext* context);
// The PLF_* flags read under settingsLock, for readers on other threads than the setters'.
uint32_t PL_LockedFlags(const PlContext* context);
bool PL_ProcessGrab8(PlContext* context, uint8_t* raw, void* out, int outBitsPerPixel, int outWidth, int outHeight,
                     int frameWidth, int frameHeight);
bool PL_ProcessGrab16(PlContext* context, uint16_t* raw, void* out, int outBitsPerPixel, int outWidth,
                      int outHeight, int frameWidth, int frameHeight);

// Starts the band workers for the machine's processor count; PL_StartWith takes the count.
void PL_Start(PlContext* context);
void PL_StartWith(PlContext* context, uint32_t processors);
// Number of band workers for a processor count (0 to 3), before the model conditions.
uint32_t PL_WorkersFor(uint32_t processors);
uint32_t threadBottom(PlWorkerArg* arg);

// ---------------------------------------------------------------------------------------------
// Flat-field and dark-field correction (pl_field.cpp)

// Magic of the correction files (a GUID in its binary layout) and the header's size.
inline constexpr uint8_t kPlDfcMagic[16] = {0x6C, 0x6A, 0x0A, 0xF6, 0x15, 0x51, 0xA8, 0x4E,
                                            0x9D, 0xB0, 0x30, 0x1F, 0x74, 0xBE, 0xBE, 0x7F};
inline constexpr uint8_t kPlFfcMagic[16] = {0x16, 0x97, 0x9B, 0x49, 0x41, 0xA2, 0xE8, 0x4E,
                                            0xB1, 0x9F, 0x9F, 0xB4, 0xE9, 0x0F, 0xE5, 0x17};
inline constexpr size_t kPlFieldHeader = 25;

// The status word of a correction: bits 0-7 0 (no table), 1 (applied) or 2 (present, off);
// while frames are summed also the count (bits 8-15) and the target (bits 16-23).
uint32_t PL_FfcStatusWord(PlContext* context);
uint32_t PL_DfcStatusWord(PlContext* context);
// Status values: -1 discards the table (S_FALSE when none), 0 off, 1 on (E_UNEXPECTED without a
// table), 0xFF000001..0xFF0000FF the number of frames to average; others E_INVALIDARG.
HRESULT PL_SetFfcStatus(PlContext* context, uint32_t value);
HRESULT PL_SetDfcStatus(PlContext* context, uint32_t value);
// Starts averaging (at least one frame); the present table stays in use until replaced.
HRESULT PL_FfcOnce(PlContext* context);
HRESULT PL_DfcOnce(PlContext* context);
// Correction files (path in UTF-8) of frames of width x height. Export: S_OK, E_UNEXPECTED
// (no table), E_INVALIDARG (not created), E_FAIL (short write). Import: S_OK, S_FALSE (replaced
// a present table), E_UNEXPECTED, E_INVALIDARG; a failed import changes nothing.
HRESULT PL_DfcExport(PlContext* context, const char* path, int width, int height);
HRESULT PL_FfcExport(PlContext* context, const char* path, int width, int height);
HRESULT PL_DfcImport(PlContext* context, const char* path, int width, int height);
HRESULT PL_FfcImport(PlContext* context, const char* path, int width, int height);
// The per-sample kernels: gain in Q12 clamped to 2^bits - 1, and dark subtraction floored at 0.
void PL_FfcApply8(int width, int height, uint8_t* frame, const uint32_t* gain);
void PL_FfcApply16(int width, int height, uint16_t* frame, int bits, const uint32_t* gain);
void PL_DfcSubtract8(int width, int height, uint8_t* frame, const uint8_t* dark);
void PL_DfcSubtract16(int width, int height, uint16_t* frame, const uint16_t* dark);

// ---------------------------------------------------------------------------------------------
// Defect pixels (pl_defect.cpp)

// Hot-pixel detection on an averaged dark frame of width x height samples (pattern: the
// frame's Bayer phase), or on the three dark planes of RGB frames (planeSize samples apart):
// interior pixels more than 16 above the mean (8-bit scale) are appended to defectList.
void PL_DefectDetect8(PlContext* context, const uint8_t* dark, int width, int height, uint8_t pattern);
void PL_DefectDetect16(PlContext* context, const uint16_t* dark, int width, int height, uint8_t pattern);
void PL_DefectDetectRgb(PlContext* context, const uint8_t* planes, size_t planeSize, int width, int height);
// The camera's defect table repaired in a delivered device frame of the resolution's width x
// height (the region's size when one is given), by the frame's pixel format; nothing unless
// defect repair is on.
void PL_RepairDeviceDefects8(PlContext* context, uint32_t count, const DefectEntry* entries, int width, int height,
                             uint8_t* frame, const RECT* region, uint8_t pixelFormat);
void PL_RepairDeviceDefects16(PlContext* context, uint32_t count, const DefectEntry* entries, int width, int height,
                              uint16_t* frame, const RECT* region, uint8_t pixelFormat);

// ---------------------------------------------------------------------------------------------
// Sharpening (pl_sharpen.cpp)

// The n normalised weights of the blur (n odd, 1 to 21).
void GaussKernel(float* weights, int n);
// Unsharp mask in place: a frame of `samplesPerPixel` samples a pixel with rows of `stride`
// samples; the first `channels` samples of each pixel are blurred with the (2 radius + 1)-tap
// separable Gaussian (window clipped at the edges) and pushed from the blur by amount / 128,
// only where the difference exceeds `threshold` (any difference when it is 0), clamped to
// 0 .. maxValue. Other samples and the row padding are left as they are. `work` (the frame row
// widened to float and 2 radius + 1 blurred rows) and `blur` (one row) grow on first use.
template <typename T>
void PL_UnsharpMask(T* frame, int width, int height, int samplesPerPixel, int channels, size_t stride, int radius,
                    int amount, uint32_t threshold, uint32_t maxValue, std::vector<float>& work,
                    std::vector<uint16_t>& blur);

// ---------------------------------------------------------------------------------------------
// Standalone image utilities (pl_utility.cpp)

// The variance of the brightness over the w x h region at (x, y) of an image of 8, 16, 24, 30,
// 32, 36, 42, 48 or 64 bits a pixel (rows from the top, padded as the layout says); -1.0 for a
// null image, a region below 2 x 2, outside the image or at a negative position, or other bits.
double PL_ClarityFactor(const void* image, int bits, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                        uint32_t w, uint32_t h);
// Bilinear demosaic of a raw frame (8 to 16 bits, rows packed; pattern by FourCC "RGGB",
// "BGGR", "GRBG", any other GBRG) into blue-green-red pixels of 24 or 32 bits (8-bit samples, rows
// padded to 4 bytes) or, from 9 bits up, 48 or 64 bits (rows padded to even samples); a fourth
// sample is left as it was. Non-zero, with nothing written, for other depths, sizes below 4 x 4
// or null buffers.
int PL_DeBayerRaw(uint32_t fourcc, int width, int height, const void* input, void* output, int inputBits,
                  int outputBits);

// ---------------------------------------------------------------------------------------------
// Frame operations (pl_frameops.cpp)

// Row stride in bytes of an 8-bit frame (multiple of 4) and in samples of a 16-bit frame (even).
constexpr size_t PL_Stride8(int width, int samplesPerPixel)
{
    return (static_cast<size_t>(width) * samplesPerPixel + 3) & ~size_t{3};
}
constexpr size_t PL_Stride16(int width, int samplesPerPixel)
{
    return (static_cast<size_t>(width) * samplesPerPixel + 1) & ~size_t{1};
}

void PL_ResizeFrame(int outWidth, int outHeight, int frameWidth, int frameHeight, uint8_t* dst, uint8_t* src,
                    int bytesPerPixel);
void PL_ShrinkWidth(const uint8_t* src, int srcWidth, uint8_t* dst, int dstWidth, int rows, int bytesPerPixel);
void PL_StretchHeight(const uint8_t* src, int srcRows, uint8_t* dst, int dstRows, int width, int bytesPerPixel);
void PL_ShiftTo8(const uint16_t* src, uint8_t* dst, int width, int height, int samplesPerPixel, int bits, bool simd);
void PL_TrailerHistogram(const uint8_t* trailer, int width, int height, float* out0, float* out1, float* out2,
                         float* out3);

// The Bayer index of a frame cut out at (x, y) of a frame with `pattern`.
uint8_t BayerIndex(uint8_t pattern, uint32_t x, uint32_t y);
void PL_BlackOffsetBayer8(int pattern, const uint16_t offsets[3], int width, int height, uint8_t* frame);
void PL_BlackOffsetBayer16(int pattern, const uint16_t offsets[3], int width, int height, uint16_t* frame);
void PL_WbTableBayer8(int pattern, const uint8_t* r, const uint8_t* g, const uint8_t* b, int width, int height,
                      uint8_t* frame);
void PL_WbTableBayer16(int pattern, const uint16_t* r, const uint16_t* g, const uint16_t* b, int width, int height,
                       uint16_t* frame);
// The same with tables that are gains (FitWordGain16: red, green, blue), multiplied in vector
// lanes; false, having done nothing, where the processor has no vector form for it.
bool PL_WbGainBayer16(int pattern, const WordGain gains[3], int width, int height, uint16_t* frame);

// Hands the result of a one-shot white balance to the pipeline front: temperature and tint
// (callback 2) in temperature/tint mode, else the gains less 128 (callback 3).
void PL_NotifyWbResult(PlContext* context);

// Monochrome raw frame to the output layout (1, 3 or 4 samples a pixel), or the demosaic hook
// with "YYYY".
void PL_MonoToOutput8(PlContext* context, int width, int height, const uint8_t* raw, uint8_t* out);
void PL_MonoToOutput16(PlContext* context, int width, int height, const uint16_t* raw, uint16_t* out);

// Y, R, G, B counts of `rows` rows of a processed frame (8-bit: stride in bytes; 16-bit: in
// samples) into `set`; with `publish` the shares are published under statsLock at once.
void PL_HistogramStats8(PlContext* context, bool mono, const uint8_t* frame, int width, int rows, bool publish,
                        PlHistSet& set);
void PL_HistogramStats16(PlContext* context, bool mono, const uint16_t* frame, int width, int rows, bool publish,
                         PlHistSet& set);
// Publishes counts over `pixels` pixels (channel 0 into all four when mono).
void PL_PublishHistogram(PlContext* context, const PlHistSet* sets, int setCount, bool mono, uint64_t pixels);
