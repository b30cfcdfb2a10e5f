/*
 * Holds one process-wide clock pointer, read and written atomically, with the system clock
 * standing in while it is null. The multi-event wait works apart from it: it measures with
 * steady_clock and spends one time budget across its events in turn, passing over null entries.
 */
#include "platform/usb/usb_clock.h"

#include <atomic>
#include <chrono>

#include "platform/event.h"

namespace platform::usb {

namespace {
std::atomic<Clock*> g_clock{nullptr};
}

Clock& GetUsbClock()
{
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : systemClock();
}

void SetUsbClock(Clock* clock)
{
    g_clock.store(clock, std::memory_order_release);
}

bool WaitAllEvents(Event* const* events, int count, uint32_t timeoutMs)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (!events[i])
            continue;
        uint32_t left = timeoutMs;
        if (timeoutMs != kInfinite) {
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                             .count();
            // With 1000 ms given and 300 spent, the next event gets 700; once the budget is gone
            // it gets 0.
            left = spent >= timeoutMs ? 0 : timeoutMs - static_cast<uint32_t>(spent);
        }
        if (!events[i]->wait(left))
            return false;
    }
    return true;
}

}  // namespace platform::usb
