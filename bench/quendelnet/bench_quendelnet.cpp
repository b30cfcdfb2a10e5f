// Hot paths of the network-camera library against their references on the same input:
// - MJPG decode into a bottom-up padded BGR frame vs. a plain tjDecompress2 call and OpenCV's
//   imdecode (top-down, into a reused matrix), with a memcpy of the output size as the floor;
// - frame delivery of an emulated camera (render, then the pull's copy) vs. the memcpy floor;
// - the video writers through their public interface, whole recordings of changing frames with
//   close() timed, in CPU time, in alternating rounds with their references in one run: SER
//   against plain write() calls of the same bytes to the same kind of file, MP4 against the
//   ffmpeg command line with the same options.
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
#include <time.h>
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

double processSeconds()
{
    rusage use {};
    ::getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

double threadSeconds()
{
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Rounds of a writer and its reference in one run, alternating which goes first: the figures
// are the medians of each and of the per-round ratio (the host's load moves both alike).
struct Rounds {
    std::vector<double> writer, reference, ratio;
    void add(double w, double r)
    {
        writer.push_back(w);
        reference.push_back(r);
        ratio.push_back(w / r);
    }
    void report(benchmark::State& state, int frames) const
    {
        state.counters["writer_ms"] = median(writer) * 1e3;
        state.counters["reference_ms"] = median(reference) * 1e3;
        state.counters["ratio"] = median(ratio);
        std::vector<double> r = ratio;
        std::sort(r.begin(), r.end());
        if (!r.empty()) {
            state.counters["ratio_q1"] = r[(r.size() - 1) / 4];
            state.counters["ratio_q3"] = r[(r.size() - 1) * 3 / 4];
        }
        state.SetItemsProcessed(int64_t(writer.size()) * frames);
    }
};

constexpr int kSerFrames = 300, kMp4Frames = 300;

// The caller's time stamp of frame i at 30 frames per second.
int64_t frameMs(int i) { return int64_t(i) * 1000 / 30; }

// One whole SER recording through the public interface: open (not timed), `frames` frames, then
// close(), which finishes the file. `made` (when not null) is filled with each frame just before
// it is handed over, as a camera's frame is, and only the writer's calls are timed, on the
// caller's thread (the SER writer takes the frames on it). Returns CPU seconds.
double serRecording(const std::string& path, uint8_t* made)
{
    qn::VideoParams p;
    p.width = kVideoW, p.height = kVideoH, p.fps = 30;
    const auto& input = movingFrames();
    std::remove(path.c_str());
    auto writer = qn::VideoWriter::open(p, path, nullptr);
    if (!writer)
        return -1;
    bool ok = true;
    double spent = 0;
    const double start = processSeconds();
    for (int i = 0; i < kSerFrames; ++i) {
        const auto& f = input[size_t(i) % input.size()];
        if (made) {
            std::memcpy(made, f.data(), f.size());
            const double t = threadSeconds();
            ok = writer->write(made, frameMs(i)) && ok;
            spent += threadSeconds() - t;
        } else {
            ok = writer->write(f.data(), frameMs(i)) && ok;
        }
    }
    const double t = threadSeconds();
    ok = writer->close() && ok;
    spent += threadSeconds() - t;
    const double all = processSeconds() - start;
    return ok ? (made ? spent : all) : -1;
}

// The floor: the same bytes to the same kind of file with plain write() calls: the header, each
// frame as the file holds it (rows top-down, made so outside the timing, as a camera giving
// top-down frames would), the trailer, then the header again with the count, and close().
double serFloor(const std::string& path, uint8_t* made)
{
    static const std::vector<std::vector<uint8_t>> upright = [] {
        const auto& input = movingFrames();
        const size_t stride = size_t(qn::bgrStride(kVideoW)), row = size_t(kVideoW) * 3;
        std::vector<std::vector<uint8_t>> out(input.size(), std::vector<uint8_t>(row * kVideoH));
        for (size_t i = 0; i < input.size(); ++i)
            for (int y = 0; y < kVideoH; ++y)
                std::memcpy(&out[i][row * size_t(y)], &input[i][stride * size_t(kVideoH - 1 - y)], row);
        return out;
    }();
    std::remove(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return -1;
    uint8_t header[178] = {};
    std::vector<uint8_t> trailer(size_t(kSerFrames) * 8, 1);
    bool ok = true;
    double spent = 0;
    const double start = processSeconds();
    double t = threadSeconds();
    ok = ::write(fd, header, sizeof header) == ssize_t(sizeof header) && ok;
    spent += threadSeconds() - t;
    for (int i = 0; i < kSerFrames; ++i) {
        const auto& f = upright[size_t(i) % upright.size()];
        const uint8_t* data = f.data();
        if (made) {
            std::memcpy(made, f.data(), f.size());
            data = made;
        }
        t = threadSeconds();
        ok = ::write(fd, data, f.size()) == ssize_t(f.size()) && ok;
        spent += threadSeconds() - t;
    }
    t = threadSeconds();
    ok = ::write(fd, trailer.data(), trailer.size()) == ssize_t(trailer.size()) && ok;
    ok = ::pwrite(fd, header, sizeof header, 0) == ssize_t(sizeof header) && ok;
    ok = ::close(fd) == 0 && ok;
    spent += threadSeconds() - t;
    const double all = processSeconds() - start;
    return ok ? (made ? spent : all) : -1;
}

// SER through the writer against its floor, one recording of each a round. Argument 0: the
// frames come from memory (thirty frames in turn, 27 MB, so none is in the cache), process CPU
// time; argument 1: each frame is made (copied into the caller's buffer) just before it is
// handed over, and only the writing calls are timed.
void BM_SerWriterAgainstPlainWrite(benchmark::State& state)
{
    const bool justMade = state.range(0) == 1;
    const std::string path = benchPath(".ser"), floorPath = benchPath("_floor.ser");
    std::vector<uint8_t> made(qn::bgrFrameBytes(kVideoW, kVideoH));
    uint8_t* m = justMade ? made.data() : nullptr;
    Rounds rounds;
    int round = 0;
    for (auto _ : state) {
        double w = 0, r = 0;
        if (round++ % 2) {
            w = serRecording(path, m);
            r = serFloor(floorPath, m);
        } else {
            r = serFloor(floorPath, m);
            w = serRecording(path, m);
        }
        if (w < 0 || r < 0) {
            state.SkipWithError("a file failed");
            break;
        }
        state.SetIterationTime(w);
        rounds.add(w, r);
    }
    std::remove(path.c_str());
    std::remove(floorPath.c_str());
    rounds.report(state, kSerFrames);
}
BENCHMARK(BM_SerWriterAgainstPlainWrite)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

// The reference for MP4: the ffmpeg command line with the writer's options (libx264 at preset
// veryfast, one thread, the bit rate, key-frame interval, no B-frames, 4:2:0 by the bilinear
// scaler from the bottom-up picture, fragmented MP4 at key frames) on the same frames from a raw
// file at 30 frames per second. The figure is the CPU time of the ffmpeg process (user and
// system, from its usage at exit), less that of the same command on one frame: its start-up,
// which the writer pays when it opens the file (not timed).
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

// One whole MP4 recording through the public interface (open not timed; the frames; close(),
// which drains the queue, flushes the encoder and writes the last fragment): process CPU time,
// the caller's thread and the writer's.
double mp4Recording(const std::string& path)
{
    qn::VideoParams p;
    p.width = kVideoW, p.height = kVideoH, p.fps = 30;
    const auto& input = movingFrames();
    std::remove(path.c_str());
    auto writer = qn::VideoWriter::open(p, path, nullptr);
    if (!writer)
        return -1;
    bool ok = true;
    const double start = processSeconds();
    for (int i = 0; i < kMp4Frames; ++i)
        ok = writer->write(input[size_t(i) % input.size()].data(), frameMs(i)) && ok;
    ok = writer->close() && ok;
    const double spent = processSeconds() - start;
    return ok ? spent : -1;
}

void BM_Mp4WriterAgainstFfmpeg(benchmark::State& state)
{
    const std::string raw = benchPath("_frames.raw"), out = benchPath("_ffmpeg.mp4"), path = benchPath(".mp4");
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
    Rounds rounds;
    int round = 0;
    for (auto _ : state) {
        double w = 0, all = 0, one = 0;
        if (round++ % 2) {
            w = mp4Recording(path);
            all = ffmpegSeconds(raw, out, kMp4Frames), one = ffmpegSeconds(raw, out, 1);
        } else {
            all = ffmpegSeconds(raw, out, kMp4Frames), one = ffmpegSeconds(raw, out, 1);
            w = mp4Recording(path);
        }
        if (w < 0 || all < 0 || one < 0) {
            state.SkipWithError("a file failed (is ffmpeg there?)");
            break;
        }
        state.SetIterationTime(w);
        rounds.add(w, std::max(all - one, 1e-9));
    }
    std::remove(raw.c_str());
    std::remove(out.c_str());
    std::remove(path.c_str());
    rounds.report(state, kMp4Frames);
}
BENCHMARK(BM_Mp4WriterAgainstFfmpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace
