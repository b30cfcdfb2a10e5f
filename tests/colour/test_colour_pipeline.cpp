// The colour stages inside the frame drivers: a flat raw frame through the default pipeline,
// white balance tables, once white and black balance, output geometry, tables swapped whole
// while frames run, and the exported DllAwbOnce.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sdk/pipeline/pl_colour.h"
#include "sdk/pipeline/pl_stages.h"
#include "tests/pipeline/pl_fixture.h"

namespace {

// Sends flat synthetic frames through the frame drivers and compares the delivered pixels with
// values worked out by hand. A typical test builds a context with Colour(), changes a setting,
// rebuilds the table that depends on it, lays out a raw frame with BayerFlat(), runs the driver
// and checks the picture with AllPixels(). Settings alone do not refresh the tables, so the
// rebuild has to come before the frame. Other tests call a single stage or table lookup directly,
// or the function exported by the built library.
PlPtr Colour(const ModelRecord& m, int w, int h, const double* matrix = nullptr)
{
    PlCreateParams p = MakeParams(&m, w, h);
    if (matrix)
        for (int i = 0; i < 9; ++i)
            p.colorMatrix[i] = matrix[i];
    p.multiThread = 1;
    return PlPtr(PL_New(&p));
}

// A raw Bayer frame whose red, green and blue sites hold r, g, b for the context's pattern.
std::vector<uint8_t> BayerFlat(const PlContext* c, int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    // The layout is read from the context, so the pattern and byte order must be set before this
    // is called; a frame made earlier would have its colours on the wrong sites.
    std::vector<uint8_t> raw(static_cast<size_t>(w) * h);
    const int ri = c->bgrOrder ? 2 : 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The table is indexed by column parity first, then row parity, and gives the
            // channel's place in the output pixel: 1 is green, while red is 2 in blue-green-red
            // order and 0 otherwise.
            const int idx = c->bayerChannels[c->bayerPattern][x & 1][y & 1];
            raw[static_cast<size_t>(y) * w + x] = idx == 1 ? g : (idx == ri ? r : b);
        }
    return raw;
}

// Checks every pixel of an 8-bit BGR output.
::testing::AssertionResult AllPixels(const std::vector<uint8_t>& out, int w, int h, int b, int g, int r)
{
    // Rows are stepped by the padded pitch, but padding bytes are not compared. For a rotated
    // picture the caller passes the swapped width and height.
    const size_t pitch = PL_Stride8(w, 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = out.data() + pitch * y + 3 * x;
            if (p[0] != b || p[1] != g || p[2] != r)
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") = " << int(p[0]) << ", "
                                                     << int(p[1]) << ", " << int(p[2]);
        }
    return ::testing::AssertionSuccess();
}

TEST(ColourPipeline, FlatRawThroughTheDefaultPipeline)
{
    ModelRecord m = MakeModel(0);
    const int w = 32, h = 24;
    // All four mosaic layouts must give the same flat picture; a wrong site table would swap
    // colours as soon as red differs from the rest.
    for (uint8_t pattern = 0; pattern < 4; ++pattern) {
        PlPtr c = Colour(m, w, h);
        c->bayerPattern = pattern;
        PL_SetByteOrder8(c.get(), true);
        std::vector<uint8_t> out(PL_Stride8(w, 3) * h);
        auto raw = BayerFlat(c.get(), w, h, 100, 100, 100);
        PL_ProcessVideo8(c.get(), raw.data(), out.data(), nullptr, 1, false);
        EXPECT_TRUE(AllPixels(out, w, h, 100, 100, 100)) << int(pattern);

        // White balance doubles red: red sites of 50 come out at 100.
        c->wbGain[0] = 512;
        PL_UpdateWbGain8(c.get());
        // The stage is switched on by the update because a gain has left 256.
        EXPECT_EQ(c->wbGainEnable, 1);
        raw = BayerFlat(c.get(), w, h, 50, 100, 100);
        PL_ProcessVideo8(c.get(), raw.data(), out.data(), nullptr, 1, false);
        EXPECT_TRUE(AllPixels(out, w, h, 100, 100, 100)) << int(pattern);

        // Gamma 50: every channel through the tone table.
        c->settings.gamma = 50;
        PL_RebuildToneLut8(c.get());
        raw = BayerFlat(c.get(), w, h, 50, 100, 100);
        PL_ProcessVideo8(c.get(), raw.data(), out.data(), nullptr, 1, false);
        EXPECT_TRUE(AllPixels(out, w, h, 159, 159, 159)) << int(pattern);  // 255 (100/255)^0.5
    }
}

