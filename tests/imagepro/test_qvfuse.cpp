// qvfuse, the command-line fusion of saved frames: same output as the engine, every run alike,
// and clear failures for bad input.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "imagepro/edfengine.h"
#include "tests/imagepro/synth.h"

using namespace imagepro;

namespace {

// An unset variable comes back as an empty string, because building std::string from a null
// pointer is undefined. SetUp tests for that empty result.
std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Exit codes run from 0 to 255, so -1 cannot be mistaken for one.
struct ToolRun {
    int status = -1;
    std::string err;
};

// Runs qvfuse with the given arguments (already quoted), capturing its error output.
ToolRun qvfuse(const std::string& args)
{
    const std::string dir = env("QV_TEST_TMP");
    const std::string errFile = dir + "/qvfuse.err";
    std::string cmd = "'";
    cmd += env("QV_BIN_DIR");
    cmd += "/qvfuse' ";
    // The shell parses these words as they stand, so each path needs its own single quotes. No
    // leading space is needed.
    cmd += args;
    // The shell truncates this file at each run, so err holds the output of the latest command
    // alone.
    cmd += " 2>'";
    cmd += errFile;
    cmd += "'";
    ToolRun r;
    const int raw = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code. A missing program shows up as the
    // shell's 127, which matches none of the codes the tests expect.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(errFile);
    std::stringstream ss;
    ss << in.rdbuf();
    r.err = ss.str();
    return r;
}

// A missing file and an empty one both give an empty string; the tests use that to check that
// nothing was written.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class QvFuse : public testing::Test {
protected:
    void SetUp() override
    {
        dir = env("QV_TEST_TMP");
        ASSERT_FALSE(dir.empty());
        ASSERT_FALSE(env("QV_BIN_DIR").empty());
        stack = synth::movingStack(cv::Size(128, 96), 4, 99, true, 3.0f);  // frames moved 1-2 px
        for (size_t k = 0; k < stack.frames.size(); ++k) {
            const std::string p = dir + "/frame" + std::to_string(k) + ".png";
            cv::Mat bgr;
            // imwrite takes channels in BGR order while the frames are RGB. PNG is lossless, so
            // the tool reads exactly these pixels and the tests can demand a difference of zero.
            cv::cvtColor(stack.frames[k], bgr, cv::COLOR_RGB2BGR);
            ASSERT_TRUE(cv::imwrite(p, bgr));
            // Each path brings its own leading space and quotes, so the list can be appended
            // directly to other arguments.
            files += " '" + p + "'";
        }
    }

    // The first frame goes in through reset and the others through process, in file order. With a
    // single frame the loop would not run and the result would be empty.
    cv::Mat expected(int mode) const
    {
        CEdfEngine engine(mode);
        engine.reset(stack.frames[0]);
        cv::Mat fused;
        for (size_t k = 1; k < stack.frames.size(); ++k) {
            // Copying a cv::Mat shares its pixels, so the clone keeps the engine's work away from
            // the fixture's frames.
            cv::Mat f = stack.frames[k].clone();
            engine.process(f, fused);
        }
        return fused;
    }

    std::string dir;
    synth::Stack stack;
    std::string files;
};

}  // namespace

TEST_F(QvFuse, WritesTheEnginesPictureTheSameEveryRun)
{
    // -1 stands for leaving out -m, which must give the same picture as EdfPyramidMax.
    for (int mode : {-1, 0, 1, 2}) {
        SCOPED_TRACE(mode);
        const std::string modeArg = mode < 0 ? "" : " -m " + std::to_string(mode);
        const std::string a = dir + "/a.png", b = dir + "/b.png";
        ASSERT_EQ(qvfuse("-o '" + a + "'" + modeArg + files).status, 0);
        ASSERT_EQ(qvfuse("-o '" + b + "'" + modeArg + files).status, 0);
        const std::string ba = readFile(a);
        // Without this check, two missing files would compare as equal.
        ASSERT_FALSE(ba.empty());
        EXPECT_EQ(ba, readFile(b));
        cv::Mat rgb;
        cv::cvtColor(cv::imread(a, cv::IMREAD_COLOR), rgb, cv::COLOR_BGR2RGB);
        const cv::Mat want = expected(mode < 0 ? EdfPyramidMax : mode);
        ASSERT_EQ(rgb.size(), want.size());
        EXPECT_EQ(cv::norm(rgb, want, cv::NORM_INF), 0.0);
        if (mode != EdfPyramidGuided) {
            // The result lies in the first frame's coordinates (where the truth is) and is
            // sharper than any of the moved frames.
            double best = 0;
            for (const cv::Mat& f : stack.frames)
                best = std::max(best, synth::psnr(f, stack.truth));
            // PSNR is logarithmic: 6 dB more means about a quarter of the mean squared error.
            EXPECT_GT(synth::psnr(rgb, stack.truth), best + 6.0);
        }
    }
}

