// A C++ program over the installed camera library (found with find_package): lists the cameras,
// opens the first, pulls one frame in pull mode and closes it. Prints "camera ..." per camera,
// "opened <model code> <width>x<height>" and "frame <width>x<height>"; exit 0 on success.
#include <quendelvis.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Events {
    std::mutex lock;
    std::condition_variable changed;
    bool image = false;
};

void onEvent(unsigned event, void* context)
{
    auto* e = static_cast<Events*>(context);
    if (event != EVENT_IMAGE)
        return;
    std::lock_guard<std::mutex> g(e->lock);
    e->image = true;
    e->changed.notify_all();
}

std::string narrow(const char16_t* in)
{
    std::string out;
    for (; *in; ++in)
        out += *in < 0x80 ? static_cast<char>(*in) : '?';
    return out;
}

}  // namespace

int main()
{
    std::vector<DeviceV2> cameras(QUENDELVIS_MAX);
    const unsigned count = Quendelvis_EnumV2(cameras.data());
    for (unsigned i = 0; i < count; ++i)
        std::printf("camera %u %s %s\n", i, cameras[i].model->code, narrow(cameras[i].displayName).c_str());
    if (count == 0)
        return 1;
    HQuendelvis h = Quendelvis_Open(cameras[0].id);
    if (!h)
        return 2;
    int width = 0, height = 0;
    if (FAILED(Quendelvis_get_Size(h, &width, &height)))
        return 3;
    std::printf("opened %s %dx%d\n", cameras[0].model->code, width, height);

    Events events;
    if (FAILED(Quendelvis_StartPullModeWithCallback(h, onEvent, &events)))
        return 4;
    {
        // A paced emulated camera delivers within a frame time; a busy machine gets 30 s.
        std::unique_lock<std::mutex> g(events.lock);
        events.changed.wait_for(g, std::chrono::seconds(30), [&] { return events.image; });
    }
    std::vector<unsigned char> frame(static_cast<size_t>(width) * height * 3);
    FrameInfoV2 info{};
    const HRESULT hr = events.image ? Quendelvis_PullImageV2(h, frame.data(), 24, &info) : E_FAIL;
    Quendelvis_Stop(h);
    Quendelvis_Close(h);
    if (FAILED(hr)) {
        std::fprintf(stderr, "no frame: 0x%08x\n", static_cast<unsigned>(hr));
        return 5;
    }
    std::printf("frame %ux%u\n", info.width, info.height);
    return 0;
}
