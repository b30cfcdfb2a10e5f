// A pulling program's processor time per frame on an emulated mono camera at its full size,
// frames pulled at 8 bits (or 16), with the camera's frames stored grey for such pulls (now) and
// stored in the output format and narrowed by the pull (before: grey frames switched off), in
// alternating rounds of one process, beside a memcpy of the pulled frame.
//
//   bench_mono_pull_camera gige|usb|usb16 [ROUNDS] [FRAMES]
//
// gige: the emulated GigE GemA (1920 x 1080, 8-bit) in this process on loopback
// (QUENDELVIS_GIGE_ADAPTERS=lo), unpaced; usb: the emulated USB FennaA (2048 x 2046, 8-bit
// samples into 24-bit output); usb16: FennaA with 12-bit samples into 48-bit output, pulled at 16
// bits. Each round pulls FRAMES frames on one road after a few frames that let the road change
// reach the queue. Per pulled frame: the frame road's processor time (the camera's fill thread,
// where the pipeline runs, plus the pulling thread), the whole process's (which adds the
// emulated camera and the receive or read thread) and the memcpy of the pulled frame. Printed:
// one line per road with the medians over the rounds, and the ratios.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/utf.h"
#include "sdk/camera/baseimpl.h"
#include "sdk/camera/enumerate.h"
#include "sdk/device/model.h"
#include "sdk/gige/gige.h"
#include "virtual/gige/gige_emulator.h"
#include "virtual/virtual_usb.h"

namespace {

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

struct Events {
    std::mutex lock;
    std::condition_variable cv;
    unsigned images = 0;
    std::atomic<bool> haveFill{false};
    clockid_t fillClock{};
    static void callback(unsigned code, void* self)
    {
        auto* e = static_cast<Events*>(self);
        if (!e->haveFill.load()) {
            // The image event is raised on the camera's fill thread: its processor clock.
            if (pthread_getcpuclockid(pthread_self(), &e->fillClock) == 0)
                e->haveFill = true;
        }
        if (code == EVENT_IMAGE) {
            std::lock_guard<std::mutex> g(e->lock);
            ++e->images;
        }
        e->cv.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> g(lock);
        const unsigned seen = images;
        cv.wait_for(g, std::chrono::milliseconds(50), [&] { return images != seen; });
    }
};

struct Sample {
    double road, process;  // seconds of processor time a frame
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "gige";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    const int frames = argc > 3 ? std::atoi(argv[3]) : 40;
    ModelTableInit();
    std::unique_ptr<gige::EmuCamera> emulator;
    IKorvis* h = nullptr;
    if (mode == "gige") {
        setenv("QUENDELVIS_GIGE_ADAPTERS", "lo", 0);
        gige::EmuOptions o;
        o.model = "GemA";
        o.name = "monobench" + std::to_string(getpid());
        o.fps = -1;
        o.megabits = 0;
        emulator = std::make_unique<gige::EmuCamera>(o);
        if (!emulator->start()) {
            std::fprintf(stderr, "the emulated camera did not start\n");
            return 1;
        }
        GigeEnable(nullptr, nullptr);
        const std::u16string id = u"~" + platform::utf8ToUtf16(o.name);
        for (int i = 0; i < 500 && !h; ++i) {
            h = OpenCamera(id.c_str());
            if (!h)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } else {
        qv::virt::VirtualBus().configure("FennaA");
        h = OpenCamera(nullptr);
    }
    if (!h) {
        std::fprintf(stderr, "no camera\n");
        return 1;
    }
    const int bits = mode == "usb16" ? 16 : 8;
    if (mode == "usb16") {
        h->put_Option(OPTION_BITDEPTH, 1);
        h->put_Option(OPTION_RGB, 1);
    }
    h->put_AutoExpoEnable(0);
    auto* camera = dynamic_cast<BaseImpl*>(h);
    Events events;
    if (FAILED(h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &Events::callback, &events, nullptr, 0,
                        0))) {
        std::fprintf(stderr, "no start\n");
        return 1;
    }
    int width = 0, height = 0;
    std::vector<uint8_t> out(size_t{4096} * 4096 * 2), copy(out.size(), 1);
    auto pullOne = [&] {
        for (;;) {
            FrameInfoV3 info{};
            if (h->PullImageV3(out.data(), bits, -1, &info) == S_OK) {
                width = static_cast<int>(info.width);
                height = static_cast<int>(info.height);
                return;
            }
            events.wait();
        }
    };
    for (int i = 0; i < 10; ++i)
        pullOne();
    std::vector<double> road[2], process[2], memcpyTimes;
    for (int r = 0; r < rounds; ++r) {
        for (int grey = 0; grey < 2; ++grey) {
            camera->allowGreyFrames(grey != 0);
            for (int i = 0; i < 8; ++i)  // the frames already stored the other way
                pullOne();
            const double t0 = cpuSeconds(events.fillClock) + cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            const double p0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            for (int i = 0; i < frames; ++i)
                pullOne();
            road[grey].push_back((cpuSeconds(events.fillClock) + cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0) / frames);
            process[grey].push_back((cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - p0) / frames);
        }
        const size_t bytes = size_t(width) * height * bits / 8;
        const double m0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        for (int i = 0; i < 20; ++i) {
            std::memcpy(out.data(), copy.data(), bytes);
            asm volatile("" : : "r"(out.data()) : "memory");
        }
        memcpyTimes.push_back((cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - m0) / 20);
    }
    h->Stop();
    h->Close();
    const double mc = median(memcpyTimes);
    std::printf("%s %dx%d pulled at %d bits, %d rounds of %d frames; memcpy of the pulled frame %.3f ms\n",
                mode.c_str(), width, height, bits, rounds, frames, mc * 1e3);
    const char* names[2] = {"before (stored colour, narrowed)", "now (stored grey)"};
    for (int g = 0; g < 2; ++g)
        std::printf("%-34s road %.3f ms (%.1f memcpys, range %.3f-%.3f)  process %.3f ms (%.1f memcpys)\n", names[g],
                    median(road[g]) * 1e3, median(road[g]) / mc, *std::min_element(road[g].begin(), road[g].end()) * 1e3,
                    *std::max_element(road[g].begin(), road[g].end()) * 1e3, median(process[g]) * 1e3,
                    median(process[g]) / mc);
    std::printf("before / now: road %.2f, process %.2f\n", median(road[0]) / median(road[1]),
                median(process[0]) / median(process[1]));
    return 0;
}
