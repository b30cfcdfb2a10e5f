// Normalised cross-correlation of a template at every place inside a search window (the
// correlation coefficient of OpenCV's TM_CCOEFF_NORMED, with its rules for flat pictures),
// computed through one forward and one inverse FFT of a power-of-two square, with every buffer
// kept from call to call. Registration of live stitching runs it twice or three times a frame.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "imagepro/livestitch/nccfft.h"

namespace imagepro {

class NccMatcher {
public:
    // passes: the transform passes to use (tests compare the forms); null takes the ones chosen
    // for this processor.
    explicit NccMatcher(const nccfft::Passes* passes = nullptr) : chosen(passes) {}

    // window and templ: CV_32FC1, templ not larger than window. result becomes CV_32FC1 of
    // (window.rows - templ.rows + 1) x (window.cols - templ.cols + 1); its buffer is reused when
    // the size stays.
    void match(const cv::Mat& window, const cv::Mat& templ, cv::Mat& result);

    // Allocates and touches everything a window of this size needs, so the first match does not.
    void prepare(int windowWidth, int windowHeight);

private:
    void ensure(int n, int windowWidth, int windowHeight);

    const nccfft::Passes* chosen;
    nccfft::Plan plan;
    std::vector<float> re;       // n x n: window (real) and template (imaginary), then the spectrum
    std::vector<float> im;
    std::vector<float> productRe;  // n x n: the correlation's spectrum, then the correlation
    std::vector<float> productIm;
    cv::Mat scratchMat;          // 4 n kLanes floats, aligned for the vector passes
    cv::Mat sums;                // integral of the window and of its square (CV_64F)
    cv::Mat squares;
    cv::Mat energyRow;           // one row of window energies
};

}  // namespace imagepro
