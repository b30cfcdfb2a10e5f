// One handle of the emulated AsterA (QV_TEST_VIRTUAL=AsterA) used from several threads at once:
// state changes from two threads are served one after the other (no abort, no crash, the camera
// streams afterwards); a callback and its context change together against the frame thread,
// and once the unregistering call returns the old function is not called again; a pipe read on
// a camera that does not stream returns at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sdk/camera/enumerate.h"
#include "sdk/device/model.h"
#include "stream_fixture.h"
#include "virtual/virtual_usb.h"

using namespace streamtest;
using Clock = std::chrono::steady_clock;

namespace {

class HandleThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModelTableInit();
        h_ = OpenCamera(nullptr);
        ASSERT_NE(h_, nullptr);
    }
    void TearDown() override
    {
        if (h_) {
            h_->Stop();
            EXPECT_EQ(h_->Close(), S_OK);
        }
    }
    HRESULT startPull()
    {
        return h_->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &EventLog::callback, &log_, nullptr, 0,
                         0);
    }
    // Pulls one processed frame within a generous limit (a busy machine serves frames slowly).
    bool pullOne()
    {
        std::vector<uint8_t> frame;
        FrameInfoV3 info{};
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < until) {
            if (h_->PullImageV3(nullptr, 24, 0, &info) == S_OK) {
                frame.assign(size_t{info.width} * 3 * info.height, 0);
                if (h_->PullImageV3(frame.data(), 24, -1, &info) == S_OK)
                    return true;
            }
            log_.waitFor(EVENT_IMAGE, log_.count(EVENT_IMAGE) + 1, 500);
        }
        return false;
    }

    IKorvis* h_ = nullptr;
    EventLog log_;
};

// Runs `body(i)` on a thread until `stop` is set; the number of rounds it ran.
std::thread Hammer(std::atomic<bool>& stop, std::atomic<int>& rounds, std::function<void(int)> body)
{
    return std::thread([&stop, &rounds, body] {
        for (int i = 0; !stop; ++i) {
            body(i);
            ++rounds;
        }
    });
}

}  // namespace

// Binning, rotation, region and Start/Stop from two threads on one handle: every call
// answers (success, or "already started" while the other thread has started the camera),
// and the camera streams afterwards.
TEST_F(HandleThreads, StateChangesFromTwoThreadsAreServedInTurn)
{
    ASSERT_TRUE(SUCCEEDED(startPull()));
    ASSERT_TRUE(pullOne());
    std::atomic<bool> stop{false};
    std::atomic<int> optionRounds{0}, startRounds{0};
    std::atomic<int> unexpected{0};
    auto expectOneOf = [&](const char* call, HRESULT hr, std::initializer_list<HRESULT> allowed) {
        for (HRESULT a : allowed)
            if (hr == a)
                return;
        if (++unexpected < 5)
            ADD_FAILURE() << call << ": 0x" << std::hex << static_cast<unsigned>(hr);
    };
    std::thread options = Hammer(stop, optionRounds, [&](int i) {
        expectOneOf("binning", h_->put_Option(OPTION_BINNING, 1 + (i & 1)), {S_OK, S_FALSE});
        expectOneOf("rotation", h_->put_Option(OPTION_ROTATE, (i & 2) ? 90 : 0), {S_OK, S_FALSE});
        expectOneOf("region", (i & 4) ? h_->put_Roi(64, 64, 320, 240) : h_->put_Roi(0, 0, 0, 0), {S_OK, S_FALSE});
    });
    std::thread starts = Hammer(stop, startRounds, [&](int i) {
        expectOneOf("Stop", h_->Stop(), {S_OK});
        if (i & 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        expectOneOf("Start", startPull(), {S_OK, E_UNEXPECTED});
    });
    // A bounded time, and at least a few rounds of each thread however slow the machine is.
    const auto until = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < until || optionRounds < 20 || startRounds < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    options.join();
    starts.join();
    EXPECT_EQ(unexpected, 0);

    // Still a working camera: back to the plain settings, and frames flow.
    ASSERT_EQ(h_->Stop(), S_OK);
    ASSERT_TRUE(SUCCEEDED(h_->put_Option(OPTION_BINNING, 1)));
    ASSERT_TRUE(SUCCEEDED(h_->put_Option(OPTION_ROTATE, 0)));
    ASSERT_TRUE(SUCCEEDED(h_->put_Roi(0, 0, 0, 0)));
    ASSERT_TRUE(SUCCEEDED(startPull()));
    EXPECT_TRUE(pullOne());
}

// Stop from inside the camera's own event callback cannot be served (it would join the thread
// it runs on) and says so, while another thread stops and starts the camera: no deadlock.
TEST_F(HandleThreads, StopFromTheCallbackBesideAStopOnAnotherThread)
{
    std::atomic<int> refused{0}, other{0};
    log_.onEvent = [&](unsigned code) {
        if (code != EVENT_IMAGE)
            return;
        const HRESULT hr = h_->Stop();
        (hr == RPC_E_WRONG_THREAD ? refused : other)++;
    };
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(SUCCEEDED(startPull())) << i;
        ASSERT_TRUE(log_.waitFor(EVENT_IMAGE, log_.count(EVENT_IMAGE) + 1)) << i;
        ASSERT_EQ(h_->Stop(), S_OK) << i;
    }
    log_.onEvent = nullptr;
    EXPECT_GT(refused, 0);
    EXPECT_EQ(other, 0);
}

