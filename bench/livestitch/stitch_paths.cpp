// The three stage paths of the live-stitching results, registered in one run beside OpenCV's
// phase correlation of the same frames:
// - stage: a stage moving a few percent of a frame a frame along serpentine rows, a jump to an
//   unseen place and the return to an earlier place (296 frames);
// - tiles: tiles overlapping by 49 %, a jump away and the return to an earlier tile;
// - raster: raster tiles overlapping by 32-61 %, each row starting again at the left.
// For each path: frames registered, within 1 px of the true place, the largest error (drift),
// correct frames reported as lost, how soon the return is found, and the time of a frame's
// registration against one cv::phaseCorrelate of two frames (the plain registration a caller
// could chain instead: its positions are the sums of frame-to-frame shifts). One OpenCV thread.
//
//   stitch_paths [WIDTH HEIGHT [SEED]]   (default 1280 960 11)
//
// Environment: STITCH_SOFT=SIGMA blurs the scene (default 1.5, 0 for the sharp scene);
// STITCH_FRACTION=1 puts every frame at a random fraction of a pixel off the path's whole-pixel
// place (resampled), so that whole-pixel references no longer sit where the stage was;
// STITCH_TRACE=1 prints each registered frame's measured shift against its reference beside the
// true one; STITCH_VERBOSE=1 lists the frames not registered or more than 1 px off; STITCH_REFS=1 lists
// each new reference beside its true place; STITCH_SLIDE=SPEED (with STITCH_SLIDE_FRAMES=N)
// runs the emulated slide's own stage path instead and prints how far each 60-row band of the
// mosaic lies off the slide picture.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "imagepro/livestitch/kvprocessor.h"
#include "tests/livestitch/scene.h"
#include "virtual/virtual_slide.h"

namespace {

struct Last {
    int x = 0, y = 0, quality = 0;
    imagepro::CKvProcessor* processor = nullptr;
    std::mutex lock;
    std::vector<int> events;
};

void onResult(void* self, const unsigned char*, std::size_t, int, int, int, int, int, int x, int y, int quality, float,
              int, int)
{
    auto* l = static_cast<Last*>(self);
    l->processor->stitchCanvas().toRelative(x, y);
    l->x = x;
    l->y = y;
    l->quality = quality;
}

void onEvent(void* self, int code)
{
    auto* l = static_cast<Last*>(self);
    std::lock_guard<std::mutex> guard(l->lock);
    l->events.push_back(code);
}

double msSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    int frames = 0, overlapping = 0, registered = 0, within1 = 0, wrong = 0, rightButLost = 0;
    double maxError = 0;
    int lostEvents = 0, foundEvents = 0;
    bool hasReturn = false;
    int returnFoundAfter = -1;  // frames after the return until the first one registered within 1 px
    int firstLost = -1;          // first overlapping frame (after the start) not registered
    double regMedian = 0, regMax = 0;
    // OpenCV's chained phase correlation
    int cvFrames = 0;  // frames of the chain: up to the first jump away
    int cvWithin1 = 0;
    double cvMaxError = 0;
    double cvMedian = 0;
};

