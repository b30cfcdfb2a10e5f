// Colour stages of the pipeline: white and black balance, the colour-adjustment, tone, level and
// tone-mapping tables, the per-pixel colour stages that read them, and the output geometry.
//
// The per-pixel functions take their tables as arguments so that they can be run (and tested)
// on their own; the `plstage` entry points of pl_stages.h fetch the tables from the
// context's colour state. Tables are rebuilt on the thread that changes a setting and are never
// patched in place: a complete new set is published and a frame holds on to the set it started
// with (`PlColourState`).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/kernels/table_wide.h"

struct PlContext;

// ---------------------------------------------------------------------------------------------
// White balance (pl_wb.cpp)

constexpr int32_t PL_WB_TEMP_DEFAULT = 6503;
constexpr int32_t PL_WB_TINT_DEFAULT = 1000;
constexpr int32_t PL_WB_TEMP_MIN = 2000, PL_WB_TEMP_MAX = 15000;
constexpr int32_t PL_WB_TINT_MIN = 200, PL_WB_TINT_MAX = 2500;

// Linear RGB of a black body at `temp` kelvin, scaled so that the largest channel is 1.
void TempToRgb(double temp, double rgb[3]);
// Temperature and tint to R, G, B gains with 256 as unity.
void TempTintToGain(int32_t temp, int32_t tint, int32_t gains[3]);
// Gains (256-based) back to temperature and tint; false when either lies outside its range
// (both are written in any case).
bool GainToTempTint(const int32_t gains[3], int32_t* temp, int32_t* tint);

// White-balance table of one colour: entry i = min(max, trunc(i * factor)), 2^bits entries.
void PL_WbGainTable8(uint8_t* table, double factor);
void PL_WbGainTable16(uint16_t* table, int bits, double factor);

// Rebuilds the context's white-balance tables from wbGain x initWbGain.
void PL_UpdateWbGain8(PlContext* c);
void PL_UpdateWbGain16(PlContext* c);

// Grey-world gains from per-colour sums and counts (256-based; all 256 when nothing sensible).
void PL_WbOnceGains(const uint32_t initGain[3], const double sums[3], const uint64_t counts[3], int32_t gains[3]);
// RGB-gain mode form of a once result: largest gain 128, others scaled and rounded.
void PL_WbRgbModeGains(int32_t gains[3]);

// Rectangle of a once measurement in buffer pixels of a frame of width x height (after the
// region and binning rules). False when nothing is to be measured.
struct PlMeasureRect {
    int left, top, right, bottom;
};
bool PL_MeasureRect(const char* tag, const int32_t rectPx[4], int frameWidth, int frameHeight, const int32_t* region,
                    unsigned bin, int* width, int* height, PlMeasureRect* out);

// Per-colour sums of a raw Bayer frame over `r` (rows bottom-up); `channels` is the context's
// bayerChannels for the pattern (4 entries: row parity + 2 x column parity) and `bgr` tells
// where red sits in it.
template <typename T>
void PL_BayerSums(const T* raw, int width, int height, const PlMeasureRect& r, const uint8_t channels[4], bool bgr,
                  double sums[3], uint64_t counts[3]);

// Balances a caller's RGB image in place (24 bits a pixel for bits <= 8, else 48); 0 when the
// image was changed, 1 when nothing was done (including a refused bit depth or buffer).
int PL_AwbOnceImage(void* image, int width, int height, int left, int top, int right, int bottom, int bits);

// ---------------------------------------------------------------------------------------------
// Tables of the colour stage (pl_tone.cpp)

