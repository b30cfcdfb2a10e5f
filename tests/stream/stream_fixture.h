// A camera object over a scripted device and pipeline front, for the streaming tests: frames
// carry their number in every sample, the "pipeline" writes it into the output format, and the
// device read can be told to give no frame, a bad frame or a fatal result.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/ticks.h"
#include "sdk/camera/baseimpl.h"
#include "tests/support/stub_cam.h"
#include "sdk/device/model.h"

namespace streamtest {

// Drives the BaseImpl streaming code without hardware, so that tests can script what the camera
// reads and watch what it hands on. A read enters through frontGrabRaw, which numbers the frame;
// frontProcess or frontProcessGrey then turns the raw samples into output, and the result is
// pulled by the test or reported to EventLog or PushLog. Atomics and hookLock let a test change
// the script while the camera's threads run. Plain settings such as outputFormat have no lock, so
// set them before the start. A log passed as callback context must stay alive until the stream has
// stopped.
constexpr uint64_t bit(unsigned n) { return uint64_t{1} << n; }
constexpr uint32_t kW = 64, kH = 48;

class FakeDevice : public StubCam {
public:
    FakeDevice() { hrOpen = S_OK; }
    void stat(CamStat* out) override { memset(out, 0, sizeof *out); }
    HRESULT openStream() override { return S_OK; }
    HRESULT DdrRealtime(uint8_t flag) override { return ddrRealtime = flag, S_OK; }
    HRESULT setStreaming(uint32_t on) override { return streaming = on, S_OK; }
    HRESULT firstPush() override { return S_OK; }
    // Pipe 2: records queued by the test; a read blocks until one arrives or the abort is set.
    HRESULT ReadPipe(uint32_t, void* buffer, uint32_t length, StopEvent* abort) override
    {
        for (;;) {
            {
                // The lock covers one look at the queue and is released before the wait below, so
                // queuePipe can add a record while a reader waits. Because the queue is checked
                // first, a queued record is returned even when the abort is already set.
                std::lock_guard<std::mutex> g(pipeLock);
                if (!pipe.empty()) {
                    std::vector<uint8_t> r = pipe.front();
                    pipe.pop_front();
                    // One read takes one whole record: a 10-byte record read with length 4 returns
                    // 4, and the other 6 bytes are gone with the popped entry. The byte count
                    // travels back as the HRESULT.
                    const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(r.size()));
                    memcpy(buffer, r.data(), n);
                    return static_cast<HRESULT>(n);
                }
            }
            if (abort && abort->wait(1))
                return E_ABORT;
        }
    }
    HRESULT FeedPipe(uint32_t) override { return S_OK; }
    void queuePipe(std::vector<uint8_t> r)
    {
        std::lock_guard<std::mutex> g(pipeLock);
        pipe.push_back(std::move(r));
    }

    std::atomic<uint32_t> streaming{0};
    // Starts at -1, which no uint8_t flag can produce, so a test can tell "not called yet" from a
    // call with 0.
    std::atomic<int> ddrRealtime{-1};
    std::mutex pipeLock;
    std::deque<std::vector<uint8_t>> pipe;
};

// In every mode except Frames the read returns before the frame number advances, so numbering
// continues without a gap once Frames is set again.
enum class ReadMode { Frames, NoFrame, BadFrame, Fail };

// Collects the events the camera raises.
struct EventLog {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<unsigned> codes;
    std::function<void(unsigned)> onEvent;

    static void callback(unsigned code, void* ctx)
    {
        auto* self = static_cast<EventLog*>(ctx);
        // The handler runs before the event is counted and without the lock. A thread that sees
        // the count therefore knows the handler has finished for that event, and the handler may
        // itself call count without locking mu twice.
        if (self->onEvent)
            self->onEvent(code);
        {
            std::lock_guard<std::mutex> g(self->mu);
            self->codes.push_back(code);
        }
        self->cv.notify_all();
    }
    size_t count(unsigned code)
    {
        std::lock_guard<std::mutex> g(mu);
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
    }
    // Waits (generously: only a broken camera runs into the limit) for n events of a code.
    bool waitFor(unsigned code, size_t n = 1, int ms = 10000)
    {
        // The count covers the log's whole life, so a code that already occurred n times returns
        // at once. To wait for a new event, pass the current count plus one.
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::milliseconds(ms),
                           [&] { return static_cast<size_t>(std::count(codes.begin(), codes.end(), code)) >= n; });
    }
};

inline ModelRecord makeModel(uint64_t flags = 0, uint32_t stillCount = 0)
{
    ModelRecord m{};
    m.name = u"Stream Test";
    m.flag = flags;
    m.preview = 2;
    m.still = stillCount;
    // Index 0 is 128 x 96 and index 1, the default, is 64 x 48. With stillCount above zero a snap
    // of index 0 thus differs from the preview and needs a separate still capture.
    m.res[0] = {kW * 2, kH * 2};
    m.res[1] = {kW, kH};
    m.defres = 1;
    return m;
}

