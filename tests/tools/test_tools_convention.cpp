// Every tool follows one convention: --help and --version on standard output with status 0;
// usage errors on standard error, naming the problem, with status 2; run-time failures on
// standard error with their reason and status 1; nothing on standard output when it fails and
// nothing on standard error when it succeeds without a terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {



const char* const kTools[] = {"qvlist", "qvopen", "qvgrab", "qvfuse", "qvstitch", "qvdemosaic", "qvslide", "qvgigecam"};

class ToolConvention : public testing::Test {
protected:
    void SetUp() override
    {
        dir = tooltest::Env("QV_TEST_TMP");
        ASSERT_FALSE(dir.empty());
        // A small picture for the tools that read one, and a plain file where a folder belongs.
        ASSERT_EQ(tooltest::Run("qvslide", "-s 64x48 in.png").status, 0);
        std::ofstream(dir + "/plain") << "x";
        // A PNG cut short: its signature is right, its picture data is not all there.
        std::ofstream(dir + "/cut.png") << tooltest::ReadFile(dir + "/in.png").substr(0, 300);
    }
    std::string dir;
};

// --help, --version and an unknown option, the same for every tool.
TEST_F(ToolConvention, HelpVersionAndUnknownOption)
{
    for (const char* tool : kTools) {
        SCOPED_TRACE(tool);
        tooltest::Result r = tooltest::Run(tool, "--help");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(std::string("usage: ") + tool + " ", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        r = tooltest::Run(tool, "-h");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(std::string("usage: ") + tool + " ", 0), 0u) << r.out;

        r = tooltest::Run(tool, "--version");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(std::string(tool) + " ", 0), 0u) << r.out;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;

        r = tooltest::Run(tool, "--bogus");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(tool) + ": unknown option '--bogus'\nTry '" + tool + " --help' for more information.\n");
    }
}

// The usage text names every option and the range of every number.
TEST_F(ToolConvention, HelpNamesEveryOptionAndRange)
{
    struct Row {
        const char* tool;
        std::vector<const char*> words;
    };
    const Row rows[] = {
        {"qvlist", {"--help", "--version"}},
        {"qvopen", {"--grab", "CAMERA", "index", "identifier", "model code"}},
        {"qvgrab", {"-n FRAMES", "1 to 100000", "-r RESOLUTION", "0 to 15", "-o FOLDER", "--ppm", "--force", "CAMERA"}},
        {"qvfuse", {"-m, --mode MODE", "0 pyramid maximum", "2 stack", "-o, --output OUTPUT"}},
        {"qvstitch", {"--seed N", "--threads N", "0 to 256", "--canvas-factor N", "1 to 64", "--out FILE", "--list FILE"}},
        {"qvdemosaic", {"-m METHOD", "3 AHD", "-p PATTERN", "--bits N", "9 to 16"}},
        {"qvslide", {"-s WIDTHxHEIGHT", "16 to 16384", "--seed N", "0 to 4294967295"}},
        {"qvgigecam", {"--model CODE", "GemA", "--loss PERCENT", "0 to 100", "--drop-replies", "--silent-after N",
                       "--fps RATE", "--megabits RATE", "--reorder", "--duplicate", "--stale-replies",
                       "--exit-with-parent", "--address", "--name"}},
    };
    for (const Row& row : rows) {
        const std::string help = tooltest::Run(row.tool, "--help").out;
        for (const char* w : row.words)
            EXPECT_NE(help.find(w), std::string::npos) << row.tool << ": " << w << "\n" << help;
        EXPECT_NE(help.find("Exit status"), std::string::npos) << row.tool;
    }
}

