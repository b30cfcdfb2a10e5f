// Loads libquendelvis.so from the program's own folder (the build folder), else by its versioned
// name (an installed tool finds it in ../lib through its run path), as a user's program would,
// and finds its exports by the prefix that DllPrefix gives. Shared by the command-line tools.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/wintypes.h"

namespace qvtool {

class CameraLibrary {
public:
    // Loads the library; on failure prints why (prefixed with the tool's name) and stays empty.
    explicit CameraLibrary(const char* tool)
    {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string dir = ".";
        if (n > 0) {
            self[n] = 0;
            dir = self;
            dir = dir.substr(0, dir.rfind('/'));
        }
        const std::string beside = dir + "/libquendelvis.so";
        handle_ = dlopen(beside.c_str(), RTLD_NOW);
        if (!handle_) {
            std::string why = dlerror();
            if (access(beside.c_str(), F_OK) != 0) {
                handle_ = dlopen("libquendelvis.so.1", RTLD_NOW);
                if (!handle_)
                    why = dlerror();
            }
            if (!handle_) {
                std::fprintf(stderr, "%s: cannot load the camera library: %s\n", tool, why.c_str());
                return;
            }
        }
        using PrefixFn = const char* (*)();
        auto prefixFn = reinterpret_cast<PrefixFn>(dlsym(handle_, "DllPrefix"));
        const char* prefix = prefixFn ? prefixFn() : nullptr;
        if (!prefix) {
            std::fprintf(stderr, "%s: the camera library has no prefix\n", tool);
            dlclose(handle_);
            handle_ = nullptr;
            return;
        }
        prefix_ = prefix;
    }
    ~CameraLibrary()
    {
        if (handle_)
            dlclose(handle_);
    }
    CameraLibrary(const CameraLibrary&) = delete;
    CameraLibrary& operator=(const CameraLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& prefix() const { return prefix_; }

    // The export named prefix + suffix (e.g. "_Open"), or null.
    template <typename F>
    F find(const char* suffix) const
    {
        return reinterpret_cast<F>(dlsym(handle_, (prefix_ + suffix).c_str()));
    }

    // With QUENDELVIS_GIGE_ADAPTERS set, switches the GigE transport on (DllGigeEnable) and
    // waits until the first camera has answered discovery (at most `waitMs`). False when the
    // variable is unset or the switch failed.
    bool enableGige(const char* tool, unsigned waitMs = 2500) const
    {
        if (!std::getenv("QUENDELVIS_GIGE_ADAPTERS"))
            return false;
        using EnableFn = HRESULT (*)(void (*)(void*), void*);
        auto enable = reinterpret_cast<EnableFn>(dlsym(handle_, "DllGigeEnable"));
        static std::atomic<bool> changed{false};
        const HRESULT hr = enable ? enable([](void*) { changed = true; }, nullptr) : E_NOTIMPL;
        if (FAILED(hr)) {
            std::fprintf(stderr, "%s: GigE not enabled, 0x%08x\n", tool, static_cast<unsigned>(hr));
            return false;
        }
        for (unsigned waited = 0; !changed && waited < waitMs; waited += 20)
            usleep(20000);
        usleep(100000);  // the other cameras' answers to the same discovery
        return true;
    }

private:
    void* handle_ = nullptr;
    std::string prefix_;
};

}  // namespace qvtool
