#include "imagepro/edfengine.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace imagepro {

// ---- CEdfFuser --------------------------------------------------------------------------------

std::unique_ptr<CEdfFuser> CEdfFuser::create(int mode)
{
    switch (mode) {
    case EdfPyramidMax:
    case EdfPyramidGuided: return std::make_unique<CPyrFuser>(mode);
    case EdfStack: return std::make_unique<CStackFuser>();
    default: return nullptr;
    }
}

// ---- CPyrFuser --------------------------------------------------------------------------------

CPyrFuser::CPyrFuser(int mode) : mode(mode) {}

CPyrFuser::~CPyrFuser()
{
    for (auto& t : workers)
        if (t.joinable())
            t.join();
}

void CPyrFuser::reset(const cv::Mat& first)
{
    CV_Assert(first.type() == CV_8UC3);
    for (auto& p : fusedPyramids)
        p.clear();
    std::vector<cv::Mat> channels;
    cv::split(first, channels);
    for (int c = 0; c < 3; ++c)
        edf::laplacianPyramid(channels[size_t(c)], fusedPyramids[c], scratch[c].expanded);
    started = first.size();
    fusedFrames = 1;
    inputGain = 1.0;
}

// Starts fn(c) on one thread per colour channel, in channel order, and joins them in the same
// order. A thread that cannot be started, or an error inside a channel, is rethrown here once
// every started thread has been joined.
template <class Fn>
void CPyrFuser::runChannels(Fn fn)
{
    workers.clear();  // all joined by the previous step
    for (auto& s : scratch)
        s.error = nullptr;
    std::exception_ptr startError;
    try {
        for (int c = 0; c < 3; ++c)
            workers.emplace_back([this, fn, c] {
                try {
                    fn(c);
                } catch (...) {
                    scratch[c].error = std::current_exception();
                }
            });
    } catch (...) {
        startError = std::current_exception();
    }
    for (auto& t : workers)
        t.join();
    if (startError)
        std::rethrow_exception(startError);
    for (auto& s : scratch)
        if (s.error)
            std::rethrow_exception(s.error);
}

void CPyrFuser::fuseChannelMax(MaxJob& job, ChannelScratch& s)
{
    // The new frame's Laplacian levels are formed and weighed against the fused ones in one
    // pass, level by level (the same values as edf::laplacianPyramid, without writing them out).
    constexpr double kInv255 = 0.003921568859368563;
    const size_t n = job.fused.size();
    CV_Assert(n == size_t(kLevels));
    std::vector<cv::Mat>& g = s.laplace;  // Gaussian levels of the new frame
    g.resize(n);
    job.channel.convertTo(g[0], CV_32F, job.gain == 1.0 ? kInv255 : kInv255 * job.gain);
    s.expanded.create(g[0].size(), CV_32F);
    for (size_t k = 0; k + 1 < n; ++k) {
        cv::pyrDown(g[k], g[k + 1]);
        cv::Mat expanded = s.expanded(cv::Rect(0, 0, g[k].cols, g[k].rows));
        cv::pyrUp(g[k + 1], expanded, g[k].size());
        cv::Mat& F = job.fused[k];
        CV_Assert(g[k].size() == F.size() && F.type() == CV_32FC1);
        for (int y = 0; y < F.rows; ++y) {
            const float* p = g[k].ptr<float>(y);
            const float* e = expanded.ptr<float>(y);
            float* f = F.ptr<float>(y);
            for (int x = 0; x < F.cols; ++x) {
                const float l = p[x] - e[x];
                f[x] = std::fabs(l) > std::fabs(f[x]) ? l : f[x];  // equal magnitudes keep the fused value
            }
        }
    }
    // The low-pass remainder carries the picture's brightness, not its detail: the larger value
    // there is the brighter frame, and taking it lifted the result a little with every frame. It
    // is the mean of the frames' remainders instead.
    cv::Mat& top = job.fused[n - 1];
    CV_Assert(g[n - 1].size() == top.size());
    cv::addWeighted(g[n - 1], double(job.baseWeight), top, 1.0 - double(job.baseWeight), 0.0, top);
    edf::collapsePyramid(job.fused, job.output, s.collapse);
}