// Hue/saturation matrix (row-major) for hue in degrees and saturation (128 = unchanged).
void PL_HsbMatrix(int hue, int saturation, double m[9]);
// Product H x M in Q14, truncated.
void PL_MatrixCoef(const double hsb[9], const double colour[9], int32_t coef[9]);
// Contrast, brightness and gamma table at `bits` (<= 8 for the byte form), optionally followed
// by a curve of 2^bits entries.
void CalcToneCurveLut8(uint8_t* table, int bits, int contrast, int brightness, int gamma, const uint8_t* curve);
void CalcToneCurveLut16(uint16_t* table, int bits, int contrast, int brightness, int gamma, const uint16_t* curve);
// One level table of 2^bits entries for the pair (low, high), both in 8-bit units.
void PL_LevelTable8(uint8_t* table, uint8_t low, uint8_t high);
void PL_LevelTable16(uint16_t* table, int bits, uint8_t low, uint8_t high);
// Filmic tone-mapping table of 256 or 2^bits entries.
void PL_BuildToneMapTable8(double a, double b, double c, uint8_t* table);
void PL_BuildToneMapTable16(double a, double b, double c, int bits, uint16_t* table);

// The fixed S-shaped tone-mapping curve at depth 8, 10, 12, 14 or 16 (null for other depths).
const uint8_t* PL_FixedCurve8();
const uint16_t* PL_FixedCurve16(int bits);

// Fixed luma tables (v x 0.299, 0.587, 0.114 truncated), filled once at load. The YUV tables of
// the 4:2:2 converters live with them (sdk/device/format.h).
struct LumaTables {
    uint8_t r[256], g[256], b[256];
};
const LumaTables& PL_LumaTables();

// The tables one frame reads, built completely before they are published.
struct PlToneSet {
    int bits = 8;                    // output depth: entries are 2^bits (tone/level: 256 or 65536)
    bool toneIdentity = true;        // contrast 0, gamma 100, brightness 0
    bool colourIdentity = true;      // no model matrix, hue 0, saturation 128
    double hsb[9] = {};              // hue/saturation matrix
    int32_t coef[9] = {};            // matrixCoef: output r = (coef[3r] R + coef[3r+1] G + coef[3r+2] B) >> 14
    std::vector<uint8_t> tone8, level8;     // 256, 4 x 256
    std::vector<uint16_t> tone16, level16;  // 65536, 4 x 65536
};

// Per-context colour state: the published table set, the tone-mapping table, the vignetting
// tables and the rotation scratch buffer.
struct PlColourState {
    std::atomic<std::shared_ptr<const PlToneSet>> tones;
    // The set the running frame reads (written by the frame's thread before its bands start).
    std::shared_ptr<const PlToneSet> frameTones;
    std::vector<uint8_t> toneMap8;
    std::vector<uint16_t> toneMap16;
    std::atomic<std::shared_ptr<const struct PlVignetTables>> vignet;
    std::vector<uint8_t> rotateBuf;
    std::vector<uint8_t> flipRow;
    // The byte table of a 16-bit frame delivered as 8-bit samples from the front (its tone
    // tables and the shift folded together), built by the frame's thread before its bands.
    std::unique_ptr<NarrowTable> narrow;
    std::vector<uint8_t> narrowBytes;
};
PlColourState* PL_ColourStateOf(PlContext* c);

// Builds a complete table set for the context's settings and publishes it.
void PL_RebuildTones(PlContext* c);
// Setters and rebuilds named after what changed; the matrix, tone and level tables are one set.
bool PL_SetHSB8(PlContext* c, int hue, int saturation, int brightness);
bool PL_SetHSB16(PlContext* c, int hue, int saturation, int brightness);
void PL_BuildColorMatrix8(PlContext* c);
void PL_BuildColorMatrix16(PlContext* c);
void PL_RebuildToneLut8(PlContext* c);
void PL_RebuildToneLut16(PlContext* c);
void PL_BuildLevelLut8(PlContext* c);
void PL_BuildLevelLut16(PlContext* c);

// ---------------------------------------------------------------------------------------------
// Per-pixel colour stages (pl_colour.cpp); `rows` rows of an output band, row pitch rounded to
// 4 bytes (8-bit) or 2 samples (16-bit), 3 or 4 samples a pixel unless said otherwise.