TEST(ColourPipeline, ModelMatrixAndLevelsInBands)
{
    ModelRecord m = MakeModel(0);
    const int w = 40, h = 30;
    // The rows are in red, green, blue order: red 100 becomes 125, blue becomes 50, and green
    // passes unchanged to the levels, where 100 * 255 / 200 = 127.5 is cut to 127.
    const double matrix[9] = {1.25, 0, 0, 0, 1, 0, 0, 0, 0.5};
    // The same numbers are expected with one processor and with eight, so splitting the frame into
    // bands must not change a pixel.
    for (uint32_t processors : {1u, 8u}) {
        PlPtr c = Colour(m, w, h, matrix);
        if (processors > 1)
            PL_StartWith(c.get(), processors);
        EXPECT_EQ(c->matrixEnabled, 1);
        c->settings.levelLow[1] = 0;
        c->settings.levelHigh[1] = 200;  // green: 100 -> 127
        PL_BuildLevelLut8(c.get());
        std::vector<uint8_t> out(PL_Stride8(w, 3) * h);
        auto raw = BayerFlat(c.get(), w, h, 100, 100, 100);
        PL_ProcessVideo8(c.get(), raw.data(), out.data(), nullptr, 1, false);
        EXPECT_TRUE(AllPixels(out, w, h, 50, 127, 125)) << processors;
    }
}

TEST(ColourPipeline, OnceWhiteAndBlackBalanceOnRaw)
{
    ModelRecord m = MakeModel(0);
    const int w = 16, h = 12;
    PlPtr c = Colour(m, w, h);
    struct Seen {
        int temp = 0, tint = 0, calls = 0;
        uint16_t black[3] = {};
        int blackCalls = 0;
    } seen;
    // The callbacks are lambdas without captures, so this pointer is their only way to the record.
    // It has to be set before a frame runs.
    c->callbacks.user = &seen;
    c->callbacks.tempTint = [](int32_t t, int32_t n, void* u, PlContext*) {
        auto* s = static_cast<Seen*>(u);
        s->temp = t;
        s->tint = n;
        ++s->calls;
    };
    c->callbacks.blackLevels = [](const uint16_t l[3], void* u) {
        auto* s = static_cast<Seen*>(u);
        std::copy(l, l + 3, s->black);
        ++s->blackCalls;
    };
    c->abbRectPx = {0, 0, w, h};
    // The request works once: the driver serves it on the next frame and resets it to 0, so later
    // frames do not measure again.
    c->bbOnceRequest = 1;
    std::vector<uint8_t> out(PL_Stride8(w, 3) * h);
    auto raw = BayerFlat(c.get(), w, h, 10, 20, 30);
    PL_ProcessVideo8(c.get(), raw.data(), out.data(), nullptr, 1, false);
    EXPECT_EQ(c->bbOnceRequest, 0);
    EXPECT_EQ(seen.blackCalls, 1);
    // The levels arrive in red, green, blue order and, the frame being flat, equal the site
    // values.
    EXPECT_EQ(seen.black[0], 10);
    EXPECT_EQ(seen.black[1], 20);
    EXPECT_EQ(seen.black[2], 30);
    // The offsets are subtracted from then on: the frame comes out black.
    EXPECT_TRUE(AllPixels(out, w, h, 0, 0, 0));

    // Without this reset the offsets 10, 20 and 30 would still be subtracted, and the white
    // balance would measure 40, 80 and 70 in place of 50, 100 and 100.
    c->settings.blackLevels[0] = c->settings.blackLevels[1] = c->settings.blackLevels[2] = 0;
    c->awbRectPx = {0, 0, w, h};
    c->wbOnceRequest = 1;
    raw = BayerFlat(c.get(), w, h, 50, 100, 100);
    PL_ProcessVideo8(c.get(), raw.data(), out.data(), nullptr, 1, false);
    EXPECT_EQ(c->wbOnceRequest, 0);
    EXPECT_EQ(seen.calls, 1);
    // The callback must report the same temperature that the stage stored in the settings.
    EXPECT_EQ(seen.temp, c->settings.wbTemp);
    EXPECT_NE(c->wbGain[0], 256);
    // The next frame is balanced (the drivers work on the raw frame in place: a fresh one).
    raw = BayerFlat(c.get(), w, h, 50, 100, 100);
    PL_ProcessVideo8(c.get(), raw.data(), out.data(), nullptr, 1, false);
    const size_t mid = PL_Stride8(w, 3) * (h / 2) + 3 * (w / 2);
    // Offsets 2 and 1 are red and green of the middle pixel; the raw values 50 and 100 must now
    // come out equal.
    EXPECT_EQ(out[mid + 2], out[mid + 1]);
}

