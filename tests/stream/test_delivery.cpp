// Frame delivery: the pulls with their row pitches and conversions, peek, snaps and the still
// path, software trigger and the synchronous trigger, and the software binning dispatcher.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>

#include "stream_fixture.h"

using namespace streamtest;

namespace {

// A queued frame of the given output format whose samples count up from `first`.
BackBuffer makeRecord(uint32_t width, uint32_t height, uint32_t bits, uint8_t first = 1)
{
    const uint32_t stride = (width * bits + 31) / 32 * 4;
    void* data = nullptr;
    EXPECT_EQ(posix_memalign(&data, 256, size_t{stride} * height), 0);
    auto* p = static_cast<uint8_t*>(data);
    for (size_t i = 0; i < size_t{stride} * height; ++i)
        p[i] = static_cast<uint8_t>(first + i);
    BackBuffer b{};
    b.data = data;
    b.info.width = width;
    b.info.height = height;
    b.info.seq = 42;
    return b;
}

HRESULT startPull(StreamCamera& cam, EventLog& log)
{
    return cam.Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &EventLog::callback, &log, nullptr, 0, 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pulls

TEST(Pull, RowPitchRules)
{
    ModelRecord m = makeModel();
    StreamCamera cam(&m);
    cam.outputFormat = 0;  // RGB 24
    struct Case {
        int rowPitch;
        HRESULT result;
        size_t rowBytes;
    };
    // Width 101: packed rows of 303 bytes, padded rows of 304.
    const Case cases[] = {{-1, S_OK, 303}, {0, S_OK, 304}, {302, E_OUTOFMEMORY, 0}, {400, S_OK, 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rowPitch);
        BackBuffer rec = makeRecord(101, 3, 24);
        const uint8_t* src = static_cast<uint8_t*>(rec.data);
        cam.queueVideo(rec);
        std::vector<uint8_t> out(2000, 0xEE);
        FrameInfoV3 info{};
        ASSERT_EQ(cam.PullImageV3(out.data(), 24, c.rowPitch, &info), c.result);
        if (c.result != S_OK) {
            EXPECT_EQ(cam.videoQueued(), 1u);  // the frame stays queued for a corrected pull
            ASSERT_EQ(cam.PullImageV3(out.data(), 24, -1, &info), S_OK);
            continue;
        }
        EXPECT_EQ(info.seq, 42u);
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(memcmp(out.data() + y * c.rowBytes, src + y * 304, 303), 0) << y;
        EXPECT_EQ(out[2 * c.rowBytes + 304], 0xEE);  // nothing written past the last row
        EXPECT_EQ(cam.videoQueued(), 0u);
    }
    EXPECT_EQ(cam.freeBackCount(), 4u);  // every pulled frame's memory went back
}

TEST(Pull, ConversionTable)
{
    ModelRecord m = makeModel();
    StreamCamera cam(&m);
    struct Case {
        uint32_t e;
        int bits;
        // Expected first pixel of the destination from a source whose bytes are 1, 2, 3, ...
        std::vector<uint8_t> firstPixel;
    };
    const Case cases[] = {
        {3, 24, {1, 1, 1}},             // grey 8 -> all three bytes
        {3, 32, {1, 1, 1, 0xEE}},       // fourth byte unchanged
        {0, 8, {1}},                    // RGB 24 -> first byte
        {0, 32, {1, 2, 3, 0}},          // fourth byte zero
        {2, 24, {1, 2, 3}},             // RGB 32 -> first three bytes
        {2, 8, {1}},
        {4, 48, {1, 2, 1, 2, 1, 2}},    // grey 16 in all three samples
        {4, 64, {1, 2, 1, 2, 1, 2, 0xEE, 0xEE}},
        {1, 16, {1, 2}},                // RGB 48 -> first sample
        {1, 64, {1, 2, 3, 4, 5, 6, 0xEE, 0xEE}},
        {5, 48, {1, 2, 3, 4, 5, 6}},    // RGB 64 -> first three samples
        {5, 16, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "e=" << c.e << " bits=" << c.bits);
        cam.outputFormat = c.e;
        cam.queueVideo(makeRecord(5, 2, BaseImpl::OutputBitsOf(c.e)));
        std::vector<uint8_t> out(200, 0xEE);
        ASSERT_EQ(cam.PullImageV3(out.data(), c.bits, -1, nullptr), S_OK);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.firstPixel.size()), c.firstPixel);
    }
}

