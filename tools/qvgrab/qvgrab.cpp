// qvgrab: loads libquendelvis.so from its own folder, opens a camera (the first one, or the one
// named by index, identifier or model code), starts it in pull mode with an event callback,
// pulls N frames as 24-bit colour (or 8-bit grey), writes them upright and in red-green-blue
// order as PNG (default, with the tool's own fast encoder) or PPM/PGM files on writer threads,
// and reports each file, a status line on a terminal, and a summary with the camera's delivered
// rate. Ctrl-C stops the camera and finishes the files already pulled.
//
//   qvgrab [-n FRAMES] [-r RESOLUTION] [-o FOLDER] [--ppm] [--force] [CAMERA]
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf.h"
#include "sdk/include/quendelvis.h"
#include "sdk/include/quendelvis_model.h"
#include "tools/common/camera_library.h"
#include "tools/common/cli.h"
#include "tools/common/stop_signal.h"
#include "tools/qvgrab/png_encoder.h"

namespace {

// Events of the camera, counted for the main thread: frames delivered (with the times of the
// first and the latest), frames not yet pulled, and the end of the stream.
struct Events {
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<unsigned> images{0};
    unsigned pending = 0;
    unsigned ended = 0;  // EVENT_ERROR or EVENT_DISCONNECTED
    std::chrono::steady_clock::time_point first, last;
} g_events;

void OnEvent(unsigned event, void*)
{
    {
        std::lock_guard<std::mutex> g(g_events.mu);
        if (event == EVENT_IMAGE) {
            const auto now = std::chrono::steady_clock::now();
            if (g_events.images.load() == 0)
                g_events.first = now;
            g_events.last = now;
            ++g_events.images;
            ++g_events.pending;
        } else if (event == EVENT_ERROR || event == EVENT_DISCONNECTED) {
            ++g_events.ended;
        }
    }
    g_events.cv.notify_all();
}

// ---- Files. A frame is written as the library delivered it (packed rows, bottom-up or
// top-down, blue-green-red or red-green-blue): the writer puts it upright and in red-green-blue
// order while it writes, so no copy of the frame is made.

struct Layout {
    uint32_t width = 0, height = 0;
    int channels = 3;
    bool bottomUp = true;  // the first row is the picture's bottom row
    bool bgr = true;
    size_t row() const { return size_t{width} * channels; }
    // The frame row that holds picture row y (0 = top).
    const uint8_t* pictureRow(const uint8_t* frame, uint32_t y) const
    {
        return frame + row() * (bottomUp ? height - 1 - y : y);
    }
};

// Writes `size` bytes as the file `path`: a new file, or with `force` over an old one. Empty on
// success, else the system's reason; a file left part-written is removed.
std::string WriteFile(const std::string& path, const uint8_t* data, size_t size, bool force)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (force ? O_TRUNC : O_EXCL), 0666);
    if (fd < 0)
        return std::strerror(errno);
    int error = 0;
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && !error)
        error = errno;
    if (error) {
        ::unlink(path.c_str());
        return std::strerror(error);
    }
    return {};
}

// A PPM (colour) or PGM (grey) file, upright and red first, built in `file`.
void EncodePnm(const uint8_t* frame, const Layout& l, std::vector<uint8_t>& file)
{
    char header[64];
    const int n = std::snprintf(header, sizeof header, "P%d\n%u %u\n255\n", l.channels == 1 ? 5 : 6, l.width, l.height);
    const size_t size = static_cast<size_t>(n) + l.row() * l.height;
    if (file.size() != size)
        file.resize(size);
    std::memcpy(file.data(), header, static_cast<size_t>(n));
    uint8_t* d = file.data() + n;
    for (uint32_t y = 0; y < l.height; ++y, d += l.row()) {
        const uint8_t* s = l.pictureRow(frame, y);
        if (l.channels == 3 && l.bgr) {
            for (uint32_t x = 0; x < l.width; ++x) {
                d[3 * x] = s[3 * x + 2];
                d[3 * x + 1] = s[3 * x + 1];
                d[3 * x + 2] = s[3 * x];
            }
        } else {
            std::memcpy(d, s, l.row());
        }
    }
}

// Room for a file's line: the longest path and the frame's size and number.
constexpr size_t kLineRoom = PATH_MAX + 96;

