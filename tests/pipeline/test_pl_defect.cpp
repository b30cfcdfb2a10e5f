// Defective pixels: hot pixels found in a dark frame and repaired from same-colour neighbours,
// the camera's defect table (block checks, unpacking, serial record, row preparation) and its
// repair on every frame kind with the edge and region rules, and the dynamic filter.
#include <gtest/gtest.h>

#include <bzlib.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/core/implcfg.h"
#include "sdk/pipeline/pl_stages.h"
#include "sdk/pipeline/plbase.h"
#include "tests/pipeline/front_stub.h"
#include "tests/pipeline/pl_fixture.h"

namespace {

// ---- Hot pixels found in a dark frame -------------------------------------------------------

class DarkList : public ::testing::Test {
protected:
    // The context is built from the address of the fixture's model, so the model is a member and
    // outlives the returned pointer. Each call refills that one record, so contexts alive at the
    // same time should come from calls with the same flags.
    PlPtr make(uint64_t flags, int w, int h, bool is16 = false)
    {
        model = MakeModel(flags);
        PlCreateParams p = MakeParams(&model, w, h);
        if (is16) {
            static const uint8_t depth[12] = {8, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // 12-bit raw
            p.bitDepth = depth;
            p.pixelFormat = 2;
            return PlPtr(PL_New16(&p));
        }
        return PlPtr(PL_New(&p));
    }
    // Averages one dark frame, which runs the detection.
    template <typename T>
    static void record(PlContext* c, const std::vector<T>& dark, int w, int h)
    {
        // Recording has to be armed before a frame is fed in. A failed ASSERT leaves only this
        // helper, not the calling test, which then goes on to its own checks.
        ASSERT_EQ(PL_DfcOnce(c), S_OK);
        plstage::DfcAccumulate<T>(c, dark.data(), w, h);
    }
    static std::vector<std::pair<int, int>> listed(const PlContext* c)
    {
        std::vector<std::pair<int, int>> out;
        for (const DefectPoint& p : c->defectList)
            out.emplace_back(p.x, p.y);
        return out;
    }
    ModelRecord model{};
};

// The mean sums only the interior, without the two outer rings, but divides by the full area. Here
// 16 x 16 = 256 pixels are summed: 255 x 10 + 23 = 2573, over 400.
TEST_F(DarkList, MonochromeThresholdIsSixteenAboveTheWholeFrameMeanAtEightBitScale)
{
    // 20 x 20 of 10 with (5, 5) at 23: interior sum 2573 over 400 gives 6.4325, threshold 22.4325.
    const struct {
        uint8_t hot;
        bool listed;
    } cases[] = {{23, true}, {22, false}};
    // The two values sit on either side of the threshold. With 22 the sum is 2572, the mean 6.43
    // and the threshold 22.43, so 22 stays below it while 23 is above.
    for (const auto& k : cases) {
        PlPtr c = make(FLAG_MONO, 20, 20);
        std::vector<uint8_t> dark(400, 10);
        dark[5 * 20 + 5] = k.hot;
        record(c.get(), dark, 20, 20);
        using List = std::vector<std::pair<int, int>>;
        const List expected = k.listed ? List{{5, 5}} : List{};
        EXPECT_EQ(listed(c.get()), expected) << int(k.hot);
    }
    // The same frame at 12 bits gives the same list.
    PlPtr c16 = make(FLAG_MONO, 20, 20, true);
    ASSERT_EQ(c16->outBits, 12);
    // Both values are the 8-bit ones times 16. The mean is 41168 / 400 = 102.92, and the margin of
    // sixteen has to grow to 256, giving 358.92, which 368 exceeds. With an unscaled margin the
    // threshold would be 118.92 and the background of 160 would be listed as well.
    std::vector<uint16_t> dark16(400, 160);
    dark16[5 * 20 + 5] = 23 * 16;
    record(c16.get(), dark16, 20, 20);
    EXPECT_EQ(listed(c16.get()), (std::vector<std::pair<int, int>>{{5, 5}}));
}

TEST_F(DarkList, BrightFramesAndTheTwoOuterRingsListNothing)
{
    PlPtr c = make(FLAG_MONO, 20, 20);
    // The mean is taken over the whole frame's area: 110 in the interior gives 70.4.
    std::vector<uint8_t> bright(400, 110);
    // With this pixel the mean is 28305 / 400 = 70.76. 255 lies far above the mean plus sixteen,
    // so the limit on the mean is what keeps it off the list.
    bright[10 * 20 + 10] = 255;
    record(c.get(), bright, 20, 20);
    EXPECT_TRUE(c->defectList.empty()) << "a mean above 64 is no dark frame";

    std::vector<uint8_t> dark(400, 5);
    // The mean is 256 x 5 / 400 = 3.2 and the threshold 19.2, so these samples of 250 would be
    // listed if the rings were searched. The context is reused, which works because the bright
    // frame added nothing to its list.
    for (int i : {0, 1, 18, 19}) {
        dark[size_t(i) * 20 + 9] = 250;  // rows 0, 1, 18, 19
        dark[9 * 20 + size_t(i)] = 250;  // columns 0, 1, 18, 19
    }
    record(c.get(), dark, 20, 20);
    EXPECT_TRUE(c->defectList.empty());
}

TEST_F(DarkList, ColourRepairUsesSameColourNeighboursAndTwoRecordingsListTwice)
{
    const int W = 16, H = 16;
    PlPtr c = make(0, W, H);
    std::vector<uint8_t> dark(W * H, 4);
    dark[8 * W + 8] = 200;
    // The interior sum is 143 x 4 + 200 = 772 over 256, so the threshold is about 19 and (8, 8) is
    // found. A second recording appends to the list instead of replacing it, which gives the
    // duplicate entry.
    record(c.get(), dark, W, H);
    record(c.get(), dark, W, H);
    EXPECT_EQ(listed(c.get()), (std::vector<std::pair<int, int>>{{8, 8}, {8, 8}}));

    // Same-colour neighbours are two away: the direct neighbours' values never reach the pixel.
    std::vector<uint8_t> raw(W * H, 0);
    // The value is 40 only where both coordinates are even, the colour site of (8, 8). Its
    // neighbours two away, such as (6, 8) and (8, 10), hold 40 and the adjacent ones 250, so a
    // repair that used an adjacent sample would not give 40.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            raw[y * W + x] = ((x | y) & 1) ? 250 : 40;  // the pixel's own colour at 40
    raw[8 * W + 8] = 255;
    // Copied after the defect is set and before the first repair, so both runs start from the same
    // picture.
    std::vector<uint8_t> once = raw;
    PL_TakeFrameSettings(c.get());  // as every driver does before its stages
    plstage::DefectRepair<uint8_t>(c.get(), raw.data(), W, H);
    EXPECT_EQ(raw[8 * W + 8], 40);
    // Drops the duplicate and keeps one (8, 8) entry for the comparison run.
    c->defectList.resize(1);
    plstage::DefectRepair<uint8_t>(c.get(), once.data(), W, H);
    EXPECT_EQ(once, raw) << "a pixel listed twice repairs as once";

    // Off: nothing is repaired.
    c->settings.plFlags &= ~PLF_DEFECT_REPAIR;
    // The settings are taken again so that the cleared flag reaches the repair stage. The list
    // still holds (8, 8), so the flag alone decides that the pixel stays at 255.
    PL_TakeFrameSettings(c.get());
    raw[8 * W + 8] = 255;
    plstage::DefectRepair<uint8_t>(c.get(), raw.data(), W, H);
    EXPECT_EQ(raw[8 * W + 8], 255);
}

// ---- The camera's defect table: repair on a frame -------------------------------------------

class DeviceRepair : public ::testing::Test {
protected:
    void SetUp() override
    {
        bayer = MakeModel(0);
        mono = MakeModel(FLAG_MONO);
        PlCreateParams p = MakeParams(&bayer, 8, 8);
        colour8 = PlPtr(PL_New(&p));
        PlCreateParams q = MakeParams(&mono, 8, 8);
        mono8 = PlPtr(PL_New(&q));
    }
    static std::vector<uint8_t> ramp(int w, int h, int spp = 1)
    {
        // Steps of 7 modulo 251 give 251 different values before the sequence repeats, as 7 and
        // 251 share no factor. Adjacent samples therefore differ, and a copy taken from the wrong
        // neighbour shows up in the result.
        std::vector<uint8_t> f(size_t(w) * h * spp);
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = static_cast<uint8_t>(i * 7 % 251);
        return f;
    }
    // The models are declared before the contexts built from them. Members are destroyed in
    // reverse order, so the contexts go first.
    ModelRecord bayer{}, mono{};
    PlPtr colour8, mono8;
};

// An entry is x, y and a usable flag. Near an edge the repair copies one sample from the inner
// side, two away on Bayer and one away on mono, to stay on the same colour. Elsewhere it takes the
// mean of four, and on raw frames the usable flag makes no difference to that. The frame size
// comes from the arguments: the contexts were created for 8 x 8.
TEST_F(DeviceRepair, EdgeRuleCopiesTheNeighbourAwayFromTheEdge)
{
    const int W = 10, H = 8;
    const struct {
        const char* what;
        bool isMono;
        DefectEntry e;
        int fromX, fromY;  // -1: the four-neighbour mean
    } cases[] = {
        {"Bayer column 0", false, {0, 4, 0}, 2, 4},
        {"mono column 0", true, {0, 4, 0}, 1, 4},
        {"Bayer last row", false, {5, 7, 0}, 5, 5},
        {"mono last row", true, {5, 7, 0}, 5, 6},
        {"Bayer last column", false, {9, 3, 0}, 7, 3},
        {"usable inside", false, {4, 4, 1}, -1, -1},
        {"not usable inside", false, {4, 4, 0}, -1, -1},
    };
    for (const auto& k : cases) {
        auto f = ramp(W, H);
        const auto before = f;
        PL_RepairDeviceDefects8(k.isMono ? mono8.get() : colour8.get(), 1, &k.e, W, H, f.data(), nullptr, 0);
        const int d = k.isMono ? 1 : 2;
        const size_t at = size_t(k.e.y) * W + k.e.x;
        // For the Bayer entry (4, 4) the index is 44 and the neighbours at 24, 64, 42 and 46 hold
        // 168, 197, 43 and 71. Their sum of 479 shifted right by two gives 119, in place of 57.
        const int expected = k.fromX >= 0 ? before[size_t(k.fromY) * W + k.fromX]
                                          : (before[at - d * W] + before[at + d * W] + before[at - d] + before[at + d]) >> 2;
        EXPECT_EQ(f[at], expected) << k.what;
        // Putting the old sample back lets one comparison of the whole frame prove that nothing
        // else was written.
        f[at] = before[at];
        EXPECT_EQ(f, before) << k.what << ": only the entry's sample changes";
    }
}

TEST_F(DeviceRepair, RegionRepairsOnlyItsEntriesInCroppedCoordinates)
{
    // A region whose right edge is 100: column 100 lies outside, column 99 inside (edge rule).
    const RECT region{60, 10, 100, 30};
    const int w = 40, h = 20;
    // Entries are in full-frame coordinates, while the buffer holds just the 40 x 20 region.
    // Column 100 would become column 40, which is the first sample of the next buffer row, so an
    // entry that is not skipped would damage that row.
    const DefectEntry entries[] = {{100, 20, 1}, {99, 20, 1}};
    auto f = ramp(w, h);
    const auto before = f;
    PL_RepairDeviceDefects8(colour8.get(), 2, entries, 200, 100, f.data(), &region, 0);
    // (99, 20) becomes column 39, row 10, index 439. Column 99 is well inside the 200-wide frame,
    // so it is the region's border that brings in the edge rule: the value comes from index 437.
    const size_t at = size_t(20 - 10) * w + (99 - 60);
    EXPECT_EQ(f[at], before[at - 2]) << "the last column of the region copies from two to its left";
    f[at] = before[at];
    EXPECT_EQ(f, before);
}

TEST_F(DeviceRepair, RgbAndYuvFramesFollowTheirOwnLayouts)
{
    const int W = 6, H = 5;
    // Three bytes a pixel: the mean per sample of the four neighbouring pixels.
    auto rgb = ramp(W, H, 3);
    const auto rgbBefore = rgb;
    const DefectEntry inside{2, 2, 1};
    // The last argument selects the sample layout: 0 for raw in the tests above, 8 for three bytes
    // a pixel, 5 for two. Neighbours here are one pixel away even with the Bayer context. For
    // sample 0 they are 168, 169, 22 and 64, so the result is 423 >> 2 = 105.
    PL_RepairDeviceDefects8(colour8.get(), 1, &inside, W, H, rgb.data(), nullptr, 8);
    for (int s = 0; s < 3; ++s) {
        auto at = [&](int x, int y) { return rgbBefore[(size_t(y) * W + x) * 3 + s]; };
        EXPECT_EQ(rgb[(2 * W + 2) * 3 + s], (at(2, 1) + at(2, 3) + at(1, 2) + at(3, 2)) >> 2) << s;
    }
    // Two bytes a pixel, luma first: up and down for odd columns, four neighbours for even ones.
    auto yuv = ramp(W, H, 2);
    const auto yuvBefore = yuv;
    const DefectEntry odd{3, 2, 1}, even{2, 2, 1}, unusable{4, 2, 0};
    // The order matters because (2, 2) and (3, 2) are adjacent in one buffer. The even entry reads
    // the luma of (3, 2), so it must run while that is still the original value. The odd entry
    // reads only above and below and is not affected by the earlier repair.
    for (const DefectEntry& e : {even, odd, unusable})
        PL_RepairDeviceDefects8(colour8.get(), 1, &e, W, H, yuv.data(), nullptr, 5);
    auto luma = [&](int x, int y) { return yuvBefore[(size_t(y) * W + x) * 2]; };
    EXPECT_EQ(yuv[(2 * W + 3) * 2], (luma(3, 1) + luma(3, 3)) >> 1);
    EXPECT_EQ(yuv[(2 * W + 2) * 2], (luma(1, 2) + luma(3, 2) + luma(2, 1) + luma(2, 3)) >> 2);
    EXPECT_EQ(yuv[(2 * W + 4) * 2], luma(4, 2)) << "an unusable entry is left alone";
    EXPECT_EQ(yuv[(2 * W + 3) * 2 + 1], yuvBefore[(2 * W + 3) * 2 + 1]) << "chroma untouched";
}

// ---- Dynamic filter ------------------------------------------------------------------------

TEST(DynamicDefect, PullsDownOnlyWhatExceedsTheFactorAndNeverTheBorder)
{
    ModelRecord model = MakeModel(0);
    const int W = 7, H = 5;
    PlCreateParams p = MakeParams(&model, W, H);
    PlPtr c(PL_New(&p));
    // Set by hand to make the stage step by three samples a pixel and to match the stride used
    // below.
    c->bytesPerPixel = 3;
    const size_t stride = PL_Stride8(W, 3);
    auto flat = [&] {
        std::vector<uint8_t> f(stride * H, 0);
        for (int y = 0; y < H; ++y)
            std::memset(f.data() + y * stride, 50, W * 3);
        return f;
    };
    const struct {
        uint8_t t1, t2;
        uint8_t sample;
        uint8_t expected;
    } cases[] = {
        {20, 100, 200, 50},  // twice the mean exceeded: the mean
        {20, 100, 100, 100}, // exactly 50 x 2: kept
        {20, 50, 200, 25},   // T2 = 50: half the mean
        {10, 100, 200, 200}, // T1 = 10: off
        {20, 0, 200, 200},   // T2 = 0: off
    };
    for (const auto& k : cases) {
        // The thresholds are written straight into the settings and count from the next call on,
        // without the PL_TakeFrameSettings step the defect list repair uses.
        c->settings.defectT1 = k.t1;
        c->settings.defectT2 = k.t2;
        auto f = flat();
        // The green samples around (3, 2) are 50, so the limit is 100 and 200 is replaced. The two
        // bright border samples below lie two rows and three columns away and do not enter this
        // mean.
        f[2 * stride + 3 * 3 + 1] = k.sample;  // green of (3, 2)
        f[0 * stride + 3 * 3 + 1] = 250;       // a bright sample on the border row
        f[2 * stride + 0 * 3 + 1] = 250;       // and on the border column
        plstage::DynamicDefect<uint8_t>(c.get(), f.data(), W, H, false);
        EXPECT_EQ(f[2 * stride + 3 * 3 + 1], k.expected) << int(k.t1) << "/" << int(k.t2) << "/" << int(k.sample);
        EXPECT_EQ(f[2 * stride + 3 * 3], 50) << "the other samples of the pixel";
        EXPECT_EQ(f[0 * stride + 3 * 3 + 1], 250);
        EXPECT_EQ(f[2 * stride + 1], 250);
    }

    // A grey frame of one byte a pixel steps by one byte and its own (padded) row pitch.
    c->bytesPerPixel = 1;
    c->settings.defectT1 = 20;
    c->settings.defectT2 = 100;
    const size_t grey = PL_Stride8(W, 1);
    // Without padding, the index 2 * grey + W used below would be the first pixel of row 3 and the
    // padding check would mean nothing.
    ASSERT_GT(grey, size_t(W));
    std::vector<uint8_t> g(grey * H, 50);
    g[2 * grey + 3] = 200;
    g[2 * grey + W] = 255;  // padding stays as it is
    plstage::DynamicDefect<uint8_t>(c.get(), g.data(), W, H, true);
    EXPECT_EQ(g[2 * grey + 3], 50);
    EXPECT_EQ(g[2 * grey + W], 255);

    // 16-bit grey: rows of PL_Stride16 samples (one sample of padding at width 7).
    const size_t grey16 = PL_Stride16(W, 1);
    ASSERT_EQ(grey16, size_t(W) + 1);
    std::vector<uint16_t> g16(grey16 * H, 1000);
    // With a pitch of 8 this is index 27. If the rows were taken as 7 samples wide, index 27 would
    // be row 3, column 6, a border column the filter skips, and the 4000 would remain. At the
    // right pitch it exceeds twice 1000 and becomes 1000.
    g16[3 * grey16 + 3] = 4000;
    g16[3 * grey16 + W] = 65535;
    plstage::DynamicDefect<uint16_t>(c.get(), g16.data(), W, H, true);
    EXPECT_EQ(g16[3 * grey16 + 3], 1000) << "the pixel of row 3, found at its own row pitch";
    EXPECT_EQ(g16[3 * grey16 + W], 65535) << "padding untouched";
}

// ---- The camera's defect table: the block ---------------------------------------------------

using Front = StubFront;

// A coordinate is 255 times the high byte plus the low byte, so the factor is not 256: high 2 with
// low 127 is column 637. Entries that share both high bytes are stored together.
struct Group {
    uint8_t xHigh, yHigh;
    std::vector<std::pair<uint8_t, uint8_t>> lows;  // (xLow, yLow)
};

// An unpacked table: version, row count, rows of (count, groups).
std::vector<uint8_t> table(const std::vector<std::pair<int32_t, std::vector<Group>>>& rows, char version = '2')
{
    std::vector<uint8_t> t{static_cast<uint8_t>(version), static_cast<uint8_t>(rows.size()),
                           static_cast<uint8_t>(rows.size() >> 8)};
    // The count is written as given and not derived from the groups, so that a test can build rows
    // whose count and contents disagree. It takes four bytes, low byte first.
    for (const auto& [count, groups] : rows) {
        for (int b = 0; b < 4; ++b)
            t.push_back(static_cast<uint8_t>(static_cast<uint32_t>(count) >> (8 * b)));
        for (const Group& g : groups) {
            t.insert(t.end(), {g.xHigh, g.yHigh, static_cast<uint8_t>(g.lows.size()), static_cast<uint8_t>(g.lows.size() >> 8)});
            // In the stream the low bytes of y for the whole group come before those of x, the
            // reverse of the pair's order. The pairs (0, 9) and (255, 5) are written as 9, 5, 0,
            // 255.
            for (const auto& l : g.lows)
                t.push_back(l.second);
            for (const auto& l : g.lows)
                t.push_back(l.first);
        }
    }
    return t;
}

const char kSerial[] = "AB991231235959ABCDEFGHIJ0123456";  // 31 characters and the zero

// A block: L, '2', U, the packed table, then the serial record.
std::vector<uint8_t> block(const std::vector<uint8_t>& t, const char* serial = kSerial, char version = '2')
{
    // bzip2 asks for room for the source plus one percent and 600 bytes, as tiny inputs grow when
    // packed. On return n holds the packed length.
    std::vector<char> packed(t.size() * 2 + 600);
    unsigned n = static_cast<unsigned>(packed.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &n, const_cast<char*>(reinterpret_cast<const char*>(t.data())),
                                       static_cast<unsigned>(t.size()), 9, 0, 0),
              BZ_OK);
    // L counts the nine header bytes (four for L, one for the version, four for U) and the packed
    // stream. It is therefore also the offset of the 32-byte serial record, and the block is L +
    // 32 bytes long.
    const uint32_t L = 9 + n, U = static_cast<uint32_t>(t.size());
    std::vector<uint8_t> b(L + 32, 0);
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<uint8_t>(L >> (8 * i));
        b[5 + i] = static_cast<uint8_t>(U >> (8 * i));
    }
    b[4] = static_cast<uint8_t>(version);
    std::memcpy(b.data() + 9, packed.data(), n);
    std::memcpy(b.data() + L, serial, 32);
    return b;
}

