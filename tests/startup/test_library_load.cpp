// Loading the real libquendelvis.so: the load-time start-up picks the log file beside the
// library and writes the header; the logging exports work on the loaded copy. Each case loads a
// fresh copy of the library in a child process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "log_files.h"

namespace {

using logtest::tmpDir;
using logtest::readAll;
using logtest::bodies;

int g_n = 0;

// A folder with a copy of the library and the given (empty) candidate files beside it.
std::string libraryCopy(const std::vector<std::string>& candidates)
{
    const char* bin = std::getenv("QV_BIN_DIR");
    std::string dir = tmpDir() + "/load" + std::to_string(g_n++);
    mkdir(dir.c_str(), 0755);
    std::string lib = dir + "/libquendelvis.so";
    std::ifstream src(std::string(bin ? bin : ".") + "/libquendelvis.so", std::ios::binary);
    std::ofstream dst(lib, std::ios::binary);
    dst << src.rdbuf();
    for (const auto& c : candidates)
        std::ofstream(dir + "/libquendelvis." + c) << "";
    return lib;
}

// Loads the library in a child process, runs body there with the handle and returns what it
// wrote to its result file ("dlopen failed: ..." when the library did not load).
std::string inChild(const std::string& lib, const std::function<std::string(void*)>& body)
{
    const std::string result = lib + ".result";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("QUENDELVIS_MACHINE_REGISTRY", (tmpDir() + "/none").c_str(), 1);
        std::string out;
        void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h)
            out = std::string("dlopen failed: ") + dlerror();
        else
            out = body(h);
        std::ofstream(result) << out;
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return readAll(result);
}

template <class F>
F sym(void* h, const char* name)
{
    return reinterpret_cast<F>(dlsym(h, name));
}

}  // namespace

// The done check: an empty debug log beside the library receives the header at load.
TEST(LibraryLoad, EmptyDebugLogReceivesTheHeader)
{
    const std::string lib = libraryCopy({"debug.log"});
    EXPECT_EQ(inChild(lib, [](void*) { return std::string("ok"); }), "ok");
    const auto got = bodies(readAll(lib.substr(0, lib.size() - 2) + "debug.log"));
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got.front(), "sdk: 53.22328.20230326");
    bool os = false, arch = false, level = false, cpu = false;
    for (const auto& l : got) {
        os = os || l.rfind("os: linux, ", 0) == 0;
        arch = arch || l == "arch: x64";
        level = level || l == "log: debug";
        cpu = cpu || (l.rfind("cpu = ", 0) == 0 && l.find(", simd = true, ipp = true") != std::string::npos);
    }
    EXPECT_TRUE(os && arch && level && cpu) << readAll(lib.substr(0, lib.size() - 2) + "debug.log");
}

TEST(LibraryLoad, TableOrderAndDatedLines)
{
    struct Case {
        std::vector<std::string> present;
        std::string chosen;
        std::string levelWord;
        bool dated;
    } cases[] = {
        {{"debug.log", "log"}, "debug.log", "log: debug", false},
        {{"llog"}, "llog", "log: verbose", true},
        {{"detail.log", "error.llog"}, "detail.log", "log: detail", false},
        {{"error.llog", "llog"}, "error.llog", "log: error", true},
    };
    for (const auto& c : cases) {
        const std::string lib = libraryCopy(c.present);
        inChild(lib, [](void*) { return std::string(); });
        const std::string stem = lib.substr(0, lib.size() - 2);
        const std::string text = readAll(stem + c.chosen);
        const auto got = bodies(text);
        ASSERT_GE(got.size(), 5u) << c.chosen;
        EXPECT_NE(std::find(got.begin(), got.end(), c.levelWord), got.end()) << c.chosen;
        EXPECT_EQ(text.size() > 5 && text[5] == 'T', c.dated) << text.substr(0, 40);
        for (const auto& other : c.present) {
            if (other != c.chosen) {
                EXPECT_EQ(readAll(stem + other), "") << other;
            }
        }
    }
}

TEST(LibraryLoad, LoggingExports)
{
    using LogLevelFn = int32_t (*)(uint32_t);
    using LogFileFn = int32_t (*)(const char16_t*);
    using PutFlagFn = int32_t (*)(uint32_t, uint32_t);
    using GetFlagFn = uint32_t (*)();
    // No candidate beside the library: the file is opened at run time.
    const std::string lib = libraryCopy({});
    const std::string logPath = lib + ".runtime.log";
    const std::string out = inChild(lib, [&](void* h) {
        auto level = sym<LogLevelFn>(h, "Quendelvis_log_Level");
        auto file = sym<LogFileFn>(h, "Quendelvis_log_File");
        auto put = sym<PutFlagFn>(h, "DllputPrivateFlag");
        auto get = sym<GetFlagFn>(h, "DllgetPrivateFlag");
        if (!level || !file || !put || !get)
            return std::string("missing export");
        std::ostringstream s;
        s << std::hex;
        s << get() << ";";                        // SIMD and IPP set at load
        s << level(0) << "," << level(2) << "," << level(2) << "," << level(5) << ";";
        std::u16string p(logPath.begin(), logPath.end());
        s << file(p.c_str()) << "," << file(p.c_str()) << ";";
        s << put(0x8000, 0x48300) << "," << get() << ";";
        s << put(0, 0) << "," << get();
        return s.str();
    });
    EXPECT_EQ(out, "6000;1,0,1,80070057;0,8000ffff;0,2e000;0,2e000");
}

// Loading, unloading and loading again: the CPU policy thread is gone before the code is unmapped.
TEST(LibraryLoad, UnloadIsClean)
{
    const std::string lib = libraryCopy({});
    const std::string out = inChild(lib, [&](void* h) {
        dlclose(h);
        void* again = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!again)
            return std::string("reload failed");
        dlclose(again);
        return std::string("ok");
    });
    EXPECT_EQ(out, "ok");
}

namespace {

int threadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

}  // namespace

// Enumerating starts libusb (and with it libusb's device-monitor thread); unloading the library
// must end every such thread, or it runs on in code that is about to be unmapped.
TEST(LibraryLoad, UnloadAfterEnumerationLeavesNoThread)
{
    const std::string lib = libraryCopy({});
    const std::string out = inChild(lib, [&](void* h) {
        setenv("QUENDELVIS_VIRTUAL", "AsterB:kd,AsterA", 1);
        dlclose(h);
        const int before = threadCount();
        std::ostringstream s;
        for (int round = 0; round < 3; ++round) {
            void* again = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!again)
                return std::string("reload failed");
            using EnumFn = uint32_t (*)(void*);
            auto enumV2 = sym<EnumFn>(again, "Quendelvis_EnumV2");
            std::vector<char> records(264 * 128);
            s << (enumV2 ? enumV2(records.data()) : 99u) << ",";
            dlclose(again);
            s << threadCount() - before << ";";
        }
        return s.str();
    });
    EXPECT_EQ(out, "2,0;2,0;2,0;");
}
