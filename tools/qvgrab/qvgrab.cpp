// qvgrab: loads libquendelvis.so from its own folder, opens a camera (the first one, or the one
// whose identifier is given), starts it in pull mode with an event callback, pulls N frames as
// 24-bit colour (or 8-bit grey), writes them upright and in red-green-blue order as PNG (default)
// or PPM/PGM files, and reports the frame numbers and frames per second.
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
#include <mutex>
#include <string>
#include <vector>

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

// ---- PNG without compression (stored deflate blocks): no image library needed.

uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0)
{
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < n; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void PutBE32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(static_cast<uint8_t>(x >> s));
}

void Chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data)
{
    PutBE32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBE32(out, Crc32(out.data() + start, out.size() - start));
}

// rows: top row first, `channels` samples a pixel (1 grey, 3 RGB).
bool WritePng(const std::string& path, const std::vector<uint8_t>& rows, uint32_t w, uint32_t h, int channels)
{
    std::vector<uint8_t> raw;
    const size_t row = size_t{w} * channels;
    raw.reserve((row + 1) * h);
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), rows.begin() + y * row, rows.begin() + (y + 1) * row);
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    for (size_t pos = 0; pos < raw.size() || pos == 0;) {
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        const bool last = pos + n >= raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
        pos += n;
        if (last)
            break;
    }
    PutBE32(z, (b << 16) | a);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutBE32(ihdr, w);
    PutBE32(ihdr, h);
    ihdr.push_back(8);                            // bit depth
    ihdr.push_back(channels == 1 ? 0 : 2);        // grey or RGB
    ihdr.insert(ihdr.end(), {0, 0, 0});
    Chunk(out, "IHDR", ihdr);
    Chunk(out, "IDAT", z);
    Chunk(out, "IEND", {});
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

bool WritePnm(const std::string& path, const std::vector<uint8_t>& rows, uint32_t w, uint32_t h, int channels)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P%d\n%u %u\n255\n", channels == 1 ? 5 : 6, w, h);
    const bool ok = std::fwrite(rows.data(), 1, rows.size(), f) == rows.size();
    return std::fclose(f) == 0 && ok;
}

// The frame number that the emulated cameras draw into the top eight rows of their upright
// picture: 32 cells of 8 pixels, bit 0 leftmost, a bright cell for a set bit. `rows` is upright.
// -1 when the picture is too small.
long long PictureNumber(const std::vector<uint8_t>& rows, uint32_t w, uint32_t h, int channels)
{
    constexpr uint32_t kCell = 8;
    if (w < 32 * kCell || h < kCell)
        return -1;
    const size_t row = size_t{w} * channels;
    uint32_t n = 0;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        const uint8_t* p = rows.data() + 4 * row + size_t{bit * kCell + 4} * channels;
        unsigned sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += p[c];
        if (sum / channels > 128)
            n |= 1u << bit;
    }
    return n;
}

int Usage()
{
    std::fprintf(stderr, "usage: qvgrab [-n frames] [-o folder] [--ppm] [identifier]\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    int frames = 10;
    std::string folder = ".";
    bool pnm = false;
    const char* idText = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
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
    auto open = lib.find<decltype(&Quendelvis_Open)>("_Open");
    auto close = lib.find<decltype(&Quendelvis_Close)>("_Close");
    auto startPull = lib.find<decltype(&Quendelvis_StartPullModeWithCallback)>("_StartPullModeWithCallback");
    auto pull = lib.find<decltype(&Quendelvis_PullImageWithRowPitchV2)>("_PullImageWithRowPitchV2");
    auto stop = lib.find<decltype(&Quendelvis_Stop)>("_Stop");
    auto getOption = lib.find<HRESULT (*)(HQuendelvis, unsigned, int*)>("_get_Option");
    auto frameRate = lib.find<HRESULT (*)(HQuendelvis, unsigned*, unsigned*, unsigned*)>("_get_FrameRate");
    auto queryModel = lib.find<decltype(&Quendelvis_query_Model)>("_query_Model");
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

    HRESULT hr = startPull(h, &OnEvent, nullptr);
    if (FAILED(hr)) {
        std::fprintf(stderr, "qvgrab: start failed: 0x%08x\n", static_cast<unsigned>(hr));
        close(h);
        return 3;
    }
    std::vector<uint8_t> frame;
    std::vector<uint8_t> rows;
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
            FrameInfoV2 info{};
            hr = pull(h, nullptr, bits, 0, &info);  // peek: the size of the next frame
            if (hr == E_PENDING || FAILED(hr))
                break;
            const size_t pitch = (size_t{info.width} * bits + 31) / 32 * 4;
            frame.resize(pitch * info.height);
            hr = pull(h, frame.data(), bits, -1, &info);  // packed rows
            if (FAILED(hr))
                break;
            const size_t row = size_t{info.width} * channels;
            rows.resize(row * info.height);
            for (uint32_t y = 0; y < info.height; ++y) {
                const uint32_t srcRow = upsideDown ? info.height - 1 - y : y;
                const uint8_t* s = frame.data() + srcRow * row;
                uint8_t* d = rows.data() + size_t{y} * row;
                if (channels == 3 && bgr) {
                    for (uint32_t x = 0; x < info.width; ++x) {
                        d[3 * x] = s[3 * x + 2];
                        d[3 * x + 1] = s[3 * x + 1];
                        d[3 * x + 2] = s[3 * x];
                    }
                } else {
                    std::memcpy(d, s, row);
                }
            }
            char name[64];
            std::snprintf(name, sizeof name, "frame-%03d.%s", written, pnm ? (mono ? "pgm" : "ppm") : "png");
            const std::string path = folder + "/" + name;
            const bool ok = pnm ? WritePnm(path, rows, info.width, info.height, channels)
                                : WritePng(path, rows, info.width, info.height, channels);
            if (!ok) {
                std::fprintf(stderr, "qvgrab: cannot write %s\n", path.c_str());
                status = 5;
                break;
            }
            if (written == 0)
                t0 = std::chrono::steady_clock::now();
            tLast = std::chrono::steady_clock::now();
            if (info.flag & FRAMEINFO_FLAG_SEQ)
                std::printf("%s: %u x %u, frame %u\n", path.c_str(), info.width, info.height, info.seq);
            else if (const long long pic = PictureNumber(rows, info.width, info.height, channels); pic >= 0)
                std::printf("%s: %u x %u, picture frame %lld\n", path.c_str(), info.width, info.height, pic);
            else
                std::printf("%s: %u x %u\n", path.c_str(), info.width, info.height);
            if (++written >= frames)
                break;
        }
        if (status)
            break;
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