TEST(Pull, WideRowsConvertEveryPixel)
{
    // Widths that leave tails after the vector steps.
    ModelRecord m = makeModel();
    StreamCamera cam(&m);
    for (uint32_t w : {16u, 37u, 101u}) {
        SCOPED_TRACE(w);
        cam.outputFormat = 3;
        BackBuffer grey = makeRecord(w, 2, 8);
        std::vector<uint8_t> src(static_cast<uint8_t*>(grey.data), static_cast<uint8_t*>(grey.data) + (w + 3) / 4 * 4 * 2);
        cam.queueVideo(grey);
        std::vector<uint8_t> out(w * 3 * 2 + 16, 0xEE);
        ASSERT_EQ(cam.PullImageV3(out.data(), 24, -1, nullptr), S_OK);
        const size_t srcStride = (w + 3) / 4 * 4;
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(out[(y * w + x) * 3 + c], src[y * srcStride + x]) << x;
        EXPECT_EQ(out[w * 6], 0xEE);

        cam.outputFormat = 0;
        BackBuffer rgb = makeRecord(w, 2, 24);
        const size_t rgbStride = (w * 3 + 3) / 4 * 4;
        std::vector<uint8_t> src3(static_cast<uint8_t*>(rgb.data), static_cast<uint8_t*>(rgb.data) + rgbStride * 2);
        cam.queueVideo(rgb);
        std::vector<uint8_t> out4(w * 4 * 2 + 16, 0xEE);
        ASSERT_EQ(cam.PullImageV3(out4.data(), 32, 0, nullptr), S_OK);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(out4[(y * w + x) * 4 + c], src3[y * rgbStride + x * 3 + c]) << x;
                ASSERT_EQ(out4[(y * w + x) * 4 + 3], 0) << x;
            }
        EXPECT_EQ(out4[w * 8], 0xEE);

        BackBuffer rgb8 = makeRecord(w, 2, 24);
        cam.queueVideo(rgb8);
        std::vector<uint8_t> out1(w * 2 + 16, 0xEE);
        ASSERT_EQ(cam.PullImageV3(out1.data(), 8, -1, nullptr), S_OK);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(out1[y * w + x], src3[y * rgbStride + x * 3]) << x;  // same bytes as src3
        EXPECT_EQ(out1[w * 2], 0xEE);

        cam.outputFormat = 4;
        BackBuffer grey16 = makeRecord(w, 2, 16);
        const size_t g16Stride = (w * 2 + 3) / 4 * 4;
        std::vector<uint8_t> src16(static_cast<uint8_t*>(grey16.data), static_cast<uint8_t*>(grey16.data) + g16Stride * 2);
        cam.queueVideo(grey16);
        std::vector<uint8_t> out6(w * 6 * 2 + 16, 0xEE);
        ASSERT_EQ(cam.PullImageV3(out6.data(), 48, -1, nullptr), S_OK);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    ASSERT_EQ(out6[(y * w + x) * 6 + c * 2], src16[y * g16Stride + x * 2]) << x;
                    ASSERT_EQ(out6[(y * w + x) * 6 + c * 2 + 1], src16[y * g16Stride + x * 2 + 1]) << x;
                }
        EXPECT_EQ(out6[w * 12], 0xEE);
    }
}

TEST(Pull, CheckBitsRejectsAndKeepsTheFrame)
{
    ModelRecord m = makeModel();
    StreamCamera cam(&m);
    cam.outputFormat = 3;
    cam.queueVideo(makeRecord(4, 2, 8));
    std::vector<uint8_t> out(100);
    for (int bits : {16, 48, 64, 12, -1})
        EXPECT_EQ(cam.PullImageV3(out.data(), bits, 0, nullptr), E_INVALIDARG) << bits;
    EXPECT_EQ(cam.videoQueued(), 1u);
    EXPECT_EQ(cam.PullImageV3(out.data(), 0, 0, nullptr), S_OK);  // bits 0 consumes the frame
    EXPECT_EQ(cam.PullImageV3(out.data(), 8, 0, nullptr), E_PENDING);
}

