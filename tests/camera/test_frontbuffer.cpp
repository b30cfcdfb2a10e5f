// The front-buffer pool, the frame counters and the frame-rate limiter.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/camera/frontbuffer.h"
#include "sdk/device/model.h"

namespace {

ModelRecord model8()
{
    ModelRecord m{};
    m.name = u"Test8";
    m.flag = FLAG_RAW8;
    m.preview = 2;
    m.res[0] = {1000, 800};
    m.res[1] = {500, 400};
    return m;
}

uint32_t standard(const ModelRecord& m, uint32_t r, uint32_t bytes)
{
    return ((m.res[r].height + 1) * m.res[r].width + 512) * bytes;
}

uint32_t g_now = 0;
uint32_t fakeNow() { return g_now; }

// Runs frames every `spacing` ms for `duration` ms and returns the ticks of admitted frames.
std::vector<uint32_t> run(CFrameRate& r, uint32_t start, uint32_t spacing, uint32_t duration)
{
    std::vector<uint32_t> admitted;
    for (uint32_t t = start; t < start + duration; t += spacing)
        if (r.admit(false, t))
            admitted.push_back(t);
    return admitted;
}

}  // namespace

TEST(FrameLimiter, SpacingOfAdmittedFrames)
{
    struct Case {
        uint32_t limit, spacingMs, expectedGap;
    } cases[] = {
        {10, 33, 99},   // period 10 slots, frames every 33 ms
        {5, 33, 198},   // period 20 slots
        {10, 50, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        CFrameRate r;
        r.setFrameRateLimit(c.limit);
        auto a = run(r, 100000, c.spacingMs, 5000);
        ASSERT_GT(a.size(), 3u);
        for (size_t i = 2; i < a.size(); ++i)
            EXPECT_EQ(a[i] - a[i - 1], c.expectedGap) << "at " << i;
    }
}

TEST(FrameLimiter, AverageRateOverTenSeconds)
{
    // Limits 1 and 2 have windows beyond the 64-slot history; the rate must still hold.
    for (uint32_t limit : {1u, 2u}) {
        SCOPED_TRACE(limit);
        for (uint32_t spacing : {10u, 33u, 40u}) {
            SCOPED_TRACE(spacing);
            CFrameRate r;
            r.setFrameRateLimit(limit);
            auto a = run(r, 50000, spacing, 10000);
            EXPECT_GE(a.size(), 10u * limit - 1);
            EXPECT_LE(a.size(), 10u * limit + 1);
        }
    }
}

TEST(FrameLimiter, SwitchesAndGaps)
{
    CFrameRate r;
    EXPECT_EQ(run(r, 1000, 10, 1000).size(), 100u);  // no limit
    r.setFrameRateLimit(5);
    EXPECT_TRUE(r.admit(false, 2000));
    EXPECT_FALSE(r.admit(false, 2010));
    EXPECT_TRUE(r.admit(true, 2020));                // forced frames always pass
    EXPECT_FALSE(r.admit(false, 2030));              // ...and leave the history alone
    EXPECT_TRUE(r.admit(false, 2000 + 640));         // a gap of 64 slots resets the history
    EXPECT_FALSE(r.admit(false, 2000 + 650));
    r.setFrameRateLimitOff(1);
    EXPECT_EQ(run(r, 5000, 10, 1000).size(), 100u);
    r.setFrameRateLimitOff(0);
    r.setFrameRateLimit(0);
    EXPECT_EQ(run(r, 9000, 10, 1000).size(), 100u);
    r.setFrameRateLimit(200);
    EXPECT_EQ(r.frameRateLimit(), 63u);
}

TEST(FrameCounters, RingOfSamples)
{
    CFrameRate r;
    r.tickSource = fakeNow;
    unsigned frames = 9, ms = 9, total = 9, delivered = 9, totalDelivered = 9;
    EXPECT_EQ(r.frameRate(nullptr, nullptr, nullptr), E_POINTER);
    g_now = 5000;
    EXPECT_EQ(r.frameRate(&frames, nullptr, &total), S_OK);
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(total, 0u);

    r.countGrabbed(1000);  // first sample
    r.countGrabbed(1100);  // within 200 ms: no sample
    r.countDelivered(1150);
    EXPECT_EQ(r.sampleCount(), 1u);
    g_now = 1300;
    EXPECT_EQ(r.frameRate(&frames, &ms, &total), S_OK);
    EXPECT_EQ(frames, 1u);  // grabbed since the oldest sample
    EXPECT_EQ(ms, 300u);
    EXPECT_EQ(total, 2u);

    // 30 more samples 200 ms apart: the ring keeps the newest 20.
    uint32_t t = 1200;
    for (int i = 0; i < 30; ++i, t += 200) {
        r.countGrabbed(t);
        r.countDelivered(t);
    }
    EXPECT_EQ(r.sampleCount(), 20u);
    g_now = t;
    EXPECT_EQ(r.frameStatistics(&frames, &ms, &total, &delivered, &totalDelivered), S_OK);
    EXPECT_EQ(total, 32u);
    EXPECT_EQ(totalDelivered, 31u);
    EXPECT_EQ(ms, 20u * 200);
    EXPECT_EQ(frames, 19u);      // since the oldest kept sample, taken with its own frame
    EXPECT_EQ(delivered, 20u);   // that sample came before its delivery

    r.reset();
    EXPECT_EQ(r.sampleCount(), 0u);
    EXPECT_EQ(r.grabbedCount(), 0u);
    r.countGrabbed(7000);
    g_now = 7500;
    EXPECT_EQ(r.frameRate(&frames, &ms, &total), S_OK);
    EXPECT_EQ(frames, 0u);  // the first frame is in the first sample
    EXPECT_EQ(ms, 500u);
    EXPECT_EQ(total, 1u);
}

TEST(FrontPool, SizeRule)
{
    ModelRecord m = model8();
    const uint32_t s0 = standard(m, 0, 1);
    {
        FrontBufferImpl p(s0, &m);
        EXPECT_EQ(p.frontBufferSizeFor(0, 0), s0);
        EXPECT_EQ(p.frontBufferSizeFor(1, 0), standard(m, 1, 1));
    }
    {
        FrontBufferImpl p(s0 + 1, &m);  // a size of the model's own: used unchanged
        EXPECT_EQ(p.frontBufferSizeFor(1, 0), s0 + 1);
    }
    Resolution real[2] = {};
    m.realtable = real;
    {
        FrontBufferImpl p(s0, &m);  // a real-size table keeps the size
        EXPECT_EQ(p.frontBufferSizeFor(1, 0), s0);
    }
    m.realtable = nullptr;
    m.flag = FLAG_RAW12;
    {
        FrontBufferImpl p(standard(m, 0, 2), &m);
        EXPECT_EQ(p.frontBufferSizeFor(0, 0), standard(m, 0, 1));  // 8-bit raw format now
        EXPECT_EQ(p.frontBufferSizeFor(1, 2), standard(m, 1, 2));
    }
    m.flag = FLAG_FMT8;
    {
        FrontBufferImpl p(standard(m, 0, 3), &m);
        EXPECT_EQ(p.frontBufferSizeFor(1, 8), standard(m, 1, 3));
    }
}

TEST(FrontPool, RecyclingOrder)
{
    ModelRecord m = model8();
    for (int count : {3, 8}) {
        SCOPED_TRACE(count);
        FrontBufferImpl p(4096, &m);
        p.setFrontBufferCount(count);
        p.init_frontbuffer(0, 0);
        ASSERT_EQ(p.allocatedBuffers(), count);
        EXPECT_EQ(p.freeCount(), static_cast<uint32_t>(count));
        FrontBuffer* a = p.takeFree(0x43);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a->buffer) % 256, 0u);
        EXPECT_EQ(a->binningMode, 0x40);
        EXPECT_EQ(a->binningFactor, 3);
        EXPECT_EQ(a->rawFormat, kRawFormatUnknown);
        a->data = a->buffer + 16;
        a->cropped = 1;
        a->trailerLength = 64;
        a->info.flag = FRAMEINFO_FLAG_STILL | FRAMEINFO_FLAG_SEQ;  // a frame once taken as a still
        a->info.seq = 7;
        p.giveFree(a);
        EXPECT_TRUE(p.freeEvent().wait(0));
        FrontBuffer* b = p.takeFree(0);
        if (count > 4)
            EXPECT_EQ(b, a);  // the buffer returned last is taken first
        else
            EXPECT_NE(b, a);  // the buffers rotate
        FrontBuffer* again = count > 4 ? b : a;
        if (count <= 4) {
            while (FrontBuffer* x = p.takeFree(0))
                if (x == a)
                    break;
        } else {
            p.giveFree(b);
            again = p.takeFree(0);
        }
        EXPECT_EQ(again->data, again->buffer);  // taking resets the frame fields
        EXPECT_EQ(again->cropped, 0);
        EXPECT_EQ(again->trailerLength, 0u);
        EXPECT_EQ(again->info.flag, 0u);  // no still mark or sequence of the frame before
        EXPECT_EQ(again->info.seq, 0u);
        p.fini_frontbuffer();
        EXPECT_EQ(p.freeCount(), 0u);
        EXPECT_EQ(p.takeFree(0), nullptr);
    }
}

