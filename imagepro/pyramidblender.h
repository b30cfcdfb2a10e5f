// Multi-band blend of two 8-bit 3-channel images under an 8-bit mask.
//
// Both images are split into Laplacian pyramids (CV_16SC3), each level is mixed under the mask
// reduced to that level's size, and the blended pyramid is collapsed again, so a seam fades over
// a band that widens with the level. Mask 255 keeps A, 0 takes B, values between mix.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace imagepro {

class PyramidBlender {
public:
    // Stores the arguments (shared headers); nothing is computed yet. levels <= 0 means that only
    // the low-pass top level (the images themselves) is blended.
    PyramidBlender(int levels, const cv::Mat& imageA, const cv::Mat& imageB, const cv::Mat& mask);

    // The blended image, CV_16SC3 of the images' size in 8-bit sample units; the caller converts
    // it to CV_8UC3 with saturation.
    cv::Mat blend();

    // One Laplacian sample under mask value e (1 .. 254): (a * e + b * (255 - e)) / 255,
    // truncated toward zero.
    static short mixSample(short a, short b, int e) { return short((a * e + b * (255 - e)) / 255); }

private:
    void buildLaplacian(const cv::Mat& image, std::vector<cv::Mat>& levelsOut, cv::Mat& top) const;
    void buildMaskPyramid();
    void blendTop();
    void blendLevel(int i);

    int levels;
    cv::Mat imageA;
    cv::Mat imageB;
    cv::Mat mask;
    std::vector<cv::Mat> laplaceA;
    std::vector<cv::Mat> laplaceB;
    std::vector<cv::Mat> blended;
    cv::Mat topA;
    cv::Mat topB;
    cv::Mat topBlended;
    std::vector<cv::Mat> maskPyramid;
};

}  // namespace imagepro
