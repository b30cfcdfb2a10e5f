// The Fenna cameras (FennaA, FennaAV2) and the filter wheel against their virtual devices: the
// register writes of each model's worked values, region alignment, the start as the camera
// sees it and its handshake failures, the frame read with its trailer and an exposure of 60 s on
// the virtual clock, qvgrab over both models, and the wheel driven to every position through
// the camera core's options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/usb/usb_clock.h"
#include "sdk/camera/enumerate.h"
#include "sdk/models/fenna.h"
#include "sdk/models/filterwheel_handle.h"
#include "virtual/virtual_usb.h"
#include "tests/models/model_test.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_fenna_models {

using qv::virt::TraceEntry;
using qv::virt::VirtualBus;
using qv::virt::VirtualCamera;

using model_test::InOrder;
using model_test::Req;
using model_test::Wide;

namespace {

constexpr HRESULT kNoAnswer = static_cast<HRESULT>(0x8007001F);

Req D(uint16_t reg, uint16_t v) { return {0x0B, reg, v}; }

// Register writes and the start's request 0x91, in order.
std::vector<Req> Writes(const VirtualCamera* cam)
{
    std::vector<Req> out;
    for (const TraceEntry& t : cam->trace())
        if (t.direction == 0 && (t.request == 0x0B || t.request == 0x91))
            out.push_back({t.request, t.wIndex, t.wValue});
    return out;
}
// The last value written to an FPGA register (request 0x0D), or -1.
int LastFpgaWrite(const VirtualCamera* cam, uint16_t reg)
{
    int v = -1;
    for (const TraceEntry& t : cam->trace())
        if (t.direction == 0 && t.request == 0x0D && t.wIndex == reg)
            v = t.wValue;
    return v;
}
size_t Count(const std::vector<Req>& seen, const Req& r) { return std::count(seen.begin(), seen.end(), r); }

class FennaModels : public model_test::VirtualModelTest {
protected:
    // Opens the one camera of a virtual list entry (a model code or a USB 2.0 product id).
    template <class Dev>
    Dev* open(const std::string& entry)
    {
        return dynamic_cast<Dev*>(openEntry(entry));
    }
};

}  // namespace

// Each model's worked values: one operation from a known state, the writes it makes.
TEST_F(FennaModels, FennaAWorkedValues)
{
    enum Op { Expo, Gain, Speed };
    struct Row {
        const char* entry;
        uint32_t blanking;  // the speed's B before the operation
        uint8_t cg;
        Op op;
        uint32_t arg;
        std::vector<Req> writes;
        uint32_t blankingAfter;
    };
    const std::vector<Row> rows = {
        // 10,680 us are exactly 1000 lines; at B = 0 (USB 3.0 level 3) no blanking.
        {"FennaA", 0, 0, Expo, 10680, {D(0x9840, 0), D(0x9E40, 0), D(0x9640, 1000)}, 0},
        {"FennaA", 0, 0, Expo, 5, {D(0x9840, 0), D(0x9E40, 0), D(0x9640, 0)}, 0},  // no minimum
        // USB 2.0 8-bit level 0: B = 29000; 3000 lines blank 28048, 31048 lines none.
        {"0x1206", 0, 0, Speed, 0, {D(0x5A00, 0x0004), D(0x5C00, 4 * 2046), D(0x5E00, 0)}, 29000},
        {"0x1206", 29000, 0, Expo, 32040, {D(0x9840, 28048), D(0x9E40, 0), D(0x9640, 3000)}, 29000},
        {"0x1206", 29000, 0, Expo, 331593, {D(0x9840, 0), D(0x9E40, 0), D(0x9640, 31048)}, 29000},
        // 60 s: the line count needs its high word.
        {"FennaA", 0, 0, Expo, 60000000, {D(0x9840, 0), D(0x9E40, 85), D(0x9640, 0xB93A)}, 0},
        {"FennaA", 0, 0, Speed, 1, {D(0x5A00, 0x0004), D(0x5C00, 4 * 2046), D(0x5E00, 0)}, 2000},
        // Gain codes: 100 % is code 6, 2200 % code 63, above the table 54 (0x36D).
        {"FennaA", 0, 0, Gain, 100, {D(0x1048, 0x0061), D(0x1047, 0xA63A)}, 0},
        {"FennaA", 0, 0, Gain, 2200, {D(0x1048, 0x03FF), D(0x1047, 0xE63A)}, 0},
        {"FennaA", 0, 0, Gain, 5000, {D(0x1048, 0x036D), D(0x1047, 0xA63A)}, 0},
        // Conversion gain 2: every gain writes the fixed pair.
        {"FennaA", 0, 2, Gain, 100, {D(0x1048, 0x0363), D(0x1047, 0x663A)}, 0},
        {"FennaA", 0, 2, Gain, 2200, {D(0x1048, 0x0363), D(0x1047, 0x663A)}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.entry) + " op " + std::to_string(r.op) + " " + std::to_string(r.arg));
        CFennaA* m = open<CFennaA>(r.entry);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->status, S_OK);
        m->blanking = r.blanking;
        if (r.cg) {
            ASSERT_TRUE(SUCCEEDED(m->PL_SetCG(r.cg)));
        }
        cam_->clearTrace();
        HRESULT hr = E_FAIL;
        switch (r.op) {
        case Expo: hr = m->setExpoTime(r.arg); break;
        case Gain: hr = m->setExpoGain(static_cast<uint16_t>(r.arg)); break;
        case Speed: hr = m->setSpeed(static_cast<uint16_t>(r.arg), 0); break;
        }
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(Writes(cam_), r.writes);
        EXPECT_EQ(m->blanking, r.blankingAfter);
    }
    // Row packing: 2048 wide at high bit depth is 8 blocks a row; an odd width rounds up.
    EXPECT_EQ(FennaRowPacking(2048, true).reg5A00, 0x0008);
    EXPECT_EQ(FennaRowPacking(2048, true).blocksPerRow, 8u);
    EXPECT_EQ(FennaRowPacking(1000, false).reg5A00, (((1000 >> 3) & 0x3F) << 8) | 1);
    EXPECT_EQ(FennaRowPacking(1000, false).blocksPerRow, 2u);
}

