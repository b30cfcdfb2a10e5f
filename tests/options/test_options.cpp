// Camera options through the exported functions of libquendelvis.so on an emulated AsterA
// (720 x 540, colour, raw 8 and 12 bits): set/get round trips with their refused values, the
// stopped-only rule, the restart options on a running camera (rotation, binning, bit depth), the
// frame-rate limiter and the wrong-thread refusal from the camera's own event callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/exports/library.h"

namespace {

using Clock = std::chrono::steady_clock;

class Options : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = QV_FN(Quendelvis_Open)(nullptr);
        ASSERT_NE(h, nullptr) << "no emulated camera";
    }
    void TearDown() override
    {
        if (h) {
            QV_FN(Quendelvis_Stop)(h);
            QV_FN(Quendelvis_Close)(h);
        }
    }
    HRESULT put(unsigned code, int value) { return QV_FN(Quendelvis_put_Option)(h, code, value); }
    HRESULT get(unsigned code, int* value) { return QV_FN(Quendelvis_get_Option)(h, code, value); }
    int value(unsigned code)
    {
        int v = -12345;
        EXPECT_EQ(get(code, &v), S_OK) << "option " << code;
        return v;
    }
    static void onEvent(unsigned code, void* ctx)
    {
        auto* self = static_cast<Options*>(ctx);
        if (code != EVENT_IMAGE)
            return;
        self->images.fetch_add(1);
        if (self->probeFromCallback.exchange(false)) {
            // From the camera's own thread: a restart option is refused, a plain one is not.
            self->callbackRotate = QV_FN(Quendelvis_put_Option)(self->h, OPTION_ROTATE, 90);
            self->callbackFrameRate = QV_FN(Quendelvis_put_Option)(self->h, OPTION_FRAMERATE, 0);
            self->probed = true;
        }
    }
    void start() { ASSERT_EQ(QV_FN(Quendelvis_StartPullModeWithCallback)(h, &Options::onEvent, this), S_OK); }
    // The size of a frame processed after the frames already queued.
    void pulledSize(uint32_t* width, uint32_t* height, int skip = 4)
    {
        std::vector<uint8_t> buffer(size_t{2048} * 2048 * 3);
        for (int i = 0; i <= skip; ++i) {
            FrameInfoV3 info{};
            HRESULT hr = E_FAIL;
            for (int tries = 0; tries < 2000 && hr != S_OK; ++tries) {
                hr = QV_FN(Quendelvis_PullImageV3)(h, buffer.data(), 0, 24, -1, &info);
                if (hr != S_OK)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_EQ(hr, S_OK) << "no frame";
            *width = info.width;
            *height = info.height;
        }
    }
    // Frames delivered (image events) while pulling for the given time.
    int deliveredWithin(std::chrono::milliseconds span)
    {
        std::vector<uint8_t> buffer(size_t{2048} * 2048 * 3);
        const int before = images.load();
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            FrameInfoV3 info{};
            if (QV_FN(Quendelvis_PullImageV3)(h, buffer.data(), 0, 24, -1, &info) != S_OK)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return images.load() - before;
    }

    // Frames the camera has grabbed since it started (its own count).
    unsigned grabbed()
    {
        unsigned frames = 0, ms = 0, total = 0;
        EXPECT_EQ(QV_FN(Quendelvis_get_FrameRate)(h, &frames, &ms, &total), S_OK);
        return total;
    }
    struct Window {
        int delivered;     // image events
        unsigned grabbed;  // frames the camera made meanwhile
        double seconds;
    };
    // Pulls until the camera has made the given number of frames and the given time has passed
    // (or a minute).
    Window deliveredOver(unsigned frames, double minSeconds = 0)
    {
        std::vector<uint8_t> buffer(size_t{2048} * 2048 * 3);
        const int before = images.load();
        const unsigned grabbedBefore = grabbed();
        const auto t0 = Clock::now();
        const auto minEnd = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minSeconds));
        while ((grabbed() - grabbedBefore < frames || Clock::now() < minEnd) &&
               Clock::now() - t0 < std::chrono::seconds(60)) {
            FrameInfoV3 info{};
            if (QV_FN(Quendelvis_PullImageV3)(h, buffer.data(), 0, 24, -1, &info) != S_OK)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        return {images.load() - before, grabbed() - grabbedBefore, seconds};
    }

    HQuendelvis h = nullptr;
    std::atomic<int> images{0};
    std::atomic<bool> probeFromCallback{false};
    std::atomic<bool> probed{false};
    std::atomic<HRESULT> callbackRotate{0}, callbackFrameRate{0};
};

