// The pipeline's stages: which of them exist, and their entry points.
//
// Each flag below is the first term of its stage's condition in the drivers (pl_drivers.cpp)
// and in the settings application (pl_context.cpp). While a flag is false the stage does not
// exist: the frame goes on as if the stage's own condition were false, so nothing is faked.
// The entry points are declared here with the arguments the drivers hand over; the file of a
// stage defines its entry point (for both sample types) and turns its flag true.
//
// The calls sit in templates under `if constexpr`, so a stage that does not exist leaves no
// reference behind for the linker.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

struct PlContext;

namespace plstage {

// Flat-field and dark-field accumulation and application, and defect repair after the dark
// field.
inline constexpr bool kFlatField = true;
inline constexpr bool kDarkField = true;
inline constexpr bool kDefectRepair = true;
// One-shot black balance and one-shot white balance (PL_NotifyWbResult follows the latter).
inline constexpr bool kBlackBalanceOnce = true;
inline constexpr bool kWhiteBalanceOnce = true;
// Colour stages after the demosaic: vignetting, the colour stage (matrix, hue, saturation,
// brightness, contrast, gamma, grey rendering), level range, tone-mapping curve, and the
// monochrome tone table.
inline constexpr bool kVignetting = true;
inline constexpr bool kColourStage = true;
inline constexpr bool kLevelRange = true;
inline constexpr bool kToneMapping = true;
inline constexpr bool kMonoTone = true;
// Finishing stages: raw histogram, sharpening, dynamic defect filter, AE-rectangle marker,
// and the output geometry (mirror, negative, rotation; the 16-bit tail).
inline constexpr bool kRawHistogram = true;
inline constexpr bool kSharpen = true;
inline constexpr bool kDynamicDefect = true;
inline constexpr bool kRectMarker = true;
inline constexpr bool kGeometry = true;
// Table builders run when the settings are applied: temperature/tint to gains, white-balance
// tables, hue/saturation/brightness matrices, tone table, level tables, vignetting tables and
// the tone-mapping tables.
inline constexpr bool kWbTables = true;
inline constexpr bool kToneTables = true;
inline constexpr bool kVignetTables = true;
inline constexpr bool kToneMapTables = true;

// ---- Raw stages (T = uint8_t or uint16_t) ----
template <typename T> void FfcAccumulate(PlContext* c, const T* raw, int width, int height);
template <typename T> void FfcApply(PlContext* c, T* raw, int width, int height);
void FfcAccumulateRgb(PlContext* c, const uint8_t* rgb, int width, int height);
void FfcApplyRgb(PlContext* c, uint8_t* rgb, int width, int height);
template <typename T> void DfcAccumulate(PlContext* c, const T* raw, int width, int height);
template <typename T> void DfcSubtract(PlContext* c, T* raw, int width, int height);
void DfcAccumulateRgb(PlContext* c, const uint8_t* rgb, int width, int height);
void DfcSubtractRgb(PlContext* c, uint8_t* rgb, int width, int height);
template <typename T> void DefectRepair(PlContext* c, T* raw, int width, int height);
void DefectRepairRgb(PlContext* c, uint8_t* rgb, int width, int height);
template <typename T> void BlackBalanceOnce(PlContext* c, const T* raw, int width, int height, bool mono);
// RGB frames: `rgb` is the frame being processed, `cameraFrame` the camera's frame with the
// statistics block after its payload (cameras with on-camera processing), or null.
void BlackBalanceOnceRgb(PlContext* c, const uint8_t* rgb, const uint8_t* cameraFrame, int width, int height);
template <typename T> void WhiteBalanceOnce(PlContext* c, const T* raw, int width, int height);
void WhiteBalanceOnceRgb(PlContext* c, const uint8_t* rgb, const uint8_t* cameraFrame, int width, int height);

// Takes the current set of colour tables for the frame about to run: its bands all read that
// set, whatever a setter publishes meanwhile. Called on the frame's thread before any band.
void PinFrameTables(PlContext* c);

// ---- Colour stages, on `rows` rows of the processed frame from `band` (row `firstRow`) ----
template <typename T> void VignetApply(PlContext* c, T* band, int width, int rows, int firstRow);
// `after`: a table to apply after the stage's own (8-bit frames), or null; returns true when
// the stage applied it.
template <typename T> bool ColourStage(PlContext* c, T* band, int width, int rows, bool mono, const T* after = nullptr);
// True when the 8-bit colour stage (with `after` folded in) is the colour-matrix kernel on the
// vector path with `coef` (red-green-blue order) and `tone` (null: none; else the frame's tone
// table or `composed`, filled here): the front can then run it inside the demosaic.
bool ColourStageMatrix8(PlContext* c, bool mono, const uint8_t* after, int32_t coef[9], const uint8_t** tone,
                        uint8_t composed[256]);
template <typename T> void LevelRangeApply(PlContext* c, T* band, int width, int rows, bool mono);
template <typename T> bool ToneMapChosen(const PlContext* c);
template <typename T> void ToneMapApply(PlContext* c, T* band, int width, int rows);
template <typename T> void MonoToneApply(PlContext* c, T* frame, int width, int height);
// The grab driver's vignetting with tables made for its frame.
template <typename T> void VignetApplyFrame(PlContext* c, T* frame, int width, int height);

// ---- Finishing stages ----
template <typename T> void RawHistogram(PlContext* c, const T* frame, int width, int height, bool mono);
template <typename T> void Sharpen(PlContext* c, T* frame, int width, int height);
template <typename T> void DynamicDefect(PlContext* c, T* frame, int width, int height, bool mono);
template <typename T> void RectMarker(PlContext* c, T* frame);
void Geometry8(PlContext* c, uint8_t* frame, int width, int height);
void Geometry16(PlContext* c, uint16_t* frame, int width, int height);
void Finish16(PlContext* c, uint8_t* out8, uint16_t* out16, int width, int height);

// ---- Table builders ----
void TempTintToGain(int32_t temp, int32_t tint, int32_t gains[3]);
template <typename T> void UpdateWbTables(PlContext* c);
template <typename T> void RebuildToneTables(PlContext* c);
void BuildVignetTables(PlContext* c, int width, int height);
template <typename T> void BuildToneMapTables(PlContext* c);

}  // namespace plstage
