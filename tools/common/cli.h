// The command-line convention every tool follows:
//  - -h/--help prints the usage with every option and its range on standard output, exit 0;
//  - --version prints the tool's name and version, exit 0;
//  - a usage error (unknown option, missing or malformed value, missing argument) is reported on
//    standard error with a pointer to --help, exit 2;
//  - a run-time failure is reported on standard error with its reason (the library's result
//    text or the system's error text), exit 1;
//  - numbers are read strictly: the whole argument must be the number and within its range;
//  - standard output is line-buffered, so that a pipe sees each line as it is printed;
//  - progress of long work goes to standard error, and only when that is a terminal.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef QV_TOOL_VERSION
#define QV_TOOL_VERSION "1.0"
#endif

namespace qvtool {

namespace detail {
// Whether a progress line is open on standard error (printed without its line end).
inline std::atomic<bool>& progressOpen()
{
    static std::atomic<bool> open{false};
    return open;
}
inline void closeProgress()
{
    if (progressOpen().exchange(false))
        std::fputs("\r\033[K", stderr);
}
}  // namespace detail

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // run-time failure
constexpr int kExitUsage = 2;    // usage error

class Cli {
public:
    // name: the program's name; help: the whole usage text (first line "usage: ...").
    Cli(const char* name, const char* help) : name_(name), help_(help)
    {
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
    }

    const char* name() const { return name_; }

    // A usage error: the message, a pointer to --help, exit 2.
    [[noreturn]] __attribute__((format(printf, 2, 3))) void usageError(const char* format, ...) const
    {
        detail::closeProgress();
        std::fflush(stdout);
        std::fprintf(stderr, "%s: ", name_);
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
        std::fprintf(stderr, "\nTry '%s --help' for more information.\n", name_);
        std::exit(kExitUsage);
    }

    // A run-time failure: the message (with its reason), exit 1.
    [[noreturn]] __attribute__((format(printf, 2, 3))) void fail(const char* format, ...) const
    {
        detail::closeProgress();
        std::fflush(stdout);
        std::fprintf(stderr, "%s: ", name_);
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
        std::fputc('\n', stderr);
        std::exit(kExitFailure);
    }

    // A message on standard error that does not end the program.
    __attribute__((format(printf, 2, 3))) void warn(const char* format, ...) const
    {
        detail::closeProgress();
        std::fflush(stdout);
        std::fprintf(stderr, "%s: ", name_);
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
        std::fputc('\n', stderr);
    }

    // Flushes standard output and returns `status`; output that could not be written (a full
    // disk, a closed pipe) is a run-time failure.
    int finish(int status = kExitOk) const
    {
        errno = 0;
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            fail("cannot write the output: %s", std::strerror(errno ? errno : EIO));
        return status;
    }

