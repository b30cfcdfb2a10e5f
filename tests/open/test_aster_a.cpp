// AsterA through its factory against the virtual camera: construction and first open, the
// readiness wait, the register writes of the worked examples (exposure, gain, speed, window,
// sample depth, start and stop), region alignment, temperature, frame lengths and time-outs,
// and the handle's accessors.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/usb/usb_clock.h"
#include "sdk/camera/enumerate.h"
#include "sdk/models/aster_a.h"
#include "virtual/virtual_usb.h"

using qv::virt::TraceEntry;
using qv::virt::VirtualBus;
using qv::virt::VirtualCamera;

namespace {

// Drives the camera class from the public handle down to the USB requests it produces. The fixture
// installs a manual clock and two virtual cameras, and its open() turns a camera index into a
// handle that is closed at teardown. A typical test opens a handle, clears the camera's trace,
// makes one call and compares the decoded register writes with a literal list. The trace belongs
// to the virtual camera and keeps growing, so it has to be cleared after the open and before the
// call under test.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// One decoded register write: sensor writes as ('s', address, value), camera writes as
// ('c', register, value).
struct Write {
    char space;
    uint16_t reg;
    uint16_t value;
    bool operator==(const Write&) const = default;
};

// Lets a failed comparison print readable registers. Hex mode sticks to a stream, so it is set
// back to decimal for whatever is printed next.
std::ostream& operator<<(std::ostream& o, const Write& w)
{
    return o << w.space << std::hex << " 0x" << w.reg << "=0x" << w.value << std::dec;
}

// Keeps the trace order, which lets tests compare whole sequences. A sensor write packs its
// address across both fields: index 0x1002 with value 0x0801 decodes to sensor 0x0208 = 1, while
// an index whose high byte is not 0x10 is taken as a camera register with a full 16-bit value.
std::vector<Write> Writes(const VirtualCamera* cam)
{
    std::vector<Write> out;
    for (const TraceEntry& t : cam->trace()) {
        // Other vendor requests are dropped here, so tests that look for stream, stop or flash
        // requests walk the raw trace themselves.
        if (t.request != 0x0B)
            continue;
        if ((t.wIndex & 0xFF00) == 0x1000)
            out.push_back({'s', static_cast<uint16_t>(((t.wIndex & 0xFF) << 8) | (t.wValue >> 8)),
                           static_cast<uint16_t>(t.wValue & 0xFF)});
        else
            out.push_back({'c', t.wIndex, t.wValue});
    }
    return out;
}

class AsterA : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock goes in before a camera is opened, since the readiness wait during the open is
        // measured on it.
        platform::usb::SetUsbClock(&clock_);
        // The two comma-separated entries yield two cameras; index 1 is the USB 2.0 one used by
        // the speed test.
        ASSERT_EQ(VirtualBus().configure("AsterA,0x1171"), 2u);
    }
    void TearDown() override
    {
        // Handles are closed while their cameras and the clock still exist; the bus is emptied and
        // the clock pointer dropped afterwards, before the clock member itself is destroyed.
        for (IKorvis* h : handles_)
            h->Close();
        VirtualBus().configure("");
        platform::usb::SetUsbClock(nullptr);
    }
    // Gives null if the open yields no handle or the handle is of another class. A handle with a
    // failed status is still returned, so callers check status separately.
    ImplAsterA* open(size_t camera, const std::string& suffix = "")
    {
        VirtualCamera* cam = VirtualBus().camera(camera);
        std::u16string id = Wide(cam->identifier() + suffix);
        IKorvis* h = OpenInternal(id.c_str());
        if (!h)
            return nullptr;
        // Stored before the cast, so the handle gets closed at teardown even if the cast gives
        // null.
        handles_.push_back(h);
        return dynamic_cast<ImplAsterA*>(h);
    }
    VirtualCamera* cam(size_t i) { return VirtualBus().camera(i); }

    platform::ManualClock clock_;
    std::vector<IKorvis*> handles_;
};

