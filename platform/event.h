// Events in the Windows model: auto-reset (a wait that succeeds consumes the signal, one waiter
// is released per set) and manual-reset (stays set until reset, releases every waiter), and a
// wait on one or several events with a time-out in milliseconds.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;  // INFINITE
constexpr uint32_t kWaitObject0 = 0;         // WAIT_OBJECT_0: index 0 is signalled
constexpr uint32_t kWaitTimeout = 258;       // WAIT_TIMEOUT
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu; // WAIT_FAILED: no events, or more than 64
constexpr size_t kMaximumWaitObjects = 64;

class Event {
public:
    explicit Event(bool manualReset = false, bool initialState = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // Waits until the event is signalled or timeoutMs passes; true when signalled (an
    // auto-reset event is then reset again).
    bool wait(uint32_t timeoutMs = kInfinite);
    // State without waiting and without consuming.
    bool isSet() const;
    bool manualReset() const { return manual_; }

private:
    friend uint32_t waitAny(Event* const* events, size_t count, uint32_t timeoutMs);
    struct Waiter;
    bool tryConsume();  // with mu_ held
    void addWaiter(Waiter* w);
    void removeWaiter(Waiter* w);

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool signalled_;
    const bool manual_;
    std::vector<Waiter*> waiters_;  // wait-any callers parked on this event
};

// Waits until one of the events is signalled (WaitForMultipleObjects with wait-all false).
// Returns kWaitObject0 + index of the lowest signalled event (consumed when auto-reset), or
// kWaitTimeout. count must be 1 to 64 (else kWaitFailed); null entries are ignored.
uint32_t waitAny(Event* const* events, size_t count, uint32_t timeoutMs);
inline uint32_t waitAny(std::initializer_list<Event*> events, uint32_t timeoutMs)
{
    return waitAny(events.begin(), events.size(), timeoutMs);
}

}  // namespace platform
