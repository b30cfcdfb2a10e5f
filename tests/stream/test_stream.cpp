// Start, stop and the camera's threads, frame delivery, stills and trigger, over a scripted
// device and pipeline front (stream_fixture.h).
#include <gtest/gtest.h>

#include <thread>

#include "platform/winmsg.h"
#include "stream_fixture.h"

using namespace streamtest;

namespace {

std::atomic<uint32_t> g_tick{1000};
uint32_t fakeTicks() { return g_tick.load(); }

HRESULT startPull(StreamCamera& cam, EventLog& log)
{
    return cam.Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &EventLog::callback, &log, nullptr, 0, 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Start and stop

TEST(Stream, StartStopInEveryDeliveryMode)
{
    ModelRecord m = makeModel();
    enum Mode { PullCallback, PullWindow, PushV1, PushV2, PushV3, PushV4, NoCallback };
    for (Mode mode : {PullCallback, PullWindow, PushV1, PushV2, PushV3, PushV4, NoCallback}) {
        SCOPED_TRACE(mode);
        EventLog log;
        PushLog push;
        StreamCamera cam(&m);
        std::atomic<int> messages{0};
        HWND hwnd = nullptr;
        HRESULT hr = E_FAIL;
        switch (mode) {
        case PullCallback:
            hr = startPull(cam, log);
            break;
        case PullWindow:
            hwnd = platform::registerWindow([&](UINT msg, WPARAM w, LPARAM l) {
                if (msg == 0x8001 && w == EVENT_IMAGE && l == 0)
                    ++messages;
            });
            hr = cam.Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, hwnd, 0x8001, 0);
            break;
        case PushV1:
            hr = cam.Start(&pushV1, nullptr, nullptr, nullptr, nullptr, &push, nullptr, nullptr, nullptr, 0, 0);
            break;
        case PushV2:
            hr = cam.Start(nullptr, &pushV2, nullptr, nullptr, nullptr, &push, nullptr, nullptr, nullptr, 0, 0);
            break;
        case PushV3:
            hr = cam.Start(nullptr, &pushV2, nullptr, nullptr, nullptr, &push, &EventLog::callback, &log, nullptr, 0,
                           0);
            break;
        case PushV4:
            hr = cam.Start(nullptr, nullptr, &pushV4, nullptr, nullptr, &push, &EventLog::callback, &log, nullptr, 0,
                           0);
            break;
        case NoCallback:
            hr = cam.Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
            break;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(cam.Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0),
                  E_UNEXPECTED);
        EXPECT_EQ(cam.dev.streaming, 1u);
        std::vector<uint8_t> frame(kW * kH * 3 + 64);
        switch (mode) {
        case PullCallback: {
            ASSERT_TRUE(log.waitFor(EVENT_IMAGE, 3));
            FrameInfoV2 info{};
            EXPECT_EQ(cam.PullImageWithRowPitchV2(frame.data(), 8, 0, &info), S_OK);
            EXPECT_EQ(info.width, kW);
            EXPECT_EQ(info.height, kH);
            EXPECT_EQ(frame[0], static_cast<uint8_t>(info.seq));  // the pipeline kept the frame's number
            break;
        }
        case PullWindow:
            for (int i = 0; i < 1000 && messages < 2; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_GE(messages.load(), 2);
            break;
        case NoCallback: {
            uint64_t ts = 0;
            HRESULT r = S_FALSE;
            for (int i = 0; i < 100 && r != S_OK; ++i)
                r = cam.pullax(frame.data(), static_cast<unsigned>(frame.size()), nullptr, &ts);
            EXPECT_EQ(r, S_OK);
            EXPECT_GT(ts, 0u);
            r = S_FALSE;
            for (int i = 0; i < 100 && r == S_FALSE; ++i)
                r = cam.pullax(frame.data(), 10, nullptr, &ts);
            EXPECT_EQ(r, E_FAIL);  // too small for the frame; the frame goes back to the pool
            break;
        }
        default:
            EXPECT_TRUE(push.waitFrames(3));
            EXPECT_EQ(push.lastWidth, kW);
            break;
        }
        EXPECT_LT(elapsedMs([&] { EXPECT_EQ(cam.Stop(), S_OK); }), 2000);
        EXPECT_FALSE(cam.hasThreads());
        EXPECT_EQ(cam.dev.streaming, 0u);
        EXPECT_EQ(cam.Stop(), S_OK);  // idle: nothing happens
        EXPECT_EQ(cam.stops, 1);
        EXPECT_EQ(push.ends, 0);  // a plain stop reports no end of stream
        if (hwnd)
            platform::unregisterWindow(hwnd);
    }
}

TEST(Stream, FilterWheelStartsNothing)
{
    ModelRecord m = makeModel(bit(44));
    EventLog log;
    StreamCamera cam(&m);
    EXPECT_EQ(startPull(cam, log), S_FALSE);
    EXPECT_FALSE(cam.hasThreads());
    EXPECT_EQ(cam.starts, 0);
}

TEST(Stream, FailedStartLeavesTheCameraIdle)
{
    ModelRecord m = makeModel();
    EventLog log;
    StreamCamera cam(&m);
    cam.startResult = E_FAIL;
    EXPECT_EQ(startPull(cam, log), E_FAIL);
    EXPECT_FALSE(cam.started());
    EXPECT_FALSE(cam.hasThreads());
    cam.startResult = S_OK;
    EXPECT_EQ(startPull(cam, log), S_OK);
    EXPECT_TRUE(log.waitFor(EVENT_IMAGE));
}

TEST(Stream, ManyStartStopCycles)
{
    ModelRecord m = makeModel();
    EventLog log;
    StreamCamera cam(&m);
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(startPull(cam, log), S_OK) << i;
        if (i % 50 == 0) {
            const size_t before = log.count(EVENT_IMAGE);
            ASSERT_TRUE(log.waitFor(EVENT_IMAGE, before + 1));
        }
        ASSERT_EQ(cam.Stop(), S_OK);
        ASSERT_FALSE(cam.hasThreads());
    }
    EXPECT_EQ(cam.starts, 500);
    EXPECT_EQ(cam.freeBackCount(), 0u);  // Stop frees the back buffers every time
}

TEST(Stream, RestartAfterAnOptionChangeKeepsStreaming)
{
    ModelRecord m = makeModel();
    EventLog log;
    StreamCamera cam(&m);
    ASSERT_EQ(startPull(cam, log), S_OK);
    ASSERT_TRUE(log.waitFor(EVENT_IMAGE));
    EXPECT_EQ(cam.restartThreads(), S_OK);
    EXPECT_EQ(cam.starts, 1);  // the sensor was not restarted
    const size_t before = log.count(EVENT_IMAGE);
    EXPECT_TRUE(log.waitFor(EVENT_IMAGE, before + 2));
}

TEST(Stream, ThreadsThatCannotBeCreatedFailTheStartAndTheRestart)
{
    ModelRecord m = makeModel();
    EventLog log;
    {
        StreamCamera cam(&m);
        cam.failThreadAt = 1;  // the grab thread comes, the fill thread does not
        EXPECT_EQ(startPull(cam, log), E_OUTOFMEMORY);
        EXPECT_FALSE(cam.started());
        EXPECT_FALSE(cam.hasThreads());
    }
    {
        StreamCamera cam(&m);
        ASSERT_EQ(startPull(cam, log), S_OK);
        cam.failThreadAt = cam.threadsMade + 1;
        EXPECT_EQ(cam.restartThreads(), E_OUTOFMEMORY);  // reported, not success
        EXPECT_FALSE(cam.hasThreads());
        EXPECT_LT(cam.streamStatus(), 0);
        EXPECT_LT(elapsedMs([&] { EXPECT_EQ(cam.Stop(), S_OK); }), 2000);
        cam.failThreadAt = -1;
        ASSERT_EQ(startPull(cam, log), S_OK);  // a later start works again
        const size_t before = log.count(EVENT_IMAGE);
        EXPECT_TRUE(log.waitFor(EVENT_IMAGE, before + 1));
    }
}

// An option or region change that restarts the threads and cannot start them again stops the
// camera and reports the failure; a later start works.
TEST(Stream, AFailedRestartAfterAChangeStopsTheCameraAndIsReported)
{
    ModelRecord m = makeModel();
    EventLog log;
    using Change = HRESULT (*)(StreamCamera&);
    const Change changes[] = {
        [](StreamCamera& cam) { return cam.put_Option(OPTION_TRIGGER, 1); },
        [](StreamCamera& cam) { return cam.put_Roi(0, 0, 32, 32); },
    };
    for (Change change : changes) {
        StreamCamera cam(&m);
        ASSERT_EQ(startPull(cam, log), S_OK);
        cam.failThreadAt = cam.threadsMade;  // no further thread can be created
        EXPECT_EQ(change(cam), E_OUTOFMEMORY);
        EXPECT_FALSE(cam.started());
        EXPECT_FALSE(cam.hasThreads());
        cam.failThreadAt = -1;
        EXPECT_EQ(startPull(cam, log), S_OK);
    }
}

TEST(Stream, RealTimeMarkOfFrameMemoryModels)
{
    struct Case {
        uint32_t realTime;
        uint8_t trigger;
        int autoExposure;
        int expected;
    };
    const Case cases[] = {{1, 1, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 0}, {0, 0, 0, 0}, {2, 0, 0, 0}};
    for (const Case& c : cases) {
        ModelRecord m = makeModel(bit(25));
        StreamCamera cam(&m);
        cam.setRealTime(c.realTime);
        cam.dev.triggerMode = c.trigger;
        cam.autoExposure = c.autoExposure;
        EXPECT_EQ(cam.applyRealtime(), S_OK);
        EXPECT_EQ(cam.dev.ddrRealtime, c.expected) << c.realTime << " " << int(c.trigger) << " " << c.autoExposure;
    }
    ModelRecord plain = makeModel();
    StreamCamera cam(&plain);
    EXPECT_EQ(cam.applyRealtime(), E_NOTIMPL);
}

// ---------------------------------------------------------------------------------------------
// Calls from the camera's own threads

TEST(Stream, StopAndCloseFromTheCallbackAreRefused)
{
    ModelRecord m = makeModel();
    for (bool callbackThread : {false, true}) {
        SCOPED_TRACE(callbackThread);
        auto* cam = new StreamCamera(&m);
        cam->setCallbackThread(callbackThread);
        EventLog log;
        std::atomic<HRESULT> stopResult{S_OK}, closeResult{S_OK}, startResult{S_OK};
        std::atomic<bool> tried{false};
        log.onEvent = [&](unsigned code) {
            if (code == EVENT_IMAGE && !tried.exchange(true)) {
                stopResult = cam->Stop();
                closeResult = cam->Close();
                startResult = cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, 0, 0);
            }
        };
        ASSERT_EQ(startPull(*cam, log), S_OK);
        ASSERT_TRUE(log.waitFor(EVENT_IMAGE, 2));
        EXPECT_EQ(stopResult.load(), RPC_E_WRONG_THREAD);
        EXPECT_EQ(closeResult.load(), RPC_E_WRONG_THREAD);
        EXPECT_EQ(startResult.load(), RPC_E_WRONG_THREAD);
        EXPECT_LT(elapsedMs([&] { EXPECT_EQ(cam->Close(), S_OK); }), 2000);
    }
}

