// The frame drivers: mono and Bayer frames end to end, bands against one band, the raw
// stages, the resize, the 16-to-8 shift, the trailer histogram, band workers and the absence of
// allocations on the frame road.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "sdk/core/log.h"
#include "sdk/kernels/kernels.h"
#include "sdk/kernels/simd_path.h"
#include "sdk/pipeline/pl_colour.h"
#include "tests/pipeline/pl_fixture.h"

#include "tests/pipeline/alloc_counter.h"

namespace {

// Runs frames through the pipeline drivers and compares the result with a reference, built either
// by calling the kernels and stages directly or by a second pipeline that takes another road
// through the same code. The raw stages write into the caller's raw buffer, so where two runs are
// compared each gets its own copy of the samples. Histograms arrive through histCb, which finds
// its Histo through the user pointer; the record therefore has to stay alive while frames run. A
// one-shot statistics request must be set again before each frame that should report. Further
// down, the stages, the resize, the shift and the histogram code are also called on their own with
// small hand-worked inputs.
struct Histo {
    std::vector<float> y, r, g, b;
    int calls = 0;
};

// Copies the 256 entries of each table, so the values can be checked after the driver has
// returned. assign reuses a vector's storage once its capacity is 256, which the allocation test
// relies on.
void histCb(const float* y, const float* r, const float* g, const float* b, void* user)
{
    auto* h = static_cast<Histo*>(user);
    h->y.assign(y, y + 256);
    h->r.assign(r, r + 256);
    h->g.assign(g, g + 256);
    h->b.assign(b, b + 256);
    ++h->calls;
}

// A colour pipeline of w x h with `processors` (0: no band workers).
PlPtr colourPipeline(const ModelRecord& m, int w, int h, uint32_t processors, bool is16 = false,
                     const uint8_t* depth = nullptr)
{
    PlCreateParams p = MakeParams(&m, w, h);
    // Worker threads need this flag: with multiThread at 0, PL_StartWith leaves the pipeline
    // without workers whatever the processor count.
    p.multiThread = 1;
    p.bitDepth = depth;
    PlPtr c(is16 ? PL_New16(&p) : PL_New(&p));
    // With 0 the start call is skipped altogether, and the frame runs as one band on the calling
    // thread. That is the reference the banded runs are held against.
    if (processors)
        PL_StartWith(c.get(), processors);
    return c;
}

// ---- Band workers ----

TEST(PlStart, WorkerCountFollowsProcessorsAndModel)
{
    struct Case {
        uint64_t flags;
        uint8_t multi;
        uint32_t processors;
        uint32_t want;
    };
    // The count is the processors less one, since the calling thread takes a share too, and it
    // stops at 3: 1 gives 0, 2 gives 1, 4 gives 3 and 64 still gives 3. A cleared multiThread, a
    // mono model or FLAG_ISP gives no workers even with 8 processors.
    for (Case k : {Case{0, 1, 1, 0}, Case{0, 1, 2, 1}, Case{0, 1, 3, 2}, Case{0, 1, 4, 3}, Case{0, 1, 8, 3},
                   Case{0, 1, 64, 3}, Case{0, 0, 8, 0}, Case{FLAG_MONO, 1, 8, 0}, Case{FLAG_ISP, 1, 8, 0}}) {
        ModelRecord m = MakeModel(k.flags);
        PlCreateParams p = MakeParams(&m, 64, 64);
        p.multiThread = k.multi;
        PlPtr c(PL_New(&p));
        PL_StartWith(c.get(), k.processors);
        EXPECT_EQ(c->workerCount, k.want) << k.flags << " " << k.processors;
        // The running flag has to agree with the count, including the cases where no worker was
        // started.
        EXPECT_EQ(c->workersRunning.load() != 0, k.want != 0);
        // A stop has to clear both the count and the thread handles, or the second start below
        // could not bring up the same number of workers again.
        PL_Stop(c.get());
        EXPECT_EQ(c->workerCount, 0u);
        EXPECT_FALSE(c->workerThreads[0]);
        PL_StartWith(c.get(), k.processors);  // a camera start after a stop
        EXPECT_EQ(c->workerCount, k.want);
    }
}

TEST(PlStart, LogLines)
{
    // The flags are global to the process, so the old value is put back at the end; otherwise the
    // tests that run later would log as well.
    const uint32_t saved = GetPrivateFlags();
    PrivateFlags.store(saved | FLAG_LOG_DEBUG);
    struct Case {
        uint64_t flags;
        uint8_t multi;
        bool threads;
    };
    setenv("QUENDELVIS_DEBUG_OUTPUT", "1", 1);  // the log lines go to stderr
    // Only the first case may start threads, so it alone is expected to print the thread lines;
    // the other three switch them off by the parameter, the mono flag and the ISP flag.
    for (Case k : {Case{0, 1, true}, Case{0, 0, false}, Case{FLAG_MONO, 1, false}, Case{FLAG_ISP, 1, false}}) {
        ModelRecord m = MakeModel(k.flags);
        PlCreateParams p = MakeParams(&m, 64, 64);
        p.multiThread = k.multi;
        ::testing::internal::CaptureStderr();
        // Created after the capture has begun, because the creation line is among the expected
        // ones.
        PlPtr c(PL_New(&p));
        PL_StartWith(c.get(), 8);
        // Destroying the pipeline has to come before the captured text is fetched: the PL_Delete
        // line is written on this road.
        c.reset();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("PL_New: ColorBGR = true"), std::string::npos) << log;
        EXPECT_NE(log.find("]PL_Start\n"), std::string::npos) << log;
        // Comparing the search result with k.threads checks both ways: the line must be there when
        // workers start and must be missing when they do not. With 8 processors the count printed
        // is 3.
        EXPECT_EQ(log.find("PL_Start: thread = 3") != std::string::npos, k.threads) << log;
        EXPECT_EQ(log.find("threadBottom: <--") != std::string::npos, k.threads) << log;
        EXPECT_EQ(log.find("threadBottom: -->") != std::string::npos, k.threads) << log;
        EXPECT_NE(log.find("PL_Delete"), std::string::npos) << log;
    }
    unsetenv("QUENDELVIS_DEBUG_OUTPUT");
    PrivateFlags.store(saved);
}

TEST(PlVideo8, BayerFrameIsTheDemosaicOfTheRawFrame)
{
    ModelRecord m = MakeModel(0);
    const int w = 64, h = 48;
    for (uint8_t pattern = 0; pattern < 4; ++pattern) {
        PlPtr c = colourPipeline(m, w, h, 0);
        // The pattern is set on the finished context, so one model record serves the four layouts.
        c->bayerPattern = pattern;
        auto raw = MakeRaw<uint8_t>(w, h, 255);
        std::vector<uint8_t> want(PL_Stride8(w, 3) * h), out(want.size());
        // The last two arguments are the upside-down and the blue-green-red switches, here off and
        // on, which has to match what the pipeline was created with for the bytes to be equal.
        Demosaic(DEMOSAIC_BILINEAR, nullptr, pattern, c->bayerChannels, w, h, raw.data(), want.data(), 8, 3, false,
                 true);
        PL_ProcessVideo8(c.get(), raw.data(), out.data(), nullptr, 1, false);
        EXPECT_EQ(out, want) << int(pattern);
    }
}

