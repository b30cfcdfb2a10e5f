// Streams of the Sony-sensor and CCmos models through the library as a caller uses it
// (QV_TEST_VIRTUAL in CMakeLists.txt names one camera of each): pulled frames at the model's first
// resolution, the trailer's sequence number and timestamp where the camera's FPGA sends them,
// stills at a still resolution with the preview going on afterwards, and regions of interest while
// streaming (also through the 2630 bridge's restart).
// The rows of a case run two cameras at a time (each row its own camera): a row mostly waits for
// frames at its camera's pace.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "sdk/device/model.h"
#include "tests/exports/model_stream.h"

using qvtest::Find;
using qvtest::Pull;

namespace {

void NoEvents(unsigned, void*) {}

// One camera of a row, opened by its model code; stopped and closed however the row ends.
struct Camera {
    explicit Camera(const char* code)
    {
        DeviceV2 rec{};
        if (!Find(code, &rec))
            return;
        model = rec.model;
        h = QV_FN(Quendelvis_Open)(rec.id);
    }
    ~Camera()
    {
        if (h) {
            QV_FN(Quendelvis_Stop)(h);
            QV_FN(Quendelvis_Close)(h);
        }
    }
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;
    HQuendelvis h = nullptr;
    const ModelRecord* model = nullptr;
};

// Runs row(i) for each of `count` rows, a few cameras at once: most of a row's time is the wait
// for frames at its camera's pace, which the rows of other cameras share. Each row's checks are
// its own (a failed ASSERT ends only its row, whose SCOPED_TRACE names it).
template <typename Row>
void ForEachRow(std::size_t count, const Row& row)
{
    constexpr std::size_t kAtOnce = 2;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < std::min(kAtOnce, count); ++t)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < count;)
                row(i);
        });
    for (std::thread& w : workers)
        w.join();
}

class ModelStreams : public ::testing::Test {};

}  // namespace

TEST_F(ModelStreams, FramesCarryTheTrailersSequenceAndTimestamp)
{
    struct Row {
        const char* code;
        bool sequence;  // the FPGA (version 0x0400 here) sends the 60-byte trailer
    };
    const Row rows[] = {{"AsterB", false}, {"AsterC", false}, {"BoreaA", true},  {"BoreaB", true}, {"BoreaC", false},
                        {"BoreaCV2", true}, {"BoreaD", true},  {"BoreaE", true}, {"BoreaF", true}};
    ForEachRow(std::size(rows), [&](std::size_t row) {
        const Row& r = rows[row];
        SCOPED_TRACE(r.code);
        Camera camera(r.code);
        const HQuendelvis h = camera.h;
        ASSERT_NE(h, nullptr);
        const ModelRecord* const model = camera.model;
        ASSERT_EQ(QV_FN(Quendelvis_StartPullModeWithCallback)(h, &NoEvents, nullptr), S_OK);
        const uint32_t w = model->res[0].width, ht = model->res[0].height;
        const uint64_t period = 1000000 / model->restable[0].framerate;
        std::vector<uint8_t> buffer(size_t{w} * ht * 3);
        FrameInfoV3 prev{};
        for (int i = 0; i < 3; ++i) {
            FrameInfoV3 info{};
            ASSERT_TRUE(Pull(h, 0, buffer, &info));
            EXPECT_EQ(info.width, w);
            EXPECT_EQ(info.height, ht);
            const uint32_t both = FRAMEINFO_FLAG_SEQ | FRAMEINFO_FLAG_TIMESTAMP;
            EXPECT_EQ(info.flag & both, r.sequence ? both : 0u);
            if (r.sequence) {
                // The camera's counter runs at its own clock: frame n is n frame times in.
                EXPECT_NEAR(static_cast<double>(info.timestamp), static_cast<double>(info.seq * period), 1.0);
                if (i > 0) {
                    EXPECT_GT(info.seq, prev.seq);
                }
            }
            prev = info;
        }
        EXPECT_EQ(QV_FN(Quendelvis_Stop)(h), S_OK);
        QV_FN(Quendelvis_Close)(h);
        camera.h = nullptr;
    });
}

