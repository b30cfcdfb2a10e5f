// qvopen switches GigE on as qvlist does: a GigE camera that qvlist lists opens by its
// identifier and by its index in qvlist's list.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tool_run.h"

extern char** environ;

TEST(QvopenGige, OpensTheGigeCameraQvlistLists)
{
    const std::string name = "tools" + std::to_string(getpid());
    std::vector<std::string> args = {tooltest::Env("QV_BIN_DIR") + "/qvgigecam", "--name", name, "--exit-with-parent"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t camera = -1;
    ASSERT_EQ(posix_spawn(&camera, argv[0], &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);

    // The camera's line in qvlist: "INDEX: NAME<tab>~NAME<tab>MODEL".
    auto indexOf = [&name](std::string& listed) {
        listed = tooltest::Run("qvlist", "").out;
        const size_t at = listed.find("\t~" + name + "\t");
        if (at == std::string::npos)
            return std::string();
        const size_t start = listed.rfind('\n', at) + 1;
        return listed.substr(start, listed.find(':', start) - start);
    };
    std::string listed, index;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (index.empty() && std::chrono::steady_clock::now() < until)
        index = indexOf(listed);
    ASSERT_FALSE(index.empty()) << listed;

    // By identifier.
    tooltest::Result r = tooltest::Run("qvopen", "'~" + name + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("camera: ~" + name + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("model: GemA "), std::string::npos) << r.out;
    // By index: other tests' cameras on loopback may come and go between the listing and the
    // open, moving the index; the camera listed at the index a moment ago is the one opened.
    bool opened = false;
    for (int attempt = 0; attempt < 10 && !opened && !index.empty(); ++attempt) {
        r = tooltest::Run("qvopen", index);
        opened = r.status == 0 && r.out.find("camera: ~" + name + "\n") != std::string::npos;
        if (!opened)
            index = indexOf(listed);
    }
    EXPECT_TRUE(opened) << r.out << r.err;
    EXPECT_NE(r.out.find("model: GemA "), std::string::npos) << r.out;
    kill(camera, SIGTERM);
    waitpid(camera, nullptr, 0);
}