TEST_F(AsterA, OpensAndAnswersFromTheModelTable)
{
    // The raw reading is planted first; get_Temperature below has to turn 700 into 335.
    cam(0)->setSensorTemperatureRaw(700);
    ImplAsterA* h = open(0);
    ASSERT_NE(h, nullptr);
    CAsterA& a = *h;
    EXPECT_EQ(a.status, S_OK);
    EXPECT_EQ(a.lineLength, 246u);
    EXPECT_EQ(a.frameHeight, 540);
    EXPECT_EQ(h->query_Model()->code, std::string("AsterA"));
    EXPECT_EQ(h->get_ResolutionNumber(), 1);
    int w = 0, ht = 0;
    EXPECT_EQ(h->get_Resolution(0, &w, &ht), S_OK);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(ht, 540);
    unsigned lo = 0, hi = 0, def = 0;
    EXPECT_EQ(h->get_ExpTimeRange(&lo, &hi, &def), S_OK);
    EXPECT_EQ(lo, 30u);
    EXPECT_EQ(hi, 15000000u);
    EXPECT_EQ(def, 1000u);
    const PlBase& front = *h;
    EXPECT_EQ(front.aeTimeMaxSet, 350000u);
    EXPECT_EQ(front.aeTimeMinSet, 30u);
    EXPECT_EQ(front.triggerModeTime, 5000000u);
    EXPECT_EQ(front.videoModeTime, 1000u);
    EXPECT_EQ(front.aeGainMaxSet, 500);
    EXPECT_NE(front.pl8, nullptr);  // 8-bit at first open
    // The counts are constant: two releases after one AddRef still answer 2, and the handle
    // remains usable for the temperature read that follows.
    EXPECT_EQ(h->AddRef(), 2u);
    EXPECT_EQ(h->Release(), 2u);
    EXPECT_EQ(h->Release(), 2u);
    short t = 0;
    EXPECT_EQ(h->get_Temperature(&t), S_OK);
    EXPECT_EQ(t, 335);
    // A model without IO lines gets no IO link.
    EXPECT_EQ(dynamic_cast<CIo*>(static_cast<CAsterA*>(h)), nullptr);
}

TEST_F(AsterA, ReadinessWaitEndsWithTransferFailed)
{
    // The camera would need 60 seconds to become ready, far beyond the wait, so the open has to
    // run into its limit.
    cam(0)->setReadyDelayMs(60000);
    ImplAsterA* h = open(0);
    ASSERT_NE(h, nullptr);  // a handle all the same
    EXPECT_EQ(static_cast<CAsterA*>(h)->status, static_cast<HRESULT>(0x8007001F));
    EXPECT_LE(clock_.nowMs(), 2300u);  // gave up after about 2 seconds
    auto onEvent = [](unsigned, void*) {};
    // Start hands back the failure kept from the open rather than trying the device again.
    EXPECT_EQ(h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, onEvent, nullptr, nullptr, 0, 0),
              static_cast<HRESULT>(0x8007001F));
}

TEST_F(AsterA, FirmwareUpdateOpenDoesNotWait)
{
    cam(0)->setReadyDelayMs(60000);
    // The suffix on the identifier selects this kind of open. The delay is the same 60 seconds as
    // in the previous test, yet the status is good and less than one second passes on the clock.
    ImplAsterA* h = open(0, ";updatefw=");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(static_cast<CAsterA*>(h)->status, S_OK);
    EXPECT_LT(clock_.nowMs(), 1000u);
}

TEST_F(AsterA, BusyDeviceOpensWithAFailedStatus)
{
    ImplAsterA* first = open(0);
    ASSERT_NE(first, nullptr);
    // The first handle still holds the camera. The second open must report its failure through
    // status and leave the first handle's status untouched.
    ImplAsterA* second = open(0);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(FAILED(static_cast<CAsterA*>(second)->status));
    EXPECT_EQ(static_cast<CAsterA*>(first)->status, S_OK);
}