TEST(PlVideo8, BandedOutputAndHistogramsEqualOneBand)
{
    ModelRecord m = MakeModel(0);
    struct Case {
        int w, h;
        uint32_t processors;
        uint32_t bandRows;
    };
    // The expected rows are the height divided by the number of threads, rounded down: 1080 / 2 =
    // 540 and 1080 / 4 = 270. With 8 processors there are still four threads, and 1081 / 4 gives
    // 270 with one row left over for the frame to cover.
    for (Case k : {Case{96, 1080, 2, 540}, Case{96, 1080, 4, 270}, Case{64, 1081, 8, 270}}) {
        PlPtr one = colourPipeline(m, k.w, k.h, 0);
        PlPtr banded = colourPipeline(m, k.w, k.h, k.processors);
        ASSERT_GT(banded->workerCount, 0u);
        Histo h1, h2;
        one->hist->set(histCb, &h1);
        banded->hist->set(histCb, &h2);
        std::vector<uint8_t> o1(PL_Stride8(k.w, 3) * k.h), o2(o1.size());
        for (int frame = 0; frame < 3; ++frame) {
            auto raw1 = MakeRaw<uint8_t>(k.w, k.h, 255);
            // Changes one sample per frame, at another place each time, so that output left over
            // from the frame before would not pass for the new one. The copy for the second
            // pipeline is taken after the change.
            raw1[frame] ^= 0x55;
            auto raw2 = raw1;
            // Bit 0 asks for the statistics of one frame and is cleared by it, so the request is
            // repeated for each of the three frames; this is why the callback count ends at 3.
            one->statsRequest = 1;
            banded->statsRequest = 1;
            PL_ProcessVideo8(one.get(), raw1.data(), o1.data(), nullptr, 1, false);
            PL_ProcessVideo8(banded.get(), raw2.data(), o2.data(), nullptr, 1, false);
            ASSERT_EQ(o1, o2) << k.h << " frame " << frame;
        }
        EXPECT_EQ(banded->bandRows[0], k.bandRows);
        EXPECT_EQ(h1.calls, 3);
        EXPECT_EQ(h2.calls, 3);
        EXPECT_EQ(h1.y, h2.y);
        EXPECT_EQ(h1.r, h2.r);
        EXPECT_EQ(h1.b, h2.b);
        // The tables hold shares of the pixel count, not counts, so the bins add up to 1 within
        // float rounding. Bands merged twice or left out would move the sum.
        double sum = 0;
        for (float v : h2.g)
            sum += v;
        EXPECT_NEAR(sum, 1.0, 1e-4);
        // The one-shot request was cleared: the next frame computes none.
        EXPECT_EQ(banded->statsRequest.load(), 0u);
    }
}

TEST(PlVideo16, BandedHistogramsEqualOneBand)
{
    ModelRecord m = MakeModel(FLAG_RAW12);
    // Entry 2 of the depth table together with FLAG_RAW12 gives a pipeline with 12 output bits.
    uint8_t depth[12] = {0, 0, 1};
    // An odd height cannot be split into two equal bands, so the merged histogram must cope with
    // bands of different length.
    const int w = 48, h = 101;
    PlPtr one = colourPipeline(m, w, h, 0, true, depth);
    PlPtr banded = colourPipeline(m, w, h, 2, true, depth);
    ASSERT_EQ(banded->workerCount, 1u);
    Histo h1, h2;
    one->hist->set(histCb, &h1);
    banded->hist->set(histCb, &h2);
    auto raw1 = MakeRaw<uint16_t>(w, h, 4095);
    auto raw2 = raw1;
    std::vector<uint8_t> o1(PL_Stride8(w, 3) * h), o2(o1.size());
    one->statsRequest = 2;  // a standing request (bit 1) is not cleared by the frame
    banded->statsRequest = 2;
    PL_ProcessVideo16(one.get(), raw1.data(), o1.data(), nullptr, nullptr, 1, false);
    PL_ProcessVideo16(banded.get(), raw2.data(), o2.data(), nullptr, nullptr, 1, false);
    EXPECT_EQ(o1, o2);
    EXPECT_EQ(h2.calls, 1);
    EXPECT_EQ(h1.y, h2.y);
    EXPECT_EQ(h1.r, h2.r);
    EXPECT_EQ(h1.g, h2.g);
    EXPECT_EQ(h1.b, h2.b);
    EXPECT_EQ(banded->statsRequest.load(), 2u);
}

// The band workers also take the raw stages and the demosaic: with every raw stage on, in both
// row orders and at both sample widths, the frame and the raw samples equal the one-band run's.
// The frame is cut into bands that shrink down to 8 rows, the last band taking the rest: from
// one band per thread (the smallest frames) to seven, with a last band longer than the one
// before and odd heights (a lone raw row at the end).
TEST(PlVideo, BandedRawStagesAndDemosaicEqualOneBand)
{
    // The band count depends on the height as well as on the threads, because a band has at least
    // 8 rows: 16 rows on two threads make two bands of exactly 8, and 33 rows on four threads make
    // four, one of them with 9.
    struct Case {
        int h;
        uint32_t processors, bands;  // bands: the count the frame is cut into
    };
    for (bool is16 : {false, true})
        for (bool topDown : {false, true})
            for (Case k : {Case{93, 4, 10}, Case{93, 8, 10}, Case{16, 2, 2}, Case{33, 4, 4}, Case{47, 3, 5},
                           Case{130, 4, 13}, Case{300, 4, 19}, Case{1001, 8, 28}, Case{97, 2, 7}}) {
                ModelRecord m = MakeModel(is16 ? FLAG_RAW12 : 0);
                uint8_t depth[12] = {0, 0, 1};
                const int w = 70, h = k.h;
                const uint32_t processors = k.processors;
                PlPtr one = colourPipeline(m, w, h, 0, is16, is16 ? depth : nullptr);
                PlPtr banded = colourPipeline(m, w, h, processors, is16, is16 ? depth : nullptr);
                ASSERT_GT(banded->workerCount, 0u);
                // The pipelines keep a pointer to this table, so it lives in the loop body until
                // both frames are done.
                uint8_t lin8[256];
                std::vector<uint16_t> lin16(65536);
                // The table falls from 255 to 128 and is not its own inverse: 0 becomes 255, and a
                // second pass would make that 128. A band that skipped the stage or ran it twice
                // on a row would show in the raw samples.
                for (int v = 0; v < 256; ++v)
                    lin8[v] = static_cast<uint8_t>(255 - v / 2);
                // The mask keeps the entries inside 12 bits; 4095, for example, becomes 12285 / 4
                // = 3071.
                for (int v = 0; v < 65536; ++v)
                    lin16[v] = static_cast<uint16_t>((v * 3 / 4) & 0xFFF);
                // Both contexts get the same settings, so the split into bands is the one
                // difference between the two runs.
                for (PlContext* c : {one.get(), banded.get()}) {
                    c->upsideDown = topDown ? 1 : 0;
                    c->settings.blackLevels[0] = 9;
                    c->settings.blackLevels[1] = 3;
                    c->settings.blackLevels[2] = 5;
                    c->wbGainEnable = 1;
                    c->wbGain[0] = 400;
                    c->wbGain[2] = 300;
                    if (is16) {
                        // The 16-bit table is indexed by the whole sample, hence its 65536
                        // entries. The gains above are written before the update call, which takes
                        // them from the context.
                        c->linearLut16 = lin16.data();
                        PL_UpdateWbGain16(c);
                    } else {
                        c->linearLut8 = lin8;
                        PL_UpdateWbGain8(c);
                    }
                }
                std::vector<uint8_t> o1(PL_Stride8(w, 3) * h), o2(o1.size());
                if (is16) {
                    auto raw1 = MakeRaw<uint16_t>(w, h, 4095);
                    auto raw2 = raw1;
                    PL_ProcessVideo16(one.get(), raw1.data(), o1.data(), nullptr, nullptr, 1, false);
                    PL_ProcessVideo16(banded.get(), raw2.data(), o2.data(), nullptr, nullptr, 1, false);
                    // The raw buffers are compared as well as the output: the stages work in
                    // place, and a row missed or treated twice at a band border could be hidden by
                    // the demosaic.
                    EXPECT_EQ(raw1, raw2);
                } else {
                    auto raw1 = MakeRaw<uint8_t>(w, h, 255);
                    auto raw2 = raw1;
                    PL_ProcessVideo8(one.get(), raw1.data(), o1.data(), nullptr, 1, false);
                    PL_ProcessVideo8(banded.get(), raw2.data(), o2.data(), nullptr, 1, false);
                    EXPECT_EQ(raw1, raw2);
                }
                EXPECT_EQ(o1, o2) << "16-bit " << is16 << " top-down " << topDown << " processors " << processors
                                  << " height " << h;
                // The band count sits in bits 16 to 31 of bandTake, so ten bands read as 0x000A in
                // that half. It is read after the driver has returned, when the frame is finished.
                const uint32_t bands = (banded->bandTake.load() >> 16) & 0xFFFF;
                ASSERT_EQ(bands, k.bands) << "height " << h;
                // The bands cover the frame, at least 8 rows each, longest first.
                EXPECT_EQ(banded->bandFirst[0], 0);
                // bandFirst has one entry more than there are bands: the entry after the last
                // start holds the height, so the rows of band b are bandFirst[b + 1] -
                // bandFirst[b] for the last band too.
                EXPECT_EQ(banded->bandFirst[bands], h);
                for (uint32_t b = 0; b < bands; ++b) {
                    const int rows = banded->bandFirst[b + 1] - banded->bandFirst[b];
                    EXPECT_GE(rows, 8) << "height " << h << " band " << b;
                    // The condition leaves out the pair that ends with the last band, which takes
                    // the remaining rows and may be longer than the one before it. With two bands
                    // there is nothing to compare.
                    if (b + 2 < bands)
                        EXPECT_GE(rows, banded->bandFirst[b + 2] - banded->bandFirst[b + 1]) << "band " << b;
                }
            }
}

