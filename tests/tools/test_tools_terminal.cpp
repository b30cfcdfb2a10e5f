// On a terminal, long work shows its progress on standard error (redrawn in place with a carriage
// return); the same runs without a terminal print none (see test_tools_convention).
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tool_run.h"

namespace {

// Runs a shell command with its standard output and error on a new terminal; returns what the
// terminal showed and sets the exit status.
std::string OnTerminal(const std::string& command, int& status)
{
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string shown;
    if (pid < 0)
        return shown;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;  // EIO once the program has ended and closed the terminal
        shown.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    int raw = 0;
    waitpid(pid, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return shown;
}

TEST(ToolsOnATerminal, ShowProgress)
{
    const std::string dir = tooltest::Env("QV_TEST_TMP"), bin = tooltest::Env("QV_BIN_DIR");
    struct Row {
        std::string command;
        const char* progress;
    };
    const Row rows[] = {
        {"QUENDELVIS_VIRTUAL=AsterA ASAN_OPTIONS=detect_leaks=0 '" + bin + "/qvgrab' -n 5 -o '" + dir + "'",
         "frames 0/5, "},
        {"'" + bin + "/qvslide' -s 64x48 '" + dir + "/slide.png'", "drawing the slide, 64 x 48"},
        {"'" + bin + "/qvfuse' -o '" + dir + "/fused.png' '" + dir + "/slide.png'", "fusing 1 of 1"},
        {"'" + bin + "/qvstitch' --seed 1 '" + dir + "/slide.png'", "stitching frame 1 of 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        int status = -1;
        const std::string shown = OnTerminal(row.command, status);
        EXPECT_EQ(status, 0) << shown;
        const size_t at = shown.find(row.progress);
        EXPECT_NE(at, std::string::npos) << shown;
        EXPECT_TRUE(at != std::string::npos && at > 0 && shown[at - 1] == '\r') << "redrawn in place: " << shown;
    }
}

}  // namespace
