// Registers generated stage paths of 1280 x 960 frames and prints, per frame, the true and the
// reported position, the error, the quality code and the time of registration and merge, as a
// Markdown table (the figures of RESULTS.md). One OpenCV thread; fixed seeds.
//
//   stitch_path_report [OVERLAP_MIN OVERLAP_MAX [FRAMES [SEED]]]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "imagepro/livestitch/kvprocessor.h"
#include "tests/livestitch/scene.h"

namespace {

// Measures registration accuracy and time by cutting frames at known positions out of a generated
// scene and comparing what the processor reports with the truth. For each frame, main calls
// registerNow, waits for the canvas to go idle, then reads this struct, which the two callbacks
// fill: onResult overwrites position and quality, onEvent appends codes. The processor pointer
// must be set before the first frame, because onResult uses it. Totals over the whole path are
// printed after the table.
struct Last {
    int x = 0, y = 0, quality = 0;
    std::vector<int> events;
    imagepro::CKvProcessor* processor = nullptr;
};

void onResult(void* self, const unsigned char*, std::size_t, int, int, int, int, int, int x, int y, int quality, float,
              int, int)
{
    auto* l = static_cast<Last*>(self);
    // Converts x and y in place, so this must come before they are stored; main compares them with
    // positions relative to the first frame.
    l->processor->stitchCanvas().toRelative(x, y);
    l->x = x;
    l->y = y;
    l->quality = quality;
}

// Guards the events list, which onEvent appends to and main empties after each frame.
std::mutex eventLock;
void onEvent(void* self, int code)
{
    std::lock_guard<std::mutex> guard(eventLock);
    static_cast<Last*>(self)->events.push_back(code);
}

double msSince(std::chrono::steady_clock::time_point t)
{
    // Keeps fractions of a millisecond, and the steady clock is unaffected by changes to the
    // system time.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv)
{
    // The overlap limits are taken only as a pair; a single argument is ignored and both defaults
    // stay.
    const double overlapMin = argc > 2 ? std::atof(argv[1]) : 0.3;
    const double overlapMax = argc > 2 ? std::atof(argv[2]) : 0.6;
    const int count = argc > 3 ? std::atoi(argv[3]) : 30;
    const unsigned seed = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 11;
    const int w = 1280, h = 960;
    cv::setNumThreads(1);
    const cv::Mat scene = stitchtest::makeScene(6400, 4800, seed);
    auto path = stitchtest::makePath(scene.cols, scene.rows, w, h, count, seed + 1, overlapMin, overlapMax);
    // A jump to a place no frame has seen (below the rows walked so far), then back.
    const auto last = path.back();
    // Finds the lowest frame top on the path, from which the jump row is derived.
    int maxY = 0;
    for (const auto& p : path)
        maxY = std::max(maxY, p.y);
    // A frame at maxY ends at maxY + h, so 50 more pixels leave a gap: maxY = 1000 gives 2010. The
    // upper limit, 4800 - 960 - 1 = 3839, keeps the crop inside the scene.
    const int jumpY = std::min(maxY + h + 50, scene.rows - h - 1);
    // Prefers the right edge, x = 6400 - 1280 - 20 = 5100, if that is more than a frame width
    // right of the last frame, else takes x = 20. From last.x = 3000 it goes to 5100; from 4000
    // the distance is only 1100, so it goes to 20.
    path.push_back({scene.cols - w - 20 - last.x > w ? scene.cols - w - 20 : 20, jumpY, true});
    // The saved last is a copy, so it stays valid even if the push above moved the path's storage.
    path.push_back({last.x, last.y, false});

    // Declared before p so that it is destroyed after it; p holds its address for the callbacks.
    Last state;
    imagepro::CKvProcessor p(w, h, 8 * w, 8 * h, 0, &onResult, &onEvent, &state, 0);
    state.processor = &p;
    p.setRandomSeed(seed);

    std::printf("Path: %zu frames of %dx%d, overlap %.0f-%.0f %%, seed %u (the last two: a jump with no overlap, "
                "and the return)\n\n",
                path.size(), w, h, overlapMin * 100, overlapMax * 100, seed);
    std::printf("| frame | true x,y | reported x,y | error x,y | quality | events | measured by | register ms | merge ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    double regTotal = 0, regMax = 0, mergeTotal = 0;
    std::vector<double> regTimes;
    int registered = 0, within1 = 0, overlappingMissed = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // The clone gives the frame its own continuous pixels instead of a view with the scene's
        // row stride.
        const cv::Mat frame = scene(cv::Rect(path[i].x, path[i].y, w, h)).clone();
        const auto before = p.pathCounts();
        const auto t0 = std::chrono::steady_clock::now();
        p.registerNow(frame);
        const double reg = msSince(t0);
        const auto t1 = std::chrono::steady_clock::now();
        // Waiting here charges the canvas work to this frame's row and keeps it from overlapping
        // the next frame's registration time. The merge figure is what remains after registerNow
        // returns.
        p.stitchCanvas().waitIdle(60000);
        const double merge = msSince(t1);
        regTotal += reg;
        regTimes.push_back(reg);
        regMax = std::max(regMax, reg);
        mergeTotal += merge;
        const int tx = path[i].x - path[0].x, ty = path[i].y - path[0].y;
        // Only quality codes 1 and 2 count as registered.
        const bool ok = state.quality == 1 || state.quality == 2;
        // The counters are running totals, so a change since before shows which path this frame
        // took. The retry is tested first and wins if several counters moved.
        const auto after = p.pathCounts();
        // The first frame only becomes the reference; later frames take features or the template.
        const char* by = after.templateRetry != before.templateRetry ? "template, retried"
                         : after.templatePath != before.templatePath ? "template"
                         : after.featurePath != before.featurePath   ? "features"
                                                                     : "-";
        std::string events;
        {
            std::lock_guard<std::mutex> guard(eventLock);
            for (int e : state.events) {
                if (!events.empty())
                    events += ' ';
                events += std::to_string(e);
            }
            // Cleared under the same lock as the read, so no code is lost between them and the
            // next row starts empty.
            state.events.clear();
        }
        if (ok) {
            ++registered;
            // Both axes must be within one pixel: an error of 1,-1 counts, 2,0 does not.
            if (std::abs(state.x - tx) <= 1 && std::abs(state.y - ty) <= 1)
                ++within1;
            std::printf("| %zu | %d,%d | %d,%d | %d,%d | %d | %s | %s | %.1f | %.1f |\n", i, tx, ty, state.x, state.y,
                        state.x - tx, state.y - ty, state.quality, events.c_str(), by, reg, merge);
        } else {
            // A jump is expected to fail and is not a miss; the return frame after it does count.
            if (!path[i].noOverlap)
                ++overlappingMissed;
            // Not registered: the position shown is where the frame was reported (the last registered one).
            std::printf("| %zu%s | %d,%d | %d,%d | (not registered) | %d | %s | %s | %.1f | %.1f |\n", i,
                        path[i].noOverlap ? " (jump)" : "", tx, ty, state.x, state.y, state.quality, events.c_str(), by,
                        reg, merge);
        }
    }
    std::printf("\nRegistered %d of %zu frames, %d of them within 1 px; %d overlapping frames not registered.\n",
                registered, path.size(), within1, overlappingMissed);
    std::printf("Registration: mean %.1f ms, max %.1f ms a frame; merge: mean %.1f ms a frame (canvas thread).\n",
                regTotal / path.size(), regMax, mergeTotal / path.size());
    // Sorting loses the frame order, which is no longer needed. With 32 frames the median is entry
    // 16, the upper of the two middle ones, and the 90th percentile is entry 28, both counted from
    // zero.
    std::sort(regTimes.begin(), regTimes.end());
    std::printf("Registration median %.1f ms, 90th percentile %.1f ms.\n", regTimes[regTimes.size() / 2],
                regTimes[regTimes.size() * 9 / 10]);
    const auto counts = p.pathCounts();
    std::printf("Shift measured by features %d times, by template matching %d times (%d retried at the second coarse "
                "shift).\n",
                counts.featurePath, counts.templatePath, counts.templateRetry);
    return 0;
}