// The banded front takes a frame a few rows at a time through the demosaic and the colour
// stages. A demosaic hook sends the same frame down the whole-frame road (the hook is the same
// bilinear kernel): with a matrix, saturation, gamma and the tone-mapping curve on, both roads
// give the same frame, for a frame of several steps, both row orders, one band and four.
void bilinearHook(unsigned, int w, int h, const void* in, void* out, uint8_t bits, void* user)
{
    // The user pointer is the pipeline the hook is set on, so pattern, row order and pixel size
    // are read when the frame runs and follow settings changed after the hook was set. The casts
    // below make the hook fit for 8-bit frames only.
    const PlContext* c = static_cast<const PlContext*>(user);
    Demosaic(DEMOSAIC_BILINEAR, nullptr, c->bayerPattern, c->bayerChannels, w, h, static_cast<const uint8_t*>(in),
             static_cast<uint8_t*>(out), bits, c->bytesPerPixel, c->upsideDown != 0, c->bgrOrder != 0);
}

// Contrast spreads grey levels about mid-grey: dark greys get darker, light ones lighter, mid-grey
// stays; a negative contrast draws them together. The vector road gives the plain loop's bytes.
TEST(PlVideo8, ContrastSpreadsAboutMidGrey)
{
    UseProcessorKernelPaths();
    ModelRecord m = MakeModel(0);
    // 37 pixels make 111 sample bytes, which is not a multiple of 16, so a vector loop has a
    // remainder to deal with at the end of a row.
    const int w = 37, h = 8;
    struct Case {
        int contrast, level, want;
    };
    // Distances from 128 are scaled. At contrast 90, level 60 moves from 68 below to 92 below,
    // giving 36, and 200 moves from 72 above to 97 above, giving 225; 20 and 250 would leave the
    // range and stop at 0 and 255. At -90 the same distances shrink to 44 and 46, giving 84 and
    // 174.
    const Case cases[] = {{0, 60, 60},   {0, 200, 200},  {90, 60, 36},   {90, 128, 128}, {90, 200, 225},
                          {90, 20, 0},   {90, 250, 255}, {-90, 60, 84},  {-90, 128, 128}, {-90, 200, 174}};
    for (const Case& k : cases) {
        std::vector<uint8_t> outs[2];
        for (int simd : {0, 1}) {
            PlPtr c = colourPipeline(m, w, h, 0);
            c->simdEnabled = simd;
            // The tone tables are built from the settings, so the rebuild has to follow the change
            // of contrast and come before the frame.
            c->settings.contrast = k.contrast;
            PL_RebuildTones(c.get());
            // In a frame of one level the bilinear averages are that level again, so the demosaic
            // changes nothing and the output shows the contrast step alone.
            std::vector<uint8_t> raw(size_t(w) * h, uint8_t(k.level));
            // The zero fill gives the padding the same bytes in both runs, which the whole-buffer
            // comparison after the loop needs; the per-pixel check stops at 3 * w.
            outs[simd].assign(PL_Stride8(w, 3) * h, 0);
            PL_ProcessVideo8(c.get(), raw.data(), outs[simd].data(), nullptr, 1, false);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < 3 * w; ++x)
                    ASSERT_EQ(outs[simd][size_t(y) * PL_Stride8(w, 3) + x], k.want)
                        << "contrast " << k.contrast << " level " << k.level << " simd " << simd << " at " << x
                        << "," << y;
        }
        EXPECT_EQ(outs[0], outs[1]) << "contrast " << k.contrast << " level " << k.level;
    }
}

TEST(PlVideo8, FrontInStepsEqualsTheWholeFramePasses)
{
    ModelRecord m = MakeModel(0);
    // Set on the record before the pipelines are created from it.
    m.curve = 1;
    // 120-byte rows: about a thousand rows a step; an odd frame height ends on a lone raw row.
    const int w = 40;
    for (int h : {2500, 2501})
        for (uint32_t processors : {1u, 4u})
            for (bool topDown : {false, true}) {
                // The two pipelines are set up alike; afterwards only this one gets the demosaic
                // hook, and that alone decides which road it takes. One processor means no
                // workers, four mean three.
                PlPtr whole = colourPipeline(m, w, h, processors);
                PlPtr steps = colourPipeline(m, w, h, processors);
                for (PlContext* c : {whole.get(), steps.get()}) {
                    // White-balance tables and black offsets: in one band the raw stages run a
                    // step ahead of the demosaic.
                    const int32_t gains[3] = {455, 256, 480};
                    std::copy(gains, gains + 3, c->wbGain);
                    PL_UpdateWbGain8(c);
                    c->settings.blackLevels[0] = 3;
                    c->settings.blackLevels[2] = 5;
                    c->upsideDown = topDown ? 1 : 0;
                    c->simdEnabled = 1;
                    // Each group of three coefficients adds up to 1, while the negative ones push
                    // strong colours out of range, so clamping is exercised as well.
                    const double mix[9] = {1.3, -0.2, -0.1, -0.3, 1.5, -0.2, 0.1, -0.6, 1.5};
                    // Copies nine doubles as bytes, so colorMatrix has to keep this element type
                    // and size.
                    std::memcpy(c->colorMatrix, mix, sizeof mix);
                    c->matrixEnabled = 1;
                    c->settings.saturation = 170;
                    c->settings.gamma = 120;
                    // Added with an or, so that flags already set at creation stay as they are.
                    c->settings.plFlags |= PLF_TONEMAP1;
                    // Has to come after saturation, gamma and the flag have been set: it works
                    // from the values in the context at the time of the call.
                    PL_RebuildTones(c);
                }
                whole->demosaic->set(bilinearHook, whole.get());
                auto raw1 = MakeRaw<uint8_t>(w, h, 255);
                auto raw2 = raw1;
                std::vector<uint8_t> o1(PL_Stride8(w, 3) * h), o2(o1.size());
                PL_ProcessVideo8(whole.get(), raw1.data(), o1.data(), nullptr, 1, false);
                PL_ProcessVideo8(steps.get(), raw2.data(), o2.data(), nullptr, 1, false);
                EXPECT_EQ(o1, o2) << "height " << h << " processors " << processors << " top-down " << topDown;
                // Both roads apply the offsets and tables in place, so the raw frames must agree
                // too; a step that ran into rows already treated would show here.
                EXPECT_EQ(raw1, raw2) << "raw frame after the raw stages";
            }
}

