// Every pixel operation's vector forms against its plain loop, for widths 1 to 67 and rows
// starting at every alignment, plus the operations' worked values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/cpu_features.h"
#include "sdk/kernels/kernels.h"
#include "sdk/kernels/pixel_ops.h"

// The test's own names, apart from those of the tests built into the same program.
namespace test_pixel_ops {

namespace {

// The library's start-up reads the processor's features; these tests do it themselves.
void DetectOnce()
{
    static const bool done = [] {
        UseProcessorKernelPaths();
        return true;
    }();
    (void)done;
}

std::vector<SimdPath> VectorPaths()
{
    DetectOnce();
    std::vector<SimdPath> p;
    if (SimdPathAvailable(SimdPath::Sse41))
        p.push_back(SimdPath::Sse41);
    if (SimdPathAvailable(SimdPath::Avx2))
        p.push_back(SimdPath::Avx2);
    return p;
}

// A buffer whose data starts `offset` bytes after a 64-byte boundary.
template <typename T>
struct Buf {
    std::vector<uint8_t> store;
    T* p;
    Buf(size_t n, size_t offset) : store(n * sizeof(T) + 128 + offset)
    {
        uintptr_t a = (reinterpret_cast<uintptr_t>(store.data()) + 63) & ~uintptr_t{63};
        p = reinterpret_cast<T*>(a + offset);
    }
};

uint32_t g_seed = 1;
uint32_t Next()
{
    g_seed = g_seed * 1664525u + 1013904223u;
    return g_seed >> 8;
}

template <typename T>
void Fill(T* p, size_t n, uint32_t mask)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<T>(Next() & mask);
}

constexpr int kMaxWidth = 67;

// Runs `body(path, width, height, spp, offset)` over the grid of shapes.
template <typename F>
void ForShapes(F body)
{
    const auto paths = VectorPaths();
    if (paths.empty())
        GTEST_SKIP() << "no vector path on this processor";
    for (SimdPath path : paths)
        for (int w = 1; w <= kMaxWidth; ++w)
            for (int spp : {1, 3, 4})
                for (size_t off : {0, 2, 6, 18})
                    body(path, w, 1 + (w % 3), spp, off);
}

TEST(SimdKernels, Invert)
{
    ForShapes([](SimdPath path, int w, int h, int spp, size_t off) {
        const size_t n8 = DemosaicStride8(w, spp) * h, n16 = DemosaicStride16(w, spp) * h;
        Buf<uint8_t> a(n8, off), b(n8, off);
        Fill(a.p, n8, 0xFF);
        std::memcpy(b.p, a.p, n8);
        ASSERT_TRUE(SimdInvert8(a.p, w, h, spp, path));
        ASSERT_TRUE(SimdInvert8(b.p, w, h, spp, SimdPath::Plain));
        ASSERT_EQ(0, std::memcmp(a.p, b.p, n8)) << w << " " << spp << " " << off;
        Buf<uint16_t> c(n16, off), d(n16, off);
        Fill(c.p, n16, 0xFFF);
        std::memcpy(d.p, c.p, n16 * 2);
        ASSERT_TRUE(SimdInvert16(c.p, w, h, spp, 12, path));
        ASSERT_TRUE(SimdInvert16(d.p, w, h, spp, 12, SimdPath::Plain));
        ASSERT_EQ(0, std::memcmp(c.p, d.p, n16 * 2)) << w << " " << spp << " " << off;
    });
}

TEST(SimdKernels, SubtractConstantAndFrame)
{
    ForShapes([](SimdPath path, int w, int h, int spp, size_t off) {
        const size_t n = static_cast<size_t>(w) * h * spp;  // flat kernels: take w * spp as the width
        const int fw = w * spp;
        Buf<uint8_t> a(n, off), b(n, off), dark(n, off);
        Fill(a.p, n, 0xFF);
        Fill(dark.p, n, 0xFF);
        std::memcpy(b.p, a.p, n);
        ASSERT_TRUE(SimdSubConst8(fw, h, a.p, 77, path));
        ASSERT_TRUE(SimdSubConst8(fw, h, b.p, 77, SimdPath::Plain));
        ASSERT_EQ(0, std::memcmp(a.p, b.p, n));
        ASSERT_TRUE(SimdSubFrame8(fw, h, a.p, dark.p, path));
        ASSERT_TRUE(SimdSubFrame8(fw, h, b.p, dark.p, SimdPath::Plain));
        ASSERT_EQ(0, std::memcmp(a.p, b.p, n));
        Buf<uint16_t> c(n, off), d(n, off), dark16(n, off);
        Fill(c.p, n, 0xFFFF);
        Fill(dark16.p, n, 0xFFFF);
        std::memcpy(d.p, c.p, n * 2);
        ASSERT_TRUE(SimdSubConst16(fw, h, c.p, 30000, path));
        ASSERT_TRUE(SimdSubConst16(fw, h, d.p, 30000, SimdPath::Plain));
        ASSERT_EQ(0, std::memcmp(c.p, d.p, n * 2));
        ASSERT_TRUE(SimdSubFrame16(fw, h, c.p, dark16.p, path));
        ASSERT_TRUE(SimdSubFrame16(fw, h, d.p, dark16.p, SimdPath::Plain));
        ASSERT_EQ(0, std::memcmp(c.p, d.p, n * 2));
    });
}

// A dark frame at another alignment than the frame still gives the plain loop's samples.
TEST(SimdKernels, SubtractFrameAtMismatchedAlignment)
{
    for (SimdPath path : VectorPaths())
        for (size_t darkOff : {1, 3, 6}) {
            Buf<uint8_t> a(100, 0), dark(100, darkOff), b(100, 0);
            Fill(a.p, 100, 0xFF);
            Fill(dark.p, 100, 0xFF);
            std::memcpy(b.p, a.p, 100);
            ASSERT_TRUE(SimdSubFrame8(100, 1, a.p, dark.p, path));
            ASSERT_TRUE(SimdSubFrame8(100, 1, b.p, dark.p, SimdPath::Plain));
            EXPECT_EQ(0, std::memcmp(a.p, b.p, 100)) << darkOff;
            Buf<uint16_t> c(100, 0), dark16(100, 2 * darkOff), d(100, 0);
            Fill(c.p, 100, 0xFFFF);
            Fill(dark16.p, 100, 0xFFFF);
            std::memcpy(d.p, c.p, 200);
            ASSERT_TRUE(SimdSubFrame16(100, 1, c.p, dark16.p, path));
            ASSERT_TRUE(SimdSubFrame16(100, 1, d.p, dark16.p, SimdPath::Plain));
            EXPECT_EQ(0, std::memcmp(c.p, d.p, 200)) << darkOff;
        }
}

TEST(SimdKernels, ShiftTo8)
{
    ForShapes([](SimdPath path, int w, int h, int spp, size_t off) {
        const size_t n16 = DemosaicStride16(w, spp) * h, n8 = DemosaicStride8(w, spp) * h;
        Buf<uint16_t> in(n16, off);
        Fill(in.p, n16, 0xFFFF);  // above the depth too: both paths keep the low byte
        Buf<uint8_t> a(n8, off), b(n8, off);
        std::memset(a.p, 0x5A, n8);
        std::memset(b.p, 0x5A, n8);
        for (int bits : {10, 12, 16}) {
            ASSERT_TRUE(SimdShiftTo8(in.p, a.p, w, h, spp, bits, path));
            ASSERT_TRUE(SimdShiftTo8(in.p, b.p, w, h, spp, bits, SimdPath::Plain));
            ASSERT_EQ(0, std::memcmp(a.p, b.p, n8)) << w << " " << spp << " " << bits;
        }
    });
    const uint16_t s[4] = {4095, 16, 0, 0};
    uint8_t d[4] = {};
    ASSERT_TRUE(SimdShiftTo8(s, d, 2, 1, 1, 12, SimdPath::Plain));
    EXPECT_EQ(d[0], 255);
    EXPECT_EQ(d[1], 1);
}

TEST(SimdKernels, GainQ12)
{
    ForShapes([](SimdPath path, int w, int h, int spp, size_t off) {
        const int fw = w * spp;
        const size_t n = static_cast<size_t>(fw) * h;
        Buf<uint32_t> g(n, 0);
        for (size_t i = 0; i < n; ++i)
            g.p[i] = 2048 + Next() % 12000;
        Buf<uint8_t> a(n, off), b(n, off);
        Fill(a.p, n, 0xFF);
        std::memcpy(b.p, a.p, n);
        ASSERT_TRUE(SimdGainQ12x8(fw, h, a.p, g.p, path));
        ASSERT_TRUE(SimdGainQ12x8(fw, h, b.p, g.p, SimdPath::Plain));
        ASSERT_EQ(0, std::memcmp(a.p, b.p, n));
        Buf<uint16_t> c(n, off), d(n, off);
        Fill(c.p, n, 0xFFF);
        std::memcpy(d.p, c.p, n * 2);
        ASSERT_TRUE(SimdGainQ12x16(fw, h, c.p, 12, g.p, path));
        ASSERT_TRUE(SimdGainQ12x16(fw, h, d.p, 12, g.p, SimdPath::Plain));
        ASSERT_EQ(0, std::memcmp(c.p, d.p, n * 2));
    });
    uint8_t px[2] = {200, 200};
    const uint32_t unity[2] = {4096, 8192};
    ASSERT_TRUE(SimdGainQ12x8(2, 1, px, unity, SimdPath::Plain));
    EXPECT_EQ(px[0], 200);
    EXPECT_EQ(px[1], 255);
}

TEST(SimdKernels, UnsharpMix)
{
    ForShapes([](SimdPath path, int w, int h, int spp, size_t off) {
        const size_t n8 = DemosaicStride8(w, spp) * h, n16 = DemosaicStride16(w, spp) * h;
        Buf<uint8_t> s(n8, off), bl(n8, off), a(n8, off), b(n8, off);
        Fill(s.p, n8, 0xFF);
        Fill(bl.p, n8, 0xFF);
        for (int t : {0, 10}) {
            ASSERT_TRUE(SimdUnsharpMix8(s.p, bl.p, a.p, w, h, spp, 300, t, path));
            ASSERT_TRUE(SimdUnsharpMix8(s.p, bl.p, b.p, w, h, spp, 300, t, SimdPath::Plain));
            ASSERT_EQ(0, std::memcmp(a.p, b.p, n8));
        }
        Buf<uint16_t> s16(n16, off), bl16(n16, off), c(n16, off), d(n16, off);
        Fill(s16.p, n16, 0x3FFF);
        Fill(bl16.p, n16, 0x3FFF);
        ASSERT_TRUE(SimdUnsharpMix16(s16.p, bl16.p, c.p, w, h, spp, 14, 200, 40, path));
        ASSERT_TRUE(SimdUnsharpMix16(s16.p, bl16.p, d.p, w, h, spp, 14, 200, 40, SimdPath::Plain));
        ASSERT_EQ(0, std::memcmp(c.p, d.p, n16 * 2));
    });
    // Threshold 10: a difference of exactly 10 is copied unchanged.
    const uint8_t src[4] = {110, 150, 0, 0}, blur[4] = {100, 100, 0, 0};
    uint8_t out[4] = {};
    ASSERT_TRUE(SimdUnsharpMix8(src, blur, out, 2, 1, 1, 128, 10, SimdPath::Plain));
    EXPECT_EQ(out[0], 110);
    EXPECT_EQ(out[1], 200);
}

TEST(SimdKernels, ClampToMax16)
{
    ForShapes([](SimdPath path, int w, int h, int spp, size_t off) {
        const size_t n = DemosaicStride16(w, spp) * h;
        Buf<uint16_t> a(n, off), b(n, off);
        Fill(a.p, n, 0xFFFF);
        std::memcpy(b.p, a.p, n * 2);
        ASSERT_TRUE(ClampToMax16(a.p, w, h, spp, 12, path));
        ASSERT_TRUE(ClampToMax16(b.p, w, h, spp, 12, SimdPath::Plain));
        ASSERT_EQ(0, std::memcmp(a.p, b.p, n * 2));
    });
    for (SimdPath path : VectorPaths()) {
        std::vector<uint16_t> row(40, 100);
        row[0] = 4096;
        row[20] = 65535;
        row[38] = 4095;
        row[39] = 0;
        ASSERT_TRUE(ClampToMax16(row.data(), 40, 1, 1, 12, path));
        EXPECT_EQ(row[0], 4095);
        EXPECT_EQ(row[20], 4095);
        EXPECT_EQ(row[38], 4095);
        EXPECT_EQ(row[39], 0);
    }
}

TEST(SimdKernels, RowPaddingIsNeverTouched)
{
    for (SimdPath path : VectorPaths()) {
        // 5 pixels x 3 samples: 15 bytes a row, pitch 16.
        std::vector<uint8_t> f(16 * 4, 0xEE);
        ASSERT_TRUE(SimdInvert8(f.data(), 5, 4, 3, path));
        for (int y = 0; y < 4; ++y) {
            EXPECT_EQ(f[y * 16], 0x11);
            EXPECT_EQ(f[y * 16 + 15], 0xEE);
        }
    }
}

}  // namespace