void CPyrFuser::fuseChannelGuided(GuidedJob& job, ChannelScratch& s)
{
    constexpr float kTiny = 1.1754943508222875e-38f;  // smallest normal float
    edf::laplacianPyramid(job.channel, s.laplace, s.expanded, job.gain);
    for (size_t k = 0; k < job.fused.size(); ++k) {
        const cv::Mat& L = s.laplace[k];
        cv::Mat& F = job.fused[k];
        const cv::Mat& G = job.guide[k];
        const cv::Mat& A = job.activity[k];
        CV_Assert(L.size() == F.size() && G.size() == F.size() && A.size() == F.size());
        for (int y = 0; y < L.rows; ++y) {
            const float* l = L.ptr<float>(y);
            const float* g = G.ptr<float>(y);
            const float* a = A.ptr<float>(y);
            float* f = F.ptr<float>(y);
            for (int x = 0; x < L.cols; ++x) {
                const float ag = std::fabs(g[x]);
                const float w = ag / (ag + std::fabs(a[x]) + kTiny);
                const float lw = l[x] * w;
                const float fw = f[x] * (1.0f - w);
                f[x] = lw + fw;
            }
        }
    }
    edf::collapsePyramid(job.fused, job.output, s.collapse);
}

// Guide: the Laplacian pyramid of the 8-bit mean image. Activity: the mean magnitude of the
// three fused pyramids, entry by entry.
void CPyrFuser::prepareGuide(const std::vector<cv::Mat>& channels)
{
    const int n = int(channels.size());
    cv::Mat mean = channels[0] / n + channels[1] / n + channels[2] / n;  // 8-bit saturating
    edf::laplacianPyramid(mean, guidePyramid, guideScratch);
    const float fn = float(n);
    activityPyramid.resize(fusedPyramids[0].size());
    for (size_t k = 0; k < fusedPyramids[0].size(); ++k) {
        const cv::Mat& f0 = fusedPyramids[0][k];
        const cv::Mat& f1 = fusedPyramids[1][k];
        const cv::Mat& f2 = fusedPyramids[2][k];
        CV_Assert(f1.size() == f0.size() && f2.size() == f0.size());
        cv::Mat& act = activityPyramid[k];
        act.create(f0.size(), CV_32FC1);
        for (int y = 0; y < f0.rows; ++y) {
            const float* a = f0.ptr<float>(y);
            const float* b = f1.ptr<float>(y);
            const float* c = f2.ptr<float>(y);
            float* o = act.ptr<float>(y);
            for (int x = 0; x < f0.cols; ++x)
                o[x] = std::fabs(a[x]) / fn + std::fabs(b[x]) / fn + std::fabs(c[x]) / fn;
        }
    }
}

void CPyrFuser::fuse(const cv::Mat& input, cv::Mat& output)
{
    CV_Assert(input.type() == CV_8UC3);
    CV_Assert(input.size() == started && fusedPyramids[0].size() == size_t(kLevels));
    cv::split(input, inputChannels);
    outputChannels.resize(3);
    for (auto& o : outputChannels)
        o.create(input.size(), CV_8UC1);
    if (mode == EdfPyramidGuided) {
        prepareGuide(inputChannels);
        for (int c = 0; c < 3; ++c) {
            GuidedJob& job = guidedJobs[c];
            job.channel = inputChannels[size_t(c)];
            job.output = outputChannels[size_t(c)];
            job.guide = guidePyramid;
            job.activity = activityPyramid;
            job.fused = fusedPyramids[c];
            job.gain = inputGain;
        }
        runChannels([this](int c) { fuseChannelGuided(guidedJobs[c], scratch[c]); });
        for (int c = 0; c < 3; ++c)
            outputChannels[size_t(c)] = guidedJobs[c].output;
    } else {
        // The running mean of the remainders; past kBaseFrames frames a moving mean, so a long
        // live run still follows a slow change of the light.
        fusedFrames = std::min(fusedFrames + 1, kBaseFrames);
        for (int c = 0; c < 3; ++c) {
            MaxJob& job = maxJobs[c];
            job.channel = inputChannels[size_t(c)];
            job.output = outputChannels[size_t(c)];
            job.fused = fusedPyramids[c];
            job.baseWeight = 1.0f / float(fusedFrames);
            job.gain = inputGain;
        }
        runChannels([this](int c) { fuseChannelMax(maxJobs[c], scratch[c]); });
        for (int c = 0; c < 3; ++c)
            outputChannels[size_t(c)] = maxJobs[c].output;
    }
    cv::merge(outputChannels, output);
}

