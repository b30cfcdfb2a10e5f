// qvopen: loads libquendelvis.so from its own folder, opens one camera (the first, or the one
// named by its index in qvlist's order, its identifier or its model code) and prints what it
// tells about itself: model, resolutions, versions, exposure and gain ranges, exposure time and
// temperature, each with its unit, or "not available on this model". With --grab it starts the
// camera in pull mode, pulls one frame and stops it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf.h"
#include "sdk/include/quendelvis.h"
#include "sdk/include/quendelvis_model.h"
#include "tools/common/camera_library.h"
#include "tools/common/cli.h"

namespace {

const char kHelp[] =
    "usage: qvopen [--grab] [CAMERA]\n"
    "Opens a camera and prints its model, resolutions, versions, exposure and gain ranges,\n"
    "exposure time and temperature.\n"
    "\n"
    "  CAMERA      the camera's index in qvlist's list (0, 1, ...), its identifier or its\n"
    "              model code (the first camera of that model); default: the first camera\n"
    "  --grab      also start the camera, pull one frame (within 5 s) and stop it\n"
    "  -h, --help  this text\n"
    "  --version   the program's version\n"
    "\n"
    "Exposure times are in microseconds, gains in percent (100 = unity), temperatures in\n"
    "degrees Celsius. GigE cameras are searched on the adapters QUENDELVIS_GIGE_ADAPTERS names.\n"
    "Exit status: 0 done, 1 no such camera or a step failed, 2 usage error.\n";

// Shared between main, which polls it, and OnEvent, which raises it. main only sleeps and polls
// while it waits, so the callback has to run on another thread for the wait to end early; hence
// the atomic.
std::atomic<unsigned> g_images{0};
// Only counts image events and drops the others. The frame itself is pulled by main, so the
// callback makes no library calls.
void OnEvent(unsigned event, void*)
{
    if (event == EVENT_IMAGE)
        ++g_images;
}

// "not available on this model" for what the model lacks, else the result's text.
std::string Unavailable(HRESULT hr) { return qvtool::ResultText(hr); }

}  // namespace

