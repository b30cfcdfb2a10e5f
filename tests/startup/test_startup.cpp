// Start-up in-process: tuning values and their clamps, the header lines, the CPU policy.
#include "sdk/core/cpu_policy.h"
#include "sdk/core/log.h"
#include "sdk/core/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "log_files.h"

namespace {

using logtest::tmpDir;
using logtest::readAll;
using logtest::bodies;

// Numbers both the registry files and the library folders, so a name is not used twice in one run
// and no test finds another's log candidates.
int g_fileNo = 0;

// Writes a machine-wide registry file with the given values under SYSTEM (raw lines, so a test
// can also write values of other types) and points the library at it.
void machineValues(const std::vector<std::string>& lines, bool withKey = true)
{
    // The values are written and the variable is set here, but they count only at the next
    // InitDll, so call this before it.
    std::string path = tmpDir() + "/machine" + std::to_string(g_fileNo++);
    std::ofstream out(path);
    // Without the key line the caller can supply a different key of its own, or leave the file
    // empty.
    if (withKey)
        out << "[SYSTEM]\n";
    for (const auto& l : lines)
        out << l << "\n";
    // Closing flushes the text to disk before the library is pointed at the file.
    out.close();
    setenv("QUENDELVIS_MACHINE_REGISTRY", path.c_str(), 1);
}

std::string dword(const char* name, uint32_t v)
{
    // For "FrontEnd" and 17 the result is "FrontEnd"=dword:00000011, with the name in quotes and
    // the value as eight hex digits.
    char buf[96];
    snprintf(buf, sizeof buf, "\"%s\"=dword:%08x", name, v);
    return buf;
}

// A copy of the settings that start-up derives, so a case can compare all of them at once. The
// field order matters: current() and kDefaults fill the struct by position, so a new field must be
// added at the same place in both.
struct Tuning {
    uint32_t cpuPolicy, frontEnd, backEnd, realTime, slowGrab;
    bool disableDefect, ispGamma, ispMatrix, ispWB, pipeMatrix, pipeWB, simd, ipp;
    uint32_t levelBits;
};

Tuning current()
{
    // The flag word is read once, so the SIMD, IPP and level fields all come from the same value.
    const uint32_t f = PrivateFlags.load();
    return {g_CpuPolicy, g_FrontEnd, g_BackEnd, g_RealTime, g_SlowGrab, g_DisableDefect, g_IspGamma, g_IspMatrix,
            g_IspWB, g_PipelineMatrix, g_PipelineWB, (f & FLAG_SIMD) != 0, (f & FLAG_IPP) != 0,
            f & (LOG_MASK_ERROR | FLAG_LOG_TRACE)};
}

// What start-up must produce when the registry gives no usable value. The test cases describe only
// their differences from this.
const Tuning kDefaults = {1, 4, 3, 0, SLOWGRAB_NONE, false, true, true, true, true, true, true, true, 0};

// The checks are EXPECTs, so one run reports every field that is wrong, and the text passed in
// tells which case it was.
void expectTuning(const Tuning& want, const std::string& what)
{
    const Tuning got = current();
    EXPECT_EQ(got.cpuPolicy, want.cpuPolicy) << what;
    EXPECT_EQ(got.frontEnd, want.frontEnd) << what;
    EXPECT_EQ(got.backEnd, want.backEnd) << what;
    EXPECT_EQ(got.realTime, want.realTime) << what;
    EXPECT_EQ(got.slowGrab, want.slowGrab) << what;
    EXPECT_EQ(got.disableDefect, want.disableDefect) << what;
    EXPECT_EQ(got.ispGamma, want.ispGamma) << what;
    EXPECT_EQ(got.ispMatrix, want.ispMatrix) << what;
    EXPECT_EQ(got.ispWB, want.ispWB) << what;
    EXPECT_EQ(got.pipeMatrix, want.pipeMatrix) << what;
    EXPECT_EQ(got.pipeWB, want.pipeWB) << what;
    EXPECT_EQ(got.simd, want.simd) << what;
    EXPECT_EQ(got.ipp, want.ipp) << what;
    EXPECT_EQ(got.levelBits, want.levelBits) << what;
}

// SetUp prepares the state but does not call InitDll; each test does that itself, after it has
// written its registry values and log candidates, because start-up reads them only then.
class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDllStateForTests();
        // A library folder with no log candidate; lines go to the debugger output.
        lib_ = tmpDir() + "/lib" + std::to_string(g_fileNo++);
        mkdir(lib_.c_str(), 0755);
        // The fixed path decides where log candidates are looked for, and the fixed count of 4
        // makes the header and the CPU policy independent of the machine running the test.
        SetStartupOverridesForTests({lib_ + "/libquendelvis.so", 4});
        // An empty file replaces whatever the previous test had left in the variable, so tests
        // start from the defaults.
        machineValues({}, false);
    }
    void TearDown() override
    {
        ResetDllStateForTests();
        SetStartupOverridesForTests({});
    }
    // Runs start-up with stderr captured, so debugger output does not mix with the test report and
    // can be checked through stderr_.
    void quietInit()
    {
        ::testing::internal::CaptureStderr();
        InitDll();
        stderr_ = ::testing::internal::GetCapturedStderr();
    }
    std::string lib_;
    std::string stderr_;
};

}  // namespace