class DefectBlock : public ::testing::Test {
protected:
    // The rows argument is the number of table rows the front expects, and a table with another
    // number is refused. The model is shared and refilled on each call, so finish with one front
    // before asking for another with different flags.
    std::unique_ptr<Front> front(uint32_t rows, uint64_t flags = 0)
    {
        model = MakeModel(flags);
        model.preview = 3;
        model.res[0] = {640, 480};
        model.res[1] = {320, 240};
        model.res[2] = {160, 120};
        return std::make_unique<Front>(&model, &cfg, 0, rows, 640 * 480 * 2);
    }
    static bool read(Front& f, const std::vector<uint8_t>& b) { return f.PlbOnReadDefect(b.data(), uint32_t(b.size())); }
    ModelRecord model{};
    Implcfg cfg{u"Test", u""};
};

TEST_F(DefectBlock, GroupsDecodeWithTheFactor255AndRowsSortByRowThenColumn)
{
    auto f = front(2);
    // In stream order the entries decode to (255, 9), (510, 5) and (7, 5). Sorted by row and then
    // column they become (7, 5), (510, 5), (255, 9).
    const auto t = table({{3, {{1, 0, {{0, 9}, {255, 5}}}, {0, 0, {{7, 5}}}}}, {0, {}}});
    ASSERT_TRUE(read(*f, block(t)));
    const auto& r = f->defectRows[0];
    ASSERT_EQ(r.count, 3);
    ASSERT_EQ(r.entries.size(), 3u);
    EXPECT_EQ(r.entries[0].x, 7);
    EXPECT_EQ(r.entries[0].y, 5);
    EXPECT_EQ(r.entries[1].x, 510) << "xHigh 1 and xLow 255: 255 + 255";
    EXPECT_EQ(r.entries[1].y, 5);
    EXPECT_EQ(r.entries[2].x, 255) << "xHigh 1 and xLow 0";
    EXPECT_EQ(r.entries[2].y, 9);
    EXPECT_EQ(f->defectRows[1].count, 0) << "a row of count 0 is allowed";
    EXPECT_TRUE(f->defectRows[1].entries.empty());
    char serial[32];
    ASSERT_EQ(f->PlbGetSerialNumber(serial), S_OK);
    EXPECT_STREQ(serial, kSerial);
}

