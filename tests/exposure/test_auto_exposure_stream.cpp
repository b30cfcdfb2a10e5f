// Auto exposure on an emulated AsterA streaming at its own frame rate: the scene's brightness
// follows the exposure the camera is given, and auto exposure brings the measured area to the
// target, raises the stable event, and settles again after the light on the scene changes; once
// mode; the histogram request, the full-depth histogram callback and the area marker on
// processed frames.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "sdk/camera/enumerate.h"
#include "sdk/device/model.h"
#include "tests/stream/stream_fixture.h"
#include "virtual/virtual_usb.h"

using namespace streamtest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTarget = 120;     // the default target
constexpr int kTolerance = 5;    // the default stability threshold
constexpr uint32_t kFrameW = 720, kFrameH = 540;

// Mean of the raw frame over the auto-exposure area: the middle fifth of the picture (the
// frame is bottom-up, and the middle fifth is the same rows either way).
double AreaMean(const std::vector<uint8_t>& raw)
{
    uint64_t sum = 0;
    for (uint32_t y = kFrameH * 2 / 5; y < kFrameH * 3 / 5; ++y)
        for (uint32_t x = kFrameW * 2 / 5; x < kFrameW * 3 / 5; ++x)
            sum += raw[size_t{y} * kFrameW + x];
    return static_cast<double>(sum) / ((kFrameW / 5) * (kFrameH / 5));
}

class AutoExposureStream : public ::testing::Test {
protected:
    // Raw frames (the sensor's samples) or processed 24-bit frames.
    virtual bool raw() const { return true; }
    void SetUp() override
    {
        ModelTableInit();
        cam_ = qv::virt::VirtualBus().camera(0);
        ASSERT_NE(cam_, nullptr);
        cam_->setLightLevel(1.0);
        cam_->setPaced(true);  // the model's 300 frames a second, as the camera would send them
        h_ = OpenCamera(nullptr);
        ASSERT_NE(h_, nullptr);
        if (raw()) {
            ASSERT_EQ(h_->put_Option(OPTION_RAW, 1), S_OK);  // pull the sensor's 8-bit samples
        }
        ASSERT_TRUE(SUCCEEDED(h_->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &EventLog::callback,
                                        &log_, nullptr, 0, 0)));
        raw_.assign(size_t{kFrameW} * kFrameH * 3, 0);
    }
    void TearDown() override
    {
        if (h_) {
            h_->Stop();
            h_->Close();
        }
        cam_->setPaced(false);
        cam_->setLightLevel(1.0);
    }

    // Seconds allowed for settling: a guard against a hang, not a speed figure (a machine under
    // load serves fewer frames a second, and auto exposure steps once a frame).
    static constexpr double kSettleLimitS = 10.0;
    // Pulls frames until the area mean has left the target (when `leave`: the light changed and
    // the frames in flight still show the old light), then until the log holds more than
    // `stableSince` stable events and a frame's area mean lies within the tolerance of the
    // target. The stable events are counted from the caller's mark (taken before the change
    // that is to settle), not from this call: on a busy machine auto exposure may settle and
    // raise its event before the frames pulled here show it. The seconds that took, or -1 after
    // `limitS` seconds.
    double settle(bool leave, double limitS, size_t stableSince)
    {
        const auto start = Clock::now();
        bool left = !leave;
        for (;;) {
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            if (s > limitS)
                return -1;
            FrameInfoV3 info{};
            if (h_->PullImageV3(raw_.data(), 8, -1, &info) != S_OK) {
                log_.waitFor(EVENT_IMAGE, log_.count(EVENT_IMAGE) + 1, 100);
                continue;
            }
            last_ = AreaMean(raw_);
            const bool near = std::abs(last_ - kTarget) < kTolerance;
            if (!left) {
                left = !near;
                continue;
            }
            if (near && log_.count(EVENT_AE_STABLE) > stableSince)
                return s;
        }
    }
    // The area means of the next n frames.
    std::vector<double> next(int n)
    {
        std::vector<double> means;
        while (static_cast<int>(means.size()) < n) {
            if (h_->PullImageV3(raw_.data(), 8, -1, nullptr) != S_OK) {
                if (!log_.waitFor(EVENT_IMAGE, log_.count(EVENT_IMAGE) + 1, 2000))
                    break;
                continue;
            }
            means.push_back(AreaMean(raw_));
        }
        return means;
    }

    qv::virt::VirtualCamera* cam_ = nullptr;
    IKorvis* h_ = nullptr;
    EventLog log_;
    std::vector<uint8_t> raw_;
    double last_ = 0;
};

}  // namespace

