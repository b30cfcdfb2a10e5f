// The frame reader over the virtual camera, the virtual scene generation, and a memcpy of the
// same frame size as the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/event.h"
#include "sdk/device/cusb.h"
#include "sdk/device/model_params.h"
#include "tests/virtual/library_model.h"
#include "virtual/virtual_usb.h"

namespace {

// Frame sizes: AsterA (720 x 540) and BoreaF (5440 x 3648), 8-bit.
const char* kModels[] = {"AsterA", "BoreaF"};

// Everything before the loop is untimed setup, and its order matters: the bus takes the model code
// before camera 0 is asked for, and the handle is built from that camera's identifier and the same
// model's transfer parameters.
void BM_UsbGrabFrame(benchmark::State& state)
{
    const char* code = kModels[state.range(0)];
    qv::virt::VirtualBus().configure(code);
    qv::virt::VirtualCamera* cam = qv::virt::VirtualBus().camera(0);
    const UsbModelParams* p = FindUsbModelParams(code);
    std::string id = cam->identifier();
    // Widens the identifier one char at a time, which is right only for ASCII text.
    std::u16string wid(id.begin(), id.end());
    uint8_t res = 0;
    CUsb usb(&res, p->transferSize, p->frameEndpoint, LibraryModel(cam), nullptr, wid.c_str(), p->transferCount, 0);
    usb.bOpenUSB(true, false);
    usb.status = S_OK;
    usb.VenReq(VenReqSetup{0, 0x8A, 0, 0, 0}, nullptr, 0, nullptr, true);
    std::vector<uint8_t> frame(cam->frameLength());
    platform::Event stop(true, false);
    for (auto _ : state) {
        int r = usb.UsbGrabFrame(frame.data(), &stop, p->transferSize, cam->frameLength(), 1000);
        // Any result but GRAB_FRAME marks the whole run as an error, so no speed is reported for
        // it.
        if (r != GRAB_FRAME)
            state.SkipWithError("no frame");
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * cam->frameLength());
    // Closed before the bus is configured again, because the handle was built on the camera that
    // the bus handed out.
    usb.CloseUSB();
    usb.CloseInternalHandle();
    qv::virt::VirtualBus().configure("");
}
// The argument indexes kModels without a range check, so a further Arg needs a further entry
// there.
BENCHMARK(BM_UsbGrabFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_VirtualScene(benchmark::State& state)
{
    const ModelTableEntry* e = ModelEntryByCode(kModels[state.range(0)]);
    uint32_t w = e->model.res[0].width, h = e->model.res[0].height;
    // Allocated once, outside the timing. a and b hold (w + 256) * 2 bytes each: 1952 for a width
    // of 720.
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h), a((w + 256) * 2), b((w + 256) * 2);
    uint32_t n = 0;
    for (auto _ : state) {
        qv::virt::FillScene(frame.data(), w, h, 1, 8, 1, e->model.wbgain, n++, a.data(), b.data());
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h);
}
BENCHMARK(BM_VirtualScene)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The floor: one copy of the frame.
void BM_MemcpyFrame(benchmark::State& state)
{
    const ModelTableEntry* e = ModelEntryByCode(kModels[state.range(0)]);
    size_t size = static_cast<size_t>(e->model.res[0].width) * e->model.res[0].height;
    // Both vectors are written in full here, with ones and zeros, so first-touch page faults stay
    // out of the timed copies.
    std::vector<uint8_t> src(size, 1), dst(size);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), size);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_MemcpyFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
