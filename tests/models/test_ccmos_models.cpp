// The CCmos models (Elvan, Cirra, Dorel) against their virtual cameras: the register writes of each
// model's worked examples, the computations at their edges, a region change through the 2630
// bridge's restart, the bridge's readiness time-out, and the starts that stop when the FPGA or
// sensor does not answer. One test body per behaviour, a row per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/usb_clock.h"
#include "sdk/camera/enumerate.h"
#include "sdk/models/dorel.h"
#include "virtual/virtual_usb.h"
#include "tests/models/model_test.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_ccmos_models {

using qv::virt::TraceEntry;
using qv::virt::VirtualBus;
using qv::virt::VirtualCamera;

using model_test::InOrder;
using model_test::Req;
using model_test::Wide;

namespace {

Req S(uint16_t reg, uint16_t v) { return {0x0B, reg, v}; }  // sensor (sensorIdB 11)
Req A(uint16_t reg, uint16_t v) { return {0x13, reg, v}; }  // ElvanA's sensor (sensorIdB 19)
Req F(uint16_t reg, uint16_t v) { return {0x0D, reg, v}; }  // FPGA
Req B(uint16_t reg, uint16_t v) { return {0x51, reg, v}; }  // 2630 bridge
Req Legacy(uint16_t mode) { return {0x01, 0x000F, mode}; }
Req Format(uint16_t w, uint16_t h) { return {0x11, h, w}; }

std::vector<Req> Writes(const VirtualCamera* cam)
{
    std::vector<Req> out;
    for (const TraceEntry& t : cam->trace())
        if (t.direction == 0)
            out.push_back({t.request, t.wIndex, t.wValue});
    return out;
}

bool Contains(const std::vector<Req>& seen, const Req& r) { return std::find(seen.begin(), seen.end(), r) != seen.end(); }

template <class T>
T* As(IKorvis* h)
{
    return dynamic_cast<T*>(h);
}

class CmosModels : public ::testing::Test {
protected:
    void SetUp() override { platform::usb::SetUsbClock(&clock_); }
    void TearDown() override
    {
        closeAll();
        VirtualBus().configure("");
        platform::usb::SetUsbClock(nullptr);
    }
    void closeAll()
    {
        if (handle_)
            handle_->Close();
        handle_ = nullptr;
    }
    IKorvis* open(const std::string& code)
    {
        closeAll();
        if (VirtualBus().configure(code) != 1)
            return nullptr;
        cam_ = VirtualBus().camera(0);
        const std::u16string id = Wide(cam_->identifier());
        handle_ = OpenInternal(id.c_str());
        return handle_;
    }

    platform::ManualClock clock_;
    IKorvis* handle_ = nullptr;
    VirtualCamera* cam_ = nullptr;
};

}  // namespace

