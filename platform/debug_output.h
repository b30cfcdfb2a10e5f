// The debugger output of the platform: lines go to stderr, each written with one call.
#pragma once

namespace platform {
void debugOutput(const char* text);
}

inline void OutputDebugStringA(const char* text) { platform::debugOutput(text); }
