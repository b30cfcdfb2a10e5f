// Synthetic microscope scenes and stage paths for the live stitching tests and benchmarks.
//
// makeScene paints a large "natural-looking" RGB picture from a seed: layered value noise (soft
// blotches down to fine grain), slow colour gradients, and scattered cell-like shapes, so that
// every frame-sized window has texture at several scales. makePath walks a stage over it in
// rows with 30-60 % overlap between neighbouring frames and a little jitter, then jumps to a
// place with no overlap and returns. Everything is deterministic for a seed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace stitchtest {

inline cv::Mat makeScene(int width, int height, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    cv::RNG cvRng(seed * 2654435761u + 1);
    cv::Mat acc = cv::Mat::zeros(height, width, CV_32FC3);

    // Value noise: random grids enlarged by cubic interpolation, from coarse to fine.
    const int cells[] = {6, 17, 45, 120, 300};
    const float weights[] = {70.f, 45.f, 30.f, 20.f, 12.f};
    for (int level = 0; level < 5; ++level) {
        const int gw = std::max(2, width * cells[level] / 1000);
        const int gh = std::max(2, height * cells[level] / 1000);
        cv::Mat grid(gh, gw, CV_32FC3);
        cvRng.fill(grid, cv::RNG::UNIFORM, cv::Scalar::all(-1), cv::Scalar::all(1));
        // Channels share most of the pattern, as stained tissue does.
        std::vector<cv::Mat> ch;
        cv::split(grid, ch);
        ch[1] = 0.7 * ch[0] + 0.3 * ch[1];
        ch[2] = 0.5 * ch[0] + 0.5 * ch[2];
        cv::merge(ch, grid);
        cv::Mat big;
        cv::resize(grid, big, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
        acc += big * weights[level];
    }
    acc += cv::Scalar(128, 118, 135);

    // Slow gradients.
    cv::Mat ramp(height, width, CV_32FC3);
    std::uniform_real_distribution<float> slope(-30.f, 30.f);
    const float gx[3] = {slope(rng), slope(rng), slope(rng)};
    const float gy[3] = {slope(rng), slope(rng), slope(rng)};
    for (int y = 0; y < height; ++y) {
        auto* row = ramp.ptr<cv::Vec3f>(y);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[x][c] = gx[c] * (x / static_cast<float>(width) - 0.5f) + gy[c] * (y / static_cast<float>(height) - 0.5f);
    }
    acc += ramp;

    cv::Mat scene;
    acc.convertTo(scene, CV_8UC3);

    // Cell-like shapes: filled ellipses with darker rims and nuclei, some lines (fibres).
    std::uniform_int_distribution<int> px(0, width - 1);
    std::uniform_int_distribution<int> py(0, height - 1);
    std::uniform_int_distribution<int> radius(6, 40);
    std::uniform_int_distribution<int> angle(0, 179);
    std::uniform_int_distribution<int> colour(30, 230);
    const int shapes = width * height / 6000;
    for (int i = 0; i < shapes; ++i) {
        const cv::Point c(px(rng), py(rng));
        const cv::Size axes(radius(rng), radius(rng));
        const cv::Scalar fill(colour(rng), colour(rng), colour(rng));
        const int a = angle(rng);
        switch (i % 4) {
        case 0:
        case 1:
            cv::ellipse(scene, c, axes, a, 0, 360, fill, cv::FILLED, cv::LINE_AA);
            cv::ellipse(scene, c, axes, a, 0, 360, fill * 0.5, 2, cv::LINE_AA);
            cv::circle(scene, c, std::max(2, axes.width / 4), fill * 0.35, cv::FILLED, cv::LINE_AA);
            break;
        case 2:
            cv::line(scene, c, c + cv::Point(axes.width * 3 - 60, axes.height * 3 - 60), fill, 1 + i % 3, cv::LINE_AA);
            break;
        default:
            cv::rectangle(scene, cv::Rect(c, axes), fill, cv::FILLED, cv::LINE_AA);
            break;
        }
    }

    // Fine grain, slightly soft like optics.
    cv::Mat grain(height, width, CV_8UC3);
    cvRng.fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(6));
    cv::Mat grainS;
    grain.convertTo(grainS, CV_16SC3);
    cv::Mat scene16;
    scene.convertTo(scene16, CV_16SC3);
    scene16 += grainS - cv::Scalar::all(0);
    scene16.convertTo(scene, CV_8UC3);
    cv::GaussianBlur(scene, scene, cv::Size(3, 3), 0.6);
    return scene;
}

struct StagePoint {
    int x;           // frame corner in the scene
    int y;
    bool noOverlap;  // no overlap with any frame registered before it
};

// Serpentine rows over the scene, neighbouring frames overlapping by overlapMin..overlapMax of
// the frame size (plus a few pixels of jitter across the motion).
inline std::vector<StagePoint> makePath(int sceneW, int sceneH, int frameW, int frameH, int frames, std::uint32_t seed,
                                        double overlapMin = 0.3, double overlapMax = 0.6)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> overlap(overlapMin, overlapMax);
    std::uniform_int_distribution<int> jitter(-6, 6);
    std::vector<StagePoint> path;
    int x = frameW / 4;
    int y = frameH / 4;
    int dir = 1;
    const int limitX = sceneW - frameW - 8;
    const int limitY = sceneH - frameH - 8;
    path.push_back({x, y, false});
    while (static_cast<int>(path.size()) < frames) {
        const int step = static_cast<int>(std::lround((1.0 - overlap(rng)) * frameW));
        int nx = x + dir * step;
        int ny = y + jitter(rng);
        if (nx < 8 || nx > limitX) {
            // Next row.
            nx = std::clamp(x + jitter(rng), 8, limitX);
            ny = y + static_cast<int>(std::lround((1.0 - overlap(rng)) * frameH));
            dir = -dir;
            if (ny > limitY)
                break;
        }
        x = nx;
        y = std::clamp(ny, 8, limitY);
        path.push_back({x, y, false});
    }
    return path;
}

}  // namespace stitchtest