// The worked examples of each model: one operation from a known state, the requests it sends.
TEST_F(CmosModels, WorkedRegisterValues)
{
    struct Row {
        const char* code;
        const char* what;
        std::function<HRESULT(IKorvis*)> op;
        std::vector<Req> writes;
    };
    const std::vector<Row> rows = {
        {"ElvanA", "exposure 44000 at speed 1",
         [](IKorvis* h) { auto* m = As<CElvanA>(h); m->speed = 1; return m->setExpoTime(44000); },
         {A(0xF0, 0), A(0x09, 630)}},
        {"ElvanA", "exposure 2000000 at speed 0",
         [](IKorvis* h) { auto* m = As<CElvanA>(h); m->speed = 0; return m->setExpoTime(2000000); },
         {A(0xF0, 0), A(0x09, 14320)}},
        {"ElvanA", "gain 300", [](IKorvis* h) { return As<CElvanA>(h)->setExpoGain(300); },
         {A(0xF0, 0), A(0x2B, 194), A(0x2C, 221), A(0x2D, 219), A(0x2E, 194)}},
        {"ElvanA", "speed 2 (any nonzero level)", [](IKorvis* h) { return As<CElvanA>(h)->setSpeed(2, 0); },
         {{0x0A, 3, 0}}},
        {"ElvanA", "speed 0", [](IKorvis* h) { return As<CElvanA>(h)->setSpeed(0, 0); }, {{0x0A, 2, 0}}},
        {"ElvanAV2", "exposure 10000 at base 6000",
         [](IKorvis* h) {
             auto* m = As<CElvanAV2>(h);
             m->baseLineLength = m->writtenLineLength = 6000;
             return m->setExpoTime(10000);
         },
         {S(0x3E01, 5), S(0x3E02, 0), S(0x320E, 3), S(0x320F, 0xE8)}},
        {"ElvanAV2", "long exposure doubles the line length three times",
         [](IKorvis* h) {
             auto* m = As<CElvanAV2>(h);
             m->baseLineLength = m->writtenLineLength = 3000;
             return m->setExpoTime(2000000);
         },
         {S(0x320C, 93), S(0x320D, 0xC0), S(0x3E01, 250), S(0x3E02, 0), S(0x320E, 15), S(0x320F, 0xA6)}},
        {"ElvanAV2", "exposure before any speed", [](IKorvis* h) { return As<CElvanAV2>(h)->setExpoTime(10000); },
         {S(0x3E01, 0), S(0x3E02, 0x60), S(0x320E, 3), S(0x320F, 0xE8)}},
        {"ElvanAV2", "gain 500", [](IKorvis* h) { return As<CElvanAV2>(h)->setExpoGain(500); },
         {S(0x3E08, 0), S(0x3E09, 80)}},
        {"ElvanB", "exposure 94000 at speed 5",
         [](IKorvis* h) {
             auto* m = As<CElvanB>(h);
             m->resIndex = 0, m->speed = 5, m->blanking = 899, m->outputWidth = 2048;
             return m->setExpoTime(94000);
         },
         {S(0x09, 1361)}},
        {"ElvanB", "gain 427", [](IKorvis* h) { return As<CElvanB>(h)->setExpoGain(427); },
         {S(0x2B, 352), S(0x2C, 352), S(0x2D, 352), S(0x2E, 352)}},
        {"ElvanC", "exposure 70000 at speed 6",
         [](IKorvis* h) {
             auto* m = As<CElvanC>(h);
             m->resIndex = 0, m->speed = 6, m->B = 468, m->W = 2592;
             return m->setExpoTime(70000);
         },
         {S(0x08, 0), S(0x09, 595)}},
        {"ElvanC", "exposure 70000 binned at resolution 1",
         [](IKorvis* h) {
             auto* m = As<CElvanC>(h);
             m->resIndex = 1, m->speed = 0, m->B = 1860, m->W = 1280;
             return m->setExpoTime(70000);
         },
         {S(0x08, 0), S(0x09, 196)}},
        {"ElvanC", "gain 100", [](IKorvis* h) { return As<CElvanC>(h)->setExpoGain(100); },
         {S(0x2B, 268), S(0x2C, 272), S(0x2D, 273), S(0x2E, 268)}},
        {"ElvanC", "speed 6 at resolution 2",
         [](IKorvis* h) { auto* m = As<CElvanC>(h); m->resIndex = 2; return m->setSpeed(6, 0); },
         {S(0x10, 0x51), S(0x11, 30 * 256 + 1), S(0x12, 7), S(0x10, 0x53)}},
        {"ElvanCV4", "exposure 70000", [](IKorvis* h) { return As<CElvanCV4>(h)->setExpoTime(70000); },
         {S(0x3012, 2277)}},
        {"ElvanCV4", "2000000 us fits without changing the line length",
         [](IKorvis* h) { return As<CElvanCV4>(h)->setExpoTime(2000000); }, {S(0x3012, 65076)}},
        {"ElvanCV4", "2000000 us at line length 3599 doubles it",
         [](IKorvis* h) { auto* m = As<CElvanCV4>(h); m->L = 3599; return m->setExpoTime(2000000); },
         {S(0x300C, 7198), S(0x3012, 53160)}},
        {"ElvanCV4", "speed 2 at resolution 2",
         [](IKorvis* h) { auto* m = As<CElvanCV4>(h); m->B = 1636; return m->setSpeed(2, 0); }, {S(0x300C, 3599)}},
        {"ElvanCV4", "gain 500", [](IKorvis* h) { return As<CElvanCV4>(h)->setExpoGain(500); }, {S(0x305E, 20496)}},
        {"CirraB", "100 lines on the newer FPGA",
         [](IKorvis* h) {
             auto* m = As<CCirraB>(h);
             m->fpgaVersion = 0x400, m->L = 2700;
             return m->setExpoTime(10000);
         },
         {F(0x1002, 0x0101), F(0x1002, 0x2000), F(0x1002, 0x2104), F(0x1002, 0x2200), F(0x4000, 0),
          F(0x5000, 1125), F(0x1002, 0x0100)}},
        {"CirraB", "100 lines on the older FPGA",
         [](IKorvis* h) {
             auto* m = As<CCirraB>(h);
             m->fpgaVersion = 0, m->L = 6800;
             return m->setExpoTime(10226);
         },
         {S(0x3001, 1), S(0x3020, 0), S(0x3021, 4), S(0x3022, 0), F(0x4000, 0), F(0x5000, 1125), S(0x3001, 0)}},
        {"CirraB", "gain 1000 on the newer FPGA",
         [](IKorvis* h) { auto* m = As<CCirraB>(h); m->fpgaVersion = 0x400; return m->setExpoGain(1000); },
         {F(0x1002, 0x1442)}},
        {"CirraA", "542 lines at resolution 1",
         [](IKorvis* h) { auto* m = As<CCirraA>(h); m->resIndex = 1, m->L = 2700; return m->setExpoTime(54200); },
         {F(0x1002, 0x0101), F(0x1002, 0x2008), F(0x1002, 0x2100), F(0x1002, 0x2200), F(0x4000, 0), F(0x5000, 550),
          F(0x1002, 0x0100)}},
        {"CirraA", "541 lines at resolution 1",
         [](IKorvis* h) { auto* m = As<CCirraA>(h); m->resIndex = 1, m->L = 2700; return m->setExpoTime(54100); },
         {F(0x1002, 0x0101), F(0x1002, 0x2009), F(0x1002, 0x2100), F(0x1002, 0x2200), F(0x4000, 0), F(0x5000, 550),
          F(0x1002, 0x0100)}},
        {"CirraA", "black level 10 on 8-bit samples", [](IKorvis* h) { return As<CCirraA>(h)->setBlackLevel(10); },
         {F(0x1002, 0x0101), F(0x1002, 0x0AA0), F(0x1002, 0x0B00), F(0x1002, 0x0100)}},
        {"CirraB", "guide pulse north of 100 ms (the request's own result is the camera's)",
         [](IKorvis* h) { As<CCirraB>(h)->ST4PlusGuide(ST4_NORTH, 100); return S_OK; }, {{0x82, 20, 6}}},
        {"CirraB", "trigger stop on the newer FPGA flushes the frame memory",
         [](IKorvis* h) { auto* m = As<CCirraB>(h); m->fpgaVersion = 0x400; return m->trigger(0); },
         {Legacy(0), F(0x0A00, 0), F(0xB200, 1), {0x2A, 0, 0}, F(0xB200, 0), Legacy(3)}},
        {"CirraB", "conversion gain on the older FPGA",
         [](IKorvis* h) { auto* m = As<CCirraB>(h); m->fpgaVersion = 0; return m->setCG(1); }, {S(0x3009, 18)}},
        {"CirraA", "gain 1000", [](IKorvis* h) { return As<CCirraA>(h)->setExpoGain(1000); },
         {F(0x1002, 0x0101), F(0x1002, 0x14C8), F(0x1002, 0x1500), F(0x1002, 0x0100)}},
        {"DorelC", "exposure 70000 at speed 6",
         [](IKorvis* h) {
             auto* m = As<CDorelC>(h);
             m->resIndex = 0, m->speed = 6, m->B = 450, m->W = 2592;
             return m->setExpoTime(70000);
         },
         {S(0x08, 0), S(0x09, 962)}},
        {"DorelC", "more than 16 bits of lines at resolution 2 skipped",
         [](IKorvis* h) {
             auto* m = As<CDorelC>(h);
             m->resIndex = 2, m->speed = 6, m->B = 600, m->W = 640;
             return m->setExpoTime(2000000);
         },
         {S(0x08, 1), S(0x09, 91304 - 65536)}},
        {"DorelCV2", "exposure 70000 at line length 3508",
         [](IKorvis* h) {
             auto* m = As<CDorelCV2>(h);
             m->resIndex = 0, m->speed = 0, m->lineLength = 3508;
             return m->setExpoTime(70000);
         },
         {S(0x08, 0), S(0x09, 599)}},
        {"DorelCV2", "gain 300", [](IKorvis* h) { return As<CDorelCV2>(h)->setExpoGain(300); },
         {S(0x2B, 292), S(0x2C, 306), S(0x2D, 307), S(0x2E, 292)}},
        {"DorelAV2", "timing at resolution 0, speed 0",
         [](IKorvis* h) {
             auto* m = As<CDorelAV2>(h);
             m->resIndex = 0, m->speed = 0, m->padded = 2057;
             const HRESULT hr = m->setSpeed(0, 0);
             return m->lineLength == 3325 ? hr : E_FAIL;
         },
         {S(0x0A, 0x8002), S(0x05, 899), S(0x06, 100)}},
        {"DorelAV2", "exposure 94000 at line length 3325",
         [](IKorvis* h) { auto* m = As<CDorelAV2>(h); m->speed = 0, m->lineLength = 3325; return m->setExpoTime(94000); },
         {S(0x09, 339)}},
        {"DorelCV5", "exposure 70000 at line length 12936",
         [](IKorvis* h) { auto* m = As<CDorelCV5>(h); m->L = 12936; return m->setExpoTime(70000); }, {S(0x3012, 1035)}},
        {"DorelCV5", "2000000 us at line length 3599",
         [](IKorvis* h) { auto* m = As<CDorelCV5>(h); m->L = 3599; return m->setExpoTime(2000000); },
         {S(0x300C, 7198), S(0x3012, 53160)}},
        {"DorelCV5", "speed 0 at resolution 0",
         [](IKorvis* h) { auto* m = As<CDorelCV5>(h); m->realTime = 0; return m->setSpeed(0, 0); },
         {F(0xB600, 1), F(0x5A00, 0), F(0x5C00, 19683), F(0x5E00, 0), S(0x300C, 25872)}},
        {"DorelB", "exposure 10000 at line length 5220",
         [](IKorvis* h) { auto* m = As<CDorelB>(h); m->resIndex = 0, m->L = 5220; return m->setExpoTime(10000); },
         {S(0x3001, 1), F(0x4000, 0), F(0x5000, 1681), S(0x301E, 0x5D), S(0x301F, 6), S(0x3020, 0), S(0x3001, 0)}},
        {"DorelB", "a long exposure lengthens the frame",
         [](IKorvis* h) { auto* m = As<CDorelB>(h); m->resIndex = 0, m->L = 1336; return m->setExpoTime(1000000); },
         {S(0x3001, 1), F(0x4000, 0), F(0x5000, 20220), S(0x301E, 10), S(0x301F, 0), S(0x3020, 0), S(0x3001, 0)}},
        {"DorelB", "exposure 0 is one line",
         [](IKorvis* h) { auto* m = As<CDorelB>(h); m->resIndex = 0, m->L = 5220; return m->setExpoTime(0); },
         {S(0x3001, 1), F(0x4000, 0), F(0x5000, 1681), S(0x301E, 0x90), S(0x301F, 6), S(0x3020, 0), S(0x3001, 0)}},
        {"DorelB", "gain 5000", [](IKorvis* h) { return As<CDorelB>(h)->setExpoGain(5000); },
         {S(0x3001, 1), S(0x3014, 83), S(0x3015, 1), S(0x3001, 0)}},
        // Stills: the window of the still resolution, then the shutter re-written at speed 0 for
        // the pipeline's exposure time; the stored speed stays.
        {"ElvanB", "still at resolution 1",
         [](IKorvis* h) {
             auto* m = As<CElvanB>(h);
             m->speed = 4;
             m->PL_SetExpoTime(94000);
             const HRESULT hr = m->stillCapture(1, 1, 0);
             return m->speed == 4 ? hr : E_FAIL;
         },
         {S(0x01, 20), S(0x02, 32), S(0x03, 1535), S(0x04, 2047), S(0x22, 17), S(0x23, 17), S(0x0A, 0x8002),
          S(0x05, 349), S(0x06, 150), S(0x09, 545), S(0x0B, 1)}},
        {"ElvanC", "still at resolution 2, binned",
         [](IKorvis* h) {
             auto* m = As<CElvanC>(h);
             m->speed = 5, m->skipMode = 0;
             m->PL_SetExpoTime(70000);
             const HRESULT hr = m->stillCapture(2, 1, 0);
             return m->speed == 5 ? hr : E_FAIL;
         },
         {S(0x01, 66), S(0x02, 32), S(0x03, 1919), S(0x04, 2559), S(0x22, 0x33), S(0x23, 0x33), S(0x05, 1680),
          S(0x10, 0x51), S(0x11, 28 * 256 + 1), S(0x12, 23), S(0x10, 0x53), S(0x08, 0), S(0x09, 245), S(0x0B, 1)}},
        {"DorelC", "still at resolution 1, skipped",
         [](IKorvis* h) {
             auto* m = As<CDorelC>(h);
             m->speed = 6, m->skipMode = 1;
             m->PL_SetExpoTime(70000);
             return m->stillCapture(1, 1, 0);
         },
         {S(0x01, 66), S(0x02, 32), S(0x03, 1919), S(0x04, 2559), S(0x22, 1), S(0x23, 1), S(0x05, 620),
          S(0x10, 0x51), S(0x11, 28 * 256 + 1), S(0x12, 23), S(0x10, 0x53), S(0x08, 0), S(0x09, 389), S(0x0B, 1)}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.code) + ": " + r.what);
        IKorvis* h = open(r.code);
        ASSERT_NE(h, nullptr);
        cam_->clearTrace();
        EXPECT_EQ(r.op(h), S_OK);
        EXPECT_EQ(Writes(cam_), r.writes);
    }
}