// ---- CStackFuser ------------------------------------------------------------------------------

void CStackFuser::reset(const cv::Mat& first)
{
    CV_Assert(first.type() == CV_8UC3);
    accumulated = first.clone();
    started = first.size();
    inputGain = 1.0;
}

void CStackFuser::fuse(const cv::Mat& input, cv::Mat& output)
{
    CV_Assert(input.type() == CV_8UC3 && input.size() == started && accumulated.size() == started);
    std::vector<cv::Mat> N, A;
    cv::split(input, N);
    cv::split(accumulated, A);

    cv::Mat fn = cv::Mat::zeros(input.size(), CV_16SC1);
    cv::Mat fa = cv::Mat::zeros(input.size(), CV_16SC1);
    for (int c = 0; c < 3; ++c) {
        cv::max(fn, edf::focusMap(N[size_t(c)]), fn);
        cv::max(fa, edf::focusMap(A[size_t(c)]), fa);
    }
    cv::Mat fm;
    cv::max(fn, fa, fm);
    const int T = edf::focusThreshold(fn);

    cv::Mat w(input.size(), CV_32FC1);
    for (int y = 0; y < w.rows; ++y) {
        const short* pn = fn.ptr<short>(y);
        const short* pa = fa.ptr<short>(y);
        const short* pm = fm.ptr<short>(y);
        float* pw = w.ptr<float>(y);
        for (int x = 0; x < w.cols; ++x) {
            const float h = float((2 * int(pm[x])) / T);
            const float k = h <= 0.5f ? 0.1f : (h < 3.0f ? h * h * h : 81.0f);
            const short diff = cv::saturate_cast<short>(int(pa[x]) - int(pn[x]));
            pw[x] = 1.0f / (std::exp(float(diff) * k) + 1.0f);
        }
    }
    cv::GaussianBlur(w, w, cv::Size(3, 3), 1.0, 1.0, cv::BORDER_DEFAULT);

    cv::Mat out(input.size(), CV_8UC3);
    const float gain = float(inputGain);
    for (int y = 0; y < out.rows; ++y) {
        const uchar* pn = input.ptr<uchar>(y);
        const uchar* pa = accumulated.ptr<uchar>(y);
        const float* pw = w.ptr<float>(y);
        uchar* po = out.ptr<uchar>(y);
        for (int x = 0; x < out.cols; ++x) {
            const float wn = pw[x] * gain;  // the new frame at the accumulated picture's brightness
            const float wa = 1.0f - pw[x];
            for (int c = 0; c < 3; ++c) {
                const int i = 3 * x + c;
                const int a = cv::saturate_cast<uchar>(float(pn[i]) * wn);  // rounds halves to even
                const int b = cv::saturate_cast<uchar>(float(pa[i]) * wa);
                po[i] = uchar(std::min(255, a + b));
            }
        }
    }
    output = out;
    out.copyTo(accumulated);
}

// ---- CEdfEngine -------------------------------------------------------------------------------

namespace {
// Moves smaller than this (pixels, anywhere in the picture) are not warped.
constexpr double kLeastMove = 0.05;
}  // namespace

