/*
 * Checks the platform helpers for text conversion, system facts and processor features. Most tests
 * feed a parser fixed text or register values and compare exact results, so they do not depend on
 * the machine. The live readers are held only to loose bounds or to relations between values, such
 * as kernel time being at least idle time. The affinity test changes state of the running thread
 * and has to put it back before it ends.
 */
#include "platform/cpu_features.h"
#include "platform/sysinfo.h"
#include "platform/utf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <sched.h>

using namespace platform;

TEST(Utf, RoundTripsAndReplacesLoneSurrogates)
{
    // Covers UTF-8 lengths of one to four bytes; the last character is a surrogate pair in UTF-16.
    const std::u16string text = u"Kamera \u00e9\u4e2d \U0001F4F7";
    EXPECT_EQ(utf8ToUtf16(utf16ToUtf8(text)), text);
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one. The lone surrogate becomes U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(utf16ToUtf8(u"a\xD800" "b"), "a\xEF\xBF\xBD" "b");
    // Preset so that the check after the failed conversion shows the output is left alone on bad
    // input.
    std::u16string out = u"keep";
    EXPECT_FALSE(utf8ToUtf16("bad \xC3", out));
    EXPECT_EQ(out, u"keep");
    EXPECT_FALSE(utf8ToUtf16("\xED\xA0\x80", out));  // encoded surrogate
    EXPECT_FALSE(utf8ToUtf16("\xC0\xAF", out));      // over-long form
    // The cast gives the null a pointer type; a null string converts to an empty one.
    EXPECT_EQ(utf16ToUtf8(static_cast<const char16_t*>(nullptr)), "");
    // No terminator here, so only the limit of 3 ends the count.
    const char16_t unterminated[3] = {u'a', u'b', u'c'};
    EXPECT_EQ(utf16Length(unterminated, 3), 3u);
}

TEST(SysInfo, SystemVersionFromKernelRelease)
{
    // Up to three leading numbers count: a fourth is ignored, missing or non-numeric ones are 0. A
    // number too large for 32 bits sticks at 0xFFFFFFFF and the fields after it are still read.
    struct Case {
        const char* release;
        uint32_t major, minor, build;
    } cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.15.133.1-microsoft-standard-WSL2", 5, 15, 133},
        {"4.19", 4, 19, 0},
        {"", 0, 0, 0},
        {"x.y", 0, 0, 0},
        {"99999999999.1.2", 0xFFFFFFFFu, 1, 2},
    };
    for (const auto& c : cases) {
        SystemVersion v = parseSystemVersion(c.release);
        EXPECT_EQ(v.major, c.major) << c.release;
        EXPECT_EQ(v.minor, c.minor) << c.release;
        EXPECT_EQ(v.build, c.build) << c.release;
    }
    EXPECT_GE(systemVersion().major, 3u);
}

TEST(SysInfo, ComputerDescriptionComposition)
{
    // Vendor and product are joined by a space, and the family follows after a comma unless it is
    // empty or already part of the product. An empty product empties the whole result.
    struct Case {
        const char *vendor, *product, *family, *expected;
    } cases[] = {
        {"Maker", "Box 3000", "Box", "Maker Box 3000"},            // family contained: not repeated
        {"Maker", "Box 3000", "Workstation", "Maker Box 3000, Workstation"},
        {"", "Box 3000", "Workstation", "Box 3000, Workstation"},
        {"Maker", "Box 3000", "", "Maker Box 3000"},
        {"Maker", "", "Workstation", ""},                          // no product: no line
    };
    for (const auto& c : cases)
        EXPECT_EQ(composeComputerDescription(c.vendor, c.product, c.family), c.expected) << c.product;
}

TEST(SysInfo, ProcessorNameFromCpuinfo)
{
    // The first "model name" wins, and the two blanks at its end are trimmed.
    EXPECT_EQ(parseProcessorName("processor\t: 0\nvendor_id\t: X\nmodel name\t: Some CPU @ 3.0GHz  \nflags\t: a\n\n"
                                 "processor\t: 1\nmodel name\t: Other\n"),
              "Some CPU @ 3.0GHz");
    EXPECT_EQ(parseProcessorName("processor : 0\n"), "");
}

