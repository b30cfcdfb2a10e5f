// Hot paths of the network-camera library against their references on the same input:
// - MJPG decode into a bottom-up padded BGR frame vs. a plain tjDecompress2 call and OpenCV's
//   imdecode (top-down, into a reused matrix), with a memcpy of the output size as the floor;
// - frame delivery of an emulated camera (render, then the pull's copy) vs. the memcpy floor;
// - the video writers through their public interface, whole recordings of changing frames with
//   close() timed, in process CPU time: SER against plain write() calls of the same frames, MP4
//   against the ffmpeg command line with the same options.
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

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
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

constexpr int kVideoW = 640, kVideoH = 480;

// Thirty frames of the moving scene (about a second at 30 frames per second), taken in turn: an
// encoder sees a changing picture, and each frame comes from memory as a camera's would.
const std::vector<std::vector<uint8_t>>& movingFrames()
{
    static const std::vector<std::vector<uint8_t>> frames = [] {
        qn::Scene scene(kVideoW, kVideoH);
        std::vector<std::vector<uint8_t>> out(30, std::vector<uint8_t>(qn::bgrFrameBytes(kVideoW, kVideoH)));
        for (size_t i = 0; i < out.size(); ++i)
            scene.render(qn::RenderParams {}, uint32_t(i * 3), out[i].data());
        return out;
    }();
    return frames;
}

std::string benchPath(const char* name) { return "/tmp/qn_bench_" + std::to_string(getpid()) + name; }

// One whole recording an iteration: `frames` frames through the public interface, then close(),
// which drains the queue and finishes the file. Opening is not timed. Process CPU time (every
// thread: the caller's and the writer's) per frame is the figure.
void writerBench(benchmark::State& state, const char* name, int frames)
{
    qn::VideoParams p;
    p.width = kVideoW, p.height = kVideoH, p.fps = 30;
    const std::string path = benchPath(name);
    const auto& input = movingFrames();
    int64_t ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(path.c_str());
        auto writer = qn::VideoWriter::open(p, path, nullptr);
        if (!writer) {
            state.SkipWithError("cannot open the writer");
            return;
        }
        state.ResumeTiming();
        for (int i = 0; i < frames; ++i)
            writer->write(input[size_t(i) % input.size()].data(), ms += 33);
        if (!writer->close())
            state.SkipWithError("the file failed");
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * frames);
}

constexpr int kSerFrames = 300, kMp4Frames = 300;

void BM_SerWriter(benchmark::State& state) { writerBench(state, ".ser", kSerFrames); }
BENCHMARK(BM_SerWriter)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor: the same frames as they stand, one write() each, into a file then closed.
void BM_PlainWriteFrames(benchmark::State& state)
{
    const std::string path = benchPath("_plain.bin");
    const auto& input = movingFrames();
    for (auto _ : state) {
        state.PauseTiming();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            state.SkipWithError("cannot open the file");
            return;
        }
        state.ResumeTiming();
        for (int i = 0; i < kSerFrames; ++i) {
            const auto& f = input[size_t(i) % input.size()];
            benchmark::DoNotOptimize(::write(fd, f.data(), f.size()));
        }
        ::close(fd);
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * kSerFrames);
}
BENCHMARK(BM_PlainWriteFrames)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Mp4Writer(benchmark::State& state) { writerBench(state, ".mp4", kMp4Frames); }
BENCHMARK(BM_Mp4Writer)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The reference for MP4: the ffmpeg command line with the writer's options (libx264 at preset
// veryfast, one thread, the bit rate, key-frame interval, no B-frames, 4:2:0 by the bilinear
// scaler from the bottom-up picture, fragmented MP4 at key frames) on the same frames from a raw
// file. The figure is the CPU time of the ffmpeg process (user and system, from its usage at
// exit), less that of the same command on one frame: its start-up, which the writer does not pay.
double ffmpegSeconds(const std::string& raw, const std::string& out, int frames)
{
    const std::string size = std::to_string(kVideoW) + "x" + std::to_string(kVideoH);
    const std::string count = std::to_string(frames);
    const char* argv[] = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24",
                          "-video_size", size.c_str(), "-framerate", "30", "-i", raw.c_str(), "-frames:v", count.c_str(),
                          "-vf", "vflip", "-sws_flags", "bilinear", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                          "-threads", "1", "-preset", "veryfast", "-b:v", "10000000", "-g", "100", "-bf", "0",
                          "-movflags", "frag_keyframe+empty_moov+default_base_moof", out.c_str(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp("ffmpeg", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    if (pid < 0)
        return -1;
    int status = 0;
    rusage use {};
    if (::wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

void BM_Mp4FfmpegCommandLine(benchmark::State& state)
{
    const std::string raw = benchPath("_frames.raw"), out = benchPath("_ffmpeg.mp4");
    {
        // The frames in the order the writer takes them (bottom-up rows; the filter turns them).
        const int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto& input = movingFrames();
        for (int i = 0; fd >= 0 && i < kMp4Frames; ++i) {
            const auto& f = input[size_t(i) % input.size()];
            if (::write(fd, f.data(), f.size()) != ssize_t(f.size()))
                break;
        }
        if (fd >= 0)
            ::close(fd);
    }
    for (auto _ : state) {
        const double all = ffmpegSeconds(raw, out, kMp4Frames), one = ffmpegSeconds(raw, out, 1);
        if (all < 0 || one < 0) {
            state.SkipWithError("ffmpeg did not run");
            break;
        }
        state.SetIterationTime(std::max(all - one, 1e-9));
    }
    std::remove(raw.c_str());
    std::remove(out.c_str());
    state.SetItemsProcessed(state.iterations() * kMp4Frames);
}
BENCHMARK(BM_Mp4FfmpegCommandLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