// Each model reads a frame in blocks of its own transfer length: n x 128 / 256 / 64 by packet
// size (ElvanA), n x 128 (ElvanB, ElvanC and the Dorel models like them) or a fixed length, where
// n is the frame's width and the packet size its height. The frame is n x packet size bytes, or
// the region's area, twice that with 16-bit samples, and has no trailer: the camera sends
// exactly that and the read completes.
TEST_F(CmosModels, FrameReadLengths)
{
    struct Row {
        const char* code;
        uint32_t resolution;
        bool deep;                 // 16-bit samples
        RECT region;               // programmed before the read (all zero: none)
        uint32_t transfer, length;
    };
    const Row rows[] = {
        {"ElvanA", 0, false, {}, 1280 * 256, 1280 * 1024},  // 1024-byte packets
        {"ElvanA", 1, false, {}, 640 * 128, 640 * 512},     // 512-byte packets
        {"ElvanA", 2, false, {}, 320 * 64, 320 * 256},      // any other
        {"ElvanAV2", 1, false, {}, 0x10000, 1280 * 720},
        {"ElvanB", 0, false, {}, 2048 * 128, 2048 * 1536},
        {"ElvanB", 0, false, {64, 64, 576, 384}, 2048 * 128, 512 * 320},
        {"ElvanC", 2, false, {}, 640 * 128, 640 * 480},
        {"DorelC", 1, false, {32, 16, 352, 256}, 1280 * 128, 320 * 240},
        {"DorelA", 2, false, {}, 680 * 128, 680 * 510},
        {"ElvanCV4", 1, false, {}, 0x80000, 1296 * 972},
        {"DorelCV2", 0, false, {96, 64, 736, 544}, 0x80000, 640 * 480},
        {"DorelCV5", 0, false, {}, 0x80000, 2592 * 1944},
        {"DorelB", 1, false, {}, 0x20000, 1024 * 768},
        {"CirraA", 0, true, {}, 0x40000, 1280 * 960 * 2},
        {"CirraB", 0, true, {}, 0x20000, 1920 * 1080 * 2},
        {"CirraB", 0, false, {}, 0x20000, 1920 * 1080},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.code) + " at resolution " + std::to_string(r.resolution) +
                     (r.deep ? ", 16-bit" : "") + (r.region.right ? ", region" : ""));
        IKorvis* h = open(r.code);
        ASSERT_NE(h, nullptr);
        auto* dev = dynamic_cast<CUsb*>(h);
        auto* front = dynamic_cast<PlBase*>(h);
        ASSERT_TRUE(dev && front);
        cam_->setResolution(r.resolution);
        cam_->setHighBitDepth(r.deep);
        const bool hasRegion = r.region.right != 0;
        front->resIndex = static_cast<uint8_t>(r.resolution);
        if (hasRegion)
            dev->writeRoiRegs(&r.region);
        ASSERT_EQ(dev->VenReq(VenReqSetup{0, 0x8A, 0, 0, 0}, nullptr, 0, nullptr, false), S_OK);
        std::vector<uint8_t> storage(front->grabBufferSize + 256);
        FrontBuffer f{};
        f.buffer = storage.data();
        f.data = storage.data();
        f.rawFormat = r.deep ? 2 : 0;
        const int w = static_cast<int>(front->model->res[r.resolution].width);
        const int ht = static_cast<int>(front->model->res[r.resolution].height);
        EXPECT_EQ(cam_->frameLength(), r.length);  // what the camera sends
        EXPECT_EQ(front->PlbReadFrame(&f, w, ht, hasRegion ? &r.region : nullptr, nullptr), GRAB_FRAME);
        EXPECT_EQ(cam_->lastReadLength(), r.transfer);
        // The next frame follows on its own block boundary.
        EXPECT_EQ(front->PlbReadFrame(&f, w, ht, hasRegion ? &r.region : nullptr, nullptr), GRAB_FRAME);
        EXPECT_EQ(cam_->framesSent(), 2u);
    }
}