Figures runPath(const char* name, const cv::Mat& scene, const std::vector<stitchtest::StagePoint>& path, int w,
                int h, unsigned seed, bool verbose,
                const std::function<void(imagepro::CKvProcessor&)>& after = {})
{
    Figures f;
    Last state;
    imagepro::CKvProcessor p(w, h, 8 * w, 8 * h, 0, &onResult, &onEvent, &state, 0);
    state.processor = &p;
    p.setRandomSeed(seed);
    std::vector<double> reg;
    std::vector<double> cvTimes;
    cv::Mat prevGrey;
    cv::Point2d cvPos(0, 0);
    bool awaySeen = false;
    double lastRefX = 0, lastRefY = 0;
    int returnAt = -1;
    const bool trace = std::getenv("STITCH_TRACE") != nullptr;
    std::map<std::pair<int, int>, std::pair<double, double>> truthAt;
    const bool fraction = std::getenv("STITCH_FRACTION") != nullptr;
    double x0 = 0, y0 = 0;  // reported place -> true place
    imagepro::CKvProcessor::PathCounts lastCounts;
    for (std::size_t i = 1; i < path.size(); ++i)
        if (path[i - 1].noOverlap && !path[i].noOverlap) {
            returnAt = static_cast<int>(i);
            break;
        }
    f.hasReturn = returnAt >= 0;
    if (verbose)
        std::printf("\n%s: per frame (true, reported, quality, events) where not within 1 px or not registered\n\n",
                    name);
    for (std::size_t i = 0; i < path.size(); ++i) {
        // With STITCH_FRACTION the stage stops at fractions of a pixel too: the frame is resampled
        // (bicubic) at the path's place plus a seeded fraction on each axis.
        double fx = 0, fy = 0;
        cv::Mat frame;
        if (fraction) {
            cv::RNG rng(7919u * seed + static_cast<unsigned>(i));
            fx = rng.uniform(0.0, 1.0);
            fy = rng.uniform(0.0, 1.0);
            const cv::Matx23d move(1, 0, path[i].x + fx, 0, 1, path[i].y + fy);
            cv::warpAffine(scene, frame, move, cv::Size(w, h), cv::INTER_CUBIC | cv::WARP_INVERSE_MAP,
                           cv::BORDER_REFLECT);
        } else {
            frame = scene(cv::Rect(path[i].x, path[i].y, w, h)).clone();
        }
        stitchtest::addSensorNoise(frame, 1000u * seed + static_cast<unsigned>(i));
        const double refBeforeX = p.referenceX(), refBeforeY = p.referenceY();
        const auto t0 = std::chrono::steady_clock::now();
        p.registerNow(frame);
        const double ms = msSince(t0);
        reg.push_back(ms);
        p.stitchCanvas().waitIdle(60000);
        std::vector<int> events;
        {
            std::lock_guard<std::mutex> guard(state.lock);
            events.swap(state.events);
        }
        for (int e : events) {
            f.lostEvents += e == imagepro::StitchLost;
            f.foundEvents += e == imagepro::StitchFound;
        }

        // OpenCV: phase correlation of this frame against the previous one, chained.
        cv::Mat grey;
        cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);
        grey.convertTo(grey, CV_32F);
        if (!prevGrey.empty()) {
            const auto c0 = std::chrono::steady_clock::now();
            const cv::Point2d s = cv::phaseCorrelate(grey, prevGrey);
            cvTimes.push_back(msSince(c0));
            cvPos += s;
        }
        prevGrey = grey;
        awaySeen = awaySeen || path[i].noOverlap;

        if (i == 0) {
            x0 = path[0].x + fx;
            y0 = path[0].y + fy;
        }
        const double tx = path[i].x + fx - x0, ty = path[i].y + fy - y0;
        const bool ok = state.quality == 1 || state.quality == 2;
        const double ex = state.x - tx, ey = state.y - ty;
        const bool near = std::abs(ex) <= 1 && std::abs(ey) <= 1;
        ++f.frames;
        if (!path[i].noOverlap)
            ++f.overlapping;
        if (!path[i].noOverlap && (returnAt < 0 || static_cast<int>(i) < returnAt) && !awaySeen) {
            ++f.cvFrames;
            const double cex = static_cast<double>(std::lround(cvPos.x)) - tx;
            const double cey = static_cast<double>(std::lround(cvPos.y)) - ty;
            f.cvWithin1 += std::abs(cex) <= 1 && std::abs(cey) <= 1;
            f.cvMaxError = std::max(f.cvMaxError, std::hypot(cvPos.x - tx, cvPos.y - ty));
        }
        if (ok) {
            ++f.registered;
            if (near)
                ++f.within1;
            else
                ++f.wrong;
            f.maxError = std::max(f.maxError, std::hypot(ex, ey));
        } else if (!path[i].noOverlap && near && i > 0) {
            ++f.rightButLost;
        }
        if (!ok && !path[i].noOverlap && f.firstLost < 0 && i > 0)
            f.firstLost = static_cast<int>(i);
        if (returnAt >= 0 && static_cast<int>(i) >= returnAt && f.returnFoundAfter < 0 && ok && near)
            f.returnFoundAfter = static_cast<int>(i) - returnAt;
        if (trace && ok) {
            // The measured shift against the reference beside the true one: the error of this one
            // measurement, and the error the reference's own place carries.
            const auto counts = p.pathCounts();
            const char* how = counts.relocated != lastCounts.relocated     ? "relocated"
                              : counts.templatePath != lastCounts.templatePath ? "template"
                                                                               : "features";
            const bool moved = counts.relocated != lastCounts.relocated;
            const double rx = moved ? p.referenceX() : refBeforeX, ry = moved ? p.referenceY() : refBeforeY;
            const auto r =
                truthAt.find({static_cast<int>(std::lround(rx + 0.05)), static_cast<int>(std::lround(ry + 0.05))});
            if (r != truthAt.end())
                std::printf("  trace %zu %s: pos %.2f,%.2f truth %.2f,%.2f; reference %.2f,%.2f (off %.2f,%.2f); "
                            "measurement off %.2f,%.2f\n",
                            i, how, p.positionX(), p.positionY(), tx, ty, rx, ry, rx - r->second.first,
                            ry - r->second.second, (p.positionX() - rx) - (tx - r->second.first),
                            (p.positionY() - ry) - (ty - r->second.second));
        }
        lastCounts = p.pathCounts();
        if (ok)
            truthAt[{state.x, state.y}] = {tx, ty};
        if (std::getenv("STITCH_REFS") && (p.referenceX() != lastRefX || p.referenceY() != lastRefY)) {
            std::printf("  %zu: new reference at %.1f,%.1f, frame truth %.1f,%.1f\n", i, p.referenceX(), p.referenceY(), tx,
                        ty);
            lastRefX = p.referenceX();
            lastRefY = p.referenceY();
        }
        if (verbose && (!ok || !near)) {
            std::string ev;
            for (int e : events)
                ev += (ev.empty() ? "" : " ") + std::to_string(e);
            std::printf("  %zu%s: true %.1f,%.1f reported %d,%d quality %d events [%s] %.1f ms (reference at %.1f,%.1f)\n",
                        i, path[i].noOverlap ? " (away)" : "", tx, ty, state.x, state.y, state.quality, ev.c_str(), ms,
                        p.referenceX(), p.referenceY());
        }
    }
    if (after)
        after(p);
    f.regMedian = median(reg);
    f.regMax = *std::max_element(reg.begin(), reg.end());
    f.cvMedian = median(cvTimes);
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    const int w = argc > 2 ? std::atoi(argv[1]) : 1280;
    const int h = argc > 2 ? std::atoi(argv[2]) : 960;
    const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 11;
    const bool verbose = std::getenv("STITCH_VERBOSE") != nullptr;
    cv::setNumThreads(1);
    if (const char* speed = std::getenv("STITCH_SLIDE")) {
        // The emulated slide's stage path (720 x 540 frames over the build's slide picture).
        const std::vector<uint8_t> rgb = qv::virt::MakeSlidePicture(2048, 1536, 1);
        const cv::Mat picture(1536, 2048, CV_8UC3, const_cast<uint8_t*>(rgb.data()));
        qv::virt::SlideConfig config;
        config.pathSpeed = std::atof(speed);
        qv::virt::Slide slide(rgb, 2048, 1536, config);
        std::vector<stitchtest::StagePoint> path;
        const int frames = std::getenv("STITCH_SLIDE_FRAMES") ? std::atoi(std::getenv("STITCH_SLIDE_FRAMES")) : 1700;
        for (int n = 0; n < frames; ++n) {
            int32_t x, y;
            slide.stageAt(n, 720, 540, &x, &y);
            path.push_back({x, y, false});
        }
        const Figures f = runPath("slide", picture, path, 720, 540, seed, verbose, [&](imagepro::CKvProcessor& p) {
            p.stitchCanvas().waitIdle(60000);
            const cv::Mat mosaic = p.stitchCanvas().snapshot();
            const cv::Mat cover = p.stitchCanvas().coverageSnapshot();
            // Canvas position of the slide's corner: the first frame sits at the canvas centre.
            const int ox = mosaic.cols / 2 - path[0].x + p.stitchCanvas().shiftLeft();
            const int oy = mosaic.rows / 2 - path[0].y + p.stitchCanvas().shiftTop();
            for (int y = 0; y + 60 <= picture.rows; y += 60) {
                const cv::Rect band(0, y, picture.cols, 60);
                const cv::Rect inCanvas(ox, oy + y, picture.cols, 60);
                if ((inCanvas & cv::Rect(0, 0, mosaic.cols, mosaic.rows)) != inCanvas)
                    continue;
                if (cv::countNonZero(cover(inCanvas)) < inCanvas.area() * 0.9)
                    continue;
                cv::Mat a, b;
                cv::cvtColor(picture(band), a, cv::COLOR_RGB2GRAY);
                cv::cvtColor(mosaic(inCanvas), b, cv::COLOR_RGB2GRAY);
                a.convertTo(a, CV_32F);
                b.convertTo(b, CV_32F);
                const cv::Point2d s = cv::phaseCorrelate(a, b);
                std::printf("slide rows %d-%d: mosaic off by %.1f, %.1f px\n", y, y + 59, s.x, s.y);
            }
        });
        std::printf("slide: %d frames, %d registered, %d within 1 px, largest error %.1f\n", f.frames, f.registered,
                    f.within1, f.maxError);
        return 0;
    }
    const std::string loadBefore = loadAverage();
    cv::Mat scene = stitchtest::makeScene(5 * w, 5 * h, seed);
    // Slightly soft optics (sigma 1.5 px; STITCH_SOFT=0 for the sharp scene): shifts are then
    // measured to a fraction of a pixel, and fractions that add up show as drift.
    const double soft = std::getenv("STITCH_SOFT") ? std::atof(std::getenv("STITCH_SOFT")) : 1.5;
    if (soft > 0)
        cv::GaussianBlur(scene, scene, cv::Size(0, 0), soft);

    struct Named {
        const char* name;
        std::vector<stitchtest::StagePoint> path;
    };
    const Named paths[] = {
        {"stage", stitchtest::makeStagePath(scene.cols, scene.rows, w, h, 296, 250, 22, 120, seed)},
        {"tiles", stitchtest::makeTilePath(scene.cols, scene.rows, w, h, 7, 3, 0.49, 9, 2, 4)},
        {"raster", stitchtest::makeRasterPath(scene.cols, scene.rows, w, h, 6, 4, 0.32, 0.61, seed)},
    };
    std::vector<Figures> results;
    for (const Named& n : paths)
        results.push_back(runPath(n.name, scene, n.path, w, h, seed, verbose));
    const std::string loadAfter = loadAverage();

    std::printf("\nFrames of %d x %d, scene blurred by sigma %.1f, sensor noise sigma 3, seed %u, load average (1 min) "
                "%s before and %s after the run.\n\n",
                w, h, soft, seed, loadBefore.c_str(), loadAfter.c_str());
    std::printf("| path | frames (overlapping) | registered | within 1 px | largest error px | right but "
                "reported lost | lost / found events | first overlapping frame not registered | return found "
                "after | OpenCV chained, up to the jump: within 1 px | OpenCV largest error px | register median ms | slowest ms | "
                "phaseCorrelate median ms | ratio |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (std::size_t k = 0; k < results.size(); ++k) {
        const Figures& f = results[k];
        std::printf("| %s | %d (%d) | %d | %d | %.1f | %d | %d / %d | %s | %s | %d of %d | %.1f | %.2f | %.1f | %.2f | "
                    "%.2f |\n",
                    paths[k].name, f.frames, f.overlapping, f.registered, f.within1, f.maxError, f.rightButLost,
                    f.lostEvents, f.foundEvents, f.firstLost < 0 ? "none" : std::to_string(f.firstLost).c_str(),
                    f.hasReturn ? (f.returnFoundAfter < 0 ? "never" : (std::to_string(f.returnFoundAfter) + " frames").c_str())
                                : "(no jump)",
                    f.cvWithin1, f.cvFrames, f.cvMaxError, f.regMedian, f.regMax, f.cvMedian, f.regMedian / f.cvMedian);
    }
    return 0;
}
