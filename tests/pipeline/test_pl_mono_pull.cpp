// Mono frames into the stored colour formats (24-bit and 48-bit) through the row conversion's
// vector form give the bytes of the plain widening loop, and so the same pulled grey frames, with
// the mono tone settings and vignetting on and off, 8-bit and 12-bit raw frames; mono frames
// stored grey give the first sample of each pixel of those frames, with every mono stage's
// settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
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

// ---- Mono frames stored grey --------------------------------------------------------------
//
// A mono frame stored grey (one sample a pixel) equals, sample for sample, the first sample of
// each pixel of the frame stored in the output format (what an 8-bit pull of 24-bit colour or a
// 16-bit pull of 48-bit colour takes), and the three samples of every stored colour pixel equal
// that grey sample (so the pulls of more bits widen the grey frame to the same bytes). Each case
// runs two frames on each road, each road on a context of its own set up alike.

namespace {

// The depths: an 8-bit raw frame into 24-bit colour (grey 8), a 12-bit raw frame into 48-bit
// colour (grey 16) and into 24-bit colour (shifted to 8 bits, grey 8).
enum class Road { Raw8To24, Raw12To48, Raw12To24 };

struct Case {
    const char* name;
    void (*apply)(PlContext* c);
    bool grey = true;  // the frame can be stored grey
};

void noSetup(PlContext*) {}
void toneSetup(PlContext* c)
{
    c->settings.gamma = 70;
    c->settings.contrast = 25;
    c->settings.brightness = -10;
}
void mirrorSetup(PlContext* c) { c->settings.mirrorDirection = 1; }
void flipSetup(PlContext* c) { c->settings.mirrorDirection = 2; }
void bothKitSetup(PlContext* c)
{
    c->settings.mirrorDirection = 3;
    c->ippEnabled = 1;
}
void upsideDownSetup(PlContext* c) { c->upsideDown = 1; }
void negativeSetup(PlContext* c) { c->settings.plFlags |= PLF_NEGATIVE; }
void rotate90Setup(PlContext* c) { c->settings.plFlags |= PLF_ROTATE90; }
void rotate180Setup(PlContext* c) { c->settings.plFlags |= PLF_ROTATE180; }
void rotate270Setup(PlContext* c) { c->settings.plFlags |= PLF_ROTATE270; }
void sharpenSetup(PlContext* c)
{
    c->settings.plFlags |= 150u << PLF_USM_SHIFT;
    c->sharpenRadius = 3;
}
void defectSetup(PlContext* c)
{
    c->settings.defectT1 = 12;
    c->settings.defectT2 = 60;
}
void levelsSetup(PlContext* c)
{
    c->settings.levelLow[3] = 20;
    c->settings.levelHigh[3] = 200;
}
void blackSetup(PlContext* c) { c->settings.blackLevels[0] = 9; }
void markerSetup(PlContext* c) { c->rectMarkRequest = 1; }
void statsSetup(PlContext* c) { c->statsRequest = 1; }
void allSetup(PlContext* c)
{
    toneSetup(c);
    levelsSetup(c);
    sharpenSetup(c);
    defectSetup(c);
    blackSetup(c);
    c->settings.mirrorDirection = 1;
    c->settings.plFlags |= PLF_ROTATE90 | PLF_NEGATIVE;
    c->rectMarkRequest = 1;
    c->statsRequest = 1;
}
void vignetSetup(PlContext* c)
{
    c->settings.vignetAmount = 45;
    c->settings.vignetMidPoint = 0.1;
    plstage::BuildVignetTables(c, c->frameWidth, c->frameHeight);
    c->settings.vignetEnable = 1;
}
void hookCall(unsigned, int w, int h, const void*, void* out, unsigned char, void*)
{
    std::memset(out, 0x33, static_cast<size_t>(w) * h);
}
void hookSetup(PlContext* c) { c->demosaic->set(&hookCall, nullptr); }

const Case kCases[] = {
    {"default", noSetup},
    {"tone", toneSetup},
    {"mirror", mirrorSetup},
    {"flip", flipSetup},
    {"mirror and flip by the kit", bothKitSetup},
    {"upside down", upsideDownSetup},
    {"negative", negativeSetup},
    {"rotate 90", rotate90Setup},
    {"rotate 180", rotate180Setup},
    {"rotate 270", rotate270Setup},
    {"sharpen", sharpenSetup},
    {"dynamic defect", defectSetup},
    {"level range", levelsSetup},
    {"black level", blackSetup},
    {"rectangle marker", markerSetup},
    {"histogram", statsSetup},
    {"all together", allSetup},
    {"vignetting", vignetSetup, false},
    {"demosaic hook", hookSetup, false},
};

struct RawHist {
    std::vector<uint32_t> counts;
    unsigned code = 0;
    static void take(const void* counts, unsigned code, void* self)
    {
        auto* h = static_cast<RawHist*>(self);
        const size_t n = (code & 0x8000u ? 1u : 3u) << (code & 0xFF);
        h->counts.assign(static_cast<const uint32_t*>(counts), static_cast<const uint32_t*>(counts) + n);
        h->code = code;
    }
};

struct RoadResult {
    std::vector<std::vector<uint8_t>> frames;  // each frame's stored bytes
    std::vector<bool> stored;                  // what the driver answered
    std::vector<float> published;              // the Y/R/G/B histogram published last
    RawHist rawHist;
};

RoadResult runRoad(Road road, const Case& s, bool grey, bool simd, int w, int h, const RECT* region = nullptr,
                   uint8_t bin = 1)
{
    const bool raw8 = road == Road::Raw8To24;
    ModelRecord m = MakeModel(FLAG_MONO | (raw8 ? 0 : FLAG_RAW12));
    static const uint8_t depth12[12] = {0, 0, 1};
    PlCreateParams p = MakeParams(&m, w, h);
    p.outputFormat = road == Road::Raw12To48 ? 1 : 0;
    if (!raw8) {
        p.pixelFormat = 2;
        p.bitDepth = depth12;
    }
    PlPtr c(raw8 ? PL_New(&p) : PL_New16(&p));
    c->simdEnabled = simd ? 1 : 0;
    s.apply(c.get());
    PL_RebuildTones(c.get());
    RoadResult r;
    c->rawHist->set(&RawHist::take, &r.rawHist);
    // Big enough for either layout and a rotation; filled so that untouched bytes show.
    const size_t bytes = PL_Stride16(std::max(w, h), 3) * 2 * std::max(w, h);
    for (int frame = 0; frame < 2; ++frame) {
        std::vector<uint8_t> out(bytes, static_cast<uint8_t>(0x5A + frame));
        bool stored;
        if (raw8) {
            auto raw = MakeRaw<uint8_t>(w, h, 255);
            raw[static_cast<size_t>(w) * (h / 2) + w / 2] = 255;  // a hot pixel for the defect stage
            stored = PL_ProcessMono8(c.get(), raw.data(), out.data(), region, bin, grey);
        } else {
            auto raw = MakeRaw<uint16_t>(w, h, 4095);
            raw[static_cast<size_t>(w) * (h / 2) + w / 2] = 4095;
            auto* o16 = reinterpret_cast<uint16_t*>(out.data());
            stored = road == Road::Raw12To48
                         ? PL_ProcessMono16(c.get(), raw.data(), nullptr, o16, region, bin, grey)
                         : PL_ProcessMono16(c.get(), raw.data(), out.data(), nullptr, region, bin, grey);
        }
        r.frames.push_back(std::move(out));
        r.stored.push_back(stored);
    }
    r.published.assign(&c->published[0][0], &c->published[0][0] + 4 * PL_HIST_BINS);
    c->rawHist->clear();
    return r;
}

// Sample x of row y of a frame of `spp` samples a pixel, rows padded to 4 bytes.
uint32_t sampleAt(const std::vector<uint8_t>& f, bool wide, int width, int spp, int y, int x, int k)
{
    if (wide) {
        const size_t stride = PL_Stride16(width, spp) * 2;
        uint16_t v;
        std::memcpy(&v, f.data() + stride * y + 2 * (static_cast<size_t>(x) * spp + k), 2);
        return v;
    }
    return f[PL_Stride8(width, spp) * y + static_cast<size_t>(x) * spp + k];
}

}  // namespace