TEST_F(FennaModels, FennaAV2WorkedValues)
{
    enum Op { Expo, Gain, Speed, Denoise };
    struct Row {
        const char* entry;
        uint8_t resolution;
        uint32_t blanking;
        Op op;
        uint32_t arg;
        std::vector<uint16_t> bulk;  // the one bulk request's (register, value) words
        uint32_t blankingAfter;
    };
    std::vector<uint16_t> denoiseOff = {0xA000, 15};
    for (uint16_t reg = 0xB200; reg <= 0xDA00; reg += 0x200)
        denoiseOff.insert(denoiseOff.end(), {reg, 0});
    denoiseOff.insert(denoiseOff.end(), {0xDC00, 15, 0xDE00, 0, 0xF000, 0, 0xF200, 0, 0xF400, 0, 0xF600, 0});
    const std::vector<Row> rows = {
        // 11,867 us are 1000 lines; 0 us become 1 line; B = 16 as constructed.
        {"FennaAV2", 0, 16, Expo, 11867, {0x7800, 16, 0x7C00, 0, 0x7600, 1000}, 16},
        {"FennaAV2", 0, 16, Expo, 0, {0x7800, 16, 0x7C00, 0, 0x7600, 1}, 16},
        // 2060 lines at B = 16 blank 4.
        {"FennaAV2", 0, 16, Expo, 24445, {0x7800, 4, 0x7C00, 0, 0x7600, 2060}, 16},
        // Gain 100 is code 10 (every gain up to 136 is).
        {"FennaAV2", 0, 16, Gain, 100, {0x1008, 0x04A2, 0x1007, 0xA63A}, 16},
        {"FennaAV2", 0, 16, Gain, 33, {0x1008, 0x04A2, 0x1007, 0xA63A}, 16},
        {"FennaAV2", 0, 16, Gain, 2200, {0x1008, 0x07FF, 0x1007, 0xE63A}, 16},
        {"FennaAV2", 0, 16, Denoise, 0, denoiseOff, 16},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.entry) + " op " + std::to_string(r.op) + " " + std::to_string(r.arg));
        CFennaAV2* m = open<CFennaAV2>(r.entry);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->status, S_OK);
        m->resIndex = r.resolution;
        m->blanking = r.blanking;
        cam_->clearTrace();
        HRESULT hr = E_FAIL;
        switch (r.op) {
        case Expo: hr = m->setExpoTime(r.arg); break;
        case Gain: hr = m->setExpoGain(static_cast<uint16_t>(r.arg)); break;
        case Speed: hr = m->setSpeed(static_cast<uint16_t>(r.arg), 0); break;
        case Denoise: hr = m->setDenoise(static_cast<uint8_t>(r.arg)); break;
        }
        EXPECT_EQ(hr, S_OK);
        const std::vector<TraceEntry> t = cam_->trace();
        ASSERT_EQ(t.size(), 1u);  // one request
        EXPECT_EQ(t[0].request, 0xDA);
        EXPECT_EQ(t[0].length, 2 * r.bulk.size());
        EXPECT_EQ(cam_->lastBulk(), r.bulk);
        EXPECT_EQ(m->blanking, r.blankingAfter);
    }
    // Denoise 100: r[0] = s[0][0] = 15 and r[1] = 14.
    CFennaAV2* m = open<CFennaAV2>("0x12FF");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->setDenoise(100), S_OK);
    const std::vector<uint16_t> b = cam_->lastBulk();
    ASSERT_EQ(b.size(), 56u);
    EXPECT_EQ(b[1], 15);
    EXPECT_EQ(b[2], 0xB200);
    EXPECT_EQ(b[3], 14);
    EXPECT_EQ(b[44], 0xDC00);
    EXPECT_EQ(b[45], 15);
    // USB 2.0, 8-bit, resolution 1, level 3: B = 16; at high bit depth level 0 full frame 20000.
    m->resIndex = 1;
    ASSERT_EQ(m->setSpeed(3, 0), S_OK);
    EXPECT_EQ(m->blanking, 16u);
    EXPECT_EQ(FennaV2SpeedBlanking(0, false, true, false), 20000u);
    EXPECT_EQ(FennaV2SpeedBlanking(7, true, false, false), 0u);
    // The sequencer's step: lines without a minimum, and the gain code plus one.
    cam_->clearTrace();
    ASSERT_EQ(m->setSequencerExpoTime(2, 11867), S_OK);
    ASSERT_EQ(m->setSequencerExpoGain(2, 100), S_OK);
    EXPECT_EQ(Writes(cam_), (std::vector<Req>{D(0xEC52, 2), D(0xEC41, 0), D(0xEC42, 1000), D(0xEC52, 2), D(0xEC40, 11)}));
    // Level-range counts of a 2048 x 2048 rectangle; an inverted one counts nothing.
    uint32_t counts[2] = {};
    m->getLevelRangeCounts(RECT{0, 0, 2048, 2048}, counts);
    EXPECT_EQ(counts[0], 25165u);
    EXPECT_EQ(counts[1], 4169139u);
    m->getLevelRangeCounts(RECT{100, 0, 0, 100}, counts);
    EXPECT_EQ(counts[0], 0u);
    EXPECT_EQ(counts[1], 0u);
}

