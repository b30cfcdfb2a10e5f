// The calling thread's stack as text (glibc backtrace), for diagnostics.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// At most `maxFrames` lines, innermost frame first, without this function's own frame and the
// `skip` frames above it: "module(symbol+offset) [address]" as the C library writes them.
std::vector<std::string> CurrentStackText(size_t maxFrames, size_t skip = 0);
