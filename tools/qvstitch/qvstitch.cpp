// qvstitch: feeds a list of image files through live stitching (registration and canvas), one
// frame at a time, prints one CSV line per frame (position, quality code, events) and writes the
// stitched area of the final mosaic.
//
//   qvstitch [--seed N] [--threads N] [--canvas-factor N] [--out FILE] [--list FILE] IMAGE...
//
// Each frame is registered and merged before the next one is pushed, so the output depends only
// on the input and the seed (without --seed the shift estimator is seeded from the clock, as in
// the live application).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <chrono>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imagepro/frameconv.h"
#include "imagepro/livestitch/kvprocessor.h"

namespace {

constexpr int kWaitMs = 120000;

struct Collector {
    std::mutex lock;
    imagepro::CKvProcessor* processor = nullptr;
    bool haveResult = false;
    int x = 0, y = 0, relX = 0, relY = 0, quality = 0, updated = 0, sizeChanged = 0;
    float sharpness = 0;
    std::string events;

    static void onResult(void* self, const unsigned char*, std::size_t, int, int, int, int, int, int x, int y,
                         int quality, float sharpness, int updated, int sizeChanged)
    {
        auto* c = static_cast<Collector*>(self);
        int rx = x, ry = y;
        c->processor->stitchCanvas().toRelative(rx, ry);
        std::lock_guard<std::mutex> guard(c->lock);
        c->haveResult = true;
        c->x = x;
        c->y = y;
        c->relX = rx;
        c->relY = ry;
        c->quality = quality;
        c->sharpness = sharpness;
        c->updated = updated;
        c->sizeChanged = sizeChanged;
    }
    static void onEvent(void* self, int code)
    {
        auto* c = static_cast<Collector*>(self);
        std::lock_guard<std::mutex> guard(c->lock);
        if (!c->events.empty())
            c->events += ';';
        c->events += std::to_string(code);
    }
};

void usage()
{
    std::fputs("usage: qvstitch [--seed N] [--threads N] [--canvas-factor N] [--out FILE] [--list FILE] IMAGE...\n"
               "  --seed N           fixed seed of the shift estimator (default: the clock)\n"
               "  --threads N        OpenCV worker threads (default: OpenCV's choice)\n"
               "  --canvas-factor N  initial canvas size in frame sizes (default 8)\n"
               "  --out FILE         write the stitched area of the mosaic to FILE\n"
               "  --list FILE        read image file names from FILE, one a line\n",
               stderr);
}

bool parseInt(const char* text, long min, long max, long& out)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno || !end || *end || end == text || value < min || value > max)
        return false;
    out = value;
    return true;
}

bool parseSeed(const char* text, std::uint64_t& out)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno || !end || *end || end == text || text[0] == '-')
        return false;
    out = value;
    return true;
}

// CSV field: quoted when it holds a comma, a quote or a line break.
std::string csvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

}  // namespace