// Writes frames on threads of its own, so that pulling keeps up with the camera. Frames wait in
// a fixed set of buffers; when all are waiting, take() blocks until a writer frees one.
class Writer {
public:
    Writer(bool pnm, bool force, int threads) : pnm_(pnm), force_(force)
    {
        for (auto& slot : slots_)
            free_.push_back(&slot);
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { run(); });
    }
    ~Writer() { finish(); }

    struct Slot {
        std::vector<uint8_t> frame;
        Layout layout;
        std::string path;
        char line[kLineRoom];  // printed once the file is written, in the order the frames came
        uint64_t lineIndex = 0;
    };
    Slot* take()
    {
        std::unique_lock<std::mutex> g(mu_);
        cv_.wait(g, [this] { return !free_.empty() && lineCount_ < kLines; });
        Slot* s = free_.back();
        free_.pop_back();
        return s;
    }
    void put(Slot* s)
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!s->path.empty()) {
                Line& l = lines_[(firstLine_ + lineCount_) % kLines];
                std::memcpy(l.text, s->line, sizeof l.text);
                l.state = Line::kWaiting;
                s->lineIndex = firstLine_ + lineCount_;
                ++lineCount_;
            }
            queue_.push_back(s);
        }
        cv_.notify_all();
    }
    // The first failure ("path: reason"), empty while every file could be written.
    std::string failed()
    {
        std::lock_guard<std::mutex> g(mu_);
        return failed_;
    }
    unsigned written()
    {
        std::lock_guard<std::mutex> g(mu_);
        return written_;
    }
    // Writes what waits and ends the threads.
    void finish()
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            done_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_)
            if (t.joinable())
                t.join();
    }

private:
    void run()
    {
        qvgrab::PngEncoder png;
        std::vector<uint8_t> pnm;
        for (;;) {
            Slot* s;
            {
                std::unique_lock<std::mutex> g(mu_);
                cv_.wait(g, [this] { return !queue_.empty() || done_; });
                if (queue_.empty())
                    return;
                s = queue_.front();
                queue_.pop_front();
            }
            std::string why;
            if (!s->path.empty()) {
                const Layout& l = s->layout;
                const uint8_t* frame = s->frame.data();
                if (pnm_) {
                    EncodePnm(frame, l, pnm);
                    why = WriteFile(s->path, pnm.data(), pnm.size(), force_);
                } else {
                    png.encode(l.width, l.height, l.channels, l.bgr, [&](uint32_t y) { return l.pictureRow(frame, y); });
                    why = WriteFile(s->path, png.data(), png.size(), force_);
                }
            }
            {
                std::lock_guard<std::mutex> g(mu_);
                if (!why.empty() && failed_.empty())
                    failed_ = "cannot write '" + s->path + "': " + why;
                if (!s->path.empty()) {
                    if (why.empty())
                        ++written_;
                    lines_[s->lineIndex % kLines].state = why.empty() ? Line::kWritten : Line::kFailed;
                    // The lines of the files written so far, in frame order: a line names a
                    // file only once it is complete.
                    while (lineCount_ && lines_[firstLine_ % kLines].state != Line::kWaiting) {
                        const Line& l = lines_[firstLine_ % kLines];
                        if (l.state == Line::kWritten) {
                            if (stdoutTerminal_)
                                qvtool::detail::closeProgress();  // the status line gives way
                            std::fputs(l.text, stdout);
                        }
                        ++firstLine_;
                        --lineCount_;
                    }
                }
                free_.push_back(s);
            }
            cv_.notify_all();
        }
    }

    struct Line {
        enum State { kWaiting, kWritten, kFailed };
        char text[kLineRoom];
        State state = kWaiting;
    };
    static constexpr size_t kSlots = 16;
    static constexpr size_t kLines = 4 * kSlots;  // lines of written files behind a slow one

    const bool stdoutTerminal_ = isatty(STDOUT_FILENO) == 1;

    const bool pnm_;
    const bool force_;
    Slot slots_[kSlots];
    Line lines_[kLines];
    uint64_t firstLine_ = 0;
    size_t lineCount_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Slot*> free_;
    std::deque<Slot*> queue_;
    std::string failed_;
    unsigned written_ = 0;
    bool done_ = false;
    std::vector<std::thread> threads_;
};