TEST_F(DefectBlock, DamagedBlocksLeaveNoTable)
{
    const auto good = table({{1, {{0, 0, {{9, 9}}}}}});
    auto shortL = block(good);
    // One less than the nine header bytes, so no packed stream could fit.
    shortL[0] = 8, shortL[1] = shortL[2] = shortL[3] = 0;
    auto hugeU = block(good);
    hugeU[5] = hugeU[6] = hugeU[7] = 0xFF, hugeU[8] = 0x7F;
    auto garbled = block(good);
    // Offset 20 is byte 11 of the bzip2 stream, inside the checksum of its first block. The
    // lengths stay plausible and the damage only shows when the stream is unpacked.
    garbled[20] ^= 0x5A;
    // A group whose entries run past the end of the table: its header claims k pairs of low
    // bytes, fewer are there (one byte short, and most of them missing).
    auto truncatedGroup = [](uint16_t claimed, size_t present) {
        // The row count matches the claimed group size, so the missing bytes are the one thing
        // wrong. A group of k needs 2k low bytes: 2 claimed needs 4 and gets 3, 40 claimed needs
        // 80 and gets 6.
        auto t = table({{claimed, {}}});
        t.insert(t.end(), {0, 0, static_cast<uint8_t>(claimed), static_cast<uint8_t>(claimed >> 8)});
        for (size_t i = 0; i < present; ++i)
            t.push_back(static_cast<uint8_t>(10 + i));
        return block(t);
    };
    auto beyond = block(good);
    // This is the true L plus 100. Only the 32 serial bytes follow the stream, so L points 68
    // bytes past the end of the delivered data.
    const uint32_t L = uint32_t(beyond.size() - 32 + 100);  // claims more than was delivered
    for (int i = 0; i < 4; ++i)
        beyond[i] = static_cast<uint8_t>(L >> (8 * i));
    const struct {
        const char* what;
        std::vector<uint8_t> b;
    } cases[] = {
        {"block version '1'", block(good, kSerial, '1')},
        {"L = 8", shortL},
        {"U above 16 times the delivered length", hugeU},
        {"a damaged stream", garbled},
        {"L past the delivered bytes", beyond},
        {"table version", block(table({{1, {{0, 0, {{9, 9}}}}}}, '3'))},
        {"row count differs", block(table({{1, {{0, 0, {{9, 9}}}}}, {0, {}}}))},
        {"count 40000", block(table({{40000, {}}}))},
        {"a negative count", block(table({{-1, {}}}))},
        {"groups short of the count", block(table({{3, {{0, 0, {{9, 9}}}}}}))},
        {"a group past the count", block(table({{1, {{0, 0, {{9, 9}, {8, 8}}}}}}))},
        {"an empty group", block(table({{1, {{0, 0, {}}}}}))},
        {"a group one byte past the table", truncatedGroup(2, 3)},
        {"a group far past the table", truncatedGroup(40, 6)},
    };
    for (const auto& k : cases) {
        auto f = front(1);
        EXPECT_FALSE(read(*f, k.b)) << k.what;
        // -1 means that the row has no table. It must stay distinct from 0, which is a valid row
        // without defects.
        EXPECT_EQ(f->defectRows[0].count, -1) << k.what;
        EXPECT_TRUE(f->defectRows[0].entries.empty()) << k.what;
    }
    // The serial record is taken before the table: it survives a damaged table.
    auto f = front(1);
    EXPECT_FALSE(read(*f, block(table({{40000, {}}}))));
    EXPECT_EQ(f->serialValid, 1);
}

