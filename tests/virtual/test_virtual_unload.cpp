// The camera library can be unloaded after streaming from a paced virtual camera: nothing of
// the virtual cameras keeps running in the unloaded code.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "sdk/include/quendelvis.h"

namespace {

std::atomic<unsigned> g_images{0};

void OnEvent(unsigned event, void*)
{
    if (event == EVENT_IMAGE)
        ++g_images;
}

TEST(VirtualUnload, StreamStopCloseAndUnloadRepeatedly)
{
    const char* bin = std::getenv("QV_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    const std::string path = std::string(bin) + "/libquendelvis.so";
    for (int cycle = 0; cycle < 8; ++cycle) {
        SCOPED_TRACE(cycle);
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto prefixFn = reinterpret_cast<decltype(&DllPrefix)>(dlsym(lib, "DllPrefix"));
        ASSERT_NE(prefixFn, nullptr);
        const std::string prefix = prefixFn();
        auto open = reinterpret_cast<decltype(&Quendelvis_Open)>(dlsym(lib, (prefix + "_Open").c_str()));
        auto close = reinterpret_cast<decltype(&Quendelvis_Close)>(dlsym(lib, (prefix + "_Close").c_str()));
        auto stop = reinterpret_cast<decltype(&Quendelvis_Stop)>(dlsym(lib, (prefix + "_Stop").c_str()));
        auto start = reinterpret_cast<decltype(&Quendelvis_StartPullModeWithCallback)>(
            dlsym(lib, (prefix + "_StartPullModeWithCallback").c_str()));
        ASSERT_TRUE(open && close && stop && start);
        HQuendelvis h = open(nullptr);
        ASSERT_NE(h, nullptr);
        g_images = 0;
        ASSERT_TRUE(SUCCEEDED(start(h, &OnEvent, nullptr)));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (g_images < 2 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GE(g_images.load(), 2u);
        stop(h);
        close(h);
        ASSERT_EQ(dlclose(lib), 0);
        // A pacing thread left behind would wake within a frame period (a few milliseconds)
        // in code that is no longer mapped.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace
