// One raw frame through PlBase::GetFrameRoi and PlbGrabRaw of an opened AsterA (virtual camera,
// served at once), against a memcpy of the same number of bytes. The virtual camera makes each
// frame inside the read: with its bars scene (exposed, with the sensor's noise) that making is
// most of the time, so the grab also runs on the dark scene (no noise), and the dark scene's fill
// alone is measured: the road's own cost is the difference of those two.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/event.h"
#include "sdk/camera/enumerate.h"
#include "sdk/models/aster_a.h"
#include "virtual/virtual_usb.h"

namespace {

// Argument: 0 the bars scene, 1 the dark scene.
void BM_GrabRawAsterA(benchmark::State& state)
{
    qv::virt::VirtualBus().configure("AsterA");
    qv::virt::VirtualCamera* virtualCam = qv::virt::VirtualBus().camera(0);
    virtualCam->setScene(state.range(0) ? qv::virt::VirtualCamera::Scene::Dark : qv::virt::VirtualCamera::Scene::Bars);
    const std::string id = virtualCam->identifier();
    const std::u16string wide(id.begin(), id.end());
    IKorvis* h = OpenInternal(wide.c_str());
    auto* cam = dynamic_cast<ImplAsterA*>(h);
    if (!cam || cam->StartCamera(0) != S_OK) {
        state.SkipWithError("no camera");
        return;
    }
    cam->writeRequest(0x8A, 0, 0);  // stream on
    PlBase& front = *cam;
    auto* buffer = static_cast<uint8_t*>(std::aligned_alloc(256, 0xBE800));
    FrontBuffer frame{};
    frame.buffer = frame.data = buffer;
    platform::Event stop(true, false);
    for (auto _ : state) {
        front.GetFrameRoi(&frame);
        if (front.PlbGrabRaw(&frame, 720, 540, &stop) != 1) {
            state.SkipWithError("no frame");
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 720 * 540);
    cam->StopCamera();
    h->Close();
    std::free(buffer);
    qv::virt::VirtualBus().configure("");
}
BENCHMARK(BM_GrabRawAsterA)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The virtual camera's own making of one dark-scene frame (part of BM_GrabRawAsterA/1).
void BM_DarkSceneFill(benchmark::State& state)
{
    std::vector<uint8_t> f(720 * 540);
    for (auto _ : state) {
        qv::virt::FillFieldScene(f.data(), 720, 540, 1, 8, false);
        benchmark::DoNotOptimize(f.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 720 * 540);
}
BENCHMARK(BM_DarkSceneFill)->Unit(benchmark::kMicrosecond);

void BM_MemcpyFrameSize(benchmark::State& state)
{
    std::vector<uint8_t> a(720 * 540 + 4, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 720 * 540);
}
BENCHMARK(BM_MemcpyFrameSize)->Unit(benchmark::kMicrosecond);

}  // namespace
