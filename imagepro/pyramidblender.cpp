// Multi-band blend: Gaussian pyramids by OpenCV's pyrDown / pyrUp into kept buffers, each
// Laplacian level formed and mixed in one pass, the float mix of the top level, the collapse.
#include "imagepro/pyramidblender.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

namespace imagepro {

namespace {
// 1 / 255 as the single-precision constant the float mix has always used.
constexpr double kInv255 = 0.003921568859368563;

// o[k] = p[k] - u[k] for k in [from, to): one run of a Laplacian level where the mask keeps
// one image whole.
void differenceRun(const uchar* p, const uchar* u, short* o, int from, int to)
{
    int k = from;
#if CV_SIMD128
    for (; k + 16 <= to; k += 16) {
        cv::v_uint16x8 p0, p1, u0, u1;
        cv::v_expand(cv::v_load(p + k), p0, p1);
        cv::v_expand(cv::v_load(u + k), u0, u1);
        cv::v_store(o + k, cv::v_reinterpret_as_s16(p0) - cv::v_reinterpret_as_s16(u0));
        cv::v_store(o + k + 8, cv::v_reinterpret_as_s16(p1) - cv::v_reinterpret_as_s16(u1));
    }
#endif
    for (; k < to; ++k)
        o[k] = short(p[k] - u[k]);
}

// The end of the run of mask value w that starts at x.
int runEnd(const uchar* m, int x, int cols, uchar w)
{
    int end = x + 1;
#if CV_SIMD128
    const cv::v_uint8x16 ws = cv::v_setall_u8(w);
    while (end + 16 <= cols && cv::v_check_all(cv::v_load(m + end) == ws))
        end += 16;
#endif
    while (end < cols && m[end] == w)
        ++end;
    return end;
}

// Laplacian level of both images mixed under the mask, in one pass: (a - upA) where the mask is
// 255, (b - upB) where it is 0, and mixSample of the two differences between.
void mixLevel(const cv::Mat& a, const cv::Mat& upA, const cv::Mat& b, const cv::Mat& upB, const cv::Mat& mask,
              cv::Mat& out)
{
    const int cols = out.cols;
    for (int y = 0; y < out.rows; ++y) {
        const uchar* pa = a.ptr<uchar>(y);
        const uchar* ua = upA.ptr<uchar>(y);
        const uchar* pb = b.ptr<uchar>(y);
        const uchar* ub = upB.ptr<uchar>(y);
        const uchar* m = mask.ptr<uchar>(y);
        short* o = out.ptr<short>(y);
        int x = 0;
        while (x < cols) {
            const uchar w = m[x];
            if (w == 255 || w == 0) {
                const int end = runEnd(m, x, cols, w);
                if (w == 255)
                    differenceRun(pa, ua, o, 3 * x, 3 * end);
                else
                    differenceRun(pb, ub, o, 3 * x, 3 * end);
                x = end;
                continue;
            }
            for (int k = 3 * x; k < 3 * x + 3; ++k)
                o[k] = PyramidBlender::mixSample(short(pa[k] - ua[k]), short(pb[k] - ub[k]), w);
            ++x;
        }
    }
}

// The last collapse step with the 8-bit conversion: saturating to 8 bits at once gives what
// saturating the 16-bit sum and then converting gives.
void addTo8(const cv::Mat& up, const cv::Mat& band, cv::Mat& out)
{
    const int n = out.cols * 3;
    for (int y = 0; y < out.rows; ++y) {
        const short* u = up.ptr<short>(y);
        const short* l = band.ptr<short>(y);
        uchar* o = out.ptr<uchar>(y);
        int k = 0;
#if CV_SIMD128
        for (; k + 16 <= n; k += 16)  // saturating 16-bit sums, packed with saturation
            cv::v_store(o + k, cv::v_pack_u(cv::v_load(u + k) + cv::v_load(l + k),
                                            cv::v_load(u + k + 8) + cv::v_load(l + k + 8)));
#endif
        for (; k < n; ++k)
            o[k] = cv::saturate_cast<uchar>(int(u[k]) + int(l[k]));
    }
}
}  // namespace

cv::Mat& PyramidBlender::Buffer::fit(cv::Size size, int type)
{
    if (store.type() != type || store.cols < size.width || store.rows < size.height)
        store.create(std::max(size.height, store.type() == type ? store.rows : 0),
                     std::max(size.width, store.type() == type ? store.cols : 0), type);
    view = store(cv::Rect(cv::Point(), size));
    return view;
}

void PyramidBlender::blendTop(const cv::Mat& topA, const cv::Mat& topB, const cv::Mat& topMask, cv::Mat& out)
{
    const cv::Size size = topA.size();
    cv::Mat& m3 = mask3.fit(size, CV_8UC3);
    cv::Mat& m = maskF.fit(size, CV_32FC3);
    cv::Mat& a = topAF.fit(size, CV_32FC3);
    cv::Mat& b = topBF.fit(size, CV_32FC3);
    cv::cvtColor(topMask, m3, cv::COLOR_GRAY2BGR);
    m3.convertTo(m, CV_32F, kInv255);
    topA.convertTo(a, CV_32F, kInv255);
    topB.convertTo(b, CV_32F, kInv255);
    cv::Mat& rest = oneMinus.fit(size, CV_32FC3);
    cv::subtract(cv::Scalar(1.0, 1.0, 1.0, 0.0), m, rest);
    // b * (1 - m) + a * m, the products first, as the matrix expression always evaluated it.
    cv::Mat& pb = productB.fit(size, CV_32FC3);
    cv::Mat& pa = productA.fit(size, CV_32FC3);
    cv::Mat& sum = mixed.fit(size, CV_32FC3);
    cv::multiply(b, rest, pb);
    cv::multiply(a, m, pa);
    cv::add(pb, pa, sum);
    sum.convertTo(out, CV_16S, 255.0);
}

int PyramidBlender::run(int levels, const cv::Mat& imageA, const cv::Mat& imageB, const cv::Mat& mask)
{
    CV_Assert(imageA.type() == CV_8UC3 && imageB.type() == CV_8UC3 && mask.type() == CV_8UC1);
    CV_Assert(imageA.size() == imageB.size() && imageA.size() == mask.size());
    const int n = levels > 0 ? levels : 0;
    if (int(pyramid.size()) < n)
        pyramid.resize(size_t(n));

    // Down the pyramids: level i's Laplacian of both images, mixed under the mask at once.
    cv::Mat pa = imageA;
    cv::Mat pb = imageB;
    cv::Mat pm = mask;
    for (int i = 0; i < n; ++i) {
        Level& l = pyramid[size_t(i)];
        const cv::Size size = pa.size();
        const cv::Size half((size.width + 1) / 2, (size.height + 1) / 2);
        cv::Mat& da = l.downA.fit(half, CV_8UC3);
        cv::Mat& db = l.downB.fit(half, CV_8UC3);
        cv::Mat& ua = upA.fit(size, CV_8UC3);
        cv::Mat& ub = upB.fit(size, CV_8UC3);
        cv::Mat& dm = l.mask.fit(half, CV_8UC1);
        cv::pyrDown(pa, da, half);
        cv::pyrUp(da, ua, size);
        cv::pyrDown(pb, db, half);
        cv::pyrUp(db, ub, size);
        cv::pyrDown(pm, dm, half);
        mixLevel(pa, ua, pb, ub, pm, l.band.fit(size, CV_16SC3));
        pa = da;
        pb = db;
        pm = dm;
    }

    // The top: the low-pass remainders in 16 bits, mixed in float.
    const cv::Size topSize = pa.size();
    cv::Mat& topA = topA16.fit(topSize, CV_16SC3);
    cv::Mat& topB = topB16.fit(topSize, CV_16SC3);
    pa.convertTo(topA, CV_16S);
    pb.convertTo(topB, CV_16S);
    cv::Mat& top = top16.fit(topSize, CV_16SC3);
    blendTop(topA, topB, pm, top);

    // Up again: each level's band becomes the collapse down to it; level 0's sum is left to the
    // caller's output type.
    if (n > 0)
        up.fit(imageA.size(), CV_16SC3);  // at its largest at once
    cv::Mat r = top;
    for (int i = n - 1; i >= 0; --i) {
        Level& l = pyramid[size_t(i)];
        cv::Mat& band = l.band.view;
        cv::Mat& upper = up.fit(band.size(), CV_16SC3);
        cv::pyrUp(r, upper, band.size());
        if (i > 0)
            cv::add(upper, band, band);  // saturating CV_16S
        r = band;
    }
    return n;
}

cv::Mat PyramidBlender::blend(int levels, const cv::Mat& imageA, const cv::Mat& imageB, const cv::Mat& mask)
{
    if (run(levels, imageA, imageB, mask) == 0)
        return top16.view;
    Level& l0 = pyramid[0];
    cv::add(up.view, l0.band.view, l0.band.view);
    return l0.band.view;
}

void PyramidBlender::blendTo8(int levels, const cv::Mat& imageA, const cv::Mat& imageB, const cv::Mat& mask,
                              cv::Mat& out)
{
    if (run(levels, imageA, imageB, mask) == 0) {
        top16.view.convertTo(out, CV_8U);
        return;
    }
    const Level& l0 = pyramid[0];
    out.create(l0.band.view.size(), CV_8UC3);
    addTo8(up.view, l0.band.view, out);
}

}  // namespace imagepro