namespace {

// The frame of w x h bytes from f[start] with every byte through its site's table: rows of
// parity p take even[p] on even columns and odd[p] on odd ones.
std::vector<uint8_t> SitesLookedUp(std::vector<uint8_t> f, size_t start, int w, int h, const uint8_t* const even[2],
                                   const uint8_t* const odd[2])
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t& v = f[start + static_cast<size_t>(y) * w + x];
            v = ((x & 1) ? odd : even)[y & 1][v];
        }
    return f;
}

// The pair-table form of the per-site tables against a lookup of every byte; the tables change
// in place between calls (the thread's pair tables must follow their contents).
TEST(BayerSiteTables, GivesEveryBytesOwnTableEntry)
{
    std::vector<uint8_t> t(4 * 256);
    const uint8_t* even[2] = {t.data(), t.data() + 256};
    const uint8_t* odd[2] = {t.data() + 512, t.data() + 768};
    for (int w = 1; w <= kMaxWidth; ++w)
        for (int h : {1, 2, 5}) {
            if (w % 5 == 1)
                Fill(t.data() + (w % 4) * 256, 256, 0xFF);
            std::vector<uint8_t> f(static_cast<size_t>(w) * h + 1);
            Fill(f.data(), f.size(), 0xFF);
            const auto expect = SitesLookedUp(f, 1, w, h, even, odd);
            BayerSiteTables8(even, odd, f.data() + 1, w, h);
            ASSERT_EQ(f, expect) << w << " x " << h;
        }
}