// The frame number that the emulated cameras draw into the top eight rows of their upright
// picture: 32 cells of 8 pixels, bit 0 leftmost, a bright cell for a set bit. -1 when the
// picture is too small.
long long PictureNumber(const uint8_t* frame, const Layout& l)
{
    constexpr uint32_t kCell = 8;
    if (l.width < 32 * kCell || l.height < kCell)
        return -1;
    const uint8_t* row = l.pictureRow(frame, 4);
    uint32_t n = 0;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        const uint8_t* p = row + size_t{bit * kCell + 4} * l.channels;
        unsigned sum = 0;
        for (int c = 0; c < l.channels; ++c)
            sum += p[c];
        if (sum / l.channels > 128)
            n |= 1u << bit;
    }
    return n;
}

const char kHelp[] =
    "usage: qvgrab [-n FRAMES] [-r RESOLUTION] [-o FOLDER] [--ppm] [--force] [CAMERA]\n"
    "Streams a camera and writes its frames upright, red first, as numbered files\n"
    "FOLDER/frame-NNN.png (or .ppm, grey cameras .pgm), one line each on standard output.\n"
    "\n"
    "  CAMERA         the camera's index in qvlist's list (0, 1, ...), its identifier or its\n"
    "                 model code (the first camera of that model); default: the first camera\n"
    "  -n FRAMES      frames to write, 1 to 100000 (default 10)\n"
    "  -r RESOLUTION  the camera's resolution index, 0 to 15 (default 0, the largest; see qvopen)\n"
    "  -o FOLDER      an existing folder for the files (default: the current folder)\n"
    "  --ppm          write PPM/PGM files instead of PNG\n"
    "  --force        overwrite files of the same names (never done without it)\n"
    "  -h, --help     this text\n"
    "  --version      the program's version\n"
    "\n"
    "Files are numbered from 0 with as many digits as the last number needs (at least three).\n"
    "On a terminal a status line on standard error shows, once a second, the frames written,\n"
    "the camera's delivered rate, and the frames dropped and failed. Ctrl-C (or SIGTERM) stops\n"
    "the camera, finishes the files being written and prints the summary; a second one ends\n"
    "at once. GigE cameras are searched on the adapters QUENDELVIS_GIGE_ADAPTERS names.\n"
    "Exit status: 0 all frames written, 1 a failure (camera, file), 2 usage error,\n"
    "130 or 143 stopped by SIGINT or SIGTERM.\n";

