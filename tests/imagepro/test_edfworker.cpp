// Live depth-fusion worker: queue limits, first result, copies, failures and shutdown.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "imagepro/edfprocessor.h"
#include "imagepro/frameconv.h"
#include "tests/imagepro/synth.h"

using namespace imagepro;
using namespace std::chrono_literals;

namespace {

// Drives a CEdfProcessor from the test thread: a test starts it with a Sink as its owner, pushes
// raw buffers, then blocks in waitHandled until the worker has dealt with that many frames before
// it checks the Sink and copyResult. Where timing or failure matters, a frame hook runs on the
// worker and either holds it at a Gate or throws. The callbacks and the hook use objects of the
// test, so those are declared before the processor and destroyed after it.
constexpr auto kWait = 10s;  // upper bound only; every wait ends on its condition

// Stands behind the processor's owner pointer. The callbacks write while the test thread may read,
// so both sides take lock. The geometry fields hold the latest result only, while results and
// events build up over the processor's life.
struct Sink {
    std::mutex lock;
    std::vector<int> events;
    int results = 0;
    int pitch = 0, width = 0, height = 0, type = -1;
    // Kept for a null check only; the pixels are fetched with copyResult, never read through this
    // pointer.
    const unsigned char* data = nullptr;

    // Static so that it fits a plain function pointer; the cast back holds only if the owner given
    // to the constructor is the Sink's own address.
    static void onResult(void* owner, int code, const unsigned char* data, int pitch, int w, int h, int type)
    {
        auto* s = static_cast<Sink*>(owner);
        std::lock_guard<std::mutex> l(s->lock);
        EXPECT_EQ(code, 0);
        ++s->results;
        s->data = data;
        s->pitch = pitch;
        s->width = w;
        s->height = h;
        s->type = type;
    }
    static void onEvent(void* owner, int event)
    {
        auto* s = static_cast<Sink*>(owner);
        std::lock_guard<std::mutex> l(s->lock);
        // The order is kept, so a test can compare the whole list and catch an extra or repeated
        // event as well as a missing one.
        s->events.push_back(event);
    }
};

// A FrameRgb8 buffer (rows padded to 4 bytes) holding img.
std::vector<uint8_t> toBuffer(const cv::Mat& img)
{
    const size_t pitch = frameDefaultPitch(FrameRgb8, img.cols);
    // The 0xEE filler marks the padding: a 5-pixel row has 15 bytes of pixels and one filler byte.
    // Rows are copied one by one because the matrix's own step need not equal the padded pitch.
    std::vector<uint8_t> buf(pitch * size_t(img.rows), 0xEE);
    for (int y = 0; y < img.rows; ++y)
        std::memcpy(buf.data() + size_t(y) * pitch, img.ptr(y), size_t(img.cols) * 3);
    return buf;
}

// A gate the frame hook waits at, so a test decides when the worker may go on.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    // Never set back to false: once released, the gate lets every later frame straight through.
    bool open = false;
    int arrived = 0;
    // Runs on the worker thread. The arrival is announced before the wait, and one condition
    // variable serves two different conditions (arrived and open), so notify_all is needed to be
    // sure the right waiter wakes.
    void pass()
    {
        std::unique_lock<std::mutex> l(m);
        ++arrived;
        cv.notify_all();
        // Has no time limit, so a test must call release() before the processor's destructor can
        // join the worker.
        cv.wait(l, [&] { return open; });
    }
    // Compares with >= so that an arrival before the call still counts; returns false if the count
    // isn't reached within kWait.
    bool waitArrived(int n)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, kWait, [&] { return arrived >= n; });
    }
    void release()
    {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
};

}  // namespace