TEST_F(Startup, TuningValuesAndTheirClamps)
{
    // Deque sizes are held to 2..1024, so 0 becomes 2 and 5000 becomes 1024, while 17 passes.
    // CpuPolicy and RealTime are cut to 2. Switches count any non-zero value shown here as on. A
    // LogLevel of 5 is ignored and not reduced to 4, and DisableIPP does not accept the SIMD
    // magic.
    struct Case {
        std::vector<std::string> lines;
        // Changes only the fields that the case expects to differ from the defaults. The lambdas
        // capture nothing, so they convert to this plain function pointer.
        void (*adjust)(Tuning&);
        const char* what;
    } cases[] = {
        {{}, [](Tuning&) {}, "no values"},
        {{dword("FrontEnd", 0), dword("BackEnd", 1)}, [](Tuning& t) { t.frontEnd = 2; t.backEnd = 2; }, "deque 0, 1"},
        {{dword("FrontEnd", 5000), dword("BackEnd", 1024)}, [](Tuning& t) { t.frontEnd = 1024; t.backEnd = 1024; }, "deque big"},
        {{dword("FrontEnd", 17)}, [](Tuning& t) { t.frontEnd = 17; }, "deque 17"},
        {{dword("CpuPolicy", 7)}, [](Tuning& t) { t.cpuPolicy = 2; }, "policy 7"},
        {{dword("CpuPolicy", 0)}, [](Tuning& t) { t.cpuPolicy = 0; }, "policy 0"},
        {{dword("RealTime", 3)}, [](Tuning& t) { t.realTime = 2; }, "realtime 3"},
        {{dword("RealTime", 1)}, [](Tuning& t) { t.realTime = 1; }, "realtime 1"},
        {{dword("DisableDefect", 2)}, [](Tuning& t) { t.disableDefect = true; }, "defect 2"},
        {{dword("DisableDefect", 0)}, [](Tuning&) {}, "defect 0"},
        {{dword("IspGamma", 2)}, [](Tuning&) {}, "gamma 2"},
        {{dword("IspGamma", 0), dword("IspMatrix", 0), dword("IspWB", 0), dword("PipelineMatrix", 0), dword("PipelineWB", 0)},
         [](Tuning& t) { t.ispGamma = t.ispMatrix = t.ispWB = t.pipeMatrix = t.pipeWB = false; }, "switches 0"},
        {{dword("DisableSIMD", 1), dword("DisableIPP", kDisableSimdMagic)}, [](Tuning&) {}, "wrong magic"},
        {{dword("DisableSIMD", kDisableSimdMagic)}, [](Tuning& t) { t.simd = false; }, "simd off"},
        {{dword("DisableIPP", kDisableIppMagic)}, [](Tuning& t) { t.ipp = false; }, "ipp off"},
        {{dword("LogLevel", 5)}, [](Tuning&) {}, "log 5"},
        {{dword("LogLevel", 2)}, [](Tuning& t) { t.levelBits = FLAG_LOG_DEBUG; }, "log 2"},
        {{dword("LogLevel", 4)}, [](Tuning& t) { t.levelBits = FLAG_LOG_VERBOSE; }, "log 4"},
        {{dword("LogLevel", kLogLevelTraceMagic)}, [](Tuning& t) { t.levelBits = FLAG_LOG_VERBOSE | FLAG_LOG_TRACE; }, "log magic"},
        {{dword("SlowGrab", 0)}, [](Tuning& t) { t.slowGrab = 0; }, "slowgrab 0"},
        {{dword("SlowGrab", 25)}, [](Tuning& t) { t.slowGrab = 25; }, "slowgrab 25"},
        {{dword("SlowGrab", 0xFFFFFFFF)}, [](Tuning&) {}, "slowgrab none"},
        // Values of another type or size are ignored.
        {{"\"FrontEnd\"=\"8\"", "\"CpuPolicy\"=hex:02,00,00,00", "\"RealTime\"=hex(4):01,00", "\"SlowGrab\"=hex:05"},
         [](Tuning&) {}, "wrong types"},
    };
    for (const auto& c : cases) {
        // Without a reset, the settings of the previous case could show up in this one and hide a
        // value that was not applied.
        ResetDllStateForTests();
        machineValues(c.lines);
        quietInit();
        Tuning want = kDefaults;
        c.adjust(want);
        expectTuning(want, c.what);
    }
    // Values under another key, or no file at all, leave the defaults.
    ResetDllStateForTests();
    // The false leaves out the "[SYSTEM]" line, so the value belongs to the subkey alone and must
    // not be picked up.
    machineValues({"[SYSTEM\\Other]", dword("FrontEnd", 9)}, false);
    quietInit();
    expectTuning(kDefaults, "other key");
    ResetDllStateForTests();
    setenv("QUENDELVIS_MACHINE_REGISTRY", (tmpDir() + "/absent").c_str(), 1);
    quietInit();
    expectTuning(kDefaults, "no file");
}