struct PlVignetTables {
    int width = 0, height = 0, count = 0;
    std::vector<int32_t> radius;  // width x height
    std::vector<double> gain;     // count + 1 entries (a corner pixel can reach `count`)
};
int PL_VignetCount(int width, int height);
void PL_VignetTable(int width, int height, double amount, double midPoint, PlVignetTables& t);
template <typename T>
void PL_VignetApply(T* band, int width, int rows, int bpp, const int32_t* radiusRows, const double* gain, int bits,
                    bool bgr);

struct PlColourArgs {
    bool mono = false;
    bool isp = false;
    bool noIspGamma = false;
    bool matrixEnabled = false;
    bool bgr = true;
    bool matrixSwitch = true;
    bool simd = false;  // the vector forms of the matrix may run (the library's vector permission)
    int hue = 0, saturation = 128, brightness = 0, contrast = 0, gamma = 100;
    int bits = 8;
    int bpp = 3;
    const double* lumaR = nullptr;  // v x 0.299 etc., 2^bits entries
    const double* lumaG = nullptr;
    const double* lumaB = nullptr;
    // 8-bit frames: a table to apply after the stage's own (the tone-mapping curve fused into the
    // same pass), or null.
    const uint8_t* after8 = nullptr;
};
// Returns true when the stage applied `after8` too; the caller applies it otherwise.
template <typename T>
bool PL_ColorStage(const PlColourArgs& a, const PlToneSet& t, T* band, int width, int rows);
template <typename T>
void PL_MonoToneTable(const T* tone, int width, int rows, T* frame, int bpp);
template <typename T>
void PL_LevelRangeApply(bool gray, const T* const lut[4], int width, int rows, T* band, int bpp, bool bgr);
template <typename T>
void PL_ToneMapApply(const T* table, int width, int rows, T* band, int bpp);
// The tone-mapping table the context's flags pick for a depth, or null.
const void* PL_ToneMapTable(PlContext* c, int bits);
// The same for the given PLF_* flags (a frame's copy, framePlFlags).
const void* PL_ToneMapTableFor(PlContext* c, int bits, uint32_t plFlags);

// ---------------------------------------------------------------------------------------------
// Output geometry (pl_geometry.cpp)

void PL_Mirror8(unsigned bits, int width, int height, uint8_t* frame, int bpp, bool ipp);
void PL_Mirror16(unsigned bits, int width, int height, uint16_t* frame, int bpp, bool ipp);
void PL_FlipRows8(int width, int height, uint8_t* frame, int bpp);
void PL_FlipRows16(int width, int height, uint16_t* frame, int bpp);
void PL_Negative8(uint8_t* frame, int width, int height, int bpp, bool simd);
void PL_Negative16(uint16_t* frame, int width, int height, int bpp, int bits, bool simd);
// Bytes the rotation scratch needs for frames up to maxW x maxH (either orientation).
size_t PL_RotateBytes(int maxW, int maxH, int bpp, int sampleBytes);
void PL_Rotate90_8(uint8_t* frame, uint8_t* scratch, int width, int height, int bpp);
void PL_Rotate270_8(uint8_t* frame, uint8_t* scratch, int width, int height, int bpp);
void PL_Rotate180_8(uint8_t* frame, int width, int height, int bpp);
void PL_Rotate90_16(uint16_t* frame, uint16_t* scratch, int width, int height, int bpp);
void PL_Rotate270_16(uint16_t* frame, uint16_t* scratch, int width, int height, int bpp);
void PL_Rotate180_16(uint16_t* frame, int width, int height, int bpp);
// Allocates the context's rotation scratch when absent; null when it cannot be had.
uint8_t* PL_RotateBuffer(PlContext* c);
void PL_Finish16(PlContext* c, uint8_t* out8, uint16_t* out16, int width, int height);