TEST_F(DefectBlock, SerialRecordChecks)
{
    // The 31 characters are two capitals, twelve digits of date and time from year to second, ten
    // capitals and seven digits. Each rejected record differs from the good one in a single field.
    const struct {
        const char* record;
        bool valid;
    } cases[] = {
        {"AB991231235959ABCDEFGHIJ0123456", true},
        {"AB991331235959ABCDEFGHIJ0123456", false},  // month 13
        {"AB991231235959ABCDEFGHIj0123456", false},  // a lower-case letter
        {"aB991231235959ABCDEFGHIJ0123456", false},
        {"AB101231235959ABCDEFGHIJ0123456", false},  // year 10
        {"AB991231245959ABCDEFGHIJ0123456", false},  // hour 24
    };
    for (const auto& k : cases) {
        auto f = front(1);
        char record[32] = {};
        std::memcpy(record, k.record, 31);
        // The read succeeds even when the record is refused: the table and the serial are judged
        // separately, and only serialValid tells whether the record was accepted.
        ASSERT_TRUE(read(*f, block(table({{0, {}}}), record))) << k.record;
        EXPECT_EQ(f->serialValid, k.valid ? 1 : 0) << k.record;
    }
    // Network-transport models keep their record as it was.
    auto net = front(1, FLAG_GIGE);
    ASSERT_TRUE(read(*net, block(table({{0, {}}}))));
    EXPECT_EQ(net->serialValid, 0);
}