// On a model with bit-depth flags running 16-bit samples, a still re-writes the shutter for the
// exposure time of the 16-bit pipeline.
TEST_F(CmosModels, StillShutterOfTheSixteenBitPipeline)
{
    IKorvis* h = open("ElvanC");
    ASSERT_NE(h, nullptr);
    auto* m = As<CElvanC>(h);
    const ModelRecord* original = m->PlBase::model;
    ModelRecord deep = *original;
    deep.flag |= FLAG_RAW12;
    m->PlBase::model = &deep;
    m->PlbInit(2, 0);
    ASSERT_NE(m->pl16, nullptr);
    ASSERT_EQ(m->pl8, nullptr);
    m->skipMode = 0;
    m->PL_SetExpoTime(140000);
    cam_->clearTrace();
    EXPECT_EQ(m->stillCapture(2, 1, 0), S_OK);
    const std::vector<Req> seen = Writes(cam_);
    EXPECT_TRUE(InOrder(seen, {S(0x12, 23), S(0x08, 0), S(0x09, 490), S(0x0B, 1)}));
    m->PlbInit(0, 0);
    m->PlBase::model = original;
}

// Each virtual camera takes the exposure time and gain its model writes (shutter, line length,
// clock and gain registers, decoded as the sensor would), so the picture follows them.
TEST_F(CmosModels, VirtualCamerasTakeTheWrittenExposure)
{
    for (const char* code : {"ElvanA", "ElvanAV2", "ElvanB", "ElvanC", "ElvanCV4", "CirraA", "CirraB", "DorelA",
                             "DorelAV2", "DorelB", "DorelC", "DorelCV2", "DorelCV4", "DorelCV5"}) {
        SCOPED_TRACE(code);
        IKorvis* h = open(code);
        ASSERT_NE(h, nullptr);
        auto* dev = dynamic_cast<CUsb*>(h);
        ASSERT_NE(dev, nullptr);
        double us = 0, gain = 0;
        EXPECT_FALSE(cam_->sensorExposure(&us, &gain));  // nothing written yet
        if (auto* m = dynamic_cast<CCmosPlain*>(h))
            ASSERT_EQ(m->startSequence(), S_OK);
        else
            ASSERT_EQ(dynamic_cast<CCmosBridge*>(h)->startSequence(), S_OK);
        for (const auto& [t, g] : {std::pair<uint32_t, uint16_t>{20000, 200}, {150000, 100}}) {
            ASSERT_EQ(dev->setExpoTime(t), S_OK);
            ASSERT_EQ(dev->setExpoGain(g), S_OK);
            ASSERT_TRUE(cam_->sensorExposure(&us, &gain));
            EXPECT_NEAR(us, t, t * 0.02) << t;
            EXPECT_NEAR(gain, g, g * 0.01) << g;
        }
    }
}