// Start raises the camera's first exposure event on the caller's own thread: a Stop or Close
// from that callback would delete the camera under the running Start. Both are refused there,
// and the camera streams on until stopped from outside its callbacks.
TEST(Stream, StopAndCloseFromAnEventRaisedByStartAreRefused)
{
    struct ExposingCamera : StreamCamera {
        using StreamCamera::StreamCamera;
        HRESULT StartCamera(unsigned r) override
        {
            OnExposure();
            return StreamCamera::StartCamera(r);
        }
    };
    ModelRecord m = makeModel();
    auto* cam = new ExposingCamera(&m);
    EventLog log;
    std::atomic<HRESULT> stopResult{S_OK}, closeResult{S_OK};
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> tried{false}, onCaller{false};
    log.onEvent = [&](unsigned code) {
        if (code == EVENT_EXPOSURE && !tried.exchange(true)) {
            onCaller = std::this_thread::get_id() == caller;
            stopResult = cam->Stop();
            closeResult = cam->Close();
        }
    };
    ASSERT_EQ(startPull(*cam, log), S_OK);
    EXPECT_TRUE(onCaller.load());
    EXPECT_EQ(stopResult.load(), RPC_E_WRONG_THREAD);
    EXPECT_EQ(closeResult.load(), RPC_E_WRONG_THREAD);
    EXPECT_TRUE(cam->started());
    EXPECT_TRUE(log.waitFor(EVENT_IMAGE, 2));
    // Outside the callback the same calls work.
    EXPECT_EQ(cam->Stop(), S_OK);
    EXPECT_FALSE(cam->started());
    EXPECT_EQ(cam->Close(), S_OK);
}