    [[noreturn]] void help() const
    {
        std::fputs(help_, stdout);
        std::exit(kExitOk);
    }
    [[noreturn]] void version() const
    {
        std::printf("%s %s\n", name_, QV_TOOL_VERSION);
        std::exit(kExitOk);
    }

private:
    const char* name_;
    const char* help_;
};

// Strict numbers: the whole text is the number, no leading blanks, within [lo, hi].
inline bool ParseLong(const char* text, long lo, long hi, long& out)
{
    if (!text || !*text || std::isspace(static_cast<unsigned char>(*text)))
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || !end || *end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

inline bool ParseDouble(const char* text, double lo, double hi, double& out)
{
    if (!text || !*text || std::isspace(static_cast<unsigned char>(*text)))
        return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno || !end || *end || !std::isfinite(v) || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// Walks the arguments: options (-x VALUE, -xVALUE, --name VALUE, --name=VALUE), "--" ending
// the options, and operands. -h/--help and --version are answered here.
//
//   qvtool::Args args(cli, argc, argv);
//   while (args.next()) {
//       if (args.option("-n", "--frames")) n = args.number(1, 100000);
//       else if (args.operand()) files.push_back(args.text());
//       else args.unknown();
//   }
class Args {
public:
    Args(const Cli& cli, int argc, char** argv) : cli_(cli), argc_(argc), argv_(argv) {}

    // Moves to the next argument; false when none is left.
    bool next()
    {
        ++i_;
        if (i_ >= argc_)
            return false;
        const char* a = argv_[i_];
        attached_.clear();
        hasAttached_ = false;
        isOperand_ = false;
        if (!optionsEnded_ && std::strcmp(a, "--") == 0) {
            optionsEnded_ = true;
            return next();
        }
        if (optionsEnded_ || a[0] != '-' || a[1] == 0) {  // "-" alone is an operand
            isOperand_ = true;
            current_ = a;
            return true;
        }
        current_ = a;
        if (a[1] == '-') {
            if (const char* eq = std::strchr(a, '=')) {
                current_.assign(a, eq);
                attached_ = eq + 1;
                hasAttached_ = true;
            }
        } else if (a[2] != 0) {
            current_.assign(a, 2);
            attached_ = a + 2;
            hasAttached_ = true;
        }
        if (current_ == "-h" || current_ == "--help")
            cli_.help();
        if (current_ == "--version")
            cli_.version();
        return true;
    }

    bool operand() const { return isOperand_; }
    // The operand's text.
    const char* text() const { return argv_[i_]; }

    // Whether the current argument is this option (either spelling may be null). A flag
    // without a value given a value ("--force=1") is a usage error.
    bool option(const char* shortName, const char* longName = nullptr)
    {
        if (isOperand_)
            return false;
        return (shortName && current_ == shortName) || (longName && current_ == longName);
    }
    bool flag(const char* shortName, const char* longName = nullptr)
    {
        if (!option(shortName, longName))
            return false;
        if (hasAttached_) {
            if (current_.size() == 2)  // -xVALUE on a flag: not a known option
                unknown();
            cli_.usageError("option '%s' takes no value", current_.c_str());
        }
        return true;
    }

    // The value of the current option.
    const char* value()
    {
        if (hasAttached_)
            return valueText_ = attached_, valueText_.c_str();
        if (i_ + 1 >= argc_)
            cli_.usageError("option '%s' needs a value", current_.c_str());
        return argv_[++i_];
    }
    long number(long lo, long hi)
    {
        const std::string opt = current_;
        const char* v = value();
        long out = 0;
        if (!ParseLong(v, lo, hi, out))
            cli_.usageError("%s: '%s' is not a whole number from %ld to %ld", opt.c_str(), v, lo, hi);
        return out;
    }
    double real(double lo, double hi)
    {
        const std::string opt = current_;
        const char* v = value();
        double out = 0;
        if (!ParseDouble(v, lo, hi, out))
            cli_.usageError("%s: '%s' is not a number from %.12g to %.12g", opt.c_str(), v, lo, hi);
        return out;
    }

    [[noreturn]] void unknown() const
    {
        if (isOperand_)
            cli_.usageError("unexpected argument '%s'", argv_[i_]);
        cli_.usageError("unknown option '%s'", argv_[i_]);
    }

private:
    const Cli& cli_;
    int argc_;
    char** argv_;
    int i_ = 0;
    bool optionsEnded_ = false;
    bool isOperand_ = false;
    bool hasAttached_ = false;
    std::string current_, attached_, valueText_;
};

// The system's text for an error number, e.g. "No such file or directory".
inline const char* ErrorText(int error) { return std::strerror(error); }

// Whether a file can be made at `path`: its folder exists and takes files, and the path is not a
// folder. Empty when it can, else why not.
inline std::string CheckOutputPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0)
        return ErrorText(errno);
    if (!S_ISDIR(st.st_mode))
        return ErrorText(ENOTDIR);
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return ErrorText(errno);
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return ErrorText(EISDIR);
        if (access(path.c_str(), W_OK) != 0)
            return ErrorText(errno);
    }
    return {};
}

// Progress of long work on standard error, redrawn in place; nothing when standard error is
// not a terminal. A message of the Cli clears the line first.
class Progress {
public:
    Progress() : on_(isatty(STDERR_FILENO) == 1) {}
    ~Progress() { done(); }
    bool on() const { return on_; }
    __attribute__((format(printf, 2, 3))) void show(const char* format, ...)
    {
        if (!on_)
            return;
        char line[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        std::fprintf(stderr, "\r%s\033[K", line);
        std::fflush(stderr);
        detail::progressOpen() = true;
    }
    // Ends the progress line.
    void done() { detail::closeProgress(); }

private:
    bool on_;
};

}  // namespace qvtool
