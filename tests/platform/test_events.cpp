/*
 * Checks the threading, timing and window-message layer that the rest of the program builds on.
 * Events are tried alone and through waitAny, first on one thread, where results are exact, and
 * then with other threads setting them or competing for them. Threads are started at once or
 * suspended, and messages are posted to a handler that runs on a different thread. Timing checks
 * compare tick differences with loose bounds, while waits without a timeout turn a lost wake-up
 * into a hang. Data written by another thread is read only after a join, a flush or an atomic
 * load.
 */
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/ticks.h"
#include "platform/winmsg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace platform;

TEST(Event, AutoResetReleasesOneWaitAndResets)
{
    // The first argument selects manual reset and the second the initial state, so this event
    // starts set and the first successful wait clears it.
    Event e(false, true);
    EXPECT_TRUE(e.wait(0));
    EXPECT_FALSE(e.isSet());
    EXPECT_FALSE(e.wait(0));
    e.set();
    e.set();  // a second set before any wait does not count twice
    EXPECT_TRUE(e.wait(0));
    EXPECT_FALSE(e.wait(0));
}

TEST(Event, ManualResetStaysSetUntilReset)
{
    Event e(true, false);
    EXPECT_FALSE(e.wait(0));
    e.set();
    EXPECT_TRUE(e.wait(0));
    EXPECT_TRUE(e.wait(0));
    e.reset();
    EXPECT_FALSE(e.wait(0));
}

TEST(Event, WaitTimesOutAfterRoughlyTheTimeout)
{
    Event e;
    const uint64_t t0 = tickCount64();
    EXPECT_FALSE(e.wait(30));
    // The bound is one millisecond below the timeout, because the tick count has whole-millisecond
    // steps.
    EXPECT_GE(tickCount64() - t0, 29u);
}

TEST(Event, SetFromAnotherThreadWakesWaiter)
{
    Event e;
    Thread t;
    ASSERT_TRUE(t.start([&] { e.set(); }));
    // The set may come before or after this wait begins. Both orders must work, since an
    // auto-reset event stays set until a wait takes it.
    EXPECT_TRUE(e.wait(kInfinite));
    t.join();
}

TEST(WaitAny, ReturnsLowestSignalledIndexAndConsumesOnlyIt)
{
    Event a, b(false, true), c(false, true);
    // Here a is unset while b and c are set, so the first call takes b at index 1 and leaves c.
    // The second takes c at index 2, and the third finds nothing.
    EXPECT_EQ(waitAny({&a, &b, &c}, 0), kWaitObject0 + 1);
    EXPECT_FALSE(b.isSet());
    EXPECT_TRUE(c.isSet());
    EXPECT_EQ(waitAny({&a, &b, &c}, 0), kWaitObject0 + 2);
    EXPECT_EQ(waitAny({&a, &b, &c}, 0), kWaitTimeout);
}

TEST(WaitAny, ManualResetEventIsNotConsumed)
{
    Event stop(true, true), frame;
    EXPECT_EQ(waitAny({&stop, &frame}, 0), kWaitObject0);
    EXPECT_EQ(waitAny({&stop, &frame}, 0), kWaitObject0);
}

TEST(WaitAny, RefusesAnEmptyOrOversizedList)
{
    Event e(true, true);
    // Repeats one set event, so an accepted list returns index 0 at once. The limit is 64 entries,
    // and a refusal must come before any waiting, as the timeout is infinite.
    std::vector<Event*> many(65, &e);
    EXPECT_EQ(waitAny(many.data(), 0, kInfinite), kWaitFailed);
    EXPECT_EQ(waitAny(many.data(), 65, kInfinite), kWaitFailed);
    EXPECT_EQ(waitAny(many.data(), 64, kInfinite), kWaitObject0);
}

TEST(WaitAny, TimesOutWhenNothingIsSignalled)
{
    Event a, b;
    const uint64_t t0 = tickCount64();
    EXPECT_EQ(waitAny({&a, &b}, 25), kWaitTimeout);
    EXPECT_GE(tickCount64() - t0, 24u);
}

TEST(WaitAny, WakesOnASetFromAnotherThread)
{
    Event a, b;
    Thread t;
    ASSERT_TRUE(t.start([&] { b.set(); }));
    EXPECT_EQ(waitAny({&a, &b}, kInfinite), kWaitObject0 + 1);
    t.join();
    EXPECT_FALSE(b.isSet());
}

// Each auto-reset set releases exactly one of the waiters, whichever wait they use.
TEST(WaitAny, AutoResetSetReleasesExactlyOneWaiterPerSet)
{
    // The stop event is manual reset so that a single set releases all four workers; an auto-reset
    // one would free only one, and the joins would hang.
    Event work, stop(true, false);
    std::atomic<int> woken{0};
    std::vector<std::unique_ptr<Thread>> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(std::make_unique<Thread>());
        threads.back()->start([&] {
            for (;;) {
                // Stop comes first in the list, so a worker that finds both events set leaves
                // without taking the work. That is why stop is set only after all 100 wake-ups
                // have been counted.
                uint32_t r = waitAny({&stop, &work}, kInfinite);
                if (r == kWaitObject0)
                    return;
                ++woken;
            }
        });
    }
    for (int i = 0; i < 100; ++i) {
        work.set();
        // Wait until that set was consumed before the next one.
        while (work.isSet())
            sleepMs(0);
    }
    // A worker clears the event before it raises the counter, so the last increments may still be
    // outstanding when the loop above ends.
    while (woken.load() < 100)
        sleepMs(0);
    stop.set();
    for (auto& t : threads)
        t->join();
    // Checked again after the joins, to catch a set that woke more than one worker and pushed the
    // count past 100.
    EXPECT_EQ(woken.load(), 100);
}

