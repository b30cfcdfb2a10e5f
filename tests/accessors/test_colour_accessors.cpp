// The colour, tone and display accessors through the exported functions of libquendelvis.so on
// an emulated AsterA: set/get round trips and refused values, their effect on pulled frames
// (negative, mirror, grey saturation, true colours of the scene's bars) and white balance once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/exports/library.h"

namespace {

struct Events {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<unsigned> codes;
    static void callback(unsigned code, void* ctx)
    {
        auto* self = static_cast<Events*>(ctx);
        {
            std::lock_guard<std::mutex> g(self->mu);
            self->codes.push_back(code);
        }
        self->cv.notify_all();
    }
    // Generous: only a broken camera runs into the limit.
    bool waitFor(unsigned code, int ms = 10000)
    {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::milliseconds(ms),
                           [&] { return std::count(codes.begin(), codes.end(), code) > 0; });
    }
};

// A packed bottom-up 24-bit frame (blue, green, red).
struct Frame {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> data;
    const uint8_t* px(uint32_t x, uint32_t y) const { return data.data() + (size_t{y} * width + x) * 3; }
};

class ColourAccessors : public ::testing::Test {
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
    void start() { ASSERT_EQ(QV_FN(Quendelvis_StartPullModeWithCallback)(h, &Events::callback, &events), S_OK); }
    // The next frame processed after everything already queued: the queue holds at most the
    // back buffers, so a few pulls pass the frames that were processed before a change.
    Frame pullFresh(int skip = 4)
    {
        Frame f;
        for (int i = 0; i <= skip; ++i) {
            FrameInfoV3 info{};
            f.data.assign(size_t{2048} * 2048 * 3, 0);
            HRESULT hr = E_FAIL;
            for (int tries = 0; tries < 2000 && hr != S_OK; ++tries) {
                hr = QV_FN(Quendelvis_PullImageV3)(h, f.data.data(), 0, 24, -1, &info);
                if (hr != S_OK)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_EQ(hr, S_OK) << "no frame";
            f.width = info.width;
            f.height = info.height;
        }
        f.data.resize(size_t{f.width} * f.height * 3);
        return f;
    }
    HQuendelvis h = nullptr;
    Events events;
};

// ---------------------------------------------------------------------------------------------
// Round trips and refused values

struct IntCase {
    const char* name;
    HRESULT (*put)(HQuendelvis, int);
    HRESULT (*get)(HQuendelvis, int*);
    int initial, good, low, high;  // initial value, an accepted value, the nearest refused ones
};

TEST_F(ColourAccessors, IntegerSettingsRoundTripAndRefuseOutOfRange)
{
    const IntCase cases[] = {
        {"Hue", QV_FN(Quendelvis_put_Hue), QV_FN(Quendelvis_get_Hue), 0, -180, -181, 181},
        {"Saturation", QV_FN(Quendelvis_put_Saturation), QV_FN(Quendelvis_get_Saturation), 128, 0, -1, 256},
        {"Brightness", QV_FN(Quendelvis_put_Brightness), QV_FN(Quendelvis_get_Brightness), 0, -64, -65, 65},
        {"Contrast", QV_FN(Quendelvis_put_Contrast), QV_FN(Quendelvis_get_Contrast), 0, 100, -101, 101},
        {"Gamma", QV_FN(Quendelvis_put_Gamma), QV_FN(Quendelvis_get_Gamma), 100, 20, 19, 181},
    };
    for (const IntCase& t : cases) {
        SCOPED_TRACE(t.name);
        int v = -999;
        ASSERT_EQ(t.get(h, &v), S_OK);
        EXPECT_EQ(v, t.initial);
        EXPECT_EQ(t.put(h, t.good), S_OK);
        ASSERT_EQ(t.get(h, &v), S_OK);
        EXPECT_EQ(v, t.good);
        EXPECT_EQ(t.put(h, t.good), S_OK);  // unchanged: accepted, nothing rebuilt
        EXPECT_EQ(t.put(h, t.low), E_INVALIDARG);
        EXPECT_EQ(t.put(h, t.high), E_INVALIDARG);
        ASSERT_EQ(t.get(h, &v), S_OK);
        EXPECT_EQ(v, t.good) << "a refused value changed the setting";
        EXPECT_EQ(t.get(h, nullptr), E_POINTER);
        EXPECT_EQ(t.put(h, t.initial), S_OK);
    }
    // Hue, saturation and brightness are set together: each keeps the other two.
    ASSERT_EQ(QV_FN(Quendelvis_put_Hue)(h, 30), S_OK);
    ASSERT_EQ(QV_FN(Quendelvis_put_Saturation)(h, 200), S_OK);
    ASSERT_EQ(QV_FN(Quendelvis_put_Brightness)(h, 10), S_OK);
    int hue = 0, sat = 0, bri = 0;
    QV_FN(Quendelvis_get_Hue)(h, &hue);
    QV_FN(Quendelvis_get_Saturation)(h, &sat);
    QV_FN(Quendelvis_get_Brightness)(h, &bri);
    EXPECT_EQ(hue, 30);
    EXPECT_EQ(sat, 200);
    EXPECT_EQ(bri, 10);
}

TEST_F(ColourAccessors, FlagSettingsRoundTrip)
{
    struct FlagCase {
        const char* name;
        HRESULT (*put)(HQuendelvis, int);
        HRESULT (*get)(HQuendelvis, int*);
    };
    const FlagCase cases[] = {
        {"HFlip", QV_FN(Quendelvis_put_HFlip), QV_FN(Quendelvis_get_HFlip)},
        {"VFlip", QV_FN(Quendelvis_put_VFlip), QV_FN(Quendelvis_get_VFlip)},
        {"Negative", QV_FN(Quendelvis_put_Negative), QV_FN(Quendelvis_get_Negative)},
        {"Chrome", QV_FN(Quendelvis_put_Chrome), QV_FN(Quendelvis_get_Chrome)},
    };
    for (const FlagCase& t : cases) {
        SCOPED_TRACE(t.name);
        int v = -1;
        ASSERT_EQ(t.get(h, &v), S_OK);
        EXPECT_EQ(v, 0);
        EXPECT_EQ(t.put(h, 7), S_OK);  // any non-zero flag reads back as 1
        ASSERT_EQ(t.get(h, &v), S_OK);
        EXPECT_EQ(v, 1);
        EXPECT_EQ(t.put(h, 0), S_OK);
        ASSERT_EQ(t.get(h, &v), S_OK);
        EXPECT_EQ(v, 0);
        EXPECT_EQ(t.get(h, nullptr), E_POINTER);
    }
    // The two flips are separate bits of one setting.
    ASSERT_EQ(QV_FN(Quendelvis_put_HFlip)(h, 1), S_OK);
    ASSERT_EQ(QV_FN(Quendelvis_put_VFlip)(h, 1), S_OK);
    ASSERT_EQ(QV_FN(Quendelvis_put_HFlip)(h, 0), S_OK);
    int hf = -1, vf = -1;
    QV_FN(Quendelvis_get_HFlip)(h, &hf);
    QV_FN(Quendelvis_get_VFlip)(h, &vf);
    EXPECT_EQ(hf, 0);
    EXPECT_EQ(vf, 1);
}

TEST_F(ColourAccessors, WhiteBalanceLevelsAndBlackBalance)
{
    // The camera opened without "wb=..." parameters: one of the two white-balance modes is in
    // force, and the other mode's accessors are refused.
    int temp = 0, tint = 0;
    const HRESULT tt = QV_FN(Quendelvis_get_TempTint)(h, &temp, &tint);
    int gains[3] = {};
    const HRESULT rgb = QV_FN(Quendelvis_get_WhiteBalanceGain)(h, gains);
    ASSERT_TRUE((tt == S_OK) != (rgb == S_OK)) << tt << " " << rgb;
    if (tt == S_OK) {
        EXPECT_EQ(temp, 6503);
        EXPECT_EQ(tint, 1000);
        EXPECT_EQ(QV_FN(Quendelvis_put_TempTint)(h, 5000, 1200), S_OK);
        QV_FN(Quendelvis_get_TempTint)(h, &temp, &tint);
        EXPECT_EQ(temp, 5000);
        EXPECT_EQ(tint, 1200);
        EXPECT_EQ(QV_FN(Quendelvis_put_TempTint)(h, 1999, 1000), E_INVALIDARG);
        EXPECT_EQ(QV_FN(Quendelvis_put_TempTint)(h, 15001, 1000), E_INVALIDARG);
        EXPECT_EQ(QV_FN(Quendelvis_put_TempTint)(h, 5000, 199), E_INVALIDARG);
        EXPECT_EQ(QV_FN(Quendelvis_put_TempTint)(h, 5000, 2501), E_INVALIDARG);
        QV_FN(Quendelvis_get_TempTint)(h, &temp, &tint);
        EXPECT_EQ(temp, 5000);
        EXPECT_EQ(tint, 1200);
        EXPECT_EQ(QV_FN(Quendelvis_get_TempTint)(h, nullptr, nullptr), E_POINTER);
        const int g[3] = {1, 2, 3};
        EXPECT_EQ(QV_FN(Quendelvis_put_WhiteBalanceGain)(h, g), E_NOTIMPL);
    } else {
        EXPECT_EQ(gains[0], 0);
        const int g[3] = {200, 0, -200};
        EXPECT_EQ(QV_FN(Quendelvis_put_WhiteBalanceGain)(h, g), S_OK);
        QV_FN(Quendelvis_get_WhiteBalanceGain)(h, gains);
        EXPECT_EQ(gains[0], 127);
        EXPECT_EQ(gains[1], 0);
        EXPECT_EQ(gains[2], -127);
        EXPECT_EQ(QV_FN(Quendelvis_put_TempTint)(h, 5000, 1000), E_NOTIMPL);
    }
    EXPECT_EQ(QV_FN(Quendelvis_put_WhiteBalanceGain)(h, nullptr), E_POINTER);

    // Level range: pairs with low >= high fall back to the full range.
    const unsigned short low[4] = {16, 0, 50, 0}, high[4] = {235, 255, 50, 255};
    EXPECT_EQ(QV_FN(Quendelvis_put_LevelRange)(h, low, high), S_OK);
    unsigned short lo[4] = {}, hi[4] = {};
    ASSERT_EQ(QV_FN(Quendelvis_get_LevelRange)(h, lo, hi), S_OK);
    EXPECT_EQ(lo[0], 16);
    EXPECT_EQ(hi[0], 235);
    EXPECT_EQ(lo[2], 0);
    EXPECT_EQ(hi[2], 255);
    EXPECT_EQ(QV_FN(Quendelvis_put_LevelRange)(h, nullptr, high), E_POINTER);

    // Black balance: 8-bit format limit 256.
    const unsigned short ok[3] = {256, 256, 256}, bad[3] = {257, 0, 0};
    EXPECT_EQ(QV_FN(Quendelvis_put_BlackBalance)(h, ok), S_OK);
    EXPECT_EQ(QV_FN(Quendelvis_put_BlackBalance)(h, bad), E_INVALIDARG);
    unsigned short levels[3] = {};
    ASSERT_EQ(QV_FN(Quendelvis_get_BlackBalance)(h, levels), S_OK);
    EXPECT_EQ(levels[0], 256);
    EXPECT_EQ(levels[2], 256);
    EXPECT_EQ(QV_FN(Quendelvis_put_BlackBalance)(h, nullptr), E_POINTER);
}

TEST_F(ColourAccessors, OnceRequestsNeedARunningCamera)
{
    auto tt = [](int, int, void*) {};
    auto bb = [](const unsigned short*, void*) {};
    EXPECT_EQ(QV_FN(Quendelvis_AwbOnce)(h, tt, nullptr), E_UNEXPECTED);
    EXPECT_EQ(QV_FN(Quendelvis_AbbOnce)(h, bb, nullptr), E_UNEXPECTED);
}

// ---------------------------------------------------------------------------------------------
// Effects on pulled frames

TEST_F(ColourAccessors, NegativeMirrorAndGreyChangePulledFrames)
{
    start();
    // The bars move 8 pixels a frame, so two frames never match pixel for pixel: the checks
    // compare what does not move (the row's range of colours, the marker's place).
    const Frame plain = pullFresh();
    ASSERT_GT(plain.width, 300u);
    const uint32_t y = plain.height / 6;  // a row of bars only, above the grey card

    // Negative: every sample v becomes 255 - v. The bars move between frames, so compare the
    // set of colours in a row: the negative row's colours are the plain row's colours inverted.
    ASSERT_EQ(QV_FN(Quendelvis_put_Negative)(h, 1), S_OK);
    const Frame neg = pullFresh();
    ASSERT_EQ(QV_FN(Quendelvis_put_Negative)(h, 0), S_OK);
    auto brightest = [](const Frame& f, uint32_t row) {
        int best = 0;
        for (uint32_t x = 0; x < f.width; ++x) {
            const uint8_t* p = f.px(x, row);
            best = std::max(best, p[0] + p[1] + p[2]);
        }
        return best;
    };
    auto darkest = [](const Frame& f, uint32_t row) {
        int best = 3 * 255;
        for (uint32_t x = 0; x < f.width; ++x) {
            const uint8_t* p = f.px(x, row);
            best = std::min(best, p[0] + p[1] + p[2]);
        }
        return best;
    };
    EXPECT_NEAR(brightest(neg, y), 3 * 255 - darkest(plain, y), 12);
    EXPECT_NEAR(darkest(neg, y), 3 * 255 - brightest(plain, y), 12);
    // The marker (top scene rows: the last buffer rows) is black and white cells; inverted, a
    // frame number's zero bits turn white, so the cell of bit 31 (zero for small numbers) is
    // white in the negative frame and black in the plain one.
    const uint8_t* cellPlain = plain.px(31 * 8 + 4, plain.height - 5);
    const uint8_t* cellNeg = neg.px(31 * 8 + 4, neg.height - 5);
    EXPECT_LT(cellPlain[1], 40);
    EXPECT_GT(cellNeg[1], 215);

    // Mirror left-right: the marker moves from the left end of the row to the right end.
    ASSERT_EQ(QV_FN(Quendelvis_put_HFlip)(h, 1), S_OK);
    const Frame mir = pullFresh();
    ASSERT_EQ(QV_FN(Quendelvis_put_HFlip)(h, 0), S_OK);
    // Bit 31's cell sits at columns 248..255 unmirrored, at width-256..width-249 mirrored; to
    // the right of the marker (columns 256 and on) the rows hold bars, not black cells.
    auto markerBlackAt = [](const Frame& f, uint32_t x) {
        const uint8_t* p = f.px(x, f.height - 5);
        return p[0] < 40 && p[1] < 40 && p[2] < 40;
    };
    EXPECT_TRUE(markerBlackAt(plain, 252));
    EXPECT_TRUE(markerBlackAt(mir, mir.width - 1 - 252));

    // Saturation 0: every pixel grey.
    ASSERT_EQ(QV_FN(Quendelvis_put_Saturation)(h, 0), S_OK);
    const Frame grey = pullFresh();
    ASSERT_EQ(QV_FN(Quendelvis_put_Saturation)(h, 128), S_OK);
    int maxSpread = 0;
    for (uint32_t x = 0; x < grey.width; ++x) {
        const uint8_t* p = grey.px(x, y);
        maxSpread = std::max(maxSpread, std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}));
    }
    EXPECT_LE(maxSpread, 2);
    // The plain frame is colourful.
    int plainSpread = 0;
    for (uint32_t x = 0; x < plain.width; ++x) {
        const uint8_t* p = plain.px(x, y);
        plainSpread = std::max(plainSpread, std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}));
    }
    EXPECT_GT(plainSpread, 100);
}