// The function and its context change as one pair: the frame thread calls each function with
// its own context only, and after the unregistering call returns the old one is not called.
struct PairCheck {
    std::atomic<int> calls{0};
    std::atomic<bool> removed{false};
};
std::atomic<int> g_mixed{0}, g_late{0}, g_pushed{0};
PairCheck g_first, g_second;

void Check(PairCheck& own, void* context)
{
    if (context != &own)
        ++g_mixed;
    else if (own.removed)
        ++g_late;
    ++own.calls;
}

struct CallbackKind {
    const char* name;
    HRESULT (*set)(IKorvis* h, bool second, bool on);
};

const CallbackKind kCallbackKinds[] = {
    {"image callback",
     [](IKorvis* h, bool second, bool on) {
         auto first = [](const void*, unsigned, void* c) { Check(g_first, c); };
         auto other = [](const void*, unsigned, void* c) { Check(g_second, c); };
         if (!on)
             return h->put_ImageCallback(nullptr, nullptr);
         return second ? h->put_ImageCallback(other, &g_second) : h->put_ImageCallback(first, &g_first);
     }},
    {"frame callback",
     [](IKorvis* h, bool second, bool on) {
         auto first = [](const void*, const RECT*, unsigned, void* c) { Check(g_first, c); };
         auto other = [](const void*, const RECT*, unsigned, void* c) { Check(g_second, c); };
         if (!on)
             return h->put_FrameCallback(nullptr, nullptr);
         return second ? h->put_FrameCallback(other, &g_second) : h->put_FrameCallback(first, &g_first);
     }},
};