TEST_F(Startup, LogLevelFromTheRegistryOverridesTheFileChoice)
{
    // Being present is enough for a candidate to be chosen, so an empty file will do, but it must
    // exist before InitDll runs.
    std::ofstream(lib_ + "/libquendelvis.error.log") << "";
    machineValues({dword("LogLevel", 3)});
    InitDll();
    // The file name alone would give the error level. Comparing the whole mask shows that the
    // registry's level 3 replaced that bit and was not added to it.
    EXPECT_EQ(PrivateFlags.load() & LOG_MASK_ERROR, FLAG_LOG_DETAIL);
    const auto got = bodies(readAll(lib_ + "/libquendelvis.error.log"));
    // Also guards the index below, since size() - 2 would wrap round for fewer than two lines.
    ASSERT_GE(got.size(), 2u);
    // The level line is the last but one of the header; the processor line follows it.
    EXPECT_EQ(got[got.size() - 2], "log: detail");
}

TEST_F(Startup, HeaderLinesGoToTheChosenFile)
{
    std::ofstream(lib_ + "/libquendelvis.debug.log") << "stale\n";
    InitDll();
    const auto got = bodies(readAll(lib_ + "/libquendelvis.debug.log"));
    // Five lines are always expected: sdk, os, arch, log and the processor summary. This also
    // keeps the indexing of the optional lines within bounds.
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got.front(), "sdk: 53.22328.20230326");
    // The "computer: " and "cpu: " lines may be absent, so i moves past those that are there and
    // then marks the "os: " line.
    size_t i = 1;
    if (got[i].rfind("computer: ", 0) == 0)
        ++i;
    if (got[i].rfind("cpu: ", 0) == 0) {
        // The label "cpu: " is itself 5 characters long, so a longer line has some text after it.
        EXPECT_GT(got[i].size(), 5u);
        ++i;
    }
    // Exactly four lines must remain. With both optional lines present i is 3 and the total is 7.
    ASSERT_EQ(got.size(), i + 4);
    unsigned a, b, c;
    EXPECT_EQ(sscanf(got[i].c_str(), "os: linux, %u.%u.%u", &a, &b, &c), 3) << got[i];
    EXPECT_EQ(got[i + 1], "arch: x64");
    EXPECT_EQ(got[i + 2], "log: debug");
    EXPECT_EQ(got[i + 3], "cpu = 4, simd = true, ipp = true");
    EXPECT_EQ(processorCount, 4u);
}

