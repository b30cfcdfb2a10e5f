// Library start-up and unload.
#include "sdk/core/startup.h"

#include <memory>

#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "sdk/core/cpu_policy.h"
#include "sdk/core/log.h"

// Sets up the library when it is loaded and winds it down at unload. InitDll picks the log file
// first, then fills the process-wide values from CPU detection, the registry and the system, logs
// the outcome and ends with the CPU policy. The order matters: the SIMD and IPP bits are granted
// before ReadTuningValues, which only takes them away. The starting values here are repeated in
// ResetDllStateForTests, so a changed default must be changed in both.
uint32_t g_CpuPolicy = 1;
bool g_DisableDefect = false;
uint32_t g_SlowGrab = SLOWGRAB_NONE;
uint32_t g_FrontEnd = 4;
uint32_t g_BackEnd = 3;
uint32_t g_RealTime = 0;
bool g_IspGamma = true;
bool g_IspMatrix = true;
bool g_IspWB = true;
bool g_PipelineMatrix = true;
bool g_PipelineWB = true;
uint32_t processorCount = 0;

namespace {

StartupOverrides g_overrides;

// Brings a deque length into 2..1024: 0 and 1 give 2, and 5000 gives 1024.
uint32_t clampDeque(uint32_t v)
{
    if (v < 2)
        return 2;
    return v > 1024 ? 1024 : v;
}

// The library's own file (this function lives in it).
std::string libraryPath()
{
    if (!g_overrides.libraryPath.empty())
        return g_overrides.libraryPath;
    return platform::modulePathOf(reinterpret_cast<const void*>(&InitDll));
}

}  // namespace

// An absent value leaves its global as it was, SlowGrab excepted, and a key that cannot be opened
// changes nothing at all.
void ReadTuningValues()
{
    auto key = platform::RegKey::open(platform::Hive::LocalMachine, "SYSTEM");
    if (!key)
        return;
    if (auto v = key->queryDword("DisableSIMD"); v && *v == kDisableSimdMagic)
        PrivateFlags.fetch_and(~FLAG_SIMD);
    if (auto v = key->queryDword("DisableIPP"); v && *v == kDisableIppMagic)
        PrivateFlags.fetch_and(~FLAG_IPP);
    if (auto v = key->queryDword("CpuPolicy"))
        g_CpuPolicy = *v > 2 ? 2 : *v;
    if (auto v = key->queryDword("DisableDefect"))
        g_DisableDefect = *v != 0;
    if (auto v = key->queryDword("LogLevel")) {
        static constexpr uint32_t kLevelBits[] = {FLAG_LOG_ERROR, FLAG_LOG_DEBUG, FLAG_LOG_DETAIL, FLAG_LOG_VERBOSE};
        // Levels 1 to 4 index the table from zero, so 3 picks FLAG_LOG_DETAIL. Bits outside
        // LOG_MASK_ERROR are kept, and a number that is neither 1 to 4 nor the trace value leaves
        // the level alone.
        if (*v >= 1 && *v <= 4) {
            // Load and store are separate steps, which relies on no other thread changing
            // PrivateFlags in between.
            const uint32_t old = PrivateFlags.load();
            PrivateFlags.store((old & ~LOG_MASK_ERROR) | kLevelBits[*v - 1]);
        } else if (*v == kLogLevelTraceMagic) {
            const uint32_t old = PrivateFlags.load();
            PrivateFlags.store((old & ~(FLAG_LOG_DETAIL | FLAG_LOG_DEBUG | FLAG_LOG_ERROR)) | FLAG_LOG_VERBOSE |
                               FLAG_LOG_TRACE);
        }
    }
    // An absent or unreadable SlowGrab means none.
    g_SlowGrab = key->queryDword("SlowGrab").value_or(SLOWGRAB_NONE);
    if (auto v = key->queryDword("FrontEnd"))
        g_FrontEnd = clampDeque(*v);
    if (auto v = key->queryDword("BackEnd"))
        g_BackEnd = clampDeque(*v);
    if (auto v = key->queryDword("RealTime"))
        g_RealTime = *v > 2 ? 2 : *v;
    if (auto v = key->queryDword("IspGamma"))
        g_IspGamma = *v != 0;
    if (auto v = key->queryDword("IspMatrix"))
        g_IspMatrix = *v != 0;
    if (auto v = key->queryDword("IspWB"))
        g_IspWB = *v != 0;
    if (auto v = key->queryDword("PipelineMatrix"))
        g_PipelineMatrix = *v != 0;
    if (auto v = key->queryDword("PipelineWB"))
        g_PipelineWB = *v != 0;
}

// Reports processorCount and the flags as they stand, so it has to run after the tuning values and
// the count are in place. The computer and cpu lines are left out when the platform has no text
// for them.
void WriteLogHeader()
{
    LogMessage("sdk: %s", kLibraryVersion);
    const std::string computer = platform::computerDescription();
    if (!computer.empty())
        LogMessage("computer: %s", computer.c_str());
    const std::string cpu = platform::processorName();
    if (!cpu.empty())
        LogMessage("cpu: %s", cpu.c_str());
    const platform::SystemVersion os = platform::systemVersion();
    LogMessage("os: linux, %u.%u.%u", os.major, os.minor, os.build);
    LogMessage("arch: x64");
    LogMessage("%s", LogLevelWord(GetPrivateFlags()));
    const uint32_t f = GetPrivateFlags();
    LogMessage("cpu = %u, simd = %s, ipp = %s", processorCount, (f & FLAG_SIMD) ? "true" : "false",
               (f & FLAG_IPP) ? "true" : "false");
}

void InitDll()
{
    // 1. Log file beside the library.
    ChooseLogFile(libraryPath());
    // 2. Vector features.
    const platform::CpuFeatures cpu = platform::detectCpuFeatures();
    g_CpuSSSE3 = cpu.ssse3;
    g_CpuSSE41 = cpu.sse41;
    g_CpuAVX2 = cpu.avx2;
    // 3. SIMD and image-primitive permissions.
    PrivateFlags.fetch_or(FLAG_SIMD | FLAG_IPP);
    // 4. Machine-wide tuning values.
    ReadTuningValues();
    // 5. Processor count.
    processorCount = g_overrides.processorCount ? g_overrides.processorCount : platform::logicalProcessorCount();
    // 6, 7. Header and start-up line.
    WriteLogHeader();
    // 8 - 10. CPU policy.
    CpuPolicyInit();
}

void FiniDll()
{
    CpuPolicyFini();
}

// The overrides are read inside InitDll, so they must be set before it runs.
void SetStartupOverridesForTests(const StartupOverrides& o) { g_overrides = o; }

// The CPU policy is ended before the globals go back to their defaults. Test overrides survive the
// reset and apply to the next InitDll too.
void ResetDllStateForTests()
{
    CpuPolicyFini();
    ResetLogForTests();
    PrivateFlags.store(0);
    g_CpuPolicy = 1;
    g_DisableDefect = false;
    g_SlowGrab = SLOWGRAB_NONE;
    g_FrontEnd = 4;
    g_BackEnd = 3;
    g_RealTime = 0;
    g_IspGamma = g_IspMatrix = g_IspWB = g_PipelineMatrix = g_PipelineWB = true;
    processorCount = 0;
    g_CpuSSSE3 = g_CpuSSE41 = g_CpuAVX2 = false;
}
