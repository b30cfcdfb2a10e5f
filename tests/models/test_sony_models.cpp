// The Sony-sensor models after AsterA (AsterB, AsterC and the Borea family) against their virtual
// cameras: the register writes of each model's worked examples, the request trace of each start,
// the frame trailer by FPGA version, AsterC's still switch and frame repeat, and the open's
// identity check. One test body per behaviour, a row per model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/usb/usb_clock.h"
#include "sdk/camera/enumerate.h"
#include "sdk/kernels/kernels.h"
#include "sdk/models/aster_bc.h"
#include "sdk/models/borea.h"
#include "virtual/virtual_usb.h"
#include "tests/models/model_test.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_sony_models {

using qv::virt::TraceEntry;
using qv::virt::VirtualBus;
using qv::virt::VirtualCamera;

using model_test::InOrder;
using model_test::Req;
using model_test::Wide;

namespace {

// Device register, sensor register (request 0x26), paged sensor address, serial-port bank.
Req D(uint16_t reg, uint16_t v) { return {0x0B, reg, v}; }
Req S(uint16_t addr, uint16_t v) { return {0x26, addr, v}; }
Req P(uint16_t addr, uint8_t d) { return {0x0B, static_cast<uint16_t>(0x1000 | (addr >> 8)), static_cast<uint16_t>(((addr & 0xFF) << 8) | d)}; }
Req K(uint8_t bank, uint8_t addr, uint8_t d) { return {0x0B, static_cast<uint16_t>(0x1000 | bank), static_cast<uint16_t>((addr << 8) | d)}; }

std::vector<Req> Writes(const VirtualCamera* cam)
{
    std::vector<Req> out;
    for (const TraceEntry& t : cam->trace())
        if (t.direction == 0 && (t.request == 0x0B || t.request == 0x26))
            out.push_back({t.request, t.wIndex, t.wValue});
    return out;
}

class SonyModels : public model_test::VirtualModelTest {
protected:
    CSonyModel* open(const std::string& entry, const std::string& suffix = "", uint16_t fpga = 0x0400)
    {
        return dynamic_cast<CSonyModel*>(
            openEntry(entry, suffix, [fpga](VirtualCamera* cam) { cam->setFpgaVersion(fpga); }));
    }
};

}  // namespace