TEST(SysInfo, SystemTimesCountIdleInKernelTime)
{
    // user nice system idle iowait irq softirq steal
    const char* stat = "cpu  100 20 30 400 50 6 4 0 0 0\ncpu0 1 2 3 4\n";
    // With a factor of 100000 per tick, user is 100 + 20 = 120 ticks, idle is 400 + 50 = 450 with
    // iowait included, and kernel is 30 + 6 + 4 + 450 = 490. Busy time is therefore kernel + user
    // - idle.
    SystemTimes t;
    ASSERT_TRUE(parseSystemTimes(stat, std::strlen(stat), 100000, t));
    EXPECT_EQ(t.user, 120u * 100000);
    EXPECT_EQ(t.idle, 450u * 100000);
    EXPECT_EQ(t.kernel, (30u + 6 + 4 + 450) * 100000);
    // A single processor's line does not stand in for the total line, and a total line that stops
    // before the idle field is refused too.
    EXPECT_FALSE(parseSystemTimes("cpu0 1 2 3 4\n", 13, 1, t));
    EXPECT_FALSE(parseSystemTimes("cpu  1 2\n", 9, 1, t));
    SystemTimesReader reader;
    SystemTimes live;
    EXPECT_TRUE(reader.read(live));
    EXPECT_GT(live.kernel + live.user, 0u);
    EXPECT_GE(live.kernel, live.idle);
}

TEST(SysInfo, ProcessorCountAndModulePath)
{
    EXPECT_GE(logicalProcessorCount(), 1u);
    // The function is linked into this test program, so the module holding its address is the test
    // binary itself.
    const std::string self = modulePathOf(reinterpret_cast<const void*>(&logicalProcessorCount));
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self[0], '/');
    EXPECT_NE(self.find("test_sysinfo"), std::string::npos);
}

// The usable count follows the affinity mask: pinned to one processor, the thread sees one.
TEST(SysInfo, UsableProcessorsFollowTheAffinityMask)
{
    const uint32_t all = usableProcessorCount();
    EXPECT_GE(all, 1u);
    EXPECT_LE(all, logicalProcessorCount());
    cpu_set_t saved;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof saved, &saved));
    int first = 0;
    // Processor 0 may be outside the mask, so the first allowed one is searched for. The loop ends
    // because a thread's mask has at least one processor.
    while (!CPU_ISSET(first, &saved))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
    // EXPECT, not ASSERT: a mismatch must still reach the restore below, or later tests would run
    // pinned.
    EXPECT_EQ(usableProcessorCount(), 1u);
    ASSERT_EQ(0, sched_setaffinity(0, sizeof saved, &saved));
    EXPECT_EQ(usableProcessorCount(), all);
}

TEST(CpuFeatures, BitsOfLeavesOneAndSeven)
{
    // SSSE3 and SSE4.1 are bits 9 and 19 of leaf 1's ECX; AVX2 is bit 5 of leaf 7's EBX. The first
    // argument of cpuFeaturesFrom is the highest leaf reported.
    const uint32_t ssse3 = 1u << 9, sse41 = 1u << 19, avx2 = 1u << 5;
    CpuFeatures all = cpuFeaturesFrom(7, ssse3 | sse41, avx2);
    EXPECT_TRUE(all.ssse3 && all.sse41 && all.avx2);
    // Leaf 7 not reported: no AVX2 whatever its register says.
    CpuFeatures old = cpuFeaturesFrom(6, ssse3, avx2);
    EXPECT_TRUE(old.ssse3);
    EXPECT_FALSE(old.sse41);
    EXPECT_FALSE(old.avx2);
    // With highest leaf 0, leaf 1 does not count either, although its bits are set.
    CpuFeatures none = cpuFeaturesFrom(0, ssse3 | sse41, avx2);
    EXPECT_FALSE(none.ssse3 || none.sse41 || none.avx2);
#if defined(__x86_64__) && defined(__AVX2__)
    // A build made for AVX2 needs a processor that has it, so detection must agree.
    EXPECT_TRUE(detectCpuFeatures().avx2);
#endif
}