TEST(PlMonoGrey, GreyFramesEqualTheFirstSampleOfTheColourFrames)
{
    UseProcessorKernelPaths();
    struct Shape {
        int w, h;
    };
    const std::pair<Road, const char*> roads[] = {
        {Road::Raw8To24, "8-bit raw, 24-bit output"},
        {Road::Raw12To48, "12-bit raw, 48-bit output"},
        {Road::Raw12To24, "12-bit raw, 24-bit output"}};
    for (const Shape sh : {Shape{203, 37}, Shape{64, 16}})
        for (const auto& [road, roadName] : roads)
            for (bool simd : {true, false})
                for (const Case& s : kCases) {
                    const std::string what = std::string(s.name) + ", " + roadName + (simd ? "" : ", plain") + ", " +
                                             std::to_string(sh.w) + "x" + std::to_string(sh.h);
                    const RoadResult colour = runRoad(road, s, false, simd, sh.w, sh.h);
                    const RoadResult grey = runRoad(road, s, true, simd, sh.w, sh.h);
                    EXPECT_EQ(colour.published, grey.published) << what;
                    EXPECT_EQ(colour.rawHist.counts, grey.rawHist.counts) << what;
                    EXPECT_EQ(colour.rawHist.code, grey.rawHist.code) << what;
                    const bool turned = s.apply == rotate90Setup || s.apply == rotate270Setup || s.apply == allSetup;
                    const int w = turned ? sh.h : sh.w, h = turned ? sh.w : sh.h;
                    const bool wide = road == Road::Raw12To48;
                    for (size_t f = 0; f < 2; ++f) {
                        EXPECT_FALSE(colour.stored[f]) << what;
                        ASSERT_EQ(grey.stored[f], s.grey) << what;
                        if (!s.grey) {
                            EXPECT_EQ(grey.frames[f], colour.frames[f]) << what;
                            continue;
                        }
                        int wrong = 0, unequal = 0;
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x) {
                                const uint32_t g = sampleAt(grey.frames[f], wide, w, 1, y, x, 0);
                                wrong += g != sampleAt(colour.frames[f], wide, w, 3, y, x, 0);
                                for (int k = 1; k < 3; ++k)
                                    unequal += g != sampleAt(colour.frames[f], wide, w, 3, y, x, k);
                            }
                        EXPECT_EQ(wrong, 0) << what << ", frame " << f;
                        EXPECT_EQ(unequal, 0) << what << ", frame " << f;
                    }
                }
}