// The worked examples of each model: one operation from a known state, the writes it makes.
TEST_F(SonyModels, WorkedRegisterValues)
{
    enum Op { Expo, Gain, Speed, Sharpen };
    struct Row {
        const char* entry;  // model code, or the product id of a USB 2.0 entry
        uint8_t resolution;
        uint32_t lineLength;  // 0: as constructed
        Op op;
        uint32_t arg;
        std::vector<Req> writes;
    };
    const std::vector<Row> rows = {
        // AsterB, resolution 0, line length 3360: 16 lines, frame length 1920, shutter 1904.
        {"AsterB", 0, 3360, Expo, 1000,
         {S(0x3001, 1), S(0x3103, 0x7F), S(0x3104, 7), S(0x3105, 0), S(0x3018, 0x80), S(0x3019, 7), S(0x301A, 0),
          S(0x301E, 0x70), S(0x301F, 7), S(0x3020, 0), S(0x3001, 0)}},
        // Long enough that the frame length is capped at 0x1FFFF.
        {"AsterB", 0, 3360, Expo, 2000000000,
         {S(0x3001, 1), S(0x3103, 0xFE), S(0x3104, 0xFF), S(0x3105, 1), S(0x3018, 0xFF), S(0x3019, 0xFF),
          S(0x301A, 1), S(0x301E, 10), S(0x301F, 0), S(0x3020, 0), S(0x3001, 0)}},
        {"AsterB", 0, 0, Gain, 5000, {S(0x3001, 1), S(0x3014, 0x53), S(0x3015, 1), S(0x3001, 0)}},
        {"0x4009", 0, 0, Speed, 0, {S(0x3001, 1), S(0x301B, 0x80), S(0x301C, 0x34), S(0x3001, 0)}},  // 13440
        // AsterC at line length 2160: 1044 lines, frame length 3120, shutter 2076.
        {"AsterC", 0, 2160, Expo, 94000, {P(0x00B, 0x1C), P(0x00C, 0x08), D(0x4000, 0), D(0x5000, 3120)}},
        {"AsterC", 1, 2160, Expo, 1000, {P(0x00B, 0xD8), P(0x00C, 0x08), D(0x4000, 0), D(0x5000, 2275)}},
        {"AsterC", 0, 0, Gain, 300, {P(0x009, 0x56), P(0x00A, 0x05)}},
        {"AsterC", 1, 0, Speed, 1, {D(0x8000, 460)}},
        // BoreaA at line length 520: 357 lines, frame length 1120, shutter 763; gain 100 is code 12.
        {"BoreaA", 0, 520, Expo, 5000,
         {K(2, 0x01, 1), K(2, 0x20, 0xFB), K(2, 0x21, 2), K(2, 0x22, 0), D(0x4000, 0), D(0x5000, 1120),
          K(2, 0x01, 0)}},
        {"BoreaA", 0, 0, Gain, 100, {K(2, 0x01, 1), K(2, 0x14, 12), K(2, 0x15, 0), K(2, 0x01, 0)}},
        {"0x11C1", 0, 0, Speed, 1, {D(0x8000, 2880)}},
        // BoreaB at line length 540: 500 lines, frame length 1636, shutter 1136.
        {"BoreaB", 0, 540, Expo, 10000,
         {S(0x3001, 1), S(0x301E, 0x70), S(0x301F, 4), S(0x3020, 0), D(0x4000, 0), D(0x5000, 1636), S(0x3001, 0)}},
        {"0x113B", 0, 0, Speed, 0, {D(0x8000, 2700)}},
        {"0x113B", 1, 0, Speed, 0, {D(0x8000, 2640)}},
        // BoreaC: 33 lines; the minimum frame length is 1070 at resolution 1, and 2048 + 46 from
        // the sensor's height at resolution 0.
        {"BoreaC", 1, 736, Expo, 1000,
         {K(2, 0x08, 1), K(2, 0x8D, 0x0D), K(2, 0x8E, 4), K(2, 0x8F, 0), D(0x4000, 0), D(0x5000, 1070),
          K(2, 0x08, 0)}},
        {"BoreaC", 0, 736, Expo, 1000,
         {K(2, 0x08, 1), K(2, 0x8D, 0x0D), K(2, 0x8E, 8), K(2, 0x8F, 0), D(0x4000, 0), D(0x5000, 2094),
          K(2, 0x08, 0)}},
        {"BoreaCV2", 0, 0, Gain, 5000, {K(2, 0x08, 1), K(4, 0x04, 0x53), K(4, 0x05, 1), K(2, 0x08, 0)}},
        {"0x114D", 1, 0, Speed, 2, {D(0x8000, 1800)}},
        // BoreaD: 3000 lines reach the long branch: shutter 20, frame length 3020.
        {"BoreaD", 0, 736, Expo, 44696,
         {K(2, 0x08, 1), K(2, 0x8D, 20), K(2, 0x8E, 0), K(2, 0x8F, 0), D(0x4000, 0), D(0x5000, 3020),
          K(2, 0x08, 0)}},
        // BoreaE at resolution 1, line length 360: 1167 lines, frame length 2275, shutter 1108.
        {"BoreaE", 1, 360, Expo, 10000, {P(0x00B, 0x54), P(0x00C, 0x04), D(0x4000, 0), D(0x5000, 2275)}},
        {"BoreaE", 0, 0, Speed, 3, {D(0x8000, 530)}},
        // BoreaF at line length 1480: 8 lines at 264 us, the minimum 4 at 100 us; at resolution 2
        // at least 8 lines (shutter 3736), also for an exposure below the sensor's offset, which
        // must not wrap around into a very long one.
        {"BoreaF", 0, 1480, Expo, 264, {K(0, 0x0B, 0x88), K(0, 0x0C, 0x0E), D(0x4000, 0), D(0x5000, 3728)}},
        {"BoreaF", 0, 1480, Expo, 100, {K(0, 0x0B, 0x8C), K(0, 0x0C, 0x0E), D(0x4000, 0), D(0x5000, 3728)}},
        {"BoreaF", 2, 3264, Expo, 264, {K(0, 0x0B, 0x98), K(0, 0x0C, 0x0E), D(0x4000, 0), D(0x5000, 3744)}},
        {"BoreaF", 2, 400, Expo, 1, {K(0, 0x0B, 0x98), K(0, 0x0C, 0x0E), D(0x4000, 0), D(0x5000, 3744)}},
        {"BoreaF", 0, 0, Gain, 200, {K(0, 0x09, 0x00), K(0, 0x0A, 0x04)}},
        {"BoreaF", 0, 0, Sharpen, 500, {D(0xBC00, 166), D(0xBD00, 166)}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.entry) + " op " + std::to_string(r.op) + " " + std::to_string(r.arg));
        CSonyModel* m = open(r.entry);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->status, S_OK);
        m->resIndex = r.resolution;
        if (r.lineLength)
            m->lineLength = r.lineLength;
        cam_->clearTrace();
        HRESULT hr = E_FAIL;
        switch (r.op) {
        case Expo: hr = m->setExpoTime(r.arg); break;
        case Gain: hr = m->setExpoGain(static_cast<uint16_t>(r.arg)); break;
        case Speed: hr = m->setSpeed(static_cast<uint16_t>(r.arg), 0); break;
        case Sharpen: hr = m->setSharpening(static_cast<uint16_t>(r.arg), 0, 0); break;
        }
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(Writes(cam_), r.writes);
    }
}

