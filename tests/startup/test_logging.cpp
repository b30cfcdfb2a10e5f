// The log sinks, the level controls and the log-file choice, in-process.
#include "sdk/core/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "log_files.h"

namespace {

using logtest::tmpDir;
using logtest::readAll;
using logtest::lines;

// Text of a log line after its "[time][thread]" prefix.
std::string body(const std::string& line)
{
    // A line without any ']' gives npos, p + 1 wraps round to 0, the second search fails as well
    // and the result is empty. A ']' inside the message itself is kept, because only the first two
    // are skipped.
    size_t p = line.find(']');
    p = line.find(']', p + 1);
    return p == std::string::npos ? std::string() : line.substr(p + 1);
}

// The open log file and PrivateFlags are global to the process, so each test begins and ends with
// a reset. Otherwise a file opened by one test would make the next ChooseLogFile return an empty
// path.
class Logging : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetLogForTests();
        // Several tests compare the whole flag word, not just the log bits, so it has to start
        // from a known value.
        PrivateFlags.store(0);
    }
    void TearDown() override { ResetLogForTests(); }

    // A fresh folder with the library file and the given candidate files beside it.
    std::string libraryIn(const std::string& name, const std::vector<std::string>& candidates)
    {
        // Each caller needs a name of its own: the result of mkdir is ignored, and candidates left
        // in a reused folder would take part in the choice.
        std::string dir = tmpDir() + "/" + name;
        mkdir(dir.c_str(), 0755);
        std::ofstream(dir + "/libquendelvis.so") << "x";
        // Each stream is a temporary that closes at the end of its statement, so the old content
        // is on disk before the library path is returned.
        for (const auto& c : candidates)
            std::ofstream(dir + "/libquendelvis." + c) << "old content\n";
        return dir + "/libquendelvis.so";
    }
};

}  // namespace

// The expected paths keep the folder and swap only the extension of the last path component; a
// name without an extension just gets the new one appended.
TEST_F(Logging, CandidatePathReplacesTheExtensionOfTheFileName)
{
    EXPECT_EQ(LogCandidatePath("/opt/x/libquendelvis.so", "detail.log"), "/opt/x/libquendelvis.detail.log");
    EXPECT_EQ(LogCandidatePath("/opt/x/quendelvis.dll", "llog"), "/opt/x/quendelvis.llog");
    // A dot in a folder name is not the file's extension.
    EXPECT_EQ(LogCandidatePath("/opt/x.y/libq", "log"), "/opt/x.y/libq.log");
    EXPECT_EQ(LogCandidatePath("libq", "log"), "libq.log");
    // The versioned names of the installed library share the files of libquendelvis.so.
    EXPECT_EQ(LogCandidatePath("/usr/lib/libquendelvis.so.1", "debug.log"), "/usr/lib/libquendelvis.debug.log");
    // Everything from ".so" on is dropped when only version numbers follow it.
    EXPECT_EQ(LogCandidatePath("/usr/lib/libquendelvis.so.1.0.0", "glog"), "/usr/lib/libquendelvis.glog");
    EXPECT_EQ(LogCandidatePath("/opt/x.so.1/libq", "log"), "/opt/x.so.1/libq.log");
    // "old" is not a version number, so only the last extension goes and ".so" stays in the name.
    EXPECT_EQ(LogCandidatePath("/opt/libq.so.old", "log"), "/opt/libq.so.log");
}

