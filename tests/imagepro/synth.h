// Synthetic focus stacks for the image-processing tests and benchmarks: a natural-looking sharp
// picture (gradients, textured noise over several octaves, shapes), a smooth depth map, and
// frames blurred per pixel in proportion to the distance from each frame's focus depth, with
// small shifts and gains between frames. Everything is made from a seed, so runs repeat.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace synth {

// Noise of one octave: random values on a coarse grid, smoothly enlarged to size.
inline cv::Mat noiseOctave(cv::RNG& rng, cv::Size size, int cell)
{
    cv::Mat grid(std::max(2, size.height / cell + 2), std::max(2, size.width / cell + 2), CV_32F);
    rng.fill(grid, cv::RNG::UNIFORM, -1.0, 1.0);
    cv::Mat big;
    cv::resize(grid, big, cv::Size(grid.cols * cell, grid.rows * cell), 0, 0, cv::INTER_CUBIC);
    return big(cv::Rect(cell / 2, cell / 2, size.width, size.height)).clone();
}

// The sharp picture, CV_8UC3 (red first).
inline cv::Mat scene(cv::Size size, uint64_t seed)
{
    cv::RNG rng(seed);
    cv::Mat f(size, CV_32FC3);
    // Colour gradient.
    const cv::Vec3f c0(float(rng.uniform(40, 120)), float(rng.uniform(40, 120)), float(rng.uniform(40, 120)));
    const cv::Vec3f c1(float(rng.uniform(120, 200)), float(rng.uniform(120, 200)), float(rng.uniform(120, 200)));
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const float t = 0.5f * (float(x) / float(size.width) + float(y) / float(size.height));
            f.at<cv::Vec3f>(y, x) = c0 * (1.0f - t) + c1 * t;
        }
    // Textured noise: coarse to fine octaves, mostly shared by the channels with a little colour.
    const int cells[] = {64, 24, 8, 3, 2};
    const float amps[] = {30.0f, 22.0f, 16.0f, 12.0f, 8.0f};
    for (int o = 0; o < 5; ++o) {
        const cv::Mat n = noiseOctave(rng, size, cells[o]);
        const cv::Mat tint = noiseOctave(rng, size, cells[o]);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                const float v = n.at<float>(y, x) * amps[o];
                const float t = tint.at<float>(y, x) * amps[o] * 0.3f;
                cv::Vec3f& p = f.at<cv::Vec3f>(y, x);
                p[0] += v + t;
                p[1] += v;
                p[2] += v - t;
            }
    }
    cv::Mat img;
    f.convertTo(img, CV_8UC3);
    // Shapes with hard edges.
    const int shapes = std::max(6, size.area() / 6000);
    for (int i = 0; i < shapes; ++i) {
        const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        const cv::Point p(rng.uniform(0, size.width), rng.uniform(0, size.height));
        const int r = rng.uniform(3, std::max(4, size.width / 12));
        switch (rng.uniform(0, 3)) {
        case 0: cv::circle(img, p, r, colour, rng.uniform(0, 2) ? cv::FILLED : 2, cv::LINE_AA); break;
        case 1: cv::rectangle(img, cv::Rect(p.x, p.y, r, r * 2 / 3 + 1), colour, rng.uniform(0, 2) ? cv::FILLED : 1); break;
        default: cv::line(img, p, cv::Point(p.x + rng.uniform(-r * 2, r * 2), p.y + rng.uniform(-r * 2, r * 2)), colour, rng.uniform(1, 3), cv::LINE_AA); break;
        }
    }
    return img;
}

// Smooth depth in [0, 1], CV_32FC1.
inline cv::Mat depthMap(cv::Size size, uint64_t seed)
{
    cv::RNG rng(seed ^ 0x5eedULL);
    cv::Mat d = noiseOctave(rng, size, std::max(8, size.width / 3));
    cv::Mat ramp(size, CV_32F);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            ramp.at<float>(y, x) = float(x) / float(size.width);
    d = d * 0.6 + ramp;
    cv::normalize(d, d, 0.0, 1.0, cv::NORM_MINMAX);
    return d;
}