// The processors this process may run on.
int Processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv)
{
    qvtool::Cli cli("qvgrab", kHelp);
    // Ctrl-C and SIGTERM wake the main loop; set before the library starts its threads.
    qvtool::StopSignal stopSignal([] { g_events.cv.notify_all(); });

    long frames = 10;
    std::string folder = ".";
    bool pnm = false, force = false;
    const char* selector = nullptr;
    // The resolution index to stream at: the camera's first (largest) resolution unless named.
    long resolution = 0;
    bool resolutionNamed = false;
    qvtool::Args args(cli, argc, argv);
    while (args.next()) {
        if (args.option("-n")) {
            frames = args.number(1, 100000);
        } else if (args.option("-r")) {
            resolution = args.number(0, 15);
            resolutionNamed = true;
        } else if (args.option("-o")) {
            folder = args.value();
        } else if (args.flag(nullptr, "--ppm")) {
            pnm = true;
        } else if (args.flag(nullptr, "--force")) {
            force = true;
        } else if (args.operand() && !selector) {
            selector = args.text();
        } else {
            args.unknown();
        }
    }

    // The folder and the file names, before the camera is touched.
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0)
        cli.fail("cannot write to '%s': %s", folder.c_str(), std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        cli.fail("cannot write to '%s': %s", folder.c_str(), std::strerror(ENOTDIR));
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        cli.fail("cannot write to '%s': %s", folder.c_str(), std::strerror(errno));
    int digits = 3;
    for (long last = frames - 1; last >= 1000; last /= 10)
        ++digits;
    // The file name of frame `index`, into `path` (whose room is kept from frame to frame).
    auto fileName = [&](long index, bool mono, std::string& path) {
        char name[96];
        std::snprintf(name, sizeof name, "/frame-%0*ld.%s", digits & 15, index, pnm ? (mono ? "pgm" : "ppm") : "png");
        path.assign(folder).append(name);
    };
    if (!force) {
        for (long i = 0; i < frames; ++i)
            for (bool mono : {false, true}) {
                if (!pnm && mono)
                    continue;
                std::string path;
                fileName(i, mono, path);
                if (access(path.c_str(), F_OK) == 0)
                    cli.fail("'%s' exists (--force overwrites)", path.c_str());
            }
    }

    qvtool::CameraLibrary lib("qvgrab");
    if (!lib.loaded())
        return qvtool::kExitFailure;
    lib.enableGige("qvgrab");
    auto open = lib.find<decltype(&Quendelvis_Open)>("_Open");
    auto close = lib.find<decltype(&Quendelvis_Close)>("_Close");
    auto startPull = lib.find<decltype(&Quendelvis_StartPullModeWithCallback)>("_StartPullModeWithCallback");
    auto pull = lib.find<decltype(&Quendelvis_PullImageWithRowPitchV2)>("_PullImageWithRowPitchV2");
    auto stop = lib.find<decltype(&Quendelvis_Stop)>("_Stop");
    auto getOption = lib.find<HRESULT (*)(HQuendelvis, unsigned, int*)>("_get_Option");
    auto frameRate = lib.find<HRESULT (*)(HQuendelvis, unsigned*, unsigned*, unsigned*)>("_get_FrameRate");
    auto queryModel = lib.find<decltype(&Quendelvis_query_Model)>("_query_Model");
    auto putESize = lib.find<HRESULT (*)(HQuendelvis, unsigned)>("_put_eSize");
    if (!open || !close || !startPull || !pull || !stop)
        cli.fail("the camera library lacks an export it needs");

    std::u16string id;
    std::string why;
    if (!lib.select(selector, id, why))
        cli.fail("%s", why.c_str());
    HQuendelvis h = open(id.c_str());
    if (!h)
        cli.fail("cannot open camera '%s' (the cameras there are: qvlist)",
                 selector ? selector : platform::utf16ToUtf8(id).c_str());
    const ModelRecord* model = queryModel ? queryModel(h) : nullptr;
    const bool mono = model && (model->flag & FLAG_MONO);
    const int bits = mono ? 8 : 24;
    const int channels = mono ? 1 : 3;
    // Row order and byte order of the delivered frames (the pipeline's defaults when the
    // options cannot be read: bottom-up rows, blue-green-red). With UPSIDE_DOWN set the frame
    // is bottom-up, its first row the picture's bottom row; clear, it is top-down.
    int upsideDown = 1, bgr = 1;
    if (getOption) {
        int v = 0;
        if (SUCCEEDED(getOption(h, OPTION_UPSIDE_DOWN, &v)))
            upsideDown = v;
        if (!mono && SUCCEEDED(getOption(h, OPTION_BYTEORDER, &v)))
            bgr = v;
    }

    if (putESize) {
        const HRESULT sized = putESize(h, static_cast<unsigned>(resolution));
        // A camera that cannot choose its resolution streams at its own unless one was named.
        if (FAILED(sized) && resolutionNamed) {
            close(h);
            cli.fail("the camera has no resolution %ld: %s", resolution, qvtool::ResultText(sized).c_str());
        }
    } else if (resolutionNamed) {
        close(h);
        cli.fail("the camera library cannot choose a resolution");
    }

    HRESULT hr = startPull(h, &OnEvent, nullptr);
    if (FAILED(hr)) {
        close(h);
        cli.fail("cannot start the camera: %s", qvtool::ResultText(hr).c_str());
    }
    // PNG takes a writer on each processor (the camera's own threads share them); PPM is mostly
    // copying, for which two are plenty.
    const int processors = Processors();
    Writer writer(pnm, force, pnm ? 2 : std::max(2, std::min(processors, 8)));
    qvtool::Progress progress;
    long pulled = 0;
    unsigned errors = 0;
    std::string failure;
    using Clock = std::chrono::steady_clock;
    auto lastFrame = Clock::now();
    // Once a second: the camera's frames grabbed (its own count) a second ago against the
    // frames it has delivered since: a frame grabbed that long ago and not delivered is lost.
    auto tick = Clock::now();
    unsigned grabbedAtTick = 0, eventsAtTick = 0;
    bool haveTick = false;
    unsigned dropped = 0;
    // Cameras that number their frames show the frames lost before they reached the library
    // (on the wire, for instance) as gaps in the numbers.
    uint32_t lastSeq = 0;
    bool haveSeq = false;
    unsigned seqGaps = 0;
    auto sample = [&] {
        const auto now = Clock::now();
        const unsigned events = g_events.images.load();
        unsigned count = 0, ms = 0, total = 0;
        const bool counted = frameRate && SUCCEEDED(frameRate(h, &count, &ms, &total));
        if (counted && haveTick && grabbedAtTick > events)
            dropped = std::max(dropped, grabbedAtTick - events);
        dropped = std::max(dropped, seqGaps);
        const double rate = haveTick ? (events - eventsAtTick) / std::max(1e-3, Seconds(tick, now)) : 0.0;
        progress.show("frames %ld/%ld, %.1f frames per second, %u dropped, %u errors", pulled, frames, rate, dropped,
                      errors);
        tick = now;
        eventsAtTick = events;
        grabbedAtTick = counted ? total : 0;
        haveTick = counted;
    };
    sample();
    while (pulled < frames && failure.empty()) {
        {
            std::unique_lock<std::mutex> g(g_events.mu);
            g_events.cv.wait_for(g, std::chrono::milliseconds(200), [] {
                return g_events.pending > 0 || g_events.ended > 0;
            });
            if (g_events.ended) {
                failure = "the camera ended the stream (disconnected or failed)";
                break;
            }
            g_events.pending = 0;
        }
        if (stopSignal.requested())
            break;
        for (;;) {
            why = writer.failed();
            if (!why.empty()) {
                failure = why;
                break;
            }
            FrameInfoV2 info{};
            hr = pull(h, nullptr, bits, 0, &info);  // peek: the size of the next frame
            if (hr == E_PENDING)
                break;
            if (FAILED(hr)) {
                ++errors;
                break;
            }
            Writer::Slot* slot = writer.take();
            const size_t pitch = (size_t{info.width} * bits + 31) / 32 * 4;
            if (slot->frame.size() < pitch * info.height)
                slot->frame.resize(pitch * info.height);
            hr = pull(h, slot->frame.data(), bits, -1, &info);  // packed rows
            if (FAILED(hr)) {
                ++errors;
                slot->path.clear();
                writer.put(slot);  // an empty path: the writer only gives the buffer back
                break;
            }
            slot->layout = Layout{info.width, info.height, channels, upsideDown != 0, bgr != 0};
            if (info.flag & FRAMEINFO_FLAG_SEQ) {
                if (haveSeq && info.seq > lastSeq)
                    seqGaps += info.seq - lastSeq - 1;
                lastSeq = info.seq;
                haveSeq = true;
            }
            fileName(pulled, mono, slot->path);
            const long long pic = PictureNumber(slot->frame.data(), slot->layout);
            if (info.flag & FRAMEINFO_FLAG_SEQ)
                std::snprintf(slot->line, sizeof slot->line, "%s: %u x %u, frame %u\n", slot->path.c_str(), info.width,
                              info.height, info.seq);
            else if (pic >= 0)
                std::snprintf(slot->line, sizeof slot->line, "%s: %u x %u, picture frame %lld\n", slot->path.c_str(),
                              info.width, info.height, pic);
            else
                std::snprintf(slot->line, sizeof slot->line, "%s: %u x %u\n", slot->path.c_str(), info.width,
                              info.height);
            writer.put(slot);
            lastFrame = Clock::now();
            if (++pulled >= frames || stopSignal.requested())
                break;
        }
        if (Seconds(tick, Clock::now()) >= 1.0)
            sample();
        if (pulled < frames && Seconds(lastFrame, Clock::now()) > 10.0 && failure.empty())
            failure = "no frame within 10 s";
        if (stopSignal.requested())
            break;
    }
    // The camera's delivered rate over the run: its frames from the first to the last one
    // pulled, at the times they arrived.
    std::chrono::steady_clock::time_point firstEvent, lastEvent;
    {
        std::lock_guard<std::mutex> g(g_events.mu);
        firstEvent = g_events.first;
        lastEvent = g_events.last;
    }
    const unsigned delivered = g_events.images.load();
    const double span = Seconds(firstEvent, lastEvent);
    const double rate = delivered > 1 && span > 0 ? (delivered - 1) / span : 0.0;
    sample();
    progress.done();
    stop(h);
    writer.finish();
    if (failure.empty())
        failure = writer.failed();
    close(h);

    const unsigned written = writer.written();
    const double seconds = Seconds(firstEvent, Clock::now());
    std::printf("%u of %ld frames written in %.2f s; the camera delivered %.1f frames per second; %u dropped, %u errors%s\n",
                written, frames, delivered ? seconds : 0.0, rate, dropped, errors,
                stopSignal.requested() ? "; interrupted" : "");
    if (!failure.empty()) {
        cli.finish();
        cli.fail("%s", failure.c_str());
    }
    if (stopSignal.requested())
        return cli.finish(128 + stopSignal.signal());
    return cli.finish(written == static_cast<unsigned>(frames) ? qvtool::kExitOk : qvtool::kExitFailure);
}
