// Sub-pixel alignment of a frame onto the depth-fusion reference (shift and scale about the
// picture's origin, found coarse to fine: phase correlation on the coarsest pyramid level, then
// inverse-compositional Gauss-Newton steps on every level), and the separable Lanczos warp that
// brings the frame onto the reference.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "imagepro/edfengine.h"

namespace imagepro::edf {

namespace {

constexpr double kNoFit = std::numeric_limits<double>::infinity();

// Number of pyramid levels for a picture of this size: each pyrDown of the previous level is
// used while it stays wider and taller than 32 pixels.
size_t levelCount(cv::Size size)
{
    size_t levels = 1;
    int w = size.width, h = size.height;
    while ((w + 1) / 2 > 32 && (h + 1) / 2 > 32) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        ++levels;
    }
    return levels;
}

void greyPyramid(const cv::Mat& img, std::vector<cv::Mat>& pyr, size_t levels, cv::Mat& grey)
{
    pyr.resize(levels);
    if (img.channels() == 3) {
        cv::cvtColor(img, grey, cv::COLOR_RGB2GRAY);
        grey.convertTo(pyr[0], CV_32F);
    } else {
        img.convertTo(pyr[0], CV_32F);
    }
    for (size_t i = 1; i < levels; ++i)
        cv::pyrDown(pyr[i - 1], pyr[i]);
}

// Phase correlation of two float pictures of one size: the shift s with a(p) ~ b(p - s), to a
// fraction of a pixel (parabola through the peak's neighbours). Returns false for a flat input.
bool phaseShift(const cv::Mat& a, const cv::Mat& b, AlignWork& w, double& sx, double& sy)
{
    const int W = cv::getOptimalDFTSize(a.cols);
    const int H = cv::getOptimalDFTSize(a.rows);
    if (w.window.size() != a.size())
        cv::createHanningWindow(w.window, a.size(), CV_32F);
    const double ma = cv::mean(a)[0];
    const double mb = cv::mean(b)[0];
    w.padA.create(H, W, CV_32F);
    w.padB.create(H, W, CV_32F);
    w.padA.setTo(0);
    w.padB.setTo(0);
    for (int y = 0; y < a.rows; ++y) {
        const float* pa = a.ptr<float>(y);
        const float* pb = b.ptr<float>(y);
        const float* pw = w.window.ptr<float>(y);
        float* da = w.padA.ptr<float>(y);
        float* db = w.padB.ptr<float>(y);
        for (int x = 0; x < a.cols; ++x) {
            da[x] = (pa[x] - float(ma)) * pw[x];
            db[x] = (pb[x] - float(mb)) * pw[x];
        }
    }
    cv::dft(w.padA, w.spectrumA, cv::DFT_COMPLEX_OUTPUT);
    cv::dft(w.padB, w.spectrumB, cv::DFT_COMPLEX_OUTPUT);
    cv::mulSpectrums(w.spectrumA, w.spectrumB, w.correlation, 0, true);
    double energy = 0;
    for (int y = 0; y < H; ++y) {
        cv::Vec2f* c = w.correlation.ptr<cv::Vec2f>(y);
        for (int x = 0; x < W; ++x) {
            const float m = std::sqrt(c[x][0] * c[x][0] + c[x][1] * c[x][1]);
            energy += m;
            c[x] *= 1.0f / (m + 1e-20f);
        }
    }
    if (!(energy > 1e-6))
        return false;
    cv::idft(w.correlation, w.padA, cv::DFT_REAL_OUTPUT | cv::DFT_SCALE);
    cv::Point peak;
    cv::minMaxLoc(w.padA, nullptr, nullptr, nullptr, &peak);
    auto at = [&](int x, int y) { return w.padA.at<float>((y + H) % H, (x + W) % W); };
    auto vertex = [](double l, double c, double r) {
        const double d = l - 2 * c + r;
        return d < 0 ? std::clamp(0.5 * (l - r) / d, -0.5, 0.5) : 0.0;
    };
    double px = peak.x + vertex(at(peak.x - 1, peak.y), at(peak.x, peak.y), at(peak.x + 1, peak.y));
    double py = peak.y + vertex(at(peak.x, peak.y - 1), at(peak.x, peak.y), at(peak.x, peak.y + 1));
    if (px > W / 2)
        px -= W;
    if (py > H / 2)
        py -= H;
    sx = px;
    sy = py;
    return true;
}

// The warp of one level: frame position = scale * reference position + (x, y).
struct LevelWarp {
    double scale, x, y;
};

// Inverse-compositional Gauss-Newton on one level: the reference T (and its gradients, central
// differences) stays fixed, the frame I is sampled bilinearly at the warped positions, and each
// step solves for a scale about the level's centre, a shift and a brightness offset. With
// maxSteps 0 the fit of the given warp is only measured; the steps end when one moves by less
// than tolerance (level pixels). Returns the residual variance of the last measured pass
// (infinity when too few samples fall inside, the warp runs off the picture or the level has no
// texture); without measureLast, a converged run returns the fit measured before its last step.
double refineLevel(const cv::Mat& T, const cv::Mat& I, LevelWarp& w, int stride, int maxSteps, double tolerance,
                   bool measureLast = true)
{
    const double cx = 0.5 * (T.cols - 1), cy = 0.5 * (T.rows - 1);
    const double norm = std::max(cx, cy) > 0 ? std::max(cx, cy) : 1.0;
    double fit = kNoFit;
    for (int step = 0;; ++step) {
        if (!(w.scale >= 0.85 && w.scale <= 1.15 && std::fabs(w.x) < I.cols && std::fabs(w.y) < I.rows))
            return kNoFit;
        double h[10] = {}, g[4] = {}, sr = 0, srr = 0;
        long n = 0;
        // Columns whose sample lies inside [0, cols - 1).
        const double xl = std::ceil((0.0 - w.x) / w.scale);
        const double xh = std::floor((double(I.cols - 1) - 1e-6 - w.x) / w.scale);
        const int x0 = std::max(1, int(std::max(xl, -1.0)));
        const int x1 = std::min(T.cols - 2, int(std::min(xh, double(T.cols))));
        for (int y = 1; y < T.rows - 1; y += stride) {
            const double py = w.scale * y + w.y;
            if (py < 0 || py >= I.rows - 1 || x0 > x1)
                continue;
            const int iy = int(py);
            const float fy = float(py - iy);
            const float* i0 = I.ptr<float>(iy);
            const float* i1 = I.ptr<float>(iy + 1);
            const float* t = T.ptr<float>(y);
            const float* tu = T.ptr<float>(y - 1);
            const float* td = T.ptr<float>(y + 1);
            const float v = float((y - cy) / norm);
            const float sc = float(w.scale), ox = float(w.x);
            const float un = float(1.0 / norm), uc = float(cx / norm);
            const int last = I.cols - 2;
            float rh[10] = {}, rg[4] = {}, rs = 0, rss = 0;
            for (int x = x0; x <= x1; x += stride) {
                const float px = sc * float(x) + ox;
                const int ix = std::min(int(px), last);
                const float fx = px - float(ix);
                const float top = i0[ix] + fx * (i0[ix + 1] - i0[ix]);
                const float bot = i1[ix] + fx * (i1[ix + 1] - i1[ix]);
                const float r = top + fy * (bot - top) - t[x];
                const float u = float(x) * un - uc;
                const float j1 = 0.5f * (t[x + 1] - t[x - 1]), j2 = 0.5f * (td[x] - tu[x]);
                const float j0 = j1 * u + j2 * v;
                rh[0] += j0 * j0; rh[1] += j0 * j1; rh[2] += j0 * j2; rh[3] += j0;
                rh[4] += j1 * j1; rh[5] += j1 * j2; rh[6] += j1;
                rh[7] += j2 * j2; rh[8] += j2;
                rg[0] += j0 * r; rg[1] += j1 * r; rg[2] += j2 * r; rg[3] += r;
                rs += r;
                rss += r * r;
                ++n;
            }
            for (int k = 0; k < 10; ++k)
                h[k] += rh[k];
            for (int k = 0; k < 4; ++k)
                g[k] += rg[k];
            sr += rs;
            srr += rss;
        }
        if (n < 16)
            return kNoFit;
        h[9] = double(n);
        const double mean = sr / double(n);
        fit = std::max(0.0, srr / double(n) - mean * mean);
        // Too little texture for a shift: the gradient energy of each axis is tiny.
        if (h[4] < 1e-3 * double(n) || h[7] < 1e-3 * double(n))
            return kNoFit;
        if (step >= maxSteps)
            return fit;
        const cv::Matx44d H(h[0], h[1], h[2], h[3], h[1], h[4], h[5], h[6], h[2], h[5], h[7], h[8], h[3], h[6],
                            h[8], h[9]);
        cv::Vec4d d;
        if (!cv::solve(H, cv::Vec4d(g[0], g[1], g[2], g[3]), d, cv::DECOMP_CHOLESKY))
            return fit;
        // The step's warp about the centre: q -> (1 + da)(q - c) + c + db. Compose the current
        // warp with its inverse.
        const double da = d[0] / norm;
        const double k = 1.0 / (1.0 + da);
        const double nx = cx - (cx + d[1]) * k;
        const double ny = cy - (cy + d[2]) * k;
        w.x += w.scale * nx;
        w.y += w.scale * ny;
        w.scale *= k;
        if (std::fabs(d[1]) + std::fabs(d[2]) + std::fabs(d[0]) < tolerance) {
            // Converged: one more pass measures the fit, unless the caller needs no more than
            // this pass's (taken just before a step below the tolerance).
            if (!measureLast)
                return fit;
            maxSteps = step + 1;
        }
    }
}

// Lanczos-3 taps of position p on a line of n samples (weights summing to 1, indices clamped).
WarpTaps lanczosTaps(double p, int n)
{
    const double f = std::floor(p);
    const double t = p - f;
    const int i = int(f);
    WarpTaps c;
    double w[WarpTaps::kTaps], sum = 0;
    for (int k = 0; k < WarpTaps::kTaps; ++k) {
        const double d = t - double(k - 2);  // distance from source sample i - 2 + k
        if (std::fabs(d) < 1e-9) {
            w[k] = 1.0;
        } else {
            const double a = CV_PI * d;
            w[k] = 3.0 * std::sin(a) * std::sin(a / 3.0) / (a * a);
        }
        sum += w[k];
    }
    for (int k = 0; k < WarpTaps::kTaps; ++k) {
        c.weight[k] = float(w[k] / sum);
        c.index[k] = std::clamp(i - 2 + k, 0, n - 1);
    }
    return c;
}

// One output sample of the horizontal pass from the row buffer, by the column's taps.
template <int CN>
inline float horizontal(const float* b, const WarpTaps& c, int ch)
{
    float v = 0;
    for (int k = 0; k < WarpTaps::kTaps; ++k)
        v += c.weight[k] * b[c.index[k] * CN + ch];
    return v;
}

// Separable warp: each output row is first mixed from the source rows of its taps (a float row),
// then each output column from that row. With shift (pure translation) every column has the
// same weights at consecutive sources, so the columns away from the edges run as one plain
// filter over the row.
// Rows and columns whose source lies inside the picture, [begin, end) of the output.
struct Inside {
    int x0, x1, y0, y1;
};

template <int CN>
void warpRows(const cv::Mat& src, cv::Mat& dst, const std::vector<WarpTaps>& tx, const std::vector<WarpTaps>& ty,
              std::vector<float>& buffer, bool shift, const cv::Mat* fill, const Inside& in)
{
    constexpr int K = WarpTaps::kTaps;
    static_assert(K == 6, "the plain filter below is written out for six taps");
    const int W = src.cols;
    const int n = W * CN;
    buffer.resize(size_t(n) * 2);
    float* b = buffer.data();
    float* o = b + n;  // the output row before its conversion to 8 bits
    // Columns whose taps are all inside and consecutive, for the plain filter.
    int x0 = W, x1 = W;
    if (shift) {
        for (int x = 0; x < W && x0 == W; ++x)
            if (tx[size_t(x)].index[0] == tx[size_t(x)].index[K - 1] - (K - 1))
                x0 = x;
        x1 = x0;
        while (x1 < W && tx[size_t(x1)].index[0] == tx[size_t(x1)].index[K - 1] - (K - 1))
            ++x1;
    }
    const size_t pixel = size_t(CN);
    for (int y = 0; y < dst.rows; ++y) {
        if (fill && (y < in.y0 || y >= in.y1)) {
            std::memcpy(dst.ptr<uchar>(y), fill->ptr<uchar>(y), size_t(n));
            continue;
        }
        const WarpTaps& r = ty[size_t(y)];
        {
            const uchar* s0 = src.ptr<uchar>(r.index[0]);
            const float w0 = r.weight[0];
            for (int j = 0; j < n; ++j)
                b[j] = w0 * float(s0[j]);
        }
        for (int k = 1; k < K; ++k) {
            const uchar* sk = src.ptr<uchar>(r.index[k]);
            const float wk = r.weight[k];
            for (int j = 0; j < n; ++j)
                b[j] += wk * float(sk[j]);
        }
        for (int x = 0; x < x0; ++x)
            for (int ch = 0; ch < CN; ++ch)
                o[x * CN + ch] = horizontal<CN>(b, tx[size_t(x)], ch);
        if (x1 > x0) {
            const WarpTaps& c = tx[size_t(x0)];
            const float* base = b + (c.index[0] - x0) * CN;
            float w[K];
            for (int k = 0; k < K; ++k)
                w[k] = c.weight[k];
            for (int j = x0 * CN; j < x1 * CN; ++j)
                o[j] = w[0] * base[j] + w[1] * base[j + CN] + w[2] * base[j + 2 * CN] + w[3] * base[j + 3 * CN] +
                       w[4] * base[j + 4 * CN] + w[5] * base[j + 5 * CN];
        }
        for (int x = std::max(x0, x1); x < dst.cols; ++x)
            for (int ch = 0; ch < CN; ++ch)
                o[x * CN + ch] = horizontal<CN>(b, tx[size_t(x)], ch);
        // Rounded and saturated to 8 bits by OpenCV's vector conversion, into the row itself.
        cv::Mat row(1, n, CV_8U, dst.ptr<uchar>(y));
        cv::Mat(1, n, CV_32F, o).convertTo(row, CV_8U);
        if (fill) {
            uchar* d = dst.ptr<uchar>(y);
            const uchar* f = fill->ptr<uchar>(y);
            if (in.x0 > 0)
                std::memcpy(d, f, size_t(std::min(in.x0, W)) * pixel);
            if (in.x1 < W) {
                const int from = std::max(in.x1, 0);
                std::memcpy(d + size_t(from) * pixel, f + size_t(from) * pixel, size_t(W - from) * pixel);
            }
        }
    }
}

// Output positions [begin, end) whose source scale * q + offset lies within half a pixel of
// the n source pixels' centres.
std::pair<int, int> insideRange(double scale, double offset, int n)
{
    const double lo = std::ceil((-0.5 - offset) / scale);
    const double hi = std::floor((double(n) - 0.5 - offset) / scale - 1e-9);
    const int b = int(std::clamp(lo, 0.0, double(n)));
    const int e = int(std::clamp(hi + 1.0, double(b), double(n)));
    return {b, e};
}

// The warp as it is run: a scale that moves no pixel by more than 0.025 px against the centre
// is taken as a shift (kept right at the centre), which the warp runs as a plain filter.
struct WarpGeometry {
    double scale, x, y;
    bool shift;
};

WarpGeometry warpGeometry(const Alignment& a, cv::Size size)
{
    const double cx = 0.5 * (size.width - 1), cy = 0.5 * (size.height - 1);
    const bool shift = std::fabs(a.scale - 1.0) * std::max(cx, cy) < 0.025;
    if (!shift)
        return {a.scale, a.x, a.y, false};
    return {1.0, a.x + (a.scale - 1.0) * cx, a.y + (a.scale - 1.0) * cy, true};
}

cv::Rect insideOf(const WarpGeometry& g, cv::Size size)
{
    const auto [x0, x1] = insideRange(g.scale, g.x, size.width);
    const auto [y0, y1] = insideRange(g.scale, g.y, size.height);
    return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace

bool alignSubpixel(const cv::Mat& cur, const cv::Mat& ref, Alignment& a)
{
    AlignWork work;
    return alignSubpixel(cur, ref, a, work);
}

bool alignSubpixel(const cv::Mat& cur, const cv::Mat& ref, Alignment& a, AlignWork& work)
{
    CV_Assert(cur.type() == ref.type() && cur.size() == ref.size());
    CV_Assert(cur.type() == CV_8UC3 || cur.type() == CV_8UC1);
    const Alignment start = a;
    a = Alignment{};
    if (cur.cols < 8 || cur.rows < 8)
        return false;
    const size_t levels = levelCount(ref.size());
    greyPyramid(ref, work.refF, levels, work.grey);
    greyPyramid(cur, work.curF, levels, work.grey);
    // Samples per level: every pixel of small levels, a grid of about 80000 samples on the
    // coarser levels of large pictures (they only need to bring the finest level into reach), and
    // about 300000 on the finest (sparser grids leave errors of a tenth of a pixel, and through
    // the fused reference they add up from frame to frame).
    auto strideOf = [&](size_t l) {
        const double samples = l == 0 ? 300000.0 : 80000.0;
        return std::max(1, int(std::lround(std::sqrt(double(work.refF[l].total()) / samples))));
    };
    auto refine = [&](size_t l, LevelWarp& w, int steps) {
        // On the finest level (the most costly pass) the fit only has to exist, unless it is also
        // the level of the check against no move below: no pass is spent measuring it again
        // after the last step.
        return refineLevel(work.refF[l], work.curF[l], w, strideOf(l), steps, l == 0 ? 0.02 : 0.05,
                           l != 0 || levels == 1);
    };

    // Coarsest level: from the caller's start and from the phase correlation's shift; the
    // better fit goes on.
    const size_t top = levels - 1;
    const double down = std::ldexp(1.0, -int(top));
    LevelWarp best{start.scale, start.x * down, start.y * down};
    double bestFit = refine(top, best, 30);
    double sx = 0, sy = 0;
    if (phaseShift(work.curF[top], work.refF[top], work, sx, sy)) {
        LevelWarp pc{1.0, sx, sy};
        if (std::hypot(pc.x - best.x, pc.y - best.y) > 0.25 || !std::isfinite(bestFit)) {
            const double fit = refine(top, pc, 30);
            if (fit < bestFit) {
                best = pc;
                bestFit = fit;
            }
        }
    }
    if (!std::isfinite(bestFit))
        return false;
    // Never worse than leaving the frame where it is: checked on the second level (or the only
    // one), where a wrong start shows as clearly as on the finest and costs a quarter.
    const size_t check = std::min<size_t>(1, top);
    for (size_t l = top + 1; l-- > 0;) {
        if (l < top) {
            best.x *= 2;
            best.y *= 2;
            bestFit = refine(l, best, l == 0 ? 6 : 12);
            if (!std::isfinite(bestFit))
                return false;
        }
        if (l == check) {
            LevelWarp still{1.0, 0.0, 0.0};
            if (bestFit > refine(l, still, 0))
                return false;
        }
    }
    a.scale = best.scale;
    a.x = best.x;
    a.y = best.y;
    return true;
}

cv::Rect coveredRect(const Alignment& a, cv::Size size)
{
    if (a.scale == 1.0 && a.x == 0.0 && a.y == 0.0)
        return cv::Rect(cv::Point(0, 0), size);
    return insideOf(warpGeometry(a, size), size);
}

void warpOnto(cv::Mat& img, const Alignment& a)
{
    AlignWork work;
    warpOnto(img, a, work);
}

void warpOnto(cv::Mat& img, const Alignment& a, AlignWork& work, const cv::Mat* fill)
{
    CV_Assert(img.type() == CV_8UC3 || img.type() == CV_8UC1);
    if (fill && fill->empty())
        fill = nullptr;
    CV_Assert(!fill || (fill->type() == img.type() && fill->size() == img.size() && fill->data != img.data));
    if (a.scale == 1.0 && a.x == 0.0 && a.y == 0.0)
        return;
    img.copyTo(work.source);
    const WarpGeometry g = warpGeometry(a, img.size());
    const bool shift = g.shift;
    const double scale = g.scale, ox = g.x, oy = g.y;
    work.tapsX.resize(size_t(img.cols));
    work.tapsY.resize(size_t(img.rows));
    for (int x = 0; x < img.cols; ++x)
        work.tapsX[size_t(x)] = lanczosTaps(scale * x + ox, img.cols);
    for (int y = 0; y < img.rows; ++y)
        work.tapsY[size_t(y)] = lanczosTaps(scale * y + oy, img.rows);
    const cv::Rect r = insideOf(g, img.size());
    const Inside in{r.x, r.x + r.width, r.y, r.y + r.height};
    if (img.channels() == 3)
        warpRows<3>(work.source, img, work.tapsX, work.tapsY, work.rowBuffer, shift, fill, in);
    else
        warpRows<1>(work.source, img, work.tapsX, work.tapsY, work.rowBuffer, shift, fill, in);
}

}  // namespace imagepro::edf