int main(int argc, char** argv)
{
    std::optional<std::uint64_t> seed;
    long canvasFactor = 8;
    std::string outPath;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qvstitch: %s needs a value\n", name);
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--seed") {
            std::uint64_t s = 0;
            if (!parseSeed(value("--seed"), s)) {
                std::fputs("qvstitch: --seed takes a non-negative whole number\n", stderr);
                return 2;
            }
            seed = s;
        } else if (arg == "--threads") {
            long n = 0;
            if (!parseInt(value("--threads"), 0, 256, n)) {
                std::fputs("qvstitch: --threads takes a number from 0 to 256\n", stderr);
                return 2;
            }
            cv::setNumThreads(static_cast<int>(n));
        } else if (arg == "--canvas-factor") {
            if (!parseInt(value("--canvas-factor"), 1, 64, canvasFactor)) {
                std::fputs("qvstitch: --canvas-factor takes a number from 1 to 64\n", stderr);
                return 2;
            }
        } else if (arg == "--out") {
            outPath = value("--out");
        } else if (arg == "--list") {
            const char* listPath = value("--list");
            std::ifstream list(listPath);
            if (!list) {
                std::fprintf(stderr, "qvstitch: cannot read the list file '%s'\n", listPath);
                return 2;
            }
            std::string line;
            while (std::getline(list, line)) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (!line.empty())
                    files.push_back(line);
            }
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            std::fprintf(stderr, "qvstitch: unknown option '%s'\n", arg.c_str());
            usage();
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        usage();
        return 2;
    }

    // The first readable image fixes the frame size; images are read one at a time.
    Collector collector;
    std::unique_ptr<imagepro::CKvProcessor> processor;
    int frameWidth = 0;
    int frameHeight = 0;
    bool skipped = false;
    std::printf("frame,file,x,y,canvas_x,canvas_y,quality,sharpness,updated,size_changed,events\n");
    for (std::size_t i = 0; i < files.size(); ++i) {
        cv::Mat bgr = cv::imread(files[i], cv::IMREAD_COLOR);
        if (bgr.empty()) {
            std::fprintf(stderr, "qvstitch: cannot read the image '%s'\n", files[i].c_str());
            skipped = true;
            continue;
        }
        if (!processor) {
            frameWidth = bgr.cols;
            frameHeight = bgr.rows;
            processor = std::make_unique<imagepro::CKvProcessor>(
                frameWidth, frameHeight, static_cast<int>(canvasFactor) * frameWidth,
                static_cast<int>(canvasFactor) * frameHeight, 0, &Collector::onResult, &Collector::onEvent, &collector,
                imagepro::FrameRgb8);
            collector.processor = processor.get();
            processor->setRandomSeed(seed);
            processor->start();
        }
        if (bgr.cols != frameWidth || bgr.rows != frameHeight) {
            std::fprintf(stderr, "qvstitch: '%s' is %dx%d, not %dx%d like the first image: skipped\n",
                         files[i].c_str(), bgr.cols, bgr.rows, frameWidth, frameHeight);
            skipped = true;
            continue;
        }
        cv::Mat f;
        cv::cvtColor(bgr, f, cv::COLOR_BGR2RGB);  // the worker takes red first
        {
            std::lock_guard<std::mutex> guard(collector.lock);
            collector.haveResult = false;
        }
        // The canvas merges on its own thread and reports into the next result. Holding it while
        // this frame is registered, then letting it finish, keeps every line the same from run to
        // run: a merge always shows up in the result of the frame after it.
        processor->stitchCanvas().setPaused(true);
        const bool taken = processor->pushFrameAndWait(f.data, f.cols, f.rows, 24, f.step[0], kWaitMs);
        if (taken) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
            while (std::chrono::steady_clock::now() < deadline) {
                {
                    std::lock_guard<std::mutex> guard(collector.lock);
                    if (collector.haveResult)
                        break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        processor->stitchCanvas().setPaused(false);
        processor->stitchCanvas().waitIdle(kWaitMs);
        std::lock_guard<std::mutex> guard(collector.lock);
        if (taken && collector.haveResult) {
            std::printf("%zu,%s,%d,%d,%d,%d,%d,%.4f,%d,%d,%s\n", i, csvField(files[i]).c_str(), collector.relX,
                        collector.relY, collector.x, collector.y, collector.quality, collector.sharpness,
                        collector.updated, collector.sizeChanged, collector.events.c_str());
        } else {
            std::printf("%zu,%s,,,,,,,,,%s\n", i, csvField(files[i]).c_str(), collector.events.c_str());
        }
        collector.events.clear();
    }
    if (!processor) {
        std::fputs("qvstitch: no readable image\n", stderr);
        return 1;
    }
    processor->stop();
    processor->stitchCanvas().waitIdle(kWaitMs);

    int status = skipped ? 1 : 0;
    if (!outPath.empty()) {
        int x = 0, y = 0, w = 0, h = 0;
        processor->getCanvasRect(x, y, w, h);
        const std::size_t pitch = (static_cast<std::size_t>(w) * 24 + 31) / 32 * 4;
        std::vector<unsigned char> picture(pitch * static_cast<std::size_t>(h));
        if (w <= 0 || h <= 0 || !processor->stitchCanvas().copyRegion(picture.data(), w, h, x, y, w, h)) {
            std::fputs("qvstitch: the mosaic could not be copied\n", stderr);
            return 1;
        }
        cv::Mat bgr;
        cv::cvtColor(cv::Mat(h, w, CV_8UC3, picture.data(), pitch), bgr, cv::COLOR_RGB2BGR);
        try {
            if (!cv::imwrite(outPath, bgr)) {
                std::fprintf(stderr, "qvstitch: cannot write '%s'\n", outPath.c_str());
                status = 1;
            }
        } catch (const cv::Exception&) {
            std::fprintf(stderr, "qvstitch: cannot write '%s' (unknown image format?)\n", outPath.c_str());
            status = 1;
        }
    }
    return status;
}