// ElvanC comes as two products: 0x6510 has a sensor of other colours, and its start replaces the
// model table's colour matrix with its own; 0x6512 keeps the model table's.
TEST_F(CmosModels, ElvanCProductsColourMatrix)
{
    for (const auto& [product, replaced] : {std::pair<const char*, bool>{"0x6510", true}, {"0x6512", false}}) {
        SCOPED_TRACE(product);
        IKorvis* h = open(product);
        ASSERT_NE(h, nullptr);
        auto* m = As<CElvanC>(h);
        ASSERT_NE(m, nullptr);
        double before[9];
        std::copy(std::begin(m->colorMatrixSrc), std::end(m->colorMatrixSrc), before);
        ASSERT_EQ(m->startSequence(), S_OK);
        if (replaced) {
            EXPECT_DOUBLE_EQ(m->colorMatrixSrc[0], 2.05365);
            EXPECT_DOUBLE_EQ(m->colorMatrixSrc[4], 1.83723);
            EXPECT_DOUBLE_EQ(m->colorMatrixSrc[8], 2.4448);
        } else {
            EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(m->colorMatrixSrc)));
        }
        EXPECT_NE(before[0], 2.05365);  // the model table's matrix is another
    }
}

// The computations behind the worked examples, at their edges.
TEST(CmosModelFormulas, CodesTimingsAndRegions)
{
    // Gain codes at the steps into their halved ranges, and the defaults outside the ranges.
    EXPECT_EQ(CElvanA::GainCode(289), 127);
    EXPECT_EQ(CElvanA::GainCode(290), 127);
    EXPECT_EQ(CElvanA::GainCode(291), 192);
    EXPECT_EQ(CElvanA::GainCode(0), 44);
    EXPECT_EQ(CElvanB::GainValue(426), 319);
    EXPECT_EQ(CElvanB::GainValue(6), 271);
    EXPECT_EQ(CElvanC::GainCode(533), 63);
    EXPECT_EQ(CElvanC::GainCode(534), 96);
    for (uint16_t g : {199, 200, 201})
        EXPECT_EQ(CElvanCV4::GainValue(g), 8208) << g;
    EXPECT_EQ(CElvanCV4::GainValue(100), 8192);
    EXPECT_EQ(CDorelB::GainCode(200), 60);
    // Shutter and frame length where the long-exposure branch begins.
    EXPECT_EQ(CCirraB::TimingFor(1117, 1080).shutter, 7u);
    EXPECT_EQ(CCirraB::TimingFor(1117, 1080).frameLength, 1125u);
    EXPECT_EQ(CCirraB::TimingFor(1118, 1080).frameLength, 1126u);
    EXPECT_EQ(CCirraB::TimingFor(0xFFFFFFFFu, 1080).frameLength, 0xFFFFFFFFu);
    EXPECT_EQ(CElvanB::LinesFor(94000, 0, 0, 899, 2048), 340u);
    EXPECT_EQ(CElvanB::LinesFor(94000, 0, 0, 0, 0), 1743u);  // the row length's minimum 647, x 4
    EXPECT_EQ(CElvanC::LinesFor(1000, 12, 0, 0), 0u);  // no row length yet
    // Line lengths by level, resolution and read mode.
    EXPECT_EQ(CCirraA::LineLengthFor(1, 1, false, false), 1230u);
    EXPECT_EQ(CCirraA::LineLengthFor(1, 1, false, true), 1400u);
    EXPECT_EQ(CCirraA::LineLengthFor(1, 1, true, true), 1200u);
    EXPECT_EQ(CCirraA::LineLengthFor(9, 0, false, false), 900u);
    EXPECT_EQ(CDorelAV2::LineLengthFor(5, 1, 1028, nullptr), 1823u);
    EXPECT_EQ(CDorelB::LineLengthFor(1, 0, 258), 2760u);
    EXPECT_EQ(CDorelB::LineLengthFor(1, 0, 259), 2672u);
    // Region alignment.
    struct Align {
        const char* what;
        RECT got, want;
    };
    const Align aligns[] = {
        {"ElvanB, resolution 2", CElvanB::AlignRoi({7, 3, 100, 9}, 2), {6, 2, 102, 10}},
        {"CirraB, step 16", CCirraB::AlignRoi({100, 100, 200, 150}, 16), {96, 96, 464, 400}},
        {"CirraB, all zero", CCirraB::AlignRoi({0, 0, 0, 0}, 16), {0, 0, 1920, 1080}},
        {"ElvanCV4, narrow at the left edge", CElvanCV4::AlignRoi({0, 0, 100, 10}, 2592, 1944), {0, 0, 320, 32}},
        {"ElvanCV4, narrow at the right edge", CElvanCV4::AlignRoi({2500, 1900, 2592, 1944}, 2592, 1944),
         {2272, 1900, 2592, 1944}},
        {"DorelCV2", CDorelCV2::AlignRoi({3, 1, 50, 20}, 2592, 1944), {0, 0, 80, 32}},
        {"DorelCV5", CDorelCV5::AlignRoi16({10, 7, 100, 50}, 2592, 1944), {0, 0, 368, 304}},
        {"CirraA, newer FPGA, resolution 0", CCirraA::AlignRoi({10, 7, 100, 50}, 0x400, 0), {0, 0, 320, 120}},
        {"CirraA, older FPGA, resolution 1", CCirraA::AlignRoi({5, 3, 101, 9}, 0x200, 1), {4, 2, 104, 10}},
    };
    for (const Align& a : aligns) {
        SCOPED_TRACE(a.what);
        EXPECT_EQ(a.got.left, a.want.left);
        EXPECT_EQ(a.got.top, a.want.top);
        EXPECT_EQ(a.got.right, a.want.right);
        EXPECT_EQ(a.got.bottom, a.want.bottom);
    }
}