TEST_F(HandleThreads, CallbackAndContextChangeTogether)
{
    // Push mode: every frame goes through the pipeline without a pull.
    auto onFrame = [](const void*, const FrameInfoV3*, BOOL, void*) { ++g_pushed; };
    ASSERT_TRUE(SUCCEEDED(h_->Start(nullptr, nullptr, onFrame, nullptr, nullptr, nullptr, &EventLog::callback, &log_,
                                    nullptr, 0, 0)));
    for (const CallbackKind& kind : kCallbackKinds) {
        SCOPED_TRACE(kind.name);
        g_mixed = g_late = 0;
        auto waitCall = [](PairCheck& p, int before) {
            const auto until = Clock::now() + std::chrono::seconds(20);
            while (p.calls == before && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            return p.calls > before;
        };
        const auto until = Clock::now() + std::chrono::milliseconds(1500);
        for (int round = 0; round < 8 || Clock::now() < until; ++round) {
            g_first.removed = g_second.removed = false;
            int before = g_first.calls;
            ASSERT_EQ(kind.set(h_, false, true), S_OK);
            ASSERT_TRUE(waitCall(g_first, before)) << round;
            // Straight to the other pair while a call of the first may be on its way.
            before = g_second.calls;
            ASSERT_EQ(kind.set(h_, true, true), S_OK);
            g_first.removed = true;
            ASSERT_TRUE(waitCall(g_second, before)) << round;
            ASSERT_EQ(kind.set(h_, false, false), S_OK);
            g_second.removed = true;
        }
        // Frames go on without a callback: none of the old ones is called.
        const int pushed = g_pushed;
        const auto limit = Clock::now() + std::chrono::seconds(20);
        while (g_pushed < pushed + 3 && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(g_pushed, pushed + 3);
        EXPECT_EQ(g_mixed, 0) << "a function called with another one's context";
        EXPECT_EQ(g_late, 0) << "a function called after it was replaced or removed";
    }
}

// A pipe read on a camera that does not stream ends at once (it waits on the camera's stop
// event, which is set until the camera starts), before the first start and after a stop.
TEST_F(HandleThreads, PipeReadOnAStoppedCameraReturnsPromptly)
{
    uint8_t buffer[256];
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "never started" : "after a stop");
        if (round == 1) {
            ASSERT_TRUE(SUCCEEDED(startPull()));
            ASSERT_TRUE(log_.waitFor(EVENT_IMAGE));
            ASSERT_EQ(h_->Stop(), S_OK);
        }
        HRESULT hr = S_OK;
        // Prompt: far below the device's own 10-second limit, with room for a busy machine.
        EXPECT_LT(elapsedMs([&] { hr = h_->read_Pipe(2, buffer, sizeof buffer); }), 3000);
        EXPECT_TRUE(FAILED(hr)) << std::hex << static_cast<unsigned>(hr);
    }
}

// The auto-exposure, white-balance, vignette and sharpening setters on the caller's thread while
// the frame thread reads their settings (ThreadSanitizer builds check that no access races);
// the frames keep coming and each setting reads back as last set.
TEST_F(HandleThreads, ImageSettersBesideTheFrameThread)
{
    ASSERT_TRUE(SUCCEEDED(startPull()));
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread setter = Hammer(stop, rounds, [&](int i) {
        h_->put_AutoExpoEnable(i & 1);
        h_->put_AutoExpoTarget(static_cast<unsigned short>(100 + i % 40));
        h_->put_AutoExpoRange(200000, 100, 300, 100);
        h_->put_TempTint(4000 + (i % 30) * 100, 900 + i % 200);
        h_->put_VignetEnable(i & 2 ? 1 : 0);
        h_->put_VignetAmountInt(-50 + i % 100);
        h_->put_VignetMidPointInt(i % 100);
        h_->put_Option(OPTION_SHARPENING, (i % 3) * 100);
        unsigned short target = 0;
        int temperature = 0, tint = 0;
        h_->get_AutoExpoTarget(&target);
        h_->get_TempTint(&temperature, &tint);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(pullOne()) << i;
    while (rounds < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    setter.join();

    ASSERT_EQ(h_->put_AutoExpoEnable(0), S_OK);
    ASSERT_EQ(h_->put_AutoExpoTarget(111), S_OK);
    ASSERT_EQ(h_->put_TempTint(5500, 1000), S_OK);
    ASSERT_EQ(h_->put_VignetEnable(1), S_OK);
    ASSERT_EQ(h_->put_VignetAmountInt(20), S_OK);
    ASSERT_EQ(h_->put_Option(OPTION_SHARPENING, 50), S_OK);
    ASSERT_TRUE(pullOne());
    int enable = -1, amount = 0, temperature = 0, tint = 0, sharpening = -1;
    unsigned short target = 0;
    EXPECT_EQ(h_->get_AutoExpoEnable(&enable), S_OK);
    EXPECT_EQ(enable, 0);
    EXPECT_EQ(h_->get_AutoExpoTarget(&target), S_OK);
    EXPECT_EQ(target, 111);
    EXPECT_EQ(h_->get_TempTint(&temperature, &tint), S_OK);
    EXPECT_EQ(temperature, 5500);
    EXPECT_EQ(tint, 1000);
    EXPECT_EQ(h_->get_VignetAmountInt(&amount), S_OK);
    EXPECT_EQ(amount, 20);
    EXPECT_EQ(h_->get_Option(OPTION_SHARPENING, &sharpening), S_OK);
    EXPECT_EQ(sharpening & 0xFFFF, 50);  // the strength (radius and threshold above it)
}
