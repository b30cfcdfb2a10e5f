/*
 * Events with manual or automatic reset, built on a mutex and a condition variable. A wait on one
 * event blocks on that event's own condition variable, while waitAny registers one stack-held
 * Waiter with its events and sleeps on that. set() wakes both kinds, and an automatic signal goes
 * to whichever thread consumes it first under the event's mutex. Locks nest as event mutex, then
 * waiter mutex; waitAny never holds both.
 */
#include "platform/event.h"

#include <algorithm>
#include <chrono>

namespace platform {

struct Event::Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
};

Event::Event(bool manualReset, bool initialState) : signalled_(initialState), manual_(manualReset) {}

Event::~Event() = default;

void Event::set()
{
    std::lock_guard lock(mu_);
    signalled_ = true;
    if (manual_)
        cv_.notify_all();
    else
        cv_.notify_one();
    // Registered waiters are all woken, even for an auto-reset event; those that find the signal
    // consumed go back to sleep.
    for (Waiter* w : waiters_) {
        std::lock_guard wl(w->mu);
        w->woken = true;
        w->cv.notify_one();
    }
}

void Event::reset()
{
    std::lock_guard lock(mu_);
    signalled_ = false;
}

bool Event::isSet() const
{
    std::lock_guard lock(mu_);
    return signalled_;
}

// Call with mu_ held: the test and the automatic reset must be one step, or two threads could take
// one signal.
bool Event::tryConsume()
{
    if (!signalled_)
        return false;
    if (!manual_)
        signalled_ = false;
    return true;
}

bool Event::wait(uint32_t timeoutMs)
{
    std::unique_lock lock(mu_);
    if (timeoutMs == kInfinite) {
        cv_.wait(lock, [this] { return signalled_; });
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; })) {
        return false;
    }
    tryConsume();
    return true;
}

void Event::addWaiter(Waiter* w)
{
    waiters_.push_back(w);
}

void Event::removeWaiter(Waiter* w)
{
    auto it = std::find(waiters_.begin(), waiters_.end(), w);
    if (it != waiters_.end())
        waiters_.erase(it);
}

uint32_t waitAny(Event* const* events, size_t count, uint32_t timeoutMs)
{
    if (!events || count == 0 || count > kMaximumWaitObjects)
        return kWaitFailed;
    if (count == 1 && events[0])
        return events[0]->wait(timeoutMs) ? kWaitObject0 : kWaitTimeout;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Event::Waiter waiter;
    // Register first, then scan: a set() after our scan of an event wakes the waiter.
    for (size_t i = 0; i < count; ++i) {
        if (events[i]) {
            std::lock_guard lock(events[i]->mu_);
            events[i]->addWaiter(&waiter);
        }
    }
    uint32_t result = kWaitTimeout;
    for (;;) {
        {
            std::lock_guard wl(waiter.mu);
            // Cleared before the scan, so a set() during the scan leaves woken true and the wait
            // below returns at once.
            waiter.woken = false;
        }
        bool found = false;
        // The lowest signalled index wins, and later events keep their signals.
        for (size_t i = 0; i < count && !found; ++i) {
            if (!events[i])
                continue;
            std::lock_guard lock(events[i]->mu_);
            if (events[i]->tryConsume()) {
                result = kWaitObject0 + static_cast<uint32_t>(i);
                found = true;
            }
        }
        if (found)
            break;
        std::unique_lock wl(waiter.mu);
        if (timeoutMs == kInfinite) {
            waiter.cv.wait(wl, [&] { return waiter.woken; });
        } else if (!waiter.cv.wait_until(wl, deadline, [&] { return waiter.woken; })) {
            break;
        }
    }
    // Unregister before waiter leaves the stack; taking mu_ also waits out a set() still using it.
    for (size_t i = 0; i < count; ++i) {
        if (events[i]) {
            std::lock_guard lock(events[i]->mu_);
            events[i]->removeWaiter(&waiter);
        }
    }
    return result;
}

}  // namespace platform