// A region on a bridge model stops the bridge, re-programs it for the region's size and the
// sensor's window (column offset from the right edge), and restarts it.
TEST_F(CmosModels, BridgeRegionChangeRestartsTheBridge)
{
    IKorvis* h = open("ElvanCV4");
    ASSERT_NE(h, nullptr);
    auto* m = As<CElvanCV4>(h);
    m->resIndex = 0;
    cam_->clearTrace();
    const RECT r{100, 50, 740, 530};
    EXPECT_EQ(m->bWriteRoi(&r), S_OK);
    const std::vector<Req> seen = Writes(cam_);
    EXPECT_TRUE(InOrder(seen, {Legacy(4), Format(640, 480), Legacy(2), B(0x2708, 241), B(0x376C, 0), S(0x0103, 1),
                               S(0x0300, 5), S(0x301A, 528), S(0x0104, 0x0100), S(0x0344, 1856), S(0x0348, 2503),
                               S(0x0346, 54), S(0x034C, 648), S(0x034E, 488), S(0x0104, 0), B(0x2724, 0x80),
                               B(0x2725, 2), B(0x2726, 0xE0), B(0x2727, 1), S(0x301A, 540)}));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), Legacy(3));
    EXPECT_EQ(m->roiRect.right, 740);
    EXPECT_EQ(cam_->width(), 640u);
    EXPECT_EQ(cam_->height(), 480u);
}

