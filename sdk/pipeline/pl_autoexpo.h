// Auto exposure: the brightness statistics of a frame, the anti-flicker quantisation of exposure
// times, the controller that moves exposure time and gain towards the target, and the step of
// one grabbed frame.
//
// The statistics work on a rectangle of buffer rows and columns (row 0 = the first row in
// memory), already clamped or not; the frame step maps the caller's auto-exposure rectangle
// (picture coordinates, top row first, after the flips) onto the buffer first.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

struct PlContext;
struct FrontBuffer;

// Events the frame step reports (the camera's event codes).
constexpr uint32_t PL_AE_EVENT_STABLE = 13;         // stable (continuous), or once mode ended stable
constexpr uint32_t PL_AE_EVENT_ONCE_UNSTABLE = 14;  // once mode gave up

// Frames after a new exposure is handed to the device before a frame is taken to carry it.
constexpr uint32_t kAeLatencyFrames = 3;

// A rectangle of the picture as the caller receives it (top row first, after the flips of
// `mirror`: bit 0 left-right, bit 1 top-bottom) as rows and columns of the sensor's buffer,
// which runs bottom-up: picture row y is buffer row height - 1 - y unless flipped vertically.
RECT PL_PictureToBuffer(const RECT& rect, int width, int height, uint8_t mirror);

// Exposure time rounded to whole mains-flicker periods (lightFrequency 0: 60 Hz, steps of
// 25000/3 us; 1: 50 Hz, 10000 us; 2 or more, or no context: unchanged). At least one step, and
// one step fewer when the rounded time exceeds the context's maximum exposure time.
uint32_t PL_QuantizeExpoTime(const PlContext* context, uint32_t time);

// Mean brightness 0..255 over a rectangle of the frame's buffer, -1 when the rectangle is empty
// after clamping it to the frame. Sums are 64-bit.
int32_t GetAverageIntensityByte(const uint8_t* frame, int width, int height, const RECT& rect);
// 16-bit samples of `bits` bits (the mean is scaled to 8 bits).
int32_t GetAverageIntensityUshort(const uint16_t* frame, int width, int height, const RECT& rect, int bits);
// 4:2:2 frames (2 bytes a pixel): format 6 (luma in bytes 2 and 3 of each 4-byte group) or
// 11 (luma in the second byte of each pixel), each luma through the video-range table.
int32_t GetAverageIntensityYuv(const int32_t lumaTable[256], const uint8_t* frame, int width, int height,
                               const RECT& rect, int format);
// Packed frames (formats 9 and 10, 1 byte a pixel): 1.5 times the mean.
int32_t GetAverageIntensityPacked(const uint8_t* frame, int width, int height, const RECT& rect);
// On-camera statistics: three 64-bit sums of red, green and blue at `stats`; the rectangle only
// gives the pixel count.
int32_t GetAverageIntensityIsp(const uint8_t* stats, int width, int height, const RECT& rect, int bits);

// One controller step on brightness nBri of a frame taken with (frameTime, frameGain): 1 stable,
// -1 once mode gave up, 0 otherwise. Writes the new exposure into the context's settings. The
// caller holds settingsLock.
int AeControl(PlContext* context, int nBri, uint32_t frameTime, uint16_t frameGain);

// The auto-exposure step of one grabbed frame: 0, PL_AE_EVENT_STABLE or
// PL_AE_EVENT_ONCE_UNSTABLE. Continuous mode reports stable once each time the brightness
// becomes stable; once mode reports its end. `region` is the frame's rectangle on the buffer of
// the full frame, or null.
uint32_t AutoExposure(PlContext* context, const uint8_t* data, const RECT* region, FrontBuffer* frame);

// Auto-exposure limits; each argument 0 leaves its limit unchanged, the others are clamped into
// the camera's limits and stored only when that leaves a usable range.
void PL_SetAutoExpoRange8(PlContext* context, uint32_t maxTime, uint32_t minTime, uint16_t maxGain,
                          uint16_t minGain);
void PL_SetAutoExpoRange16(PlContext* context, uint32_t maxTime, uint32_t minTime, uint16_t maxGain,
                           uint16_t minGain);