// The computations behind the worked examples, at their edges.
TEST(SonyModelFormulas, LinesGainsAndTimings)
{
    EXPECT_EQ(RoundLines(0.2), 1u);           // 0 becomes 1
    EXPECT_EQ(RoundLines(5e9), 1u);           // does not fit 32 bits
    EXPECT_EQ(AnalogGainCode(100), 0);
    EXPECT_EQ(AnalogGainCode(300), 1366);
    EXPECT_EQ(DecibelGainCode(100, 0.0115), 12);
    EXPECT_EQ(CAsterC::LinesFor(1000, 0), 1u);
    EXPECT_EQ(CAsterB::LineLengthFor(2, false, true), 8960u);  // USB 2.0, high bit depth: 4 x 2240
    EXPECT_EQ(CBoreaE::LineLengthFor(0, 0, false, true), 21600u);  // USB 2.0 doubles at high bit depth
    EXPECT_EQ(CBoreaF::LineLengthFor(2, 5, true, true), 260u);  // an index above 2 takes resolution 2
    const FrameTiming f = CBoreaF::TimingOf(0xFFFFFFFFu, 1, 0);  // more lines than 32 bits: the long branch
    EXPECT_EQ(f.shutter, 15u);
    const FrameTiming capped = TimingFor(0xFFFFFFF5u, 3120, 10, 3110);
    EXPECT_EQ(capped.frameLength, 0xFFFFFFFFu);
    EXPECT_EQ(CBoreaA::TemperatureFrom(0x0C, 0x80), 125);
    EXPECT_EQ(CBoreaA::TemperatureFrom(0xFF, 0xE0), -1);
}