TEST_F(ColourAccessors, ColourBarsComeOutInTheirTrueColours)
{
    start();
    const Frame f = pullFresh();
    const uint32_t y = f.height / 6;  // a row of bars only, above the grey card
    // The eight bars (white, yellow, cyan, green, magenta, red, blue, black), 32 pixels wide:
    // classify every pixel of a middle row as one of the eight and count the pixels of each
    // class. The camera's colour matrix and default tone curve leave some cross-talk (the red
    // bar's blue sample is about a third of its red one), so a sample is "on" at 70 % of the
    // pixel's largest sample and "off" below 45 %; a pixel whose largest sample is dark is black.
    int count[8] = {};
    int unclear = 0;
    for (uint32_t x = 0; x < f.width; ++x) {
        const uint8_t* p = f.px(x, y);
        const int b = p[0], g = p[1], r = p[2];
        const int mx = std::max({r, g, b});
        if (mx < 70) {
            ++count[0];
            continue;
        }
        auto on = [&](int v) { return v * 10 >= mx * 7; };
        auto off = [&](int v) { return v * 100 <= mx * 45; };
        if ((!on(r) && !off(r)) || (!on(g) && !off(g)) || (!on(b) && !off(b)) || mx < 140) {
            ++unclear;
            continue;
        }
        ++count[(on(r) ? 4 : 0) | (on(g) ? 2 : 0) | (on(b) ? 1 : 0)];
    }
    const char* names[8] = {"black", "blue", "green", "cyan", "red", "magenta", "yellow", "white"};
    for (int k = 0; k < 8; ++k)
        EXPECT_GE(count[k], 40) << names[k] << " bar missing or off colour";
    // Only the few pixels at the bar edges may be in between.
    EXPECT_LT(unclear, static_cast<int>(f.width) / 8);
}