// Takes one pipeline through its thread states while a reference without workers sees the same
// frames. Round 0 runs with workers, round 1 in one band after the stop, round 2 with workers
// again after a restart for 4 processors. The stop at the end of round 1 finds no workers running
// and must be harmless.
TEST(PlStart, FramesAcrossStopAndRestart) {
  ModelRecord m = MakeModel(0);
  const int w = 32, h = 64;
  PlPtr ref = colourPipeline(m, w, h, 0);
  PlPtr c = colourPipeline(m, w, h, 8);
  Histo hr, hc;
  ref->hist->set(histCb, &hr);
  c->hist->set(histCb, &hc);
  std::vector<uint8_t> want(PL_Stride8(w, 3) * h), out(want.size());
  for (int round = 0; round < 3; ++round) {
    for (int frame = 0; frame < 4; ++frame) {
      auto a = MakeRaw<uint8_t>(w, h, 255);
      // Over three rounds of four frames this flips a different sample each time, at places 0 to
      // 3, 7 to 10 and 14 to 17, so a stale frame cannot match.
      a[round * 7 + frame] ^= 0xFF;
      auto b = a;
      ref->statsRequest = 1;
      c->statsRequest = 1;
      PL_ProcessVideo8(ref.get(), a.data(), want.data(), nullptr, 1, false);
      PL_ProcessVideo8(c.get(), b.data(), out.data(), nullptr, 1, false);
      ASSERT_EQ(out, want);
      ASSERT_EQ(hc.y, hr.y);
    }
    PL_Stop(c.get());
    EXPECT_EQ(c->workerCount, 0u);
    if (round == 0)
      continue; // one round in a single band after the stop
    // After round 2 the workers are started once more and no frame follows, so the pipeline is
    // destroyed with its threads running.
    PL_StartWith(c.get(), round == 1 ? 4 : 8);
  }
}

TEST(PlVideo8, NoAllocationPerFrame)
{
    ModelRecord m = MakeModel(0);
    const int w = 128, h = 96;
    PlCreateParams p = MakeParams(&m, w, h);
    p.frameWidth = 2 * w;  // resize path too
    p.multiThread = 1;
    PlPtr c(PL_New(&p));
    // With 8 processors the band workers run, so the frames counted below take the threaded road
    // with statistics and resize together.
    PL_StartWith(c.get(), 8);
    Histo hist;
    c->hist->set(histCb, &hist);
    auto raw = MakeRaw<uint8_t>(2 * w, h, 255);
    std::vector<uint8_t> out(PL_Stride8(w, 3) * h);
    // The warm-up frame asks for no statistics, so the callback does not run in it. Without this
    // reserve the first counted frame would allocate inside histCb, and the test would blame the
    // driver.
    for (auto* v : {&hist.y, &hist.r, &hist.g, &hist.b})
        v->reserve(256);
    PL_ProcessVideo8(c.get(), raw.data(), out.data(), nullptr, 1, false);  // warm up
    // Counting starts once creation, thread start and the warm-up frame are over, so only the work
    // repeated for each frame is measured.
    AllocCounterStart();
    for (int i = 0; i < 5; ++i) {
        c->statsRequest = 1;
        PL_ProcessVideo8(c.get(), raw.data(), out.data(), nullptr, 1, false);
    }
    EXPECT_EQ(AllocCounterStop(), 0u);
    EXPECT_EQ(hist.calls, 5);
}

TEST(PlVideo8, RawStagesRunBeforeTheDemosaic)
{
    ModelRecord m = MakeModel(0);
    const int w = 16, h = 8;
    PlPtr c = colourPipeline(m, w, h, 0);
    // An inverting table makes the order of the stages visible. With the halving table below, a
    // sample of 100 gives 50 and then 255 - 50 = 205; with the linear table first it would be 155
    // and then 77.
    uint8_t lin[256];
    for (int i = 0; i < 256; ++i)
        lin[i] = static_cast<uint8_t>(255 - i);
    c->linearLut8 = lin;
    c->settings.blackLevels[0] = 0x110;  // the 8-bit pipeline uses the low byte: 16
    c->settings.blackLevels[1] = 0;
    c->settings.blackLevels[2] = 0;
    c->wbGainEnable = 1;
    // Only table 2 is replaced; the other two stay as created, and the reference reads the same
    // three tables from the context.
    for (int v = 0; v < 256; ++v)
        c->wbLut8[2][v] = static_cast<uint8_t>(v / 2);
    auto raw = MakeRaw<uint8_t>(w, h, 255);
    auto expectRaw = raw;
    // The stages one after the other (the driver may fold them into one pass).
    PL_BlackOffsetBayer8(c->bayerPattern, c->settings.blackLevels, w, h, expectRaw.data());
    PL_WbTableBayer8(c->bayerPattern, c->wbLut8[0].get(), c->wbLut8[1].get(), c->wbLut8[2].get(), w, h,
                     expectRaw.data());
    for (auto& v : expectRaw)
        v = lin[v];
    std::vector<uint8_t> want(PL_Stride8(w, 3) * h), out(want.size());
    Demosaic(DEMOSAIC_BILINEAR, nullptr, 0, c->bayerChannels, w, h, expectRaw.data(), want.data(), 8, 3, false, true);
    PL_ProcessVideo8(c.get(), raw.data(), out.data(), nullptr, 1, false);
    // The finished raw samples are left in the caller's buffer, so the stages can be checked apart
    // from the demosaic.
    EXPECT_EQ(raw, expectRaw);
    EXPECT_EQ(out, want);

    // The linear stage obeys stage bit 2; the on-camera black balance skips the offsets.
    c->settings.stageMask = 0xFB;
    c->ispAbb = 1;
    c->wbGainEnable = 0;
    auto raw2 = MakeRaw<uint8_t>(w, h, 255);
    auto copy = raw2;
    PL_ProcessVideo8(c.get(), raw2.data(), out.data(), nullptr, 1, false);
    EXPECT_EQ(raw2, copy);
}

TEST(PlVideo8, RegionBinningAndBadInput)
{
    ModelRecord m = MakeModel(0);
    // Creates the pipeline at 1000 x 100, the limits against which the regions further down are
    // measured.
    PlPtr c = colourPipeline(m, 1000, 100, 0);
    // Binning 3 on a 1000-pixel-wide frame: working width 332 (333 made even).
    auto raw = MakeRaw<uint8_t>(332, 32, 255);
    std::vector<uint8_t> out(PL_Stride8(1000, 3) * 100, 0xEE);
    PL_ProcessVideo8(c.get(), raw.data(), out.data(), nullptr, 3, false);
    EXPECT_EQ(c->frameBin, 3u);
    std::vector<uint8_t> want(PL_Stride8(332, 3) * 32);
    Demosaic(DEMOSAIC_BILINEAR, nullptr, 0, c->bayerChannels, 332, 32, raw.data(), want.data(), 8, 3, false, true);
    // The smaller frame is packed at the start of the buffer with the stride of its own 332
    // pixels, not with that of the full width.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin()));

    // A region at an odd column hands the demosaic the region's pattern.
    RECT region{1, 2, 41, 22};
    auto r2 = MakeRaw<uint8_t>(40, 20, 255);
    std::vector<uint8_t> want2(PL_Stride8(40, 3) * 20);
    // Column 1 is odd and row 2 is even, so BayerIndex turns pattern 0 into 1. Demosaicing with
    // pattern 0 would swap the colours.
    Demosaic(DEMOSAIC_BILINEAR, nullptr, BayerIndex(0, 1, 2), c->bayerChannels, 40, 20, r2.data(), want2.data(), 8, 3,
             false, true);
    PL_ProcessVideo8(c.get(), r2.data(), out.data(), &region, 1, false);
    EXPECT_TRUE(std::equal(want2.begin(), want2.end(), out.begin()));

    // Regions that cannot be the frame's, and a missing pipeline or frame, are refused without
    // touching anything.
    std::fill(out.begin(), out.end(), 0xEE);
    // The fill value marks the whole buffer, so a single byte written by a refused call is
    // noticed.
    auto untouched = [&] { return std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xEE; }); };
    // In turn: no width, a bottom edge above the top one, two columns wider than the frame, and
    // far taller than its 100 rows.
    for (RECT bad : {RECT{10, 0, 10, 10}, RECT{0, 10, 10, 0}, RECT{0, 0, 1002, 10}, RECT{0, 0, 10, 500}}) {
        PL_ProcessVideo8(c.get(), r2.data(), out.data(), &bad, 1, false);
        EXPECT_TRUE(untouched()) << bad.left << "," << bad.top << "," << bad.right << "," << bad.bottom;
    }
    PL_ProcessVideo8(nullptr, r2.data(), out.data(), nullptr, 1, false);
    EXPECT_TRUE(untouched());
    PL_ProcessVideo8(c.get(), nullptr, out.data(), nullptr, 1, false);
    EXPECT_TRUE(untouched());
    // Without an output only the raw stages run (none is on here): the frame is left as it was.
    const auto before = r2;
    // The region stays valid here, so the missing output alone decides how far the frame goes.
    PL_ProcessVideo8(c.get(), r2.data(), nullptr, &region, 1, false);
    EXPECT_EQ(r2, before);
    EXPECT_TRUE(untouched());
}

