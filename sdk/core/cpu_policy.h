// CPU policy: keeps the processors out of deep idle states while cameras stream.
//   0: nothing.
//   1: power settings (processor idle thresholds of the active power scheme) changed while any
//      camera streams and restored after; the power-settings backend of this platform has no
//      power schemes, so the policy does nothing here unless a backend is installed.
//   2: an idle-priority thread that keeps one processor busy, yielding while the system is more
//      than 19 percent busy.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

// Power-scheme access used by policy 1.
class PowerSettings {
public:
    virtual ~PowerSettings() = default;
    // The active scheme; false when there is none.
    virtual bool getActiveScheme(GUID& scheme) = 0;
    // Reads a setting of the processor power-management subgroup; false when it fails or is not
    // a 4-byte number.
    virtual bool readValue(const GUID& scheme, const GUID& setting, bool ac, uint32_t& value) = 0;
    virtual void writeValue(const GUID& scheme, const GUID& setting, bool ac, uint32_t value) = 0;
    virtual void setActiveScheme(const GUID& scheme) = 0;
};

// The processor power-management subgroup, and its three settings: idle threshold scaling (A), idle demote threshold (B), idle promote
// threshold (C).
extern const GUID kProcessorPowerSubgroup;
extern const GUID kPowerSettingA;
extern const GUID kPowerSettingB;
extern const GUID kPowerSettingC;

// Start-up steps 8 to 10: the policy lock and the performance-counter frequency.
void CpuPolicyInit();
// Unload: stops the CPU-usage thread (policy 2) and forgets the use count.
void CpuPolicyFini();

// Called with on = true when a camera starts streaming and false when it stops. modelFlags is
// the 64-bit flags field of the camera's model record; a negative exemption, or bit 25 of the
// flags, leaves the policy untouched.
void CpuPolicySwitch(bool on, uint64_t modelFlags, int32_t exemption);

// ---- For tests ------------------------------------------------------------------------------
// Replaces the power-settings backend (null: the platform's, which has no schemes).
void SetPowerSettingsForTests(PowerSettings* settings);
int32_t CpuPolicyUseCount();
bool CpuUsageThreadRunning();
// Number of CPU-usage threads started since the process began.
uint32_t CpuUsageThreadStarts();
// Load in percent over a window of system times (0 when no time passed).
uint32_t CpuLoadPercent(uint64_t idleDelta, uint64_t kernelDelta, uint64_t userDelta);
