// qvgrab stopped mid-stream by SIGINT (Ctrl-C) or SIGTERM: it stops the camera, finishes every
// file it has pulled a frame for, prints its summary, and exits with 128 + the signal. Every file
// it names is complete; no other file is left behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <png.h>

#include "tool_run.h"

// Runs the real qvgrab binary as a child process on a virtual camera, once per signal, and judges
// it only from outside: exit status, captured output and the files on disk. The child's own report
// lines decide when to send the signal, and later give the set of names that the folder must match
// exactly. Each named file is then checked to its last byte or decoded in full.
extern char** environ;

namespace {

// Counts newline characters, so a last line still being written does not count yet.
int CountLines(const std::string& text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// Skips every name that starts with a dot, which covers "." and "..". A folder that cannot be
// opened gives an empty set, just like an empty one.
std::set<std::string> FilesIn(const std::string& dir)
{
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(QvgrabStop, ASignalMidStreamLeavesCompleteFilesAndTheSummary)
{
    struct Case {
        int signal;
        const char* format;  // "" PNG, else "--ppm"
    };
    for (const Case c : {Case{SIGINT, ""}, Case{SIGTERM, "--ppm"}}) {
        SCOPED_TRACE(c.signal);
        // The signal number keeps the two runs apart. The folder must not exist yet, or mkdir
        // fails and ends the test. The .out and .err files lie beside it, not in it, so that
        // FilesIn sees only what qvgrab wrote.
        const std::string dir = tooltest::Env("QV_TEST_TMP") + "/stop-" + std::to_string(c.signal);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        const std::string outPath = dir + ".out", errPath = dir + ".err";
        const std::string bin = tooltest::Env("QV_BIN_DIR") + "/qvgrab";

        // The inherited values of these two variables are left out below, so the child finds just
        // one entry for each; 19 and 13 are the prefix lengths including the "=".
        std::vector<std::string> env = {"QUENDELVIS_VIRTUAL=AsterA", "ASAN_OPTIONS=detect_leaks=0"};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "QUENDELVIS_VIRTUAL=", 19) != 0 && std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
                env.emplace_back(*e);
        // These pointers reach into the strings of env, so env must not change before the spawn;
        // the same holds for words and argv.
        std::vector<char*> envp;
        for (std::string& v : env)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        std::vector<std::string> words = {bin, "-n", "100000", "-o", dir};
        // PNG passes no extra argument at all, since an empty string would still count as one.
        if (*c.format)
            words.emplace_back(c.format);
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // Output goes to files rather than pipes, so the child cannot block on a full pipe while
        // the test only polls.
        posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &files, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&files);

        // Mid-stream: once it has reported 20 files (its output is line-buffered into the file).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The deadline ends the wait if the child exits early or stalls; the assertion after it
        // tells that from success.
        while (CountLines(tooltest::ReadFile(outPath)) < 20 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(CountLines(tooltest::ReadFile(outPath)), 20) << "no frames within 60 s";
        ASSERT_EQ(kill(pid, c.signal), 0);
        int status = 0;
        // Once the child is reaped, its output files are final and can be read as a whole.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal, not by itself";
        // For example 130 for SIGINT (2) and 143 for SIGTERM (15).
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);

        const std::string out = tooltest::ReadFile(outPath);
        EXPECT_EQ(tooltest::ReadFile(errPath), "");
        // The matches point into out, so out must outlive summary.
        std::smatch summary;
        ASSERT_TRUE(std::regex_search(
            out, summary,
            std::regex(R"(\n(\d+) of 100000 frames written in [0-9.]+ s; the camera delivered ([0-9.]+) frames per second; \d+ dropped, \d+ errors; interrupted\n$)")))
            << out;
        const unsigned written = std::stoul(summary[1]);
        EXPECT_GT(std::stod(summary[2]), 0.0);

        // Every file named is there and complete; nothing else is.
        std::set<std::string> named;
        // Five digits: the last of 100000 frames is 99999.
        const std::regex line(R"((\S+)/(frame-\d{5}\.p[np][gm]): 720 x 540, picture frame \d+)");
        for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
            named.insert((*it)[2]);
        // A set drops repeats, so equal counts also show that no file was reported twice.
        EXPECT_EQ(named.size(), written);
        EXPECT_EQ(FilesIn(dir), named);
        for (const std::string& name : named) {
            const std::string path = dir + "/" + name;
            if (*c.format) {
                const std::string header = "P6\n720 540\n255\n";
                const std::string data = tooltest::ReadFile(path);
                // 15 header bytes plus 1,166,400 of samples: a file cut short fails here.
                EXPECT_EQ(data.size(), header.size() + 720u * 540 * 3) << name;
                EXPECT_EQ(data.compare(0, header.size(), header), 0) << name;
            } else {
                png_image image{};
                image.version = PNG_IMAGE_VERSION;
                ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << name;
                // Set before the buffer is sized, because PNG_IMAGE_SIZE depends on the format.
                // Beginning the read parses only the header; finishing it decodes all rows, which
                // is what exposes a truncated file.
                image.format = PNG_FORMAT_RGB;
                std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
                EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
                    << name << ": " << image.message;
                EXPECT_EQ(image.width, 720u);
                EXPECT_EQ(image.height, 540u);
            }
        }
    }
}

}  // namespace