// Region alignment: the grid, the full frame for zeros, the minimum size widened toward the side
// with room.
TEST_F(FennaModels, RegionAlignment)
{
    struct Row {
        bool v2;
        uint8_t resolution;
        RECT in, out;
    };
    const Row rows[] = {
        {false, 1, {0, 0, 0, 0}, {0, 0, 1024, 1022}},
        {false, 0, {100, 101, 105, 103}, {96, 100, 128, 132}},
        {false, 1, {1016, 0, 1020, 10}, {1008, 0, 1024, 32}},  // minimum width 16 when binned
        {false, 0, {0, 2030, 0, 2046}, {0, 2014, 32, 2046}},   // left and right 0: widened
        {true, 0, {0, 0, 100, 10}, {0, 0, 264, 32}},
        {true, 0, {2040, 2001, 2048, 2047}, {1784, 2000, 2048, 2048}},
        {true, 1, {0, 0, 0, 0}, {0, 0, 1024, 1024}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.in.left) + "," + std::to_string(r.in.top));
        PlBase* front = r.v2 ? static_cast<PlBase*>(open<CFennaAV2>("FennaAV2")) : open<CFennaA>("FennaA");
        ASSERT_NE(front, nullptr);
        front->resIndex = r.resolution;
        const RECT got = dynamic_cast<ICam*>(front)->alignRoi(r.in);
        EXPECT_EQ(got.left, r.out.left);
        EXPECT_EQ(got.top, r.out.top);
        EXPECT_EQ(got.right, r.out.right);
        EXPECT_EQ(got.bottom, r.out.bottom);
    }
}