TEST(Pull, PeekAndPending)
{
    ModelRecord m = makeModel();
    StreamCamera cam(&m);
    FrameInfoV3 info{};
    EXPECT_EQ(cam.PullImageV3(nullptr, 8, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(cam.PullImageV3(nullptr, 8, 0, &info), E_PENDING);
    cam.queueVideo(makeRecord(7, 3, 8));
    EXPECT_EQ(cam.PullImageV3(nullptr, 8, 0, &info), S_OK);
    EXPECT_EQ(info.width, 7u);
    EXPECT_EQ(info.height, 3u);
    EXPECT_EQ(cam.videoQueued(), 1u);  // a peek leaves the frame queued
    FrameInfoV2 v2{};
    std::vector<uint8_t> out(100);
    EXPECT_EQ(cam.PullImageWithRowPitchV2(out.data(), 8, 0, &v2), S_OK);
    EXPECT_EQ(v2.width, 7u);
    EXPECT_EQ(v2.seq, 42u);
}

TEST(Pull, RawRecordsUseTheRawRowSize)
{
    ModelRecord m = makeModel();
    StreamCamera cam(&m);
    BackBuffer rec = makeRecord(10, 2, 16);
    rec.raw = 1;
    rec.rawFormat = 2;  // 12-bit raw, 2 bytes a pixel
    cam.queueStill(rec);
    std::vector<uint8_t> out(200, 0xEE);
    EXPECT_EQ(cam.PullStillImageV3(out.data(), 99, 19, nullptr), E_OUTOFMEMORY);
    EXPECT_EQ(cam.PullStillImageV3(out.data(), 99, 24, nullptr), S_OK);  // bits do not matter for raw
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[24], 21);  // second row at the caller's pitch
    EXPECT_EQ(out[20], 0xEE);
}

TEST(Pull, TakeGiveAndFreeBuffers)
{
    ModelRecord m = makeModel();
    StreamCamera cam(&m);
    BackBuffer b{};
    EXPECT_EQ(cam.takeVideoBuffer(&b), S_OK);
    EXPECT_EQ(b.data, nullptr);
    cam.queueVideo(makeRecord(4, 4, 8));
    EXPECT_EQ(cam.takeVideoBuffer(&b), S_OK);
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(b.info.width, 4u);
    EXPECT_EQ(cam.giveBackBuffer(&b), S_OK);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(cam.freeBackCount(), 1u);
    cam.queueStill(makeRecord(4, 4, 8));
    EXPECT_EQ(cam.takeStillBuffer(&b), S_OK);
    EXPECT_EQ(cam.freeBuffer(&b), S_OK);
    EXPECT_EQ(b.data, nullptr);
}

// A mono frame stored grey pulls, at every depth its output format allows and every row pitch,
// as the colour frame of three equal samples does; taken out of the queue it is that colour
// frame. The colour frame's row padding holds the caller's fill here (a copy of padded rows
// brings the stored padding along).
TEST(Pull, GreyRecordsPullAsTheirColourFrames)
{
    ModelRecord m = makeModel(FLAG_MONO);
    StreamCamera cam(&m);
    const uint32_t w = 37, h = 3;
    auto records = [&](uint32_t e) {
        const uint32_t sample = e == 1 ? 2 : 1, colourStride = (w * 24 * sample + 31) / 32 * 4;
        const uint32_t greyStride = (w * 8 * sample + 31) / 32 * 4;
        BackBuffer colour = makeRecord(w, h, 24 * sample), grey = makeRecord(w, h, 24 * sample);
        auto* c = static_cast<uint8_t*>(colour.data);
        auto* g = static_cast<uint8_t*>(grey.data);
        memset(c, 0xEE, size_t{colourStride} * h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t b = 0; b < sample; ++b) {
                    const auto v = static_cast<uint8_t>(y * 101 + x * 7 + b * 3);
                    g[y * greyStride + x * sample + b] = v;
                    for (uint32_t k = 0; k < 3; ++k)
                        c[y * colourStride + (x * 3 + k) * sample + b] = v;
                }
        grey.grey = 1;
        return std::pair{colour, grey};
    };
    struct Case {
        uint32_t e;
        int bits;
    };
    for (const Case k : {Case{0, 8}, Case{0, 24}, Case{0, 32}, Case{1, 16}, Case{1, 48}, Case{1, 64}})
        for (int pitch : {-1, 0, 400}) {
            SCOPED_TRACE(testing::Message() << "e=" << k.e << " bits=" << k.bits << " pitch=" << pitch);
            cam.outputFormat = k.e;
            auto [colour, grey] = records(k.e);
            std::vector<uint8_t> fromColour(2000, 0xEE), fromGrey(2000, 0xEE);
            cam.queueVideo(colour);
            cam.queueVideo(grey);
            ASSERT_EQ(cam.PullImageV3(fromColour.data(), k.bits, pitch, nullptr), S_OK);
            ASSERT_EQ(cam.PullImageV3(fromGrey.data(), k.bits, pitch, nullptr), S_OK);
            EXPECT_EQ(fromGrey, fromColour);
        }
    for (uint32_t e : {0u, 1u}) {
        cam.outputFormat = e;
        auto [colour, grey] = records(e);
        const size_t bytes = size_t{(w * (e == 1 ? 48 : 24) + 31) / 32 * 4} * h;
        const std::vector<uint8_t> expected(static_cast<uint8_t*>(colour.data),
                                            static_cast<uint8_t*>(colour.data) + bytes);
        BackBuffer taken{};
        cam.queueVideo(grey);
        ASSERT_EQ(cam.takeVideoBuffer(&taken), S_OK);
        EXPECT_EQ(taken.grey, 0);
        const auto* t = static_cast<uint8_t*>(taken.data);
        for (size_t i = 0; i < bytes; ++i)  // the padding is the grey frame's: pixels alone
            if ((i % ((w * (e == 1 ? 48 : 24) + 31) / 32 * 4)) < w * 3 * (e == 1 ? 2 : 1))
                ASSERT_EQ(t[i], expected[i]) << "e=" << e << " byte " << i;
        cam.freeBuffer(&taken);
        free(colour.data);
    }
}

// A mono camera's frames go into the pull queue grey once its caller pulls 8-bit frames of
// 24-bit output, and back in colour when it pulls 24 bits; never for a colour camera, in raw
// mode, or with grey frames switched off.
TEST(Pull, MonoFramesFollowThePulledDepth)
{
    struct Case {
        const char* name;
        uint64_t flags;
        bool raw, allowed;
        uint32_t e;
        int bits;
        bool grey;
    };
    const Case cases[] = {
        {"mono, 8 bits", FLAG_MONO, false, true, 0, 8, true},
        {"mono, 24 bits", FLAG_MONO, false, true, 0, 24, false},
        {"mono, 32 bits", FLAG_MONO, false, true, 0, 32, false},
        {"mono grey output", FLAG_MONO, false, true, 3, 8, false},
        {"colour, 8 bits", 0, false, true, 0, 8, false},
        {"mono, raw mode", FLAG_MONO, true, true, 0, 8, false},
        {"mono, switched off", FLAG_MONO, false, false, 0, 8, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ModelRecord m = makeModel(k.flags);
        StreamCamera cam(&m);
        cam.outputFormat = k.e;
        cam.rawMode = k.raw;
        cam.allowGreyFrames(k.allowed);
        EventLog log;
        ASSERT_EQ(startPull(cam, log), S_OK);
        std::vector<uint8_t> out(kW * kH * 4 + 64);
        // The first frames come before any pull; then every frame is pulled at k.bits.
        int pulled = 0;
        for (int i = 0; i < 2000 && pulled < 6; ++i) {
            if (cam.PullImageV3(out.data(), k.bits, -1, nullptr) == S_OK) {
                ++pulled;
                if (!k.raw && k.bits == 8)  // the raw sample (the first byte of the stand-in's colour)
                    EXPECT_EQ(out[kW * kH - 1], out[0]);
            } else {
                log.waitFor(EVENT_IMAGE, log.count(EVENT_IMAGE) + 1, 200);
            }
        }
        ASSERT_EQ(pulled, 6);
        const uint32_t greyCalls = cam.greyCalls;
        cam.Stop();
        if (k.grey)
            EXPECT_GT(greyCalls, 0u);
        else
            EXPECT_EQ(greyCalls, 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Snaps and stills

TEST(Snap, ArgumentsAndState)
{
    ModelRecord m = makeModel(0, 0);
    EventLog log;
    StreamCamera cam(&m);
    EXPECT_EQ(cam.Snap(0xFFFFFFFF, 0, 0, 0), E_INVALIDARG);
    EXPECT_EQ(cam.Snap(0xFFFFFFFF, 1, 0, 0), E_UNEXPECTED);  // not started
    cam.mode = ReadMode::NoFrame;
    ASSERT_EQ(startPull(cam, log), S_OK);
    EXPECT_EQ(cam.Snap(0, 1, 0, 0), E_NOTIMPL);  // no still resolutions
    cam.setTriggerMode(1);
    EXPECT_EQ(cam.Snap(0xFFFFFFFF, 1, 0, 0), E_UNEXPECTED);
    cam.setTriggerMode(0);
    EXPECT_EQ(cam.Snap(0xFFFFFFFF, 1, 0, 0), S_OK);
    ModelRecord m2 = makeModel(0, 1);
    StreamCamera cam2(&m2);
    cam2.mode = ReadMode::NoFrame;
    ASSERT_EQ(startPull(cam2, log), S_OK);
    EXPECT_EQ(cam2.Snap(1, 1, 0, 0), S_OK);  // index 1 is the preview
    EXPECT_EQ(cam2.Snap(2, 1, 0, 0), E_INVALIDARG);
}

TEST(Snap, FromTheVideoStream)
{
    ModelRecord m = makeModel();
    EventLog log;
    // The caller pulls its video frames as they come (the stills share the back buffers); the
    // buffer outlives the camera, whose callbacks pull into it.
    std::vector<uint8_t> video(kW * kH);
    StreamCamera cam(&m);
    log.onEvent = [&](unsigned code) {
        if (code == EVENT_IMAGE)
            cam.PullImageV3(video.data(), 8, 0, nullptr);
    };
    ASSERT_EQ(startPull(cam, log), S_OK);
    ASSERT_TRUE(log.waitFor(EVENT_IMAGE));
    ASSERT_EQ(cam.Snap(0xFFFFFFFF, 2, 0, 0), S_OK);
    ASSERT_TRUE(log.waitFor(EVENT_STILLIMAGE, 2));
    std::vector<uint8_t> out(kW * kH * 3);
    FrameInfoV3 info{};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(cam.PullStillImageV3(out.data(), 24, 0, &info), S_OK);
        EXPECT_EQ(info.width, kW);
        EXPECT_TRUE(info.flag & FRAMEINFO_FLAG_STILL);
        EXPECT_EQ(out[0], out[1]);  // grey in all three bytes
    }
    EXPECT_EQ(cam.PullStillImageV3(out.data(), 24, 0, &info), E_PENDING);
    EXPECT_EQ(log.count(EVENT_STILLIMAGE), 2u);
}

TEST(Snap, RawSnapFromVideo)
{
    ModelRecord m = makeModel();
    EventLog log;
    StreamCamera cam(&m);
    ASSERT_EQ(startPull(cam, log), S_OK);
    ASSERT_EQ(cam.Snap(0xFFFFFFFF, 1, 1, 0), S_OK);
    ASSERT_TRUE(log.waitFor(EVENT_STILLIMAGE));
    std::vector<uint8_t> out(kW * kH);
    FrameInfoV3 info{};
    ASSERT_EQ(cam.PullStillImageV3(out.data(), 0, 0, &info), S_OK);
    EXPECT_EQ(info.width, kW);
    EXPECT_EQ(out[0], out[kW * kH - 1]);  // the raw frame: one value everywhere
}

TEST(Snap, SeparateStillCaptureParksTheGrabThread)
{
    ModelRecord m = makeModel(0, 2);
    EventLog log;
    std::vector<uint8_t> video(kW * kH);  // outlives the camera, whose callbacks pull into it
    StreamCamera cam(&m);
    log.onEvent = [&](unsigned code) {
        if (code == EVENT_IMAGE)
            cam.PullImageV3(video.data(), 8, 0, nullptr);
    };
    ASSERT_EQ(startPull(cam, log), S_OK);
    ASSERT_TRUE(log.waitFor(EVENT_IMAGE));
    ASSERT_EQ(cam.Snap(0, 2, 0, 0), S_OK);  // the large resolution: a still capture
    ASSERT_TRUE(log.waitFor(EVENT_STILLIMAGE, 2));
    std::vector<uint8_t> out(kW * kH * 4);
    FrameInfoV3 info{};
    ASSERT_EQ(cam.PullStillImageV3(out.data(), 8, 0, &info), S_OK);
    EXPECT_EQ(info.width, kW * 2);
    EXPECT_EQ(out[0], 200);
    // Video goes on afterwards: the still capture was switched on, then back to the preview.
    const size_t before = log.count(EVENT_IMAGE);
    EXPECT_TRUE(log.waitFor(EVENT_IMAGE, before + 2));
    const auto calls = cam.stillCallList();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls.front(), (std::pair<unsigned, int>{0, 1}));
    EXPECT_EQ(calls.back(), (std::pair<unsigned, int>{1, 0}));
}

TEST(Snap, PushModeDeliversOneStill)
{
    // From the video stream (index 0xFFFFFFFF: the preview) and as a still capture of the large
    // resolution, whose frames the scripted device fills with 200.
    struct Case {
        uint32_t stillCount;
        unsigned index;
        uint32_t width;
        int value;  // -1: a video frame's number
    } cases[] = {{0, 0xFFFFFFFF, kW, -1}, {2, 0, kW * 2, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ModelRecord m = makeModel(0, c.stillCount);
        PushLog push;
        StreamCamera cam(&m);
        ASSERT_EQ(cam.Start(nullptr, nullptr, &pushV4, nullptr, nullptr, &push, nullptr, nullptr, nullptr, 0, 0), S_OK);
        ASSERT_TRUE(push.waitFrames(1));
        ASSERT_EQ(cam.Snap(c.index, 1, 0, 0), S_OK);
        ASSERT_TRUE(push.waitUntil([&] { return push.stills >= 1; }));
        // Video goes on after the still, and no second still comes with it.
        const int frames = push.count(&PushLog::frames);
        ASSERT_TRUE(push.waitFrames(frames + 3));
        cam.Stop();
        std::lock_guard<std::mutex> g(push.mu);
        EXPECT_EQ(push.stills, 1);
        EXPECT_EQ(push.stillWidth, c.width);
        if (c.value >= 0)
            EXPECT_EQ(push.stillValue, c.value);
        EXPECT_EQ(push.lastWidth, kW);
        EXPECT_EQ(push.ends, 0);
    }
}

TEST(Snap, FailedStillEndsTheStream)
{
    ModelRecord m = makeModel(0, 2);
    EventLog log;
    StreamCamera cam(&m);
    cam.stillOutcome = -2;
    ASSERT_EQ(startPull(cam, log), S_OK);
    ASSERT_EQ(cam.Snap(0, 1, 0, 0), S_OK);
    ASSERT_TRUE(log.waitFor(EVENT_DISCONNECTED));
    EXPECT_LT(elapsedMs([&] { cam.Stop(); }), 2000);
}

// ---------------------------------------------------------------------------------------------
// Trigger

TEST(Trigger, SoftwareTriggerReadsOneFramePerUnit)
{
    ModelRecord m = makeModel();
    EventLog log;
    StreamCamera cam(&m);
    EXPECT_EQ(cam.Trigger(1), E_UNEXPECTED);  // not started
    ASSERT_EQ(startPull(cam, log), S_OK);
    EXPECT_EQ(cam.Trigger(1), E_UNEXPECTED);  // not in trigger mode
    cam.Stop();
    cam.dev.triggerMode = 1;
    ASSERT_EQ(startPull(cam, log), S_OK);
    const uint32_t before = cam.produced;
    // Each check follows the grab thread's next wait for a trigger, after which it reads nothing.
    auto waitingForTrigger = [&] { return cam.triggerBudget() < 0; };
    ASSERT_TRUE(waitUntil(waitingForTrigger));
    EXPECT_EQ(cam.produced, before);  // no trigger, no frame
    EXPECT_EQ(cam.Trigger(2), S_OK);
    ASSERT_TRUE(log.waitFor(EVENT_IMAGE, 2));
    ASSERT_TRUE(waitUntil(waitingForTrigger));
    EXPECT_EQ(cam.produced, before + 2);
    EXPECT_EQ(cam.Trigger(0xFFFF), S_OK);  // without limit (until the unpulled back buffers run out)
    ASSERT_TRUE(log.waitFor(EVENT_IMAGE, 5));
    const uint32_t atCancel = cam.produced;
    EXPECT_EQ(cam.Trigger(0), S_OK);  // cancels (its flush frees every buffer): only the frame in progress ends
    ASSERT_TRUE(waitUntil(waitingForTrigger));
    EXPECT_LE(cam.produced, atCancel + 1);
}

TEST(Trigger, SingleTriggerModelsRefuseCounts)
{
    ModelRecord m = makeModel(bit(21));
    StreamCamera cam(&m);
    EXPECT_EQ(cam.Trigger(2), E_INVALIDARG);
}

TEST(Trigger, TriggerSyncReturnsTheTriggeredFrame)
{
    ModelRecord m = makeModel();
    EventLog log;
    StreamCamera cam(&m);
    cam.dev.triggerMode = 1;
    std::vector<uint8_t> out(kW * kH);
    EXPECT_EQ(cam.TriggerSync(0, nullptr, 8, 0, nullptr), E_POINTER);
    EXPECT_EQ(cam.TriggerSync(0, out.data(), 8, 0, nullptr), E_UNEXPECTED);
    ASSERT_EQ(startPull(cam, log), S_OK);
    FrameInfoV3 info{};
    EXPECT_EQ(cam.TriggerSync(5000, out.data(), 8, 0, &info), S_OK);
    EXPECT_EQ(info.width, kW);
    EXPECT_EQ(out[0], static_cast<uint8_t>(info.seq));
    EXPECT_EQ(log.count(EVENT_IMAGE), 0u);  // the waiting TriggerSync took the frame, no event
    // No frame comes: the pull finds nothing and reports the time-out.
    cam.mode = ReadMode::NoFrame;
    EXPECT_EQ(cam.TriggerSync(30, out.data(), 8, 0, &info), RPC_E_TIMEOUT);
}

TEST(Trigger, StopEndsATriggerSyncWaitingWithoutLimit)
{
    ModelRecord m = makeModel();
    EventLog log;
    StreamCamera cam(&m);
    cam.dev.triggerMode = 1;
    cam.mode = ReadMode::NoFrame;  // the trigger brings no frame
    ASSERT_EQ(startPull(cam, log), S_OK);
    std::vector<uint8_t> out(kW * kH);
    std::atomic<HRESULT> result{S_OK};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        result = cam.TriggerSync(platform::kInfinite, out.data(), 8, 0, nullptr);
        returned = true;
    });
    ASSERT_TRUE(waitUntil([&] { return cam.syncTriggerWaiting(); }));
    EXPECT_LT(elapsedMs([&] { EXPECT_EQ(cam.Stop(), S_OK); }), 2000);
    const bool ended = waitUntil([&] { return returned.load(); }, 5000);
    EXPECT_TRUE(ended) << "TriggerSync still waits after Stop";
    if (!ended)
        std::abort();  // the waiting thread cannot be joined
    waiter.join();
    EXPECT_EQ(result.load(), RPC_E_TIMEOUT);  // no frame came
    EXPECT_FALSE(cam.hasThreads());
}

TEST(Trigger, TriggerSyncNeedsPullMode)
{
    ModelRecord m = makeModel();
    StreamCamera cam(&m);
    cam.dev.triggerMode = 1;
    auto push = [](const void*, const FrameInfoV2*, BOOL, void*) {};
    ASSERT_EQ(cam.Start(nullptr, push, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), S_OK);
    std::vector<uint8_t> out(kW * kH);
    EXPECT_EQ(cam.TriggerSync(100, out.data(), 8, 0, nullptr), E_UNEXPECTED);
}

TEST(Trigger, TriggerSyncDefaultWaitIsInMillisecondsWithoutOverflow)
{
    // 10 ms exposure x 102 % = 10.2 ms, rounded up, plus the 4000 ms base.
    EXPECT_EQ(BaseImpl::TriggerSyncWaitMs(10000, 102, 4000), 4011u);
    EXPECT_EQ(BaseImpl::TriggerSyncWaitMs(0, 102, 4000), 4000u);
    // An exposure of over an hour stays exact in 64 bits: 4294967295 us x 102 % = 4380866.6 ms.
    EXPECT_EQ(BaseImpl::TriggerSyncWaitMs(0xFFFFFFFFu, 102, 4000), 4384867u);
}

// ---------------------------------------------------------------------------------------------
// Software binning

TEST(Binning, ModesOnEightBitData)
{
    // 4 x 4 frame of 100s: factor 2 without Bayer handling gives 2 x 2 outputs of 4 samples.
    struct Case {
        uint8_t mode;
        uint8_t expected;
    };
    for (const Case c : {Case{0x40, 144} /* 400 mod 256 */, Case{0x00, 255}, Case{0x80, 100}}) {
        SCOPED_TRACE(c.mode);
        std::vector<uint8_t> data(16, 100);
        uint32_t w = 4, h = 4;
        ASSERT_TRUE(BaseImpl::DoBinning(data.data(), &w, &h, 2, c.mode, 0, false));
        EXPECT_EQ(w, 2u);
        EXPECT_EQ(h, 2u);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(data[i], c.expected) << i;
    }
}

TEST(Binning, UnsupportedFormatsAndFactorsKeepTheSize)
{
    std::vector<uint8_t> data(64 * 64 * 4, 7);
    for (uint32_t format : {5u, 6u, 7u, 9u, 10u, 11u}) {
        uint32_t w = 64, h = 64;
        EXPECT_FALSE(BaseImpl::DoBinning(data.data(), &w, &h, 2, 0, format, true)) << format;
        EXPECT_EQ(w, 64u);
        EXPECT_EQ(h, 64u);
        EXPECT_FALSE(BaseImpl::BinningSupported(format));
    }
    for (int factor : {0, 1, 9}) {
        uint32_t w = 64, h = 64;
        EXPECT_FALSE(BaseImpl::DoBinning(data.data(), &w, &h, factor, 0, 0, true)) << factor;
        EXPECT_EQ(w, 64u);
    }
    uint32_t w = 30, h = 30;  // 3 x 3 over 30: 10, rounded down to even
    EXPECT_TRUE(BaseImpl::DoBinning(data.data(), &w, &h, 3, 0x80, 8, false));
    EXPECT_EQ(w, 10u);
    EXPECT_EQ(h, 10u);
}

TEST(Binning, FillLoopDeliversTheBinnedSize)
{
    ModelRecord m = makeModel();
    EventLog log;
    StreamCamera cam(&m);
    cam.dev.binning = 0x42;  // plain sum, factor 2
    ASSERT_EQ(startPull(cam, log), S_OK);
    ASSERT_TRUE(log.waitFor(EVENT_IMAGE));
    FrameInfoV3 info{};
    ASSERT_EQ(cam.PullImageV3(nullptr, 8, 0, &info), S_OK);
    EXPECT_EQ(info.width, kW / 2);
    EXPECT_EQ(info.height, kH / 2);
}