// Region alignment: rounding only away from resolution 0, the full frame for zeros, the
// minimum size widened toward the side with room.
TEST_F(SonyModels, RegionAlignment)
{
    struct Row {
        const char* entry;
        uint8_t resolution;
        RECT in, out;
    };
    const Row rows[] = {
        {"BoreaC", 1, {3, 5, 101, 99}, {0, 4, 104, 100}},
        {"BoreaC", 0, {2348, 0, 2448, 100}, {2176, 0, 2448, 100}},
        {"BoreaC", 0, {0, 0, 0, 0}, {0, 0, 2448, 2048}},
        {"BoreaA", 0, {9, 3, 20, 7}, {8, 2, 408, 306}},
        {"BoreaD", 0, {0, 0, 0, 0}, {0, 0, 4096, 2160}},
        {"BoreaB", 0, {2000, 1500, 2048, 1536}, {1648, 1216, 2048, 1536}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.entry);
        CSonyModel* m = open(r.entry);
        ASSERT_NE(m, nullptr);
        m->resIndex = r.resolution;
        const RECT got = m->alignRoi(r.in);
        EXPECT_EQ(got.left, r.out.left);
        EXPECT_EQ(got.top, r.out.top);
        EXPECT_EQ(got.right, r.out.right);
        EXPECT_EQ(got.bottom, r.out.bottom);
    }
    // A region of four zeros on BoreaD writes the whole window.
    CSonyModel* d = open("BoreaD");
    ASSERT_NE(d, nullptr);
    cam_->clearTrace();
    const RECT zero{0, 0, 0, 0};
    d->writeRoiRegs(&zero);
    EXPECT_TRUE(InOrder(Writes(cam_), {K(5, 0x14, (4096 + 16) & 0xFF), K(5, 0x15, (4096 + 16) >> 8),
                                       K(5, 0x16, (2160 + 16) & 0xFF), D(0xA200, 512), D(0xA400, 2160)}));
    EXPECT_EQ(d->frameHeight, 2160);
}