namespace {
// Divides the pixels of img outside `inside` by gain (rounded, through one table).
void unGainOutside(cv::Mat& img, const cv::Rect& inside, double gain)
{
    uchar table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = cv::saturate_cast<uchar>(double(i) / gain);
    const cv::Mat lut(1, 256, CV_8U, table);
    const int W = img.cols, H = img.rows;
    const cv::Rect strips[] = {cv::Rect(0, 0, W, inside.y),
                               cv::Rect(0, inside.y + inside.height, W, H - inside.y - inside.height),
                               cv::Rect(0, inside.y, inside.x, inside.height),
                               cv::Rect(inside.x + inside.width, inside.y, W - inside.x - inside.width, inside.height)};
    for (const cv::Rect& r : strips) {
        if (r.width <= 0 || r.height <= 0)
            continue;
        cv::Mat part = img(r);
        cv::LUT(part, lut, part);
    }
}
}  // namespace

CEdfEngine::CEdfEngine(int mode) : fuserPtr(CEdfFuser::create(mode)) {}

CEdfEngine::~CEdfEngine() = default;

void CEdfEngine::reset(const cv::Mat& first)
{
    alignment = edf::Alignment{};
    if (!fuserPtr) {
        referenceImage.release();
        levelImage.release();
        return;
    }
    fuserPtr->reset(first);
    first.copyTo(referenceImage);
    first.copyTo(levelImage);
}

void CEdfEngine::process(cv::Mat& frame, cv::Mat& output)
{
    if (!fuserPtr)
        return;
    CV_Assert(frame.type() == CV_8UC3);
    if (frame.size() != fuserPtr->stateSize()) {
        // A new resolution (or no run yet): the fused state and the reference cannot be read at
        // this size, so the run starts again from this frame.
        reset(frame);
        frame.copyTo(output);
        return;
    }
    if (!referenceImage.empty()) {
        // Every frame after the first is aligned, starting where the previous one was found
        // (a focus drive drifts steadily); the coarse phase correlation covers jumps.
        edf::Alignment found = alignment;
        if (!edf::alignSubpixel(frame, referenceImage, found, alignWork))
            found = edf::Alignment{};
        // A move below the alignment's own precision is left alone: warping would only soften
        // the frame.
        const double reach = std::abs(found.scale - 1.0) * std::max(frame.cols, frame.rows);
        // Where the moved frame has no picture, it takes the reference's pixels: the fused
        // picture keeps what it has there instead of a smear of the frame's edge pixels.
        cv::Rect covered(cv::Point(0, 0), frame.size());
        if (std::abs(found.x) + reach >= kLeastMove || std::abs(found.y) + reach >= kLeastMove) {
            edf::warpOnto(frame, found, alignWork, &referenceImage);
            covered = edf::coveredRect(found, frame.size());
        }
        alignment = found;
        // Then the frame is brought to the brightness of the run's first frame, whose level the
        // fused picture keeps, measured where both show the same content (before the warp,
        // content moving in or out at the edges skewed the sums). Measured against the fused
        // picture itself, its small rounding and clipping at black and white fed back into
        // every later frame and the level crept from step to step; meeting half way, as frame
        // and fused picture once did, moved it with every frame. The fuser applies the gain in
        // its own precision: an 8-bit table cannot carry a gain below a percent or so.
        const double gain = edf::brightnessGain(frame, levelImage, covered);
        fuserPtr->setInputGain(gain);
        // The reference's pixels put where the frame had no picture are already at the fused
        // level: they are taken back by the gain so that they reach the fuser unchanged (else
        // the edges took the gain again with every frame).
        if (gain != 1.0 && covered.area() < frame.size().area())
            unGainOutside(frame, covered, gain);
    }
    fuserPtr->fuse(frame, output);
    fuserPtr->setInputGain(1.0);
    output.copyTo(referenceImage);
}

}  // namespace imagepro
