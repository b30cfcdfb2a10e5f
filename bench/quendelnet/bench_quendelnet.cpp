// Hot paths of the network-camera library against their references on the same input:
// - MJPG decode into a bottom-up padded BGR frame vs. a plain tjDecompress2 call and OpenCV's
//   imdecode (top-down, into a reused matrix), with a memcpy of the output size as the floor;
// - frame delivery of an emulated camera (render, then the pull's copy) vs. the memcpy floor;
// - the video writer's per-frame cost (SER copy-out, MP4 encode).
#include "quendelnet/frame_layout.h"
#include "quendelnet/mjpg/mjpg_decoder.h"
#include "quendelnet/netcam/scene.h"
#include "quendelnet/video/video_writer.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#ifdef QN_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#endif

#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kW = 1280, kH = 960;

const std::vector<uint8_t>& sampleJpeg()
{
    static std::vector<uint8_t> jpeg = [] {
        qn::Scene scene(kW, kH);
        std::vector<uint8_t> frame(qn::bgrFrameBytes(kW, kH));
        scene.render(qn::RenderParams {}, 17, frame.data());
        tjhandle tj = tjInitCompress();
        unsigned char* buf = nullptr;
        unsigned long size = 0;
        tjCompress2(tj, frame.data(), kW, qn::bgrStride(kW), kH, TJPF_BGR, &buf, &size, TJSAMP_422, 85,
                    TJFLAG_BOTTOMUP);
        std::vector<uint8_t> out(buf, buf + size);
        tjFree(buf);
        tjDestroy(tj);
        return out;
    }();
    return jpeg;
}

void BM_MjpgDecoder(benchmark::State& state)
{
    const auto& jpeg = sampleJpeg();
    std::unique_ptr<qn::MjpgDecoder> dec(qn::MjpgDecoder::create(kW, kH));
    std::vector<uint8_t> out(qn::bgrFrameBytes(kW, kH));
    for (auto _ : state)
        benchmark::DoNotOptimize(dec->decode(jpeg.data(), jpeg.size(), out.data()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_MjpgDecoder)->Unit(benchmark::kMicrosecond);

void BM_TjDecompress2Reference(benchmark::State& state)
{
    const auto& jpeg = sampleJpeg();
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> out(qn::bgrFrameBytes(kW, kH));
    for (auto _ : state)
        benchmark::DoNotOptimize(tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), kW, qn::bgrStride(kW), kH,
                                               TJPF_BGR, TJFLAG_BOTTOMUP));
    tjDestroy(tj);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_TjDecompress2Reference)->Unit(benchmark::kMicrosecond);

#ifdef QN_BENCH_OPENCV
void BM_OpenCvImdecodeReference(benchmark::State& state)
{
    const auto& jpeg = sampleJpeg();
    const cv::Mat in(1, int(jpeg.size()), CV_8UC1, const_cast<uint8_t*>(jpeg.data()));
    cv::Mat out(kH, kW, CV_8UC3);
    for (auto _ : state) {
        cv::imdecode(in, cv::IMREAD_COLOR, &out);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.total() * out.elemSize()));
}
BENCHMARK(BM_OpenCvImdecodeReference)->Unit(benchmark::kMicrosecond);
#endif

void BM_MemcpyFloor(benchmark::State& state)
{
    std::vector<uint8_t> a(qn::bgrFrameBytes(kW, kH), 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_MemcpyFloor)->Unit(benchmark::kMicrosecond);

// One frame of an emulated camera: the scene rendered, then copied out as a pull does.
void BM_NetcamFrameDelivery(benchmark::State& state)
{
    qn::Scene scene(kW, kH);
    std::vector<uint8_t> ready(qn::bgrFrameBytes(kW, kH)), out(ready.size());
    qn::RenderParams p;
    p.saturation = int(state.range(0));
    uint32_t n = 0;
    for (auto _ : state) {
        scene.render(p, n++, ready.data());
        std::memcpy(out.data(), ready.data(), ready.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_NetcamFrameDelivery)->Arg(128)->Arg(200)->Unit(benchmark::kMicrosecond);

void writerBench(benchmark::State& state, const char* name)
{
    qn::VideoParams p;
    p.width = 640, p.height = 480, p.fps = 30;
    const std::string path = "/tmp/qn_bench_" + std::to_string(getpid()) + name;
    auto writer = qn::VideoWriter::open(p, path, nullptr);
    if (!writer) {
        state.SkipWithError("cannot open the writer");
        return;
    }
    qn::Scene scene(640, 480);
    std::vector<uint8_t> frame(qn::bgrFrameBytes(640, 480));
    scene.render(qn::RenderParams {}, 1, frame.data());
    int64_t ms = 0;
    for (auto _ : state)
        writer->write(frame.data(), ms += 33);
    writer->close();  // the queue drains inside the measured total
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations());
}

void BM_SerWriter(benchmark::State& state) { writerBench(state, ".ser"); }
BENCHMARK(BM_SerWriter)->Unit(benchmark::kMicrosecond)->Iterations(300);

// The SER sink's write of a staged frame (as the writer's thread does it, without the queue):
// one write of the frame's bytes. Beside it, a plain write() of as many bytes: the floor.
void BM_SerSinkFrames(benchmark::State& state)
{
    qn::VideoParams p;
    p.width = 640, p.height = 480, p.fps = 30;
    const std::string path = "/tmp/qn_bench_sink_" + std::to_string(getpid()) + ".ser";
    std::string error;
    auto sink = qn::openSerSink(p, path, &error);
    if (!sink) {
        state.SkipWithError("cannot open the sink");
        return;
    }
    qn::Scene scene(640, 480);
    std::vector<uint8_t> frame(qn::bgrFrameBytes(640, 480)), staged(frame.size());
    scene.render(qn::RenderParams {}, 1, frame.data());
    sink->stage(staged.data(), frame.data(), frame.size());
    int64_t ms = 0;
    for (auto _ : state)
        sink->write(staged.data(), ms += 33);
    sink->finish();
    std::remove(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * 640 * 480 * 3);
}
BENCHMARK(BM_SerSinkFrames)->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_PlainWriteFrames(benchmark::State& state)
{
    const std::string path = "/tmp/qn_bench_plain_" + std::to_string(getpid()) + ".bin";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        state.SkipWithError("cannot open the file");
        return;
    }
    std::vector<uint8_t> packed(640 * 480 * 3, 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(::write(fd, packed.data(), packed.size()));
    ::close(fd);
    std::remove(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packed.size()));
}
BENCHMARK(BM_PlainWriteFrames)->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_Mp4Writer(benchmark::State& state) { writerBench(state, ".mp4"); }
BENCHMARK(BM_Mp4Writer)->Unit(benchmark::kMicrosecond)->Iterations(150);

}  // namespace