// Blurs sharp per pixel with sigma = maxSigma * |depth - focus| (interpolated between blurred
// copies at steps of 0.5 px).
inline cv::Mat blurAtFocus(const cv::Mat& sharp, const cv::Mat& depth, float focus, float maxSigma)
{
    const int steps = std::max(2, int(std::ceil(maxSigma / 0.5f)) + 1);
    std::vector<cv::Mat> blurred(static_cast<size_t>(steps));
    for (int i = 0; i < steps; ++i) {
        const double sigma = 0.5 * i;
        if (i == 0)
            sharp.convertTo(blurred[0], CV_32FC3);
        else
            cv::GaussianBlur(blurred[0], blurred[size_t(i)], cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT);
    }
    cv::Mat out(sharp.size(), CV_8UC3);
    for (int y = 0; y < sharp.rows; ++y)
        for (int x = 0; x < sharp.cols; ++x) {
            const float sigma = maxSigma * std::fabs(depth.at<float>(y, x) - focus);
            const float pos = std::min(sigma / 0.5f, float(steps - 1));
            const int i0 = std::min(int(pos), steps - 2);
            const float t = pos - float(i0);
            const cv::Vec3f a = blurred[size_t(i0)].at<cv::Vec3f>(y, x);
            const cv::Vec3f b = blurred[size_t(i0 + 1)].at<cv::Vec3f>(y, x);
            const cv::Vec3f v = a * (1.0f - t) + b * t;
            out.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(v[0]), cv::saturate_cast<uchar>(v[1]),
                                                cv::saturate_cast<uchar>(v[2]));
        }
    return out;
}

struct Stack {
    cv::Mat truth;                     // the sharp picture
    std::vector<cv::Mat> frames;       // focus from near (depth 0) to far (depth 1)
    std::vector<cv::Point2d> shifts;   // how far each frame's content moved (movingStack)
};

// Moves a picture's content by (dx, dy) pixels (Lanczos interpolation, mirrored border).
inline cv::Mat moved(const cv::Mat& img, double dx, double dy)
{
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    cv::Mat out;
    cv::warpAffine(img, out, m, img.size(), cv::INTER_LANCZOS4, cv::BORDER_REFLECT);
    return out;
}

// A focus stack as a focus drive on a microscope makes it: n frames focused from depth 0 to 1,
// defocus blur up to maxSigma, every frame after the first with its content moved by a random
// sub-pixel amount of minShift to maxShift pixels in a random direction (the scene and its depth
// map are moved before the blur, as the slide is), a gain within +-maxGain and Gaussian noise
// of `noise` DN. With moving false the same stack comes without the moves (same gains, same
// noise), so the two can be compared.
inline Stack movingStack(cv::Size size, int n, uint64_t seed, bool moving = true, float maxSigma = 6.0f,
                         double minShift = 1.0, double maxShift = 2.0, double maxGain = 0.02, double noise = 1.0)
{
    Stack s;
    s.truth = scene(size, seed);
    const cv::Mat depth = depthMap(size, seed);
    cv::RNG rng(seed * 7919ULL + 3);
    for (int k = 0; k < n; ++k) {
        const float focus = n > 1 ? float(k) / float(n - 1) : 0.5f;
        cv::Point2d d(0, 0);
        if (k > 0) {
            const double angle = rng.uniform(0.0, 2 * CV_PI);
            const double length = rng.uniform(minShift, maxShift);
            d = cv::Point2d(length * std::cos(angle), length * std::sin(angle));
        }
        const double gain = k > 0 ? 1.0 + rng.uniform(-maxGain, maxGain) : 1.0;
        cv::Mat noiseField(size, CV_32FC3);
        rng.fill(noiseField, cv::RNG::NORMAL, 0.0, noise);
        if (!moving)
            d = cv::Point2d(0, 0);
        const bool still = d.x == 0 && d.y == 0;
        cv::Mat f = blurAtFocus(still ? s.truth : moved(s.truth, d.x, d.y), still ? depth : moved(depth, d.x, d.y),
                                focus, maxSigma);
        cv::Mat ff;
        f.convertTo(ff, CV_32FC3, gain);
        ff += noiseField;
        ff.convertTo(f, CV_8UC3);
        s.frames.push_back(f);
        s.shifts.push_back(d);
    }
    return s;
}

