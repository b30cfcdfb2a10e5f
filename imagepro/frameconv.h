// Frame buffers and OpenCV matrices.
//
// A frame buffer is what the camera controllers hand around: height rows, top row first, each
// row width pixels of interleaved samples, rows padded to a multiple of 4 bytes. FrameFormat
// names its pixel layout once for the whole program. frameToMat wraps or converts such a buffer
// into a cv::Mat for the processing code, matToFrame lays a processing result out as a frame
// buffer again. Neither reorders channels.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace imagepro {

// Pixel layout of a frame buffer (a plain 32-bit code; unknown codes are treated as FrameRgb8).
enum FrameFormat : int32_t {
    FrameRgb8 = 0,    // 3 x 8 bits, 24 bits a pixel
    FrameRgb16 = 1,   // 3 x 16 bits, 48 bits a pixel
    FrameBgra8 = 2,   // 4 x 8 bits, 32 bits a pixel
    FrameRgba16 = 3,  // 4 x 16 bits, 64 bits a pixel
};

// Bits a pixel of a format (24 for unknown codes).
int frameBitsPerPixel(int format);

// Default row pitch in bytes of a frame buffer: ((width * bits + 31) / 32) * 4.
size_t frameDefaultPitch(int format, int width);

// Turns a frame buffer into a matrix. stride 0 means the default pitch. FrameRgb8 (and unknown
// codes) give a CV_8UC3 header over the caller's memory (no copy: clone it to keep it);
// FrameBgra8 a new CV_8UC3 without the 4th sample; the 16-bit formats a new CV_8UC3 with every
// sample round(v / 257) when scaleTo8, else a new CV_64FC3 of the unchanged values. The
// caller's buffer is only read.
cv::Mat frameToMat(int format, const void* data, int width, int height, size_t stride, bool scaleTo8);

// Lays a 3-channel matrix out as a frame of the given format. FrameRgb8 (and unknown codes)
// return image itself (shared data); FrameBgra8 a new CV_8UC4 with alpha 255; FrameRgb16 a new
// CV_16UC3, with scaleFrom8 the 8-bit values times 257, else converted with saturation;
// FrameRgba16 the same plus alpha 65535. New matrices are continuous.
cv::Mat matToFrame(int format, const cv::Mat& image, bool scaleFrom8);

// Exchanges bytes 0 and 2 of each consecutive 3-byte group of data, length / 3 groups, without
// regard to rows. A length below 3 changes nothing.
void swapRedBlue(unsigned char* data, int length);

}  // namespace imagepro