// No arguments, a bad number, a missing input and an unwritable output: the status, nothing on
// standard output, and one message on standard error that starts with the tool's name and
// names the problem.
TEST_F(ToolConvention, ErrorsGoToStandardErrorAndNameTheProblem)
{
    struct Row {
        const char* tool;
        std::string args;
        int status;
        std::vector<std::string> says;  // each on standard error
        std::string env = "";
    };
    const std::string one = "QUENDELVIS_VIRTUAL=AsterA";
    const Row rows[] = {
        // qvlist takes no argument; without a camera it lists none.
        {"qvlist", "extra", 2, {"unexpected argument 'extra'"}},
        // qvopen: no camera at all, a camera that is not there, an index past the list.
        {"qvopen", "", 1, {"no camera found"}},
        {"qvopen", "NoSuchCam", 1, {"cannot open camera 'NoSuchCam'"}, one},
        {"qvopen", "3", 1, {"no camera 3: 1 camera found"}, one},
        {"qvopen", "0 1", 2, {"unexpected argument '1'"}, one},
        // qvgrab: the folder is checked before the camera is looked for.
        {"qvgrab", "", 1, {"no camera found"}},
        {"qvgrab", "-n 5x", 2, {"-n: '5x' is not a whole number from 1 to 100000"}},
        {"qvgrab", "-n5x", 2, {"-n: '5x' is not a whole number from 1 to 100000"}},
        {"qvgrab", "-n 0", 2, {"'0' is not a whole number from 1 to 100000"}},
        {"qvgrab", "-r 16", 2, {"-r: '16' is not a whole number from 0 to 15"}},
        {"qvgrab", "-n", 2, {"option '-n' needs a value"}},
        {"qvgrab", "--ppm=yes", 2, {"option '--ppm' takes no value"}},
        {"qvgrab", "-n 1 NoSuchCam", 1, {"cannot open camera 'NoSuchCam'"}, one},
        {"qvgrab", "-o /nonexistent/folder", 1, {"cannot write to '/nonexistent/folder': No such file or directory"}, one},
        {"qvgrab", "-o plain", 1, {"cannot write to 'plain': Not a directory"}, one},
        // qvfuse
        {"qvfuse", "", 2, {"no output file"}},
        {"qvfuse", "-o out.png", 2, {"no input file"}},
        {"qvfuse", "-m 5x -o out.png in.png", 2, {"-m: '5x' is not a whole number from 0 to 2"}},
        {"qvfuse", "-o out.png in.png missing.png", 1, {"cannot read 'missing.png': No such file or directory"}},
        {"qvfuse", "-o out.png in.png plain", 1, {"cannot read 'plain': not a picture"}},
        // The codec's own lines ("libpng error: ...") do not reach the user: one line of the tool.
        {"qvfuse", "-o out.png cut.png", 1, {"cannot read 'cut.png': the picture could not be decoded"}},
        {"qvfuse", "-o /nonexistent/out.png in.png", 1, {"cannot write '/nonexistent/out.png': No such file or directory"}},
        {"qvfuse", "-o out.xyz in.png", 2, {"'out.xyz': the extension names no picture format"}},
        // qvstitch
        {"qvstitch", "", 2, {"no picture file"}},
        {"qvstitch", "--threads 5x in.png", 2, {"--threads: '5x' is not a whole number from 0 to 256"}},
        {"qvstitch", "--seed=-1 in.png", 2, {"--seed: '-1' is not a whole number"}},
        {"qvstitch", "in.png missing.png", 1, {"cannot read the image 'missing.png': No such file or directory"}},
        {"qvstitch", "--list missing.txt", 1, {"cannot read the list file 'missing.txt': No such file or directory"}},
        {"qvstitch", "--out /nonexistent/out.png in.png", 1,
         {"cannot write '/nonexistent/out.png': No such file or directory"}},
        {"qvstitch", "--out out.xyz in.png", 2, {"'out.xyz': the extension names no picture format"}},
        // qvdemosaic: an unknown output format is a usage error, not an abort.
        {"qvdemosaic", "", 2, {"no input and output file"}},
        {"qvdemosaic", "-m 5x in.png out.png", 2, {"-m: '5x' is not a whole number from 0 to 3"}},
        {"qvdemosaic", "--bits 8 in.png out.png", 2, {"--bits: '8' is not a whole number from 9 to 16"}},
        {"qvdemosaic", "missing.png out.png", 1, {"cannot read 'missing.png': No such file or directory"}},
        {"qvdemosaic", "in.png /nonexistent/out.png", 1,
         {"cannot write '/nonexistent/out.png': No such file or directory"}},
        {"qvdemosaic", "cut.png out.png", 1, {"cannot read 'cut.png': the picture could not be decoded"}},
        {"qvdemosaic", "in.png out.xyz", 2, {"'out.xyz': the extension names no picture format"}},
        // qvslide writes PNG only, and says so for another name.
        {"qvslide", "", 2, {"no output file"}},
        {"qvslide", "--seed 5x out.png", 2, {"--seed: '5x' is not a whole number from 0 to 4294967295"}},
        {"qvslide", "-s 10x10 out.png", 2, {"-s: '10x10' is not WIDTHxHEIGHT"}},
        {"qvslide", "out.tif", 2, {"'out.tif': qvslide writes PNG only"}},
        {"qvslide", "/nonexistent/out.png", 1, {"cannot write '/nonexistent/out.png': No such file or directory"}},
        // qvgigecam (without arguments it runs a camera until stopped: not run here).
        {"qvgigecam", "--loss 5x", 2, {"--loss: '5x' is not a number from 0 to 100"}},
        {"qvgigecam", "--loss 101", 2, {"--loss: '101' is not a number from 0 to 100"}},
        {"qvgigecam", "--megabits 1.5", 2, {"--megabits: '1.5' is not a whole number"}},
        {"qvgigecam", "--fps", 2, {"option '--fps' needs a value"}},
        {"qvgigecam", "--model NoSuchModel", 2, {"--model: unknown model 'NoSuchModel'"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.tool) + " " + row.args);
        const tooltest::Result r = tooltest::Run(row.tool, row.args, row.env);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(std::string(row.tool) + ": ", 0), 0u) << r.err;
        for (const std::string& s : row.says)
            EXPECT_NE(r.err.find(s), std::string::npos) << "missing: " << s << "\n" << r.err;
        if (row.status == 2)
            EXPECT_NE(r.err.find(std::string("Try '") + row.tool + " --help'"), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
    // qvstitch goes on past a picture it cannot decode, and says so in one line of its own.
    const tooltest::Result r = tooltest::Run("qvstitch", "--seed 1 in.png cut.png");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qvstitch: cannot read the image 'cut.png': the picture could not be decoded\n");
    // Nothing was written by the runs that failed.
    struct stat st {};
    EXPECT_NE(stat((dir + "/out.png").c_str(), &st), 0);
    EXPECT_NE(stat((dir + "/out.xyz").c_str(), &st), 0);
}

// Without a terminal, a run that succeeds prints its results on standard output and nothing on
// standard error (no progress).
TEST_F(ToolConvention, SuccessIsQuietOnStandardError)
{
    ASSERT_EQ(mkdir((dir + "/quiet").c_str(), 0700), 0);
    struct Row {
        const char* tool;
        std::string args;
        std::string env = "";
    };
    const Row rows[] = {
        {"qvlist", ""},
        {"qvopen", "AsterA", "QUENDELVIS_VIRTUAL=AsterA"},
        {"qvgrab", "-n 3 -o quiet", "QUENDELVIS_VIRTUAL=AsterA"},
        {"qvfuse", "-o fused.png in.png"},
        {"qvstitch", "--seed 1 in.png"},
        {"qvslide", "-s 32x32 slide.png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tool);
        const tooltest::Result r = tooltest::Run(row.tool, row.args, row.env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

// qvgrab numbers its files with as many digits as -n needs, and never overwrites a file without
// --force: the check comes before the camera is opened.
TEST_F(ToolConvention, QvgrabNumbersWideEnoughAndNeverOverwrites)
{
    ASSERT_EQ(mkdir((dir + "/grab").c_str(), 0700), 0);
    const std::string camera = "QUENDELVIS_VIRTUAL=AsterA";
    tooltest::Result r = tooltest::Run("qvgrab", "-n 2 -o grab", camera);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string first = tooltest::ReadFile(dir + "/grab/frame-001.png");
    ASSERT_FALSE(first.empty());
    r = tooltest::Run("qvgrab", "-n 2 -o grab", camera);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qvgrab: 'grab/frame-000.png' exists (--force overwrites)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(tooltest::ReadFile(dir + "/grab/frame-001.png"), first);
    std::ofstream(dir + "/grab/frame-001.png") << "x";
    r = tooltest::Run("qvgrab", "-n 2 --force -o grab", camera);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string again = tooltest::ReadFile(dir + "/grab/frame-001.png");
    EXPECT_GT(again.size(), 1000u);
    EXPECT_EQ(again.compare(0, 4, "\x89PNG"), 0) << "written again";

    // Five digits for 12345 frames (frame-00000 to frame-12344), sorting in frame order.
    std::ofstream(dir + "/grab/frame-12344.png") << "x";
    r = tooltest::Run("qvgrab", "-n 12345 -o grab", camera);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qvgrab: 'grab/frame-12344.png' exists (--force overwrites)\n");
    // Three for 1000 (frame-000 to frame-999).
    std::ofstream(dir + "/grab/frame-999.ppm") << "x";
    r = tooltest::Run("qvgrab", "-n 1000 --ppm -o grab", camera);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qvgrab: 'grab/frame-999.ppm' exists (--force overwrites)\n");
}

}  // namespace