// The start as the camera sees it, in each resolution: identity, setup, handshake, window,
// binning; the camera then sends frames of the resolution's size.
TEST_F(FennaModels, StartTracesAndFrameSize)
{
    std::vector<Req> setup;
    for (size_t i = 0; i < 32; i += 2)
        setup.push_back(D(CFennaA::kSetupBlock[i], CFennaA::kSetupBlock[i + 1]));
    struct Row {
        const char* code;
        unsigned resolution;
        std::vector<Req> inOrder;
        uint32_t width, height;
    };
    std::vector<Req> a0 = {D(0x0200, 0), D(0x5400, 0), D(0x5200, 0), D(0x5600, 1)};
    a0.insert(a0.end(), setup.begin(), setup.end());
    std::vector<Req> a1 = a0;
    a0.insert(a0.end(), {D(0x9040, 1), D(0x9240, 0), D(0xA800, 0), D(0xA400, 2046), D(0xA600, 0), D(0xA200, 2048),
                         D(0x8040, 0), D(0x8240, 2048), D(0x8200, 0), D(0x8400, 0), D(0xAE00, 0), D(0x5400, 1)});
    a1.insert(a1.end(), {D(0x9040, 1), D(0xA400, 2044), D(0xA200, 2048), D(0x8240, 2046), D(0x8200, 1), D(0x5400, 1)});
    const std::vector<Row> rows = {
        {"FennaA", 0, a0, 2048, 2046},
        {"FennaA", 1, a1, 1024, 1022},
        {"FennaAV2", 0,
         {D(0x0200, 0), D(0x104F, 0x7CC7), D(0x7000, 1), D(0x7200, 1), D(0xA800, 0), D(0xA400, 2048), D(0xA600, 0),
          D(0xA200, 2048), D(0x8000, 0), D(0x6200, 2060), D(0x7200, 1), D(0x8200, 0), D(0x8400, 0), D(0xAE00, 0),
          {0x91, 0x0101, 0x0683}, D(0xEE00, 1)},
         2048, 2048},
        {"FennaAV2", 1, {D(0xA400, 2048), D(0xA200, 1024), D(0x6200, 2060), D(0x8200, 1), D(0xEE00, 1)}, 1024, 1024},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.code) + " " + std::to_string(r.resolution));
        PlBase* front = std::strcmp(r.code, "FennaA") == 0 ? static_cast<PlBase*>(open<CFennaA>(r.code))
                                                            : open<CFennaAV2>(r.code);
        ASSERT_NE(front, nullptr);
        cam_->clearTrace();
        IKorvis* h = handle();
        ASSERT_EQ(h->StartCamera(r.resolution), S_OK);
        const std::vector<Req> w = Writes(cam_);
        EXPECT_TRUE(InOrder(w, r.inOrder));
        EXPECT_EQ(cam_->width(), r.width);
        EXPECT_EQ(cam_->height(), r.height);
        cam_->clearTrace();
        EXPECT_EQ(h->StopCamera(), S_OK);
        EXPECT_EQ(Writes(cam_), std::strcmp(r.code, "FennaA") == 0
                                    ? (std::vector<Req>{D(0x9440, 0), D(0x0A00, 0), D(0x5400, 0)})
                                    : (std::vector<Req>{D(0x0A00, 0)}));
    }
}

