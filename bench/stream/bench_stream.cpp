// Pulls of a 1920 x 1080 processed frame: the queue hand-over plus the conversion from the
// stored output format to the requested bits, beside OpenCV's cvtColor of the same frame and a
// memcpy of the output size (the floor). OpenCV runs on one thread, as the pull does.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdk/camera/baseimpl.h"
#include "sdk/device/model.h"

namespace {

// Times a frame's trip through a camera object's pull queue on one thread, against OpenCV
// conversions and a plain copy of the same pixel count. PullBench builds a BenchCamera whose frame
// is filled in advance, and each iteration queues that frame and pulls it back at the requested
// bit depth. CvBench and BM_Memcpy_Rgb24 do their work on buffers of their own. The throughput
// figures count output bytes, so rows with the same output depth can be compared directly.
constexpr uint32_t kW = 1920, kH = 1080;

// Stands in for a real camera: the start, stop, still and grab overrides do no work, and frames
// come from queueFrame alone.
class BenchCamera : public BaseImpl {
public:
    QV_KORVIS_PER_CAMERA_DEFAULTS
    explicit BenchCamera(const ModelRecord* m, uint32_t outputFormat)
        : BaseImpl(4096, m, nullptr), outputFormat_(outputFormat)
    {
        const uint32_t bits = OutputBitsOf(outputFormat);
        // Rounds a row up to whole 32-bit words: 1920 pixels of 24 bits are 46080 bits, or 1440
        // words, which gives 5760 bytes.
        stride_ = (kW * bits + 31) / 32 * 4;
        if (posix_memalign(&frame_, 256, size_t{stride_} * kH) != 0)
            std::abort();
        // Writing every byte also touches the pages here, before the timed loop starts.
        memset(frame_, 0x5A, size_t{stride_} * kH);
    }
    ~BenchCamera() override
    {
        // The frame is queued or in the free queue; the destructor of BaseImpl frees it.
    }
    HRESULT StartCamera(unsigned) override { return S_OK; }
    HRESULT StopCamera() override { return S_OK; }
    HRESULT StillCapture(unsigned, int, int) override { return S_OK; }
    GrabResult GrabFrame(void*, void*, int, platform::Event*, int, int, int, int, unsigned) override { return {}; }
    uint32_t frontOutputFormat() override { return outputFormat_; }

    // Puts the frame on the video pull queue, as the fill thread does.
    void queueFrame()
    {
        BackBuffer b{};
        {
            // This inner scope must close before the second lock below, because a std::mutex
            // cannot be locked twice by the same thread.
            std::lock_guard<std::mutex> g(queueLock_);
            if (!freeBackBuffers_.empty()) {
                b = freeBackBuffers_.back();
                freeBackBuffers_.pop_back();
            } else {
                // With no recycled buffer to take, as on the first call, the camera's own frame
                // goes out; later calls reuse whatever is in the free list.
                b.data = frame_;
            }
        }
        b.info.width = kW;
        b.info.height = kH;
        std::lock_guard<std::mutex> g(queueLock_);
        videoPullQueue_.push_back(b);
    }

private:
    uint32_t outputFormat_;
    uint32_t stride_ = 0;
    void* frame_ = nullptr;
};

ModelRecord Model()
{
    ModelRecord m{};
    m.name = u"Bench";
    m.preview = 1;
    m.res[0] = {kW, kH};
    return m;
}

void PullBench(benchmark::State& state, uint32_t outputFormat, int bits, int rowPitch)
{
    static ModelRecord m = Model();
    BenchCamera cam(&m, outputFormat);
    // Eight bytes a pixel leaves room for the widest request here, 48 bits or 6 bytes a pixel.
    std::vector<uint8_t> out(size_t{kW} * kH * 8 + 4096);
    for (auto _ : state) {
        // Queuing sits inside the timed loop, so the hand-over is part of the result and each pull
        // has a frame waiting.
        cam.queueFrame();
        if (cam.PullImageV3(out.data(), bits, rowPitch, nullptr) != S_OK)
            state.SkipWithError("pull failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * bits / 8);
}

void BM_Pull_Rgb24Copy(benchmark::State& s) { PullBench(s, 0, 24, 0); }
void BM_Pull_Rgb24Packed(benchmark::State& s) { PullBench(s, 0, 24, -1); }
void BM_Pull_Rgb24To32(benchmark::State& s) { PullBench(s, 0, 32, 0); }
void BM_Pull_Grey8To24(benchmark::State& s) { PullBench(s, 3, 24, 0); }
void BM_Pull_Rgb24To8(benchmark::State& s) { PullBench(s, 0, 8, 0); }
void BM_Pull_Grey16To48(benchmark::State& s) { PullBench(s, 4, 48, 0); }

void CvBench(benchmark::State& state, int srcType, int code, int outBytes)
{
    cv::setNumThreads(1);  // our pull runs on the caller's thread alone
    cv::Mat src(kH, kW, srcType, cv::Scalar::all(0x5A));
    cv::Mat dst;
    // This untimed call allocates dst; the calls in the loop find the size and type already right
    // and reuse it.
    cv::cvtColor(src, dst, code);
    for (auto _ : state) {
        cv::cvtColor(src, dst, code);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * outBytes);
}

void BM_OpenCV_BGR2BGRA(benchmark::State& s) { CvBench(s, CV_8UC3, cv::COLOR_BGR2BGRA, 4); }
void BM_OpenCV_GRAY2BGR(benchmark::State& s) { CvBench(s, CV_8UC1, cv::COLOR_GRAY2BGR, 3); }
void BM_OpenCV_BGR2GRAY(benchmark::State& s) { CvBench(s, CV_8UC3, cv::COLOR_BGR2GRAY, 1); }
void BM_OpenCV_GRAY2BGR_16(benchmark::State& s) { CvBench(s, CV_16UC1, cv::COLOR_GRAY2BGR, 6); }

void BM_Memcpy_Rgb24(benchmark::State& state)
{
    std::vector<uint8_t> a(size_t{kW} * kH * 3, 1), b(a.size());
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * a.size());
}

}  // namespace

// Registration order is the report order, so each converting pull stands next to its OpenCV
// counterpart.
BENCHMARK(BM_Pull_Rgb24Copy);
BENCHMARK(BM_Pull_Rgb24Packed);
BENCHMARK(BM_Pull_Rgb24To32);
BENCHMARK(BM_OpenCV_BGR2BGRA);
BENCHMARK(BM_Pull_Grey8To24);
BENCHMARK(BM_OpenCV_GRAY2BGR);
BENCHMARK(BM_Pull_Rgb24To8);
BENCHMARK(BM_OpenCV_BGR2GRAY);
BENCHMARK(BM_Pull_Grey16To48);
BENCHMARK(BM_OpenCV_GRAY2BGR_16);
BENCHMARK(BM_Memcpy_Rgb24);