// A bridge whose sensor does not answer: the start fails with 0x8007001F after 2 s, and a
// region change reports the failure, keeps the old region and restarts the stream.
TEST_F(CmosModels, BridgeReadinessTimeOut)
{
    for (const char* code : {"ElvanCV4", "DorelCV2", "DorelAV2"}) {
        SCOPED_TRACE(code);
        IKorvis* h = open(code);
        ASSERT_NE(h, nullptr);
        auto* m = dynamic_cast<CCmosBridge*>(h);
        ASSERT_NE(m, nullptr);
        cam_->setReadyDelayMs(1000000000);
        const uint64_t before = clock_.nowMs();
        EXPECT_EQ(m->startSequence(), static_cast<HRESULT>(0x8007001F));
        EXPECT_GT(clock_.nowMs() - before, 2000u);
        EXPECT_LT(clock_.nowMs() - before, 2500u);
    }
    for (const char* code : {"ElvanCV4", "DorelCV2"}) {
        SCOPED_TRACE(code);
        IKorvis* h = open(code);
        ASSERT_NE(h, nullptr);
        auto* m = dynamic_cast<CCmosBridge*>(h);
        cam_->setReadyDelayMs(1000000000);
        cam_->clearTrace();
        const RECT r{0, 0, 640, 480};
        EXPECT_EQ(m->bWriteRoi(&r), static_cast<HRESULT>(0x8007001F));
        EXPECT_EQ(m->roiRect.right, 0);  // the old (whole-frame) region
        const std::vector<Req> seen = Writes(cam_);
        EXPECT_TRUE(Contains(seen, Format(2592, 1944)));  // the old size restored
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), Legacy(3));
    }
}

// A still on a Dorel bridge camera stops the bridge, starts it again at the still resolution,
// re-applies the gain and restarts the stream; DorelCV2 also restarts its sensor (0x0B).
TEST_F(CmosModels, BridgeStillsRestartTheBridge)
{
    struct Row {
        const char* code;
        uint16_t w, h;
        bool sensorRestart;
    };
    for (const Row& r : {Row{"DorelCV2", 640, 480, true}, Row{"DorelAV2", 680, 510, false}}) {
        SCOPED_TRACE(r.code);
        IKorvis* h = open(r.code);
        ASSERT_NE(h, nullptr);
        auto* m = dynamic_cast<CCmosBridge*>(h);
        ASSERT_NE(m, nullptr);
        cam_->clearTrace();
        EXPECT_EQ(m->stillCapture(2, 1, 0), S_OK);
        const std::vector<Req> seen = Writes(cam_);
        EXPECT_TRUE(InOrder(seen, {Legacy(4), Format(r.w, r.h), Legacy(2)}));
        EXPECT_EQ(Contains(seen, S(0x0B, 1)), r.sensorRestart);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), Legacy(3));
        EXPECT_EQ(cam_->width(), r.w);
    }
}

// DorelAV2's region path checks the region before it sends anything.
TEST_F(CmosModels, DorelAV2RefusesARegionOutsideTheFrame)
{
    IKorvis* h = open("DorelAV2");
    ASSERT_NE(h, nullptr);
    auto* m = As<CDorelAV2>(h);
    m->resIndex = 0;
    cam_->clearTrace();
    const RECT r{0, 0, 4096, 100};
    EXPECT_EQ(m->bWriteRoi(&r), E_INVALIDARG);
    const std::vector<Req> seen = Writes(cam_);
    EXPECT_FALSE(std::any_of(seen.begin(), seen.end(), [](const Req& q) { return q.request == 0x11 || q.request == 0x51; }));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), Legacy(3));
    const RECT ok{8, 2, 1032, 770};
    EXPECT_EQ(m->bWriteRoi(&ok), S_OK);
    EXPECT_TRUE(Contains(Writes(cam_), Format(1024, 768)));
}