TEST_F(Startup, WithoutAFileTheHeaderGoesToTheDebuggerOutputOnlyWhenAskedFor)
{
    // Switching SIMD off gives the last header line a value that differs from the default.
    machineValues({dword("DisableSIMD", kDisableSimdMagic)});
    // The variable may already be set in the environment the tests are run from.
    unsetenv("QUENDELVIS_DEBUG_OUTPUT");
    quietInit();
    EXPECT_EQ(stderr_, "");
    ResetDllStateForTests();
    setenv("QUENDELVIS_DEBUG_OUTPUT", "1", 1);
    // The processor count of 4 is expected again although only the state was reset, so the
    // overrides from SetUp must survive that reset.
    quietInit();
    unsetenv("QUENDELVIS_DEBUG_OUTPUT");
    // The leading "]" is the end of the line's prefix, so the match covers the whole message and
    // not just a part of it.
    EXPECT_NE(stderr_.find("]sdk: 53.22328.20230326\n"), std::string::npos);
    EXPECT_NE(stderr_.find("]log: none\n"), std::string::npos);
    EXPECT_NE(stderr_.find("]cpu = 4, simd = false, ipp = true\n"), std::string::npos);
    EXPECT_EQ(stderr_.rfind("#:[", 0), 0u);
}

TEST_F(Startup, CpuFeaturesAreDetected)
{
    quietInit();
    // Comparing with a fresh detection lets the test hold on any processor, whichever of these
    // features it has.
    const platform::CpuFeatures f = platform::detectCpuFeatures();
    EXPECT_EQ(g_CpuSSSE3, f.ssse3);
    EXPECT_EQ(g_CpuSSE41, f.sse41);
    EXPECT_EQ(g_CpuAVX2, f.avx2);
}

// ---- CPU policy -------------------------------------------------------------------------------

namespace {
// This is 1 << 25 and exempts a model from both policy 1 and policy 2.
constexpr uint64_t kExemptModel = 0x2000000;
// This is 1 << 24; it is used here only to keep policy 2 from starting its thread.
constexpr uint64_t kNoThreadModel = 0x1000000;
}

// Starts and stops are counted: the first start launches the thread, further ones only raise the
// count, and the stop that brings it back to zero ends the thread.
TEST_F(Startup, Policy2TwoCamerasShareOneThread)
{
    machineValues({dword("CpuPolicy", 2)});
    quietInit();
    // The start counter is compared with this baseline, so the test does not depend on it being
    // zero here.
    const uint32_t starts = CpuUsageThreadStarts();
    CpuPolicySwitch(true, 0, 0);
    EXPECT_TRUE(CpuUsageThreadRunning());
    CpuPolicySwitch(true, 0, 0);
    EXPECT_EQ(CpuUsageThreadStarts(), starts + 1);
    EXPECT_EQ(CpuPolicyUseCount(), 2);
    CpuPolicySwitch(false, 0, 0);
    EXPECT_TRUE(CpuUsageThreadRunning());  // ends only when both have stopped
    CpuPolicySwitch(false, 0, 0);
    EXPECT_FALSE(CpuUsageThreadRunning());
    EXPECT_EQ(CpuPolicyUseCount(), 0);
    // A stop without a start does not drive the count below zero.
    CpuPolicySwitch(false, 0, 0);
    // If the count had gone to -1, the next start would only bring it back to 0 and would not
    // count as a first one.
    EXPECT_EQ(CpuPolicyUseCount(), 0);
    CpuPolicySwitch(true, 0, 0);
    EXPECT_EQ(CpuUsageThreadStarts(), starts + 2);
    // Unload ends a thread that still runs.
    FiniDll();
    // One start is still open at this point, so unloading has to end the thread and clear the
    // count without a matching stop.
    EXPECT_FALSE(CpuUsageThreadRunning());
    EXPECT_EQ(CpuPolicyUseCount(), 0);
}