TEST(EdfWorker, FirstFrameComesBackUnchangedWithThePaddedPitch)
{
    Sink sink;
    CEdfProcessor p(EdfPyramidMax, &Sink::onResult, &Sink::onEvent, &sink, FrameRgb8);
    p.start();
    cv::Mat img(4, 5, CV_8UC3);
    // A newly created matrix is continuous, so its 4 * 5 * 3 = 60 bytes can be filled by a flat
    // index. The values 1 to 60 are all different, which makes a shifted row or swapped sample
    // show.
    for (int i = 0; i < 60; ++i)
        img.data[i] = uint8_t(i + 1);
    const std::vector<uint8_t> buf = toBuffer(img);
    // Stride 0 stands for the default pitch, here 16 bytes, which is how toBuffer laid the rows
    // out.
    ASSERT_TRUE(p.pushFrame(buf.data(), 5, 4, 24, 0));
    ASSERT_TRUE(p.waitHandled(1, kWait));
    {
        std::lock_guard<std::mutex> l(sink.lock);
        EXPECT_TRUE(sink.events.empty());  // nothing skipped, nothing to say
        EXPECT_EQ(sink.results, 1);
        EXPECT_EQ(sink.pitch, 16);
        EXPECT_EQ(sink.width, 5);
        EXPECT_EQ(sink.height, 4);
        EXPECT_EQ(sink.type, CV_8UC3);
        EXPECT_NE(sink.data, nullptr);
    }
    // 0xAB is there to show which bytes the copy leaves alone: 15 of each 16 are pixels and the
    // last must keep this value.
    std::vector<uint8_t> out(16 * 4, 0xAB);
    ASSERT_TRUE(p.copyResult(out.data(), 16));
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(std::memcmp(out.data() + y * 16, img.ptr(y), 15), 0) << y;
        EXPECT_EQ(out[size_t(y) * 16 + 15], 0xAB) << "filler byte of row " << y;
    }
    // A smaller pitch copies only that many bytes of each row.
    std::vector<uint8_t> narrow(8 * 4, 0);
    ASSERT_TRUE(p.copyResult(narrow.data(), 8));
    // The pitch also sets where rows start in the target: row 1 begins at byte 8 and holds the
    // first 8 of its 15 bytes, values 16 to 23.
    EXPECT_EQ(std::memcmp(narrow.data() + 8, img.ptr(1), 8), 0);
    EXPECT_TRUE(p.isRunning());
}

TEST(EdfWorker, OnlyTheThreeNewestFramesWaitWhileTheWorkerIsBusy)
{
    Sink sink;
    Gate gate;
    std::mutex seenLock;
    std::vector<int> seen;  // the tag pixel of each frame the worker took
    CEdfProcessor p(EdfPyramidMax, &Sink::onResult, &Sink::onEvent, &sink, FrameRgb8);
    // Set before start(), so that the very first frame already passes through it.
    p.setFrameHook([&](const cv::Mat& f) {
        {
            std::lock_guard<std::mutex> l(seenLock);
            seen.push_back(f.at<cv::Vec3b>(0, 0)[0]);
        }
        // The tag is stored and seenLock released before the wait, so a worker held at the gate
        // does not hold that lock too.
        gate.pass();
    });
    p.start();
    const cv::Mat base = synth::scene(cv::Size(64, 48), 40);
    std::vector<std::vector<uint8_t>> bufs;
    for (int i = 0; i < 11; ++i) {
        cv::Mat f = base.clone();
        f.at<cv::Vec3b>(0, 0) = cv::Vec3b(uint8_t(i), 0, 0);
        bufs.push_back(toBuffer(f));
    }
    ASSERT_TRUE(p.pushFrame(bufs[0].data(), 64, 48, 24, 0));
    // Without this wait frame 0 could still be in the queue when the next ones arrive, and be
    // dropped itself. With it, frames 1 to 10 meet an empty queue: 1 to 7 are pushed out and 8, 9
    // and 10 stay.
    EXPECT_TRUE(gate.waitArrived(1));  // the worker holds frame 0
    for (int i = 1; i <= 10; ++i)
        ASSERT_TRUE(p.pushFrame(bufs[size_t(i)].data(), 64, 48, 24, 0));
    EXPECT_EQ(p.queuedFrames(), 3u);
    EXPECT_EQ(p.skippedFrames(), 7u);
    gate.release();
    // Four frames: the one held at the gate and the three queued.
    ASSERT_TRUE(p.waitHandled(4, kWait));
    EXPECT_EQ(p.queuedFrames(), 0u);
    {
        std::lock_guard<std::mutex> l(seenLock);
        EXPECT_EQ(seen, (std::vector<int>{0, 8, 9, 10}));
    }
    // No frame is lost silently: every pushed frame was fused or counted as skipped, and the
    // owner was told (once, after the step during which they were dropped); the worker goes on.
    EXPECT_EQ(p.handledFrames() + p.skippedFrames(), 11u);
    EXPECT_TRUE(p.isRunning());
    std::lock_guard<std::mutex> l(sink.lock);
    EXPECT_EQ(sink.events, (std::vector<int>{CEdfProcessor::kEventFramesSkipped}));
}

