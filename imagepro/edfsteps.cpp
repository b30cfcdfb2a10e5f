// The depth-fusion engine's single steps: brightness equalisation, alignment, warp, Laplacian
// pyramids and focus maps.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "imagepro/edfengine.h"

namespace imagepro::edf {

namespace {
// 1 / 255 as a single-precision constant.
constexpr double kInv255 = 0.003921568859368563;
// Largest brightness gain (and smallest, its inverse) given to a frame.
constexpr double kMaxGain = 4.0;
}  // namespace

// Sums both pictures on a grid of about 100 by 100 points and scales each through a lookup table
// by mean sum / own sum. With sums 100 and 300 the mean is 200, so a level of 50 becomes 100 in a
// and 33 in b.
void equaliseBrightness(cv::Mat& a, cv::Mat& b)
{
    CV_Assert(a.type() == CV_8UC3 && b.type() == CV_8UC3 && a.size() == b.size());
    const int rows = a.rows;
    const int cols = a.cols;
    const int sy = std::max(1, rows / 100);
    const int sx = std::max(1, cols / 100);
    // Starting at 1 keeps the divisions below defined for black pictures, and pictures too small
    // to be sampled get tables that change nothing.
    int64_t sa = 1;
    int64_t sb = 1;
    for (int y = 0; y < rows - sy; y += sy) {
        const uchar* pa = a.ptr<uchar>(y);
        const uchar* pb = b.ptr<uchar>(y);
        for (int x = 0; x < cols - sx; x += sx) {
            const uchar* qa = pa + 3 * x;
            const uchar* qb = pb + 3 * x;
            sa += qa[0] + qa[1] + qa[2];
            sb += qb[0] + qb[1] + qb[2];
        }
    }
    // 64-bit products: i * mean sum passes 2^31 on bright frames, which would turn bright
    // pixels black.
    const int64_t mid = (sa + sb) / 2;
    uchar tableA[256], tableB[256];
    for (int i = 0; i < 256; ++i) {
        const int64_t t = int64_t(i) * mid;
        tableA[i] = uchar(std::clamp<int64_t>(t / sa, 0, 255));
        tableB[i] = uchar(std::clamp<int64_t>(t / sb, 0, 255));
    }
    cv::LUT(a, cv::Mat(1, 256, CV_8U, tableA), a);
    cv::LUT(b, cv::Mat(1, 256, CV_8U, tableB), b);
}

double brightnessGain(const cv::Mat& frame, const cv::Mat& ref, cv::Rect area)
{
    CV_Assert(frame.type() == ref.type() && frame.size() == ref.size() && frame.depth() == CV_8U);
    const cv::Rect whole(cv::Point(0, 0), frame.size());
    area = area.empty() ? whole : (area & whole);
    if (area.empty())
        return 1.0;
    const cv::Scalar f = cv::sum(frame(area));
    const cv::Scalar r = cv::sum(ref(area));
    const double sf = f[0] + f[1] + f[2] + f[3];
    const double sr = r[0] + r[1] + r[2] + r[3];
    if (!(sf > 0) || !(sr > 0))
        return 1.0;
    // A frame far darker or brighter than the reference (the light switched, the slide moved
    // away) is not lifted or dimmed beyond this: a gain of 100 on a nearly black frame would
    // only bring its noise into the fused picture.
    return std::clamp(sr / sf, 1.0 / kMaxGain, kMaxGain);
}

// Compares grid points of cur with the ref pixels they map to; points that map outside add
// nothing. With C = 100, dx = 3 and s = 1, column 10 of cur goes to (10 - 3 - 50) * 1 + 50 = 7 of
// ref, so a positive shift means that cur's content lies further right.
int64_t alignmentCost(const cv::Mat& cur, const cv::Mat& ref, int dx, int dy, float s)
{
    const int R = ref.rows;
    const int C = ref.cols;
    const int sr = R < 300 ? 2 : R / 100;
    const int sc = C < 300 ? 2 : C / 100;
    if (R - sr <= 0)
        return 0;
    const int hr = R / 2;
    const int hc = C / 2;
    int64_t total = 0;
    for (int y = 0; y < R - sr; y += sr) {
        const int t = int(float(y - dy - hr) * s + float(hr));
        if (t < 0 || t >= R)
            continue;
        const uchar* pc = cur.ptr<uchar>(y);
        const uchar* pr = ref.ptr<uchar>(t);
        int64_t rowSum = 0;
        for (int x = 0; x < C - sc; x += sc) {
            const int u = int(float(x - dx - hc) * s + float(hc));
            if (u < 0 || u >= C)
                continue;
            const int d = int(pc[x]) - int(pr[u]);
            rowSum += d * d;
        }
        total += rowSum;
    }
    return total;
}

void alignFrames(const cv::Mat& cur, const cv::Mat& ref, int& dx, int& dy, float& s)
{
    AlignWork work;
    alignFrames(cur, ref, dx, dy, s, work);
}

// Works from the coarsest level to the finest. On each level it sweeps the scale, then tries the
// neighbouring shifts, and repeats while a round lowers the cost; costs are whole numbers that
// must fall strictly, so the rounds come to an end.
void alignFrames(const cv::Mat& cur, const cv::Mat& ref, int& dx, int& dy, float& s, AlignWork& work)
{
    CV_Assert(cur.type() == CV_8UC3 && ref.type() == CV_8UC3 && cur.size() == ref.size());
    std::vector<cv::Mat>& pc = work.cur;
    std::vector<cv::Mat>& pr = work.ref;
    if (pr.empty())
        pr.resize(1);
    cv::cvtColor(ref, pr[0], cv::COLOR_RGB2GRAY);
    // Levels: each pyrDown of the previous one while it stays wider and taller than 32 pixels.
    size_t levels = 1;
    // For 640 x 480 the halvings give 320 x 240, 160 x 120, 80 x 60 and 40 x 30; the last is too
    // low, so levels ends at 4 with 80 x 60 as the coarsest. The vectors may hold more entries
    // from a larger picture, so levels counts and not their size.
    for (;;) {
        if (pr.size() <= levels)
            pr.resize(levels + 1);
        cv::pyrDown(pr[levels - 1], pr[levels]);
        if (pr[levels].cols <= 32 || pr[levels].rows <= 32)
            break;
        ++levels;
    }
    if (pc.size() < levels)
        pc.resize(levels);
    cv::cvtColor(cur, pc[0], cv::COLOR_RGB2GRAY);
    for (size_t i = 1; i < levels; ++i)
        cv::pyrDown(pc[i - 1], pc[i]);
    for (int level = int(levels) - 1; level >= 0; --level) {
        const cv::Mat& c = pc[level];
        const cv::Mat& r = pr[level];
        // One part in the level's width, but no finer than 0.01: 80 columns give 0.0125, and from
        // 100 columns on it is 0.01.
        const float step = std::max(1.0f / float(r.cols), 0.01f);
        for (;;) {
            bool improved = false;
            int64_t best = alignmentCost(c, r, dx, dy, s);
            float bestScale = s;
            const float hi = std::min(1.1f, s + 0.1f);
            for (float m = s; m < hi; m += step) {
                const int64_t cost = alignmentCost(c, r, dx, dy, m);
                if (cost < best) {
                    best = cost;
                    bestScale = m;
                    improved = true;
                }
            }
            s = bestScale;
            const float lo = std::max(0.9f, s - 0.1f);
            for (float m = s; m > lo; m -= step) {
                const int64_t cost = alignmentCost(c, r, dx, dy, m);
                if (cost < best) {
                    best = cost;
                    bestScale = m;
                    improved = true;
                }
            }
            s = bestScale;
            // The eight neighbours are all measured around the same dx, dy; the best is kept aside
            // until the scan is over, or the centre would drift.
            int bx = dx, by = dy;
            for (int i = -1; i <= 1; ++i) {
                for (int j = -1; j <= 1; ++j) {
                    if (i == 0 && j == 0)
                        continue;
                    const int64_t cost = alignmentCost(c, r, dx + i, dy + j, s);
                    if (cost < best) {
                        best = cost;
                        bx = dx + i;
                        by = dy + j;
                        improved = true;
                    }
                }
            }
            dx = bx;
            dy = by;
            if (!improved) {
                if (level > 0) {
                    // The next finer level has twice the pixels each way, so a shift of 3 becomes
                    // 6; the scale has no unit and carries over as it is.
                    dx *= 2;
                    dy *= 2;
                }
                break;
            }
        }
    }
}

void remapNearest(cv::Mat& img, int dx, int dy, float s)
{
    AlignWork work;
    remapNearest(img, dx, dy, s, work);
}

void remapNearest(cv::Mat& img, int dx, int dy, float s, AlignWork& work)
{
    CV_Assert(img.type() == CV_8UC3);
    const int H = img.rows;
    const int W = img.cols;
    img.copyTo(work.source);
    const cv::Mat& src = work.source;
    // The source column depends on j only: work it out once.
    std::vector<int>& cols = work.columns;
    cols.resize(size_t(std::max(W, 0)));
    // The same mapping as in alignmentCost, with img in the place of ref: for W = 100, dx = 5 and
    // s = 1 output column 20 reads column 15.
    for (int j = 0; j < W; ++j)
        cols[size_t(j)] = int(float(j - W / 2 - dx) * s + float(W / 2));
    for (int i = 0; i < H; ++i) {
        const int e = int(float(i - H / 2 - dy) * s + float(H / 2));
        if (e < 0 || e >= H)
            continue;
        const uchar* ps = src.ptr<uchar>(e);
        uchar* pd = img.ptr<uchar>(i);
        for (int j = 0; j < W; ++j) {
            const int o = cols[size_t(j)];
            if (o < 0 || o >= W)
                continue;
            pd[3 * j] = ps[3 * o];
            pd[3 * j + 1] = ps[3 * o + 1];
            pd[3 * j + 2] = ps[3 * o + 2];
        }
    }
}

void laplacianPyramid(const cv::Mat& channel, std::vector<cv::Mat>& out, cv::Mat& scratch, double gain)
{
    constexpr int kEntries = 8;
    out.resize(kEntries);
    channel.convertTo(out[0], CV_32F, gain == 1.0 ? kInv255 : kInv255 * gain);
    // One buffer of the finest size serves every level (as a view of the level's size), so a
    // pyramid of a size built before allocates nothing.
    scratch.create(out[0].size(), CV_32F);
    // out[k] first holds the Gaussian level k, then loses its expanded successor.
    for (int k = 0; k < kEntries - 1; ++k) {
        // The next level must be made before out[k] loses its expanded copy, as it is built from
        // the Gaussian picture.
        cv::pyrDown(out[k], out[k + 1]);
        cv::Mat expanded = scratch(cv::Rect(0, 0, out[k].cols, out[k].rows));
        // The size is given because halving rounds up: 5 columns become 3, which would expand to 6
        // by default and not fit the subtraction.
        cv::pyrUp(out[k + 1], expanded, out[k].size());
        cv::subtract(out[k], expanded, out[k]);
    }
}

void laplacianPyramid(const cv::Mat& channel, std::vector<cv::Mat>& out)
{
    cv::Mat scratch;
    laplacianPyramid(channel, out, scratch);
}

void collapsePyramid(const std::vector<cv::Mat>& pyr, cv::Mat& out, std::vector<cv::Mat>& work)
{
    const int n = int(pyr.size());
    CV_Assert(n >= 1);
    work.resize(size_t(n));
    pyr[size_t(n - 1)].copyTo(work[size_t(n - 1)]);
    for (int i = n - 1; i >= 1; --i) {
        // Each step enlarges the sum so far and adds the next finer detail, which reverses the
        // subtraction in laplacianPyramid; pyr itself stays untouched.
        cv::pyrUp(work[size_t(i)], work[size_t(i - 1)], pyr[size_t(i - 1)].size());
        cv::add(pyr[size_t(i - 1)], work[size_t(i - 1)], work[size_t(i - 1)]);
    }
    work[0].convertTo(out, CV_8U, 255.0);
}

void collapsePyramid(const std::vector<cv::Mat>& pyr, cv::Mat& out)
{
    std::vector<cv::Mat> work;
    collapsePyramid(pyr, out, work);
}

cv::Mat focusMap(const cv::Mat& channel)
{
    std::vector<cv::Mat> pyr;
    cv::buildPyramid(channel, pyr, 7);
    cv::Mat acc = cv::Mat::zeros(pyr[7].size(), CV_16SC1);
    cv::Mat lap, mag, resized;
    for (int level = 7; level >= 0; --level) {
        // The sum from the coarser levels is enlarged to this level before its own detail is
        // added, so coarse structure marks the whole area beneath it.
        cv::resize(acc, resized, pyr[size_t(level)].size(), 0, 0, cv::INTER_LINEAR);
        cv::Laplacian(pyr[size_t(level)], lap, CV_16S, 1, 1, 0, cv::BORDER_DEFAULT);
        mag = cv::abs(lap);  // saturating: -32768 gives 32767
        cv::add(resized, mag, acc);  // saturating CV_16S
    }
    return acc;
}

int focusThreshold(const cv::Mat& focus)
{
    // The picture is cut into 64 blocks, 8 each way, not into blocks of 8 pixels; leftover columns
    // and rows are ignored. With fewer than 8 pixels on a side the means stay 0 and the result is
    // 1.
    const int bw = focus.cols / 8;
    const int bh = focus.rows / 8;
    int lo = 0, hi = 0;
    for (int by = 0; by < 8; ++by) {
        for (int bx = 0; bx < 8; ++bx) {
            int mean = 0;
            if (bw > 0 && bh > 0)
                mean = int(short(cv::mean(focus(cv::Rect(bx * bw, by * bh, bw, bh)))[0]));
            if (by == 0 && bx == 0) {
                lo = hi = mean;
            } else {
                lo = std::min(lo, mean);
                hi = std::max(hi, mean);
            }
        }
    }
    if (lo == 0)
        lo = 1;
    // A wide spread takes a tenth of the sharpest block's mean, otherwise the flattest block
    // counts: lo 5 and hi 100 give 10, lo 20 and hi 100 give 20.
    int t = hi / lo > 10 ? hi / 10 : lo;
    return t == 0 ? 1 : t;
}

}  // namespace imagepro::edf