TEST_F(AsterA, ExposureWorkedExamples)
{
    ImplAsterA* h = open(0);
    ASSERT_NE(h, nullptr);
    CAsterA& a = *h;
    struct Case {
        uint32_t us;
        // V minus S is the exposure in lines: 586 - 285 = 301 for 1 ms, 3023 - 15 = 3008 for 10
        // ms, and 586 - 585 = 1 for zero, the shortest. V stays at 586 while the exposure fits the
        // frame and grows once it doesn't.
        uint32_t V, S;
    } cases[] = {{1000, 586, 285}, {10000, 3023, 15}, {0, 586, 585}};
    for (const Case& c : cases) {
        cam(0)->clearTrace();
        // Both inputs of the calculation are set again for each case, so no result depends on the
        // case before it.
        a.lineLength = 246;
        a.frameHeight = 540;
        EXPECT_EQ(a.setExpoTime(c.us), S_OK);
        // The sensor takes S low byte first: 285 is 0x11D, so 0x1D, 0x01 and 0. The camera takes V
        // high half first. Writing 1 and then 0 to 0x0208 brackets the whole group, so the order
        // of the list matters.
        const std::vector<Write> expected = {
            {'s', 0x0208, 1},
            {'s', 0x028D, static_cast<uint16_t>(c.S & 0xFF)},
            {'s', 0x028E, static_cast<uint16_t>((c.S >> 8) & 0xFF)},
            {'s', 0x028F, static_cast<uint16_t>((c.S >> 16) & 0x0F)},
            {'c', 0x4000, static_cast<uint16_t>(c.V >> 16)},
            {'c', 0x5000, static_cast<uint16_t>(c.V & 0xFFFF)},
            {'s', 0x0208, 0},
        };
        EXPECT_EQ(Writes(cam(0)), expected) << c.us;
    }
    // A line length of zero must not reach a division; the answer falls back to one line.
    EXPECT_EQ(CAsterA::LinesFor(1000, 0), 1u);
    EXPECT_EQ(CAsterA::LinesFor(0xFFFFFFFFu, 1), 1u);  // does not fit 32 bits
}

TEST_F(AsterA, ExposureAccessorsReachTheSensorWhileStarted)
{
    ImplAsterA* h = open(0);
    ASSERT_NE(h, nullptr);
    unsigned t = 0;
    EXPECT_EQ(h->get_ExpoTime(&t), S_OK);
    EXPECT_EQ(t, 1000u);
    EXPECT_EQ(h->put_ExpoTime(10), E_INVALIDARG);        // below 30
    EXPECT_EQ(h->put_ExpoTime(15000001), E_INVALIDARG);  // above 15 s
    cam(0)->clearTrace();
    EXPECT_EQ(h->put_ExpoTime(10000), S_OK);  // stopped: stored, nothing written
    EXPECT_TRUE(Writes(cam(0)).empty());
    EXPECT_EQ(h->get_ExpoTime(&t), S_OK);
    EXPECT_EQ(t, 10000u);
    // StartCamera and InitPipeLineStep2 are called one by one in place of Start, so the test can
    // look at the writes between the steps.
    ASSERT_EQ(h->StartCamera(0), S_OK);
    static_cast<PlBase*>(h)->InitPipeLineStep2();  // the start step applies the stored exposure
    std::vector<Write> w = Writes(cam(0));
    EXPECT_NE(std::find(w.begin(), w.end(), Write{'c', 0x5000, 3023}), w.end());  // 10 ms at line length 246
    cam(0)->clearTrace();
    // Unlike the exposure set while stopped, this gain goes to the sensor at once. Code 0x153 is
    // split over two registers, and 0x53 is its low byte.
    EXPECT_EQ(h->put_ExpoAGain(5000), S_OK);
    w = Writes(cam(0));
    EXPECT_NE(std::find(w.begin(), w.end(), Write{'s', 0x0404, 0x53}), w.end());
    unsigned short g = 0;
    EXPECT_EQ(h->get_ExpoAGain(&g), S_OK);
    EXPECT_EQ(g, 5000);
    EXPECT_EQ(h->put_ExpoAGain(99), E_INVALIDARG);
    // The front is stopped before the camera, the reverse of the order in which they were started.
    static_cast<PlBase*>(h)->OnStop();
    h->StopCamera();
}

TEST_F(AsterA, DestroyedWhileStreamingStopsFirst)
{
    ImplAsterA* h = open(0);
    ASSERT_NE(h, nullptr);
    // Without this, teardown would call Close on an object that the delete below has already
    // destroyed.
    handles_.clear();  // destroyed here, not closed
    auto onEvent = [](unsigned, void*) {};
    ASSERT_EQ(h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, onEvent, nullptr, nullptr, 0, 0), S_OK);
    delete static_cast<IKorvis*>(h);  // joins the threads before the device part goes
    EXPECT_FALSE(cam(0)->streaming());
}

