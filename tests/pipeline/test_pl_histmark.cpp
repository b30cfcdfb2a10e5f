// The raw-histogram stage, the auxiliary-rectangle marker and the conversion of the stored
// measurement rectangles into pixels.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/pipeline/pl_stages.h"
#include "tests/pipeline/pl_fixture.h"

namespace {

struct Seen {
    unsigned code = 0;
    std::vector<uint32_t> counts;
    int calls = 0;
};

void Record(const void* counts, unsigned code, void* user)
{
    auto* s = static_cast<Seen*>(user);
    const size_t n = size_t{1} << (code & 0xFF);
    const auto* k = static_cast<const uint32_t*>(counts);
    s->counts.assign(k, k + ((code & 0x8000) ? n : 3 * n));
    s->code = code;
    ++s->calls;
}

TEST(RawHistogram, FullDepthCountsPerChannelAndTheMonochromeCode)
{
    ModelRecord m = MakeModel(0);
    PlCreateParams p = MakeParams(&m, 4, 2);
    PlPtr c(PL_New16(&p));
    ASSERT_TRUE(c);
    c->outBits = 12;
    c->bytesPerPixel = 3;
    c->bgrOrder = 1;
    Seen seen;
    c->rawHist->set(&Record, &seen);
    // B, G, R samples; rows padded to an even number of samples (12 here).
    std::vector<uint16_t> frame(12 * 2, 16);
    frame[2] = 4095;  // red of pixel 0
    frame[1] = 100;   // green of pixel 0
    frame[3] = 7;     // blue of pixel 1
    plstage::RawHistogram<uint16_t>(c.get(), frame.data(), 4, 2, false);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.code, 12u);
    const size_t n = 4096;
    EXPECT_EQ(seen.counts[4095], 1u);         // red
    EXPECT_EQ(seen.counts[16], 7u);
    EXPECT_EQ(seen.counts[n + 100], 1u);      // green
    EXPECT_EQ(seen.counts[n + 16], 7u);
    EXPECT_EQ(seen.counts[2 * n + 7], 1u);    // blue
    EXPECT_EQ(seen.counts[2 * n + 16], 7u);

    // Monochrome 8-bit frames: one set of 256 counters, announced with 0x8000.
    PlCreateParams p8 = MakeParams(&m, 4, 2);
    PlPtr mono(PL_New(&p8));
    mono->bytesPerPixel = 1;
    mono->rawHist->set(&Record, &seen);
    std::vector<uint8_t> grey = {0, 1, 1, 255, 9, 9, 9, 9};
    plstage::RawHistogram<uint8_t>(mono.get(), grey.data(), 4, 2, true);
    EXPECT_EQ(seen.code, 8u + 0x8000u);
    ASSERT_EQ(seen.counts.size(), 256u);
    EXPECT_EQ(seen.counts[9], 4u);
    EXPECT_EQ(seen.counts[255], 1u);
    EXPECT_EQ(seen.counts[1], 2u);
}

TEST(RectMarker, BlinksThreeFramesOfFourAndInvertsBack)
{
    ModelRecord m = MakeModel(0);
    const int w = 8, h = 6;
    PlCreateParams p = MakeParams(&m, w, h);
    PlPtr c(PL_New(&p));
    c->bytesPerPixel = 3;
    c->aeRectPx = RECT{2, 1, 6, 3};  // picture rows 1-2: buffer rows 3-4
    const size_t pitch = PL_Stride8(w, 3);
    std::vector<uint8_t> base(pitch * h);
    for (size_t i = 0; i < base.size(); ++i)
        base[i] = static_cast<uint8_t>(i * 7);
    for (int frame = 0; frame < 8; ++frame) {
        std::vector<uint8_t> f = base;
        plstage::RectMarker<uint8_t>(c.get(), f.data());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int s = 0; s < 3; ++s) {
                    const size_t i = pitch * y + x * 3 + s;
                    const bool inside = frame % 4 != 0 && y >= 3 && y < 5 && x >= 2 && x < 6;
                    ASSERT_EQ(f[i], inside ? 255 - base[i] : base[i]) << frame << ": " << x << ", " << y;
                }
    }
    // Inverting twice restores the frame (frames 9 and 10 both mark).
    c->markerCount = 9;
    std::vector<uint8_t> f = base;
    plstage::RectMarker<uint8_t>(c.get(), f.data());
    plstage::RectMarker<uint8_t>(c.get(), f.data());
    EXPECT_EQ(f, base);
}

TEST(RectMarker, StaysInsideFramesCutToARegionOrBinned)
{
    ModelRecord m = MakeModel(0);
    PlCreateParams p = MakeParams(&m, 64, 48);
    PlPtr c(PL_New16(&p));
    c->outBits = 12;
    c->bytesPerPixel = 3;
    c->aeRectPx = RECT{0, 0, 64, 48};  // the whole camera frame
    c->markerCount = 1;
    struct Case {
        RECT region;
        uint32_t bin;
        int w, h;
    } cases[] = {{{10, 10, 18, 14}, 1, 8, 4}, {{0, 0, 64, 48}, 4, 16, 12}, {{40, 30, 64, 48}, 2, 12, 8}};
    for (const Case& k : cases) {
        c->frameRectValue = k.region;
        c->frameRect = &c->frameRectValue;
        c->frameBin = k.bin;
        const size_t n = PL_Stride16(k.w, 3) * k.h;
        std::vector<uint16_t> f(n + 64, 1000);
        plstage::RectMarker<uint16_t>(c.get(), f.data());
        for (size_t i = 0; i < n; i += 3)
            ASSERT_EQ(f[i], 4095 - 1000) << "every pixel of the frame lies in the rectangle";
        for (size_t i = n; i < f.size(); ++i)
            ASSERT_EQ(f[i], 1000) << "nothing written past the frame";
        c->markerCount = 1;
    }
}

TEST(NormalizeRect, FractionsToPixelsClampedAndOrdered)
{
    ModelRecord m = MakeModel(0);
    PlCreateParams p = MakeParams(&m, 1920, 1080);
    PlPtr c(PL_New(&p));
    struct Case {
        uint32_t in[4];
        RECT out;
    } cases[] = {
        {{0, 0, 10000000, 10000000}, {0, 0, 1919, 1079}},
        {{6000000, 0, 4000000, 10000000}, {768, 0, 1152, 1079}},  // left and right exchanged
        {{4000000, 4000000, 6000000, 6000000}, {768, 432, 1152, 648}},
        {{0xFFFFFFFFu, 5000000, 2605, 4000000}, {0, 432, 1, 540}},  // negative; half a pixel rounds up
        {{20000000, 0, 0, 0}, {0, 0, 1919, 0}},  // beyond the frame
    };
    // The rectangle is in picture coordinates: flips and the row order of the delivered frames
    // leave the conversion alone (the statistics and the marker map it onto the buffer).
    for (uint8_t mirror = 0; mirror < 4; ++mirror)
        for (uint8_t upsideDown = 0; upsideDown < 2; ++upsideDown) {
            c->settings.mirrorDirection = mirror;
            c->upsideDown = upsideDown;
            for (const Case& k : cases) {
                const RECT r = PL_NormalizeRect(c.get(), k.in);
                EXPECT_EQ(r.left, k.out.left) << k.in[0];
                EXPECT_EQ(r.top, k.out.top) << k.in[1];
                EXPECT_EQ(r.right, k.out.right) << k.in[2];
                EXPECT_EQ(r.bottom, k.out.bottom) << k.in[3];
            }
        }
}

}  // namespace