TEST(EdfWorker, PushIsIgnoredBeforeStartAndForUnreadableFrames)
{
    Sink sink;
    CEdfProcessor p(EdfPyramidMax, &Sink::onResult, &Sink::onEvent, &sink, FrameRgb8);
    std::vector<uint8_t> buf(16 * 4, 1);
    EXPECT_FALSE(p.pushFrame(buf.data(), 5, 4, 24, 0));
    EXPECT_EQ(p.queuedFrames(), 0u);
    EXPECT_FALSE(p.copyResult(buf.data(), 16));  // no result yet
    p.start();
    EXPECT_FALSE(p.pushFrame(nullptr, 5, 4, 24, 0));
    EXPECT_FALSE(p.pushFrame(buf.data(), 0, 4, 24, 0));
    EXPECT_FALSE(p.pushFrame(buf.data(), 5, -1, 24, 0));
    EXPECT_FALSE(p.pushFrame(buf.data(), 5, 4, 24, 8));  // stride below 15 bytes of pixels
    // The same buffer and size with a stride of 16 is accepted, so the refusal above was due to
    // the stride alone.
    EXPECT_TRUE(p.pushFrame(buf.data(), 5, 4, 24, 16));
    EXPECT_TRUE(p.waitHandled(1, kWait));
}

TEST(EdfWorker, FailuresStopTheWorkerWithTheirEvent)
{
    struct Case {
        const char* name;
        std::function<void()> fail;
        int event;
    };
    // Running out of memory can arrive as std::bad_alloc or as a cv::Exception with code StsNoMem,
    // and both must give the same event. Another OpenCV code counts as a plain failure, so the
    // exception's type alone does not decide.
    const std::vector<Case> cases = {
        {"out of memory", [] { throw cv::Exception(cv::Error::StsNoMem, "no memory", "fuse", __FILE__, __LINE__); },
         CEdfProcessor::kEventOutOfMemory},
        {"bad_alloc", [] { throw std::bad_alloc(); }, CEdfProcessor::kEventOutOfMemory},
        {"matrix error", [] { throw cv::Exception(cv::Error::StsAssert, "assert", "fuse", __FILE__, __LINE__); },
         CEdfProcessor::kEventFailed},
        {"standard exception", [] { throw std::runtime_error("x"); }, CEdfProcessor::kEventFailed},
    };
    const cv::Mat img = synth::scene(cv::Size(32, 24), 41);
    const std::vector<uint8_t> buf = toBuffer(img);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink;
        std::atomic<int> taken{0};
        CEdfProcessor p(EdfPyramidMax, &Sink::onResult, &Sink::onEvent, &sink, FrameRgb8);
        p.setFrameHook([&](const cv::Mat&) {
            // The first frame passes and leaves one result; the throw comes on the second, so the
            // test sees a worker fail that was already working.
            if (++taken == 2)
                c.fail();
        });
        p.start();
        ASSERT_TRUE(p.pushFrame(buf.data(), 32, 24, 24, 0));
        ASSERT_TRUE(p.waitHandled(1, kWait));
        ASSERT_TRUE(p.pushFrame(buf.data(), 32, 24, 24, 0));
        EXPECT_FALSE(p.waitHandled(2, kWait));  // ends because the worker stopped
        EXPECT_FALSE(p.isRunning());
        EXPECT_FALSE(p.pushFrame(buf.data(), 32, 24, 24, 0));
        std::lock_guard<std::mutex> l(sink.lock);
        EXPECT_EQ(sink.events, std::vector<int>{c.event});
        // Still one: the frame that failed delivers no result.
        EXPECT_EQ(sink.results, 1);
    }
}