// Conversion gain 2 on a started camera: register 0xAE00, then the gain again as the fixed pair;
// FennaAV2's sample-depth switch is framed by register 0xE800.
TEST_F(FennaModels, ConversionGainAndSampleDepth)
{
    CFennaA* a = open<CFennaA>("FennaA");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(handle()->StartCamera(0), S_OK);
    cam_->clearTrace();
    ASSERT_EQ(a->PL_SetCG(2), S_OK);
    EXPECT_TRUE(InOrder(Writes(cam_), {D(0xAE00, 2), D(0x1048, 0x0363), D(0x1047, 0x663A)}));

    CFennaAV2* v2 = open<CFennaAV2>("FennaAV2");
    ASSERT_NE(v2, nullptr);
    ASSERT_EQ(handle()->StartCamera(0), S_OK);
    cam_->clearTrace();
    ASSERT_EQ(v2->PL_SetCG(2), S_OK);
    EXPECT_EQ(Writes(cam_).front(), D(0xAE00, 2));
    EXPECT_EQ(cam_->lastBulk(), (std::vector<uint16_t>{0x1008, 0x0763, 0x1007, 0x663A}));
    cam_->clearTrace();
    v2->onPixelFormatBegin(1);
    const std::vector<Req> w = Writes(cam_);
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w[0], D(0xE800, 1));
    EXPECT_EQ(w[1], D(0x0200, 1));
    EXPECT_EQ(w.back(), D(0xE800, 0));
    EXPECT_EQ(cam_->bytesPerSample(), 2u);
}

// The stream open waits 2 s for the identity word (then 0x8007001F, and FennaAV2's FPGA version
// stays 0); a camera opened for a firmware update is read once and gets no start sequence.
TEST_F(FennaModels, IdentityAtTheOpen)
{
    for (const char* code : {"FennaA", "FennaAV2"}) {
        for (bool update : {false, true}) {
            SCOPED_TRACE(std::string(code) + (update ? " update" : ""));
            const uint64_t t0 = clock_.nowMs();
            IKorvis* h = openEntry(code, update ? ";updatefw=" : "",
                                   [](VirtualCamera* cam) { cam->setReadyDelayMs(60000); });
            ASSERT_NE(h, nullptr);
            CUsb* usb = dynamic_cast<CUsb*>(h);
            EXPECT_EQ(usb->status, update ? S_OK : kNoAnswer);
            if (update) {
                EXPECT_LT(clock_.nowMs() - t0, 500u);
            } else {
                EXPECT_GE(clock_.nowMs() - t0, 2000u);
            }
            if (auto* v2 = dynamic_cast<CFennaAV2*>(h)) {
                EXPECT_EQ(v2->fpgaVersion, update ? 0x0400 : 0);
            }
            cam_->clearTrace();
            EXPECT_EQ(h->StartCamera(0), kNoAnswer);
            EXPECT_TRUE(Writes(cam_).empty());
        }
    }
}

// A handshake that never completes fails the start after ten attempts; FennaAV2 recovers from
// the second failed attempt on and starts once the camera answers.
TEST_F(FennaModels, HandshakeFailures)
{
    CFennaA* a = open<CFennaA>("FennaA");
    ASSERT_NE(a, nullptr);
    cam_->setHandshakeFailures(10);
    cam_->clearTrace();
    EXPECT_EQ(handle()->StartCamera(0), kNoAnswer);
    EXPECT_EQ(Count(Writes(cam_), D(0x9040, 1)), 10u);
    EXPECT_EQ(Count(Writes(cam_), D(0x5400, 1)), 0u);  // the start went no further

    CFennaAV2* v2 = open<CFennaAV2>("FennaAV2");
    ASSERT_NE(v2, nullptr);
    // Requests 1 and 2 fail, the recovery's request 3 and the third attempt's request 4 too;
    // the second recovery's request is answered, and so is the fourth attempt.
    cam_->setHandshakeFailures(4);
    cam_->clearTrace();
    EXPECT_EQ(handle()->StartCamera(0), S_OK);
    EXPECT_EQ(Count(Writes(cam_), D(0x6400, 1)), 2u);  // after the second and third failures
    EXPECT_EQ(Count(Writes(cam_), D(0x7000, 1)), 4u + 2u);
    cam_->setHandshakeFailures(100);
    EXPECT_EQ(handle()->StartCamera(0), kNoAnswer);
}

