// qvgrab: loads libquendelvis.so from its own folder, opens a camera (the first one, or the one
// whose identifier is given), starts it in pull mode with an event callback, pulls N frames as
// 24-bit colour (or 8-bit grey), writes them upright and in red-green-blue order as PNG (default,
// through libpng at its fastest compression) or PPM/PGM files on writer threads, and reports the
// frame numbers and frames per second.
//
//   qvgrab [-n frames] [-o folder] [--ppm] [identifier]
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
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

#include <png.h>

#include "platform/utf.h"
#include "sdk/include/quendelvis.h"
#include "tools/common/camera_library.h"
#include "sdk/include/quendelvis_model.h"

namespace {

// Events of the camera, counted for the main thread.
struct Events {
    std::mutex mu;
    std::condition_variable cv;
    unsigned images = 0;
    unsigned ended = 0;  // EVENT_ERROR or EVENT_DISCONNECTED
} g_events;

void OnEvent(unsigned event, void*)
{
    {
        std::lock_guard<std::mutex> g(g_events.mu);
        if (event == EVENT_IMAGE)
            ++g_events.images;
        else if (event == EVENT_ERROR || event == EVENT_DISCONNECTED)
            ++g_events.ended;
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

// PNG through libpng at its fastest compression (the sub filter, zlib level 1).
bool WritePng(const std::string& path, const uint8_t* frame, const Layout& l, std::vector<png_bytep>& rows)
{
    rows.resize(l.height);
    for (uint32_t y = 0; y < l.height; ++y)
        rows[y] = const_cast<png_bytep>(l.pictureRow(frame, y));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, l.width, l.height, 8, l.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (l.channels == 3 && l.bgr)
        png_set_bgr(png);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

bool WritePnm(const std::string& path, const uint8_t* frame, const Layout& l, std::vector<uint8_t>& scratch)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P%d\n%u %u\n255\n", l.channels == 1 ? 5 : 6, l.width, l.height);
    bool ok = true;
    scratch.resize(l.row());
    for (uint32_t y = 0; y < l.height && ok; ++y) {
        const uint8_t* s = l.pictureRow(frame, y);
        if (l.channels == 3 && l.bgr) {
            for (uint32_t x = 0; x < l.width; ++x) {
                scratch[3 * x] = s[3 * x + 2];
                scratch[3 * x + 1] = s[3 * x + 1];
                scratch[3 * x + 2] = s[3 * x];
            }
            s = scratch.data();
        }
        ok = std::fwrite(s, 1, l.row(), f) == l.row();
    }
    return std::fclose(f) == 0 && ok;
}

// Writes frames on threads of its own, so that pulling keeps up with the camera. Frames wait in
// a fixed set of buffers; when all are waiting, take() blocks until a writer frees one.
class Writer {
public:
    Writer(bool pnm, int threads) : pnm_(pnm)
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
    };
    Slot* take()
    {
        std::unique_lock<std::mutex> g(mu_);
        cv_.wait(g, [this] { return !free_.empty(); });
        Slot* s = free_.back();
        free_.pop_back();
        return s;
    }
    void put(Slot* s)
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            queue_.push_back(s);
        }
        cv_.notify_all();
    }
    // The first file that could not be written, empty while all could.
    std::string failed()
    {
        std::lock_guard<std::mutex> g(mu_);
        return failed_;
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
        std::vector<png_bytep> rows;
        std::vector<uint8_t> scratch;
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
            const bool ok = s->path.empty() || (pnm_ ? WritePnm(s->path, s->frame.data(), s->layout, scratch)
                                                     : WritePng(s->path, s->frame.data(), s->layout, rows));
            {
                std::lock_guard<std::mutex> g(mu_);
                if (!ok && failed_.empty())
                    failed_ = s->path;
                free_.push_back(s);
            }
            cv_.notify_all();
        }
    }

    const bool pnm_;
    Slot slots_[16];
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Slot*> free_;
    std::deque<Slot*> queue_;
    std::string failed_;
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

