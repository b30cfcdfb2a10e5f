/*
 * Converts between padded camera rows and OpenCV matrices in both directions, with
 * frameDefaultPitch supplying the row size when the caller gives none. 8-bit three-channel frames
 * pass through without a copy, so the result then shares memory with its input, while the other
 * formats get new matrices.
 */
#include "imagepro/frameconv.h"

#include <opencv2/imgproc.hpp>

namespace imagepro {

int frameBitsPerPixel(int format)
{
    switch (format) {
    case FrameRgb16: return 48;
    case FrameBgra8: return 32;
    case FrameRgba16: return 64;
    default: return 24;
    }
}

size_t frameDefaultPitch(int format, int width)
{
    if (width <= 0)
        return 0;
    // Rounds the row up to whole 32-bit words: 5 pixels of 24 bits make 120 bits, (120 + 31) / 32
    // = 4 words, so 16 bytes.
    return ((size_t(width) * size_t(frameBitsPerPixel(format)) + 31) / 32) * 4;
}

cv::Mat frameToMat(int format, const void* data, int width, int height, size_t stride, bool scaleTo8)
{
    const size_t pitch = stride ? stride : frameDefaultPitch(format, width);
    // The matrix headers below only read through the pointer; OpenCV wants it non-const.
    void* p = const_cast<void*>(data);
    switch (format) {
    case FrameBgra8: {
        cv::Mat out;
        // COLOR_BGRA2BGR only drops the fourth sample and keeps the order of the other three,
        // which is why it also serves FrameRgba16 below.
        cv::cvtColor(cv::Mat(height, width, CV_8UC4, p, pitch), out, cv::COLOR_BGRA2BGR);
        return out;
    }
    case FrameRgb16:
    case FrameRgba16: {
        cv::Mat wide;
        if (format == FrameRgba16)
            cv::cvtColor(cv::Mat(height, width, CV_16UC4, p, pitch), wide, cv::COLOR_BGRA2BGR);
        else
            wide = cv::Mat(height, width, CV_16UC3, p, pitch);
        cv::Mat out;
        // convertTo always writes into new memory here (out is empty), never into the caller's buffer.
        if (scaleTo8)
            wide.convertTo(out, CV_8U, 1.0 / 257.0);
        else
            wide.convertTo(out, CV_64F);
        return out;
    }
    default:
        return cv::Mat(height, width, CV_8UC3, p, pitch);
    }
}

cv::Mat matToFrame(int format, const cv::Mat& image, bool scaleFrom8)
{
    switch (format) {
    case FrameRgb16:
    case FrameRgba16: {
        cv::Mat wide;
        if (scaleFrom8) {
            if (image.depth() == CV_8U) {
                image.convertTo(wide, CV_16U, 257.0);  // exact: 255 -> 65535
            } else {
                // Fractions are rounded before the scaling, so 127.6 becomes 128 and then 32896;
                // 256 and above end at 65535.
                image.convertTo(wide, CV_16U);
                wide *= 257;  // saturating
            }
        } else {
            image.convertTo(wide, CV_16U);
        }
        if (format == FrameRgb16)
            return wide;
        cv::Mat out;
        cv::cvtColor(wide, out, cv::COLOR_BGR2BGRA);
        return out;
    }
    case FrameBgra8: {
        cv::Mat out;
        cv::cvtColor(image, out, cv::COLOR_BGR2BGRA);
        return out;
    }
    default:
        return image;
    }
}

void swapRedBlue(unsigned char* data, int length)
{
    if (!data || length < 3)
        return;
    const int groups = length / 3;
    // Bytes behind the last whole group stay as they are: a length of 8 changes two groups.
    for (int i = 0; i < groups; ++i, data += 3) {
        const unsigned char t = data[0];
        data[0] = data[2];
        data[2] = t;
    }
}

}  // namespace imagepro