TEST_F(AutoExposureStream, ReachesTheTargetAndSettlesAgainWhenTheLightChanges)
{
    double us0 = 0, gain0 = 0;
    const double s = settle(false, kSettleLimitS, 0);
    ASSERT_GE(s, 0) << "last area mean " << last_ << ", stable events " << log_.count(EVENT_AE_STABLE);
    ASSERT_TRUE(cam_->sensorExposure(&us0, &gain0));
    // It stays there: no hunting around the target.
    for (double m : next(20))
        EXPECT_LT(std::abs(m - kTarget), kTolerance);
    EXPECT_GT(log_.count(EVENT_EXPOSURE), 0u);

    // Half the light: the exposure doubles (time first, the gain stays at its minimum).
    size_t stable = log_.count(EVENT_AE_STABLE);
    cam_->setLightLevel(0.5);
    ASSERT_GE(settle(true, kSettleLimitS, stable), 0) << "last area mean " << last_;
    double us1 = 0, gain1 = 0;
    ASSERT_TRUE(cam_->sensorExposure(&us1, &gain1));
    EXPECT_NEAR(us1 * gain1 / (us0 * gain0), 2.0, 0.2);
    EXPECT_NEAR(gain1, 100.0, 0.5);

    // Twice the light of the start: back down.
    stable = log_.count(EVENT_AE_STABLE);
    cam_->setLightLevel(2.0);
    ASSERT_GE(settle(true, kSettleLimitS, stable), 0) << "last area mean " << last_;
    double us2 = 0, gain2 = 0;
    ASSERT_TRUE(cam_->sensorExposure(&us2, &gain2));
    EXPECT_NEAR(us2 * gain2 / (us0 * gain0), 0.5, 0.06);
    for (double m : next(20))
        EXPECT_LT(std::abs(m - kTarget), kTolerance);
}

TEST_F(AutoExposureStream, OnceModeSettlesThenSwitchesItselfOff)
{
    // The first stable event comes before settle() starts looking (as it may on any machine):
    // it counts.
    ASSERT_TRUE(log_.waitFor(EVENT_AE_STABLE, 1, 20000));
    ASSERT_GE(settle(false, kSettleLimitS, 0), 0);
    // Off: the light halves and nothing follows it.
    ASSERT_EQ(h_->put_AutoExpoEnable(0), S_OK);
    cam_->setLightLevel(0.5);
    const std::vector<double> dark = next(30);
    ASSERT_FALSE(dark.empty());
    EXPECT_NEAR(dark.back(), kTarget / 2.0, 8);
    // Once: one adjustment to the target, the stable event, and auto exposure is off again.
    const size_t stable = log_.count(EVENT_AE_STABLE);
    ASSERT_EQ(h_->put_AutoExpoEnable(2), S_OK);
    ASSERT_GE(settle(false, kSettleLimitS, stable), 0) << "last area mean " << last_;
    EXPECT_GT(log_.count(EVENT_AE_STABLE), stable);
    int mode = -1;
    ASSERT_EQ(h_->get_AutoExpoEnable(&mode), S_OK);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(log_.count(EVENT_AE_ONCE_UNSTABLE), 0u);
    // Off once more: with half as much light again the exposure stays where once mode left it
    // (1.5 times the target, below full scale).
    cam_->setLightLevel(0.75);
    const std::vector<double> bright = next(30);
    ASSERT_FALSE(bright.empty());
    EXPECT_NEAR(bright.back(), kTarget * 1.5, 8);
}

// Histograms and the auxiliary-rectangle marker on processed frames.
class ProcessedStream : public AutoExposureStream {
protected:
    bool raw() const override { return false; }
    // The next processed frame, bottom-up, 3 bytes a pixel.
    bool pull(std::vector<uint8_t>& f)
    {
        f.assign(size_t{kFrameW} * kFrameH * 3, 0);
        for (int i = 0; i < 200; ++i) {
            if (h_->PullImageV3(f.data(), 24, -1, nullptr) == S_OK)
                return true;
            log_.waitFor(EVENT_IMAGE, log_.count(EVENT_IMAGE) + 1, 100);
        }
        return false;
    }
};