TEST(Stream, PullsAndFlushFromTheCallbackWork)
{
    ModelRecord m = makeModel();
    EventLog log;
    // What the callback touches outlives the camera, whose fill thread runs it until the end.
    std::vector<uint8_t> frame(kW * kH);
    std::atomic<int> pulled{0}, flushed{-1};
    StreamCamera cam(&m);
    log.onEvent = [&](unsigned code) {
        if (code == EVENT_IMAGE && cam.PullImageV3(frame.data(), 8, -1, nullptr) == S_OK && ++pulled == 3)
            flushed = cam.Flush();  // on the fill thread: no park of itself
    };
    ASSERT_EQ(startPull(cam, log), S_OK);
    ASSERT_TRUE(log.waitFor(EVENT_IMAGE, 5));
    EXPECT_GE(pulled.load(), 3);
    EXPECT_GE(flushed.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// Grab loop results

TEST(Stream, FatalReadsEndTheStreamWithTheirEvent)
{
    ModelRecord m = makeModel();
    const std::pair<int, unsigned> cases[] = {{-2, EVENT_DISCONNECTED}, {-1, EVENT_ERROR}, {-5, EVENT_ERROR}};
    for (auto [result, event] : cases) {
        SCOPED_TRACE(result);
        EventLog log;
        PushLog push;
        StreamCamera cam(&m);
        cam.failAfter = 3;
        cam.failResult = result;
        ASSERT_EQ(cam.Start(nullptr, nullptr, &pushV4, nullptr, nullptr, &push, &EventLog::callback, &log, nullptr,
                            0, 0),
                  S_OK);
        ASSERT_TRUE(log.waitFor(event));
        EXPECT_EQ(log.count(EVENT_DISCONNECTED) + log.count(EVENT_ERROR), 1u);
        EXPECT_EQ(cam.streamStatus(), result);
        EXPECT_TRUE(cam.started());  // stays started until the caller stops it
        EXPECT_LT(elapsedMs([&] { cam.Stop(); }), 2000);
        EXPECT_EQ(push.ends, 1);  // the push callback saw the end (null data)
    }
}

TEST(Stream, EndOfStreamReachesOnlyThePushCallbackInUse)
{
    ModelRecord m = makeModel();
    // The forms given to Start, and the one that takes the frames and the end of the stream.
    struct Case {
        bool v1, v2, v4, ex;
        PushLog::Form used;
    } cases[] = {{true, false, false, false, PushLog::V1},
                 {false, true, false, false, PushLog::V2},
                 {false, false, true, false, PushLog::V4},
                 {false, false, false, true, PushLog::Ex},
                 {true, true, true, true, PushLog::Ex},
                 {true, true, true, false, PushLog::V4},
                 {true, true, false, false, PushLog::V2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "form " << c.used << " of " << c.v1 << c.v2 << c.v4 << c.ex);
        EventLog log;
        PushLog push;
        StreamCamera cam(&m);
        cam.failAfter = 3;
        cam.failResult = -2;
        ASSERT_EQ(cam.Start(c.v1 ? &pushV1 : nullptr, c.v2 ? &pushV2 : nullptr, c.v4 ? &pushV4 : nullptr,
                            c.ex ? &pushEx : nullptr, nullptr, &push, &EventLog::callback, &log, nullptr, 0, 0),
                  S_OK);
        ASSERT_TRUE(log.waitFor(EVENT_DISCONNECTED));
        EXPECT_LT(elapsedMs([&] { cam.Stop(); }), 2000);
        std::lock_guard<std::mutex> g(push.mu);
        EXPECT_EQ(push.ends, 1);
        EXPECT_EQ(push.endsBy[c.used], 1);
        // The frames delivered before the end (the last one read may be cut off with the
        // stream) and the end went to that form alone.
        EXPECT_LE(push.frames, 3);
        EXPECT_EQ(push.calls[c.used], push.frames + 1);
    }
}

TEST(Stream, StopWaitsForARunningPushCallback)
{
    ModelRecord m = makeModel();
    PushLog push;
    StreamCamera cam(&m);
    // The first frame's callback holds the fill thread until the test lets it go.
    std::mutex gateLock;
    std::condition_variable gate;
    bool inside = false, released = false;
    std::atomic<bool> stopReturned{false}, stopReturnedInside{false};
    push.onFrame = [&] {
        std::unique_lock<std::mutex> g(gateLock);
        if (inside)
            return;
        inside = true;
        gate.notify_all();
        gate.wait(g, [&] { return released; });
        stopReturnedInside = stopReturned.load();
    };
    ASSERT_EQ(cam.Start(nullptr, nullptr, &pushV4, nullptr, nullptr, &push, nullptr, nullptr, nullptr, 0, 0), S_OK);
    {
        std::unique_lock<std::mutex> g(gateLock);
        ASSERT_TRUE(gate.wait_for(g, std::chrono::seconds(10), [&] { return inside; }));
    }
    HRESULT stopResult = E_FAIL;
    std::thread stopper([&] {
        stopResult = cam.Stop();
        stopReturned = true;
    });
    // Stop has told the threads to end and now waits for the fill thread, held in the callback.
    const bool stopping = waitUntil([&] { return cam.grabState() == 0; });
    EXPECT_TRUE(stopping);
    EXPECT_FALSE(stopReturned.load());
    {
        std::lock_guard<std::mutex> g(gateLock);
        released = true;
    }
    gate.notify_all();
    stopper.join();
    EXPECT_EQ(stopResult, S_OK);
    EXPECT_FALSE(stopReturnedInside.load()) << "Stop returned while the callback still ran";
    EXPECT_FALSE(cam.hasThreads());
    EXPECT_EQ(push.count(&PushLog::frames), 1);  // nothing after the held frame
    EXPECT_EQ(push.count(&PushLog::ends), 0);
}

// Raw frames seen by the frame callback, in order.
struct RawLog {
    std::mutex mu;
    std::vector<uint8_t> values;
    int withRegion = 0;
    std::vector<unsigned> formats;
    static void callback(const void* raw, const RECT* roi, unsigned rawFormat, void* ctx)
    {
        auto* self = static_cast<RawLog*>(ctx);
        std::lock_guard<std::mutex> g(self->mu);
        self->values.push_back(*static_cast<const uint8_t*>(raw));
        self->withRegion += roi != nullptr;
        self->formats.push_back(rawFormat);
    }
};

TEST(Stream, RawFrameCallbackSeesEachFrameJustBeforeItIsDelivered)
{
    ModelRecord m = makeModel();
    EventLog log;
    RawLog raw;
    // Each image event pulls its frame: it is the raw frame the callback saw last.
    std::vector<uint8_t> frame(kW * kH);
    std::vector<std::pair<uint8_t, uint8_t>> pulledAndRaw;
    StreamCamera cam(&m);
    ASSERT_EQ(cam.put_FrameCallback(&RawLog::callback, &raw), S_OK);
    log.onEvent = [&](unsigned code) {
        if (code != EVENT_IMAGE || cam.PullImageV3(frame.data(), 8, 0, nullptr) != S_OK)
            return;
        std::lock_guard<std::mutex> g(raw.mu);
        pulledAndRaw.emplace_back(frame[0], raw.values.empty() ? 0 : raw.values.back());
    };
    ASSERT_EQ(startPull(cam, log), S_OK);
    ASSERT_TRUE(log.waitFor(EVENT_IMAGE, 6));
    cam.Stop();
    ASSERT_GE(pulledAndRaw.size(), 6u);
    for (size_t i = 0; i < pulledAndRaw.size(); ++i) {
        EXPECT_EQ(pulledAndRaw[i].first, static_cast<uint8_t>(i + 1)) << i;
        EXPECT_EQ(pulledAndRaw[i].second, pulledAndRaw[i].first) << i;
    }
    std::lock_guard<std::mutex> g(raw.mu);
    // One raw call per frame, in order. A frame processed while Stop runs may have its raw call
    // without its image event, so there can be more raw calls than pulled frames, never fewer.
    EXPECT_GE(raw.values.size(), pulledAndRaw.size());
    for (size_t i = 0; i < raw.values.size(); ++i)
        EXPECT_EQ(raw.values[i], static_cast<uint8_t>(i + 1)) << i;
    EXPECT_EQ(raw.withRegion, 0);                       // whole frames: no region
    for (unsigned f : raw.formats)
        EXPECT_EQ(f, 0u);
}

TEST(Stream, BadFramesRaiseFrameErrorAndGoOn)
{
    ModelRecord m = makeModel();
    EventLog log;
    StreamCamera cam(&m);
    cam.mode = ReadMode::BadFrame;
    ASSERT_EQ(startPull(cam, log), S_OK);
    ASSERT_TRUE(log.waitFor(EVENT_FRAMEERROR, 3));
    cam.mode = ReadMode::Frames;
    ASSERT_TRUE(log.waitFor(EVENT_IMAGE));
    EXPECT_EQ(cam.streamStatus(), 1);
}

TEST(Stream, NoFrameTimeoutRaisesItsEventAndPauseRestartsTheTimer)
{
    ModelRecord m = makeModel();
    EventLog log;
    StreamCamera cam(&m);
    cam.tickSource = &fakeTicks;
    cam.setNoFrameTimeout(1);
    EXPECT_EQ(cam.noFrameTimeoutValue(), 4000u);  // twice 1,000,000 us in ms, plus 2000
    cam.setNoFrameTimeout(500);
    cam.mode = ReadMode::NoFrame;
    // Each empty read advances the injected clock by 100 ms.
    cam.setReadHook([] { g_tick += 100; });
    ASSERT_EQ(startPull(cam, log), S_OK);
    ASSERT_TRUE(log.waitFor(EVENT_NOFRAMETIMEOUT, 2));  // raised again by every further empty read
    cam.setReadHook(nullptr);
    EXPECT_EQ(cam.Pause(1, 1), S_OK);
    EXPECT_EQ(cam.waitStart(), 0u);
    const size_t before = log.count(EVENT_NOFRAMETIMEOUT);
    EXPECT_EQ(cam.Pause(0, 1), S_OK);
    // Right after resuming the timer starts again: the clock stands still, so no new event.
    const uint32_t reads = cam.reads;
    while (cam.reads < reads + 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(log.count(EVENT_NOFRAMETIMEOUT), before);
}

TEST(Stream, SequenceGapIsTheLatestGap)
{
    ModelRecord m = makeModel();
    EventLog log;
    StreamCamera cam(&m);
    std::atomic<uint32_t> n{0};
    cam.setReadHook([&] {
        if (++n == 5)
            cam.seqSkip = 3;
    });
    ASSERT_EQ(startPull(cam, log), S_OK);
    ASSERT_TRUE(log.waitFor(EVENT_IMAGE, 3));
    for (int i = 0; i < 1000 && cam.produced < 8; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    cam.Stop();
    EXPECT_EQ(cam.sequenceGap(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Pause and park

TEST(Stream, PauseWakesAGrabThreadWaitingForATrigger)
{
    ModelRecord m = makeModel();
    EventLog log;
    StreamCamera cam(&m);
    cam.dev.triggerMode = 1;
    ASSERT_EQ(startPull(cam, log), S_OK);
    ASSERT_TRUE(waitUntil([&] { return cam.triggerBudget() < 0; }));  // the grab thread waits for a trigger
    EXPECT_LT(elapsedMs([&] { EXPECT_EQ(cam.Pause(1, 1), S_OK); }), 1000);
    EXPECT_EQ(cam.grabState(), 3);
    EXPECT_LT(elapsedMs([&] { EXPECT_EQ(cam.Pause(0, 1), S_OK); }), 1000);
    EXPECT_EQ(cam.Pause(0, 0), S_OK);
}

TEST(Stream, PauseWakesAGrabThreadWaitingForAFreeBuffer)
{
    ModelRecord m = makeModel();
    StreamCamera cam(&m);
    ASSERT_EQ(cam.Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), S_OK);
    // Nobody pulls: the pool runs dry and the grab thread waits for a free buffer.
    for (int i = 0; i < 1000 && cam.readyCount() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_LT(elapsedMs([&] { EXPECT_EQ(cam.Pause(1, 0), S_OK); }), 1000);
    EXPECT_EQ(cam.Pause(0, 0), S_OK);
}

TEST(Stream, PausedCameraDeliversNothing)
{
    ModelRecord m = makeModel();
    EventLog log;
    StreamCamera cam(&m);
    EXPECT_EQ(cam.Pause(1, 1), E_UNEXPECTED);  // not started
    ASSERT_EQ(cam.Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &EventLog::callback, &log, nullptr, 0,
                        1),
              S_OK);
    // The grab thread goes on turning while paused (it answers each park request that a pause
    // makes) but reads nothing.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(cam.Pause(1, 1), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(cam.reads, 0u);
    EXPECT_EQ(log.count(EVENT_IMAGE), 0u);
    EXPECT_EQ(cam.Pause(0, 1), S_OK);
    EXPECT_TRUE(log.waitFor(EVENT_IMAGE));
}

// ---------------------------------------------------------------------------------------------
// Flush

TEST(Stream, FlushDiscardsQueuedFramesInPullModeOnly)
{
    ModelRecord m = makeModel();
    {
        EventLog log;
        StreamCamera cam(&m);
        EXPECT_EQ(cam.Flush(), 0);  // not started
        ASSERT_EQ(startPull(cam, log), S_OK);
        ASSERT_TRUE(log.waitFor(EVENT_IMAGE, 3));
        const HRESULT n = cam.Flush();
        EXPECT_GE(n, 1);
        EXPECT_LE(cam.videoQueued(), 1u);
    }
    {
        PushLog push;
        StreamCamera cam(&m);
        ASSERT_EQ(cam.Start(&pushV1, nullptr, nullptr, nullptr, nullptr, &push, nullptr, nullptr, nullptr, 0, 0),
                  S_OK);
        ASSERT_TRUE(push.waitFrames(1));
        EXPECT_EQ(cam.Flush(), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Events

TEST(Stream, PrivateEventsNeverReachTheCaller)
{
    ModelRecord m = makeModel(bit(10));  // with a temperature sensor
    EventLog log;
    StreamCamera cam(&m);
    ASSERT_EQ(startPull(cam, log), S_OK);
    cam.raise(0x8007001Fu);
    cam.raise(0x01000000u);
    cam.raise(EVENT_EXPOSURE);
    ASSERT_TRUE(log.waitFor(EVENT_EXPOSURE));
    EXPECT_EQ(log.count(0x8007001Fu), 0u);
    EXPECT_EQ(log.count(0x01000000u), 0u);
    short t = 0;
    EXPECT_EQ(cam.get_Temperature(&t), E_UNEXPECTED);  // the failed transfer was noted
}

TEST(Stream, EventsOfAPreviousRunAreNotDeliveredAfterTheNextStart)
{
    ModelRecord m = makeModel();
    EventLog first;
    EventLog second;
    StreamCamera cam(&m);
    cam.setCallbackThread(true);
    ASSERT_EQ(startPull(cam, first), S_OK);
    ASSERT_TRUE(first.waitFor(EVENT_IMAGE));
    cam.Stop();
    // The callback thread ends at Stop without emptying the ring: image events it had not
    // delivered yet (a busy machine leaves some) stay there beside the one raised now.
    const size_t left = cam.eventRingSize();
    cam.raise(EVENT_EXPOSURE);  // after stop: stays in the ring
    EXPECT_EQ(cam.eventRingSize(), left + 1);
    cam.mode = ReadMode::NoFrame;
    ASSERT_EQ(startPull(cam, second), S_OK);
    cam.raise(EVENT_WBGAIN);
    ASSERT_TRUE(second.waitFor(EVENT_WBGAIN));
    EXPECT_EQ(second.count(EVENT_EXPOSURE), 0u);
    EXPECT_EQ(second.count(EVENT_IMAGE), 0u);  // the second run reads no frame
    EXPECT_EQ(first.count(EVENT_EXPOSURE), 0u);
}

TEST(Stream, CallbackThreadKeepsTheRaisingOrder)
{
    ModelRecord m = makeModel();
    EventLog log;
    std::thread::id callbackThread;
    StreamCamera cam(&m);
    cam.setCallbackThread(true);
    cam.mode = ReadMode::NoFrame;
    log.onEvent = [&](unsigned) { callbackThread = std::this_thread::get_id(); };
    ASSERT_EQ(startPull(cam, log), S_OK);
    for (unsigned c : {EVENT_EXPOSURE, EVENT_CHROME, EVENT_WBGAIN, EVENT_BLACK})
        cam.raise(c);
    ASSERT_TRUE(log.waitFor(EVENT_BLACK));
    EXPECT_NE(callbackThread, std::this_thread::get_id());
    std::lock_guard<std::mutex> g(log.mu);
    EXPECT_EQ(log.codes, (std::vector<unsigned>{EVENT_EXPOSURE, EVENT_CHROME, EVENT_WBGAIN, EVENT_BLACK}));
}

TEST(Stream, HardwareEventsFromPipeTwo)
{
    ModelRecord m = makeModel(bit(42));
    EventLog log;
    StreamCamera cam(&m);
    cam.setHardwareEvents(true);
    cam.mode = ReadMode::NoFrame;
    cam.dev.queuePipe({255});
    cam.dev.queuePipe({1, 1, 0, 0, 0});
    cam.dev.queuePipe({2, 2, 0, 0, 0});
    cam.dev.queuePipe({3});
    cam.dev.queuePipe({4});
    cam.dev.queuePipe({238});
    cam.dev.queuePipe({77});
    ASSERT_EQ(startPull(cam, log), S_OK);
    ASSERT_TRUE(log.waitFor(EVENT_HARDWARE3));
    for (unsigned c : {EVENT_EXPO_START, EVENT_EXPO_STOP, EVENT_TRIGGER_ALLOW, EVENT_TRIGGER_IN})
        EXPECT_EQ(log.count(c), 1u) << c;
    EXPECT_LT(elapsedMs([&] { cam.Stop(); }), 2000);
}

TEST(Stream, WindowMessagesCarryTheEventCode)
{
    ModelRecord m = makeModel();
    StreamCamera cam(&m);
    cam.mode = ReadMode::NoFrame;
    std::mutex mu;
    std::vector<std::pair<WPARAM, LPARAM>> got;
    HWND hwnd = platform::registerWindow([&](UINT msg, WPARAM w, LPARAM l) {
        std::lock_guard<std::mutex> g(mu);
        if (msg == 0x0401)
            got.push_back({w, l});
    });
    ASSERT_EQ(cam.Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, hwnd, 0x0401, 0), S_OK);
    cam.raise(EVENT_IMAGE);
    cam.raise(0x8007001Fu);
    platform::flushWindow(hwnd);
    cam.Stop();
    platform::unregisterWindow(hwnd);
    std::lock_guard<std::mutex> g(mu);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, WPARAM{EVENT_IMAGE});
    EXPECT_EQ(got[0].second, LPARAM{0});
}