// Every CCmos model streams at its first resolution, chosen before the start (the default of
// some is another), and keeps streaming at it.
TEST_F(ModelStreams, CCmosModelsStreamAtTheFirstResolution)
{
    const char* const codes[] = {"ElvanA", "ElvanAV2", "ElvanB", "ElvanC", "ElvanCV4", "CirraA", "CirraB", "DorelA",
                             "DorelAV2", "DorelB", "DorelC", "DorelCV2", "DorelCV4", "DorelCV5"};
    ForEachRow(std::size(codes), [&](std::size_t row) {
        const char* const code = codes[row];
        SCOPED_TRACE(code);
        Camera camera(code);
        const HQuendelvis h = camera.h;
        ASSERT_NE(h, nullptr);
        const ModelRecord* const model = camera.model;
        ASSERT_EQ(QV_FN(Quendelvis_put_eSize)(h, 0), S_OK);
        ASSERT_EQ(QV_FN(Quendelvis_StartPullModeWithCallback)(h, &NoEvents, nullptr), S_OK);
        std::vector<uint8_t> buffer(size_t{model->res[0].width} * model->res[0].height * 3);
        for (int i = 0; i < 3; ++i) {
            FrameInfoV3 info{};
            ASSERT_TRUE(Pull(h, 0, buffer, &info));
            EXPECT_EQ(info.width, model->res[0].width);
            EXPECT_EQ(info.height, model->res[0].height);
        }
        EXPECT_EQ(QV_FN(Quendelvis_Stop)(h), S_OK);
        QV_FN(Quendelvis_Close)(h);
        camera.h = nullptr;
    });
}

TEST_F(ModelStreams, StillsAtTheStillResolution)
{
    struct Row {
        const char* code;
        unsigned still;
    };
    const Row rows[] = {{"AsterC", 1}, {"BoreaC", 1}, {"BoreaD", 1}, {"BoreaE", 1}, {"BoreaF", 2},
                        {"ElvanC", 2},  {"ElvanCV4", 1}, {"DorelCV2", 2}, {"DorelB", 1}};
    ForEachRow(std::size(rows), [&](std::size_t row) {
        const Row& r = rows[row];
        SCOPED_TRACE(r.code);
        Camera camera(r.code);
        const HQuendelvis h = camera.h;
        ASSERT_NE(h, nullptr);
        const ModelRecord* const model = camera.model;
        ASSERT_EQ(QV_FN(Quendelvis_put_eSize)(h, 0), S_OK);
        ASSERT_EQ(QV_FN(Quendelvis_StartPullModeWithCallback)(h, &NoEvents, nullptr), S_OK);
        std::vector<uint8_t> buffer(size_t{model->res[0].width} * model->res[0].height * 3);
        FrameInfoV3 info{};
        ASSERT_TRUE(Pull(h, 0, buffer, &info));
        EXPECT_EQ(info.width, model->res[0].width);
        ASSERT_EQ(QV_FN(Quendelvis_Snap)(h, r.still), S_OK);
        ASSERT_TRUE(Pull(h, 1, buffer, &info));
        EXPECT_EQ(info.width, model->res[r.still].width);
        EXPECT_EQ(info.height, model->res[r.still].height);
        // The preview goes on at its own resolution.
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(Pull(h, 0, buffer, &info));
            EXPECT_EQ(info.width, model->res[0].width);
        }
        EXPECT_EQ(QV_FN(Quendelvis_Stop)(h), S_OK);
        QV_FN(Quendelvis_Close)(h);
        camera.h = nullptr;
    });
}

TEST_F(ModelStreams, RegionOfInterestWhileStreaming)
{
    const char* const codes[] = {"BoreaA", "BoreaB", "BoreaC", "BoreaCV2", "BoreaD", "ElvanB", "ElvanC", "ElvanCV4", "CirraA",
                             "CirraB", "DorelA", "DorelAV2", "DorelB", "DorelC", "DorelCV2", "DorelCV4", "DorelCV5"};
    ForEachRow(std::size(codes), [&](std::size_t row) {
        const char* const code = codes[row];
        SCOPED_TRACE(code);
        Camera camera(code);
        const HQuendelvis h = camera.h;
        ASSERT_NE(h, nullptr);
        const ModelRecord* const model = camera.model;
        ASSERT_EQ(QV_FN(Quendelvis_put_eSize)(h, 0), S_OK);
        ASSERT_EQ(QV_FN(Quendelvis_StartPullModeWithCallback)(h, &NoEvents, nullptr), S_OK);
        std::vector<uint8_t> buffer(size_t{model->res[0].width} * model->res[0].height * 3);
        FrameInfoV3 info{};
        ASSERT_TRUE(Pull(h, 0, buffer, &info));
        ASSERT_EQ(QV_FN(Quendelvis_put_Roi)(h, 64, 64, 512, 320), S_OK);
        // Frames of the old size may still be on their way; the region's come next.
        bool seen = false;
        for (int i = 0; i < 10 && !seen; ++i) {
            ASSERT_TRUE(Pull(h, 0, buffer, &info));
            seen = info.width == 512 && info.height == 320;
        }
        EXPECT_TRUE(seen) << info.width << " x " << info.height;
        EXPECT_EQ(QV_FN(Quendelvis_Stop)(h), S_OK);
        QV_FN(Quendelvis_Close)(h);
        camera.h = nullptr;
    });
}

