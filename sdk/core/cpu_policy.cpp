/*
 * Applies a processor policy for as long as its use count is above zero. Under policy 1 the first
 * start overrides idle settings of the active power scheme and the last stop writes the saved
 * values back; under policy 2 the first start launches a busy thread and the last stop joins it.
 * Both starts and stops enter through CpuPolicySwitch, which changes the count under the policy
 * lock. The thread takes no lock and leaves its loop once it reads a count of zero.
 */
#include "sdk/core/cpu_policy.h"

#include <atomic>
#include <mutex>

#include "platform/sysinfo.h"
#include "platform/thread.h"
#include "platform/ticks.h"
#include "sdk/core/log.h"
#include "sdk/core/startup.h"

// Processor power-management subgroup and its three idle settings.
const GUID kProcessorPowerSubgroup = {0x54533251, 0x82BE, 0x4824, {0x96, 0xC1, 0x47, 0xB6, 0x0B, 0x74, 0x0D, 0x00}};
const GUID kPowerSettingA = {0x6C2993B0, 0x8F48, 0x481F, {0xBC, 0xC6, 0x00, 0xDD, 0x27, 0x42, 0xAA, 0x06}};
const GUID kPowerSettingB = {0x4B92D758, 0x5A24, 0x4851, {0xA4, 0x70, 0x81, 0x5D, 0x78, 0xAE, 0xE1, 0x19}};
const GUID kPowerSettingC = {0x7B224883, 0xB3CC, 0x4D79, {0x81, 0x9F, 0x83, 0x74, 0x15, 0x2C, 0xBE, 0x7C}};

namespace {

constexpr uint64_t kFlagNoCpuPolicy = 0x2000000;     // bit 25: never touches the policy
constexpr uint64_t kFlagNoCpuUsageThread = 0x1000000; // bit 24: no CPU-usage thread

// The platform's backend: no power schemes exist, so policy 1 finds no active scheme.
class NoPowerSchemes final : public PowerSettings {
public:
    bool getActiveScheme(GUID&) override { return false; }
    bool readValue(const GUID&, const GUID&, bool, uint32_t&) override { return false; }
    void writeValue(const GUID&, const GUID&, bool, uint32_t) override {}
    void setActiveScheme(const GUID&) override {}
};

// Plain objects only: the unload hook runs after the C++ static destructors may have run.
std::mutex g_policyLock;
std::atomic<int32_t> g_useCount{0};
platform::Thread* g_usageThread = nullptr;
std::atomic<uint32_t> g_threadStarts{0};
uint64_t g_perfFrequency = 0;
PowerSettings* g_power = nullptr;

// Policy 1 state.
GUID g_savedScheme{};
// Entries 0 to 2 hold settings A, B and C read with the AC argument true, entries 3 to 5 the same
// settings with it false. A g_saved entry is valid only while its g_changed entry is true.
bool g_changed[6] = {};
uint32_t g_saved[6] = {};

PowerSettings& power()
{
    static NoPowerSchemes none;
    return g_power ? *g_power : none;
}

const GUID* const kSettings[3] = {&kPowerSettingA, &kPowerSettingB, &kPowerSettingC};

void startPowerSettings()
{
    if (LogTraceOn(LOG_MASK_INFO))
        LogMessage("%s", "start_cpu_powrprof");
    for (bool& c : g_changed)
        c = false;
    GUID scheme{};
    // With no active scheme nothing is marked as changed, so the matching stop returns early too.
    if (!power().getActiveScheme(scheme))
        return;
    bool any = false;
    for (int i = 0; i < 6; ++i) {
        const bool ac = i < 3;
        const int s = i % 3;
        uint32_t v = 0;
        if (!power().readValue(scheme, *kSettings[s], ac, v))
            continue;
        // Setting A is driven to 0, B and C to 100. For example, i = 4 gives s = 1 and ac false,
        // so setting B is compared with 100.
        const uint32_t target = s == 0 ? 0 : 100;
        if (v != target) {
            g_saved[i] = v;
            g_changed[i] = true;
            any = true;
        }
    }
    if (!any)
        return;
    for (int i = 0; i < 6; ++i)
        if (g_changed[i])
            power().writeValue(scheme, *kSettings[i % 3], i < 3, i % 3 == 0 ? 0 : 100);
    // The scheme is activated after all writes, and remembered so that the stop restores this one
    // even if another has become active by then.
    power().setActiveScheme(scheme);
    g_savedScheme = scheme;
}

void stopPowerSettings()
{
    if (LogTraceOn(LOG_MASK_INFO))
        LogMessage("%s", "stop_cpu_powrprof");
    bool any = false;
    for (bool c : g_changed)
        any = any || c;
    if (!any)
        return;
    for (int i = 0; i < 6; ++i)
        if (g_changed[i])
            power().writeValue(g_savedScheme, *kSettings[i % 3], i < 3, g_saved[i]);
    for (bool& c : g_changed)
        c = false;
    GUID active{};
    // Re-activate only if the scheme is still the current one; otherwise a scheme chosen in the
    // meantime would be replaced.
    if (power().getActiveScheme(active) && active == g_savedScheme)
        power().setActiveScheme(g_savedScheme);
}

// Spins for just over one millisecond, yielding on every poll when asked.
void spinOneMs(bool yield)
{
    const uint64_t start = platform::perfCounter();
    // At 10,000,000 ticks a second the span is 10,000 ticks, and the loop ends at the first
    // reading beyond it. The frequency must be set before the thread starts.
    const uint64_t span = g_perfFrequency / 1000;
    while (platform::perfCounter() - start <= span) {
        if (yield)
            platform::sleepMs(0);
    }
}

void threadCpuUsage()
{
    if (LogTraceOn(LOG_MASK_INFO))
        LogMessage("%s: <--", "thread_cpu_usage");
    platform::setThreadPriority(0, platform::kPriorityIdle);
    constexpr int kRing = 50;
    platform::SystemTimes ring[kRing];
    platform::SystemTimesReader reader;
    uint64_t taken = 0;
    while (g_useCount.load(std::memory_order_relaxed) != 0) {
        const int slot = static_cast<int>(taken % kRing);
        // A failed read repeats the previous sample, or zeros for the very first, so the ring
        // never holds an unset slot.
        if (!reader.read(ring[slot]))
            ring[slot] = taken ? ring[(slot + kRing - 1) % kRing] : platform::SystemTimes{};
        ++taken;
        // Load needs a full ring: the first 49 passes only collect samples and spin without
        // yielding.
        if (taken < kRing) {
            spinOneMs(false);
            continue;
        }
        const platform::SystemTimes& newest = ring[slot];
        // The slot after the newest is the next to be overwritten, hence the oldest. With slot 49
        // it wraps to 0, so the deltas cover 49 intervals.
        const platform::SystemTimes& oldest = ring[(slot + 1) % kRing];
        const uint32_t load = CpuLoadPercent(newest.idle - oldest.idle, newest.kernel - oldest.kernel,
                                             newest.user - oldest.user);
        // From 20 percent load upwards the spin yields on each poll, leaving time to other
        // threads.
        spinOneMs(load > 19);
    }
    if (LogTraceOn(LOG_MASK_INFO))
        LogMessage("%s: -->", "thread_cpu_usage");
}

// With the policy lock held.
void cleanupCpuUsage()
{
    if (LogTraceOn(LOG_MASK_INFO))
        LogMessage("%s", "cleanup_cpu_usage");
    if (g_usageThread) {
        // The use count must already be zero here, or the thread would keep looping and the join
        // would not return.
        g_usageThread->join();
        delete g_usageThread;
        g_usageThread = nullptr;
    }
}

}  // namespace

