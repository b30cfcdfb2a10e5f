#include "imagepro/pyramidblender.h"

#include <opencv2/imgproc.hpp>

namespace imagepro {

namespace {
// 1 / 255 as the single-precision constant the float mix has always used.
constexpr double kInv255 = 0.003921568859368563;
}  // namespace

PyramidBlender::PyramidBlender(int levels, const cv::Mat& imageA, const cv::Mat& imageB, const cv::Mat& mask)
    : levels(levels), imageA(imageA), imageB(imageB), mask(mask)
{
}

// Laplacian levels 0 .. levels - 1 of an 8-bit image (each p - pyrUp(pyrDown(p)) in CV_16S) and
// the low-pass remainder in CV_16S.
void PyramidBlender::buildLaplacian(const cv::Mat& image, std::vector<cv::Mat>& out, cv::Mat& top) const
{
    out.clear();
    cv::Mat p = image;
    cv::Mat d, u;
    for (int i = 0; i < levels; ++i) {
        cv::pyrDown(p, d);
        cv::pyrUp(d, u, p.size());
        cv::Mat level;
        cv::subtract(p, u, level, cv::noArray(), CV_16S);
        out.push_back(level);
        p = d;
        d = cv::Mat();
    }
    p.convertTo(top, CV_16S);
}

// Mask level i has the size of image level i, the last one the size of the top level.
void PyramidBlender::buildMaskPyramid()
{
    maskPyramid.clear();
    maskPyramid.push_back(mask);
    for (int i = 1; i <= levels; ++i) {
        const cv::Size size = i < levels ? laplaceA[i].size() : topA.size();
        cv::Mat m;
        cv::pyrDown(maskPyramid.back(), m, size);
        maskPyramid.push_back(m);
    }
}

void PyramidBlender::blendTop()
{
    cv::Mat m3, m, a, b;
    cv::cvtColor(maskPyramid.back(), m3, cv::COLOR_GRAY2BGR);
    m3.convertTo(m, CV_32F, kInv255);
    topA.convertTo(a, CV_32F, kInv255);
    topB.convertTo(b, CV_32F, kInv255);
    cv::Mat oneMinus;
    cv::subtract(cv::Scalar(1.0, 1.0, 1.0, 0.0), m, oneMinus);
    cv::Mat mixed = b.mul(oneMinus) + a.mul(m);
    mixed.convertTo(topBlended, CV_16S, 255.0);
}

// Direct loop: fully covered (255) and uncovered (0) pixels cost one comparison. A's level is
// not needed afterwards, so the blend is written into it (no copy) and shared as blended[i].
void PyramidBlender::blendLevel(int i)
{
    cv::Mat out = laplaceA[i];
    const cv::Mat& lb = laplaceB[i];
    const cv::Mat& e = maskPyramid[i];
    for (int y = 0; y < out.rows; ++y) {
        short* o = out.ptr<short>(y);
        const short* b = lb.ptr<short>(y);
        const uchar* m = e.ptr<uchar>(y);
        for (int x = 0; x < out.cols; ++x) {
            const int w = m[x];
            if (w == 255)
                continue;
            short* op = o + 3 * x;
            const short* bp = b + 3 * x;
            if (w == 0) {
                op[0] = bp[0];
                op[1] = bp[1];
                op[2] = bp[2];
                continue;
            }
            op[0] = mixSample(op[0], bp[0], w);
            op[1] = mixSample(op[1], bp[1], w);
            op[2] = mixSample(op[2], bp[2], w);
        }
    }
    blended[i] = out;
}

cv::Mat PyramidBlender::blend()
{
    CV_Assert(imageA.type() == CV_8UC3 && imageB.type() == CV_8UC3 && mask.type() == CV_8UC1);
    CV_Assert(imageA.size() == imageB.size() && imageA.size() == mask.size());
    const int n = levels > 0 ? levels : 0;
    levels = n;
    buildLaplacian(imageA, laplaceA, topA);
    buildLaplacian(imageB, laplaceB, topB);
    buildMaskPyramid();
    blendTop();
    blended.assign(n, cv::Mat());
    for (int i = 0; i < n; ++i)
        blendLevel(i);
    cv::Mat r = topBlended;
    for (int i = n - 1; i >= 0; --i) {
        cv::Mat up;
        cv::pyrUp(r, up, blended[i].size());
        cv::add(up, blended[i], r);  // saturating CV_16S
    }
    return r;
}

}  // namespace imagepro
