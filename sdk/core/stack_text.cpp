// The calling thread's stack as text, through glibc's backtrace.
#include "sdk/core/stack_text.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>

// Takes at most 128 return addresses from backtrace, skips the innermost ones and turns the rest
// into text until maxFrames lines exist. If the symbol lookup fails, each line is just the raw
// address.
std::vector<std::string> CurrentStackText(size_t maxFrames, size_t skip)
{
    constexpr int kMaxDepth = 128;
    void* frames[kMaxDepth];
    const int depth = backtrace(frames, kMaxDepth);
    std::vector<std::string> lines;
    char** symbols = backtrace_symbols(frames, depth);
    for (int i = 1 + int(skip); i < depth && lines.size() < maxFrames; ++i) {
        if (symbols && symbols[i]) {
            lines.emplace_back(symbols[i]);
        } else {
            char text[32];
            std::snprintf(text, sizeof text, "[%p]", frames[i]);
            lines.emplace_back(text);
        }
    }
    // One free releases the whole array and its strings.
    std::free(symbols);
    return lines;
}
