// The clock of the USB layer: the device code's fixed waits (settle times after a pipe reset,
// pauses of register sequences, readiness loops of the models) go through it, so a test can
// install a platform::ManualClock and run those loops without sleeping.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/event.h"

namespace platform::usb {

// The clock in use (the system clock unless a test installed another; null restores it).
Clock& GetUsbClock();
void SetUsbClock(Clock* clock);

inline void UsbSleep(uint32_t ms) { GetUsbClock().sleepMs(ms); }

// Waits until every event is signalled, or the time-out passes (true when all were).
bool WaitAllEvents(Event* const* events, int count, uint32_t timeoutMs);

}  // namespace platform::usb
