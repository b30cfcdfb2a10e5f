// Multi-band blend of two 8-bit 3-channel images under an 8-bit mask.
//
// Both images are split into Laplacian pyramids (CV_16SC3), each level is mixed under the mask
// reduced to that level's size, and the blended pyramid is collapsed again, so a seam fades over
// a band that widens with the level. Mask 255 keeps A, 0 takes B, values between mix.
//
// One blender serves any number of blends: its levels, mask pyramid and temporaries stay from
// blend to blend and grow only for a larger image, so a warm blend allocates no matrices.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace imagepro {

class PyramidBlender {
public:
    // levels <= 0 means that only the low-pass top level (the images themselves) is blended. The
    // images may be regions of larger pictures.
    //
    // blend: the blended image, CV_16SC3 of the images' size in 8-bit sample units. It shares the
    // blender's buffer and is overwritten by the next blend.
    // blendTo8: the same result converted to CV_8UC3 with saturation, written into out (made
    // CV_8UC3 of the images' size; a region of that size and type is written in place).
    cv::Mat blend(int levels, const cv::Mat& imageA, const cv::Mat& imageB, const cv::Mat& mask);
    void blendTo8(int levels, const cv::Mat& imageA, const cv::Mat& imageB, const cv::Mat& mask, cv::Mat& out);

    // One Laplacian sample under mask value e (0 .. 255): (a * e + b * (255 - e)) / 255,
    // truncated toward zero (e 255 gives a, 0 gives b).
    static short mixSample(short a, short b, int e) { return short((a * e + b * (255 - e)) / 255); }

private:
    // A buffer that keeps its largest allocation; view() is a region of the asked size and type.
    struct Buffer {
        cv::Mat store;
        cv::Mat view;
        cv::Mat& fit(cv::Size size, int type);
    };
    struct Level {
        Buffer downA, downB;  // level i + 1 of the Gaussian pyramids (8-bit)
        Buffer mask;          // the mask reduced to level i + 1's size
        Buffer band;          // blended Laplacian level i, then the collapse up to level i (16-bit)
    };

    // Builds the pyramids, blends every level and the top and collapses them, all but level 0's
    // sum: with n > 0 levels, level 0's band and up hold its two terms. Returns n.
    int run(int levels, const cv::Mat& imageA, const cv::Mat& imageB, const cv::Mat& mask);
    void blendTop(const cv::Mat& topA, const cv::Mat& topB, const cv::Mat& topMask, cv::Mat& out);

    std::vector<Level> pyramid;
    // Used level by level: pyrUp of level i + 1 of both images to level i's size (8-bit), and
    // pyrUp of the collapse below level i (16-bit; after a blend, level 0's).
    Buffer upA, upB, up;
    // The top level: the low-pass remainders in 16 bits, their float mix, the result.
    Buffer topA16, topB16, mask3, maskF, topAF, topBF, oneMinus, productA, productB, mixed, top16;
};

}  // namespace imagepro