// Frames the grey store does not take: binned or cut to a region they still can; a delivered
// size other than the sensor's (the resize works on three samples) they cannot.
TEST(PlMonoGrey, RegionsAndBinningStoreGreyAResizeDoesNot)
{
    UseProcessorKernelPaths();
    const RECT region{8, 4, 8 + 40, 4 + 10};
    for (Road road : {Road::Raw8To24, Road::Raw12To48}) {
        const bool wide = road == Road::Raw12To48;
        struct Cut {
            const RECT* region;
            uint8_t bin;
            int w, h;
        };
        for (const Cut k : {Cut{&region, 1, 40, 10}, Cut{nullptr, 2, 32, 8}}) {
            const RoadResult colour = runRoad(road, kCases[1], false, true, 64, 16, k.region, k.bin);
            const RoadResult grey = runRoad(road, kCases[1], true, true, 64, 16, k.region, k.bin);
            ASSERT_TRUE(grey.stored[0]);
            int wrong = 0;
            for (int y = 0; y < k.h; ++y)
                for (int x = 0; x < k.w; ++x)
                    wrong += sampleAt(grey.frames[0], wide, k.w, 1, y, x, 0) !=
                             sampleAt(colour.frames[0], wide, k.w, 3, y, x, 0);
            EXPECT_EQ(wrong, 0) << (k.region ? "region" : "binned") << (wide ? ", 16-bit" : ", 8-bit");
        }
    }
    // A model whose delivered size differs from the sensor frame's.
    ModelRecord m = MakeModel(FLAG_MONO);
    PlCreateParams p = MakeParams(&m, 32, 16);
    p.frameWidth = 64;
    PlPtr c(PL_New(&p));
    auto raw = MakeRaw<uint8_t>(64, 16, 255);
    std::vector<uint8_t> out(PL_Stride8(64, 3) * 16);
    EXPECT_FALSE(PL_ProcessMono8(c.get(), raw.data(), out.data(), nullptr, 1, true));
}

// A grey frame (output format 3) narrowed to the delivered width: each pixel the mean of its
// sensor pixels, and nothing written past a row's pixels.
TEST(PlMonoGrey, GreyOutputShrinksWithinItsRows)
{
    const int w = 12, h = 3;
    std::vector<uint8_t> src(PL_Stride8(w, 1) * h), dst(PL_Stride8(w / 3, 1) * h + 8, 0xEE);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 5);
    PL_ShrinkWidth(src.data(), w, dst.data(), w / 3, h, 1);
    const size_t ds = PL_Stride8(w / 3, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 3; ++x) {
            const uint8_t* s = src.data() + PL_Stride8(w, 1) * y + 3 * x;
            EXPECT_EQ(dst[ds * y + x], (s[0] + s[1] + s[2]) / 3) << x << ", " << y;
        }
    for (size_t i = ds * h; i < dst.size(); ++i)
        EXPECT_EQ(dst[i], 0xEE) << i;
}
