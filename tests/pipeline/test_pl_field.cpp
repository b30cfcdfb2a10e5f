// Flat-field and dark-field correction on pipeline contexts: status values and words, averaged
// dark frames, Q12 gain tables and their limits, application, RGB planes, and the correction
// files (bytes written, imports accepted, refused, and refused without touching the live table).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sdk/pipeline/pl_stages.h"
#include "tests/pipeline/pl_fixture.h"

namespace {

class Field : public ::testing::Test {
protected:
    static constexpr int W = 8, H = 6;
    void SetUp() override { c = make(false, 0); }
    PlPtr make(bool is16, uint8_t format)
    {
        PlCreateParams p = MakeParams(&model, W, H);
        p.pixelFormat = format;
        if (is16) {
            static const uint8_t depth[12] = {8, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // 12-bit raw
            p.bitDepth = depth;
            return PlPtr(PL_New16(&p));
        }
        return PlPtr(PL_New(&p));
    }
    void hook(PlContext* ctx)
    {
        ctx->callbacks.user = this;
        ctx->callbacks.ffcProgress = [](void* u) { ++static_cast<Field*>(u)->ffcEvents; };
        ctx->callbacks.dfcProgress = [](void* u) { ++static_cast<Field*>(u)->dfcEvents; };
    }
    template <typename T>
    static std::vector<T> frame(T v)
    {
        return std::vector<T>(size_t{W} * H, v);
    }
    // Records a dark frame of one level.
    void darkOf(PlContext* ctx, uint8_t level)
    {
        ASSERT_EQ(PL_DfcOnce(ctx), S_OK);
        auto f = frame<uint8_t>(level);
        plstage::DfcAccumulate<uint8_t>(ctx, f.data(), W, H);
        ASSERT_EQ(PL_DfcStatusWord(ctx) & 0xFF, 2u);
    }
    std::string path(const char* name) const { return (std::filesystem::temp_directory_path() / name).string(); }
    static std::vector<uint8_t> bytes(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void write(const std::string& file, const std::vector<uint8_t>& b)
    {
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    }

    ModelRecord model = MakeModel(0);
    PlPtr c;
    int ffcEvents = 0, dfcEvents = 0;
};

TEST_F(Field, StatusValuesAndWords)
{
    struct Step {
        uint32_t value;
        HRESULT result;
        uint32_t word;
    };
    // No table yet: on is refused, a discard changes nothing, only 1..255 frames are accepted.
    for (const Step s : {Step{1, E_UNEXPECTED, 0}, Step{0xFFFFFFFF, S_FALSE, 0}, Step{0xFF000000, E_INVALIDARG, 0},
                         Step{0xFF000100, E_INVALIDARG, 0}, Step{2, E_INVALIDARG, 0}, Step{0xFF000010, S_OK, 0},
                         Step{0, S_OK, 0}}) {
        EXPECT_EQ(PL_SetDfcStatus(c.get(), s.value), s.result) << std::hex << s.value;
        EXPECT_EQ(PL_DfcStatusWord(c.get()), s.word) << std::hex << s.value;
    }
    EXPECT_EQ(c->dfcFrames, 16);

    // A request averages the 16 frames set above: after one, no table, 1 of 16 summed.
    ASSERT_EQ(PL_DfcOnce(c.get()), S_OK);
    auto f = frame<uint8_t>(5);
    plstage::DfcAccumulate<uint8_t>(c.get(), f.data(), W, H);
    EXPECT_EQ(PL_DfcStatusWord(c.get()), 0x00100100u);
}

TEST_F(Field, DarkFramesAverageDownAndSubtract)
{
    hook(c.get());
    ASSERT_EQ(PL_SetDfcStatus(c.get(), 0xFF000003), S_OK);
    ASSERT_EQ(PL_DfcOnce(c.get()), S_OK);
    const uint8_t levels[3] = {10, 11, 13};
    for (int i = 0; i < 3; ++i) {
        auto f = frame<uint8_t>(levels[i]);
        f[5] = static_cast<uint8_t>(200 + i);  // a hot pixel
        plstage::DfcAccumulate<uint8_t>(c.get(), f.data(), W, H);
        if (i == 1) {
            EXPECT_EQ(PL_DfcStatusWord(c.get()), 0x00030200u);
        }
    }
    EXPECT_EQ(dfcEvents, 3);  // one event for every summed frame
    EXPECT_EQ(PL_DfcStatusWord(c.get()), 2u);
    EXPECT_EQ(c->dfcFrame8[0], 11);  // (10 + 11 + 13) / 3, rounded down
    EXPECT_EQ(c->dfcFrame8[5], 201);

    auto f = frame<uint8_t>(50);
    f[1] = 4;  // darker than the dark frame: 0
    plstage::DfcSubtract<uint8_t>(c.get(), f.data(), W, H);
    EXPECT_EQ(f[0], 50) << "not applied while off";
    ASSERT_EQ(PL_SetDfcStatus(c.get(), 1), S_OK);
    EXPECT_EQ(PL_DfcStatusWord(c.get()), 1u);
    plstage::DfcSubtract<uint8_t>(c.get(), f.data(), W, H);
    EXPECT_EQ(f[0], 39);
    EXPECT_EQ(f[1], 0);
    EXPECT_EQ(f[5], 0);

    // A discard forgets the count too: the next request averages one frame.
    ASSERT_EQ(PL_SetDfcStatus(c.get(), 0xFF000010), S_OK);
    ASSERT_EQ(PL_SetDfcStatus(c.get(), 0xFFFFFFFF), S_OK);
    EXPECT_EQ(dfcEvents, 4);
    EXPECT_EQ(PL_DfcStatusWord(c.get()), 0u);
    darkOf(c.get(), 7);
    EXPECT_EQ(PL_DfcStatusWord(c.get()), 2u);
    EXPECT_EQ(c->dfcFrame8[0], 7);
}

TEST_F(Field, FlatGainsInQ12AndTheirApplication)
{
    hook(c.get());
    // A flat field at 100 with one pixel at half its group's level and one at 0.
    ASSERT_EQ(PL_FfcOnce(c.get()), S_OK);
    auto flat = frame<uint8_t>(100);
    flat[0] = 0;
    plstage::FfcAccumulate<uint8_t>(c.get(), flat.data(), W, H);
    ASSERT_EQ(PL_FfcStatusWord(c.get()), 2u);
    // The group means are not exactly 100 with those two pixels in; find a pixel's group mean
    // from a plain pixel's gain: gain(100) = mean x 4096 / 100.
    const uint32_t plain = c->ffcGain[W * 2 + 2];
    EXPECT_NEAR(plain, 4096, 4096 / 10);
    // a = 0 counts as 1: its gain is 100 x its group's gain and within the limit.
    const uint32_t sameGroup = c->ffcGain[2];  // (2, 0): the group of (0, 0)
    EXPECT_NEAR(c->ffcGain[0], sameGroup * 100.0, sameGroup * 1.0);

    // A perfectly flat field: 4096 everywhere; a pixel at half its group's mean: 8192.
    ASSERT_EQ(PL_FfcOnce(c.get()), S_OK);
    flat = frame<uint8_t>(100);
    plstage::FfcAccumulate<uint8_t>(c.get(), flat.data(), W, H);
    for (uint32_t g : c->ffcGain)
        ASSERT_EQ(g, 4096u);
    c->ffcGain[3] = 8192;

    ASSERT_EQ(PL_SetFfcStatus(c.get(), 1), S_OK);
    auto f = frame<uint8_t>(100);
    f[3] = 200;
    plstage::FfcApply<uint8_t>(c.get(), f.data(), W, H);
    EXPECT_EQ(f[3], 255);  // 200 x 2.0 clamps
    EXPECT_EQ(f[0], 100);
    f[3] = 100;
    plstage::FfcApply<uint8_t>(c.get(), f.data(), W, H);
    EXPECT_EQ(f[3], 200);
    EXPECT_EQ(ffcEvents, 0);  // the drivers raise the flat-field progress, not the stage
}

TEST_F(Field, GainLimitAndAZeroGroupKeepsThePreviousTable)
{
    // 12-bit samples: one dark pixel among bright ones gets a gain above (2^32 - 1) >> 12 and is
    // clamped there; a pixel that summed to 0 is taken as 1.
    PlPtr d = make(true, 2);
    ASSERT_EQ(PL_FfcOnce(d.get()), S_OK);
    auto bright = frame<uint16_t>(4000);
    bright[W * 2 + 2] = 0;
    plstage::FfcAccumulate<uint16_t>(d.get(), bright.data(), W, H);
    ASSERT_EQ(PL_FfcStatusWord(d.get()), 2u);
    EXPECT_EQ(d->ffcGain[W * 2 + 2], 0xFFFFFFFFu >> 12);
    EXPECT_LT(d->ffcGain[W * 2 + 3], 4096u * 2);

    ASSERT_EQ(PL_FfcOnce(c.get()), S_OK);
    auto f = frame<uint8_t>(60);
    f[7] = 30;
    plstage::FfcAccumulate<uint8_t>(c.get(), f.data(), W, H);
    ASSERT_EQ(PL_FfcStatusWord(c.get()), 2u);
    const std::vector<uint32_t> before = c->ffcGain;

    // A frame where one colour group sums to 0: summing ends, no new table, the old one stays.
    ASSERT_EQ(PL_FfcOnce(c.get()), S_OK);
    f = frame<uint8_t>(90);
    for (int y = 0; y < H; y += 2)
        for (int x = 1; x < W; x += 2)
            f[static_cast<size_t>(y) * W + x] = 0;  // every pixel of the (1, 0) site, a colour of its own
    plstage::FfcAccumulate<uint8_t>(c.get(), f.data(), W, H);
    EXPECT_EQ(PL_FfcStatusWord(c.get()), 2u);
    EXPECT_EQ(c->ffcGain, before);

    // While 3 of 10 frames are summed with the old table applied the word reads 0x000A0301.
    ASSERT_EQ(PL_SetFfcStatus(c.get(), 1), S_OK);
    ASSERT_EQ(PL_SetFfcStatus(c.get(), 0xFF00000A), S_OK);
    ASSERT_EQ(PL_FfcOnce(c.get()), S_OK);
    for (int i = 0; i < 3; ++i)
        plstage::FfcAccumulate<uint8_t>(c.get(), f.data(), W, H);
    EXPECT_EQ(PL_FfcStatusWord(c.get()), 0x000A0301u);
}

TEST_F(Field, SixteenBitSamplesClampAtTheirDepth)
{
    PlPtr d = make(true, 2);
    ASSERT_TRUE(d);
    ASSERT_EQ(PL_FfcOnce(d.get()), S_OK);
    auto flat = frame<uint16_t>(2000);
    plstage::FfcAccumulate<uint16_t>(d.get(), flat.data(), W, H);
    ASSERT_EQ(PL_SetFfcStatus(d.get(), 1), S_OK);
    d->ffcGain[1] = 8192;
    auto f = frame<uint16_t>(3000);
    plstage::FfcApply<uint16_t>(d.get(), f.data(), W, H);
    EXPECT_EQ(f[0], 3000);
    EXPECT_EQ(f[1], 4095);  // 12-bit samples
}

TEST_F(Field, RgbPlanesAreTheSameInEitherByteOrder)
{
    for (uint8_t bgr : {0, 1}) {
        PlPtr d = make(false, 8);
        ASSERT_TRUE(d);
        PL_SetByteOrder8(d.get(), bgr != 0);
        const int spp = d->bytesPerPixel;
        const size_t stride = PL_Stride8(W, spp);
        std::vector<uint8_t> rgb(stride * H, 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint8_t* p = rgb.data() + stride * y + static_cast<size_t>(x) * spp;
                p[bgr ? 2 : 0] = 40;  // red
                p[1] = static_cast<uint8_t>(x == 1 ? 30 : 60);
                p[bgr ? 0 : 2] = 80;  // blue
            }
        ASSERT_EQ(PL_DfcOnce(d.get()), S_OK);
        plstage::DfcAccumulateRgb(d.get(), rgb.data(), W, H);
        ASSERT_EQ(PL_DfcStatusWord(d.get()) & 0xFF, 2u) << int(bgr);
        const size_t cap = size_t{W} * H;
        EXPECT_EQ(d->dfcPlanes[0], 40) << int(bgr);        // red plane first
        EXPECT_EQ(d->dfcPlanes[cap + 1], 30) << int(bgr);  // green
        EXPECT_EQ(d->dfcPlanes[2 * cap], 80) << int(bgr);  // blue

        ASSERT_EQ(PL_FfcOnce(d.get()), S_OK);
        plstage::FfcAccumulateRgb(d.get(), rgb.data(), W, H);
        ASSERT_EQ(PL_FfcStatusWord(d.get()) & 0xFF, 2u) << int(bgr);
        EXPECT_EQ(d->ffcGainPlanes[0], 4096u);
        EXPECT_GT(d->ffcGainPlanes[cap + 1], d->ffcGainPlanes[cap]);  // the darker green pixel
        ASSERT_EQ(PL_SetFfcStatus(d.get(), 1), S_OK);
        plstage::FfcApplyRgb(d.get(), rgb.data(), W, H);
        const uint8_t* p = rgb.data() + spp;
        EXPECT_NEAR(p[1], rgb[1], 1) << "the darker pixel is lifted to its neighbours";
    }
}

TEST_F(Field, ExportWritesTheHeaderAndPlanes)
{
    EXPECT_EQ(PL_DfcExport(c.get(), path("qv_none.dfc").c_str(), W, H), E_UNEXPECTED);
    darkOf(c.get(), 9);
    const std::string file = path("qv_dark.dfc");
    ASSERT_EQ(PL_DfcExport(c.get(), file.c_str(), W, H), S_OK);
    std::vector<uint8_t> want(kPlDfcMagic, kPlDfcMagic + 16);
    for (uint8_t b : {W, 0, 0, 0, H, 0, 0, 0, 8})
        want.push_back(b);
    want.insert(want.end(), size_t{W} * H, 9);
    EXPECT_EQ(bytes(file), want);
    EXPECT_EQ(PL_DfcExport(c.get(), "/nonexistent-dir/x.dfc", W, H), E_INVALIDARG);

    ASSERT_EQ(PL_FfcOnce(c.get()), S_OK);
    auto flat = frame<uint8_t>(77);
    plstage::FfcAccumulate<uint8_t>(c.get(), flat.data(), W, H);
    const std::string ffile = path("qv_flat.ffc");
    ASSERT_EQ(PL_FfcExport(c.get(), ffile.c_str(), W, H), S_OK);
    const std::vector<uint8_t> fb = bytes(ffile);
    ASSERT_EQ(fb.size(), kPlFieldHeader + size_t{W} * H * 4);
    EXPECT_TRUE(std::equal(kPlFfcMagic, kPlFfcMagic + 16, fb.begin()));
    EXPECT_EQ(fb[kPlFieldHeader + 1], 0x10);  // 4096 little-endian: 00 10 00 00
    std::remove(file.c_str());
    std::remove(ffile.c_str());
}

TEST_F(Field, ImportReplacesOnlyWithAWholeMatchingFile)
{
    hook(c.get());
    darkOf(c.get(), 9);
    const std::string good = path("qv_import.dfc");
    ASSERT_EQ(PL_DfcExport(c.get(), good.c_str(), W, H), S_OK);
    std::vector<uint8_t> b = bytes(good);
    for (size_t i = kPlFieldHeader; i < b.size(); ++i)
        b[i] = 3;
    write(good, b);
    ASSERT_EQ(PL_SetDfcStatus(c.get(), 0xFFFFFFFF), S_OK);
    dfcEvents = 0;

    // No table: S_OK and one event; a table present: S_FALSE, no event, and the new data used.
    EXPECT_EQ(PL_DfcImport(c.get(), good.c_str(), W, H), S_OK);
    EXPECT_EQ(dfcEvents, 1);
    EXPECT_EQ(c->dfcFrame8[0], 3);
    b[kPlFieldHeader] = 4;
    write(good, b);
    EXPECT_EQ(PL_DfcImport(c.get(), good.c_str(), W, H), S_FALSE);
    EXPECT_EQ(dfcEvents, 1);
    EXPECT_EQ(c->dfcFrame8[0], 4);
    EXPECT_EQ(PL_DfcStatusWord(c.get()), 2u);

    // Refusals leave the live table and the status as they were.
    const std::vector<uint8_t> live = c->dfcFrame8;
    std::vector<uint8_t> flatKind = b;
    std::copy(kPlFfcMagic, kPlFfcMagic + 16, flatKind.begin());
    std::vector<uint8_t> wrongSize = b;
    wrongSize[16] = W + 2;
    std::vector<uint8_t> wrongDepth = b;
    wrongDepth[24] = 12;
    std::vector<uint8_t> shortPlane = b;
    shortPlane.resize(b.size() - 1);
    for (size_t i = kPlFieldHeader; i + 1 < shortPlane.size(); ++i)
        shortPlane[i] = 99;  // a partial read must not reach the live table
    std::vector<uint8_t> shortHeader(b.begin(), b.begin() + 20);
    const std::string bad = path("qv_bad.dfc");
    for (const std::vector<uint8_t>* file : {&flatKind, &wrongSize, &wrongDepth, &shortPlane, &shortHeader}) {
        write(bad, *file);
        EXPECT_EQ(PL_DfcImport(c.get(), bad.c_str(), W, H), E_INVALIDARG) << file->size();
        EXPECT_EQ(c->dfcFrame8, live);
        EXPECT_EQ(PL_DfcStatusWord(c.get()), 2u);
    }
    EXPECT_EQ(PL_DfcImport(c.get(), path("qv_missing.dfc").c_str(), W, H), E_INVALIDARG);
    EXPECT_EQ(dfcEvents, 1);

    // A flat-field file whose gain would overflow the product is refused the same way.
    const std::string gains = path("qv_import.ffc");
    std::vector<uint8_t> g(kPlFfcMagic, kPlFfcMagic + 16);
    for (uint8_t v : {W, 0, 0, 0, H, 0, 0, 0, 8})
        g.push_back(v);
    for (int i = 0; i < W * H; ++i)
        for (uint8_t v : {0, 0x10, 0, 0})
            g.push_back(v);
    write(gains, g);
    EXPECT_EQ(PL_FfcImport(c.get(), gains.c_str(), W, H), S_OK);
    EXPECT_EQ(c->ffcGain[5], 4096u);
    g[kPlFieldHeader + 3] = 0xFF;  // above (2^32 - 1) >> 8
    write(gains, g);
    EXPECT_EQ(PL_FfcImport(c.get(), gains.c_str(), W, H), E_INVALIDARG);
    EXPECT_EQ(c->ffcGain[0], 4096u);

    // The RGB-type format 8 expects three planes: a one-plane file is short.
    PlPtr rgb = make(false, 8);
    EXPECT_EQ(PL_DfcImport(rgb.get(), good.c_str(), W, H), E_INVALIDARG);
    EXPECT_EQ(PL_DfcStatusWord(rgb.get()), 0u);
    PlPtr packed = make(false, 12);
    EXPECT_EQ(PL_DfcImport(packed.get(), good.c_str(), W, H), E_UNEXPECTED);
    for (const std::string& f : {good, bad, gains})
        std::remove(f.c_str());
}

}  // namespace
