// qvlist lists the cameras of the library it loads, one line each (display name and identifier
// as UTF-8, and the model code), and says so when there is none.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string RunQvlist(const char* virtualCameras)
{
    const char* bin = std::getenv("QV_BIN_DIR");
    if (!bin)
        return "no QV_BIN_DIR";
    // In sanitizer builds the leak checker cannot scan the thread-local blocks of a library
    // loaded with dlopen at exit (it stops the program); qvlist itself holds nothing to leak.
    std::string command = "ASAN_OPTIONS=detect_leaks=0 " + std::string(bin) + "/qvlist 2>/dev/null";
    if (virtualCameras)
        command = "QUENDELVIS_VIRTUAL=" + std::string(virtualCameras) + " " + command;
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return "cannot run qvlist";
    std::string text;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, out))
        text.append(buffer, n);
    if (pclose(out) != 0)
        text += "(failed)";
    return text;
}

TEST(Qvlist, ReportsNoCameras)
{
    EXPECT_EQ(RunQvlist(nullptr), "0 cameras\n");
}

TEST(Qvlist, ListsEachCamera)
{
    EXPECT_EQ(RunQvlist("AsterB:kd,AsterA:kd,AsterA:kd"),
              "3 cameras\n"
              "0: LumetraX1 #1\t0-1170\tAsterA\n"
              "1: LumetraX1 #2\t1-1170\tAsterA\n"
              "2: LumetraX2\t0-4008\tAsterB\n");
    EXPECT_EQ(RunQvlist("AsterB:kd"), "1 camera\n0: LumetraX2\t0-4008\tAsterB\n");
}

// qvlist loads and unloads the library once per run; under load, a thread that the library (or
// libusb through it) started and left running at unload used to crash the process at exit now
// and then. Eight loops of sixty runs side by side: every run must end with status 0.
TEST(Qvlist, EveryRunExitsCleanlyUnderParallelLoad)
{
    const char* bin = std::getenv("QV_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    const std::string path = std::string(bin) + "/qvlist";
    // The child's environment: this process's, with the cameras and without the leak checker.
    std::vector<std::string> vars = {"QUENDELVIS_VIRTUAL=AsterB:kd,AsterA:kd,AsterA:kd", "ASAN_OPTIONS=detect_leaks=0"};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "QUENDELVIS_VIRTUAL=", 19) != 0 && std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
            vars.emplace_back(*e);
    std::vector<char*> env;
    for (std::string& v : vars)
        env.push_back(v.data());
    env.push_back(nullptr);
    std::atomic<int> runs{0}, bad{0};
    std::vector<std::thread> loops;
    for (int loop = 0; loop < 8; ++loop)
        loops.emplace_back([&] {
            for (int i = 0; i < 60; ++i) {
                posix_spawn_file_actions_t files;
                posix_spawn_file_actions_init(&files);
                posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
                posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
                char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
                pid_t pid = 0;
                int status = -1;
                if (posix_spawn(&pid, path.c_str(), &files, nullptr, argv, env.data()) == 0)
                    waitpid(pid, &status, 0);
                posix_spawn_file_actions_destroy(&files);
                ++runs;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    ++bad;
            }
        });
    for (auto& t : loops)
        t.join();
    EXPECT_EQ(runs.load(), 480);
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