TEST(PlVideo8, ResizeToTheDeliveredSize)
{
    ModelRecord m = MakeModel(0);
    // The frame comes in at 2000 x 500 and is delivered at 1000 x 1000, so one call has to halve
    // the width and double the height.
    PlCreateParams p = MakeParams(&m, 1000, 1000);
    p.frameWidth = 2000;
    p.frameHeight = 500;
    PlPtr c(PL_New(&p));
    auto raw = MakeRaw<uint8_t>(2000, 500, 255);
    std::vector<uint8_t> full(PL_Stride8(2000, 3) * 500);
    Demosaic(DEMOSAIC_BILINEAR, nullptr, 0, c->bayerChannels, 2000, 500, raw.data(), full.data(), 8, 3, false, true);
    std::vector<uint8_t> out(PL_Stride8(1000, 3) * 1000);
    PL_ProcessVideo8(c.get(), raw.data(), out.data(), nullptr, 1, false);
    const size_t ss = PL_Stride8(2000, 3), ds = PL_Stride8(1000, 3);
    auto src = [&](int x, int y, int ch) { return int(full[ss * y + 3 * x + ch]); };
    auto dst = [&](int x, int y, int ch) { return int(out[ds * y + 3 * x + ch]); };
    // The rows sampled are the first ones, one in the middle and the last ones, where the stretch
    // has to stop reading past the source.
    for (int y : {0, 1, 2, 3, 500, 997, 998, 999}) {
        for (int x : {0, 1, 499, 999}) {
            for (int ch = 0; ch < 3; ++ch) {
                // Output row y starts from source row y / 2, so 998 and 999 both start from 499.
                const int s = std::min(y / 2, 499);
                // The two pixels are averaged and rounded down before the rows are mixed, and the
                // order matters. Pairs 0, 1 and 1, 2 give 0 and 1, then 0, whereas the mean of the
                // four at once would be 1.
                auto mean = [&](int sy) { return (src(2 * x, sy, ch) + src(2 * x + 1, sy, ch)) / 2; };
                int want = mean(s);
                // Odd rows lie between two source rows: row 3 is the mean of source rows 1 and 2.
                // For row 999 the next row would be 500, which is held at 499.
                if (y % 2 == 1)
                    want = (mean(s) + mean(std::min(s + 1, 499))) >> 1;
                ASSERT_EQ(dst(x, y, ch), want) << x << "," << y << "," << ch;
            }
        }
    }
    // The last output row repeats the last source row.
    for (int x = 0; x < 1000; x += 97)
        EXPECT_EQ(dst(x, 999, 1), dst(x, 998, 1));
}

TEST(PlVideo8, RegionOnAModelWithTwoSizesReachesTheCaller)
{
    ModelRecord m = MakeModel(0);
    PlCreateParams p = MakeParams(&m, 1000, 1000);
    p.frameWidth = 2000;
    p.frameHeight = 500;
    PlPtr c(PL_New(&p));
    RECT region{100, 50, 500, 250};
    auto raw = MakeRaw<uint8_t>(400, 200, 255);
    std::vector<uint8_t> want(PL_Stride8(400, 3) * 200);
    // Both the column 100 and the row 50 are even, so the region keeps pattern 0. The expected
    // frame is 400 x 200: a region that fits the delivered width is handed over at its own size,
    // without the resize.
    Demosaic(DEMOSAIC_BILINEAR, nullptr, 0, c->bayerChannels, 400, 200, raw.data(), want.data(), 8, 3, false, true);
    std::vector<uint8_t> out(PL_Stride8(1000, 3) * 1000, 0xEE);
    PL_ProcessVideo8(c.get(), raw.data(), out.data(), &region, 1, false);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin()));
    // The first byte behind the region's frame must still hold the fill value.
    EXPECT_EQ(out[want.size()], 0xEE);

    // Wider than the delivered size: the caller's buffer may be smaller, so nothing is copied.
    RECT wide{0, 0, 1200, 100};
    auto raw2 = MakeRaw<uint8_t>(1200, 100, 255);
    std::fill(out.begin(), out.end(), 0xEE);
    PL_ProcessVideo8(c.get(), raw2.data(), out.data(), &wide, 1, false);
    EXPECT_EQ(out[0], 0xEE);
}

TEST(PlResize, ShrinkSkipsTheRemainderAndStretchesInPlace)
{
    // 8 pixels to 3: k = 2, one pixel of the remainder skipped at the start of each row.
    std::vector<uint8_t> src(PL_Stride8(8, 3) * 2), dst(PL_Stride8(3, 3) * 2);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 5);
    // 8 - 3 * 2 leaves two pixels over, and half of them is skipped on the left. Output pixel 0 is
    // therefore the mean of source pixels 1 and 2, and output pixel 2, starting at 1 + 2 * 2 = 5,
    // that of pixels 5 and 6.
    PL_ShrinkWidth(src.data(), 8, dst.data(), 3, 2, 3);
    EXPECT_EQ(dst[0], (src[3] + src[6]) / 2);
    const size_t s1 = PL_Stride8(8, 3), d1 = PL_Stride8(3, 3);
    EXPECT_EQ(dst[d1 + 8], (src[s1 + 3 * 5 + 2] + src[s1 + 3 * 6 + 2]) / 2);

    // In place: the stretched frame equals the one made into a separate buffer.
    const int w = 5;
    // Both buffers have room for the nine output rows; in the first one only the top three rows
    // are filled, as the source.
    std::vector<uint8_t> a(PL_Stride8(w, 3) * 9), b(a.size());
    for (size_t i = 0; i < PL_Stride8(w, 3) * 3; ++i)
        a[i] = static_cast<uint8_t>(i * 11);
    std::vector<uint8_t> srcCopy(a.begin(), a.begin() + PL_Stride8(w, 3) * 3);
    PL_StretchHeight(srcCopy.data(), 3, b.data(), 9, w, 3);
    // Source and output share the buffer here, so the stretch must not overwrite a source row that
    // it still has to read. The result is compared with the one made from the separate copy.
    PL_StretchHeight(a.data(), 3, a.data(), 9, w, 3);
    for (int y = 0; y < 9; ++y)  // pixels only: the row padding is not part of the frame
        for (int i = 0; i < 3 * w; ++i)
            ASSERT_EQ(a[PL_Stride8(w, 3) * y + i], b[PL_Stride8(w, 3) * y + i]) << y << " " << i;
}

TEST(PlShift, SixteenToEight)
{
    struct Case {
        int bits;
        uint16_t in;
        uint8_t out;
    };
    // The shift is the sample depth less 8: at 12 bits 4095 >> 4 = 255, 16 becomes 1 and 15
    // becomes 0; at 10 bits 1023 >> 2 = 255; at 8 bits the value passes unchanged.
    for (Case k : {Case{12, 4095, 255}, Case{12, 16, 1}, Case{12, 15, 0}, Case{10, 1023, 255}, Case{16, 65535, 255},
                   Case{16, 256, 1}, Case{8, 200, 200}}) {
        std::vector<uint16_t> src(PL_Stride16(3, 3) * 2, k.in);
        std::vector<uint8_t> dst(PL_Stride8(3, 3) * 2);
        PL_ShiftTo8(src.data(), dst.data(), 3, 2, 3, k.bits, false);
        EXPECT_EQ(dst[0], k.out) << k.bits << " " << k.in;
        // The last sample of the second row, so the stride and the end of the row are checked
        // together.
        EXPECT_EQ(dst[PL_Stride8(3, 3) + 8], k.out);
    }
    // In place over the same buffer, odd width so both strides are padded.
    const int w = 5, h = 4;
    std::vector<uint16_t> buf(PL_Stride16(w, 3) * h);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<uint16_t>(i * 37 % 4096);
    std::vector<uint8_t> sep(PL_Stride8(w, 3) * h);
    // The separate result has to be made first, because the call after it destroys the 16-bit
    // samples.
    PL_ShiftTo8(buf.data(), sep.data(), w, h, 3, 12, false);
    PL_ShiftTo8(buf.data(), reinterpret_cast<uint8_t*>(buf.data()), w, h, 3, 12, false);
    const auto* inPlace = reinterpret_cast<const uint8_t*>(buf.data());
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < 3 * w; ++i)
            ASSERT_EQ(inPlace[PL_Stride8(w, 3) * y + i], sep[PL_Stride8(w, 3) * y + i]) << y << " " << i;
}