TEST_F(ColourAccessors, WhiteBalanceOnceReportsThroughCallbackAndEvent)
{
    start();
    pullFresh(0);
    struct Result {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        int a = 0, b = 0, c = 0;
    } result;
    int temp = 0, tint = 0;
    const bool tempTint = QV_FN(Quendelvis_get_TempTint)(h, &temp, &tint) == S_OK;
    if (tempTint) {
        ASSERT_EQ(QV_FN(Quendelvis_put_TempTint)(h, 3000, 1000), S_OK);
        auto cb = [](int t, int n, void* ctx) {
            auto* r = static_cast<Result*>(ctx);
            std::lock_guard<std::mutex> g(r->mu);
            r->a = t, r->b = n, r->done = true;
            r->cv.notify_all();
        };
        ASSERT_EQ(QV_FN(Quendelvis_AwbOnce)(h, cb, &result), S_OK);
    } else {
        auto cb = [](const int gain[3], void* ctx) {
            auto* r = static_cast<Result*>(ctx);
            std::lock_guard<std::mutex> g(r->mu);
            r->a = gain[0], r->b = gain[1], r->c = gain[2], r->done = true;
            r->cv.notify_all();
        };
        ASSERT_EQ(QV_FN(Quendelvis_AwbInit)(h, cb, &result), S_OK);
    }
    // The next frames carry the measurement; keep pulling so the queue never stalls.
    for (int i = 0; i < 20; ++i) {
        {
            std::unique_lock<std::mutex> g(result.mu);
            if (result.done)
                break;
        }
        pullFresh(0);
    }
    {
        std::unique_lock<std::mutex> g(result.mu);
        ASSERT_TRUE(result.cv.wait_for(g, std::chrono::seconds(10), [&] { return result.done; }));
    }
    EXPECT_TRUE(events.waitFor(tempTint ? EVENT_TEMPTINT : EVENT_WBGAIN));
    if (tempTint) {
        // The scene is balanced for the camera: the measured temperature is far from 3000 K,
        // and the camera now holds the reported values.
        EXPECT_GT(result.a, 4000);
        QV_FN(Quendelvis_get_TempTint)(h, &temp, &tint);
        EXPECT_EQ(temp, result.a);
        EXPECT_EQ(tint, result.b);
    } else {
        int gains[3] = {};
        QV_FN(Quendelvis_get_WhiteBalanceGain)(h, gains);
        EXPECT_EQ(gains[0], result.a);
        EXPECT_EQ(gains[1], result.b);
        EXPECT_EQ(gains[2], result.c);
    }
}