// A focus stack of n frames. Frame 0 sits where the truth is; every later frame is moved by 1 to
// maxShift pixels in x and y (from frame firstMoved on) and gets a gain within +-maxGain.
inline Stack focusStack(cv::Size size, int n, uint64_t seed, float maxSigma = 4.0f, int maxShift = 2,
                        double maxGain = 0.02, int firstMoved = 1)
{
    Stack s;
    s.truth = scene(size, seed);
    const cv::Mat depth = depthMap(size, seed);
    cv::RNG rng(seed * 7919ULL + 1);
    for (int k = 0; k < n; ++k) {
        const float focus = n > 1 ? float(k) / float(n - 1) : 0.5f;
        cv::Mat f = blurAtFocus(s.truth, depth, focus, maxSigma);
        if (k > 0) {
            const int dx = maxShift > 0 ? (rng.uniform(0, 2) ? 1 : -1) * rng.uniform(1, maxShift + 1) : 0;
            const int dy = maxShift > 0 ? (rng.uniform(0, 2) ? 1 : -1) * rng.uniform(1, maxShift + 1) : 0;
            const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
            cv::Mat moved = f;
            if (k >= firstMoved)
                cv::warpAffine(f, moved, m, f.size(), cv::INTER_NEAREST, cv::BORDER_REFLECT);
            const double gain = 1.0 + rng.uniform(-maxGain, maxGain);
            moved.convertTo(f, CV_8UC3, gain);
        }
        s.frames.push_back(f);
    }
    return s;
}

// PSNR in dB of a against b inside a margin (border pixels left out).
inline double psnr(const cv::Mat& a, const cv::Mat& b, int margin = 8)
{
    const cv::Rect r(margin, margin, a.cols - 2 * margin, a.rows - 2 * margin);
    return cv::PSNR(a(r), b(r));
}

// Mean SSIM of the grey pictures inside a margin (Gaussian window 11, sigma 1.5).
inline double ssim(const cv::Mat& a, const cv::Mat& b, int margin = 8)
{
    const cv::Rect r(margin, margin, a.cols - 2 * margin, a.rows - 2 * margin);
    cv::Mat ga, gb;
    cv::cvtColor(a(r), ga, cv::COLOR_RGB2GRAY);
    cv::cvtColor(b(r), gb, cv::COLOR_RGB2GRAY);
    ga.convertTo(ga, CV_64F);
    gb.convertTo(gb, CV_64F);
    const double c1 = 6.5025, c2 = 58.5225;
    cv::Mat mu1, mu2, s11, s22, s12;
    const cv::Size k(11, 11);
    cv::GaussianBlur(ga, mu1, k, 1.5);
    cv::GaussianBlur(gb, mu2, k, 1.5);
    cv::GaussianBlur(ga.mul(ga), s11, k, 1.5);
    cv::GaussianBlur(gb.mul(gb), s22, k, 1.5);
    cv::GaussianBlur(ga.mul(gb), s12, k, 1.5);
    const cv::Mat m12 = mu1.mul(mu2), m11 = mu1.mul(mu1), m22 = mu2.mul(mu2);
    s11 -= m11;
    s22 -= m22;
    s12 -= m12;
    cv::Mat num = (2 * m12 + c1).mul(2 * s12 + c2);
    cv::Mat den = (m11 + m22 + c1).mul(s11 + s22 + c2);
    cv::Mat map;
    cv::divide(num, den, map);
    return cv::mean(map)[0];
}

}  // namespace synth