// ---------------------------------------------------------------------------------------------
// Round trips and refused values on a stopped camera

struct RoundTrip {
    unsigned code;
    const char* name;
    int initial;   // value after open
    int good;      // an accepted new value
    int readBack;  // what the getter then reads
    bool unchangedIsFalse;  // setting the same value again gives S_FALSE (else S_OK)
    std::vector<int> refused;  // values that give E_INVALIDARG
};

TEST_F(Options, RoundTripsUnchangedAndOutOfRange)
{
    const RoundTrip cases[] = {
        {OPTION_NOFRAME_TIMEOUT, "NOFRAME_TIMEOUT", 0, 500, 500, true, {2, 499, -1}},
        {OPTION_THREAD_PRIORITY, "THREAD_PRIORITY", 1, 3, 3, true, {-1, 4}},
        {OPTION_FRAMERATE, "FRAMERATE", 0, 63, 63, false, {64, -1}},
        {OPTION_FRONTEND_DEQUE_LENGTH, "FRONTEND_DEQUE_LENGTH", 4, 1024, 1024, true, {1, 1025}},
        {OPTION_CALLBACK_THREAD, "CALLBACK_THREAD", 0, 7, 1, true, {}},
        {OPTION_MULTITHREAD, "MULTITHREAD", 1, 0, 0, true, {}},
        {OPTION_UPSIDE_DOWN, "UPSIDE_DOWN", 1, 0, 0, true, {}},
        {OPTION_RAW, "RAW", 0, 1, 1, true, {}},
        {OPTION_RGB, "RGB", 0, 2, 2, true, {-1, 6}},
        {OPTION_BYTEORDER, "BYTEORDER", 1, 0, 0, true, {}},
        {OPTION_BITDEPTH, "BITDEPTH", 0, 1, 1, true, {}},
        {OPTION_PIXEL_FORMAT, "PIXEL_FORMAT", 2, 0, 0, true, {}},
        {OPTION_BINNING, "BINNING", 1, 0x182, 0x82, true, {0, 0x09, 0x22, 0x0F}},
        {OPTION_ROTATE, "ROTATE", 0, 270, 270, false, {45, -90, 360}},
        {OPTION_AUTOEXP_THRESHOLD, "AUTOEXP_THRESHOLD", -1, 15, 15, false, {1, 16}},
        {OPTION_DEMOSAIC_VIDEO, "DEMOSAIC_VIDEO", -1, 4, 4, true, {5}},
        {OPTION_DYNAMIC_DEFECT, "DYNAMIC_DEFECT", -1, 0x000A0000, 0x000A0000, false, {0x00090000, 0x00650000, 0x000A0065}},
        {OPTION_DDR_DEPTH, "DDR_DEPTH", 0, 1, 1, true, {-2, 2}},
        {OPTION_COLORMATIX, "COLORMATIX", 1, 0, 0, true, {}},
        {OPTION_WBGAIN, "WBGAIN", 1, 0, 0, true, {}},
        {OPTION_SHARPENING, "SHARPENING", -1, 100, 2 << 16 | 100, false, {501, 11 << 16 | 100}},
        // The no-frame timeout above set the device's no-packet timeout as well.
        {OPTION_NOPACKET_TIMEOUT, "NOPACKET_TIMEOUT", 500, 700, 700, true, {499, -1}},
    };
    for (const RoundTrip& t : cases) {
        SCOPED_TRACE(t.name);
        if (t.initial != -1) {
            EXPECT_EQ(value(t.code), t.initial);
        }
        const HRESULT first = put(t.code, t.good);
        // DDR_DEPTH stores the value but tells a stopped camera S_FALSE.
        EXPECT_EQ(first, t.code == OPTION_DDR_DEPTH ? S_FALSE : S_OK);
        EXPECT_EQ(value(t.code), t.readBack);
        EXPECT_EQ(put(t.code, t.good), t.unchangedIsFalse ? S_FALSE : S_OK);
        for (int bad : t.refused)
            EXPECT_EQ(put(t.code, bad), E_INVALIDARG) << "value " << bad;
        EXPECT_EQ(value(t.code), t.readBack) << "a refused value changed the option";
        EXPECT_EQ(get(t.code, nullptr), E_POINTER);
    }
}

