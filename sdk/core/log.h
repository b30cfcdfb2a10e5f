// The library's log sinks and the process-wide flags word that decides which lines are
// written. Call sites test the level first (one load of PrivateFlags), then call the sink:
//
//     if (LogInfoOn()) LogMessage("%s: id = %s", "OpenInternal", platform::utf16ToUtf8(id).c_str());
//
// Text that comes from outside (device strings, names, paths) is always passed as an
// argument ("%s"), never as the format. Wide (UTF-16) text is converted to UTF-8 first
// (platform/utf.h): "%ls" expects 32-bit wchar_t here and must not be given char16_t text.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/wintypes.h"

// Flag bits of PrivateFlags.
constexpr uint32_t FLAG_LOG_ERROR = 0x100;
constexpr uint32_t FLAG_LOG_DEBUG = 0x200;
constexpr uint32_t FLAG_IPP = 0x2000;
constexpr uint32_t FLAG_SIMD = 0x4000;
constexpr uint32_t FLAG_LOG_VERBOSE = 0x8000;
constexpr uint32_t FLAG_LOG_TRACE = 0x10000;
constexpr uint32_t FLAG_LOG_DATED = 0x20000;
constexpr uint32_t FLAG_LOG_DETAIL = 0x40000;

// Level masks over PrivateFlags.
constexpr uint32_t LOG_MASK_ERROR = 0x48300;
constexpr uint32_t LOG_MASK_INFO = 0x48200;
constexpr uint32_t LOG_MASK_DETAIL = 0x48000;
constexpr uint32_t LOG_MASK_VERBOSE = 0x8000;

// The process-wide flags word; one store replaces it, readers never lock.
extern std::atomic<uint32_t> PrivateFlags;

inline uint32_t GetPrivateFlags() { return PrivateFlags.load(std::memory_order_relaxed); }
inline bool LogErrorOn() { return (GetPrivateFlags() & LOG_MASK_ERROR) != 0; }
inline bool LogInfoOn() { return (GetPrivateFlags() & LOG_MASK_INFO) != 0; }
inline bool LogDetailOn() { return (GetPrivateFlags() & LOG_MASK_DETAIL) != 0; }
inline bool LogVerboseOn() { return (GetPrivateFlags() & LOG_MASK_VERBOSE) != 0; }
// A trace line: the trace bit and the line's own level mask.
inline bool LogTraceOn(uint32_t levelMask)
{
    uint32_t f = GetPrivateFlags();
    return (f & FLAG_LOG_TRACE) != 0 && (f & levelMask) != 0;
}

// Formats one printf-style line (cut at 2047 bytes) and writes it to the log file, or to the
// debugger-output stand-in (stderr, "#:" prefix) when no file is open. No level test.
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the call line of an exported function: "Quendelvis" + name from its first "_" +
// ": arg = (" + formatted arguments + ")". A name without "_" writes nothing.
void LogApiCall(const char* internalName, const char* argFormat, ...) __attribute__((format(printf, 2, 3)));

// ---- Control of the log (start-up, the logging exports, tests) ----------------------------

// Library version written in the log header.
constexpr const char* kLibraryVersion = "53.22328.20230326";

// Path of the log-file candidate for one name: everything after the last "." of the library's
// file name is replaced by the name ("." and the name are appended when the file name has none).
std::string LogCandidatePath(const std::string& libraryPath, const char* name);
// Tries the candidate names beside the library in table order; the first that exists and opens
// becomes the log file and selects its level bits. Returns the chosen path (empty: none).
std::string ChooseLogFile(const std::string& libraryPath);
// True while a log file is open.
bool LogFileOpen();
// "log: verbose" ... "log: none" for the level bits of flags.
const char* LogLevelWord(uint32_t flags);

// Quendelvis_log_File: opens path (UTF-16) as the log file and sets the dated-line bit.
HRESULT LogOpenFile(const char16_t* path);
// Quendelvis_log_Level: sets level 0 to 4.
HRESULT LogSetLevel(uint32_t level);
// DllputPrivateFlag: PrivateFlags = value | (PrivateFlags & ~mask).
void PutPrivateFlag(uint32_t value, uint32_t mask);

// For tests only: closes the log file so the next test can choose or open another.
void ResetLogForTests();
