// The Fenna cameras streamed through the library as a caller uses it (QV_TEST_VIRTUAL in
// CMakeLists.txt names one of each): both resolutions (the second binned by the camera), a region
// of interest while streaming, the high bit depth, FennaAV2's trailer sequence and timestamp, and
// its software trigger releasing exactly the frames asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sdk/device/model.h"
#include "tests/exports/model_stream.h"

using qvtest::Find;
using qvtest::Pull;

namespace {

void NoEvents(unsigned, void*) {}

class FennaStreams : public ::testing::Test {
protected:
    void TearDown() override { close(); }
    void open(const char* code)
    {
        close();
        DeviceV2 rec{};
        ASSERT_TRUE(Find(code, &rec));
        model_ = rec.model;
        v2_ = std::string(code) == "FennaAV2";
        h_ = QV_FN(Quendelvis_Open)(rec.id);
        ASSERT_NE(h_, nullptr);
        buffer_.resize(size_t{model_->res[0].width} * model_->res[0].height * 3);
    }
    void close()
    {
        if (h_) {
            QV_FN(Quendelvis_Stop)(h_);
            QV_FN(Quendelvis_Close)(h_);
        }
        h_ = nullptr;
    }
    void start() { ASSERT_EQ(QV_FN(Quendelvis_StartPullModeWithCallback)(h_, &NoEvents, nullptr), S_OK); }

    HQuendelvis h_ = nullptr;
    const ModelRecord* model_ = nullptr;
    bool v2_ = false;
    std::vector<uint8_t> buffer_;
};

}  // namespace

// Each resolution streams at its size; FennaAV2's frames carry increasing sequence numbers.
TEST_F(FennaStreams, BothResolutions)
{
    for (const char* code : {"FennaA", "FennaAV2"})
        for (unsigned res : {1u, 0u}) {
            SCOPED_TRACE(std::string(code) + " " + std::to_string(res));
            open(code);
            ASSERT_EQ(QV_FN(Quendelvis_put_eSize)(h_, res), S_OK);
            start();
            FrameInfoV3 prev{};
            for (int i = 0; i < 3; ++i) {
                FrameInfoV3 info{};
                ASSERT_TRUE(Pull(h_, 0, buffer_, &info));
                EXPECT_EQ(info.width, model_->res[res].width);
                EXPECT_EQ(info.height, model_->res[res].height);
                const uint32_t both = FRAMEINFO_FLAG_SEQ | FRAMEINFO_FLAG_TIMESTAMP;
                EXPECT_EQ(info.flag & both, v2_ ? both : 0u);
                if (v2_ && i > 0) {
                    EXPECT_GT(info.seq, prev.seq);
                    EXPECT_GT(info.timestamp, prev.timestamp);
                }
                prev = info;
            }
            ASSERT_EQ(QV_FN(Quendelvis_Stop)(h_), S_OK);
        }
}

// A region while streaming, then the high bit depth: the frames follow both.
TEST_F(FennaStreams, RegionAndBitDepth)
{
    for (const char* code : {"FennaA", "FennaAV2"}) {
        SCOPED_TRACE(code);
        open(code);
        start();
        FrameInfoV3 info{};
        ASSERT_TRUE(Pull(h_, 0, buffer_, &info));
        ASSERT_EQ(QV_FN(Quendelvis_put_Roi)(h_, 64, 64, 512, 320), S_OK);
        bool seen = false;
        for (int i = 0; i < 10 && !seen; ++i) {
            ASSERT_TRUE(Pull(h_, 0, buffer_, &info));
            seen = info.width == 512 && info.height == 320;
        }
        EXPECT_TRUE(seen) << info.width << " x " << info.height;
        ASSERT_EQ(QV_FN(Quendelvis_put_Option)(h_, OPTION_BITDEPTH, 1), S_OK);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(Pull(h_, 0, buffer_, &info));
            EXPECT_EQ(info.width, 512u);
        }
    }
}

// FennaAV2 in software-trigger mode sends nothing until triggered, then the frames asked for.
TEST_F(FennaStreams, SoftwareTriggerReleasesTheFramesAskedFor)
{
    open("FennaAV2");
    ASSERT_EQ(QV_FN(Quendelvis_put_Option)(h_, OPTION_TRIGGER, 1), S_OK);
    start();
    FrameInfoV3 info{};
    EXPECT_FALSE(Pull(h_, 0, buffer_, &info, 400));
    ASSERT_EQ(QV_FN(Quendelvis_Trigger)(h_, 2), S_OK);
    ASSERT_TRUE(Pull(h_, 0, buffer_, &info));
    ASSERT_TRUE(Pull(h_, 0, buffer_, &info));
    EXPECT_FALSE(Pull(h_, 0, buffer_, &info, 400));
}