// Each model's start, as the camera sees it: the telling writes of its sequences in order,
// the processor start-up of the Borea models and their 0xEE00 inside the trailer window.
TEST_F(SonyModels, StartTraces)
{
    struct Row {
        const char* code;
        std::vector<Req> inOrder;
        std::vector<Req> absent;
    };
    const std::vector<Row> rows = {
        {"AsterB",
         {S(0x3003, 1), S(0x3061, 0xA1), S(0x3012, 14), S(0x333D, 3), D(0x0200, 0), S(0x3049, 10), S(0x301B, 0x60),
          S(0x3000, 0), S(0x3044, 0xF6), S(0x3002, 0)},
         {D(0xF200, 1)}},
        {"AsterC",
         {P(0x012, 0), P(0x0B6, 71), P(0x04D, 16), P(0x701, 25), P(0x006, 0), P(0x0CC, 0), P(0x0CE, 14),
          D(0x2000, 0), D(0x8000, 1080), D(0x0200, 0), D(0x0A00, 1), P(0x000, 6), P(0x001, 17)},
         {D(0xF200, 1)}},
        {"BoreaA",
         {K(2, 0x03, 1), K(2, 0x5C, 0x28), K(2, 0x09, 0x10), D(0x0200, 0), K(2, 0x38, 8), D(0xA200, 240),
          D(0xA800, 21), K(2, 0x0A, 0), D(0x0A00, 0), D(0x0A00, 0xFFFF), D(0xF200, 1), D(0xFA00, 1), D(0xF400, 8),
          D(0xF600, 2), D(0xEE00, 1)},
         {}},
        {"BoreaB",
         {S(0x3003, 1), S(0x3061, 0xB1), S(0x3012, 14), D(0x0200, 0), S(0x3005, 2), D(0x2000, 0), S(0x3007, 0x41),
          S(0x3009, 0), S(0x3036, 12), D(0xA200, 256), D(0xA400, 1536), S(0x3000, 0), S(0x3044, 0xF5),
          D(0x0A00, 0xFFFF), D(0xF400, 4), D(0xF600, 4), D(0xEE00, 1)},
         {}},
        {"BoreaC",
         {K(2, 0x89, 0x16), K(2, 0x01, 0xC0), K(0x0F, 0x02, 0x6E), K(2, 0x05, 0x10), K(2, 0xAF, 0x0E),
          K(2, 0x0D, 0), K(5, 0x00, 3), K(5, 0x14, (2448 + 16) & 0xFF), D(0xA200, 306), D(0xA800, 16),
          K(2, 0x00, 0), D(0x0A00, 0xFFFF), D(0xF400, 4), D(0xF600, 2)},
         {D(0xEE00, 1)}},
        {"BoreaCV2",
         {K(2, 0x89, 0x16), K(2, 0x01, 0xD0), K(2, 0x0E, 1), K(2, 0x0D, 0), D(0xA200, 612), D(0xA800, 12),
          K(2, 0x00, 0), D(0x0A00, 0xFFFF), D(0xF400, 2), D(0xF600, 4), D(0xEE00, 1)},
         {D(0x2000, 0)}},  // FPGA 0x0400: below 1280
        {"BoreaD",
         {K(2, 0x89, 0x16), K(0x12, 0x02, 0x20), K(2, 0x05, 0x10), K(5, 0x16, (2160 + 16) & 0xFF), D(0xA200, 512),
          D(0xA600, 1), D(0xA800, 20), D(0x0A00, 0xFFFF), D(0xF400, 4), D(0xF600, 2), D(0xEE00, 1)},
         {}},
        {"BoreaE",
         {D(0xA200, 400), D(0xA400, 3000), D(0x2000, 0), D(0x8000, 530), D(0x0200, 0), P(0x012, 0), P(0x04D, 16),
          P(0x026, 116), P(0x01A, 1), P(0x000, 6), P(0x001, 17), D(0x0A00, 0xFFFF), D(0xF400, 4), D(0xF600, 4),
          D(0xEE00, 1)},
         {D(0x2000, 2)}},
        {"BoreaF",
         {K(0, 0x58, 0x37), K(6, 0x5E, 1), D(0x0200, 0), K(0, 0x02, 0), K(0, 0x03, 0), D(0xA200, 1360),
          D(0xA600, 37), D(0xA400, 3648), D(0xA800, 41), D(0x2000, 0), D(0x8000, 850), K(0, 0x45, 1),
          K(0, 0x01, 0x11), D(0xF400, 8), D(0xF600, 2), D(0xEE00, 1)},
         {D(0xBE00, 14)}},  // FPGA below 1536
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        CSonyModel* m = open(r.code);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->status, S_OK);
        cam_->clearTrace();
        IKorvis* h = handle();
        auto onEvent = [](unsigned, void*) {};
        ASSERT_EQ(h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, onEvent, nullptr, nullptr, 0, 0),
                  S_OK);
        const std::vector<Req> w = Writes(cam_);
        EXPECT_TRUE(InOrder(w, r.inOrder));
        for (const Req& a : r.absent)
            EXPECT_EQ(std::find(w.begin(), w.end(), a), w.end()) << a;
        EXPECT_EQ(h->Stop(), S_OK);
    }
}

// The trailer length and what the read takes from it follow the FPGA version per model.
TEST_F(SonyModels, TrailerByFpgaVersion)
{
    struct Row {
        const char* code;
        uint16_t fpga;
        uint32_t trailer;
        double divisor;
    };
    const Row rows[] = {
        {"BoreaA", 513, 52, 0},      {"BoreaD", 513, 52, 0},     {"BoreaB", 513, 60, 96.002},
        {"BoreaCV2", 513, 60, 91.201}, {"BoreaE", 513, 60, 84.001}, {"BoreaF", 513, 60, 85.092},
        {"BoreaE", 1279, 60, 84.001}, {"BoreaE", 1280, 60, 98.18},  {"BoreaA", 4096, 52, 0},
        {"BoreaC", 1024, 52, 0},      {"AsterC", 1024, 4, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.code) + " " + std::to_string(r.fpga));
        CSonyModel* m = open(r.code, "", r.fpga);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->trailerLength(), r.trailer);
        EXPECT_EQ(cam_->trailerLength(), r.trailer);
        if (r.divisor) {
            EXPECT_DOUBLE_EQ(m->counterDivisor(), r.divisor);
        }
    }
    // A 1920 x 1080 8-bit BoreaA frame with the 60-byte trailer is 2,073,660 bytes; 4,147,260 at
    // high bit depth.
    CSonyModel* a = open("BoreaA");
    ASSERT_NE(a, nullptr);
    FrontBuffer f{};
    f.rawFormat = 0;
    EXPECT_EQ(a->frameBytes(&f, 1920, 1080, nullptr), 2073660u);
    f.rawFormat = 2;
    EXPECT_EQ(a->frameBytes(&f, 1920, 1080, nullptr), 4147260u);
}

