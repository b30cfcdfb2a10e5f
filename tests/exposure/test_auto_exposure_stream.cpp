// Auto exposure on an emulated AsterA streaming at its own frame rate: the scene's brightness
// follows the exposure the camera is given, and auto exposure brings the measured area to the
// target, raises the stable event, and settles again after the light on the scene changes.
#include <gtest/gtest.h>

#include <chrono>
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
constexpr uint32_t kW = 720, kH = 540;

// Mean of the raw frame over the auto-exposure area: the middle fifth of the picture (the
// frame is bottom-up, and the middle fifth is the same rows either way).
double AreaMean(const std::vector<uint8_t>& raw)
{
    uint64_t sum = 0;
    for (uint32_t y = kH * 2 / 5; y < kH * 3 / 5; ++y)
        for (uint32_t x = kW * 2 / 5; x < kW * 3 / 5; ++x)
            sum += raw[size_t{y} * kW + x];
    return static_cast<double>(sum) / ((kW / 5) * (kH / 5));
}

class AutoExposureStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModelTableInit();
        cam_ = qv::virt::VirtualBus().camera(0);
        ASSERT_NE(cam_, nullptr);
        cam_->setLightLevel(1.0);
        cam_->setPaced(true);  // the model's 300 frames a second, as the camera would send them
        h_ = OpenCamera(nullptr);
        ASSERT_NE(h_, nullptr);
        ASSERT_EQ(h_->put_Option(OPTION_RAW, 1), S_OK);  // pull the sensor's 8-bit samples
        ASSERT_TRUE(SUCCEEDED(h_->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &EventLog::callback,
                                        &log_, nullptr, 0, 0)));
        raw_.assign(size_t{kW} * kH, 0);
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

    // Pulls frames until the area mean has left the target (when `leave`: the light changed and
    // the frames in flight still show the old light), then until a stable event comes after that
    // and a frame's area mean lies within the tolerance of the target. The seconds that took, or
    // -1 after `limitS` seconds.
    double settle(bool leave, double limitS)
    {
        const auto start = Clock::now();
        bool left = !leave;
        size_t stableBefore = log_.count(EVENT_AE_STABLE);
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
                stableBefore = log_.count(EVENT_AE_STABLE);
                continue;
            }
            if (near && log_.count(EVENT_AE_STABLE) > stableBefore)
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
    const double s = settle(false, 3.0);
    ASSERT_GE(s, 0) << "last area mean " << last_ << ", stable events " << log_.count(EVENT_AE_STABLE);
    ASSERT_TRUE(cam_->sensorExposure(&us0, &gain0));
    // It stays there: no hunting around the target.
    for (double m : next(20))
        EXPECT_LT(std::abs(m - kTarget), kTolerance);
    EXPECT_GT(log_.count(EVENT_EXPOSURE), 0u);

    // Half the light: the exposure doubles (time first, the gain stays at its minimum).
    cam_->setLightLevel(0.5);
    ASSERT_GE(settle(true, 3.0), 0) << "last area mean " << last_;
    double us1 = 0, gain1 = 0;
    ASSERT_TRUE(cam_->sensorExposure(&us1, &gain1));
    EXPECT_NEAR(us1 * gain1 / (us0 * gain0), 2.0, 0.2);
    EXPECT_NEAR(gain1, 100.0, 0.5);

    // Twice the light of the start: back down.
    cam_->setLightLevel(2.0);
    ASSERT_GE(settle(true, 3.0), 0) << "last area mean " << last_;
    double us2 = 0, gain2 = 0;
    ASSERT_TRUE(cam_->sensorExposure(&us2, &gain2));
    EXPECT_NEAR(us2 * gain2 / (us0 * gain0), 0.5, 0.06);
    for (double m : next(20))
        EXPECT_LT(std::abs(m - kTarget), kTolerance);
}

TEST_F(AutoExposureStream, OnceModeSettlesThenSwitchesItselfOff)
{
    ASSERT_GE(settle(false, 3.0), 0);
    // Off: the light halves and nothing follows it.
    ASSERT_EQ(h_->put_AutoExpoEnable(0), S_OK);
    cam_->setLightLevel(0.5);
    const std::vector<double> dark = next(30);
    ASSERT_FALSE(dark.empty());
    EXPECT_NEAR(dark.back(), kTarget / 2.0, 8);
    // Once: one adjustment to the target, the stable event, and auto exposure is off again.
    const size_t stable = log_.count(EVENT_AE_STABLE);
    ASSERT_EQ(h_->put_AutoExpoEnable(2), S_OK);
    ASSERT_GE(settle(false, 3.0), 0) << "last area mean " << last_;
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
