// Mono frames into the stored colour formats (24-bit and 48-bit) through the row conversion's
// vector form give the bytes of the plain widening loop, and so the same pulled grey frames, with
// the mono tone settings and vignetting on and off, 8-bit and 12-bit raw frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/kernels/simd_path.h"
#include "sdk/pipeline/pl_colour.h"
#include "sdk/pipeline/pl_stages.h"
#include "tests/pipeline/pl_fixture.h"

namespace {

struct Tone {
    const char* name;
    int32_t gamma, contrast, brightness;
};
constexpr Tone kTones[] = {{"default", 100, 0, 0},      {"gamma 60", 60, 0, 0},     {"gamma 150", 150, 0, 0},
                           {"contrast 40", 100, 40, 0}, {"brightness -20", 100, 0, -20}, {"all three", 80, -30, 15}};

struct Frames {
    std::vector<uint8_t> stored8, pulled8;
    std::vector<uint16_t> stored16, pulled16;
};

Frames runMono(const Tone& t, bool vignet, int bits, bool simd, int w, int h)
{
    ModelRecord m = MakeModel(FLAG_MONO | (bits == 8 ? 0 : FLAG_RAW12));
    static const uint8_t depth12[12] = {0, 0, 1};
    PlCreateParams p = MakeParams(&m, w, h);
    p.outputFormat = bits == 8 ? 0 : 1;
    if (bits != 8) {
        p.pixelFormat = 2;
        p.bitDepth = depth12;
    }
    PlPtr c(bits == 8 ? PL_New(&p) : PL_New16(&p));
    c->simdEnabled = simd ? 1 : 0;
    c->settings.gamma = t.gamma;
    c->settings.contrast = t.contrast;
    c->settings.brightness = t.brightness;
    PL_RebuildTones(c.get());
    if (vignet) {
        c->settings.vignetAmount = 45;
        c->settings.vignetMidPoint = 0.1;
        plstage::BuildVignetTables(c.get(), w, h);
        c->settings.vignetEnable = 1;
    }
    Frames f;
    if (bits == 8) {
        auto raw = MakeRaw<uint8_t>(w, h, 255);
        const size_t stride = PL_Stride8(w, 3);
        f.stored8.assign(stride * h, 0x5A);
        PL_ProcessMono8(c.get(), raw.data(), f.stored8.data(), nullptr, 1);
        // The 8-bit pull: the first sample of each pixel.
        f.pulled8.resize(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f.pulled8[static_cast<size_t>(y) * w + x] = f.stored8[stride * y + 3 * x];
    } else {
        auto raw = MakeRaw<uint16_t>(w, h, 4095);
        const size_t stride = PL_Stride16(w, 3);
        f.stored16.assign(stride * h, 0x5A5A);
        PL_ProcessMono16(c.get(), raw.data(), nullptr, f.stored16.data(), nullptr, 1);
        f.pulled16.resize(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f.pulled16[static_cast<size_t>(y) * w + x] = f.stored16[stride * y + 3 * x];
    }
    return f;
}

TEST(PlMonoPull, VectorWideningGivesThePlainLoopsFramesAndPulls)
{
    UseProcessorKernelPaths();
    if (ChosenKernelPath() == SimdPath::Plain)
        GTEST_SKIP() << "no vector path on this processor";
    struct Shape {
        int w, h;
    };
    for (const Shape s : {Shape{203, 37}, Shape{64, 16}, Shape{7, 5}})
        for (int bits : {8, 12})
            for (bool vignet : {false, true})
                for (const Tone& t : kTones) {
                    const Frames before = runMono(t, vignet, bits, false, s.w, s.h);
                    const Frames now = runMono(t, vignet, bits, true, s.w, s.h);
                    const std::string what = std::string(t.name) + (vignet ? ", vignetting" : "") + ", " +
                                             std::to_string(bits) + "-bit, " + std::to_string(s.w) + "x" +
                                             std::to_string(s.h);
                    EXPECT_EQ(now.stored8, before.stored8) << what;
                    EXPECT_EQ(now.pulled8, before.pulled8) << what;
                    EXPECT_EQ(now.stored16, before.stored16) << what;
                    EXPECT_EQ(now.pulled16, before.pulled16) << what;
                }
}

// The settings of the table reach the frame, so that the comparison above covers them.
TEST(PlMonoPull, ToneSettingsAndVignettingChangeTheFrame)
{
    UseProcessorKernelPaths();
    const Frames plain = runMono(kTones[0], false, 8, true, 64, 16);
    for (size_t i = 1; i < std::size(kTones); ++i)
        EXPECT_NE(runMono(kTones[i], false, 8, true, 64, 16).pulled8, plain.pulled8) << kTones[i].name;
    EXPECT_NE(runMono(kTones[0], true, 8, true, 64, 16).pulled8, plain.pulled8);
    EXPECT_NE(runMono(kTones[0], true, 12, true, 64, 16).pulled16,
              runMono(kTones[0], false, 12, true, 64, 16).pulled16);
}

}  // namespace