TEST(ColourPipeline, OnCameraWhiteBalanceHookAndMonoBlackBalance)
{
    ModelRecord m = MakeModel(FLAG_ISP);
    PlPtr c = Colour(m, 16, 16);
    // The hook ignores its user pointer and captures nothing, so it writes to statics. They
    // outlive one run of the test, which is why the count is set to zero first.
    static int32_t got[3];
    static int calls;
    calls = 0;
    c->callbacks.ispWbGains = [](const void* data, void*) {
        std::copy(static_cast<const int32_t*>(data), static_cast<const int32_t*>(data) + 3, got);
        ++calls;
    };
    c->wbGain[0] = 512;
    c->wbGain[1] = c->wbGain[2] = 256;
    PL_UpdateWbGain8(c.get());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got[0], 512);
    EXPECT_EQ(got[1], 256);
    EXPECT_EQ(c->wbGainEnable, 1);
    c->wbGain[0] = 256;
    PL_UpdateWbGain8(c.get());
    // Going back to neutral still calls the hook, although the stage itself is now switched off.
    // Without that call the camera side would keep the doubled red.
    EXPECT_EQ(got[0], 256);
    EXPECT_EQ(c->wbGainEnable, 0);

    // Monochrome black balance: the mean of the rectangle, truncated, into all three levels.
    ModelRecord mono = MakeModel(FLAG_MONO);
    PlCreateParams p = MakeParams(&mono, 8, 4);
    PlPtr cm(PL_New(&p));
    std::vector<uint8_t> raw(8 * 4, 10);
    raw[0] = 13;  // 32 samples summing to 323: mean 10.09
    cm->abbRectPx = {0, 0, 8, 4};
    // The stage is called directly here, without a driver; the last argument selects the
    // single-channel path.
    plstage::BlackBalanceOnce<uint8_t>(cm.get(), raw.data(), 8, 4, true);
    EXPECT_EQ(cm->settings.blackLevels[0], 10);
    EXPECT_EQ(cm->settings.blackLevels[2], 10);

    // Colour black balance on an on-camera processing model: the frame's trailer holds a
    // counter and a sequence number where black sums would be, so the levels come from the
    // pixels, never from the trailer.
    PlPtr ci = Colour(m, 16, 16);
    ci->ispAbb = 1;
    std::vector<uint8_t> frame = BayerFlat(ci.get(), 16, 16, 20, 30, 40);
    // Levels taken from the trailer would come from 0xEE bytes and could not match the 20, 30 and
    // 40 of the pixels.
    frame.resize(16 * 16 + 60, 0xEE);  // a 60-byte trailer of anything
    ci->abbRectPx = {0, 0, 16, 16};
    plstage::BlackBalanceOnce<uint8_t>(ci.get(), frame.data(), 16, 16, false);
    EXPECT_EQ(ci->settings.blackLevels[0], 20);
    EXPECT_EQ(ci->settings.blackLevels[1], 30);
    EXPECT_EQ(ci->settings.blackLevels[2], 40);
}

TEST(ColourPipeline, MirrorNegativeAndRotationOnTheDeliveredFrame)
{
    ModelRecord m = MakeModel(0);
    const int w = 6, h = 4;
    PlPtr c = Colour(m, w, h);
    c->settings.plFlags |= PLF_NEGATIVE | PLF_ROTATE90;
    // The delivered buffer holds the rotated frame (4 x 6 pixels, pitch 12).
    std::vector<uint8_t> out(std::max(PL_Stride8(w, 3) * h, PL_Stride8(h, 3) * w), 0);
    auto raw = BayerFlat(c.get(), w, h, 100, 100, 100);
    PL_ProcessVideo8(c.get(), raw.data(), out.data(), nullptr, 1, false);
    // The negative of 100 is 255 - 100 = 155. Width and height are swapped in the call because the
    // delivered picture is 4 wide and 6 high.
    EXPECT_TRUE(AllPixels(out, h, w, 155, 155, 155));
    // A rotation cannot be done row by row in place, so it has to have used the side buffer.
    EXPECT_FALSE(PL_ColourStateOf(c.get())->rotateBuf.empty());
}