TEST_F(AsterA, StopSwitchesTheFanOffOnOldFirmwareOnly)
{
    // A fan and cooler model: old firmware (revision below 0x100) has no stop request of its
    // own, so Stop switches the fan off itself and closes the device the old way; newer
    // firmware gets the stop request and does the rest.
    static ModelRecord cooled = ModelTable[0].model;
    cooled.flag |= FLAG_FAN | FLAG_TEC | FLAG_TEC_ONOFF;
    struct Case {
        uint16_t revision;
        bool old;
    } cases[] = {{0x00F0, true}, {0x0123, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        cam(0)->setRevision(c.revision);
        std::u16string id = Wide(cam(0)->identifier());
        // Create is called directly to pass the altered record. The fixture doesn't know this
        // handle, hence the Close at the end of each round.
        IKorvis* h = ImplAsterA::Create(id.c_str(), nullptr, &cooled);
        ASSERT_NE(h, nullptr);
        auto onEvent = [](unsigned, void*) {};
        ASSERT_EQ(h->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, onEvent, nullptr, nullptr, 0, 0), S_OK)
            << static_cast<CAsterA*>(static_cast<ImplAsterA*>(h))->status;
        // Drops the traffic of the open and the start, so the counts below cover Stop alone.
        cam(0)->clearTrace();
        ASSERT_EQ(h->Stop(), S_OK);
        EXPECT_FALSE(cam(0)->streaming());
        const std::vector<Write> w = Writes(cam(0));
        const bool fanOff = std::find(w.begin(), w.end(), Write{'c', 0x2700, 0}) != w.end();
        EXPECT_EQ(fanOff, c.old);
        int stopRequests = 0, legacyClose = 0;
        // Each comparison adds 0 or 1. Request 0x01 counts as a legacy close just when its value
        // is 0.
        for (const TraceEntry& t : cam(0)->trace()) {
            stopRequests += t.request == 0x8B;
            legacyClose += t.request == 0x01 && t.wValue == 0;
        }
        EXPECT_EQ(stopRequests, c.old ? 0 : 1);
        EXPECT_EQ(legacyClose, c.old ? 1 : 0);
        EXPECT_EQ(static_cast<CAsterA*>(static_cast<ImplAsterA*>(h))->isOpened(), !c.old);
        h->Close();
    }
}

TEST_F(AsterA, StillFrameThroughTheFront)
{
    ImplAsterA* h = open(0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->StartCamera(0), S_OK);
    // StartCamera alone doesn't turn the stream on, so the request is sent by hand before a frame
    // is grabbed.
    ASSERT_EQ(static_cast<CAsterA*>(h)->writeRequest(0x8A, 0, 0), S_OK);  // stream on
    // The raw buffer has one byte per pixel because the camera opens in 8-bit mode; the output
    // buffer holds three bytes per pixel in padded rows.
    std::vector<uint8_t> out(PL_Stride8(720, 3) * 540, 0), raw(720 * 540, 0);
    // GrabFrame needs a stop event, but nothing sets it here, so the grab isn't cut short.
    platform::Event stop(true, false);
    GrabResult r = h->GrabFrame(out.data(), raw.data(), 24, &stop, 720, 540, 720, 540, 0);
    EXPECT_EQ(r.outcome, 1);
    EXPECT_EQ(r.rawFormat, 0u);
    EXPECT_EQ(r.info.flag & 0x8000u, 0x8000u);
    size_t lit = 0;
    for (uint8_t v : raw)
        lit += v != 0;
    // More than 97200 of the 388800 raw bytes must be non-zero.
    EXPECT_GT(lit, raw.size() / 4);  // the virtual scene, not an empty buffer
    lit = 0;
    for (uint8_t v : out)
        lit += v != 0;
    EXPECT_GT(lit, out.size() / 4);
    h->StopCamera();
}