// FennaAV2's trigger: trigger (3) asks for three frames and re-applies exposure and gain; the
// first push in trigger mode arms one frame at 100 us and flushes the frame memory; back in
// video mode the trigger count is 0xFFFF. Its IO lines and re-load pulse.
TEST_F(FennaModels, FennaAV2Trigger)
{
    CFennaAV2* m = open<CFennaAV2>("FennaAV2");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(handle()->StartCamera(0), S_OK);
    m->triggerMode = 1;
    cam_->clearTrace();
    ASSERT_EQ(m->trigger(3), S_OK);
    std::vector<Req> w = Writes(cam_);
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0], D(0x7400, 3));
    EXPECT_EQ(w[1], D(0x7200, 1));
    EXPECT_EQ(cam_->lastBulk()[0], 0x1008);  // the gain went again, after the exposure
    cam_->clearTrace();
    ASSERT_EQ(m->firstPush(), S_OK);
    w = Writes(cam_);
    EXPECT_TRUE(InOrder(w, {D(0x7400, 0), D(0x7200, 1), D(0xEC01, 5), D(0x7400, 1), D(0x7200, 1),
                            D(0xE800, 1), D(0xE800, 0)}));
    EXPECT_EQ(m->triggerState, 1);
    m->triggerMode = 0;
    cam_->clearTrace();
    m->applyTriggerMode();
    EXPECT_TRUE(InOrder(Writes(cam_), {D(0x7400, 0xFFFF), D(0x7200, 1), D(0xEC29, 0), D(0xEC50, 0)}));
    EXPECT_EQ(m->triggerState, 0);
    // The four IO lines answer through the camera object.
    cam_->clearTrace();
    EXPECT_EQ(handle()->IoControl(0, 10, 1, nullptr), S_OK);
    EXPECT_EQ(Writes(cam_), (std::vector<Req>{D(0xEC02, 1)}));
    EXPECT_EQ(handle()->IoControl(4, 10, 1, nullptr), E_INVALIDARG);
    // The re-load pulse: 0 then 1 in trigger mode, 0 alone in video mode.
    cam_->clearTrace();
    ASSERT_EQ(m->reload(0), S_OK);
    m->triggerMode = 1;
    ASSERT_EQ(m->reload(0), S_OK);
    EXPECT_EQ(Writes(cam_), (std::vector<Req>{D(0xE400, 0), D(0xE400, 0), D(0xE400, 1)}));
}

// The frame read: FennaA's 20-byte trailer is read and left alone; FennaAV2's carries the
// sequence number and a counter of 100 ticks a microsecond. A 60 s exposure holds the frame back
// until 60 s have passed on the camera's clock (the virtual clock: the test does not wait).
TEST_F(FennaModels, FrameReadTrailerAndLongExposure)
{
    struct Row {
        const char* code;
        uint32_t width, height, trailer;
    };
    for (const Row& r : {Row{"FennaA", 2048, 2046, 20}, Row{"FennaAV2", 2048, 2048, 2140}}) {
        SCOPED_TRACE(r.code);
        const bool v2 = std::strcmp(r.code, "FennaAV2") == 0;
        PlBase* front = v2 ? static_cast<PlBase*>(open<CFennaAV2>(r.code)) : open<CFennaA>(r.code);
        ASSERT_NE(front, nullptr);
        CUsb* usb = dynamic_cast<CUsb*>(front);
        ICam* dev = dynamic_cast<ICam*>(front);
        ASSERT_EQ(handle()->StartCamera(0), S_OK);
        ASSERT_EQ(usb->writeRequest(0x8A, 0, 0), S_OK);  // stream on
        const uint64_t streamOn = clock_.nowMs();
        ASSERT_EQ(dev->setExpoTime(60000000), S_OK);
        ASSERT_EQ(dev->setExpoGain(100), S_OK);
        // The sensor takes the 60 s (within a line) at 100 %.
        double us = 0, gain = 0;
        ASSERT_TRUE(cam_->sensorExposure(&us, &gain));
        EXPECT_NEAR(us, 60e6, 12.0);
        EXPECT_DOUBLE_EQ(gain, 100.0);

        std::vector<uint8_t> frame(size_t{r.width} * r.height + r.trailer);
        FrontBuffer f{};
        f.buffer = f.data = frame.data();
        platform::Event stop(true, false);
        int32_t got = 0;
        std::thread reader([&] { got = front->PlbReadFrame(&f, int(r.width), int(r.height), nullptr, &stop); });
        clock_.set(streamOn + 59999);
        cam_->pump();
        EXPECT_EQ(cam_->framesSent(), 0u);  // still exposing
        clock_.set(streamOn + 60000);
        cam_->pump();
        reader.join();
        ASSERT_EQ(got, 1);
        EXPECT_EQ(f.trailerLength, r.trailer);
        EXPECT_EQ(qv::virt::ReadSceneFrameNumber(frame.data(), r.width, r.height, 1), 0);
        if (v2) {
            EXPECT_EQ(f.info.flag & 3u, 3u);
            EXPECT_EQ(f.info.seq, 0u);
            EXPECT_EQ(f.info.timestamp, (streamOn + 60000) * 1000);  // microseconds
        } else {
            EXPECT_EQ(f.info.flag & 3u, 0u);
        }
        handle()->StopCamera();
    }
}