TEST_F(DefectBlock, RowsArePreparedOnceAgainstTheirFrameSizeAndSkipModelsMapTwoRows)
{
    auto f = front(1);
    // The second group has high byte 2, so its columns are 510 + 127 = 637, 638 and 700.
    ASSERT_TRUE(read(*f, block(table({{5, {{0, 0, {{1, 100}, {0, 100}}}, {2, 0, {{127, 100}, {128, 100}, {190, 100}}}}}}))));
    f->PrepareDefectRow(0, 640, 480);
    const struct {
        int x;
        int usable;
    } expected[] = {{0, 0}, {0, 0}, {1, 0}, {637, 1}, {638, 0}};  // 700 lies outside: column 0
    // An entry is usable when two columns remain on both sides: 637 + 2 = 639 still fits a width
    // of 640, 638 + 2 does not. Both lists are sorted before comparing, so the check does not
    // depend on where the entry moved from 700 to 0 ends up.
    std::vector<std::pair<int, int>> got;
    for (const DefectEntry& e : f->defectRows[0].entries)
        got.emplace_back(e.x, e.usable);
    std::sort(got.begin(), got.end());
    std::vector<std::pair<int, int>> want;
    for (const auto& e : expected)
        want.emplace_back(e.x, e.usable);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    // DefectRowOf only maps a resolution to a row index: it answers 2 although this front was
    // built with one row.
    EXPECT_EQ(f->DefectRowOf(2), 2u) << "one row a resolution without skip";

    // With skip, resolution 2 has two rows, 3 and 4, and skipMode picks between them. Five rows
    // cover the indexes 0 to 4.
    auto skip = front(5, FLAG_BINSKIP);
    skip->skipMode = 1;
    EXPECT_EQ(skip->DefectRowOf(2), 4u);
    skip->skipMode = 0;
    EXPECT_EQ(skip->DefectRowOf(2), 3u);
    EXPECT_EQ(skip->DefectRowOf(0), 0u);
}

}  // namespace
