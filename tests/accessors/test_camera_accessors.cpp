// Exposure, auto-exposure, speed, mains-frequency, resolution, format and rectangle accessors and
// the region of interest, through the exported functions of libquendelvis.so on an emulated
// AsterA (720 x 540 and smaller rows, colour, 8- and 12-bit raw, no fan or cooler): accepted and
// refused values, what reads back, and frames delivered at the region's size.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/exports/library.h"

namespace {

// Exercises camera settings through the library's exported functions, comparing result codes,
// values read back and, in two tests, the frames that come out. Each test works on its own handle:
// SetUp opens it, and TearDown stops and closes it. Settings go in and out through put and get
// calls on that handle, and start() switches it to pull mode where a test needs frames or
// running-state behaviour. Order matters inside a test, because a refused value is expected to
// leave the last accepted one in force and some calls are answered differently once streaming has
// begun.
class Accessors : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body but still run TearDown, so a test
    // never sees a null handle, while TearDown may.
    void SetUp() override
    {
        h = QV_FN(Quendelvis_Open)(nullptr);
        ASSERT_NE(h, nullptr) << "no emulated camera";
    }
    void TearDown() override
    {
        // Null when the open failed. Stop comes before Close so that a running stream ends while
        // the handle still exists; it is also called for tests that never started one, hence the
        // ignored result.
        if (h) {
            QV_FN(Quendelvis_Stop)(h);
            QV_FN(Quendelvis_Close)(h);
        }
    }
    // ASSERT returns only from this helper, not from the calling test: after a failed start the
    // test carries on and its later checks fail as well.
    void start() { ASSERT_EQ(QV_FN(Quendelvis_StartPullModeWithCallback)(h, &Accessors::onEvent, this), S_OK); }
    // Events are dropped on purpose: frames are fetched by polling PullImage, so the callback
    // shares no state with the test and needs no lock.
    static void onEvent(unsigned, void*) {}
    // The size of a frame pulled after the frames already queued.
    void pulledSize(unsigned* width, unsigned* height)
    {
        // Room for 2048 x 2048 pixels of 3 bytes, far more than the 720 x 540 whole frame, so a
        // pull fits whether the old or the new region size is still queued.
        std::vector<uint8_t> buffer(size_t{2048} * 2048 * 3);
        // Four frames are pulled and each overwrites width and height, so the caller gets the size
        // of the fourth. The first three may predate a change of region; with more than three old
        // frames queued the result would be stale.
        for (int i = 0; i < 4; ++i) {
            // Reset for each frame; a leftover S_OK would end the retry loop before it pulled
            // anything.
            HRESULT hr = E_FAIL;
            // 2000 tries with 5 ms of sleep between them give a frame about 10 seconds to arrive
            // before the test fails.
            for (int tries = 0; tries < 2000 && hr != S_OK; ++tries) {
                hr = QV_FN(Quendelvis_PullImage)(h, buffer.data(), 24, width, height);
                if (hr != S_OK)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_EQ(hr, S_OK) << "no frame";
        }
    }
    // Stays null until SetUp succeeds, which TearDown relies on.
    HQuendelvis h = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Auto exposure

TEST_F(Accessors, AutoExposureTargetRangeAndSwitch)
{
    // One step of a sequence: readBack is the value in force after the call, so for a refused
    // value it repeats the last accepted one.
    struct Target {
        unsigned short value;
        HRESULT result;
        unsigned short readBack;
    };
    // The accepted range is 16 to 220, and 15 and 221 sit just outside it, leaving 220 in force.
    // 0x110 is 272, yet it is accepted and reads back as 16, since only the low byte counts: 272 -
    // 256 = 16.
    for (const Target t : {Target{16, S_OK, 16}, Target{220, S_OK, 220}, Target{15, E_INVALIDARG, 220},
                           Target{221, E_INVALIDARG, 220}, Target{0x110, S_OK, 16}}) {
        EXPECT_EQ(QV_FN(Quendelvis_put_AutoExpoTarget)(h, t.value), t.result) << t.value;
        unsigned short back = 0;
        ASSERT_EQ(QV_FN(Quendelvis_get_AutoExpoTarget)(h, &back), S_OK);
        EXPECT_EQ(back, t.readBack) << t.value;
    }

    // The sequence 0, 1, 0 forces a switch in both directions whatever the initial state.
    // SUCCEEDED also admits S_FALSE, so a call that changes nothing would pass.
    for (int on : {0, 1, 0}) {
        EXPECT_TRUE(SUCCEEDED(QV_FN(Quendelvis_put_AutoExpoEnable)(h, on)));
        int back = -1;
        ASSERT_EQ(QV_FN(Quendelvis_get_AutoExpoEnable)(h, &back), S_OK);
        EXPECT_EQ(back, on);
    }

    // Zero maxima mean 350000 us and gain 500; the range reads back whole.
    ASSERT_EQ(QV_FN(Quendelvis_put_AutoExpoRange)(h, 0, 0, 0, 0), S_OK);
    // Start values differ from the expected results (0 for the maxima, 1 for the minima), so a
    // getter that returned S_OK without writing would be caught.
    unsigned maxTime = 0, minTime = 1;
    unsigned short maxGain = 0, minGain = 1;
    ASSERT_EQ(QV_FN(Quendelvis_get_AutoExpoRange)(h, &maxTime, &minTime, &maxGain, &minGain), S_OK);
    EXPECT_EQ(maxTime, 350000u);
    EXPECT_EQ(minTime, 0u);
    EXPECT_EQ(maxGain, 500);
    EXPECT_EQ(minGain, 0);
    EXPECT_EQ(QV_FN(Quendelvis_put_AutoExpoRange)(h, 5000001, 0, 0, 0), E_INVALIDARG);
    // Maximum time 1000 lies below minimum time 2000, while the gains 100 and 10 are in order: one
    // reversed pair is enough to refuse the whole call.
    EXPECT_EQ(QV_FN(Quendelvis_put_AutoExpoRange)(h, 1000, 2000, 100, 10), E_INVALIDARG);
    // These four values are what the checks below read back, and the minimum time of 1000 is what
    // later makes a maximum of 500 unacceptable.
    ASSERT_EQ(QV_FN(Quendelvis_put_AutoExpoRange)(h, 200000, 1000, 400, 120), S_OK);
    // Output pointers are optional here: even with all four null the call succeeds, unlike the
    // rectangle getters, which answer E_POINTER.
    EXPECT_EQ(QV_FN(Quendelvis_get_AutoExpoRange)(h, nullptr, nullptr, nullptr, nullptr), S_OK);
    // The separate maximum and minimum getters must see what the combined setter stored, which
    // shows that both interfaces share one setting.
    ASSERT_EQ(QV_FN(Quendelvis_get_MaxAutoExpoTimeAGain)(h, &maxTime, &maxGain), S_OK);
    ASSERT_EQ(QV_FN(Quendelvis_get_MinAutoExpoTimeAGain)(h, &minTime, &minGain), S_OK);
    EXPECT_EQ(maxTime, 200000u);
    EXPECT_EQ(maxGain, 400);
    EXPECT_EQ(minTime, 1000u);
    EXPECT_EQ(minGain, 120);
    // A maximum below the minimum in force is refused and changes nothing.
    EXPECT_EQ(QV_FN(Quendelvis_put_MaxAutoExpoTimeAGain)(h, 500, 400), E_INVALIDARG);
    ASSERT_EQ(QV_FN(Quendelvis_get_MaxAutoExpoTimeAGain)(h, &maxTime, nullptr), S_OK);
    EXPECT_EQ(maxTime, 200000u);
}

// ---------------------------------------------------------------------------------------------
// Speed, mains frequency, real-time mode, formats

TEST_F(Accessors, SpeedFrequencyRealTimeAndRawFormat)
{
    // The maximum comes back as the return value itself, not through a pointer. Requiring it to be
    // above 0 rules out error codes, which are negative, and a maximum of 0, with which the
    // clamping check below could not be told from the put of 0.
    const HRESULT maxSpeed = QV_FN(Quendelvis_get_MaxSpeed)(h);
    ASSERT_GT(maxSpeed, 0);
    // A start value no valid speed is expected to have, so reading 0 proves that the getter wrote
    // it.
    unsigned short speed = 0xFFFF;
    EXPECT_EQ(QV_FN(Quendelvis_put_Speed)(h, 0), S_OK);
    ASSERT_EQ(QV_FN(Quendelvis_get_Speed)(h, &speed), S_OK);
    EXPECT_EQ(speed, 0);
    // Above the maximum: the maximum.
    EXPECT_EQ(QV_FN(Quendelvis_put_Speed)(h, static_cast<unsigned short>(maxSpeed + 5)), S_OK);
    ASSERT_EQ(QV_FN(Quendelvis_get_Speed)(h, &speed), S_OK);
    EXPECT_EQ(speed, maxSpeed);

    for (int hz : {0, 1, 2}) {
        EXPECT_EQ(QV_FN(Quendelvis_put_HZ)(h, hz), S_OK);
        int back = -1;
        ASSERT_EQ(QV_FN(Quendelvis_get_HZ)(h, &back), S_OK);
        EXPECT_EQ(back, hz);
    }
    EXPECT_EQ(QV_FN(Quendelvis_put_HZ)(h, 3), E_INVALIDARG);

    for (int mode : {0, 1, 2}) {
        EXPECT_EQ(QV_FN(Quendelvis_put_RealTime)(h, mode), S_OK);
        int back = -1;
        ASSERT_EQ(QV_FN(Quendelvis_get_RealTime)(h, &back), S_OK);
        EXPECT_EQ(back, mode);
    }
    EXPECT_EQ(QV_FN(Quendelvis_put_RealTime)(h, 3), E_INVALIDARG);
    EXPECT_EQ(QV_FN(Quendelvis_put_RealTime)(h, -1), E_INVALIDARG);

    // The Bayer FourCC and the sample depth follow the pixel format.
    unsigned fourcc = 0, bits = 0;
    // The depth is set to 8 bits first because the sample depth expected below depends on it. S_OK
    // is not demanded, as the option may already be 0; the later switch to 1 is a real change and
    // must return S_OK.
    ASSERT_TRUE(SUCCEEDED(QV_FN(Quendelvis_put_Option)(h, OPTION_BITDEPTH, 0)));
    ASSERT_EQ(QV_FN(Quendelvis_get_RawFormat)(h, &fourcc, &bits), S_OK);
    const unsigned bayer = fourcc;
    // The four characters are the integer's bytes in memory order, lowest byte first on a
    // little-endian machine: RGGB is 0x42474752. The length is passed explicitly because no
    // terminator follows them.
    const std::string text(reinterpret_cast<const char*>(&bayer), 4);
    EXPECT_TRUE(text == "GBRG" || text == "RGGB" || text == "BGGR" || text == "GRBG") << text;
    EXPECT_EQ(bits, 8u);
    ASSERT_EQ(QV_FN(Quendelvis_put_Option)(h, OPTION_BITDEPTH, 1), S_OK);
    ASSERT_EQ(QV_FN(Quendelvis_get_RawFormat)(h, nullptr, &bits), S_OK);
    EXPECT_EQ(bits, 12u);
}

// ---------------------------------------------------------------------------------------------
// Auxiliary rectangles

TEST_F(Accessors, AuxiliaryRectanglesValidateAndReadBack)
{
    using Put = HRESULT (*)(HQuendelvis, const RECT*);
    using Get = HRESULT (*)(HQuendelvis, RECT*);
    // Pairs a setter with its getter as plain function pointers, so one loop can hold all three
    // rectangles to the same rules.
    struct Rect {
        const char* name;
        Put put;
        Get get;
        // Also the expected answer for an empty and for a null rectangle.
        HRESULT refused;  // a rectangle beyond the frame
    };
    const Rect rects[] = {
        {"AE", QV_FN(Quendelvis_put_AEAuxRect), QV_FN(Quendelvis_get_AEAuxRect), E_INVALIDARG},
        {"AWB", QV_FN(Quendelvis_put_AWBAuxRect), QV_FN(Quendelvis_get_AWBAuxRect), E_INVALIDARG},
        {"ABB", QV_FN(Quendelvis_put_ABBAuxRect), QV_FN(Quendelvis_get_ABBAuxRect), E_INVALIDARG},
    };
    for (const Rect& r : rects) {
        // A right edge of 720 is accepted on a frame 720 wide, so right and bottom are exclusive:
        // the last column covered is 719.
        const RECT good{100, 60, 720, 300};  // right on the frame's edge
        ASSERT_EQ(r.put(h, &good), S_OK) << r.name;
        RECT back{};
        ASSERT_EQ(r.get(h, &back), S_OK) << r.name;
        EXPECT_EQ(back.left, 100) << r.name;
        EXPECT_EQ(back.top, 60) << r.name;
        EXPECT_EQ(back.right, 720) << r.name;
        EXPECT_EQ(back.bottom, 300) << r.name;
        // One column too wide (721 against 720), and one with left equal to right, so it has no
        // width although it is 10 rows high.
        const RECT wide{0, 0, 721, 10}, empty{50, 50, 50, 60};
        EXPECT_EQ(r.put(h, &wide), r.refused) << r.name;
        EXPECT_EQ(r.put(h, &empty), r.refused) << r.name;
        EXPECT_EQ(r.put(h, nullptr), r.refused) << r.name;
        EXPECT_EQ(r.get(h, nullptr), E_POINTER) << r.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Resolution and region of interest

TEST_F(Accessors, ResolutionBySizeAndIndex)
{
    // The emulated camera has one resolution.
    ASSERT_EQ(QV_FN(Quendelvis_get_ResolutionNumber)(h), 1);
    EXPECT_EQ(QV_FN(Quendelvis_put_eSize)(h, 0), S_OK);
    // Index 1 is the first one past the end, as the count checked above is 1.
    EXPECT_EQ(QV_FN(Quendelvis_put_eSize)(h, 1), E_INVALIDARG);
    EXPECT_EQ(QV_FN(Quendelvis_put_Size)(h, 720, 540), S_OK);
    // A size has to match an existing resolution exactly; a smaller one is not rounded to the
    // nearest.
    EXPECT_EQ(QV_FN(Quendelvis_put_Size)(h, 640, 480), E_INVALIDARG);
    unsigned index = 99;
    ASSERT_EQ(QV_FN(Quendelvis_get_eSize)(h, &index), S_OK);
    EXPECT_EQ(index, 0u);
    // Only while stopped, also for the index in force.
    start();
    EXPECT_EQ(QV_FN(Quendelvis_put_eSize)(h, 0), E_UNEXPECTED);
    EXPECT_EQ(QV_FN(Quendelvis_put_Size)(h, 720, 540), E_UNEXPECTED);
}

TEST_F(Accessors, RegionValidation)
{
    struct Region {
        unsigned x, y, w, h;
        HRESULT result;
    };
    // The rows run in order on one handle and the last four depend on it: S_OK means the region
    // changed, S_FALSE that it was already so. For the edges, 712 + 16 = 728 exceeds 720 and 530 +
    // 16 = 546 exceeds 540.
    const Region cases[] = {
        {2, 2, 14, 16, E_INVALIDARG},   // narrower than 16
        {1, 0, 16, 16, E_INVALIDARG},   // odd
        {0, 0, 16, 0, E_INVALIDARG},    // one side zero
        {0, 0, 0, 16, E_INVALIDARG},    // whole-frame form with a height
        {712, 0, 16, 16, E_INVALIDARG}, // beyond the right edge
        {0, 530, 16, 16, E_INVALIDARG}, // beyond the bottom edge
        {64, 32, 320, 240, S_OK},
        {64, 32, 320, 240, S_FALSE},    // the same again
        {0, 0, 720, 540, S_OK},         // the whole frame clears it
        {0, 0, 0, 0, S_FALSE},          // already clear
    };
    for (const Region& r : cases)
        EXPECT_EQ(QV_FN(Quendelvis_put_Roi)(h, r.x, r.y, r.w, r.h), r.result)
            << r.x << ", " << r.y << ", " << r.w << ", " << r.h;
    // Named hh because h is the camera handle. With the region cleared, the getter reports the
    // whole frame, 0, 0, 720, 540, rather than the zeros that were passed in.
    unsigned x = 1, y = 1, w = 0, hh = 0;
    ASSERT_EQ(QV_FN(Quendelvis_get_Roi)(h, &x, &y, &w, &hh), S_OK);
    EXPECT_EQ(x, 0u);
    EXPECT_EQ(y, 0u);
    EXPECT_EQ(w, 720u);
    EXPECT_EQ(hh, 540u);
    // Several regions: the checks run, then the device refuses the list.
    EXPECT_EQ(QV_FN(Quendelvis_put_RoiN)(h, nullptr, nullptr, nullptr, nullptr, 0), E_NOTIMPL);
}

TEST_F(Accessors, RegionDeliversFramesOfItsSizeAndReadsBackUnmirrored)
{
    // The region is given in the delivered image's orientation (upside-down by default) and
    // reads back as given.
    ASSERT_EQ(QV_FN(Quendelvis_put_Roi)(h, 64, 32, 320, 240), S_OK);
    unsigned x = 0, y = 0, w = 0, hh = 0;
    ASSERT_EQ(QV_FN(Quendelvis_get_Roi)(h, &x, &y, &w, &hh), S_OK);
    EXPECT_EQ(x, 64u);
    EXPECT_EQ(y, 32u);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(hh, 240u);
    // The final size follows the region at once, before streaming has begun or a frame exists.
    int fw = 0, fh = 0;
    ASSERT_EQ(QV_FN(Quendelvis_get_FinalSize)(h, &fw, &fh), S_OK);
    EXPECT_EQ(fw, 320);
    EXPECT_EQ(fh, 240);

    start();
    unsigned width = 0, height = 0;
    pulledSize(&width, &height);
    EXPECT_EQ(width, 320u);
    EXPECT_EQ(height, 240u);
    // Cleared while running: the camera restarts its threads with whole frames.
    ASSERT_EQ(QV_FN(Quendelvis_put_Roi)(h, 0, 0, 0, 0), S_OK);
    // The pulls discarded inside the helper absorb 320 x 240 frames queued before the region was
    // cleared.
    pulledSize(&width, &height);
    EXPECT_EQ(width, 720u);
    EXPECT_EQ(height, 540u);
    // And set again while running.
    ASSERT_EQ(QV_FN(Quendelvis_put_Roi)(h, 64, 32, 320, 240), S_OK);
    pulledSize(&width, &height);
    EXPECT_EQ(width, 320u);
    EXPECT_EQ(height, 240u);
}

}  // namespace

namespace {

// 12-bit samples delivered as 48-bit (RGB) and 16-bit (grey) pixels carry the scene, as the
// 24-bit pulls do.
TEST_F(Accessors, HighDepthOutputCarriesTheScene)
{
    struct Output {
        // Has to agree with the bits field: in the rows below, 1 goes with 48-bit pixels and 0
        // with 24-bit ones.
        int rgb;      // output format
        int bits;     // bits of a pulled pixel
        int binning;  // binning option
        bool region;  // with a region of interest
    };
    for (const Output o : {Output{1, 48, 1, false}, Output{0, 24, 1, false}, Output{1, 48, 2, false},
                           Output{1, 48, 1, true}}) {
        SCOPED_TRACE(testing::Message() << o.bits << "-bit, binning " << o.binning << ", region " << o.region);
        ASSERT_TRUE(SUCCEEDED(QV_FN(Quendelvis_put_Option)(h, OPTION_RGB, o.rgb)));
        ASSERT_TRUE(SUCCEEDED(QV_FN(Quendelvis_put_Option)(h, OPTION_BITDEPTH, 1)));
        ASSERT_TRUE(SUCCEEDED(QV_FN(Quendelvis_put_Option)(h, OPTION_BINNING, o.binning)));
        // Without a region all four arguments are 0, which clears any region. If none was set that
        // answers S_FALSE, as RegionValidation shows, so SUCCEEDED is used instead of a comparison
        // with S_OK.
        ASSERT_TRUE(SUCCEEDED(QV_FN(Quendelvis_put_Roi)(h, 0, 0, o.region ? 320 : 0, o.region ? 240 : 0)));
        start();
        // 720 x 540 x 3 samples of 2 bytes make 2,332,800 bytes, exactly one whole 48-bit frame.
        // The vector starts zeroed, so bytes that a pull never writes count as zero in the check
        // below.
        std::vector<uint16_t> buffer(size_t{720} * 540 * 3);
        unsigned width = 0, height = 0;
        HRESULT hr = E_FAIL;
        // Later frames overwrite earlier ones, and only the third one's result and content are
        // checked.
        for (int frames = 0; frames < 3; ++frames) {
            hr = E_FAIL;
            for (int tries = 0; tries < 2000 && hr != S_OK; ++tries) {
                hr = QV_FN(Quendelvis_PullImage)(h, buffer.data(), o.bits, &width, &height);
                if (hr != S_OK)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        ASSERT_EQ(hr, S_OK) << o.bits;
        // Bytes actually delivered, from the reported size: a 320 x 240 region at 48 bits gives
        // 460,800. Starting with size_t keeps the product out of int arithmetic.
        const size_t bytes = size_t{width} * height * o.bits / 8;
        const auto* p = reinterpret_cast<const uint8_t*>(buffer.data());
        size_t nonZero = 0;
        for (size_t i = 0; i < bytes; ++i)
            nonZero += p[i] != 0;
        // A quarter is a loose bound that leaves room for dark parts of the scene; a whole 48-bit
        // frame needs more than 583,200 non-zero bytes.
        EXPECT_GT(nonZero, bytes / 4) << o.bits << "-bit pixels are mostly zero";
        // Ends streaming so that the next row can set its options and call start() again on the
        // same handle.
        QV_FN(Quendelvis_Stop)(h);
    }
}

}  // namespace

namespace {

// Every accessor of a feature the emulated camera has answers something other than "not
// implemented" with valid arguments; those of features its model flags lack answer it.
TEST_F(Accessors, NoGrantedFeatureAnswersNotImplemented)
{
    const ModelRecord* model = QV_FN(Quendelvis_query_Model)(h);
    ASSERT_NE(model, nullptr);
    const uint64_t flags = model->flag;
    int i = 0;
    unsigned u = 0, u2 = 0, u3 = 0, u4 = 0;
    unsigned short s = 0, s2 = 0;
    RECT r{};
    unsigned char bytes[16] = {};
    uint8_t table8[256] = {};
    // Static because 65536 entries of 2 bytes take 128 KiB, a lot to place on the stack.
    static uint16_t table16[65536] = {};
    unsigned short low[4] = {0, 0, 0, 0}, high[4] = {255, 255, 255, 255};
    const RECT area{10, 10, 200, 200};
    // One table row. The call is a plain function pointer, which a lambda converts to only if it
    // captures nothing, so the test's variables travel through the void pointer.
    struct Call {
        const char* name;
        uint64_t needs;  // model flags of which one grants the feature (0: every camera)
        HRESULT (*call)(HQuendelvis, void*);
    };
    // Holds addresses of the test's local variables, so it is valid only while the test body runs.
    // Rows share these outputs and overwrite one another's results, which is harmless because only
    // the return code is examined.
    struct Args {
        int* i;
        unsigned *u, *u2, *u3, *u4;
        unsigned short *s, *s2;
        RECT* r;
        unsigned char* bytes;
        uint8_t* table8;
        uint16_t* table16;
        unsigned short *low, *high;
        const RECT* area;
    } a{&i, &u, &u2, &u3, &u4, &s, &s2, &r, bytes, table8, table16, low, high, &area};
// Wraps an expression in a captureless lambda whose parameter h hides the fixture's handle and
// whose a is the Args passed in. The cast to void silences the unused-variable warning for bodies
// that need no argument. Commas in a body must stay inside parentheses, or the preprocessor would
// split it into extra macro arguments.
#define CALL(name, needs, body) {name, needs, [](HQuendelvis h, void* p) -> HRESULT { auto& a = *static_cast<Args*>(p); (void)a; return body; }}
    // Rows run in order on one handle. The EEPROM write follows the read and uses the same buffer,
    // so it puts back the eight bytes that were just read.
    const Call calls[] = {
        CALL("put_eSize", 0, QV_FN(Quendelvis_put_eSize)(h, 0)),
        CALL("put_Size", 0, QV_FN(Quendelvis_put_Size)(h, 720, 540)),
        CALL("put_AutoExpoEnable", 0, QV_FN(Quendelvis_put_AutoExpoEnable)(h, 1)),
        CALL("get_AutoExpoEnable", 0, QV_FN(Quendelvis_get_AutoExpoEnable)(h, a.i)),
        CALL("put_AutoExpoTarget", 0, QV_FN(Quendelvis_put_AutoExpoTarget)(h, 120)),
        CALL("get_AutoExpoTarget", 0, QV_FN(Quendelvis_get_AutoExpoTarget)(h, a.s)),
        CALL("put_AutoExpoRange", 0, QV_FN(Quendelvis_put_AutoExpoRange)(h, 100000, 100, 300, 100)),
        CALL("get_AutoExpoRange", 0, QV_FN(Quendelvis_get_AutoExpoRange)(h, a.u, a.u2, a.s, a.s2)),
        CALL("put_MaxAutoExpoTimeAGain", 0, QV_FN(Quendelvis_put_MaxAutoExpoTimeAGain)(h, 200000, 400)),
        CALL("get_MaxAutoExpoTimeAGain", 0, QV_FN(Quendelvis_get_MaxAutoExpoTimeAGain)(h, a.u, a.s)),
        CALL("put_MinAutoExpoTimeAGain", 0, QV_FN(Quendelvis_put_MinAutoExpoTimeAGain)(h, 100, 100)),
        CALL("get_MinAutoExpoTimeAGain", 0, QV_FN(Quendelvis_get_MinAutoExpoTimeAGain)(h, a.u, a.s)),
        CALL("get_RealExpoTime", 0, QV_FN(Quendelvis_get_RealExpoTime)(h, a.u)),
        CALL("put_Speed", 0, QV_FN(Quendelvis_put_Speed)(h, 1)),
        CALL("get_Speed", 0, QV_FN(Quendelvis_get_Speed)(h, a.s)),
        CALL("put_HZ", 0, QV_FN(Quendelvis_put_HZ)(h, 1)),
        CALL("get_HZ", 0, QV_FN(Quendelvis_get_HZ)(h, a.i)),
        CALL("put_RealTime", 0, QV_FN(Quendelvis_put_RealTime)(h, 1)),
        CALL("get_RealTime", 0, QV_FN(Quendelvis_get_RealTime)(h, a.i)),
        CALL("put_Mode", FLAG_BINSKIP, QV_FN(Quendelvis_put_Mode)(h, 1)),
        CALL("get_Mode", FLAG_BINSKIP, QV_FN(Quendelvis_get_Mode)(h, a.i)),
        CALL("get_RawFormat", 0, QV_FN(Quendelvis_get_RawFormat)(h, a.u, a.u2)),
        CALL("put_AEAuxRect", 0, QV_FN(Quendelvis_put_AEAuxRect)(h, a.area)),
        CALL("get_AEAuxRect", 0, QV_FN(Quendelvis_get_AEAuxRect)(h, a.r)),
        CALL("put_ABBAuxRect", 0, QV_FN(Quendelvis_put_ABBAuxRect)(h, a.area)),
        CALL("get_ABBAuxRect", 0, QV_FN(Quendelvis_get_ABBAuxRect)(h, a.r)),
        CALL("put_AWBAuxRect", 0,  // a colour camera
             QV_FN(Quendelvis_put_AWBAuxRect)(h, a.area)),
        CALL("get_AWBAuxRect", 0, QV_FN(Quendelvis_get_AWBAuxRect)(h, a.r)),
        CALL("put_Roi", FLAG_ROI, QV_FN(Quendelvis_put_Roi)(h, 64, 32, 320, 240)),
        CALL("get_Roi", FLAG_ROI, QV_FN(Quendelvis_get_Roi)(h, a.u, a.u2, a.u3, a.u4)),
        CALL("put_Linear", 0, QV_FN(Quendelvis_put_Linear)(h, a.table8, a.table16)),
        CALL("put_Curve", 0, QV_FN(Quendelvis_put_Curve)(h, a.table8, a.table16)),
        CALL("put_LevelRange", 0, QV_FN(Quendelvis_put_LevelRange)(h, a.low, a.high)),
        CALL("read_EEPROM", 0, QV_FN(Quendelvis_read_EEPROM)(h, 0, a.bytes, 8)),
        CALL("write_EEPROM", 0, QV_FN(Quendelvis_write_EEPROM)(h, 0, a.bytes, 8)),
        CALL("put_Fan", FLAG_FAN, QV_FN(Quendelvis_put_Option)(h, OPTION_FAN, 0)),
        CALL("get_Option(FAN)", FLAG_FAN, QV_FN(Quendelvis_get_Option)(h, OPTION_FAN, a.i)),
        CALL("get_Option(TEC)", FLAG_TEC_ONOFF, QV_FN(Quendelvis_get_Option)(h, OPTION_TEC, a.i)),
        // The gate comes before the pointer test.
        CALL("get_Option(FAN, null)", FLAG_FAN, QV_FN(Quendelvis_get_Option)(h, OPTION_FAN, nullptr)),
        CALL("get_Option(TECTARGET, null)", FLAG_TEC_ONOFF, QV_FN(Quendelvis_get_Option)(h, OPTION_TECTARGET, nullptr)),
        CALL("get_AfParam", FLAG_FOCUS, QV_FN(Quendelvis_get_AfParam)(h, a.bytes)),
    };
#undef CALL
    for (const Call& c : calls) {
        const HRESULT hr = c.call(h, &a);
        // Any one shared bit is enough: with needs 0b0110 and flags 0b0100 the result is 0b0100,
        // so the feature counts as granted.
        const bool granted = c.needs == 0 || (flags & c.needs) != 0;
        // Granted calls may still fail with another error, such as E_POINTER for the rows that
        // pass null; only E_NOTIMPL is ruled out. Calls not granted must answer exactly E_NOTIMPL,
        // even with a null pointer.
        if (granted)
            EXPECT_NE(hr, E_NOTIMPL) << c.name;
        else
            EXPECT_EQ(hr, E_NOTIMPL) << c.name;
    }
}

}  // namespace

namespace {

// The caller's EEPROM area keeps what was written; negative addresses are refused.
TEST_F(Accessors, EepromRoundTripAndRefusedAddresses)
{
    // Eight different values, so shifted or swapped bytes would show up in the comparison.
    const unsigned char written[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Success is reported as the number of bytes transferred, here 8, not as S_OK.
    ASSERT_EQ(QV_FN(Quendelvis_write_EEPROM)(h, 16, written, 8), 8);
    unsigned char back[8] = {};
    ASSERT_EQ(QV_FN(Quendelvis_read_EEPROM)(h, 16, back, 8), 8);
    // Vectors are compared by content; the bare arrays would be compared by address.
    EXPECT_EQ(std::vector<unsigned char>(back, back + 8), std::vector<unsigned char>(written, written + 8));
    // The address parameter is unsigned, so -1 arrives as 0xFFFFFFFF and -192 below as 0xFFFFFF40.
    EXPECT_EQ(QV_FN(Quendelvis_read_EEPROM)(h, static_cast<unsigned>(-1), back, 8), E_INVALIDARG);
    EXPECT_EQ(QV_FN(Quendelvis_write_EEPROM)(h, static_cast<unsigned>(-192), written, 8), E_INVALIDARG);
    // Address 0 is valid in both of these calls, so the zero length and the null buffer are what
    // cause the refusals, each with its own code.
    EXPECT_EQ(QV_FN(Quendelvis_read_EEPROM)(h, 0, back, 0), E_INVALIDARG);
    EXPECT_EQ(QV_FN(Quendelvis_read_EEPROM)(h, 0, nullptr, 8), E_POINTER);
}

}  // namespace

namespace {

TEST_F(Accessors, LevelRangeByMode)
{
    // The last low value is oversized on purpose: 0x1040 is 4160, and it must be stored as 0x40,
    // which is 64 and so below its high value of 230.
    const unsigned short low[4] = {10, 20, 30, 0x1040}, high[4] = {200, 210, 220, 230};
    ASSERT_EQ(QV_FN(Quendelvis_put_LevelRangeV2)(h, 0, nullptr, low, high), S_OK);
    unsigned short lo[4] = {}, hi[4] = {};
    ASSERT_EQ(QV_FN(Quendelvis_get_LevelRangeV2)(h, nullptr, nullptr, lo, hi), S_OK);
    // The extra parentheses around the expected vector are required: braces do not protect commas
    // from the preprocessor, which would otherwise see too many macro arguments.
    EXPECT_EQ(std::vector<unsigned short>(lo, lo + 4), (std::vector<unsigned short>{10, 20, 30, 0x40}));
    EXPECT_EQ(std::vector<unsigned short>(hi, hi + 4), (std::vector<unsigned short>{200, 210, 220, 230}));
    EXPECT_EQ(QV_FN(Quendelvis_put_LevelRangeV2)(h, 0, nullptr, nullptr, high), E_POINTER);
    EXPECT_EQ(QV_FN(Quendelvis_put_LevelRangeV2)(h, 3, nullptr, low, high), E_INVALIDARG);
    // Lies well inside the 720 x 540 frame and is not empty, so its position is the reason for the
    // refusal.
    const RECT misaligned{2, 0, 100, 100};
    EXPECT_EQ(QV_FN(Quendelvis_put_LevelRangeV2)(h, 0, &misaligned, low, high), E_INVALIDARG);
    // The automatic range needs the running pipeline's histograms.
    EXPECT_EQ(QV_FN(Quendelvis_LevelRangeAuto)(h), E_UNEXPECTED);
    start();
    // Accepted as soon as the stream has started, without waiting for a first frame; only the
    // request's acceptance is checked, not the range it leads to.
    EXPECT_EQ(QV_FN(Quendelvis_LevelRangeAuto)(h), S_OK);
}

}  // namespace
