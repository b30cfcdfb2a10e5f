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
    // One full-size buffer for the enlarged grids, scaled in place (a scene of a stage path is
    // hundreds of megabytes as floats: a temporary for each step costs more than the arithmetic).
    cv::Mat big;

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
        cv::resize(grid, big, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
        big.convertTo(big, CV_32F, weights[level]);
        acc += big;
    }
    big.release();
    acc += cv::Scalar(128, 118, 135);

    // Slow gradients, added where they are computed.
    std::uniform_real_distribution<float> slope(-30.f, 30.f);
    const float gx[3] = {slope(rng), slope(rng), slope(rng)};
    const float gy[3] = {slope(rng), slope(rng), slope(rng)};
    for (int y = 0; y < height; ++y) {
        auto* row = acc.ptr<cv::Vec3f>(y);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[x][c] += gx[c] * (x / static_cast<float>(width) - 0.5f) + gy[c] * (y / static_cast<float>(height) - 0.5f);
    }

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

namespace stitchtest {

// A stage moving under a live camera: serpentine rows half a frame apart, a few percent of a
// frame a frame (stepMin..stepMax of the frame width along a row, the same share of the height
// on the way down), +-2 px of wobble across the motion. After travelFrames frames the stage jumps
// to a place below everything seen and stays there for awayFrames frames (moving on slowly),
// then returns to the place of frame returnTo and goes on along the path from there until the
// path holds `frames` frames. Frames at the unseen place are marked noOverlap.
inline std::vector<StagePoint> makeStagePath(int sceneW, int sceneH, int frameW, int frameH, int frames,
                                             int travelFrames, int awayFrames, int returnTo, std::uint32_t seed,
                                             double stepMin = 0.03, double stepMax = 0.08)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> share(stepMin, stepMax);
    std::uniform_int_distribution<int> wobble(-2, 2);
    const int limitX = sceneW - frameW - 8;
    const int limitY = sceneH - frameH - 8;
    std::vector<StagePoint> path;
    int x = 8, y = 8, dir = 1, down = 0;
    auto walk = [&] {
        const int along = std::max(1, static_cast<int>(std::lround(share(rng) * frameW)));
        if (down == 0 && (x + dir * along < 8 || x + dir * along > limitX)) {
            dir = -dir;  // end of the row: half a frame down
            down = frameH / 2;
        }
        if (down > 0) {
            const int step = std::min(down, std::max(1, static_cast<int>(std::lround(share(rng) * frameH))));
            y = std::min(y + step, limitY);
            x = std::clamp(x + wobble(rng), 8, limitX);
            down -= step;
            return;
        }
        x += dir * along;
        y = std::clamp(y + wobble(rng), 8, limitY);
    };
    path.push_back({x, y, false});
    while (static_cast<int>(path.size()) < travelFrames) {
        walk();
        path.push_back({x, y, false});
    }
    int maxY = 0;
    for (const auto& p : path)
        maxY = std::max(maxY, p.y);
    int ax = limitX / 2, ay = std::min(maxY + frameH + 40, limitY);
    for (int i = 0; i < awayFrames; ++i) {
        path.push_back({ax, ay, true});
        ax = std::clamp(ax + 4, 8, limitX);
    }
    // Back to an earlier place; the walk goes on from there in the direction it had there.
    x = path[returnTo].x;
    y = path[returnTo].y;
    down = 0;
    dir = returnTo > 0 && path[returnTo].x < path[returnTo - 1].x ? -1 : 1;
    while (static_cast<int>(path.size()) < frames) {
        path.push_back({x, y, false});
        walk();
    }
    return path;
}

// Tiles: a row of tiles overlapping by `overlap` of the frame width, with the next rows in
// serpentine order `overlap` of the height below; after tile jumpAfter the stage jumps to an
// unseen place for awayFrames frames and returns to tile returnTo, then goes on tile by tile.
inline std::vector<StagePoint> makeTilePath(int sceneW, int sceneH, int frameW, int frameH, int columns, int rows,
                                            double overlap, int jumpAfter, int awayFrames, int returnTo)
{
    const int stepX = static_cast<int>(std::lround((1.0 - overlap) * frameW));
    const int stepY = static_cast<int>(std::lround((1.0 - overlap) * frameH));
    std::vector<StagePoint> tiles;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const int cc = r % 2 == 0 ? c : columns - 1 - c;
            tiles.push_back({8 + cc * stepX, 8 + r * stepY, false});
        }
    std::vector<StagePoint> path(tiles.begin(), tiles.begin() + jumpAfter + 1);
    const int awayY = std::min(8 + rows * stepY + frameH + 40, sceneH - frameH - 8);
    for (int i = 0; i < awayFrames; ++i)
        path.push_back({std::min(8 + i * 7, sceneW - frameW - 8), awayY, true});
    for (std::size_t t = static_cast<std::size_t>(returnTo); t < tiles.size(); ++t)
        path.push_back(tiles[t]);
    return path;
}

// Raster tiles: rows left to right, each row starting again at the left (the return to the row
// start overlaps only the first tile of the row above), neighbours overlapping by
// overlapMin..overlapMax of the frame size.
inline std::vector<StagePoint> makeRasterPath(int sceneW, int sceneH, int frameW, int frameH, int columns, int rows,
                                              double overlapMin, double overlapMax, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> overlap(overlapMin, overlapMax);
    std::vector<StagePoint> path;
    int y = 8;
    for (int r = 0; r < rows; ++r) {
        int x = 8;
        for (int c = 0; c < columns; ++c) {
            path.push_back({std::min(x, sceneW - frameW - 8), std::min(y, sceneH - frameH - 8), false});
            x += static_cast<int>(std::lround((1.0 - overlap(rng)) * frameW));
        }
        y += static_cast<int>(std::lround((1.0 - overlap(rng)) * frameH));
    }
    return path;
}

}  // namespace stitchtest

namespace stitchtest {

// A camera's own noise, new in every frame (Gaussian, sigma 3 levels), so that no two frames of
// the same place are alike and shifts are measured to a fraction of a pixel, not exactly.
inline void addSensorNoise(cv::Mat& frame, std::uint32_t seed, double sigma = 3.0)
{
    cv::Mat noise(frame.size(), CV_16SC3);
    cv::RNG(seed * 2246822519u + 7).fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(sigma));
    cv::Mat wide;
    frame.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(frame, CV_8UC3);
}

}  // namespace stitchtest
