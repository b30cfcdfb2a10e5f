// One raw frame through PlBase::GetFrameRoi and PlbGrabRaw of an opened AsterA (virtual camera,
// served at once), against a memcpy of the same number of bytes.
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

void BM_GrabRawAsterA(benchmark::State& state)
{
    qv::virt::VirtualBus().configure("AsterA");
    const std::string id = qv::virt::VirtualBus().camera(0)->identifier();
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
        int r = front.PlbGrabRaw(&frame, 720, 540, &stop);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 720 * 540);
    cam->StopCamera();
    h->Close();
    std::free(buffer);
    qv::virt::VirtualBus().configure("");
}
BENCHMARK(BM_GrabRawAsterA)->Unit(benchmark::kMicrosecond);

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