TEST_F(AsterA, GainCodes)
{
    ImplAsterA* h = open(0);
    ASSERT_NE(h, nullptr);
    CAsterA& a = *h;
    cam(0)->clearTrace();
    EXPECT_EQ(a.setExpoGain(5000), S_OK);
    // The code matches 200 * log10(gain / 100) rounded down: 5000 is 50 times, which gives 339.8
    // and so 339, or 0x153. In the same way 200 gives 60.2 and so 60, and 100 gives 0.
    const std::vector<Write> expected = {
        {'s', 0x0208, 1}, {'s', 0x0404, 0x53}, {'s', 0x0405, 0x01}, {'s', 0x0208, 0}};
    EXPECT_EQ(Writes(cam(0)), expected);
    EXPECT_EQ(CAsterA::GainCode(100), 0);
    EXPECT_EQ(CAsterA::GainCode(200), 60);
}

TEST_F(AsterA, SpeedTable)
{
    EXPECT_EQ(CAsterA::LineLengthFor(2, true, false), 246u);
    EXPECT_EQ(CAsterA::LineLengthFor(0, true, true), 1584u);
    EXPECT_EQ(CAsterA::LineLengthFor(0, false, false), 3144u);
    // A level as high as 7 still gets a usable line length, the same 246 as level 2 above.
    EXPECT_EQ(CAsterA::LineLengthFor(7, false, true), 246u);
    // Speed 1 on the USB 2.0 entry in 12-bit mode writes line length 4200.
    ImplAsterA* h = open(1);
    ASSERT_NE(h, nullptr);
    CAsterA& a = *h;
    // Set directly on the base, which changes the depth that setSpeed sees without the register
    // writes of a full format switch.
    static_cast<PlBase&>(a).pixelFormat = 2;
    cam(1)->clearTrace();
    EXPECT_EQ(a.setSpeed(1, 1), S_OK);
    EXPECT_EQ(Writes(cam(1)), (std::vector<Write>{{'c', 0x8000, 4200}}));
    EXPECT_EQ(a.lineLength, 4200u);
}

TEST_F(AsterA, FullFrameWindow)
{
    ImplAsterA* h = open(0);
    ASSERT_NE(h, nullptr);
    CAsterA& a = *h;
    // A wrong height is planted so that the last check proves the call sets it back to 540.
    a.frameHeight = 100;
    cam(0)->clearTrace();
    a.writeRoiRegs(nullptr);
    std::vector<Write> w = Writes(cam(0));
    ASSERT_GE(w.size(), 12u);
    // Just the first 12 writes are compared; whatever follows the window is left open.
    const std::vector<Write> window(w.begin(), w.begin() + 12);
    // Sensor values go out low byte first: 0x02E0 is 736, 16 more than the width of 720, and
    // 0x0224 is 548, 8 more than the height of 540. The camera side gets 720 / 4 = 180 and the
    // plain height.
    const std::vector<Write> expected = {
        {'s', 0x0510, 0},    {'s', 0x0511, 0},    {'s', 0x0512, 0},    {'s', 0x0513, 0},
        {'s', 0x0514, 0xE0}, {'s', 0x0515, 0x02}, {'s', 0x0516, 0x24}, {'s', 0x0517, 0x02},
        {'c', 0xA200, 180},  {'c', 0xA400, 540},  {'c', 0xA600, 2},    {'c', 0xA800, 12},
    };
    EXPECT_EQ(window, expected);
    EXPECT_EQ(a.frameHeight, 540);
}

// Uses no fixture because both functions are static and need no device.
TEST(AsterAAlign, Table)
{
    struct Case {
        RECT in, out;
    } cases[] = {
        {{0, 0, 0, 0}, {0, 0, 720, 540}},
        {{10, 10, 20, 20}, {8, 8, 268, 40}},
        {{700, 530, 719, 539}, {460, 508, 720, 540}},
        {{0, 100, 0, 300}, {0, 100, 260, 300}},
    };
    for (const Case& c : cases) {
        // An all-zero region means the full frame. Otherwise a small region grows to at least 260
        // by 32: 10..20 starts at 8 and ends at 268 and 40. Near the far edge it is moved back to
        // stay inside, so the left side becomes 720 - 260 = 460 and the top 540 - 32 = 508.
        RECT r = CAsterA::AlignRoi(c.in);
        EXPECT_EQ(r.left, c.out.left);
        EXPECT_EQ(r.top, c.out.top);
        EXPECT_EQ(r.right, c.out.right);
        EXPECT_EQ(r.bottom, c.out.bottom);
    }
    EXPECT_EQ(CAsterA::TemperatureFromRaw(700), 335);
}