TEST(ColourPipeline, TablesAreSwappedWholeWhileFramesRun)
{
    ModelRecord m = MakeModel(0);
    const int w = 64, h = 64;
    PlPtr c = Colour(m, w, h);
    PL_StartWith(c.get(), 8);
    std::atomic<bool> stop{false};
    // Gamma 100 or 50: each frame must be all 100 or all 159, bands alike.
    std::thread setter([&] {
        for (int i = 0; !stop.load(); ++i) {
            PL_ColourStateOf(c.get());
            // The published set is copied, the copy is changed, and only the finished copy is
            // stored. Writing into the published set would let one band read the old curve and
            // another the new one.
            auto set = std::make_shared<PlToneSet>(*PL_ColourStateOf(c.get())->tones.load());
            // Cleared for the straight gamma 100 curve as well, so the swaps differ in the table's
            // contents and not in this flag.
            set->toneIdentity = false;
            CalcToneCurveLut8(set->tone8.data(), 8, 0, 0, (i & 1) ? 50 : 100, nullptr);
            PL_ColourStateOf(c.get())->tones.store(std::move(set));
        }
    });
    c->settings.gamma = 50;  // the dispatch runs the tone table
    auto raw = BayerFlat(c.get(), w, h, 100, 100, 100);
    std::vector<uint8_t> out(PL_Stride8(w, 3) * h);
    int mixed = 0;
    for (int f = 0; f < 200; ++f) {
        PL_ProcessVideo8(c.get(), raw.data(), out.data(), nullptr, 1, false);
        const uint8_t first = out[0];
        // Each byte is held against the first. Either curve alone gives a uniform frame, so a
        // single differing byte means that two tables met in one frame.
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] != first) {
                ++mixed;
                break;
            }
    }
    stop = true;
    // The thread uses the context, so it must have ended before the test returns and the context
    // is released.
    setter.join();
    EXPECT_EQ(mixed, 0);
}

TEST(ColourPipeline, SixteenBitFlatFrameWithGammaAndNegative)
{
    ModelRecord m = MakeModel(FLAG_RAW12);
    uint8_t depth[12] = {0, 0, 1};
    const int w = 24, h = 16;
    PlCreateParams p = MakeParams(&m, w, h);
    p.bitDepth = depth;
    p.outputFormat = 1;  // 16-bit samples delivered
    PlPtr c(PL_New16(&p));
    // The numbers below assume a full scale of 4095, so a different depth ends the test here.
    ASSERT_EQ(c->outBits, 12);
    c->settings.gamma = 50;
    PL_RebuildToneLut16(c.get());
    std::vector<uint16_t> raw(static_cast<size_t>(w) * h, 1000);
    std::vector<uint16_t> out(PL_Stride16(w, c->bytesPerPixel) * h, 0);
    PL_ProcessVideo16(c.get(), raw.data(), nullptr, out.data(), nullptr, 1, false);
    // The square root curve takes 1000 to 2023.6, which the cast truncates to 2023.
    const uint16_t want = static_cast<uint16_t>(4095 * std::pow(1000.0 / 4095, 0.5));
    EXPECT_EQ(out[0], want);
    // The third sample of the last row's first pixel, so the far end of the frame and another
    // channel are covered too. The stride counts 16-bit samples, not bytes.
    EXPECT_EQ(out[PL_Stride16(w, c->bytesPerPixel) * (h - 1) + 2], want);
    // Negative at 12 bits.
    c->settings.plFlags |= PLF_NEGATIVE;
    // The driver may have changed the raw samples in place, so they are refilled before the second
    // run.
    std::fill(raw.begin(), raw.end(), 1000);
    PL_ProcessVideo16(c.get(), raw.data(), nullptr, out.data(), nullptr, 1, false);
    // The inversion comes after the tone curve: 4095 - 2023 = 2072. Inverting first would send
    // 3095 through the curve and give about 3560.
    EXPECT_EQ(out[1], 4095 - want);
}