namespace {

struct AeEvents {
    std::atomic<unsigned> stable{0};
    static void callback(unsigned event, void* ctx)
    {
        if (event == EVENT_AE_STABLE)
            ++static_cast<AeEvents*>(ctx)->stable;
    }
};

// The mean of the middle fifth of an 8-bit raw frame (the auto-exposure area).
double MiddleMean(const std::vector<uint8_t>& raw, uint32_t w, uint32_t h)
{
    uint64_t sum = 0;
    for (uint32_t y = h * 2 / 5; y < h * 3 / 5; ++y)
        for (uint32_t x = w * 2 / 5; x < w * 3 / 5; ++x)
            sum += raw[size_t{y} * w + x];
    return static_cast<double>(sum) / ((h * 3 / 5 - h * 2 / 5) * (w * 3 / 5 - w * 2 / 5));
}

}  // namespace

// The emulated cameras answer the exposure their registers are given: started far too dark,
// auto exposure lengthens the exposure until the middle of the picture reaches the target and
// reports it stable, on one camera of each family (each with its own shutter, clock and gain
// registers).
TEST_F(ModelStreams, AutoExposureConvergesOnEachFamily)
{
    struct Row {
        const char* code;
        unsigned resolution;
    };
    const Row rows[] = {{"ElvanA", 2}, {"CirraA", 1}, {"DorelB", 1}};
    constexpr double kTarget = 120, kTolerance = 6;
    ForEachRow(std::size(rows), [&](std::size_t row) {
        const Row& r = rows[row];
        SCOPED_TRACE(r.code);
        Camera camera(r.code);
        const HQuendelvis h = camera.h;
        ASSERT_NE(h, nullptr);
        const ModelRecord* const model = camera.model;
        const uint32_t w = model->res[r.resolution].width, ht = model->res[r.resolution].height;
        ASSERT_EQ(QV_FN(Quendelvis_put_eSize)(h, r.resolution), S_OK);
        ASSERT_EQ(QV_FN(Quendelvis_put_Option)(h, OPTION_RAW, 1), S_OK);
        QV_FN(Quendelvis_put_Option)(h, OPTION_BITDEPTH, 0);  // 8-bit samples where there is a choice
        ASSERT_EQ(QV_FN(Quendelvis_put_AutoExpoEnable)(h, 0), S_OK);
        ASSERT_EQ(QV_FN(Quendelvis_put_ExpoTime)(h, 2000), S_OK);
        AeEvents events;
        ASSERT_EQ(QV_FN(Quendelvis_StartPullModeWithCallback)(h, &AeEvents::callback, &events), S_OK);
        std::vector<uint8_t> raw(size_t{w} * ht * 3);
        auto pull = [&](double* mean) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < end) {
                FrameInfoV3 info{};
                if (QV_FN(Quendelvis_PullImageV3)(h, raw.data(), 0, 8, 0, &info) == S_OK) {
                    *mean = MiddleMean(raw, w, ht);
                    return info.width == w && info.height == ht;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return false;
        };
        double dark = 0;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(pull(&dark));
        EXPECT_LT(dark, kTarget / 3);
        const unsigned stableBefore = events.stable.load();
        ASSERT_EQ(QV_FN(Quendelvis_put_AutoExpoEnable)(h, 1), S_OK);
        double mean = 0;
        bool settled = false;
        for (int i = 0; i < 400 && !settled; ++i) {
            ASSERT_TRUE(pull(&mean));
            settled = events.stable.load() > stableBefore && std::abs(mean - kTarget) < kTolerance;
        }
        EXPECT_TRUE(settled) << "last middle mean " << mean;
        unsigned us = 0;
        ASSERT_EQ(QV_FN(Quendelvis_get_ExpoTime)(h, &us), S_OK);
        EXPECT_GT(us, 4000u);
        EXPECT_EQ(QV_FN(Quendelvis_Stop)(h), S_OK);
        QV_FN(Quendelvis_Close)(h);
        camera.h = nullptr;
    });
}