// The camera object with the default answers for the operations camera classes answer themselves.
class DefaultsCamera : public BaseImpl {
public:
    using BaseImpl::BaseImpl;
    QV_KORVIS_PER_CAMERA_DEFAULTS
};

class StreamCamera : public DefaultsCamera {
public:
    // The first argument comes to 64 x 48 x 8 + 4096 = 28672, which equals two bytes for each
    // pixel of the 128 x 96 resolution plus 4096.
    explicit StreamCamera(const ModelRecord* m) : DefaultsCamera(kW * kH * 2 * 4 + 4096, m, nullptr)
    {
        // Set in the body because dev is a member of this class and does not exist yet while the
        // base constructor runs.
        device_ = &dev;
        setFrontBufferCount(4);
    }
    // The stop has to happen here, not in the base destructor: the camera's threads call overrides
    // of this class and use dev, hookLock and readHook, which are gone by the time the base is
    // destroyed.
    ~StreamCamera() override { Stop(); }

    HRESULT StartCamera(unsigned) override { return ++starts, startResult; }
    HRESULT StopCamera() override { return ++stops, S_OK; }
    HRESULT StillCapture(unsigned index, int on, int) override
    {
        std::lock_guard<std::mutex> g(hookLock);
        stillCalls.push_back({index, on});
        return S_OK;
    }
    GrabResult GrabFrame(void* frame, void* rawCopy, int bits, platform::Event*, int width, int height, int, int,
                         unsigned) override
    {
        GrabResult r{};
        // A test sets stillOutcome to choose the result; -2, for example, makes the camera raise
        // the disconnected event. The fill values 200 and 201 tell the processed still from its
        // raw copy.
        r.outcome = stillOutcome;
        r.info.width = static_cast<uint32_t>(width);
        r.info.height = static_cast<uint32_t>(height);
        if (frame && bits)
            memset(frame, 200, size_t{static_cast<uint32_t>(width)} * height * bits / 8);
        if (rawCopy)
            memset(rawCopy, 201, size_t{static_cast<uint32_t>(width)} * height);
        return r;
    }