TEST(PlVideo16, TwelveBitFrameToEightBitOutput)
{
    ModelRecord m = MakeModel(FLAG_RAW12);
    uint8_t depth[12] = {0, 0, 1};
    const int w = 32, h = 16;
    // Started for 8 processors, so the comparison with the directly called kernels also covers the
    // banded 16-bit road.
    PlPtr c = colourPipeline(m, w, h, 8, true, depth);
    ASSERT_EQ(c->outBits, 12);
    auto raw = MakeRaw<uint16_t>(w, h, 4095);
    std::vector<uint16_t> demosaiced(PL_Stride16(w, 3) * h);
    Demosaic(DEMOSAIC_BILINEAR, nullptr, 0, c->bayerChannels, w, h, raw.data(), demosaiced.data(), 12, 3, false, true);
    std::vector<uint8_t> want(PL_Stride8(w, 3) * h), out(want.size());
    PL_ShiftTo8(demosaiced.data(), want.data(), w, h, 3, 12, false);
    std::vector<uint16_t> out16(demosaiced.size());
    PL_ProcessVideo16(c.get(), raw.data(), out.data(), out16.data(), nullptr, 1, false);
    EXPECT_EQ(out, want);
    EXPECT_EQ(out16, demosaiced);  // the caller's 16-bit buffer holds the processed frame

    // Without a 16-bit buffer the frame is processed in the resize buffer.
    auto raw2 = MakeRaw<uint16_t>(w, h, 4095);
    std::vector<uint8_t> out2(out.size());
    PL_ProcessVideo16(c.get(), raw2.data(), out2.data(), nullptr, nullptr, 1, false);
    EXPECT_EQ(out2, want);
}

TEST(PlVideo16, HistogramBinsAtTheSensorDepthAndResize)
{
    ModelRecord m = MakeModel(FLAG_RAW12);
    uint8_t depth[12] = {0, 0, 1};
    PlCreateParams p = MakeParams(&m, 16, 8);
    // The raw rows have 32 pixels and the output 16, so the frame passes through the resize before
    // it is delivered.
    p.frameWidth = 32;  // delivered half as wide
    p.bitDepth = depth;
    PlPtr c(PL_New16(&p));
    Histo hist;
    c->hist->set(histCb, &hist);
    // Every sample is at the 12-bit maximum, so the whole frame falls into the top bin and its
    // share there is 1.
    std::vector<uint16_t> raw(32 * 8, 4095);
    c->statsRequest = 1;
    std::vector<uint8_t> out8(PL_Stride8(16, 3) * 8);
    PL_ProcessVideo16(c.get(), raw.data(), out8.data(), nullptr, nullptr, 1, false);
    ASSERT_EQ(hist.calls, 1);
    EXPECT_FLOAT_EQ(hist.g[255], 1.0f);  // 4095 >> 4
    EXPECT_FLOAT_EQ(hist.y[255], 1.0f);
    // Zero is allowed for the row padding, which keeps its initial value; the two checks that
    // follow pin down real pixels, the first and the last of row 0.
    EXPECT_TRUE(std::all_of(out8.begin(), out8.end(), [](uint8_t v) { return v == 255 || v == 0; }));
    EXPECT_EQ(out8[0], 255);
    EXPECT_EQ(out8[3 * 15 + 2], 255);
}

TEST(PlGrab16, EightAndSixteenBitStills)
{
    ModelRecord m = MakeModel(FLAG_RAW12);
    uint8_t depth[12] = {0, 0, 1};
    const int w = 24, h = 12;
    PlCreateParams p = MakeParams(&m, w, h);
    p.bitDepth = depth;
    PlPtr c(PL_New16(&p));
    auto raw = MakeRaw<uint16_t>(w, h, 4095);
    std::vector<uint16_t> want16(PL_Stride16(w, 3) * h);
    Demosaic(DEMOSAIC_BILINEAR, nullptr, 0, c->bayerChannels, w, h, raw.data(), want16.data(), 12, 3, false, true);
    std::vector<uint8_t> want8(PL_Stride8(w, 3) * h);
    PL_ShiftTo8(want16.data(), want8.data(), w, h, 3, 12, false);

    // Each still gets a fresh copy of the raw frame, so the second does not depend on what the
    // first left in its buffer.
    auto r1 = raw;
    std::vector<uint8_t> out8(want8.size());
    // The fourth argument is the bits per pixel of the caller's buffer: 24 asks for the shifted
    // 8-bit frame, 48 for the 16-bit one. The delivered size comes next, then the size of the raw
    // frame.
    EXPECT_TRUE(PL_ProcessGrab16(c.get(), r1.data(), out8.data(), 24, w, h, w, h));
    EXPECT_EQ(out8, want8);
    auto r2 = raw;
    std::vector<uint16_t> out16(want16.size());
    EXPECT_TRUE(PL_ProcessGrab16(c.get(), r2.data(), out16.data(), 48, w, h, w, h));
    EXPECT_EQ(out16, want16);
}

TEST(PlVideo16, SixteenBitOutputWithoutASixteenBitBufferWritesNothing)
{
    ModelRecord m = MakeModel(FLAG_RAW16);
    uint8_t depth[12] = {0, 0, 0, 0, 1};
    PlCreateParams p = MakeParams(&m, 16, 8);
    p.bitDepth = depth;
    p.outputFormat = 1;  // 48-bit output: no resize buffer
    PlPtr c(PL_New16(&p));
    // The test depends on this: with neither a resize buffer nor a 16-bit buffer from the caller
    // there is no place to process the frame, and the 8-bit output has to stay untouched.
    ASSERT_EQ(c->resizeBuf, nullptr);
    auto raw = MakeRaw<uint16_t>(16, 8, 65535);
    std::vector<uint8_t> out8(PL_Stride8(16, 3) * 8, 0xAB);
    PL_ProcessVideo16(c.get(), raw.data(), out8.data(), nullptr, nullptr, 1, false);
    EXPECT_TRUE(std::all_of(out8.begin(), out8.end(), [](uint8_t v) { return v == 0xAB; }));
}

// ---- Mono ----

TEST(PlMono8, GreyFrameBottomUpWithBlackLevel)
{
    ModelRecord m = MakeModel(FLAG_MONO);
    const int w = 10, h = 4;
    for (uint32_t fmt : {0u, 2u, 3u}) {
        PlCreateParams p = MakeParams(&m, w, h);
        p.outputFormat = fmt;
        PlPtr c(PL_New(&p));
        // The pixel size follows from the output format, so it is read from the context and the
        // loops below work for the three formats.
        const int spp = c->bytesPerPixel;
        c->settings.blackLevels[0] = 5;
        auto raw = MakeRaw<uint8_t>(w, h, 255);
        auto orig = raw;
        // A fill value other than 0 shows whether the fourth byte of a 32-bit pixel is really
        // written.
        std::vector<uint8_t> out(PL_Stride8(w, spp) * h, 0x77);
        PL_ProcessMono8(c.get(), raw.data(), out.data(), nullptr, 1);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The subtraction stops at 0: a sample of 3 less 5 gives 0, not 254.
                const int v = std::max(0, orig[y * w + x] - 5);
                // The output is stored bottom-up: raw row 0 lands in output row 3 of the four. The
                // raw rows themselves have no padding.
                const uint8_t* px = &out[PL_Stride8(w, spp) * (h - 1 - y) + x * spp];
                for (int ch = 0; ch < std::min(spp, 3); ++ch) {
                    ASSERT_EQ(px[ch], v) << fmt << " " << x << "," << y;
                }
                if (spp == 4) {
                    EXPECT_EQ(px[3], 0);
                }
            }
        }
    }
}