uint32_t CpuLoadPercent(uint64_t idleDelta, uint64_t kernelDelta, uint64_t userDelta)
{
    const uint64_t total = kernelDelta + userDelta;
    // Kernel time is taken to include idle time, so idle 60, kernel 80 and user 20 give (100 - 60)
    // * 100 / 100 = 40. The test avoids a division by zero and an unsigned wrap.
    if (total == 0 || idleDelta > total)
        return 0;
    return static_cast<uint32_t>((total - idleDelta) * 100 / total);
}

void CpuPolicyInit()
{
    // Policy 1 needs no library here: the power-settings backend is always present (it finds no
    // scheme on this platform), so there is no fall-back to policy 2.
    if (g_CpuPolicy == 2)
        g_perfFrequency = platform::perfFrequency();
}

void CpuPolicyFini()
{
    std::lock_guard lock(g_policyLock);
    // The thread pointer is tested as well, so a running thread is joined even if the policy value
    // has changed.
    if (g_CpuPolicy == 2 || g_usageThread) {
        g_useCount.store(0);
        cleanupCpuUsage();
    }
    g_useCount.store(0);
}

void CpuPolicySwitch(bool on, uint64_t modelFlags, int32_t exemption)
{
    // A stop must pass the same flags and exemption sign as its start; if it returns here, the
    // count stays raised.
    if ((modelFlags & kFlagNoCpuPolicy) || exemption < 0)
        return;
    if (g_CpuPolicy == 1) {
        std::lock_guard lock(g_policyLock);
        if (on) {
            if (g_useCount.fetch_add(1) == 0)
                startPowerSettings();
        } else if (g_useCount.load() > 0) {  // a stop without a start changes nothing
            if (g_useCount.fetch_sub(1) == 1)
                stopPowerSettings();
        }
    } else if (g_CpuPolicy == 2) {
        if (processorCount < 2 || (modelFlags & kFlagNoCpuUsageThread))
            return;
        std::lock_guard lock(g_policyLock);
        if (on) {
            if (g_useCount.fetch_add(1) == 0) {
                if (g_perfFrequency == 0)
                    g_perfFrequency = platform::perfFrequency();
                auto* t = new platform::Thread;
                if (t->start(threadCpuUsage)) {
                    g_usageThread = t;
                    ++g_threadStarts;
                } else {
                    delete t;
                }
            }
        } else if (g_useCount.load() > 0) {
            // A previous value of 1 means the last user has left, so the count is zero before the
            // join.
            if (g_useCount.fetch_sub(1) == 1)
                cleanupCpuUsage();
        }
    }
}

void SetPowerSettingsForTests(PowerSettings* settings) { g_power = settings; }
int32_t CpuPolicyUseCount() { return g_useCount.load(); }
bool CpuUsageThreadRunning()
{
    // The pointer is written under this lock, so it is read under it too.
    std::lock_guard lock(g_policyLock);
    return g_usageThread != nullptr;
}
uint32_t CpuUsageThreadStarts() { return g_threadStarts.load(); }