    int frontGrabRaw(FrontBuffer* buffer, int width, int height, RECT*, platform::Event* abort) override
    {
        // Counts every read, including those that give no frame, while produced counts the
        // delivered frames alone.
        ++reads;
        std::function<void()> hook;
        {
            // The hook is copied under the lock and called outside it, so it may call setReadHook
            // or stillCallList without a deadlock, and replacing it does not disturb a call in
            // progress.
            std::lock_guard<std::mutex> g(hookLock);
            hook = readHook;
        }
        if (hook)
            hook();
        // The delay paces the stream and waits on the abort event, so a stop cuts it short and the
        // read ends as "no frame". A delay of zero skips the wait.
        if (readDelayMs && abort->wait(readDelayMs))
            return 0;
        switch (mode.load()) {
        case ReadMode::NoFrame:
            return 0;
        case ReadMode::BadFrame:
            return -3;
        case ReadMode::Fail:
            return failResult;
        case ReadMode::Frames:
            break;
        }
        // With failAfter 3, frames 1 to 3 are delivered and the fourth read fails, as do later
        // ones, since a failed read leaves produced unchanged. Zero fails the first read and a
        // negative value switches this off.
        if (failAfter >= 0 && static_cast<int>(produced) >= failAfter)
            return failResult;
        const uint32_t n = ++produced;
        buffer->rawFormat = 0;
        // Only the low byte fits a sample: frame 255 is filled with 255, frame 256 with 0 and
        // frame 257 with 1.
        memset(buffer->data, static_cast<int>(n & 0xFF), size_t(width) * height);
        buffer->info = FrameInfoV3{};
        buffer->info.flag = FRAMEINFO_FLAG_SEQ | FRAMEINFO_FLAG_TIMESTAMP;
        // Raising seqSkip fakes lost frames: going from 0 to 3 after frame 5 makes the next
        // sequence number 9, while the timestamp moves on to 6.
        buffer->info.seq = n + seqSkip;
        buffer->info.timestamp = n;
        return 1;
    }
    // The stand-in pipeline: grey output is the raw sample, RGB output (v, v+1, v+2).
    void frontProcess(const uint8_t* raw, uint32_t, void* output, void*, const RECT*, int, bool) override
    {
        uint32_t w, h;
        resolutionSize(previewIndex_, &w, &h);
        const uint32_t bits = OutputBitsOf(outputFormat);
        // Output rows are rounded up to 4 bytes, raw rows are not. At 24 bits, 64 pixels take
        // exactly 192 bytes, while 5 pixels would take 15 and be padded to 16.
        const uint32_t stride = (w * bits + 31) / 32 * 4;
        auto* out = static_cast<uint8_t*>(output);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t v = raw[y * w + x];
                uint8_t* p = out + y * stride + x * (bits / 8);
                if (outputFormat == 3) {
                    p[0] = v;
                } else {
                    p[0] = v;
                    p[1] = static_cast<uint8_t>(v + 1);
                    p[2] = static_cast<uint8_t>(v + 2);
                    if (bits == 32)
                        p[3] = 0x55;
                }
            }
    }
    // Grey frames when asked for and greyAnswer is set: the raw sample, rows padded to 4 bytes.
    bool frontProcessGrey(const uint8_t* raw, uint32_t rawFormat, void* output, const RECT* region, int bin,
                          bool still) override
    {
        // Counted before greyAnswer is looked at, so the counter shows how often the camera asked
        // for grey, even when the base class gives the answer.
        ++greyCalls;
        if (!greyAnswer)
            return BaseImpl::frontProcessGrey(raw, rawFormat, output, region, bin, still);
        uint32_t w, h;
        resolutionSize(previewIndex_, &w, &h);
        const uint32_t stride = (w + 3) / 4 * 4;
        for (uint32_t y = 0; y < h; ++y)
            memcpy(static_cast<uint8_t*>(output) + y * stride, raw + y * w, w);
        return true;
    }
    std::atomic<uint32_t> greyCalls{0};
    bool greyAnswer = true;
    uint32_t frontOutputFormat() override { return outputFormat; }
    bool frontRawMode() override { return rawMode; }
    HRESULT frontExposureRange(unsigned* minTime, unsigned* maxTime, unsigned* defTime) override
    {
        *minTime = 100;
        *maxTime = maxExposure;
        *defTime = 1000;
        return S_OK;
    }
    HRESULT get_ExpoTime(unsigned* time) override { return *time = exposure, S_OK; }
    HRESULT get_AutoExpoEnable(int* enable) override { return *enable = autoExposure, S_OK; }

    // A trigger-mode change of a started camera, as the option does it: threads restarted.
    void setTriggerMode(uint8_t on)
    {
        // The mode is written between the stop and the restart, so the grab thread does not see it
        // change halfway through a read.
        stop_step();
        dev.triggerMode = on;
        start_step(false);
    }
    // Thread creation fails from the n-th thread on (counted over the camera's life).
    std::thread makeThread(std::function<void()> body) override
    {
        // The index counts from zero: 0 fails the first thread, 2 lets two start and fails the
        // third. A failed attempt does not raise threadsMade, so later attempts fail too until
        // failThreadAt is changed. The exception is the one std::thread throws when the system has
        // no thread to give.
        if (failThreadAt >= 0 && threadsMade >= failThreadAt)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        ++threadsMade;
        return BaseImpl::makeThread(std::move(body));
    }
    int failThreadAt = -1;
    int threadsMade = 0;
    // Test access to the state of the camera object.
    void setCallbackThread(bool on) { callbackThreadOption_ = on ? 1 : 0; }
    void setHardwareEvents(bool on) { hardwareEventOption_ = on ? 1 : 0; }
    void setNoFrameTimeout(uint32_t v) { noFrameTimeout_ = v; }
    void setRealTime(uint32_t v) { realTime_ = v; }
    int32_t grabState() const { return grabState_; }
    // Below zero while the grab thread waits for a software trigger.
    int32_t triggerBudget() const { return triggerBudget_; }
    bool syncTriggerWaiting() const { return syncTriggerWaiting_ != 0; }
    uint32_t waitStart() const { return waitStartTick_; }
    uint32_t sequenceGap() const { return sequenceGap_; }
    uint32_t noFrameTimeoutValue() { return noFrameTimeoutMs(); }
    void raise(uint32_t code) { EvtCallback(code); }
    void queueVideo(const BackBuffer& b)
    {
        // Puts a record straight into the pull queue, so pulls can be tested without starting the
        // camera. The memory behind its data pointer goes to the camera with it; the caller must
        // not free it unless it takes the buffer out again.
        std::lock_guard<std::mutex> g(queueLock_);
        videoPullQueue_.push_back(b);
    }
    void queueStill(const BackBuffer& b)
    {
        std::lock_guard<std::mutex> g(queueLock_);
        stillPullQueue_.push_back(b);
    }
    size_t freeBackCount()
    {
        std::lock_guard<std::mutex> g(queueLock_);
        return freeBackBuffers_.size();
    }
    size_t videoQueued()
    {
        std::lock_guard<std::mutex> g(queueLock_);
        return videoPullQueue_.size();
    }
    size_t eventRingSize()
    {
        std::lock_guard<std::mutex> g(ringLock_);
        return eventRing_.size();
    }
    bool hasThreads() const
    {
        // A thread that has ended but was not joined is still joinable, so false means that no
        // thread is left to join, not merely that none is running.
        return grabThread_.joinable() || fillThread_.joinable() || eventThread_.joinable() ||
               callbackThread_.joinable();
    }

    FakeDevice dev;
    std::atomic<ReadMode> mode{ReadMode::Frames};
    std::atomic<int> failAfter{-1};
    std::atomic<int> failResult{-2};
    std::atomic<uint32_t> produced{0};
    std::atomic<uint32_t> reads{0};
    std::atomic<uint32_t> readDelayMs{1};
    uint32_t seqSkip = 0;
    void setReadHook(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> g(hookLock);
        readHook = std::move(hook);
    }
    std::vector<std::pair<unsigned, int>> stillCallList()
    {
        std::lock_guard<std::mutex> g(hookLock);
        return stillCalls;
    }
    uint32_t outputFormat = 3;
    bool rawMode = false;
    unsigned maxExposure = 1000000;
    unsigned exposure = 10000;
    int autoExposure = 0;
    int starts = 0, stops = 0;
    HRESULT startResult = S_OK;
    int stillOutcome = 1;