// White-balance tables as the pipeline builds them (trunc(v x factor), clamped), after a black
// offset or not: each fits a gain, and the gain reproduces every entry.
std::vector<uint8_t> GainTable(double factor, int offset)
{
    std::vector<uint8_t> t(256);
    for (int v = 0; v < 256; ++v)
        t[v] = static_cast<uint8_t>(std::min(255.0, std::trunc(std::max(v - offset, 0) * factor)));
    return t;
}

constexpr double kFactors[] = {1.0, 455.0 / 256, 480.0 / 256, 455.0 / 300, 1.0 / 0.77, 3.71, 7.9};

TEST(ByteGain, WhiteBalanceTablesFitAndOtherTablesDoNot)
{
    for (double f : kFactors)
        for (int offset : {0, 1, 7, 200}) {
            const auto t = GainTable(f, offset);
            ByteGain g;
            bool fits = false;
            for (uint32_t shift : {22u, 16u})
                fits = fits || FitByteGain8(t.data(), shift, g);
            ASSERT_TRUE(fits) << f << " " << offset;
            for (int v = 0; v < 256; ++v) {
                const uint64_t a = v > static_cast<int>(g.offset) ? v - g.offset : 0;
                ASSERT_EQ(std::min<uint64_t>(255, (a * g.mul) >> g.shift), t[v]) << f << " " << offset << " " << v;
            }
        }
    std::vector<uint8_t> curve(256), dip = GainTable(1.5, 0);
    for (int v = 0; v < 256; ++v)
        curve[v] = static_cast<uint8_t>(255 * std::sqrt(v / 255.0));
    dip[100] -= 1;
    ByteGain g;
    for (uint32_t shift : {8u, 16u, 22u, 24u}) {
        EXPECT_FALSE(FitByteGain8(curve.data(), shift, g));
        EXPECT_FALSE(FitByteGain8(dip.data(), shift, g));
    }
    EXPECT_FALSE(FitByteGain8(curve.data(), 25, g)) << "shift out of range";
}