TEST_F(Startup, Policy2ExemptionsStartNoThread)
{
    // The last three cases use 8 processors, so the single-processor rule cannot be what keeps the
    // thread from starting.
    struct Case {
        uint32_t processors;
        uint64_t flags;
        int32_t exemption;
        const char* what;
    } cases[] = {
        {1, 0, 0, "single processor"},
        {8, kExemptModel, 0, "model bit 25"},
        {8, kNoThreadModel, 0, "model bit 24"},
        {8, 0, -1, "negative exemption"},
    };
    for (const auto& c : cases) {
        ResetDllStateForTests();
        // The processor count is set before start-up, which is when it has to be in place.
        SetStartupOverridesForTests({lib_ + "/libquendelvis.so", c.processors});
        machineValues({dword("CpuPolicy", 2)});
        quietInit();
        const uint32_t starts = CpuUsageThreadStarts();
        CpuPolicySwitch(true, c.flags, c.exemption);
        CpuPolicySwitch(true, c.flags, c.exemption);
        EXPECT_FALSE(CpuUsageThreadRunning()) << c.what;
        EXPECT_EQ(CpuUsageThreadStarts(), starts) << c.what;
        // An exempt camera is not counted at all, so the count is zero even with two starts
        // outstanding.
        EXPECT_EQ(CpuPolicyUseCount(), 0) << c.what;
        // The stops carry the same flags as the starts; with others they could be counted although
        // their starts were not.
        CpuPolicySwitch(false, c.flags, c.exemption);
        CpuPolicySwitch(false, c.flags, c.exemption);
    }
}

TEST_F(Startup, Policy2TraceLines)
{
    // The "glog" candidate turns on the trace bit, which these lines need.
    std::ofstream(lib_ + "/libquendelvis.glog") << "";
    machineValues({dword("CpuPolicy", 2)});
    InitDll();
    CpuPolicySwitch(true, 0, 0);
    CpuPolicySwitch(false, 0, 0);
    const auto got = bodies(readAll(lib_ + "/libquendelvis.glog"));
    std::vector<std::string> policy;
    for (const auto& l : got)
        if (l.find("cpu_usage") != std::string::npos)
            policy.push_back(l);
    // The thread's exit line comes before the cleanup returns; its entry line may race with the
    // cleanup line, so only the set is checked.
    ASSERT_EQ(policy.size(), 3u);
    // Sorting gives a fixed order for the comparison: 'c' comes before 't', and '-' before '<', so
    // the entry line precedes the exit line.
    std::sort(policy.begin(), policy.end());
    EXPECT_EQ(policy[0], "cleanup_cpu_usage");
    EXPECT_EQ(policy[1], "thread_cpu_usage: -->");
    EXPECT_EQ(policy[2], "thread_cpu_usage: <--");
}

TEST(CpuLoad, LoadOverTheWindow)
{
    // The first argument is the idle share and the other two add up to the whole window: (200 -
    // 50) of 200 is 75 percent.
    EXPECT_EQ(CpuLoadPercent(50, 100, 100), 75u);
    EXPECT_EQ(CpuLoadPercent(100, 100, 0), 0u);
    EXPECT_EQ(CpuLoadPercent(0, 10, 10), 100u);
    EXPECT_EQ(CpuLoadPercent(0, 0, 0), 0u);  // no time passed: no division by zero
    EXPECT_EQ(CpuLoadPercent(81, 100, 0), 19u);
}

// ---- Policy 1 with a recording power-settings backend -----------------------------------------

