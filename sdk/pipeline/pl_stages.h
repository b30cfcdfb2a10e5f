// The pipeline's stages: their entry points, declared with the arguments the drivers
// (pl_drivers.cpp) and the settings application (pl_context.cpp) hand over. The file of a stage
// defines its entry point for both sample types.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

struct PlContext;

namespace plstage {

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
// True when the 16-bit colour stage ends in a tone table over every sample (3-sample pixels;
// the colour matrix or nothing before it): `tone` is that table (null: none). The stage without
// it, followed by `table` (the tone tables and the shift to 8 bits folded, NarrowBytes16), from
// the stage's rows into 8-bit rows at `out` is then ColourStageNarrow16 (which returns false,
// having done nothing, for other forms; `band`'s rows are left in any state).
bool ColourStageToneLast16(PlContext* c, bool mono, const uint16_t** tone);
bool ColourStageNarrow16(PlContext* c, uint16_t* band, int width, int rows, bool mono, const struct NarrowTable& table,
                         uint8_t* out);
// The bilinear demosaic of image rows rowBegin .. rowEnd - 1 and ColourStageNarrow16 of them in
// one pass (DemosaicBilinearMatrixNarrowRows16), where the stage is the colour matrix on the
// vector path: `frame16` a 16-bit frame of which those rows serve as scratch, `out8` the 8-bit frame.
// False, having done nothing, for other forms.
bool DemosaicColourNarrow16(PlContext* c, int pattern, const uint16_t* raw, uint16_t* frame16, uint8_t* out8,
                            int rowBegin, int rowEnd, bool mono, const struct NarrowTable& table);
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