TEST(Thread, SuspendedThreadsRunOnlyAfterResumeTogether)
{
    std::atomic<int> ran{0};
    Thread a, b;
    ASSERT_TRUE(a.start([&] { ++ran; }, true));
    ASSERT_TRUE(b.start([&] { ++ran; }, true));
    EXPECT_NE(a.id(), 0u);
    EXPECT_NE(a.id(), b.id());
    // Gives a thread that wrongly ignored the suspended flag time to run and be noticed.
    sleepMs(10);
    EXPECT_EQ(ran.load(), 0);
    resumeAll({&a, &b});
    a.join();
    b.join();
    EXPECT_EQ(ran.load(), 2);
}

TEST(Thread, SuspendedThreadNeverResumedEndsWithoutRunning)
{
    std::atomic<int> ran{0};
    {
        // The inner scope destroys the thread while it is still suspended. The destructor has to
        // end it without running its function and without blocking.
        Thread t;
        ASSERT_TRUE(t.start([&] { ++ran; }, true));
        EXPECT_FALSE(t.start([&] { ++ran; }));  // one thread per object
    }
    EXPECT_EQ(ran.load(), 0);
}

TEST(Thread, IdMatchesTheThreadsOwnId)
{
    std::atomic<uint32_t> inside{0};
    Thread t;
    t.start([&] { inside = currentThreadId(); });
    t.join();
    EXPECT_NE(inside.load(), currentThreadId());
    EXPECT_NE(inside.load(), 0u);
}

TEST(Ticks, TickCountFollowsTheMonotonicClock)
{
    const uint32_t a = tickCount();
    sleepMs(20);
    const uint32_t b = tickCount();
    // Unsigned subtraction stays right when the 32-bit count wraps: from 0xFFFFFFF0 to 4 it gives
    // 20.
    EXPECT_GE(b - a, 19u);
    EXPECT_LT(b - a, 5000u);
}

TEST(Clock, ManualClockSleepsAdvanceTimeAtOnce)
{
    ManualClock clock(1000);
    std::vector<uint64_t> seen;
    clock.onSleep([&](uint64_t now) { seen.push_back(now); });
    const uint64_t t0 = tickCount64();
    // A ten-second readiness loop polling every 100 ms.
    Clock& c = clock;
    const uint64_t start = c.nowMs();
    // Starting at 1000, 100 sleeps of 100 ms bring the clock to 11000. The callback gets the time
    // after each step, so its first value is 1100, and hardly any real time passes.
    while (c.nowMs() - start < 10000)
        c.sleepMs(100);
    EXPECT_LT(tickCount64() - t0, 1000u);
    EXPECT_EQ(clock.nowMs(), 11000u);
    EXPECT_EQ(clock.sleepCalls(), 100u);
    ASSERT_EQ(seen.size(), 100u);
    EXPECT_EQ(seen.front(), 1100u);
}

TEST(WindowMessages, PostedMessagesArriveInOrderOnAnotherThread)
{
    struct Got {
        UINT msg;
        WPARAM w;
        LPARAM l;
        uint32_t tid;
    };
    // Filled by the delivering thread without a lock, so the test reads it only after the flush
    // and the unregistering.
    std::vector<Got> got;
    HWND h = registerWindow([&](UINT m, WPARAM w, LPARAM l) { got.push_back({m, w, l, currentThreadId()}); });
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(PostMessageW(h, 0x8000 + 1, static_cast<WPARAM>(i), -i), TRUE);
    flushWindow(h);
    unregisterWindow(h);
    ASSERT_EQ(got.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(got[i].msg, 0x8001u);
        EXPECT_EQ(got[i].w, static_cast<WPARAM>(i));
        EXPECT_EQ(got[i].l, -i);
        EXPECT_NE(got[i].tid, currentThreadId());
    }
}

TEST(WindowMessages, UnknownOrUnregisteredHandleIsRefused)
{
    EXPECT_EQ(PostMessageW(reinterpret_cast<HWND>(0x1234), 1, 0, 0), FALSE);
    EXPECT_EQ(PostMessageW(nullptr, 1, 0, 0), FALSE);
    int calls = 0;
    HWND h = registerWindow([&](UINT, WPARAM, LPARAM) { ++calls; });
    EXPECT_TRUE(postMessage(h, 1, 0, 0));
    unregisterWindow(h);  // delivers what was queued
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(postMessage(h, 1, 0, 0));
    unregisterWindow(h);  // twice is harmless
}