TEST(ColourPipeline, ToneMapSelection)
{
    ModelRecord m = MakeModel(0);
    PlPtr c = Colour(m, 16, 16);
    c->settings.plFlags &= ~(PLF_TONEMAP1 | PLF_TONEMAP2);
    // With neither flag set there is no table, and null tells the caller so.
    EXPECT_EQ(PL_ToneMapTable(c.get(), 8), nullptr);
    c->settings.plFlags |= PLF_TONEMAP1;
    EXPECT_EQ(PL_ToneMapTable(c.get(), 8), PL_FixedCurve8());
    c->settings.plFlags = (c->settings.plFlags & ~PLF_TONEMAP1) | PLF_TONEMAP2;
    auto* computed = static_cast<const uint8_t*>(PL_ToneMapTable(c.get(), 8));
    ASSERT_NE(computed, nullptr);
    EXPECT_EQ(computed[64], 134);
    uint8_t user[256] = {};
    c->curveTables = user;
    // With the second flag still set, a table supplied by the user wins over the computed one.
    // Only the address is compared, so its zero contents do not matter.
    EXPECT_EQ(PL_ToneMapTable(c.get(), 8), user);

    ModelRecord m16 = MakeModel(FLAG_RAW12);
    uint8_t depth[12] = {0, 0, 1};
    PlCreateParams p = MakeParams(&m16, 16, 16);
    p.bitDepth = depth;
    PlPtr c16(PL_New16(&p));
    c16->settings.plFlags |= PLF_TONEMAP1;
    EXPECT_EQ(PL_ToneMapTable(c16.get(), 12), PL_FixedCurve16(12));
    // 12 bits has a fixed curve of its own, while 11 bits gets the 16-bit one.
    EXPECT_EQ(PL_ToneMapTable(c16.get(), 11), PL_FixedCurve16(16));
    c16->settings.plFlags = PLF_TONEMAP2;
    auto* t12 = static_cast<const uint16_t*>(PL_ToneMapTable(c16.get(), 12));
    ASSERT_NE(t12, nullptr);
    // The computed curve must keep full scale at full scale, or white would turn grey.
    EXPECT_EQ(t12[4095], 4095);
}

TEST(ColourPipeline, ExportedAwbOnce)
{
    const char* dir = std::getenv("QV_BIN_DIR");
    ASSERT_NE(dir, nullptr);
    // Loaded at run time so that the call goes through the exported name; a symbol dropped from
    // the library's exports fails at the lookup below.
    void* lib = dlopen((std::string(dir) + "/libquendelvis.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using Fn = int (*)(void*, int, int, int, int, int, int, int);
    auto fn = reinterpret_cast<Fn>(dlsym(lib, "DllAwbOnce"));
    ASSERT_NE(fn, nullptr);
    // Two pixels take 6 bytes, and each row is padded to 8.
    std::vector<uint8_t> img(8 * 2, 0);  // 2 x 2, stride 8
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            img[y * 8 + x * 3] = 50;
            img[y * 8 + x * 3 + 1] = 100;
            img[y * 8 + x * 3 + 2] = 100;
        }
    EXPECT_EQ(fn(nullptr, 2, 2, 0, 0, 2, 2, 8), 1);
    // A stride of 4 cannot hold a 6-byte row, and 24 is refused as well, as is the null image
    // above. Each refusal returns 1.
    EXPECT_EQ(fn(img.data(), 2, 2, 0, 0, 2, 2, 4), 1);
    EXPECT_EQ(fn(img.data(), 2, 2, 0, 0, 2, 2, 24), 1);
    // The refused calls must not have touched the picture.
    EXPECT_EQ(img[0], 50);
    EXPECT_EQ(fn(img.data(), 2, 2, 0, 0, 2, 2, 8), 0);
    // The picture is balanced in place: blue rises from 50 to the 100 of the other two channels,
    // and green stays put.
    EXPECT_EQ(img[0], 100);
    EXPECT_EQ(img[1], 100);
    // Blue of the second pixel in the second row, which shows that the stride was followed.
    EXPECT_EQ(img[8 + 3], 100);
    // The function pointer leads into the library, so unloading comes after the last call.
    dlclose(lib);
}

}  // namespace