int Usage()
{
    std::fprintf(stderr, "usage: qvgrab [-n frames] [-r resolution] [-o folder] [--ppm] [identifier]\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    int frames = 10;
    std::string folder = ".";
    bool pnm = false;
    const char* idText = nullptr;
    // The resolution index to stream at: the camera's first (largest) resolution unless named.
    int resolution = 0;
    bool resolutionNamed = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long r = std::strtol(argv[++i], &end, 10);
            if (!end || *end || r < 0 || r > 15)
                return Usage();
            resolution = static_cast<int>(r);
            resolutionNamed = true;
        } else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            folder = argv[++i];
        } else if (std::strcmp(argv[i], "--ppm") == 0) {
            pnm = true;
        } else if (argv[i][0] == '-') {
            return Usage();
        } else if (!idText) {
            idText = argv[i];
        } else {
            return Usage();
        }
    }
    if (frames < 1 || frames > 100000)
        return Usage();

    qvtool::CameraLibrary lib("qvgrab");
    if (!lib.loaded())
        return 1;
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
    if (!open || !close || !startPull || !pull || !stop) {
        std::fprintf(stderr, "qvgrab: the camera library lacks an export it needs\n");
        return 1;
    }

    const std::u16string id = idText ? platform::utf8ToUtf16(idText) : std::u16string();
    HQuendelvis h = open(idText ? id.c_str() : nullptr);
    if (!h) {
        std::fprintf(stderr, "qvgrab: no camera to open\n");
        return 2;
    }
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
            std::fprintf(stderr, "qvgrab: the camera has no resolution %d: 0x%08x\n", resolution,
                         static_cast<unsigned>(sized));
            close(h);
            return 3;
        }
    } else if (resolutionNamed) {
        std::fprintf(stderr, "qvgrab: the camera library cannot choose a resolution\n");
        close(h);
        return 3;
    }

    HRESULT hr = startPull(h, &OnEvent, nullptr);
    if (FAILED(hr)) {
        std::fprintf(stderr, "qvgrab: start failed: 0x%08x\n", static_cast<unsigned>(hr));
        close(h);
        return 3;
    }
    // Two writer threads: one PNG at the fastest compression takes about as long as a frame of
    // a 300 fps camera lasts.
    Writer writer(pnm, 2);
    int written = 0;
    int status = 0;
    auto t0 = std::chrono::steady_clock::now();
    auto tLast = t0;
    while (written < frames) {
        {
            std::unique_lock<std::mutex> g(g_events.mu);
            if (!g_events.cv.wait_for(g, std::chrono::seconds(10),
                                      [] { return g_events.images > 0 || g_events.ended > 0; })) {
                std::fprintf(stderr, "qvgrab: no frame within 10 s\n");
                status = 4;
                break;
            }
            if (g_events.ended) {
                std::fprintf(stderr, "qvgrab: the camera ended the stream\n");
                status = 4;
                break;
            }
            g_events.images = 0;
        }
        for (;;) {
            if (!writer.failed().empty()) {
                std::fprintf(stderr, "qvgrab: cannot write %s\n", writer.failed().c_str());
                status = 5;
                break;
            }
            FrameInfoV2 info{};
            hr = pull(h, nullptr, bits, 0, &info);  // peek: the size of the next frame
            if (hr == E_PENDING || FAILED(hr))
                break;
            Writer::Slot* slot = writer.take();
            const size_t pitch = (size_t{info.width} * bits + 31) / 32 * 4;
            slot->frame.resize(pitch * info.height);
            hr = pull(h, slot->frame.data(), bits, -1, &info);  // packed rows
            if (FAILED(hr)) {
                slot->path.clear();
                writer.put(slot);  // an empty path: the writer only gives the buffer back
                break;
            }
            slot->layout = Layout{info.width, info.height, channels, upsideDown != 0, bgr != 0};
            char name[64];
            std::snprintf(name, sizeof name, "frame-%03d.%s", written, pnm ? (mono ? "pgm" : "ppm") : "png");
            slot->path = folder + "/" + name;
            const long long pic = PictureNumber(slot->frame.data(), slot->layout);
            const std::string path = slot->path;
            writer.put(slot);
            if (written == 0)
                t0 = std::chrono::steady_clock::now();
            tLast = std::chrono::steady_clock::now();
            if (info.flag & FRAMEINFO_FLAG_SEQ)
                std::printf("%s: %u x %u, frame %u\n", path.c_str(), info.width, info.height, info.seq);
            else if (pic >= 0)
                std::printf("%s: %u x %u, picture frame %lld\n", path.c_str(), info.width, info.height, pic);
            else
                std::printf("%s: %u x %u\n", path.c_str(), info.width, info.height);
            if (++written >= frames)
                break;
        }
        if (status)
            break;
    }
    writer.finish();
    if (!status && !writer.failed().empty()) {
        std::fprintf(stderr, "qvgrab: cannot write %s\n", writer.failed().c_str());
        status = 5;
    }
    const double seconds = std::chrono::duration<double>(tLast - t0).count();
    if (written > 1 && seconds > 0)
        std::printf("pulled %d frames, %.2f frames per second\n", written, (written - 1) / seconds);
    unsigned count = 0, ms = 0, total = 0;
    if (frameRate && SUCCEEDED(frameRate(h, &count, &ms, &total)) && ms > 0)
        std::printf("camera frame rate: %.2f frames per second (%u frames in %u ms, %u in all)\n",
                    count * 1000.0 / ms, count, ms, total);
    stop(h);
    close(h);
    return status;
}