// qvgrab writes ten grey frames of each Fenna model over the camera library.
TEST(FennaQvgrab, TenFramesOfEachModel)
{
    const char* bin = std::getenv("QV_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    const char* tmp = std::getenv("QV_TEST_TMP");
    const std::string dir = tmp ? tmp : "/tmp";
    for (const char* code : {"FennaA", "FennaAV2"}) {
        SCOPED_TRACE(code);
        const std::string out = dir + "/qvgrab-" + code;
        const std::string command = "mkdir -p " + out + " && QUENDELVIS_VIRTUAL=" + code +
                                    " ASAN_OPTIONS=detect_leaks=0 " + bin + "/qvgrab -n 10 --ppm -o " + out +
                                    " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        for (int i = 0; i < 10; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/frame-%03d.pgm", i);
            FILE* f = std::fopen((out + name).c_str(), "rb");
            ASSERT_NE(f, nullptr) << name;
            char magic[3] = {};
            unsigned w = 0, h = 0;
            EXPECT_EQ(std::fscanf(f, "%2s %u %u", magic, &w, &h), 3);
            std::fclose(f);
            EXPECT_STREQ(magic, "P5");  // monochrome
            EXPECT_EQ(w, 2048u);
            EXPECT_EQ(h, std::strcmp(code, "FennaA") == 0 ? 2046u : 2048u);
        }
    }
}