// The still switch of AsterC: the still readout, and the repeated read of a still frame.
TEST_F(SonyModels, AsterCStillSwitchAndRepeatedRead)
{
    CSonyModel* m = open("AsterC");
    ASSERT_NE(m, nullptr);
    IKorvis* h = handle();
    ASSERT_EQ(h->StartCamera(1), S_OK);
    ASSERT_EQ(m->writeRequest(0x8A, 0, 0), S_OK);  // stream on
    cam_->clearTrace();
    EXPECT_EQ(h->StillCapture(0, 1, 0), S_OK);
    EXPECT_EQ(m->resIndex, 0);
    EXPECT_TRUE(InOrder(Writes(cam_), {D(0x0200, 0), P(0x003, 0), P(0x005, 7), P(0x04D, 16), P(0x0CE, 14),
                                       D(0x2000, 0), D(0x8000, 1080), D(0x0A00, 1), P(0x000, 6), P(0x001, 17)}));
    EXPECT_EQ(cam_->width(), 4000u);
    // A still read is made twice: the frame delivered is the second one.
    std::vector<uint8_t> out(size_t{4000} * 3000 * 3 + 64), raw(size_t{4000} * 3000 + 64);
    platform::Event stop(true, false);
    const uint32_t before = cam_->framesSent();
    GrabResult r = h->GrabFrame(out.data(), raw.data(), 24, &stop, 4000, 3000, 4000, 3000, 0);
    EXPECT_EQ(r.outcome, 1);
    EXPECT_EQ(cam_->framesSent() - before, 2u);
    EXPECT_GE(qv::virt::ReadSceneFrameNumber(raw.data(), 4000, 3000, 1), 1);
    // Back to the preview resolution.
    cam_->clearTrace();
    EXPECT_EQ(h->StillCapture(1, 0, 0), S_OK);
    EXPECT_TRUE(InOrder(Writes(cam_), {P(0x003, 51), P(0x005, 77), D(0x2000, 1), D(0x8000, 360)}));
    EXPECT_EQ(cam_->width(), 2048u);
    h->StopCamera();
}

