// Keeps a fuzz run's settings files and registry inside a folder of its own.
#pragma once

#include <cstdlib>
#include <string>

inline void FuzzIsolate()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const char* home = std::getenv("QV_FUZZ_HOME");
    std::string dir = home && *home ? home : "/tmp/qv-fuzz-home";
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("QUENDELVIS_MACHINE_REGISTRY", (dir + "/machine-registry").c_str(), 1);
}