namespace {
// Serves reads from a map and records each write and activation as text, so a test can compare the
// exact sequence of changes. Writes also update the map, so later reads see the new values.
class FakePower : public PowerSettings {
public:
    bool hasScheme = true;
    GUID scheme{0x11111111, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    std::map<std::pair<int, bool>, uint32_t> values;  // (setting 0..2, ac) -> value
    std::vector<std::string> log;

    // An unknown setting gives -1, which would appear in the log as "ac-1=..." and fail the
    // comparison.
    static int index(const GUID& s) { return s == kPowerSettingA ? 0 : s == kPowerSettingB ? 1 : s == kPowerSettingC ? 2 : -1; }
    bool getActiveScheme(GUID& out) override
    {
        out = scheme;
        return hasScheme;
    }
    bool readValue(const GUID&, const GUID& s, bool ac, uint32_t& v) override
    {
        auto it = values.find({index(s), ac});
        // A setting missing from the map counts as unreadable, and v is left as it was.
        if (it == values.end())
            return false;
        v = it->second;
        return true;
    }
    void writeValue(const GUID&, const GUID& s, bool ac, uint32_t v) override
    {
        values[{index(s), ac}] = v;
        log.push_back(std::string(ac ? "ac" : "dc") + std::to_string(index(s)) + "=" + std::to_string(v));
    }
    // Recorded in the same list as the writes, so the test can see that activation comes once and
    // after them.
    void setActiveScheme(const GUID&) override { log.push_back("activate"); }
};
}  // namespace

TEST_F(Startup, Policy1ChangesAndRestoresOnlyWhatDiffers)
{
    FakePower power;
    SetPowerSettingsForTests(&power);
    quietInit();
    ASSERT_EQ(g_CpuPolicy, 1u);
    // The targets are 0 for setting 0 and 100 for settings 1 and 2. On ac, 30 and 60 differ and
    // 100 does not; on dc, 0 fits and 40 differs. Setting 2 on dc has no entry, so it can be
    // neither changed nor restored.
    power.values = {{{0, true}, 30}, {{1, true}, 100}, {{2, true}, 60}, {{0, false}, 0}, {{1, false}, 40}};
    CpuPolicySwitch(true, 0, 0);
    CpuPolicySwitch(true, 0, 0);  // a second camera changes nothing more
    EXPECT_EQ(power.log, (std::vector<std::string>{"ac0=0", "ac2=100", "dc1=100", "activate"}));
    power.log.clear();
    CpuPolicySwitch(false, 0, 0);
    // One camera is still running, so the first stop must not restore anything.
    EXPECT_TRUE(power.log.empty());
    CpuPolicySwitch(false, 0, 0);
    // Only the three values that were changed are written back, with what they held before: 30, 60
    // and 40.
    EXPECT_EQ(power.log, (std::vector<std::string>{"ac0=30", "ac2=60", "dc1=40", "activate"}));

    // Everything already at its target: nothing written, nothing restored.
    power.log.clear();
    power.values = {{{0, true}, 0}, {{1, true}, 100}, {{2, true}, 100}, {{0, false}, 0}, {{1, false}, 100}, {{2, false}, 100}};
    CpuPolicySwitch(true, 0, 0);
    CpuPolicySwitch(false, 0, 0);
    EXPECT_TRUE(power.log.empty());

    // A model with bit 25 never touches the policy.
    power.values[{0, true}] = 5;
    CpuPolicySwitch(true, kExemptModel, 0);
    CpuPolicySwitch(false, kExemptModel, 0);
    EXPECT_TRUE(power.log.empty());
    EXPECT_EQ(CpuPolicyUseCount(), 0);
    // The library holds a pointer to the local power object, so it must be taken back before the
    // function returns.
    SetPowerSettingsForTests(nullptr);
}

// No fake backend is installed here, so this runs against the platform's own one.
TEST_F(Startup, Policy1OnThisPlatformDoesNothing)
{
    quietInit();
    CpuPolicySwitch(true, 0, 0);
    EXPECT_EQ(g_CpuPolicy, 1u);  // no fall-back to the CPU-usage thread
    EXPECT_FALSE(CpuUsageThreadRunning());
    // Balances the start above, so the use count is back to where it was.
    CpuPolicySwitch(false, 0, 0);
}