TEST_F(Options, BinningFactorOneDropsTheModeAndTheRawModeGatesMode0x40)
{
    EXPECT_EQ(put(OPTION_BINNING, 0x21), S_FALSE);  // factor 1 keeps no mode: same as stored 1
    EXPECT_EQ(put(OPTION_BINNING, 0x42), E_NOTIMPL);
    EXPECT_EQ(value(OPTION_BINNING), 1);
    ASSERT_EQ(put(OPTION_RAW, 1), S_OK);
    EXPECT_EQ(put(OPTION_BINNING, 0x42), S_OK);
    EXPECT_EQ(value(OPTION_BINNING), 0x42);
    EXPECT_EQ(put(OPTION_BINNING, 0x11), S_OK);
    EXPECT_EQ(value(OPTION_BINNING), 1);
}

TEST_F(Options, BitDepthSelectsTheModelsFormats)
{
    ASSERT_EQ(put(OPTION_BITDEPTH, 1), S_OK);
    EXPECT_EQ(value(OPTION_PIXEL_FORMAT), 2);  // raw 12: the model's only high-depth format
    EXPECT_EQ(put(OPTION_BITDEPTH, 5), S_FALSE);
    ASSERT_EQ(put(OPTION_BITDEPTH, 0), S_OK);
    EXPECT_EQ(value(OPTION_PIXEL_FORMAT), 0);
    EXPECT_EQ(put(OPTION_PIXEL_FORMAT, 4), E_NOTIMPL);  // raw 16 is not offered
}

TEST_F(Options, RefusedCodesAndUnreadableOptions)
{
    int v = 0;
    // Output formats the model cannot give: 3 and 4 need a monochrome camera.
    EXPECT_EQ(put(OPTION_RGB, 3), E_NOTIMPL);
    EXPECT_EQ(put(OPTION_RGB, 4), E_NOTIMPL);
    // Not readable.
    EXPECT_EQ(get(OPTION_BACKEND_DEQUE_LENGTH, &v), E_INVALIDARG);
    EXPECT_EQ(get(OPTION_FLUSH, &v), E_INVALIDARG);
    EXPECT_EQ(get(OPTION_FACTORY, &v), E_NOTIMPL);
    EXPECT_EQ(get(OPTION_DEVICE_RESET, &v), E_NOTIMPL);
    // Read-only codes.
    EXPECT_EQ(put(OPTION_DEVICE_STATUS, 0), E_INVALIDARG);
    EXPECT_EQ(put(OPTION_UNDELIVERED_FRAMES, 0), E_INVALIDARG);
    EXPECT_EQ(put(OPTION_FRONTEND_DEQUE_CURRENT, 0), E_NOTIMPL);
    // Unlisted codes and indexed forms.
    EXPECT_EQ(put(0, 1), E_INVALIDARG);
    EXPECT_EQ(put(3, 1), E_INVALIDARG);
    EXPECT_EQ(put(0x05000000, 1), E_INVALIDARG);
    EXPECT_EQ(get(0x05000000, &v), E_INVALIDARG);
    EXPECT_EQ(put(0x2000, 1), E_INVALIDARG);
    // Capability gates come before the pointer test.
    EXPECT_EQ(get(OPTION_EVENT_HARDWARE | 5, nullptr), E_NOTIMPL);  // no hardware events on this model
    EXPECT_EQ(put(OPTION_HEARTBEAT, 100), E_NOTIMPL);
    EXPECT_EQ(get(OPTION_FOCUSPOS, nullptr), E_NOTIMPL);
    // The filter-wheel codes belong to filter wheels.
    EXPECT_EQ(put(OPTION_SLOT, 1), E_NOTIMPL);
    EXPECT_EQ(get(OPTION_POSITION, &v), E_NOTIMPL);
    // The back-end queue length is write-only but range-checked.
    EXPECT_EQ(put(OPTION_BACKEND_DEQUE_LENGTH, 1), E_INVALIDARG);
    EXPECT_EQ(put(OPTION_BACKEND_DEQUE_LENGTH, 1025), E_INVALIDARG);
    EXPECT_EQ(put(OPTION_BACKEND_DEQUE_LENGTH, 5), S_OK);
    EXPECT_EQ(put(OPTION_BACKEND_DEQUE_LENGTH, 5), S_FALSE);
}