// Which file wins, which bits it sets, and whether its lines are dated.
TEST_F(Logging, LogFileChoiceFollowsTheTableOrder)
{
    // The order inside present carries no priority: "llog" is listed before "error.llog", yet
    // "error.llog" is chosen. The last case has only near misses, so nothing may be chosen.
    struct Case {
        std::vector<std::string> present;
        const char* chosen;  // nullptr: none
        // Only the log bits the choice must set; the unrelated bits stored before each case are
        // added in the comparison.
        uint32_t bits;
    } cases[] = {
        {{"debug.log", "log"}, "debug.log", FLAG_LOG_DEBUG},
        {{"llog", "error.llog"}, "error.llog", FLAG_LOG_ERROR | FLAG_LOG_DATED},
        {{"llog"}, "llog", FLAG_LOG_VERBOSE | FLAG_LOG_DATED},
        {{"glog", "detail.llog"}, "glog", FLAG_LOG_VERBOSE | FLAG_LOG_TRACE},
        {{"detail.llog", "detail.log"}, "detail.log", FLAG_LOG_DETAIL},
        {{"log", "debug.llog"}, "log", FLAG_LOG_VERBOSE},
        {{"error.log"}, "error.log", FLAG_LOG_ERROR},
        {{"txt", "debug.logx"}, nullptr, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A file that is still open blocks a new choice, so the one from the previous case has to
        // go first.
        ResetLogForTests();
        PrivateFlags.store(FLAG_SIMD | FLAG_LOG_DETAIL | 0x1);  // a stale level bit and unrelated bits
        const std::string lib = libraryIn("choice" + std::to_string(n++), c.present);
        const std::string chosen = ChooseLogFile(lib);
        if (!c.chosen) {
            EXPECT_EQ(chosen, "");
            EXPECT_FALSE(LogFileOpen());
            // When nothing is chosen the flags are not touched at all, so even the stale detail
            // bit survives.
            EXPECT_EQ(PrivateFlags.load(), FLAG_SIMD | FLAG_LOG_DETAIL | 0x1u);
            continue;
        }
        EXPECT_EQ(chosen, LogCandidatePath(lib, c.chosen));
        // The stale detail bit must be gone unless the chosen file sets it itself. For "debug.log"
        // the result is the debug bit, FLAG_SIMD and 0x1.
        EXPECT_EQ(PrivateFlags.load(), c.bits | FLAG_SIMD | 0x1u) << c.chosen;
        LogMessage("%s: hello %d", "Test", 42);
        const auto got = lines(readAll(chosen));
        ASSERT_EQ(got.size(), 1u) << c.chosen;  // the old content was discarded
        EXPECT_EQ(body(got[0]), "Test: hello 42");
        // In a dated line such as "[0131T..." index 5 is the 'T'. In an undated one it is a digit
        // or a colon: "[9:05:07.123]" has ':' there. The size test keeps the index within the
        // line.
        const bool dated = got[0].size() > 5 && got[0][5] == 'T';  // "[MMDDThh:..."
        EXPECT_EQ(dated, (c.bits & FLAG_LOG_DATED) != 0) << got[0];
        // The other candidates are left alone.
        for (const auto& other : c.present) {
            // One side is a std::string, so this compares the text and not the pointers.
            if (other != c.chosen) {
                EXPECT_EQ(readAll(LogCandidatePath(lib, other.c_str())), "old content\n");
            }
        }
    }
}

// One file receives a short, an overlong and a format-like message, and the three lines are
// checked in the order they were written.
TEST_F(Logging, LineFormatsAndTruncation)
{
    const std::string lib = libraryIn("formats", {"debug.log"});
    const std::string path = ChooseLogFile(lib);
    ASSERT_FALSE(path.empty());
    LogMessage("%s", "short");
    std::string big(5000, 'x');
    LogMessage("%s", big.c_str());
    const std::string evil = "%s%n%x";
    LogMessage("%s: %s", "Tag", evil.c_str());  // outside text is an argument, never a format
    const auto got = lines(readAll(path));
    ASSERT_EQ(got.size(), 3u);
    // "[h:mm:ss.mmm][tid]text"
    unsigned h, m, s, ms, tid;
    char rest[16];
    // All six conversions must succeed, which checks the brackets and separators as well. The
    // width 15 leaves room in rest for the terminating zero.
    ASSERT_EQ(sscanf(got[0].c_str(), "[%u:%2u:%2u.%3u][%u]%15s", &h, &m, &s, &ms, &tid, rest), 6) << got[0];
    EXPECT_LT(m, 60u);
    EXPECT_LT(s, 60u);
    // The number in the prefix is the kernel's thread id, not a pthread_t.
    EXPECT_EQ(tid, static_cast<unsigned>(gettid()));
    EXPECT_EQ(std::string(rest), "short");
    // The limit applies to the message text alone: 5000 characters are cut to 2047, and the prefix
    // comes on top of that.
    EXPECT_EQ(body(got[1]), std::string(2047, 'x'));
    EXPECT_EQ(body(got[2]), "Tag: %s%n%x");
}

// The part of the function name before the first "_" is replaced by "Quendelvis" and the formatted
// arguments are put in brackets. Four calls are made, but the one without "_" leaves no line, so
// three are expected.
TEST_F(Logging, ApiCallLine)
{
    ASSERT_FALSE(ChooseLogFile(libraryIn("apicall", {"debug.log"})).empty());
    // The handle is only printed, never followed, so it need not point to anything.
    void* handle = reinterpret_cast<void*>(0x1234abcd);
    LogApiCall("Korvis_put_ExpoTime", "%p, %u", handle, 10000u);
    LogApiCall("Korvis_Snap", "%p, %u", handle, 0u);
    LogApiCall("RwcFlash", "%p", handle);  // no "_": no line
    LogApiCall("Korvis_put_Name", "%s", std::string(3000, 'n').c_str());
    const auto got = lines(readAll(LogCandidatePath(tmpDir() + "/apicall/libquendelvis.so", "debug.log")));
    ASSERT_EQ(got.size(), 3u);
    char expected[64];
    // Formatting the handle with the same %p avoids fixing how the C library writes pointers.
    snprintf(expected, sizeof expected, "Quendelvis_put_ExpoTime: arg = (%p, 10000)", handle);
    EXPECT_EQ(body(got[0]), expected);
    EXPECT_EQ(body(got[1]).rfind("Quendelvis_Snap: arg = (", 0), 0u);
    // The arguments are cut at 2047 bytes, then the whole line at 2047.
    const std::string third = body(got[2]);
    // "Quendelvis_put_Name: arg = (" takes 28 characters. With 2047 characters of arguments that
    // exceeds the limit, so the line ends after 2019 of the 'n's and the closing bracket is lost.
    EXPECT_EQ(third.size(), 2047u);
    EXPECT_EQ(third.rfind("Quendelvis_put_Name: arg = (nnn", 0), 0u);
}

// The variable changes between messages with no log reset in between, so the test relies on its
// current value being honoured for each message. Only "1" turns the output on; "yes" does not.
TEST_F(Logging, WithoutAFileLinesGoToTheDebuggerOutputOnlyWhenAskedFor)
{
    // The cast gives all elements of the list one type; a bare nullptr beside string literals
    // would not compile here.
    for (const char* value : {static_cast<const char*>(nullptr), "", "0", "yes"}) {
        if (value)
            setenv("QUENDELVIS_DEBUG_OUTPUT", value, 1);
        else
            unsetenv("QUENDELVIS_DEBUG_OUTPUT");
        ::testing::internal::CaptureStderr();
        LogMessage("%s: %u", "Probe", 7u);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << (value ? value : "unset");
    }
    setenv("QUENDELVIS_DEBUG_OUTPUT", "1", 1);
    ::testing::internal::CaptureStderr();
    LogMessage("%s: %u", "Probe", 7u);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // This comes before the ASSERT below, which leaves the function on failure and would let the
    // setting leak into later tests.
    unsetenv("QUENDELVIS_DEBUG_OUTPUT");
    unsigned h, m, s, ms, tid;
    char rest[32];
    // The set [^\n] reads on through spaces, which %s would not, so the whole "Probe: 7" lands in
    // rest.
    ASSERT_EQ(sscanf(err.c_str(), "#:[%u:%2u:%2u.%3u][%u]%31[^\n]", &h, &m, &s, &ms, &tid, rest), 6) << err;
    EXPECT_EQ(std::string(rest), "Probe: 7");
    EXPECT_EQ(err.back(), '\n');
}

TEST_F(Logging, LevelChangesAndTheirResults)
{
    // A valid level replaces all level bits and keeps the others, such as trace, dated and SIMD.
    // S_FALSE means the word already had exactly that level: debug plus error set to level 2 is
    // still S_OK, because the error bit is removed. Levels above 4 are refused and change nothing.
    struct Step {
        uint32_t before;
        uint32_t level;
        HRESULT result;
        uint32_t after;
    } steps[] = {
        {0, 0, S_FALSE, 0},
        {0, 2, S_OK, FLAG_LOG_DEBUG},
        {FLAG_LOG_DEBUG, 2, S_FALSE, FLAG_LOG_DEBUG},
        {FLAG_LOG_DEBUG | FLAG_LOG_ERROR, 2, S_OK, FLAG_LOG_DEBUG},
        {FLAG_LOG_DETAIL | FLAG_LOG_TRACE | FLAG_LOG_DATED, 1, S_OK, FLAG_LOG_ERROR | FLAG_LOG_TRACE | FLAG_LOG_DATED},
        {FLAG_LOG_ERROR, 3, S_OK, FLAG_LOG_DETAIL},
        {FLAG_LOG_ERROR | FLAG_SIMD, 4, S_OK, FLAG_LOG_VERBOSE | FLAG_SIMD},
        {FLAG_LOG_VERBOSE, 0, S_OK, 0},
        {FLAG_LOG_VERBOSE, 5, E_INVALIDARG, FLAG_LOG_VERBOSE},
        {0, 0xFFFFFFFFu, E_INVALIDARG, 0},
    };
    for (const auto& s : steps) {
        // The word is stored anew for each step, so a step does not depend on the result of the
        // one before.
        PrivateFlags.store(s.before);
        EXPECT_EQ(LogSetLevel(s.level), s.result) << s.level;
        EXPECT_EQ(PrivateFlags.load(), s.after) << s.level;
    }
}

TEST_F(Logging, PutPrivateFlag)
{
    PrivateFlags.store(FLAG_LOG_VERBOSE | FLAG_LOG_ERROR | FLAG_SIMD);
    // The bits of the second argument are cleared, then those of the first are set: verbose and
    // error go, debug comes in and FLAG_SIMD stays.
    PutPrivateFlag(FLAG_LOG_DEBUG, LOG_MASK_ERROR);
    EXPECT_EQ(PrivateFlags.load(), FLAG_LOG_DEBUG | FLAG_SIMD);
    PutPrivateFlag(0, 0);
    EXPECT_EQ(PrivateFlags.load(), FLAG_LOG_DEBUG | FLAG_SIMD);
    PutPrivateFlag(0xF0000000u, 0);  // bits without a meaning are kept too
    EXPECT_EQ(PrivateFlags.load(), 0xF0000000u | FLAG_LOG_DEBUG | FLAG_SIMD);
}

// When several level bits are set, the most detailed one names the level, in the order verbose,
// detail, debug, error. Trace is not a level and alone gives "none".
TEST_F(Logging, LevelWords)
{
    EXPECT_STREQ(LogLevelWord(FLAG_LOG_VERBOSE | FLAG_LOG_ERROR), "log: verbose");
    EXPECT_STREQ(LogLevelWord(FLAG_LOG_DETAIL | FLAG_LOG_DEBUG), "log: detail");
    EXPECT_STREQ(LogLevelWord(FLAG_LOG_DEBUG | FLAG_LOG_ERROR), "log: debug");
    EXPECT_STREQ(LogLevelWord(FLAG_LOG_ERROR), "log: error");
    EXPECT_STREQ(LogLevelWord(FLAG_LOG_TRACE | FLAG_SIMD), "log: none");
}

// The failing calls come first because once a file is open every further attempt is refused,
// whatever the path.
TEST_F(Logging, OpenFileAtRunTime)
{
    EXPECT_EQ(LogOpenFile(nullptr), E_INVALIDARG);
    EXPECT_EQ(LogOpenFile(u""), E_INVALIDARG);
    EXPECT_EQ(LogOpenFile(u"/no/such/folder/x.log"), E_INVALIDARG);
    // Permission denied: a read-only folder, or (as root, who may write there) a file of the
    // kernel's that refuses writing.
    std::string denied = tmpDir() + "/locked/x.log";
    mkdir((tmpDir() + "/locked").c_str(), 0500);
    if (geteuid() == 0)
        denied = "/sys/kernel/notes";
    errno = 0;
    if (FILE* probe = std::fopen(denied.c_str(), "r+")) {
        std::fclose(probe);
    } else if (errno == EACCES) {
        EXPECT_EQ(LogOpenFile(std::u16string(denied.begin(), denied.end()).c_str()), E_ACCESSDENIED);
    }
    // Other errors (a folder in the way, a file used as a folder) give E_FAIL.
    const std::string plain = tmpDir() + "/plain";
    std::ofstream(plain) << "x";
    std::u16string notDir(plain.begin(), plain.end());
    EXPECT_EQ(LogOpenFile((notDir + u"/x.log").c_str()), E_FAIL);
    const std::string folder = tmpDir();
    EXPECT_EQ(LogOpenFile(std::u16string(folder.begin(), folder.end()).c_str()), E_FAIL);
    // The failed attempts must leave no trace: no open file and no dated bit.
    EXPECT_FALSE(LogFileOpen());
    EXPECT_EQ(PrivateFlags.load() & FLAG_LOG_DATED, 0u);

    // A UTF-16 path with a non-ASCII name.
    const std::string dir = tmpDir();
    // This widens the path byte by byte, which is correct only while the temporary folder's name
    // is ASCII.
    std::u16string path(dir.begin(), dir.end());
    path += u"/\u00e9v\u00e9nements.log";
    PrivateFlags.store(0);
    EXPECT_EQ(LogOpenFile(path.c_str()), S_OK);
    // Opening at run time sets the dated bit even though the name ends in ".log", unlike the
    // choice at load, where "debug.log" gives undated lines.
    EXPECT_EQ(PrivateFlags.load(), FLAG_LOG_DATED);  // level untouched
    EXPECT_EQ(LogOpenFile(path.c_str()), E_UNEXPECTED);
    LogMessage("%s", "line");
    // The same name in UTF-8, where U+00E9 is the bytes C3 A9. The letters after the escapes are
    // not hex digits, so each escape ends where it should.
    const auto got = lines(readAll(dir + "/\xc3\xa9v\xc3\xa9nements.log"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][5], 'T');
    EXPECT_EQ(body(got[0]), "line");
    // A file chosen at load, or opened before, cannot be replaced.
    EXPECT_EQ(ChooseLogFile(libraryIn("second", {"debug.log"})), "");
}