TEST_F(QvFuse, OneFileIsWrittenBackAsItIs)
{
    const std::string out = dir + "/one.png";
    ASSERT_EQ(qvfuse("-o '" + out + "' '" + dir + "/frame2.png'").status, 0);
    cv::Mat rgb;
    cv::cvtColor(cv::imread(out, cv::IMREAD_COLOR), rgb, cv::COLOR_BGR2RGB);
    EXPECT_EQ(cv::norm(rgb, stack.frames[2], cv::NORM_INF), 0.0);
}

TEST_F(QvFuse, BadInputFailsClearlyAndWritesNothing)
{
    const std::string out = dir + "/bad.png";
    {
        // The inner scope closes the stream, so the text is on disk before the tool runs.
        std::ofstream junk(dir + "/junk.png");
        junk << "not a picture";
    }
    // A bad last file is found before any fusing starts (no progress on a pipe: the error
    // output holds only the reason).
    ToolRun r = qvfuse("-o '" + out + "'" + files + " '" + dir + "/junk.png'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("qvfuse: cannot read '" + dir + "/junk.png': not a picture", 0), 0u) << r.err;
    // The first newline must be the last character, which means exactly one line. Empty output
    // would also pass, since both sides wrap to the same value, but the check above rules that
    // out.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    r = qvfuse("-o '" + out + "' '" + dir + "/missing.png'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
    EXPECT_TRUE(readFile(out).empty());

    // Status 2 marks a command line that is refused, status 1 a file that cannot be read or
    // written.
    EXPECT_EQ(qvfuse("-m 7 -o '" + out + "'" + files).status, 2);
    EXPECT_EQ(qvfuse("-m x -o '" + out + "'" + files).status, 2);
    EXPECT_EQ(qvfuse(files).status, 2);                       // no output
    EXPECT_EQ(qvfuse("-o '" + out + "'").status, 2);          // no input
    EXPECT_EQ(qvfuse("--bogus -o '" + out + "'" + files).status, 2);
    r = qvfuse("-o '" + dir + "/no/such/dir/out.png'" + files);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    EXPECT_TRUE(readFile(out).empty());
    // An extension that names no format is refused before the work, not after it.
    r = qvfuse("-o '" + dir + "/out.xyz'" + files);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("out.xyz"), std::string::npos) << r.err;
}

TEST_F(QvFuse, AFileOfAnotherSizeStartsTheFusionAgain)
{
    const cv::Mat other = synth::scene(cv::Size(50, 40), 5);
    cv::Mat bgr;
    cv::cvtColor(other, bgr, cv::COLOR_RGB2BGR);
    ASSERT_TRUE(cv::imwrite(dir + "/other.png", bgr));
    const std::string out = dir + "/mixed.png";
    // The odd-sized file comes last, so nothing follows it after the restart and the output must
    // equal that picture alone.
    const ToolRun r = qvfuse("-o '" + out + "'" + files + " '" + dir + "/other.png'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("starts again"), std::string::npos) << r.err;
    cv::Mat rgb;
    cv::cvtColor(cv::imread(out, cv::IMREAD_COLOR), rgb, cv::COLOR_BGR2RGB);
    // norm throws if the sizes differ, so a result still in the first frames' size fails here too.
    EXPECT_EQ(cv::norm(rgb, other, cv::NORM_INF), 0.0);
}