private:
    // Guards readHook and stillCalls, which the test and the camera's threads both use.
    std::mutex hookLock;
    std::function<void()> readHook;
    std::vector<std::pair<unsigned, int>> stillCalls;
};

// Collects what the push callbacks hand over: frames, stills and the end of the stream (a call
// with null data), counted per callback form as well (PushLog::V1, V2, V4, Ex).
struct PushLog {
    // Forms is no callback form; as the last enumerator it gives the size of the per-form arrays.
    enum Form { V1, V2, V4, Ex, Forms };
    std::mutex mu;
    std::condition_variable cv;
    int frames = 0;
    int stills = 0;
    int ends = 0;
    int calls[Forms] = {};
    int endsBy[Forms] = {};
    uint32_t lastWidth = 0;
    uint8_t lastValue = 0;
    uint32_t stillWidth = 0;
    uint8_t stillValue = 0;
    std::function<void()> onFrame;  // runs on the camera's thread after a frame was counted
    void add(Form form, const void* data, uint32_t width, int still)
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> g(mu);
            ++calls[form];
            // Null data is tested first, so an end of stream is counted as such whatever the still
            // flag says, and its data is not read.
            if (!data) {
                ++ends;
                ++endsBy[form];
            } else if (still) {
                ++stills;
                stillWidth = width;
                stillValue = *static_cast<const uint8_t*>(data);
            } else {
                ++frames;
                lastWidth = width;
                lastValue = *static_cast<const uint8_t*>(data);
                // Set for video frames only, so stills and the end of the stream do not run
                // onFrame. It is called after the lock is released and may therefore use count or
                // waitFrames.
                hook = onFrame;
            }
        }
        cv.notify_all();
        if (hook)
            hook();
    }
    // The condition runs with mu held, so it must read the fields directly; calling count in it
    // would lock the mutex twice.
    template <class F>
    bool waitUntil(F&& condition)
    {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::seconds(10), condition);
    }
    bool waitFrames(int n)
    {
        return waitUntil([&] { return frames >= n; });
    }
    int count(int PushLog::*field)
    {
        std::lock_guard<std::mutex> g(mu);
        return this->*field;
    }
};

// A missing header gives width 0, so a call that carries no frame information can still be logged.
inline void pushV1(const void* d, const FrameHeader* h, BOOL still, void* ctx)
{
    static_cast<PushLog*>(ctx)->add(PushLog::V1, d, h ? static_cast<uint32_t>(h->width) : 0, still);
}
inline void pushV2(const void* d, const FrameInfoV2* i, BOOL still, void* ctx)
{
    static_cast<PushLog*>(ctx)->add(PushLog::V2, d, i ? i->width : 0, still);
}
inline void pushV4(const void* d, const FrameInfoV3* i, BOOL still, void* ctx)
{
    static_cast<PushLog*>(ctx)->add(PushLog::V4, d, i ? i->width : 0, still);
}
inline void pushEx(const void* d, const FrameHeader* h, BOOL still, void*, void*, const FrameInfoV3*, unsigned,
                   unsigned, uint64_t, void* ctx)
{
    static_cast<PushLog*>(ctx)->add(PushLog::Ex, d, h ? static_cast<uint32_t>(h->width) : 0, still);
}

// Waits (generously: only a broken camera runs into the limit) until a condition holds.
template <class F>
bool waitUntil(F&& condition, int ms = 10000)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is checked before the time, so it runs at least once even with a limit of 0.
    // It is polled without a lock and may call accessors that take their own, which suits camera
    // state that signals no condition variable.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Time a call takes, in milliseconds.
template <class F>
long long elapsedMs(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    // The cast cuts off fractions: 1999.9 ms is reported as 1999.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace streamtest