TEST_F(Options, PipelineFlagsOfTheContext)
{
    EXPECT_EQ(put(OPTION_LINEAR, 1), S_OK);
    EXPECT_EQ(value(OPTION_LINEAR), 1);
    EXPECT_EQ(put(OPTION_LINEAR, 0), S_OK);
    EXPECT_EQ(value(OPTION_LINEAR), 0);
    EXPECT_EQ(put(OPTION_CURVE, 3), E_INVALIDARG);
    const int other = value(OPTION_CURVE) == 2 ? 1 : 2;
    const HRESULT curve = put(OPTION_CURVE, other);
    if (curve != E_NOTIMPL) {  // models without a tone-curve table refuse it
        EXPECT_EQ(curve, S_OK);
        EXPECT_EQ(value(OPTION_CURVE), other);
        EXPECT_EQ(put(OPTION_CURVE, other), S_FALSE);
        EXPECT_EQ(put(OPTION_CURVE, 0), S_OK);
        EXPECT_EQ(value(OPTION_CURVE), 0);
    }
    EXPECT_EQ(value(OPTION_DEFECT_PIXEL), 1);
    EXPECT_EQ(put(OPTION_DEFECT_PIXEL, 0), S_OK);
    EXPECT_EQ(value(OPTION_DEFECT_PIXEL), 0);
    EXPECT_EQ(put(OPTION_AUTOEXP_POLICY, 4), E_INVALIDARG);
    EXPECT_EQ(put(OPTION_AUTOEXP_POLICY, 3), S_OK);
    EXPECT_EQ(value(OPTION_AUTOEXP_POLICY), 3);
    EXPECT_EQ(put(OPTION_AUTOEXP_POLICY, 3), S_FALSE);
    // Both demosaic methods at once; the common getter reads them while they agree.
    EXPECT_EQ(put(OPTION_DEMOSAIC, 2), S_OK);
    EXPECT_EQ(value(OPTION_DEMOSAIC), 2);
    EXPECT_EQ(put(OPTION_DEMOSAIC, 2), S_FALSE);
    EXPECT_EQ(value(OPTION_DEMOSAIC_STILL), 2);
}

TEST_F(Options, DeviceRowsFollowTheModelsCapabilities)
{
    // The AsterA has no TEC, heater, light source, frame-rate control, sequencer, focus or
    // hardware trigger: each of these rows answers E_NOTIMPL, before the pointer test.
    const unsigned gated[] = {OPTION_TEC_VOLTAGE, OPTION_TEC_VOLTAGE_RANGE, OPTION_HEAT, OPTION_HEAT_MAX,
                              OPTION_LIGHTSOURCE, OPTION_LIGHTSOURCE_MAX, OPTION_PRECISE_FRAMERATE,
                              OPTION_BANDWIDTH, OPTION_GLOBAL_RESET_MODE, OPTION_SEQUENCER_ONOFF,
                              OPTION_SEQUENCER_EXPOTIME | 1, OPTION_SEQUENCER_EXPOGAIN, OPTION_AFMODE,
                              OPTION_HIGH_FULLWELL};
    for (unsigned code : gated) {
        EXPECT_EQ(get(code, nullptr), E_NOTIMPL) << code;
    }
    EXPECT_EQ(put(OPTION_GLOBAL_RESET_MODE, 1), E_NOTIMPL);
    EXPECT_EQ(put(OPTION_SEQUENCER_NUMBER, 2), E_NOTIMPL);
    EXPECT_EQ(put(OPTION_HIGH_FULLWELL, 1), E_NOTIMPL);
    // Counters of the camera.
    EXPECT_EQ(value(OPTION_UNDELIVERED_FRAMES), 0);
    EXPECT_EQ(value(OPTION_FRONTEND_DEQUE_CURRENT), 0);
    EXPECT_EQ(value(OPTION_BACKEND_DEQUE_CURRENT), 0);
    EXPECT_GE(value(OPTION_PACKET_COUNT), 0);
}