TEST_F(AsterA, FrameLengthsAndTimeouts)
{
    ImplAsterA* h = open(0);
    ASSERT_NE(h, nullptr);
    FrontBuffer f{};
    f.rawFormat = 2;
    // The length is width times height times bytes per sample, plus 4: 720 * 540 * 2 + 4 = 777604.
    // A region replaces the full size, as in 256 * 64 * 2 + 4 = 32772, and format 0 uses one byte
    // per sample.
    EXPECT_EQ(CAsterA::ExpectedLength(&f, 720, 540, nullptr), 777604u);
    const RECT roi{0, 0, 256, 64};
    EXPECT_EQ(CAsterA::ExpectedLength(&f, 720, 540, &roi), 32772u);
    f.rawFormat = 0;
    EXPECT_EQ(CAsterA::ExpectedLength(&f, 720, 540, nullptr), 388804u);
    EXPECT_EQ(CAsterA::ExpectedLength(&f, 720, 540, &roi), 16388u);
    CAsterA& a = *h;
    EXPECT_EQ(a.ReadTimeout(), 18000u);
    a.triggerMode = 1;
    // With the trigger mode on, a frame may come at any time, so the read waits without limit.
    EXPECT_EQ(a.ReadTimeout(), 0xFFFFFFFFu);
    a.triggerMode = 0;
}

TEST_F(AsterA, StartAndStopSequences)
{
    ImplAsterA* h = open(0);
    ASSERT_NE(h, nullptr);
    cam(0)->clearTrace();
    EXPECT_EQ(h->StartCamera(0), S_OK);
    std::vector<Write> w = Writes(cam(0));
    // Guards the indexing from both ends below. The writes in between aren't checked here.
    ASSERT_GE(w.size(), 5u);
    EXPECT_EQ(w.front(), (Write{'c', 0x0200, 0}));  // 8-bit
    EXPECT_EQ(w[1], (Write{'s', 0x0289, 0x80}));
    EXPECT_EQ(w[w.size() - 2], (Write{'c', 0x0A00, 0}));
    EXPECT_EQ(w.back(), (Write{'c', 0x0A00, 0xFFFF}));
    EXPECT_EQ(static_cast<PlBase*>(h)->started, 1);
    uint16_t v = 0;
    // Reads the value the camera holds now, not the trace, to show that the full height took
    // effect.
    EXPECT_TRUE(cam(0)->registerValue(0xA400, &v));
    EXPECT_EQ(v, 540);

    cam(0)->clearTrace();
    EXPECT_EQ(h->StopCamera(), S_OK);
    // Here the whole list is fixed, including the repeated zero to 0x0A00 before the sensor write.
    EXPECT_EQ(Writes(cam(0)), (std::vector<Write>{{'c', 0x0A00, 0}, {'c', 0x0A00, 0}, {'s', 0x0200, 1}}));
}

TEST_F(AsterA, SampleDepthSwitchWhileStarted)
{
    ImplAsterA* h = open(0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->StartCamera(0), S_OK);
    PlBase& front = *h;
    cam(0)->clearTrace();
    // The switch is made on a started camera, so its register writes must go out at once and not
    // wait for the next start.
    front.SetPixelFormat(2, 0, 1);
    EXPECT_NE(front.pl16, nullptr);
    std::vector<Write> w = Writes(cam(0));
    // The depth list: camera 0x0200 = 1, sensor 0x0382 = 4; the 12-bit line length of speed
    // level of the record written to 0x8000.
    EXPECT_NE(std::find(w.begin(), w.end(), Write{'c', 0x0200, 1}), w.end());
    EXPECT_NE(std::find(w.begin(), w.end(), Write{'s', 0x0382, 4}), w.end());
    // Computed from the current speed level, so the check holds whatever level the model starts
    // with.
    const uint32_t expectedLine = CAsterA::LineLengthFor(front.speed, true, true);
    EXPECT_NE(std::find(w.begin(), w.end(), Write{'c', 0x8000, static_cast<uint16_t>(expectedLine)}), w.end());
    bool sent2A = false;
    // This request isn't a register write and so doesn't appear in the decoded list.
    for (const TraceEntry& t : cam(0)->trace())
        sent2A = sent2A || t.request == 0x2A;
    EXPECT_TRUE(sent2A);
    h->StopCamera();
}

}  // namespace