// Failures are reported: AsterC's start ends with the failing sensor write, a camera that never
// shows its identity opens with 0x8007001F, and one opened for a firmware update that did not
// show it gets no start sequence.
TEST_F(SonyModels, FailuresAndIdentity)
{
    CSonyModel* c = open("AsterC");
    ASSERT_NE(c, nullptr);
    cam_->setFailControl(31, 3);  // the fourth request of the start fails
    EXPECT_EQ(c->startSequence(), static_cast<HRESULT>(0x8007001F));

    struct Row {
        const char* code;
        bool update;
        HRESULT status;
        HRESULT start;
    };
    const Row rows[] = {
        {"BoreaF", false, static_cast<HRESULT>(0x8007001F), static_cast<HRESULT>(0x8007001F)},
        {"AsterC", false, static_cast<HRESULT>(0x8007001F), static_cast<HRESULT>(0x8007001F)},
        {"BoreaF", true, S_OK, static_cast<HRESULT>(0x8007001F)},
        {"AsterC", true, S_OK, static_cast<HRESULT>(0x8007001F)},
        {"AsterA", true, S_OK, static_cast<HRESULT>(0x8007001F)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.code) + (r.update ? " update" : ""));
        closeAll();
        VirtualBus().configure(r.code);
        VirtualBus().camera(0)->setReadyDelayMs(60000);
        const uint64_t t0 = clock_.nowMs();
        std::u16string id = Wide(VirtualBus().camera(0)->identifier() + (r.update ? ";updatefw=" : ""));
        IKorvis* h = OpenInternal(id.c_str());
        ASSERT_NE(h, nullptr);
        handles_.push_back(h);
        CUsb* usb = dynamic_cast<CUsb*>(h);
        ASSERT_NE(usb, nullptr);
        EXPECT_EQ(usb->status, r.status);
        const uint64_t waited = clock_.nowMs() - t0;
        if (r.update) {
            EXPECT_LT(waited, 500u);
        } else {
            EXPECT_GE(waited, 2000u);
        }
        VirtualBus().camera(0)->clearTrace();
        auto onEvent = [](unsigned, void*) {};
        EXPECT_EQ(h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, onEvent, nullptr, nullptr, 0, 0),
                  r.start);
        EXPECT_TRUE(Writes(VirtualBus().camera(0)).empty());  // nothing went to the camera
    }
}

// The Borea processor's white-balance sums in the trailer (bytes 24, 32, 40): each channel's mean
// over the window the host set, times the window's area; the counter and sequence number follow.
TEST_F(SonyModels, TrailerWhiteBalanceSumsOverTheWindow)
{
    CSonyModel* m = open("BoreaA");  // pattern 0, 1920 x 1080, 60-byte trailer
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->IspSetAWBRect(8, 64, 4, 32), S_OK);  // x 8, width 64, y 4, height 32
    ASSERT_EQ(handle()->StartCamera(0), S_OK);
    ASSERT_EQ(m->writeRequest(0x8A, 0, 0), S_OK);  // stream on
    FrontBuffer f{};
    const uint32_t length = m->frameBytes(&f, 1920, 1080, nullptr);
    std::vector<uint8_t> frame(length);
    f.buffer = f.data = frame.data();
    platform::Event stop(true, false);
    ASSERT_EQ(m->PlbReadFrame(&f, 1920, 1080, nullptr, &stop), 1);
    EXPECT_EQ(f.trailerLength, 60u);
    double sum[3] = {0, 0, 0};
    double count[3] = {0, 0, 0};
    for (uint32_t y = 4; y < 36; ++y)
        for (uint32_t x = 8; x < 72; ++x) {
            const int ch = (y & 1) == (x & 1) ? 1 : (y & 1) ? 2 : 0;  // pattern 0: G R / B G
            sum[ch] += frame[size_t{y} * 1920 + x];
            ++count[ch];
        }
    const uint8_t* t = frame.data() + 1920 * 1080;
    for (int ch = 0; ch < 3; ++ch) {
        uint64_t got = 0;
        std::memcpy(&got, t + 24 + 8 * ch, 8);
        EXPECT_NEAR(static_cast<double>(got), sum[ch] / count[ch] * 64 * 32, 1.0) << ch;
    }
    uint32_t seq = 0;
    std::memcpy(&seq, t + 56, 4);
    EXPECT_EQ(f.info.seq, seq);
    EXPECT_EQ(f.info.flag & 3u, 3u);
    handle()->StopCamera();
}

// The virtual scene lays out the four Bayer pattern codes as the pipeline reads them, so every
// model's frames come out in their colours.
TEST(VirtualScene, BayerLayoutIsThePipelines)
{
    uint8_t channels[4][2][2];
    BuildBayerChannels(false, channels);
    for (uint8_t p = 0; p < 4; ++p)
        for (uint32_t x = 0; x < 2; ++x)
            for (uint32_t y = 0; y < 2; ++y)
                EXPECT_EQ(qv::virt::SceneChannel(p, x, y), channels[p][x][y]) << int(p) << " " << x << " " << y;
}

}  // namespace test_sony_models