TEST_F(Options, TriggerOnAModelWithoutTriggerFlags)
{
    EXPECT_EQ(value(OPTION_TRIGGER), 0);
    EXPECT_EQ(put(OPTION_TRIGGER, 2), E_NOTIMPL);
    EXPECT_EQ(put(OPTION_TRIGGER, 3), E_NOTIMPL);  // no IO lines and no sequencer
    EXPECT_EQ(put(OPTION_TRIGGER, 4), E_INVALIDARG);
    EXPECT_EQ(put(OPTION_TRIGGER, 1), S_OK);
    EXPECT_EQ(value(OPTION_TRIGGER), 1);
    EXPECT_EQ(put(OPTION_TRIGGER, 1), S_FALSE);
    EXPECT_EQ(put(OPTION_TRIGGER, 0), S_OK);
}

// ---------------------------------------------------------------------------------------------
// A running camera

TEST_F(Options, StoppedOnlyOptionsAreRefusedWhileStartedAndAcceptedAfterStop)
{
    start();
    struct Case {
        unsigned code;
        int value;
    };
    const Case cases[] = {
        {OPTION_RAW, 1},           {OPTION_RGB, 2},           {OPTION_MULTITHREAD, 0},
        {OPTION_UPSIDE_DOWN, 0},   {OPTION_CALLBACK_THREAD, 1}, {OPTION_FRONTEND_DEQUE_LENGTH, 8},
        {OPTION_BACKEND_DEQUE_LENGTH, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        int before = -1;
        const bool readable = c.code != OPTION_BACKEND_DEQUE_LENGTH;
        if (readable)
            before = value(c.code);
        EXPECT_EQ(put(c.code, c.value), E_UNEXPECTED);
        if (readable) {
            EXPECT_EQ(value(c.code), before);
        }
    }
    uint32_t w = 0, ht = 0;
    pulledSize(&w, &ht);
    EXPECT_EQ(w, 720u);  // the camera still streams as before
    ASSERT_EQ(QV_FN(Quendelvis_Stop)(h), S_OK);
    for (const Case& c : cases)
        EXPECT_EQ(put(c.code, c.value), S_OK) << c.code;
}

TEST_F(Options, SizeChangingOptionsOnARunningCameraGiveTheDeliveredSize)
{
    // In this order on one running camera: a rotation that swaps the sides restarts the stream,
    // one that keeps them applies at once; binning 2 halves the frame; a bit-depth switch keeps
    // delivering at the same size.
    struct Step {
        unsigned option;
        int value;
        uint32_t width, height;
    } steps[] = {
        {OPTION_ROTATE, 90, 540, 720},   {OPTION_ROTATE, 270, 540, 720}, {OPTION_ROTATE, 0, 720, 540},
        {OPTION_BINNING, 2, 360, 270},   {OPTION_BINNING, 1, 720, 540},  {OPTION_BITDEPTH, 1, 720, 540},
        {OPTION_BITDEPTH, 0, 720, 540},
    };
    start();
    uint32_t w = 0, ht = 0;
    pulledSize(&w, &ht);
    EXPECT_EQ(w, 720u);
    EXPECT_EQ(ht, 540u);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "option " << s.option << " = " << s.value);
        ASSERT_EQ(put(s.option, s.value), S_OK);
        EXPECT_EQ(value(s.option), s.value);
        pulledSize(&w, &ht);
        EXPECT_EQ(w, s.width);
        EXPECT_EQ(ht, s.height);
    }
}