namespace {

// The flash primitives are single vendor requests: the erase sector travels in the value, the
// addresses in the index; a failed read reports its failure.
TEST_F(AsterA, FlashPrimitivesRequests)
{
    ImplAsterA* h = open(0);
    ASSERT_NE(h, nullptr);
    cam(0)->clearTrace();
    EXPECT_EQ(h->FlashMode(1), S_OK);
    EXPECT_EQ(h->FlashErase(0x105), S_OK);
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(h->FlashWrite(data, 4, 0x12345), S_OK);
    uint8_t back[16] = {};
    EXPECT_GE(h->FlashRead(back, 16, 0x200), 0);
    const HRESULT busy = h->FlashBusy();
    // Either answer is accepted, since the erase and write before it may still be in progress.
    EXPECT_TRUE(busy == S_OK || busy == E_PENDING) << busy;
    EXPECT_EQ(h->Reboot(), S_OK);
    struct Request {
        uint8_t direction, request;
        uint16_t value, index;
    };
    // Arguments are cut to the field width: erase sector 0x105 travels as 0x05 and write address
    // 0x12345 as index 0x2345. The erase has direction 1 like the reads, while the mode switch and
    // the write have direction 0.
    const Request expected[] = {
        {0, 0x35, 0, 1}, {1, 0x33, 0x05, 0}, {0, 0x31, 0, 0x2345}, {1, 0x32, 0, 0x200}, {1, 0x34, 0, 0},
    };
    std::vector<TraceEntry> t = cam(0)->trace();
    // One more than the list, for the reboot, which is looked up as the last entry.
    ASSERT_GE(t.size(), std::size(expected) + 1);
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].direction, expected[i].direction);
        EXPECT_EQ(t[i].request, expected[i].request);
        EXPECT_EQ(t[i].wValue, expected[i].value);
        EXPECT_EQ(t[i].wIndex, expected[i].index);
    }
    EXPECT_EQ(t.back().request, 0xFE);
    EXPECT_EQ(t.back().direction, 0);
    // No null buffers reach the device.
    EXPECT_EQ(h->FlashRead(nullptr, 16, 0), E_POINTER);
    EXPECT_EQ(h->FlashWrite(nullptr, 4, 0), E_POINTER);
}

}  // namespace

namespace {

// The emulated flash keeps what is written, block by block as a firmware update writes it (4096
// bytes per block, addresses in 256-byte units), reads it back, and an erase clears its sector.
TEST_F(AsterA, FlashRoundTrip)
{
    ImplAsterA* h = open(0);
    ASSERT_NE(h, nullptr);
    // The pattern starts 3, 10, 17 and runs through all 256 byte values before repeating, so
    // shifted or partly written data would show.
    std::vector<uint8_t> block(4096);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(h->FlashMode(1), S_OK);
    ASSERT_EQ(h->FlashErase(0), S_OK);
    // Address 16 in units of 256 bytes is byte 4096. The sector was erased first, as the write
    // expects.
    ASSERT_EQ(h->FlashWrite(block.data(), 4096, 16), S_OK);  // the second block of sector 0
    EXPECT_EQ(h->FlashBusy(), S_OK);
    std::vector<uint8_t> back(4096, 0);
    // A successful read returns the number of bytes, not S_OK.
    ASSERT_EQ(h->FlashRead(back.data(), 4096, 16), 4096);
    EXPECT_EQ(back, block);
    // The buffer still holds the pattern, so finding 0xFF proves that the read replaced it and
    // that the write didn't spill into the block before.
    ASSERT_EQ(h->FlashRead(back.data(), 4096, 0), 4096);  // the first block stays erased
    EXPECT_EQ(back, std::vector<uint8_t>(4096, 0xFF));
    ASSERT_EQ(h->FlashErase(0), S_OK);
    ASSERT_EQ(h->FlashRead(back.data(), 4096, 16), 4096);
    EXPECT_EQ(back, std::vector<uint8_t>(4096, 0xFF));
    EXPECT_EQ(h->FlashMode(0), S_OK);
}

}  // namespace
