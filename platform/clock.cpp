/*
 * Real time from the system ticks, and simulated time that a sleep moves forward without waiting.
 */
#include "platform/clock.h"

#include "platform/ticks.h"

namespace platform {

namespace {
class SystemClock final : public Clock {
public:
    uint64_t nowMs() override { return tickCount64(); }
    void sleepMs(uint32_t ms) override { platform::sleepMs(ms); }
};
}  // namespace

Clock& systemClock()
{
    static SystemClock clock;
    return clock;
}

void ManualClock::sleepMs(uint32_t ms)
{
    ++sleeps_;
    // One atomic step, so the hook gets this sleep's own result.
    const uint64_t now = now_ += ms;
    if (hook_)
        hook_(now);
}

}  // namespace platform