TEST(EdfWorker, FusesLaterFramesAndFollowsAResolutionChange)
{
    Sink sink;
    CEdfProcessor p(EdfPyramidMax, &Sink::onResult, &Sink::onEvent, &sink, FrameRgb8);
    p.start();
    const synth::Stack st = synth::focusStack(cv::Size(64, 48), 3, 42, 3.0f, 0, 0.0);
    uint64_t n = 0;
    for (const cv::Mat& f : st.frames) {
        const std::vector<uint8_t> buf = toBuffer(f);
        ASSERT_TRUE(p.pushFrame(buf.data(), 64, 48, 24, 0));
        // waitHandled takes the total since start, not a count per push, so n runs on through the
        // resolution change below. Waiting after each push also keeps the queue from dropping a
        // frame.
        ASSERT_TRUE(p.waitHandled(++n, kWait));
    }
    std::vector<uint8_t> out(frameDefaultPitch(FrameRgb8, 64) * 48);
    ASSERT_TRUE(p.copyResult(out.data(), int(frameDefaultPitch(FrameRgb8, 64)), 64, 48));
    // This matrix may lie directly on out, so out has to stay alive and unchanged while fused is
    // in use.
    const cv::Mat fused = frameToMat(FrameRgb8, out.data(), 64, 48, 0, true);
    EXPECT_GT(synth::psnr(fused, st.truth, 4), synth::psnr(st.frames[0], st.truth, 4));

    // The camera switches to a smaller resolution: the worker starts again from the new frame,
    // and a copy sized for the old result is refused instead of overrunning the old buffer.
    const cv::Mat small = synth::scene(cv::Size(40, 30), 43);
    const std::vector<uint8_t> sb = toBuffer(small);
    ASSERT_TRUE(p.pushFrame(sb.data(), 40, 30, 24, 0));
    ASSERT_TRUE(p.waitHandled(++n, kWait));
    EXPECT_TRUE(p.isRunning());
    {
        std::lock_guard<std::mutex> l(sink.lock);
        EXPECT_EQ(sink.width, 40);
        // 40 pixels * 3 bytes = 120, already a multiple of 4, so no padding is added.
        EXPECT_EQ(sink.pitch, 120);
    }
    EXPECT_FALSE(p.copyResult(out.data(), int(frameDefaultPitch(FrameRgb8, 64)), 64, 48));
    std::vector<uint8_t> so(120 * 30);
    ASSERT_TRUE(p.copyResult(so.data(), 120, 40, 30));
    EXPECT_EQ(std::memcmp(so.data() + 120 * 7, small.ptr(7), 120), 0);
}

