// Loads libquendelvis.so from the program's own folder (the build folder), else by its versioned
// name (an installed tool finds it in ../lib through its run path), as a user's program would,
// and finds its exports by the prefix that DllPrefix gives; result texts and the choice of a
// camera by index, identifier or model code. Shared by the command-line tools.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "platform/wintypes.h"
#include "sdk/include/quendelvis.h"
#include "sdk/include/quendelvis_model.h"

namespace qvtool {

// The text of a result code of the camera library, e.g. "not available on this model".
inline std::string ResultText(HRESULT hr)
{
    struct Entry {
        HRESULT code;
        const char* text;
    };
    static const Entry kTexts[] = {
        {S_OK, "ok"},
        {S_FALSE, "ok (nothing changed)"},
        {E_NOTIMPL, "not available on this model"},
        {E_NOINTERFACE, "not available"},
        {E_POINTER, "invalid pointer"},
        {E_ABORT, "aborted"},
        {E_FAIL, "failed"},
        {E_PENDING, "no frame ready"},
        {E_UNEXPECTED, "not possible in the camera's present state"},
        {RPC_E_WRONG_THREAD, "called from the wrong thread"},
        {RPC_E_TIMEOUT, "timed out"},
        {E_ACCESSDENIED, "access denied"},
        {E_HANDLE, "invalid handle"},
        {E_OUTOFMEMORY, "out of memory"},
        {E_INVALIDARG, "invalid value"},
        {HR_WRITE_MISMATCH, "read-back differs from what was written"},
        {HR_GEN_FAILURE, "a transfer failed"},
        {HR_BUSY, "the device is busy"},
    };
    for (const Entry& e : kTexts)
        if (e.code == hr)
            return e.text;
    char text[48];
    std::snprintf(text, sizeof text, "%s 0x%08x", FAILED(hr) ? "error" : "result", static_cast<unsigned>(hr));
    return text;
}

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

    // With QUENDELVIS_GIGE_ADAPTERS naming adapters, switches the GigE transport on
    // (DllGigeEnable) and waits until the first camera has answered discovery (at most
    // `waitMs`). False when the variable is unset or empty (no adapter to search) or the switch
    // failed.
    bool enableGige(const char* tool, unsigned waitMs = 2500) const
    {
        const char* adapters = std::getenv("QUENDELVIS_GIGE_ADAPTERS");
        if (!adapters || !*adapters)
            return false;
        using EnableFn = HRESULT (*)(void (*)(void*), void*);
        auto enable = reinterpret_cast<EnableFn>(dlsym(handle_, "DllGigeEnable"));
        static std::atomic<bool> changed{false};
        const HRESULT hr = enable ? enable([](void*) { changed = true; }, nullptr) : E_NOTIMPL;
        if (FAILED(hr)) {
            std::fprintf(stderr, "%s: GigE not switched on: %s\n", tool, ResultText(hr).c_str());
            return false;
        }
        for (unsigned waited = 0; !changed && waited < waitMs; waited += 20)
            usleep(20000);
        usleep(100000);  // the other cameras' answers to the same discovery
        return true;
    }

    // The cameras the library enumerates, in qvlist's order.
    std::vector<DeviceV2> cameras() const
    {
        std::vector<DeviceV2> records(QUENDELVIS_MAX);
        auto enumV2 = find<decltype(&Quendelvis_EnumV2)>("_EnumV2");
        unsigned count = enumV2 ? enumV2(records.data()) : 0;
        records.resize(count > QUENDELVIS_MAX ? QUENDELVIS_MAX : count);
        return records;
    }

    // Finds the camera a user names: nothing (the first camera), an index in qvlist's order, an
    // identifier, or a model code (the first camera of that model). A text that is none of the
    // listed ones is passed on as an identifier (the open functions know more forms than the
    // list shows). Sets `id` to the identifier to open, or `error` to why there is none.
    bool select(const char* selector, std::u16string& id, std::string& error) const
    {
        const std::vector<DeviceV2> list = cameras();
        auto idOf = [](const DeviceV2& d) { return std::u16string(d.id, platform::utf16Length(d.id, 64)); };
        if (!selector || !*selector) {
            if (list.empty()) {
                error = "no camera found";
                return false;
            }
            id = idOf(list[0]);
            return true;
        }
        bool digits = true;
        for (const char* p = selector; *p; ++p)
            digits = digits && *p >= '0' && *p <= '9';
        if (digits) {
            const unsigned long index = std::strlen(selector) > 6 ? ~0ul : std::strtoul(selector, nullptr, 10);
            if (index >= list.size()) {
                error = "no camera " + std::string(selector) + ": " + std::to_string(list.size()) +
                        (list.size() == 1 ? " camera" : " cameras") + " found (see qvlist)";
                return false;
            }
            id = idOf(list[index]);
            return true;
        }
        const std::u16string wanted = platform::utf8ToUtf16(selector);
        for (const DeviceV2& d : list)
            if (idOf(d) == wanted) {
                id = wanted;
                return true;
            }
        for (const DeviceV2& d : list)
            if (d.model && d.model->code && std::strcmp(d.model->code, selector) == 0) {
                id = idOf(d);
                return true;
            }
        id = wanted;
        return true;
    }

private:
    void* handle_ = nullptr;
    std::string prefix_;
};

}  // namespace qvtool