TEST_F(Options, FrameRateLimitThinsDelivery)
{
    // The limit is a promise in wall time, whatever the camera's pace: at most `limit` frames a
    // second (with a slot's rounding and a frame at either edge of the window). The windows are
    // counted in the camera's own frames, so a slow (busy or checked) build only makes them longer.
    start();
    uint32_t w = 0, ht = 0;
    pulledSize(&w, &ht);
    for (int limit : {4, 1}) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        ASSERT_EQ(put(OPTION_FRAMERATE, limit), S_OK);
        EXPECT_EQ(value(OPTION_FRAMERATE), limit);
        // At least three of the limit's periods: a frame admitted at the switch may fall just
        // before the window.
        const Window win = deliveredOver(24, 3.0 / limit);
        ASSERT_GE(win.grabbed, 24u) << "the camera made too few frames in " << win.seconds << " s";
        EXPECT_LE(win.delivered, limit * win.seconds * 1.1 + 2) << win.grabbed << " frames in " << win.seconds << " s";
        EXPECT_GE(win.delivered, 1);
        if (limit == 1) {
            // The camera makes more than a frame a second even on a busy machine: some are held.
            EXPECT_LT(win.delivered, static_cast<int>(win.grabbed)) << "nothing was held back";
        }
    }
    // Without a limit every frame the camera makes is delivered again, less those in flight at
    // the window's edges (the ready list of four and the one being processed).
    ASSERT_EQ(put(OPTION_FRAMERATE, 0), S_OK);
    const Window free = deliveredOver(24);
    ASSERT_GE(free.grabbed, 24u);
    EXPECT_GE(free.delivered, static_cast<int>(free.grabbed) - 6) << "in " << free.seconds << " s";
}

TEST_F(Options, SoftwareTriggerOnARunningCameraHoldsFramesUntilTriggered)
{
    start();
    uint32_t w = 0, ht = 0;
    pulledSize(&w, &ht);
    ASSERT_EQ(put(OPTION_TRIGGER, 1), S_OK);
    EXPECT_EQ(value(OPTION_TRIGGER), 1);
    // Frames already in flight may still arrive (late on a busy machine): wait for a quiet spell.
    // After that the camera makes nothing without a trigger.
    for (int i = 0; i < 20; ++i) {
        const unsigned before = grabbed();
        if (deliveredWithin(std::chrono::milliseconds(500)) == 0 && grabbed() == before)
            break;
    }
    const unsigned held = grabbed();
    EXPECT_EQ(deliveredWithin(std::chrono::milliseconds(500)), 0);
    EXPECT_EQ(grabbed(), held) << "a frame was made without a trigger";
    ASSERT_EQ(QV_FN(Quendelvis_Trigger)(h, 1), S_OK);
    pulledSize(&w, &ht, 0);
    EXPECT_EQ(w, 720u);
    ASSERT_EQ(put(OPTION_TRIGGER, 0), S_OK);
    pulledSize(&w, &ht);
    EXPECT_EQ(w, 720u);
}

TEST_F(Options, RestartOptionsAreRefusedOnTheCamerasOwnThread)
{
    start();
    ASSERT_EQ(put(OPTION_FRAMERATE, 30), S_OK);
    probeFromCallback = true;
    uint32_t w = 0, ht = 0;
    for (int i = 0; i < 100 && !probed; ++i)
        pulledSize(&w, &ht, 0);
    ASSERT_TRUE(probed.load());
    EXPECT_EQ(callbackRotate.load(), RPC_E_WRONG_THREAD);
    EXPECT_EQ(callbackFrameRate.load(), S_OK);
    EXPECT_EQ(value(OPTION_ROTATE), 0);
    EXPECT_EQ(value(OPTION_FRAMERATE), 0);
}

}  // namespace