TEST(EdfWorker, CopiesAreNeverAMixOfTwoResults)
{
    // Flat frames fuse into flat pictures, so a copy taken while a new result replaces the old one
    // would show two values.
    Sink sink;
    CEdfProcessor p(EdfStack, &Sink::onResult, &Sink::onEvent, &sink, FrameRgb8);
    p.start();
    const int w = 96, h = 64;
    std::vector<uint8_t> a(frameDefaultPitch(FrameRgb8, w) * h, 40), b(a.size(), 220);
    std::atomic<bool> done{false};
    std::thread copier([&] {
        // 96 * 3 = 288 bytes is a multiple of 4, so rows have no filler and every byte of the copy
        // can be compared with the first.
        std::vector<uint8_t> out(size_t(w) * 3 * h);
        while (!done) {
            // Fails until the first result exists; the loop then simply tries again.
            if (p.copyResult(out.data(), w * 3)) {
                for (size_t i = 1; i < out.size(); ++i)
                    if (out[i] != out[0]) {
                        ADD_FAILURE() << "mixed copy at byte " << i;
                        return;
                    }
            }
        }
    });
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(p.pushFrame((i % 2 ? b : a).data(), w, h, 24, 0));
        // Waiting for each frame keeps the queue from overflowing, which is what makes exactly 40
        // results and no skip event certain.
        ASSERT_TRUE(p.waitHandled(uint64_t(i + 1), kWait));
    }
    done = true;
    copier.join();
    std::lock_guard<std::mutex> l(sink.lock);
    EXPECT_EQ(sink.results, 40);
    EXPECT_TRUE(sink.events.empty());
}

TEST(EdfWorker, DestroyingAnIdleOrBusyWorkerReturns)
{
    Sink sink;
    {
        CEdfProcessor idle(EdfPyramidMax, &Sink::onResult, &Sink::onEvent, &sink, FrameRgb8);
        idle.start();
    }  // the destructor wakes the idle wait and joins
    Gate gate;
    // Declared outside the block because it has to run while busy is being destroyed and can be
    // joined only afterwards.
    std::thread opener;
    {
        CEdfProcessor busy(EdfPyramidMax, &Sink::onResult, &Sink::onEvent, &sink, FrameRgb8);
        busy.setFrameHook([&](const cv::Mat&) { gate.pass(); });
        busy.start();
        std::vector<uint8_t> buf(frameDefaultPitch(FrameRgb8, 8) * 8, 50);
        ASSERT_TRUE(busy.pushFrame(buf.data(), 8, 8, 24, 0));
        ASSERT_TRUE(busy.pushFrame(buf.data(), 8, 8, 24, 0));
        // Once the worker holds the first frame, exactly one is left in the queue.
        EXPECT_TRUE(gate.waitArrived(1)) << "the worker never took the first frame";
        EXPECT_EQ(busy.queuedFrames(), 1u);
        // The gate opens once the destructor has told the worker to stop.
        opener = std::thread([&] {
            const auto limit = std::chrono::steady_clock::now() + kWait;
            // The last look at busy comes before the gate opens, and the destructor can't finish
            // while the worker is held there. The time limit opens the gate even if isRunning()
            // never turns false.
            while (busy.isRunning() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            gate.release();
        });
    }  // finishes the current frame, then returns; the queued frame is dropped
    opener.join();
    std::lock_guard<std::mutex> l(sink.lock);
    // A frame dropped by shutdown is not reported as skipped.
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(sink.results, 1);
}

TEST(EdfWorker, OtherFormatsAreConvertedBothWays)
{
    Sink sink;
    CEdfProcessor p(EdfPyramidMax, &Sink::onResult, &Sink::onEvent, &sink, FrameBgra8);
    p.start();
    std::vector<uint8_t> buf(6 * 2 * 4);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = uint8_t(i * 3);
    ASSERT_TRUE(p.pushFrame(buf.data(), 6, 2, 32, 0));
    ASSERT_TRUE(p.waitHandled(1, kWait));
    {
        std::lock_guard<std::mutex> l(sink.lock);
        EXPECT_EQ(sink.type, CV_8UC4);
        EXPECT_EQ(sink.pitch, 24);
    }
    std::vector<uint8_t> out(24 * 2);
    ASSERT_TRUE(p.copyResult(out.data(), 24));
    // The fourth byte of each pixel is lost on the way in and written as 255 on the way out: byte
    // 3 goes in as 9 and comes back as 255. The other bytes return unchanged, as a first frame
    // does.
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i], i % 4 == 3 ? 255 : buf[i]) << i;
}