TEST(PlMono8, HistogramFromTheFrameOrFromTheTrailer)
{
    const int w = 16, h = 8;
    for (bool trailerModel : {false, true}) {
        // The same bytes go to two models, and the flag alone decides whether the histogram is
        // counted from the pixels or read from the trailer.
        ModelRecord m = MakeModel(FLAG_MONO | (trailerModel ? FLAG_LEVELRANGE_HARDWARE : 0));
        PlCreateParams p = MakeParams(&m, w, h);
        PlPtr c(PL_New(&p));
        Histo hist;
        c->hist->set(histCb, &hist);
        // The extra samples hold a gap of 64 bytes after the pixels and then the 2072-byte
        // trailer.
        auto raw = MakeRaw<uint8_t>(w, h, 255, 64 + 2072);
        // 127 pixels at 10 and one at 20 give shares that differ from what the trailer says, so
        // the source of the tables can be told.
        std::fill(raw.begin(), raw.begin() + w * h, 10);
        raw[0] = 20;
        uint8_t* trailer = raw.data() + w * h + 64;
        // The bins are 8 bytes apart, so bin 3 starts at byte 24.
        trailer[8 * 3] = 64;  // bin 3: 64 of 128 pixels
        // The byte at 2064, behind the 256 bins, marks the trailer as filled; while it is 0 the
        // tables are left alone.
        trailer[2064] = 1;
        std::vector<uint8_t> out(PL_Stride8(w, 3) * h);
        c->statsRequest = 1;
        PL_ProcessMono8(c.get(), raw.data(), out.data(), nullptr, 1);
        ASSERT_EQ(hist.calls, 1);
        if (trailerModel) {
            EXPECT_FLOAT_EQ(hist.y[3], 0.5f);
            EXPECT_FLOAT_EQ(hist.b[3], 0.5f);
            // The pixels at 10 must not be counted here, since the trailer has nothing in that
            // bin.
            EXPECT_FLOAT_EQ(hist.y[10], 0.0f);
        } else {
            EXPECT_FLOAT_EQ(hist.y[10], 127.0f / 128);
            EXPECT_FLOAT_EQ(hist.r[20], 1.0f / 128);  // luma published into all four
        }
        // No request: no statistics and no callback.
        PL_ProcessMono8(c.get(), raw.data(), out.data(), nullptr, 1);
        EXPECT_EQ(hist.calls, 1);
    }
}

// The luma bin of every 8-bit colour is the integer part of the sum of the three luma tables.
TEST(PlHistogram, LumaOfEveryColourMatchesTheTables)
{
    ModelRecord m = MakeModel(0);
    PlCreateParams p = MakeParams(&m, 256, 256);
    PlPtr c(PL_New(&p));
    std::vector<uint8_t> frame(PL_Stride8(256, 3) * 256);
    PlHistSet set{};
    // Red is fixed within a frame while green runs down the rows and blue along them, so 256
    // frames of 65536 pixels reach every 8-bit colour once.
    for (int r = 0; r < 256; ++r) {
        uint32_t want[256] = {};
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                // Samples are stored blue, green, red, so the tables below are indexed from the
                // loop variables and not by position.
                uint8_t* px = &frame[PL_Stride8(256, 3) * g + 3 * b];
                px[0] = static_cast<uint8_t>(b);
                px[1] = static_cast<uint8_t>(g);
                px[2] = static_cast<uint8_t>(r);
                // The sum is cut to its integer part, not rounded, and the mask keeps the bin
                // inside the 256 entries.
                ++want[static_cast<uint32_t>(c->lumaR[r] + c->lumaG[g] + c->lumaB[b]) & 0xFF];
            }
        }
        // The same set is passed for each red value while the expected counts start at 0 again, so
        // the function must clear the counters it fills and not add to them.
        PL_HistogramStats8(c.get(), false, frame.data(), 256, 256, false, set);
        ASSERT_TRUE(std::equal(std::begin(want), std::end(want), set.counts[0])) << r;
        // Table 1 is the red one: the whole frame has the same red value, so that single bin holds
        // 256 * 256 pixels.
        ASSERT_EQ(set.counts[1][r], 65536u);
    }
    // 16-bit samples at 16 bits: spot checks over a spread of colours.
    ModelRecord m16 = MakeModel(FLAG_RAW16);
    uint8_t depth[12] = {0, 0, 0, 0, 1};
    PlCreateParams p16 = MakeParams(&m16, 64, 64);
    p16.bitDepth = depth;
    PlPtr d(PL_New16(&p16));
    std::vector<uint16_t> f16(PL_Stride16(64, 3) * 64);
    uint32_t want16[256] = {};
    // A fixed seed makes the colours the same on every run. The upper half of the generator's
    // state is used as the sample.
    uint32_t s = 7;
    for (int i = 0; i < 64 * 64; ++i) {
        uint16_t* px = &f16[PL_Stride16(64, 3) * (i / 64) + 3 * (i % 64)];
        for (int ch = 0; ch < 3; ++ch) {
            s = s * 1103515245u + 12345u;
            // Every fifth pixel is rounded down to a multiple of 1000, for instance 65535 to
            // 65000, which mixes round values into the spread.
            px[ch] = static_cast<uint16_t>(i % 5 == 0 ? (s >> 16) / 1000 * 1000 : s >> 16);
        }
        // The luma is worked out at 16 bits and then shifted by 8 to find its bin, so 65000 counts
        // in bin 253.
        ++want16[(static_cast<uint32_t>(d->lumaR[px[2]] + d->lumaG[px[1]] + d->lumaB[px[0]]) & 0xFFFF) >> 8];
    }
    PL_HistogramStats16(d.get(), false, f16.data(), 64, 64, false, set);
    EXPECT_TRUE(std::equal(std::begin(want16), std::end(want16), set.counts[0]));
}

TEST(PlTrailer, FlagClearLeavesTheTablesAlone)
{
    std::vector<uint8_t> trailer(2072, 0);
    trailer[8 * 255] = 0;
    trailer[8 * 200 + 1] = 1;  // 256 counts in bin 200
    float t[4][256];
    for (auto& row : t)
        std::fill(std::begin(row), std::end(row), 0.25f);
    // With the flag byte at 0 the call must write nothing, so the 0.25 put in beforehand has to
    // survive.
    PL_TrailerHistogram(trailer.data(), 16, 32, t[0], t[1], t[2], t[3]);
    EXPECT_FLOAT_EQ(t[0][200], 0.25f);
    // The value 3 is accepted just like the 1 used in the mono test.
    trailer[2064] = 3;
    PL_TrailerHistogram(trailer.data(), 16, 32, t[0], t[1], t[2], t[3]);
    // The trailer has one set of counts, and it goes into all four tables. 16 * 32 is 512 pixels,
    // so 256 counts make 0.5, and empty bins are overwritten with 0 rather than skipped.
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_FLOAT_EQ(t[ch][200], 0.5f);
        EXPECT_FLOAT_EQ(t[ch][0], 0.0f);
    }
}

TEST(PlMono16, TwelveBitGreyFrame)
{
    ModelRecord m = MakeModel(FLAG_MONO | FLAG_RAW12);
    uint8_t depth[12] = {0, 0, 1};
    const int w = 8, h = 4;
    PlCreateParams p = MakeParams(&m, w, h);
    p.bitDepth = depth;
    PlPtr c(PL_New16(&p));
    auto raw = MakeRaw<uint16_t>(w, h, 4095);
    auto orig = raw;
    std::vector<uint8_t> out8(PL_Stride8(w, 3) * h);
    PL_ProcessMono16(c.get(), raw.data(), out8.data(), nullptr, nullptr, 1);
    // As on the 8-bit mono road the rows are turned upside down; the 12-bit sample is shifted by
    // 4, so 4095 arrives as 255. The middle byte of each pixel is the one compared.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(out8[PL_Stride8(w, 3) * (h - 1 - y) + 3 * x + 1], orig[y * w + x] >> 4);
}

// ---- RGB input and grab ----