// DorelCV5 and DorelB do not program a sensor when the FPGA or the sensor does not answer.
TEST_F(CmosModels, FpgaStartsStopWhenTheCheckFails)
{
    {
        IKorvis* h = open("DorelCV5");
        ASSERT_NE(h, nullptr);
        cam_->setFpgaStatus(0);
        cam_->clearTrace();
        EXPECT_EQ(As<CDorelCV5>(h)->startSequence(), static_cast<HRESULT>(0x8007001F));
        EXPECT_FALSE(Contains(Writes(cam_), S(0x0103, 1)));
    }
    {
        IKorvis* h = open("DorelB");
        ASSERT_NE(h, nullptr);
        cam_->setReadyDelayMs(1000000000);
        cam_->clearTrace();
        EXPECT_EQ(As<CDorelB>(h)->startSequence(), static_cast<HRESULT>(0x8007001F));
        EXPECT_FALSE(Contains(Writes(cam_), S(0x3003, 1)));
    }
    // Answering, both start and end with the stream switched on or the sensor streaming.
    IKorvis* h = open("DorelB");
    ASSERT_NE(h, nullptr);
    cam_->clearTrace();
    EXPECT_EQ(As<CDorelB>(h)->startSequence(), S_OK);
    EXPECT_EQ(Writes(cam_).back(), F(0x0A00, 0xFFFF));
    h = open("DorelCV5");
    ASSERT_NE(h, nullptr);
    cam_->clearTrace();
    EXPECT_EQ(As<CDorelCV5>(h)->startSequence(), S_OK);
    EXPECT_EQ(Writes(cam_).back(), S(0x301A, 0x0214));
}

// The Cirra models wait at the open for their readiness answer (FPGA status word or sensor).
TEST_F(CmosModels, CirraOpenWaitsForTheFpga)
{
    for (const char* code : {"CirraA", "CirraB"}) {
        SCOPED_TRACE(code);
        IKorvis* h = open(code);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(dynamic_cast<CCmosPlain*>(h)->status, S_OK);
        closeAll();
        ASSERT_EQ(VirtualBus().configure(code), 1u);
        cam_ = VirtualBus().camera(0);
        cam_->setReadyDelayMs(1000000000);  // FPGA status (CirraA) and sensor answer (older CirraB)
        const std::u16string id = Wide(cam_->identifier());
        handle_ = OpenInternal(id.c_str());
        // Not opened: no handle, or one whose device status keeps the failure.
        EXPECT_TRUE(!handle_ || dynamic_cast<CCmosPlain*>(handle_)->status == static_cast<HRESULT>(0x8007001F));
    }
}

// The newer Cirra FPGA sends 16-bit samples rotated by 4 bits; a complete frame read turns them
// back, so the scene's frame marker reads as sent.
TEST_F(CmosModels, CirraSixteenBitSamplesTurnedBack)
{
    for (const char* code : {"CirraA", "CirraB"}) {
        SCOPED_TRACE(code);
        IKorvis* h = open(code);
        ASSERT_NE(h, nullptr);
        auto* m = dynamic_cast<CCmosPlain*>(h);
        m->fpgaVersion = 0x400;
        cam_->setFpgaVersion(0x400);
        cam_->setHighBitDepth(true);
        ASSERT_EQ(m->VenReq(VenReqSetup{0, 0x8A, 0, 0, 0}, nullptr, 0, nullptr, false), S_OK);
        const uint32_t w = cam_->width(), ht = cam_->height();
        std::vector<uint8_t> storage(m->params().rawBufferSize + 256);
        FrontBuffer f{};
        f.buffer = storage.data();
        f.data = storage.data();
        f.rawFormat = 2;
        ASSERT_EQ(m->PlbReadFrame(&f, static_cast<int>(w), static_cast<int>(ht), nullptr, nullptr), GRAB_FRAME);
        const int64_t first = qv::virt::ReadSceneFrameNumber(storage.data(), w, ht, 2);
        EXPECT_GE(first, 0);
        // The samples are the sensor's, above 8 bits and below 14: a frame left rotated would
        // show them shifted down by 4 bits or with the top bits set.
        const auto* samples = reinterpret_cast<const uint16_t*>(storage.data());
        const uint16_t top = *std::max_element(samples, samples + size_t{w} * ht);
        EXPECT_GT(top, 0xFF);
        EXPECT_LT(top, 0x4000);
        ASSERT_EQ(m->PlbReadFrame(&f, static_cast<int>(w), static_cast<int>(ht), nullptr, nullptr), GRAB_FRAME);
        EXPECT_EQ(qv::virt::ReadSceneFrameNumber(storage.data(), w, ht, 2), first + 1);
    }
}

}  // namespace test_ccmos_models