// The filter wheel: listed among the devices (not among the cameras by name), opened like a
// camera (homed at the open), given its slots and driven to every position through the camera
// core's options; a move reads as -1 while the wheel spins past other slots, in the direction
// bit 8 of the position chooses.
TEST_F(FennaModels, FilterWheelDrivenToEveryPosition)
{
    CFilterWheelModel* w = open<CFilterWheelModel>("FILTERWHEEL");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->status, S_OK);
    const auto all = EnumerateCameras(EnumFilter::All);
    const auto cameras = EnumerateCameras(EnumFilter::NoFilterWheel);
    EXPECT_EQ(all.size(), 1u);
    EXPECT_TRUE(cameras.empty());
    IKorvis* h = handle();
    EXPECT_EQ(LastFpgaWrite(cam_, 1), 0);  // homed at the open

    int value = 0;
    EXPECT_EQ(h->put_Option(OPTION_POSITION, 2), E_INVALIDARG);  // no slots yet
    ASSERT_EQ(h->put_Option(OPTION_SLOT, 8), S_OK);
    ASSERT_EQ(h->get_Option(OPTION_SLOT, &value), S_OK);
    EXPECT_EQ(value, 8);
    // Reads until the wheel reports the position (-1 while it spins past other slots).
    auto readsUntilThere = [&](int p) {
        int reads = 0;
        do {
            EXPECT_EQ(h->get_Option(OPTION_POSITION, &value), S_OK);
            ++reads;
        } while (value == -1 && reads < 100);
        EXPECT_EQ(value, p);
        return reads;
    };
    cam_->setWheelMoveReads(3);  // reads a slot
    int at = 0;
    for (int p : {7, 0, 3, 1, 6, 2, 5, 4, 4}) {
        SCOPED_TRACE(p);
        ASSERT_EQ(h->put_Option(OPTION_POSITION, p), S_OK);
        EXPECT_EQ(LastFpgaWrite(cam_, 3), 0);
        EXPECT_EQ(LastFpgaWrite(cam_, 2), p);
        const int slots = (p - at + 8) % 8;  // forwards
        EXPECT_EQ(readsUntilThere(p), slots ? 3 * slots : 1);
        at = p;
    }
    // Bit 8 of the position goes to register 3 before the slot: the wheel turns backwards, from
    // 4 to 5 through the seven other slots.
    cam_->setWheelMoveReads(1);
    cam_->clearTrace();
    ASSERT_EQ(h->put_Option(OPTION_POSITION, 0x105), S_OK);
    const std::vector<TraceEntry> t = cam_->trace();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].wIndex, 3);
    EXPECT_EQ(t[0].wValue, 1);
    EXPECT_EQ(t[1].wIndex, 2);
    EXPECT_EQ(t[1].wValue, 5);
    EXPECT_EQ(readsUntilThere(5), 7);
    // Out of range: the slot count, a negative position other than home, bits above the turning
    // flag (their low byte names a real slot: 0x403 and 0x7FFFFF03 must not move to slot 3), a
    // bad slot count.
    cam_->clearTrace();
    EXPECT_EQ(h->put_Option(OPTION_POSITION, 8), E_INVALIDARG);
    EXPECT_EQ(h->put_Option(OPTION_POSITION, 1027), E_INVALIDARG);
    EXPECT_EQ(h->put_Option(OPTION_POSITION, 2147483395), E_INVALIDARG);
    EXPECT_EQ(h->put_Option(OPTION_POSITION, 0x203), E_INVALIDARG);
    EXPECT_EQ(h->put_Option(OPTION_POSITION, -2), E_INVALIDARG);
    EXPECT_EQ(h->put_Option(OPTION_SLOT, -1), E_INVALIDARG);
    EXPECT_EQ(h->put_Option(OPTION_SLOT, 257), E_INVALIDARG);
    EXPECT_TRUE(cam_->trace().empty());  // nothing reached the wheel
    ASSERT_EQ(h->get_Option(OPTION_SLOT, &value), S_OK);
    EXPECT_EQ(value, 8);
    // Home: the wheel spins forwards from 5 to its index at 0, and reports 0 once there.
    ASSERT_EQ(h->put_Option(OPTION_POSITION, -1), S_OK);
    EXPECT_EQ(LastFpgaWrite(cam_, 1), 0);
    EXPECT_EQ(readsUntilThere(0), 3);
    // A five-slot wheel: bit 8 asks for the backward turn to a slot below five (0x103 moves to
    // slot 3); a slot of five or more, or any bit above bit 8, is no position of the wheel and
    // reaches nothing.
    ASSERT_EQ(h->put_Option(OPTION_SLOT, 5), S_OK);
    const struct {
        int position;
        HRESULT result;
        int slot;  // the slot written, -1 for none
    } fiveSlots[] = {{0x104, S_OK, 4}, {259, S_OK, 3}, {0x105, E_INVALIDARG, -1}, {5, E_INVALIDARG, -1},
                     {1027, E_INVALIDARG, -1}, {2147483395, E_INVALIDARG, -1}, {0x1FF, E_INVALIDARG, -1}};
    for (const auto& c : fiveSlots) {
        SCOPED_TRACE(c.position);
        cam_->clearTrace();
        EXPECT_EQ(h->put_Option(OPTION_POSITION, c.position), c.result);
        if (c.slot < 0) {
            EXPECT_TRUE(cam_->trace().empty());
            continue;
        }
        EXPECT_EQ(LastFpgaWrite(cam_, 3), 1);
        EXPECT_EQ(LastFpgaWrite(cam_, 2), c.slot);
        EXPECT_EQ(w->commandedPosition(), static_cast<uint32_t>(c.slot));
    }
    EXPECT_EQ(w->commandedPosition(), 3u);  // the refused positions left the last move's slot
    // An answer without the valid mark is a failure, not a position.
    cam_->setFpgaStatus(0);
    EXPECT_EQ(h->get_Option(OPTION_POSITION, &value), E_FAIL);
    // The wheel has no image.
    auto onEvent = [](unsigned, void*) {};
    EXPECT_EQ(h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, onEvent, nullptr, nullptr, 0, 0), S_FALSE);
}

}  // namespace test_fenna_models