// The site gains on every path against a lookup of each byte in its site's table, every width
// and both row parities; the gains of a row parity that do not share a shift are declined.
TEST(ByteGain, SiteGainsGiveEveryBytesOwnTableEntry)
{
    DetectOnce();
    std::vector<SimdPath> paths = VectorPaths();
    paths.push_back(SimdPath::Plain);
    const double fs[4] = {kFactors[1], kFactors[0], kFactors[3], kFactors[5]};
    const int offs[4] = {0, 3, 12, 0};
    std::vector<uint8_t> tables[4];
    ByteGain gains[4];
    for (int k = 0; k < 4; ++k) {
        tables[k] = GainTable(fs[k], offs[k]);
        ASSERT_TRUE(FitByteGain8(tables[k].data(), 16, gains[k]));
    }
    const ByteGain even[2] = {gains[0], gains[2]}, odd[2] = {gains[1], gains[3]};
    const uint8_t* evenTables[2] = {tables[0].data(), tables[2].data()};
    const uint8_t* oddTables[2] = {tables[1].data(), tables[3].data()};
    for (SimdPath path : paths)
        for (int w = 1; w <= kMaxWidth; ++w)
            for (int h : {1, 2, 3}) {
                std::vector<uint8_t> f(static_cast<size_t>(w) * h + 1);
                Fill(f.data(), f.size(), 0xFF);
                const auto expect = SitesLookedUp(f, 1, w, h, evenTables, oddTables);
                ASSERT_TRUE(SiteGain8(w, h, f.data() + 1, even, odd, path));
                ASSERT_EQ(f, expect) << w << " x " << h << " path " << static_cast<int>(path);
            }
    ByteGain mixed[2] = {gains[0], gains[2]};
    mixed[1].shift = 22;
    std::vector<uint8_t> f(64, 9);
    EXPECT_FALSE(SiteGain8(8, 8, f.data(), mixed, odd, SimdPath::Plain));
    EXPECT_EQ(f, std::vector<uint8_t>(64, 9));
}

