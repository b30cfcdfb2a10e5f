// qvopen: loads libquendelvis.so from its own folder and opens one camera by identifier (the
// first camera without one), then prints the camera's model, its resolutions and the result of
// each step: identity, exposure and gain ranges, temperature, and, with --grab, a start in pull
// mode, one pulled frame and the stop.
//
//   qvopen [--grab] [identifier]
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf.h"
#include "sdk/include/quendelvis.h"
#include "tools/common/camera_library.h"
#include "sdk/include/quendelvis_model.h"

namespace {

void Step(const char* name, HRESULT hr) { std::printf("%s: 0x%08x\n", name, static_cast<unsigned>(hr)); }

std::atomic<unsigned> g_images{0};
void OnEvent(unsigned event, void*)
{
    if (event == EVENT_IMAGE)
        ++g_images;
}

}  // namespace

int main(int argc, char** argv)
{
    bool grab = false;
    const char* idText = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--grab") == 0)
            grab = true;
        else if (!idText)
            idText = argv[i];
    }

    qvtool::CameraLibrary lib("qvopen");
    if (!lib.loaded())
        return 1;

    auto open = lib.find<decltype(&Quendelvis_Open)>("_Open");
    auto close = lib.find<decltype(&Quendelvis_Close)>("_Close");
    auto queryModel = lib.find<decltype(&Quendelvis_query_Model)>("_query_Model");
    auto resolutionNumber = lib.find<HRESULT (*)(HQuendelvis)>("_get_ResolutionNumber");
    auto resolution = lib.find<HRESULT (*)(HQuendelvis, unsigned, int*, int*)>("_get_Resolution");
    auto expRange = lib.find<HRESULT (*)(HQuendelvis, unsigned*, unsigned*, unsigned*)>("_get_ExpTimeRange");
    auto gainRange =
        lib.find<HRESULT (*)(HQuendelvis, unsigned short*, unsigned short*, unsigned short*)>("_get_ExpoAGainRange");
    auto expoTime = lib.find<HRESULT (*)(HQuendelvis, unsigned*)>("_get_ExpoTime");
    auto fwVersion = lib.find<decltype(&Quendelvis_get_FwVersion)>("_get_FwVersion");
    auto hwVersion = lib.find<decltype(&Quendelvis_get_HwVersion)>("_get_HwVersion");
    auto fpgaVersion = lib.find<decltype(&Quendelvis_get_FpgaVersion)>("_get_FpgaVersion");
    auto temperature = lib.find<HRESULT (*)(HQuendelvis, short*)>("_get_Temperature");
    auto startPull = lib.find<decltype(&Quendelvis_StartPullModeWithCallback)>("_StartPullModeWithCallback");
    auto pull = lib.find<decltype(&Quendelvis_PullImageV2)>("_PullImageV2");
    auto stop = lib.find<decltype(&Quendelvis_Stop)>("_Stop");
    if (!open || !close) {
        std::fprintf(stderr, "qvopen: the camera library has no open and close\n");
        return 1;
    }

    std::u16string id = idText ? platform::utf8ToUtf16(idText) : std::u16string();
    HQuendelvis h = open(idText ? id.c_str() : nullptr);
    std::printf("open: %s\n", h ? "ok" : "failed");
    if (!h) {
            return 2;
    }

    const ModelRecord* model = queryModel ? queryModel(h) : nullptr;
    if (model) {
        const std::u16string name(model->name, platform::utf16Length(model->name, 64));
        std::printf("model: %s \"%s\", flags 0x%016llx\n", model->code ? model->code : "-",
                    platform::utf16ToUtf8(name).c_str(), static_cast<unsigned long long>(model->flag));
    } else {
        std::printf("model: none\n");
    }
    if (resolutionNumber && resolution) {
        const HRESULT count = resolutionNumber(h);
        std::printf("resolutions: %d\n", static_cast<int>(count));
        for (HRESULT i = 0; i < count; ++i) {
            int w = 0, hgt = 0;
            const HRESULT hr = resolution(h, static_cast<unsigned>(i), &w, &hgt);
            std::printf("  %d: %d x %d (0x%08x)\n", static_cast<int>(i), w, hgt, static_cast<unsigned>(hr));
        }
    }
    char text[64] = {};
    if (fwVersion) {
        const HRESULT hr = fwVersion(h, text);
        std::printf("fwver: %s (0x%08x)\n", text, static_cast<unsigned>(hr));
    }
    std::memset(text, 0, sizeof text);
    if (hwVersion) {
        const HRESULT hr = hwVersion(h, text);
        std::printf("hwver: %s (0x%08x)\n", text, static_cast<unsigned>(hr));
    }
    std::memset(text, 0, sizeof text);
    if (fpgaVersion) {
        const HRESULT hr = fpgaVersion(h, text);
        std::printf("fpgaver: %s (0x%08x)\n", text, static_cast<unsigned>(hr));
    }
    if (expRange) {
        unsigned lo = 0, hi = 0, def = 0;
        const HRESULT hr = expRange(h, &lo, &hi, &def);
        std::printf("exposure range: %u .. %u, default %u (0x%08x)\n", lo, hi, def, static_cast<unsigned>(hr));
    }
    if (gainRange) {
        unsigned short lo = 0, hi = 0, def = 0;
        const HRESULT hr = gainRange(h, &lo, &hi, &def);
        std::printf("gain range: %hu .. %hu, default %hu (0x%08x)\n", lo, hi, def, static_cast<unsigned>(hr));
    }
    if (expoTime) {
        unsigned t = 0;
        const HRESULT hr = expoTime(h, &t);
        std::printf("exposure time: %u (0x%08x)\n", t, static_cast<unsigned>(hr));
    }
    if (temperature) {
        short t = 0;
        const HRESULT hr = temperature(h, &t);
        std::printf("temperature: %d (0x%08x)\n", t, static_cast<unsigned>(hr));
    }

    if (grab && startPull && pull && stop) {
        const HRESULT hr = startPull(h, OnEvent, nullptr);
        Step("start", hr);
        if (SUCCEEDED(hr)) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!g_images.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::vector<uint8_t> frame(static_cast<size_t>(model ? model->maxwidth * model->maxheight * 8 : 1 << 24));
            FrameInfoV2 info{};
            const HRESULT pulled = g_images.load() ? pull(h, frame.data(), 24, &info) : E_PENDING;
            std::printf("pull: 0x%08x, %u x %u\n", static_cast<unsigned>(pulled), info.width, info.height);
            Step("stop", stop(h));
        }
    }
    close(h);
    std::printf("close: ok\n");
    std::fflush(stdout);
    return 0;
}