TEST(FrontPool, ReadyListAndDropOlder)
{
    ModelRecord m = model8();
    FrontBufferImpl p(1024, &m);
    p.tickSource = fakeNow;
    g_now = 100;
    p.setFrontBufferCount(6);
    p.init_frontbuffer(0, 0);
    EXPECT_EQ(p.takeReady(), nullptr);
    FrontBuffer* f[4];
    for (auto& b : f)
        b = p.takeFree(1);
    p.pushReady(f[0], false);
    p.pushReady(f[1], false);
    p.pushReady(f[2], false);
    EXPECT_TRUE(p.readyEvent().wait(0));
    EXPECT_EQ(p.readyCount(), 3u);
    EXPECT_EQ(p.freeCount(), 2u);
    p.pushReady(f[3], true);  // the older ready frames go back to the free list
    EXPECT_EQ(p.readyCount(), 1u);
    EXPECT_EQ(p.freeCount(), 5u);
    EXPECT_EQ(p.grabbedCount(), 4u);
    EXPECT_EQ(p.takeReady(), f[3]);
    EXPECT_EQ(p.takeReady(), nullptr);
    // Oldest first without dropping; pushFree returns a buffer unused.
    FrontBuffer* x = p.takeFree(1);
    FrontBuffer* y = p.takeFree(1);
    p.pushReady(x, false);
    p.pushReady(y, false);
    EXPECT_EQ(p.takeReady(), x);
    p.pushFree(x);
    EXPECT_EQ(p.takeFree(1), x);
    // Building the pool again starts from a full free list.
    p.init_frontbuffer(0, 0);
    EXPECT_EQ(p.freeCount(), 6u);
    EXPECT_EQ(p.readyCount(), 0u);
}
