// qvstitch: feeds a list of image files through live stitching (registration and canvas), one
// frame at a time, prints one CSV line per frame (position, quality code, events) and writes the
// stitched area of the final mosaic.
//
//   qvstitch [--seed N] [--threads N] [--canvas-factor N] [--out FILE] [--list FILE] IMAGE...
//
// Every picture file and the output are checked before the work starts. Each frame is
// registered and merged before the next one is pushed, so the output depends only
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
#include "tools/common/cli.h"
#include "tools/common/image_files.h"

namespace {

// Pictures are read on the main thread and pushed into a CKvProcessor, whose two callbacks leave
// their findings in a Collector that the loop polls and prints. Each frame goes through the same
// cycle: pause the canvas, push, wait for the result callback, resume the canvas, wait until it is
// idle, print one row. The processor is built from the first picture that decodes. After the last
// frame the processor is stopped and the canvas drained before the mosaic is copied out. Each of
// these waits is given the limit below, in milliseconds.
constexpr int kWaitMs = 120000;

// Mailbox between the callbacks and main. The lock guards every field except `processor`, which is
// set before start() and not changed afterwards. Results overwrite each other, while events pile
// up until a row is printed.
struct Collector {
    std::mutex lock;
    // Not owned. It must be set before start(), because onResult dereferences it without a check.
    imagepro::CKvProcessor* processor = nullptr;
    bool haveResult = false;
    int x = 0, y = 0, relX = 0, relY = 0, quality = 0, updated = 0, sizeChanged = 0;
    float sharpness = 0;
    std::string events;

    // Stores both forms of the position: x and y as received, and a copy that toRelative rewrites
    // in place. The conversion comes before the lock is taken, so the canvas is not called with
    // the lock held.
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
        // The separator is a semicolon so that several codes stay within one CSV field: 3 followed
        // by 7 gives "3;7".
        if (!c->events.empty())
            c->events += ';';
        c->events += std::to_string(code);
    }
};

const char kHelp[] =
    "usage: qvstitch [--seed N] [--threads N] [--canvas-factor N] [--out FILE] [--list FILE] IMAGE...\n"
    "Registers a sequence of picture files into a mosaic, one frame at a time, and prints each\n"
    "frame's place, quality and events as CSV on standard output.\n"
    "\n"
    "  --seed N           fixed seed of the shift estimator, 0 to 18446744073709551615\n"
    "                     (default: the clock)\n"
    "  --threads N        OpenCV worker threads, 0 to 256 (default: OpenCV's choice)\n"
    "  --canvas-factor N  initial canvas size in frame sizes, 1 to 64 (default 8)\n"
    "  --out FILE         write the stitched area of the mosaic to FILE; the extension names\n"
    "                     its format (png, jpg, tif, bmp, ppm, ...)\n"
    "  --list FILE        read picture file names from FILE, one a line\n"
    "  -h, --help         this text\n"
    "  --version          the program's version\n"
    "\n"
    "Every picture file and the output are checked before the work starts. A picture of\n"
    "another size than the first is skipped with a message. On a terminal, standard error\n"
    "shows the frame being stitched.\n"
    "Exit status: 0 done, 1 a file could not be read or written or a frame was skipped,\n"
    "2 usage error.\n";

