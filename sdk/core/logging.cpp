// The library's log sinks: one line per call, to the log file beside the library (or one opened
// at run time), else to the debugger output (stderr, when QUENDELVIS_DEBUG_OUTPUT=1).
#include "sdk/core/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <sys/stat.h>

#include "platform/debug_output.h"
#include "platform/thread.h"
#include "platform/ticks.h"
#include "platform/utf.h"

// Formats log lines and sends each to the open log file, or to the debugger output when none is
// open. LogApiCall builds its text and hands it to LogMessage, which takes the time, formats and
// ends in writeLine. The file comes from ChooseLogFile, which takes one that already exists beside
// the library, or from LogOpenFile; whichever succeeds first keeps the slot until the test reset.
// PrivateFlags is the other shared state: call sites test its level bits before logging, while
// writeLine looks only at the dated bit.
std::atomic<uint32_t> PrivateFlags{0};

namespace {

constexpr size_t kLineBuffer = 2048;

// Once opened, the file stays open for the life of the process; readers load the pointer
// without a lock, the openers serialise on g_openMu.
std::atomic<FILE*> g_logFile{nullptr};
std::mutex g_openMu;

struct LogName {
    const char* name;
    uint32_t bits;
};
// Order is priority, since ChooseLogFile stops at the first file it can open: with both
// "detail.log" and "log" present, "detail.log" wins.
constexpr LogName kLogNames[] = {
    {"detail.log", FLAG_LOG_DETAIL},
    {"debug.log", FLAG_LOG_DEBUG},
    {"error.log", FLAG_LOG_ERROR},
    {"log", FLAG_LOG_VERBOSE},
    {"glog", FLAG_LOG_VERBOSE | FLAG_LOG_TRACE},
    {"detail.llog", FLAG_LOG_DETAIL | FLAG_LOG_DATED},
    {"debug.llog", FLAG_LOG_DEBUG | FLAG_LOG_DATED},
    {"error.llog", FLAG_LOG_ERROR | FLAG_LOG_DATED},
    {"llog", FLAG_LOG_VERBOSE | FLAG_LOG_DATED},
};

bool DebugOutputWanted()
{
    // Read again for each line that has no log file, so a change to the variable takes effect at
    // once.
    const char* v = std::getenv("QUENDELVIS_DEBUG_OUTPUT");
    return v && std::strcmp(v, "1") == 0;
}

// t: the tick count taken before the text was formatted.
void writeLine(uint32_t t, const char* text)
{
    const uint32_t tid = platform::currentThreadId();
    // The acquire load pairs with the openers' release store, so a thread that sees the pointer
    // also sees the dated bit LogOpenFile set before it.
    if (FILE* f = g_logFile.load(std::memory_order_acquire)) {
        if (GetPrivateFlags() & FLAG_LOG_DATED) {
            timespec ts;
            clock_gettime(CLOCK_REALTIME, &ts);
            tm lt{};
            localtime_r(&ts.tv_sec, &lt);
            std::fprintf(f, "[%02hu%02huT%02hu:%02hu:%02hu.%03hu][%u]%s\n", static_cast<unsigned short>(lt.tm_mon + 1),
                         static_cast<unsigned short>(lt.tm_mday), static_cast<unsigned short>(lt.tm_hour),
                         static_cast<unsigned short>(lt.tm_min), static_cast<unsigned short>(lt.tm_sec),
                         static_cast<unsigned short>(ts.tv_nsec / 1000000), tid, text);
        } else {
            // Splits milliseconds into hours, minutes, seconds and rest: 3661005 prints as
            // 1:01:01.005. Hours are not wrapped at 24.
            std::fprintf(f, "[%u:%02u:%02u.%03u][%u]%s\n", t / 3600000u, (t / 1000u % 3600u) / 60u, t / 1000u % 60u,
                         t % 1000u, tid, text);
        }
        // Flushed per line, so lines already written survive a crash of the process.
        std::fflush(f);
        return;
    }
    // Without a log file the lines go to the debugger output, which nobody sees unless asked
    // for: QUENDELVIS_DEBUG_OUTPUT=1 writes them to stderr.
    if (!DebugOutputWanted())
        return;
    char line[kLineBuffer];
    std::snprintf(line, sizeof line, "#:[%u:%02u:%02u.%03u][%u]%s\n", t / 3600000u, (t / 1000u % 3600u) / 60u,
                  t / 1000u % 60u, t % 1000u, tid, text);
    platform::debugOutput(line);
}

}  // namespace

void LogMessage(const char* format, ...)
{
    const uint32_t t = platform::tickCount();
    char text[kLineBuffer];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format ? format : "", ap);
    va_end(ap);
    // After a formatting failure the buffer can't be relied on, so the line goes out with its
    // prefix and no text.
    if (n < 0)
        text[0] = '\0';
    writeLine(t, text);
}

void LogApiCall(const char* internalName, const char* argFormat, ...)
{
    const char* op = internalName ? std::strchr(internalName, '_') : nullptr;
    if (!op)
        return;
    char args[kLineBuffer];
    va_list ap;
    va_start(ap, argFormat);
    int n = std::vsnprintf(args, sizeof args, argFormat ? argFormat : "", ap);
    va_end(ap);
    if (n < 0)
        args[0] = '\0';
    // The arguments are already formatted and go in through "%s", so a percent sign in them is not
    // read as a format again.
    LogMessage("%s%s: arg = (%s)", "Quendelvis", op, args);
}