TEST(PlRgb8, OffsetsAndTablesPerChannel)
{
    ModelRecord m = MakeModel(FLAG_FMT8);
    const int w = 6, h = 3;
    PlCreateParams p = MakeParams(&m, w, h);
    PlPtr c(PL_New(&p));
    c->settings.blackLevels[0] = 10;  // red
    c->settings.blackLevels[1] = 20;
    c->settings.blackLevels[2] = 200;  // blue, above the sample: 0
    c->wbGainEnable = 1;
    // Table 1 belongs to green: 100 - 20 = 80 is halved to 40. The other tables stay as created
    // and pass the 90 of red through, so offset and table can be told apart.
    for (int v = 0; v < 256; ++v)
        c->wbLut8[1][v] = static_cast<uint8_t>(v / 2);
    std::vector<uint8_t> rgb(PL_Stride8(w, 3) * h, 100);
    PL_ProcessRgb8(c.get(), rgb.data(), nullptr, 1, rgb.data());
    // Blue-green-red order: blue 0, green 40, red 90.
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[1], 40);
    EXPECT_EQ(rgb[2], 90);
    // The third byte of the last pixel in the last row, to show that the loops reach the corner.
    EXPECT_EQ(rgb[PL_Stride8(w, 3) * 2 + 3 * 5 + 2], 90);
    EXPECT_EQ(rgb[PL_Stride8(w, 3) - 1], 100);  // the padding is not a pixel
}

TEST(PlRgb8, ShrinksInPlaceToTheDeliveredSize)
{
    ModelRecord m = MakeModel(FLAG_FMT8);
    PlCreateParams p = MakeParams(&m, 8, 4);
    p.frameWidth = 16;
    PlPtr c(PL_New(&p));
    std::vector<uint8_t> rgb(PL_Stride8(16, 3) * 4);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i);
    // The copy is taken before the call, which rewrites the buffer; the expected means can only be
    // worked out from the old samples.
    const auto orig = rgb;
    PL_ProcessRgb8(c.get(), rgb.data(), nullptr, 1, orig.data());
    const size_t ss = PL_Stride8(16, 3), ds = PL_Stride8(8, 3);
    // Each output pixel is the mean, rounded down, of two neighbours in the source, so its samples
    // start 6 bytes apart there and 3 bytes apart in the output.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(rgb[ds * y + 3 * x + ch], (orig[ss * y + 6 * x + ch] + orig[ss * y + 6 * x + 3 + ch]) / 2)
                    << x << "," << y;
}

TEST(PlGrab, StillFrameMatchesTheVideoDriverAndChecksItsBuffer)
{
    ModelRecord m = MakeModel(0);
    const int w = 40, h = 20;
    PlPtr c = colourPipeline(m, w, h, 0);
    // The last argument of the video call below is true, so that both drivers take the demosaic
    // chosen for stills and can give equal bytes.
    c->settings.stillDemosaic = 1;
    auto raw = MakeRaw<uint8_t>(w, h, 255);
    auto raw2 = raw;
    std::vector<uint8_t> video(PL_Stride8(w, 3) * h), still(video.size());
    PL_ProcessVideo8(c.get(), raw.data(), video.data(), nullptr, 1, true);
    EXPECT_TRUE(PL_ProcessGrab8(c.get(), raw2.data(), still.data(), 24, w, h, w, h));
    EXPECT_EQ(still, video);

    // Half the width delivered: the temporary frame is shrunk into the caller's buffer.
    std::vector<uint8_t> half(PL_Stride8(w / 2, 3) * h);
    auto raw3 = MakeRaw<uint8_t>(w, h, 255);
    EXPECT_TRUE(PL_ProcessGrab8(c.get(), raw3.data(), half.data(), 24, w / 2, h, w, h));
    // The first output byte is the mean of the blue samples of pixels 0 and 1 in the full-width
    // frame.
    EXPECT_EQ(half[0], (video[0] + video[3]) / 2);

    EXPECT_FALSE(PL_ProcessGrab8(nullptr, raw.data(), still.data(), 24, w, h, w, h));
    EXPECT_FALSE(PL_ProcessGrab8(c.get(), raw.data(), still.data(), 8, w, h, w, h));  // 1 byte a pixel
}

// ---- Raw Bayer stages ----

TEST(PlRawStages, BlackOffsetsPerPattern)
{
    const uint16_t off[3] = {10, 20, 30};
    struct Case {
        int pattern;
        uint8_t row0[2], row1[2];
    };
    // With offsets of 10 for red, 20 for green and 30 for blue, a 100 tells its colour: 90 is red,
    // 80 green, 70 blue. The patterns therefore read G R / B G for 0, R G / G B for 1, B G / G R
    // for 2 and G B / R G for 3.
    for (Case k : {Case{0, {80, 90}, {70, 80}}, Case{2, {70, 80}, {80, 90}}, Case{1, {90, 80}, {80, 70}},
                   Case{3, {80, 70}, {90, 80}}}) {
        // Both sizes are odd, so the last column and the last row have no partner in a 2 x 2 cell
        // and need their own handling.
        std::vector<uint8_t> f(5 * 3, 100);
        PL_BlackOffsetBayer8(k.pattern, off, 5, 3, f.data());
        EXPECT_EQ(f[0], k.row0[0]) << k.pattern;
        EXPECT_EQ(f[1], k.row0[1]) << k.pattern;
        EXPECT_EQ(f[5], k.row1[0]) << k.pattern;
        EXPECT_EQ(f[6], k.row1[1]) << k.pattern;
        EXPECT_EQ(f[4], k.row0[0]) << "last column";
        EXPECT_EQ(f[10], k.row0[0]) << "last row";
    }
    const uint16_t big[3] = {200, 200, 200};
    std::vector<uint8_t> f(4, 100);
    // An offset above the sample gives 0 and must not wrap round.
    PL_BlackOffsetBayer8(0, big, 2, 2, f.data());
    EXPECT_EQ(f, std::vector<uint8_t>(4, 0));
    const uint16_t off16[3] = {1000, 2000, 3000};
    std::vector<uint16_t> g(4, 5000);
    PL_BlackOffsetBayer16(1, off16, 2, 2, g.data());
    // Pattern 1 starts with red: 5000 - 1000, then green twice with 2000 off, then blue with 3000
    // off.
    EXPECT_EQ(g, (std::vector<uint16_t>{4000, 3000, 3000, 2000}));
    std::vector<uint8_t> same(4, 100);
    PL_BlackOffsetBayer8(4, off, 2, 2, same.data());  // not a Bayer layout
    EXPECT_EQ(same, std::vector<uint8_t>(4, 100));
}

TEST(PlRawStages, WhiteBalanceTablesReachTheLastRowAndColumn)
{
    // Each table gives one value for every input, so the result names the table that was used at
    // each place.
    uint8_t r[256], g[256], b[256];
    for (int i = 0; i < 256; ++i) {
        r[i] = 1;
        g[i] = 2;
        b[i] = 3;
    }
    std::vector<uint8_t> f(5 * 3, 0);
    PL_WbTableBayer8(1, r, g, b, 5, 3, f.data());  // R G / G B
    EXPECT_EQ(f, (std::vector<uint8_t>{1, 2, 1, 2, 1, 2, 3, 2, 3, 2, 1, 2, 1, 2, 1}));
}

TEST(PlRawStages, BayerIndexOfACutOut)
{
    // An odd column start flips bit 0 of the index, an odd row start flips bit 1, and both
    // together flip the two: pattern 0 becomes 1, 2 and 3.
    const uint8_t x1[4] = {1, 0, 3, 2}, y1[4] = {2, 3, 0, 1}, both[4] = {3, 2, 1, 0};
    for (uint8_t n = 0; n < 4; ++n) {
        EXPECT_EQ(BayerIndex(n, 1, 0), x1[n]);
        EXPECT_EQ(BayerIndex(n, 0, 1), y1[n]);
        // Only the parity of the offsets counts, so 3 and 5 act like 1 and 1, and 2 and 4 below
        // change nothing.
        EXPECT_EQ(BayerIndex(n, 3, 5), both[n]);
        EXPECT_EQ(BayerIndex(n, 2, 4), n);
    }
    // An index outside 0 to 3 is not a Bayer layout and comes back as it was, even with odd
    // offsets.
    EXPECT_EQ(BayerIndex(7, 1, 1), 7);
}

}  // namespace