struct Histograms {
    std::mutex mu;
    int calls = 0;
    float sums[4] = {};
    int rawCalls = 0;
    unsigned rawCode = 0;
    uint64_t rawTotals[3] = {};
};

TEST_F(ProcessedStream, OneHistogramPerRequestAndAFullDepthOneEveryFrame)
{
    Histograms got;
    auto onHistogram = [](const float* y, const float* r, const float* g, const float* b, void* ctx) {
        auto* h = static_cast<Histograms*>(ctx);
        std::lock_guard<std::mutex> lock(h->mu);
        ++h->calls;
        const float* planes[4] = {y, r, g, b};
        for (int k = 0; k < 4; ++k) {
            h->sums[k] = 0;
            for (int i = 0; i < 256; ++i)
                h->sums[k] += planes[k][i];
        }
    };
    ASSERT_EQ(h_->GetHistogram(onHistogram, &got), S_OK);
    std::vector<uint8_t> f;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(pull(f));
    {
        std::lock_guard<std::mutex> lock(got.mu);
        EXPECT_EQ(got.calls, 1);  // one request, one callback
        for (float s : got.sums)
            EXPECT_NEAR(s, 1.0f, 1e-3f);  // shares of the counted pixels
    }
    auto onRaw = [](const void* counts, unsigned code, void* ctx) {
        auto* h = static_cast<Histograms*>(ctx);
        std::lock_guard<std::mutex> lock(h->mu);
        ++h->rawCalls;
        h->rawCode = code;
        const auto* k = static_cast<const uint32_t*>(counts);
        for (int ch = 0; ch < 3; ++ch) {
            h->rawTotals[ch] = 0;
            for (int i = 0; i < 256; ++i)
                h->rawTotals[ch] += k[256 * ch + i];
        }
    };
    ASSERT_EQ(h_->put_ImageCallback(onRaw, &got), S_OK);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(pull(f));
    ASSERT_EQ(h_->put_ImageCallback(nullptr, nullptr), S_OK);
    std::lock_guard<std::mutex> lock(got.mu);
    EXPECT_GE(got.rawCalls, 7);  // every frame processed since (up to 3 pulled ones came before)
    EXPECT_EQ(got.rawCode, 8u);  // colour, 8 bits
    for (uint64_t t : got.rawTotals)
        EXPECT_EQ(t, uint64_t{kFrameW} * kFrameH);
    EXPECT_EQ(got.calls, 1);
}

TEST_F(ProcessedStream, MarkerBlinksOverTheAutoExposureArea)
{
    // The card's brightness is steady (auto exposure steps once a frame, and a starved machine
    // serves few frames a second: the same guard as the once-mode test's).
    ASSERT_TRUE(log_.waitFor(EVENT_AE_STABLE, 1, 20000));
    std::vector<uint8_t> f;
    // The middle of the picture: the grey card, light.
    auto centre = [&] { return f[(size_t{kFrameH / 2} * kFrameW + kFrameW / 2) * 3 + 1]; };
    ASSERT_TRUE(pull(f));
    const int plain = centre();
    ASSERT_GT(plain, 150);
    ASSERT_EQ(h_->put_AuxRectShow(1), S_OK);
    int inverted = 0, shown = 0;
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(pull(f));
        ++shown;
        inverted += std::abs(centre() - (255 - plain)) < 12;
        // The card beside the area (outside the middle fifth) is never inverted.
        EXPECT_NEAR(f[(size_t{kFrameH / 2} * kFrameW + 200) * 3 + 1], plain, 12);
    }
    ASSERT_EQ(h_->put_AuxRectShow(0), S_OK);
    EXPECT_GE(inverted, 1);
    EXPECT_LT(inverted, shown);  // one frame of four is left alone
    int back = 0;
    ASSERT_TRUE(pull(f));
    ASSERT_TRUE(pull(f));
    back = centre();
    EXPECT_NEAR(back, plain, 12);
}