std::string LogCandidatePath(const std::string& libraryPath, const char* name)
{
    const size_t slash = libraryPath.rfind('/');
    const size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
    // A versioned shared object (libquendelvis.so.1, as a linked program loads it) shares the log
    // files of libquendelvis.so: the version numbers after ".so" are dropped first.
    std::string path = libraryPath;
    const size_t so = path.rfind(".so.");
    // Cuts only when nothing but digits and dots follows: "libquendelvis.so.1.2" with "log" gives
    // "libquendelvis.log".
    if (so != std::string::npos && so > fileStart &&
        path.find_first_not_of("0123456789.", so + 4) == std::string::npos)
        path.resize(so + 3);
    const size_t dot = path.rfind('.');
    // A dot in a folder name doesn't count: "/a.b/lib" with "log" gives "/a.b/lib.log".
    if (dot == std::string::npos || dot < fileStart)
        return path + "." + name;
    return path.substr(0, dot + 1) + name;
}

std::string ChooseLogFile(const std::string& libraryPath)
{
    if (libraryPath.empty())
        return {};
    std::lock_guard lock(g_openMu);
    if (g_logFile.load())
        return {};
    for (const LogName& n : kLogNames) {
        const std::string candidate = LogCandidatePath(libraryPath, n.name);
        struct stat st;
        // Mode "w" below would create a missing file, so existence is checked first; the user
        // switches logging on by placing the file.
        if (::stat(candidate.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        FILE* f = std::fopen(candidate.c_str(), "w");
        if (!f)
            continue;
        g_logFile.store(f, std::memory_order_release);
        const uint32_t old = PrivateFlags.load();
        // Replaces the level bits and keeps unrelated ones: 0x4200 with "error.llog" (0x20100)
        // becomes 0x24100.
        PrivateFlags.store((old & ~(LOG_MASK_ERROR | n.bits)) | n.bits);
        return candidate;
    }
    return {};
}

bool LogFileOpen() { return g_logFile.load() != nullptr; }

// The most detailed level set wins, so 0x8200 reads as verbose.
const char* LogLevelWord(uint32_t flags)
{
    if (flags & FLAG_LOG_VERBOSE)
        return "log: verbose";
    if (flags & FLAG_LOG_DETAIL)
        return "log: detail";
    if (flags & FLAG_LOG_DEBUG)
        return "log: debug";
    if (flags & FLAG_LOG_ERROR)
        return "log: error";
    return "log: none";
}

HRESULT LogOpenFile(const char16_t* path)
{
    std::lock_guard lock(g_openMu);
    if (g_logFile.load())
        return E_UNEXPECTED;
    if (!path || !*path)
        return E_INVALIDARG;
    const std::string utf8 = platform::utf16ToUtf8(path);
    FILE* f = std::fopen(utf8.c_str(), "w");
    if (!f) {
        switch (errno) {
        case ENOENT:
        case EEXIST:
        case EINVAL: return E_INVALIDARG;
        case EACCES: return E_ACCESSDENIED;
        default: return E_FAIL;
        }
    }
    // Level bits stay as they were; opening a file alone doesn't turn any level on.
    PrivateFlags.fetch_or(FLAG_LOG_DATED);
    g_logFile.store(f, std::memory_order_release);
    return S_OK;
}

HRESULT LogSetLevel(uint32_t level)
{
    struct Row {
        uint32_t set;
        uint32_t clear;
    };
    static constexpr Row kRows[] = {
        {0, LOG_MASK_ERROR},
        {FLAG_LOG_ERROR, LOG_MASK_INFO},
        {FLAG_LOG_DEBUG, FLAG_LOG_DETAIL | FLAG_LOG_VERBOSE | FLAG_LOG_ERROR},
        {FLAG_LOG_DETAIL, LOG_MASK_ERROR},
        {FLAG_LOG_VERBOSE, LOG_MASK_ERROR},
    };
    if (level > 4)
        return E_INVALIDARG;
    const Row& r = kRows[level];
    uint32_t old = PrivateFlags.load();
    for (;;) {
        // Compares level bits only, and runs again after a failed exchange, which reloads old.
        if ((old & LOG_MASK_ERROR) == r.set)
            return S_FALSE;
        // For level 2, 0x20100 becomes 0x20200: the error bit goes, the dated bit stays.
        const uint32_t next = (old & ~r.clear) | r.set;
        if (PrivateFlags.compare_exchange_weak(old, next))
            return S_OK;
    }
}

void PutPrivateFlag(uint32_t value, uint32_t mask)
{
    uint32_t old = PrivateFlags.load();
    // Bits of value outside mask are set too, never cleared.
    while (!PrivateFlags.compare_exchange_weak(old, value | (old & ~mask))) {
    }
}

// No other thread may be logging, because writers use the pointer without the lock. PrivateFlags
// keeps its bits.
void ResetLogForTests()
{
    std::lock_guard lock(g_openMu);
    if (FILE* f = g_logFile.exchange(nullptr))
        std::fclose(f);
}