TEST_F(ColourAccessors, BlackBalanceOnceMeasuresTheDarkLevels)
{
    start();
    pullFresh(0);
    struct Result {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        unsigned short level[3] = {};
    } result;
    auto cb = [](const unsigned short level[3], void* ctx) {
        auto* r = static_cast<Result*>(ctx);
        std::lock_guard<std::mutex> g(r->mu);
        std::copy(level, level + 3, r->level);
        r->done = true;
        r->cv.notify_all();
    };
    ASSERT_EQ(QV_FN(Quendelvis_AbbOnce)(h, cb, &result), S_OK);
    for (int i = 0; i < 20; ++i) {
        {
            std::unique_lock<std::mutex> g(result.mu);
            if (result.done)
                break;
        }
        pullFresh(0);
    }
    {
        std::unique_lock<std::mutex> g(result.mu);
        ASSERT_TRUE(result.cv.wait_for(g, std::chrono::seconds(10), [&] { return result.done; }));
    }
    EXPECT_TRUE(events.waitFor(EVENT_BLACK));
    // The scene's samples lie between its low and high levels (16 and 200 before the model's
    // gains): the measured means of a bar region do too, and the camera now holds them.
    unsigned short held[3] = {};
    ASSERT_EQ(QV_FN(Quendelvis_get_BlackBalance)(h, held), S_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(held[i], result.level[i]) << i;
        EXPECT_GE(result.level[i], 8) << i;
        EXPECT_LE(result.level[i], 200) << i;
    }
}

TEST_F(ColourAccessors, ChromeRaisesItsEvent)
{
    start();
    ASSERT_EQ(QV_FN(Quendelvis_put_Chrome)(h, 1), S_OK);
    EXPECT_TRUE(events.waitFor(EVENT_CHROME));
    const Frame f = pullFresh();
    int spread = 0;
    for (uint32_t x = 0; x < f.width; ++x) {
        const uint8_t* p = f.px(x, f.height / 2);
        spread = std::max(spread, std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}));
    }
    EXPECT_LE(spread, 2) << "grey rendering left colour in the frame";
}

}  // namespace