// The raw site tables take the gain route when their tables are gains, and the pair tables
// when a table changes to one that is not: both give each byte its own table's entry.
TEST(BayerSiteTables, GainTablesAndOtherTablesInTurn)
{
    DetectOnce();
    std::vector<uint8_t> t[4] = {GainTable(kFactors[1], 0), GainTable(1.0, 0), GainTable(1.0, 0),
                                 GainTable(kFactors[2], 5)};
    for (int round = 0; round < 3; ++round) {
        if (round == 1)
            t[2][77] ^= 0x55;  // no longer a gain
        if (round == 2)
            t[2] = GainTable(kFactors[4], 0);
        const uint8_t* even[2] = {t[0].data(), t[2].data()};
        const uint8_t* odd[2] = {t[1].data(), t[3].data()};
        for (int w : {1, 2, 33, 67, 720})
            for (int h : {1, 4}) {
                std::vector<uint8_t> f(static_cast<size_t>(w) * h);
                Fill(f.data(), f.size(), 0xFF);
                const auto expect = SitesLookedUp(f, 0, w, h, even, odd);
                BayerSiteTables8(even, odd, f.data(), w, h);
                ASSERT_EQ(f, expect) << "round " << round << " " << w << " x " << h;
            }
    }
}

}  // namespace

namespace {

// One table over a run, two bytes per lookup: every length, and a table changed in place between
// calls (the thread's pair table must follow its contents, not its address).
TEST(TableBytes, GivesTheTableEntryOfEveryByteAndFollowsChangedContents)
{
    DetectOnce();
    std::vector<uint8_t> table(256);
    for (int round = 0; round < 3; ++round) {
        Fill(table.data(), table.size(), 0xFF);
        for (size_t n : {size_t{1}, size_t{7}, size_t{63}, size_t{64}, size_t{65}, size_t{200}, size_t{1001}}) {
            std::vector<uint8_t> run(n + 1);
            Fill(run.data(), run.size(), 0xFF);
            auto expect = run;
            for (size_t i = 1; i <= n; ++i)
                expect[i] = table[expect[i]];
            TableBytes8(table.data(), run.data() + 1, n);
            ASSERT_EQ(run, expect) << "round " << round << " length " << n;
        }
    }
}

}  // namespace

namespace {

// The table in registers on every path against a lookup of each byte: every length up to 67 and a
// long run, at every alignment the grid gives, a table of arbitrary entries.
TEST(TableBytes, VectorFormsGiveEveryBytesTableEntry)
{
    DetectOnce();
    std::vector<SimdPath> paths = VectorPaths();
    paths.push_back(SimdPath::Plain);
    std::vector<uint8_t> table(256);
    Fill(table.data(), table.size(), 0xFF);
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= kMaxWidth; ++n)
        lengths.push_back(n);
    lengths.push_back(1001);
    for (SimdPath path : paths)
        for (size_t n : lengths)
            for (size_t off : {0, 5}) {
                Buf<uint8_t> a(n, off);
                Fill(a.p, n, 0xFF);
                std::vector<uint8_t> expect(a.p, a.p + n);
                for (auto& v : expect)
                    v = table[v];
                ASSERT_TRUE(SimdTable8(a.p, n, table.data(), path));
                ASSERT_EQ(0, std::memcmp(a.p, expect.data(), n)) << n << " " << off << " path " << int(path);
            }
}

}  // namespace

}  // namespace test_pixel_ops