// Works in a fixed order: arguments, library, entry points, camera choice, open, report, optional
// grab, close. The code after each cli.fail relies on it not returning, for example by using h
// without another test.
int main(int argc, char** argv)
{
    qvtool::Cli cli("qvopen", kHelp);
    bool grab = false;
    // Stays null when no camera is named.
    const char* selector = nullptr;
    qvtool::Args args(cli, argc, argv);
    // A second operand falls through to unknown(): in "qvopen 0 1" the 0 becomes the selector and
    // the 1 is rejected.
    while (args.next()) {
        if (args.flag(nullptr, "--grab"))
            grab = true;
        else if (args.operand() && !selector)
            selector = args.text();
        else
            args.unknown();
    }

    qvtool::CameraLibrary lib("qvopen");
    if (!lib.loaded())
        return qvtool::kExitFailure;
    // Has to come before select, so that GigE cameras can be among those it searches.
    lib.enableGige("qvopen");

    // Entry points are looked up by suffix and may be null. Only open and close are required; each
    // of the others is tested before use, so a library without one still gives the rest of the
    // report.
    auto open = lib.find<decltype(&Quendelvis_Open)>("_Open");
    auto close = lib.find<decltype(&Quendelvis_Close)>("_Close");
    auto queryModel = lib.find<decltype(&Quendelvis_query_Model)>("_query_Model");
    // Where the type is written out instead of taken with decltype, the compiler can't compare it
    // with the header. It must be kept in step with the library's signature by hand.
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
    if (!open || !close)
        cli.fail("the camera library has no %s_Open or %s_Close", lib.prefix().c_str(), lib.prefix().c_str());

    std::u16string id;
    std::string why;
    // Turns an index, identifier or model code into the identifier that open takes; on failure why
    // holds the message.
    if (!lib.select(selector, id, why))
        cli.fail("%s", why.c_str());
    HQuendelvis h = open(id.c_str());
    if (!h)
        cli.fail("cannot open camera '%s' (the cameras there are: qvlist)",
                 selector ? selector : platform::utf16ToUtf8(id).c_str());
    std::printf("camera: %s\n", platform::utf16ToUtf8(id).c_str());

    // Null if the entry point is missing or returns no record. The grab step uses it again to size
    // the frame buffer.
    const ModelRecord* model = queryModel ? queryModel(h) : nullptr;
    if (model) {
        const std::u16string name(model->name, platform::utf16Length(model->name, 64));
        std::printf("model: %s \"%s\", flags 0x%016llx\n", model->code ? model->code : "-",
                    platform::utf16ToUtf8(name).c_str(), static_cast<unsigned long long>(model->flag));
    } else {
        std::printf("model: not available on this model\n");
    }
    if (resolutionNumber && resolution) {
        // The one result carries both meanings: negative is an error, zero or more is the count. A
        // result of 3 lists entries 0 to 2, and 0 prints the count with no entries.
        const HRESULT count = resolutionNumber(h);
        if (count < 0) {
            std::printf("resolutions: %s\n", Unavailable(count).c_str());
        } else {
            std::printf("resolutions: %d\n", static_cast<int>(count));
            for (HRESULT i = 0; i < count; ++i) {
                int w = 0, hgt = 0;
                // A failing entry prints its reason and the loop goes on to the next.
                const HRESULT hr = resolution(h, static_cast<unsigned>(i), &w, &hgt);
                if (SUCCEEDED(hr))
                    std::printf("  %d: %d x %d\n", static_cast<int>(i), w, hgt);
                else
                    std::printf("  %d: %s\n", static_cast<int>(i), Unavailable(hr).c_str());
            }
        }
    }
    // Prints nothing when the entry point is missing, but gives the reason when the call fails.
    auto version = [&](const char* label, HRESULT (*fn)(HQuendelvis, char*)) {
        if (!fn)
            return;
        // Zeroed and one byte longer than the version size, so the text still ends in a null if
        // the library fills all QUENDELVIS_VERSION_SIZE bytes.
        char text[QUENDELVIS_VERSION_SIZE + 1] = {};
        const HRESULT hr = fn(h, text);
        std::printf("%s: %s\n", label, SUCCEEDED(hr) ? text : Unavailable(hr).c_str());
    };
    version("firmware version", fwVersion);
    version("hardware version", hwVersion);
    version("FPGA version", fpgaVersion);
    if (expRange) {
        unsigned lo = 0, hi = 0, def = 0;
        const HRESULT hr = expRange(h, &lo, &hi, &def);
        if (SUCCEEDED(hr))
            std::printf("exposure range: %u .. %u us, default %u us\n", lo, hi, def);
        else
            std::printf("exposure range: %s\n", Unavailable(hr).c_str());
    }
    if (gainRange) {
        unsigned short lo = 0, hi = 0, def = 0;
        const HRESULT hr = gainRange(h, &lo, &hi, &def);
        if (SUCCEEDED(hr))
            std::printf("gain range: %hu .. %hu %%, default %hu %%\n", lo, hi, def);
        else
            std::printf("gain range: %s\n", Unavailable(hr).c_str());
    }
    if (expoTime) {
        unsigned t = 0;
        const HRESULT hr = expoTime(h, &t);
        if (SUCCEEDED(hr))
            std::printf("exposure time: %u us\n", t);
        else
            std::printf("exposure time: %s\n", Unavailable(hr).c_str());
    }
    if (temperature) {
        short t = 0;  // tenths of a degree
        const HRESULT hr = temperature(h, &t);
        // The sign is printed apart because integer division loses it below one degree: -5 gives
        // "-", 0 and 5, so "-0.5", and 253 gives "25.3".
        if (SUCCEEDED(hr))
            std::printf("temperature: %s%d.%d \u00b0C\n", t < 0 ? "-" : "", std::abs(t) / 10, std::abs(t) % 10);
        else
            std::printf("temperature: %s\n", Unavailable(hr).c_str());
    }

    int status = qvtool::kExitOk;
    if (grab) {
        if (!startPull || !pull || !stop) {
            // The camera is open from here on, so it must be closed before fail ends the program.
            close(h);
            cli.fail("the camera library cannot stream in pull mode");
        }
        const HRESULT hr = startPull(h, OnEvent, nullptr);
        if (FAILED(hr)) {
            close(h);
            cli.fail("cannot start the camera: %s", qvtool::ResultText(hr).c_str());
        }
        std::printf("start: ok\n");
        // A steady clock keeps the 5 s limit unaffected by changes to the system time.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!g_images.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Eight bytes per pixel of the model's largest frame, or 16777216 bytes without a model
        // record; a maximum of 1920 x 1080 gives 16588800. pull receives the pointer but not the
        // size, so the buffer must be large enough for whatever it writes.
        std::vector<uint8_t> frame(static_cast<size_t>(model ? model->maxwidth * model->maxheight * 8 : 1 << 24));
        FrameInfoV2 info{};
        // Without an image event pull is not called, and E_PENDING, a failure code, leads to the
        // warning branch.
        const HRESULT pulled = g_images.load() ? pull(h, frame.data(), 24, &info) : E_PENDING;
        if (SUCCEEDED(pulled)) {
            std::printf("pull: %u x %u\n", info.width, info.height);
        } else {
            cli.warn("no frame: %s", g_images.load() ? qvtool::ResultText(pulled).c_str() : "none within 5 s");
            // Warns instead of calling fail, because the camera still has to be stopped and
            // closed.
            status = qvtool::kExitFailure;
        }
        const HRESULT stopped = stop(h);
        if (SUCCEEDED(stopped)) {
            std::printf("stop: ok\n");
        } else {
            cli.warn("cannot stop the camera: %s", qvtool::ResultText(stopped).c_str());
            // A failed stop makes the exit status a failure even if the frame was pulled.
            status = qvtool::kExitFailure;
        }
    }
    close(h);
    return cli.finish(status);
}
