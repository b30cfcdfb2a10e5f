// The demosaic dispatch: the caller's hook first with its FourCC and arguments, then the
// method routes; and the monochrome output with its own hook code.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/kernels/demosaic_methods.h"
#include "sdk/kernels/kernels.h"
#include "tests/pipeline/pl_fixture.h"

namespace {

struct HookCall {
    unsigned fourcc = 0;
    int width = 0, height = 0;
    const void* input = nullptr;
    void* output = nullptr;
    unsigned outBits = 0;
    void* context = nullptr;
    int calls = 0;
};

void hook(unsigned fourcc, int width, int height, const void* input, void* output, unsigned char outBits, void* ctx)
{
    auto* h = static_cast<HookCall*>(ctx);
    *h = HookCall{fourcc, width, height, input, output, outBits, ctx, h->calls + 1};
}

constexpr unsigned fourCC(const char (&s)[5])
{
    return unsigned(uint8_t(s[0])) | unsigned(uint8_t(s[1])) << 8 | unsigned(uint8_t(s[2])) << 16 |
           unsigned(uint8_t(s[3])) << 24;
}

TEST(PlDemosaic, HookReplacesEveryMethodWithThePatternsFourCC)
{
    ModelRecord m = MakeModel(0);
    PlCreateParams p = MakeParams(&m, 16, 8);
    PlPtr c(PL_New(&p));
    HookCall call;
    c->demosaic->set(hook, &call);
    const unsigned codes[4] = {fourCC("GBRG"), fourCC("RGGB"), fourCC("BGGR"), fourCC("GRBG")};
    EXPECT_EQ(codes[0], 0x47524247u);
    auto raw = MakeRaw<uint8_t>(16, 8, 255);
    std::vector<uint8_t> out(PL_Stride8(16, 3) * 8, 0x5A);
    int n = 0;
    for (int pattern = 0; pattern < 4; ++pattern) {
        for (int method = 0; method <= 5; ++method) {
            for (bool kit : {false, true}) {
                c->ippEnabled = kit;
                PL_Demosaic8(c.get(), pattern, c->bayerChannels, method, 16, 8, raw.data(), out.data());
                ++n;
                EXPECT_EQ(call.calls, n);
                EXPECT_EQ(call.fourcc, codes[pattern]);
                EXPECT_EQ(call.width, 16);
                EXPECT_EQ(call.height, 8);
                EXPECT_EQ(call.input, raw.data());
                EXPECT_EQ(call.output, out.data());
                EXPECT_EQ(call.outBits, 8u);
            }
        }
    }
    // Nothing but the hook wrote the output.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0x5A; }));

    // Through the still driver too.
    c->settings.stillDemosaic = 3;
    PL_ProcessVideo8(c.get(), raw.data(), out.data(), nullptr, 1, true);
    EXPECT_EQ(call.calls, n + 1);
    EXPECT_EQ(call.fourcc, codes[0]);
}

TEST(PlDemosaic, SixteenBitHookGetsTheSensorDepth)
{
    ModelRecord m = MakeModel(FLAG_RAW12);
    uint8_t depth[12] = {0, 0, 1};
    PlCreateParams p = MakeParams(&m, 8, 4);
    p.bitDepth = depth;
    PlPtr c(PL_New16(&p));
    HookCall call;
    c->demosaic->set(hook, &call);
    auto raw = MakeRaw<uint16_t>(8, 4, 4095);
    std::vector<uint16_t> out(PL_Stride16(8, 3) * 4);
    PL_Demosaic16(c.get(), 2, c->bayerChannels, 0, 8, 4, raw.data(), out.data());
    EXPECT_EQ(call.fourcc, fourCC("BGGR"));
    EXPECT_EQ(call.outBits, 12u);
}

TEST(PlDemosaic, MonochromeOutputCallsTheHookWithGrey)
{
    ModelRecord m = MakeModel(FLAG_MONO);
    PlCreateParams p = MakeParams(&m, 8, 4);
    PlPtr c(PL_New(&p));
    HookCall call;
    c->demosaic->set(hook, &call);
    auto raw = MakeRaw<uint8_t>(8, 4, 255);
    std::vector<uint8_t> out(PL_Stride8(8, 3) * 4, 0x11);
    PL_ProcessMono8(c.get(), raw.data(), out.data(), nullptr, 1);
    EXPECT_EQ(call.calls, 1);
    EXPECT_EQ(call.fourcc, fourCC("YYYY"));
    EXPECT_EQ(call.output, out.data());
    EXPECT_EQ(out[0], 0x11);
}

// Each method runs its own kernel in the context's layout; the kit is not available on this
// platform, so with the kit flag set methods 1, 3 and 4 run the own kernels of the same method
// (4 the bilinear one, like 0 and the out-of-range numbers).
TEST(PlDemosaic, MethodsRouteToTheOwnKernelsInTheContextsLayout)
{
    ModelRecord m = MakeModel(0);
    const int w = 24, h = 10;
    for (bool bgr : {true, false}) {
        for (uint8_t upside : {0, 1}) {
            for (uint32_t fmt : {0u, 2u}) {
                PlCreateParams p = MakeParams(&m, w, h);
                p.bgr = bgr;
                p.upsideDown = upside;
                p.outputFormat = fmt;
                PlPtr c(PL_New(&p));
                const int spp = c->bytesPerPixel;
                auto raw = MakeRaw<uint8_t>(w, h, 255);
                std::vector<uint8_t> want[4];
                DemosaicAhdWork work;
                for (int own = 0; own < 4; ++own) {
                    want[own].assign(PL_Stride8(w, spp) * h, 0x33);
                    Demosaic(own, &work, 1, c->bayerChannels, w, h, raw.data(), want[own].data(), 8, spp, upside, bgr);
                }
                EXPECT_NE(want[1], want[0]);
                EXPECT_NE(want[2], want[0]);
                EXPECT_NE(want[3], want[0]);
                for (int method = 0; method <= 6; ++method) {
                    const int own = method >= 1 && method <= 3 ? method : 0;
                    for (bool kit : {false, true}) {
                        c->ippEnabled = kit;
                        std::vector<uint8_t> out(want[0].size(), 0x33);
                        PL_Demosaic8(c.get(), 1, c->bayerChannels, method, w, h, raw.data(), out.data());
                        ASSERT_EQ(out, want[own]) << method << kit << bgr << int(upside) << fmt;
                    }
                }
                // Pattern 1 (R G / G B) with red-green-blue order: red of the pixel at column 2,
                // row 2 is that raw sample, at the row the flag says.
                if (!bgr && fmt == 0) {
                    const size_t row = upside ? 2 : h - 1 - 2;
                    EXPECT_EQ(want[0][PL_Stride8(w, 3) * row + 3 * 2 + 0], raw[2 * w + 2]);
                }
            }
        }
    }
}

// A coloured picture through every method, kit flag on and off: red lands in the channel the
// context's byte order names, for every pattern.
TEST(PlDemosaic, ColouredPictureKeepsTheRequestedChannelOrder)
{
    ModelRecord m = MakeModel(0);
    const int w = 16, h = 12;
    const uint8_t colour[3] = {212, 100, 20};  // R, G, B: multiples of 4 stay exact in AHD
    for (bool bgr : {true, false}) {
        PlCreateParams p = MakeParams(&m, w, h);
        p.bgr = bgr;
        PlPtr c(PL_New(&p));
        for (int pattern = 0; pattern < 4; ++pattern) {
            std::vector<uint8_t> raw(w * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    raw[y * w + x] = colour[BayerColourAt(pattern, x, y)];
            for (int method = 0; method <= 4; ++method)
                for (bool kit : {false, true}) {
                    c->ippEnabled = kit;
                    std::vector<uint8_t> out(PL_Stride8(w, 3) * h, 0);
                    PL_Demosaic8(c.get(), pattern, c->bayerChannels, method, w, h, raw.data(), out.data());
                    const uint8_t* px = &out[PL_Stride8(w, 3) * 5 + 3 * 7];
                    EXPECT_EQ(px[bgr ? 2 : 0], 212) << "method " << method << " kit " << kit << " p" << pattern;
                    EXPECT_EQ(px[1], 100) << "method " << method << " kit " << kit << " p" << pattern;
                    EXPECT_EQ(px[bgr ? 0 : 2], 20) << "method " << method << " kit " << kit << " p" << pattern;
                }
        }
    }
}

// Method 3 keeps its work images in the context: sized by the first AHD frame, grown by a
// larger one, reused by the rest.
TEST(PlDemosaic, AhdWorkImagesLiveInTheContext)
{
    ModelRecord m = MakeModel(0);
    PlCreateParams p = MakeParams(&m, 32, 16);
    PlPtr c(PL_New(&p));
    EXPECT_EQ(c->ahdWork.capacity(), 0u);
    auto raw = MakeRaw<uint8_t>(32, 16, 255);
    std::vector<uint8_t> out(PL_Stride8(32, 4) * 16);
    PL_Demosaic8(c.get(), 1, c->bayerChannels, 3, 16, 8, raw.data(), out.data());
    const size_t small = c->ahdWork.capacity();
    EXPECT_GT(small, 0u);
    PL_Demosaic8(c.get(), 1, c->bayerChannels, 3, 32, 16, raw.data(), out.data());
    const size_t large = c->ahdWork.capacity();
    EXPECT_GT(large, small);
    const uint8_t* data = c->ahdWork.data();
    PL_Demosaic8(c.get(), 1, c->bayerChannels, 3, 16, 8, raw.data(), out.data());
    EXPECT_EQ(c->ahdWork.data(), data);
}

TEST(PlDemosaic, SixteenBitOutputIsClampedToTheDepth)
{
    ModelRecord m = MakeModel(FLAG_RAW12);
    uint8_t depth[12] = {0, 0, 1};
    const int w = 16, h = 8;
    PlCreateParams p = MakeParams(&m, w, h);
    p.bitDepth = depth;
    PlPtr c(PL_New16(&p));
    std::vector<uint16_t> raw(w * h, 65535);  // above the depth: the kernel must clamp
    std::vector<uint16_t> out(PL_Stride16(w, 3) * h);
    PL_Demosaic16(c.get(), 0, c->bayerChannels, 4, w, h, raw.data(), out.data());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v <= 4095; }));
    EXPECT_EQ(out[0], 4095);
}

TEST(PlDemosaic, NullArgumentsDoNothing)
{
    ModelRecord m = MakeModel(0);
    PlCreateParams p = MakeParams(&m, 8, 8);
    PlPtr c(PL_New(&p));
    std::vector<uint8_t> raw(64), out(PL_Stride8(8, 3) * 8, 9);
    PL_Demosaic8(nullptr, 0, c->bayerChannels, 0, 8, 8, raw.data(), out.data());
    PL_Demosaic8(c.get(), 0, c->bayerChannels, 0, 8, 8, nullptr, out.data());
    PL_Demosaic8(c.get(), 0, c->bayerChannels, 0, 0, 8, raw.data(), out.data());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 9; }));
}

}  // namespace
