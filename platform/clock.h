// An injectable clock for code that waits for seconds (readiness loops, start sequences,
// discovery). Production code uses systemClock(); tests pass a ManualClock, whose sleeps
// advance its time at once, so a loop that would wait ten seconds runs in microseconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a monotonic scale (only differences mean anything).
    virtual uint64_t nowMs() = 0;
    // Waits ms milliseconds (0: give up the time slice).
    virtual void sleepMs(uint32_t ms) = 0;
};

// The monotonic system clock; real sleeps.
Clock& systemClock();

class ManualClock : public Clock {
public:
    explicit ManualClock(uint64_t startMs = 0) : now_(startMs) {}
    uint64_t nowMs() override { return now_.load(); }
    // Advances the time by ms and calls the sleep hook (if any) with the new time.
    void sleepMs(uint32_t ms) override;
    void advance(uint64_t ms) { now_ += ms; }
    void set(uint64_t ms) { now_ = ms; }
    // Called after each sleep, e.g. to change a simulated device's state at a given time.
    void onSleep(std::function<void(uint64_t nowMs)> hook) { hook_ = std::move(hook); }
    uint64_t sleepCalls() const { return sleeps_.load(); }

private:
    std::atomic<uint64_t> now_;
    std::atomic<uint64_t> sleeps_{0};
    std::function<void(uint64_t)> hook_;
};

}  // namespace platform