// Accepts decimal digits alone and leaves `out` untouched on failure.
bool parseSeed(const char* text, std::uint64_t& out)
{
    // strtoull itself would skip leading blanks and accept a sign, turning "-1" into the largest
    // value, so the first character has to be a digit.
    if (!text || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // errno catches a number above 64 bits, and a character left at `end` catches trailing text
    // such as "12x".
    if (errno || !end || *end)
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
        // A quote inside a quoted field is doubled: a"b,c becomes "a""b,c".
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

}  // namespace

int main(int argc, char** argv)
{
    qvtool::Cli cli("qvstitch", kHelp);
    qvtool::QuietOpenCv();
    // Stays empty without --seed, which keeps "no seed given" apart from an explicit seed of 0.
    std::optional<std::uint64_t> seed;
    long canvasFactor = 8;
    std::string outPath;
    // Holds names in command-line order, with a list's entries placed where --list stands: `a.png
    // --list l b.png` gives a.png, the names from l, then b.png.
    std::vector<std::string> files;
    qvtool::Args args(cli, argc, argv);
    while (args.next()) {
        if (args.option(nullptr, "--seed")) {
            std::uint64_t s = 0;
            const char* v = args.value();
            if (!parseSeed(v, s))
                cli.usageError("--seed: '%s' is not a whole number from 0 to 18446744073709551615", v);
            seed = s;
        } else if (args.option(nullptr, "--threads")) {
            cv::setNumThreads(static_cast<int>(args.number(0, 256)));
        } else if (args.option(nullptr, "--canvas-factor")) {
            canvasFactor = args.number(1, 64);
        } else if (args.option(nullptr, "--out")) {
            outPath = args.value();
        } else if (args.option(nullptr, "--list")) {
            const char* listPath = args.value();
            std::ifstream list(listPath);
            if (!list)
                cli.fail("cannot read the list file '%s': %s", listPath, std::strerror(errno));
            std::string line;
            while (std::getline(list, line)) {
                // getline removes just the line feed, so a list with CR LF line ends would
                // otherwise leave a carriage return in each name. Blank lines are passed over.
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (!line.empty())
                    files.push_back(line);
            }
        } else if (args.operand()) {
            files.push_back(args.text());
        } else {
            args.unknown();
        }
    }
    if (files.empty())
        cli.usageError("no picture file");
    if (!outPath.empty())
        qvtool::CheckOutputPicture(cli, outPath);
    for (const std::string& file : files) {
        const std::string why = qvtool::CheckInputPicture(file);
        if (!why.empty())
            cli.fail("cannot read the image '%s': %s", file.c_str(), why.c_str());
    }

    // The first readable image fixes the frame size; images are read one at a time.
    Collector collector;
    // Declared after `collector` so that it is destroyed first: the callbacks hold a pointer to
    // the collector.
    std::unique_ptr<imagepro::CKvProcessor> processor;
    int frameWidth = 0;
    int frameHeight = 0;
    bool skipped = false;
    std::printf("frame,file,x,y,canvas_x,canvas_y,quality,sharpness,updated,size_changed,events\n");
    qvtool::Progress progress;
    for (std::size_t i = 0; i < files.size(); ++i) {
        progress.show("stitching frame %zu of %zu", i + 1, files.size());
        cv::Mat bgr = qvtool::ReadPicture(files[i], cv::IMREAD_COLOR);
        // A file that passed the earlier check can still fail to decode. It gets no row, but the
        // frame column keeps counting input positions, so the numbers show a gap.
        if (bgr.empty()) {
            cli.warn("cannot read the image '%s': the picture could not be decoded", files[i].c_str());
            skipped = true;
            continue;
        }
        if (!processor) {
            frameWidth = bgr.cols;
            frameHeight = bgr.rows;
            // The canvas is sized in whole frames: 640x480 with the default factor 8 gives
            // 5120x3840.
            processor = std::make_unique<imagepro::CKvProcessor>(
                frameWidth, frameHeight, static_cast<int>(canvasFactor) * frameWidth,
                static_cast<int>(canvasFactor) * frameHeight, 0, &Collector::onResult, &Collector::onEvent, &collector,
                imagepro::FrameRgb8);
            collector.processor = processor.get();
            processor->setRandomSeed(seed);
            processor->start();
        }
        if (bgr.cols != frameWidth || bgr.rows != frameHeight) {
            cli.warn("'%s' is %dx%d, not %dx%d like the first image: skipped", files[i].c_str(), bgr.cols, bgr.rows,
                     frameWidth, frameHeight);
            skipped = true;
            continue;
        }
        cv::Mat f;
        cv::cvtColor(bgr, f, cv::COLOR_BGR2RGB);  // the worker takes red first
        {
            // Cleared before the push: clearing it later could wipe out this frame's result, and
            // not clearing it would let the previous one pass for it.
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
                    // The guard lives in its own block so that the lock is free during the sleep
                    // and onResult can get in.
                    std::lock_guard<std::mutex> guard(collector.lock);
                    if (collector.haveResult)
                        break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // Done for a frame that was not taken as well, or the canvas would stay paused.
        processor->stitchCanvas().setPaused(false);
        processor->stitchCanvas().waitIdle(kWaitMs);
        // Held to the end of the iteration, so no callback can change the fields between printing
        // the row and clearing the events.
        std::lock_guard<std::mutex> guard(collector.lock);
        if (taken && collector.haveResult) {
            std::printf("%zu,%s,%d,%d,%d,%d,%d,%.4f,%d,%d,%s\n", i, csvField(files[i]).c_str(), collector.relX,
                        collector.relY, collector.x, collector.y, collector.quality, collector.sharpness,
                        collector.updated, collector.sizeChanged, collector.events.c_str());
        } else {
            // Eight empty fields keep the events in the eleventh column, as in a full row.
            std::printf("%zu,%s,,,,,,,,,%s\n", i, csvField(files[i]).c_str(), collector.events.c_str());
        }
        collector.events.clear();
    }
    progress.done();
    if (!processor)
        cli.fail("no readable image");
    // Registration stops first and the canvas is waited for second, so that the last frame's merge
    // can reach the mosaic before it is read.
    processor->stop();
    processor->stitchCanvas().waitIdle(kWaitMs);

    // A skipped picture changes the exit status but does not prevent the mosaic from being
    // written.
    int status = skipped ? 1 : 0;
    if (!outPath.empty()) {
        int x = 0, y = 0, w = 0, h = 0;
        processor->getCanvasRect(x, y, w, h);
        // Rows of 24-bit pixels are padded to a multiple of four bytes: w = 5 needs 15 bytes and
        // gets (120 + 31) / 32 * 4 = 16.
        const std::size_t pitch = (static_cast<std::size_t>(w) * 24 + 31) / 32 * 4;
        std::vector<unsigned char> picture(pitch * static_cast<std::size_t>(h));
        if (w <= 0 || h <= 0 || !processor->stitchCanvas().copyRegion(picture.data(), w, h, x, y, w, h))
            cli.fail("the mosaic could not be copied");
        cv::Mat bgr;
        // The inner Mat only wraps `picture`, so it needs the pitch to step over the row padding.
        // The conversion restores the blue-first order that OpenCV's image writers expect.
        cv::cvtColor(cv::Mat(h, w, CV_8UC3, picture.data(), pitch), bgr, cv::COLOR_RGB2BGR);
        const std::string why = qvtool::WritePicture(outPath, bgr);
        if (!why.empty())
            cli.fail("cannot write '%s': %s", outPath.c_str(), why.c_str());
    }
    return cli.finish(status);
}
