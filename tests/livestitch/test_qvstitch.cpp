// The qvstitch tool: CSV per frame, the mosaic file, the same output for the same seed, and a
// clear error for unreadable input, given before any work.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/livestitch/scene.h"

namespace {

std::string env(const char* name)
{
    // getenv gives null for an unset variable, and a std::string must not be built from null, so
    // unset reads as empty; SetUp relies on that to detect a missing directory.
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string readFile(const std::string& path)
{
    // Binary mode keeps the bytes exact for comparing PNG files. A file that cannot be opened
    // gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ToolRun {
    int status;
    std::string csv;
    std::string errors;
};

// The command goes through the shell unquoted, so paths in args must hold no spaces. The tag names
// the two capture files; reusing one overwrites the earlier run's output.
ToolRun runTool(const std::string& args, const std::string& tag)
{
    const std::string dir = env("QV_TEST_TMP");
    const std::string out = dir + "/" + tag + ".csv";
    const std::string err = dir + "/" + tag + ".err";
    const std::string command = env("QV_BIN_DIR") + "/qvstitch " + args + " >" + out + " 2>" + err;
    const int status = std::system(command.c_str());
    // system returns a wait status, not the exit code: on Linux an exit with 2 arrives as 512, and
    // WEXITSTATUS turns it back into 2.
    return {WEXITSTATUS(status), readFile(out), readFile(err)};
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string line;
    // A newline at the end of the text adds no empty last element, so row counts can be exact.
    while (std::getline(s, line))
        out.push_back(line);
    return out;
}

class QvStitchTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = env("QV_TEST_TMP");
        ASSERT_FALSE(dir.empty());
        const cv::Mat scene = stitchtest::makeScene(1700, 900, 17);
        // Top left corners in the scene: right in steps of about 290, down 138, then back left.
        // Each frame shares at least 345 columns with the one before, and the farthest ends at
        // 1545 x 665, inside the scene.
        const cv::Point at[] = {{40, 40}, {330, 45}, {620, 38}, {900, 42}, {905, 180}, {610, 185}};
        for (int i = 0; i < 6; ++i) {
            cv::Mat bgr;
            cv::cvtColor(scene(cv::Rect(at[i], cv::Size(640, 480))), bgr, cv::COLOR_RGB2BGR);
            files.push_back(dir + "/frame" + std::to_string(i) + ".png");
            ASSERT_TRUE(cv::imwrite(files.back(), bgr));
            // Positions count from the first frame, as the tool's x and y do: frame 3 gives (900 -
            // 40, 42 - 40) = (860, 2).
            truth.push_back(at[i] - at[0]);
        }
    }
    std::string fileArgs() const
    {
        std::string s;
        for (const auto& f : files)
            s += " " + f;
        return s;
    }
    std::string dir;
    std::vector<std::string> files;
    std::vector<cv::Point> truth;
};

}  // namespace

TEST_F(QvStitchTool, SameSeedSameCsvAndMosaic)
{
    const ToolRun a = runTool("--seed 42 --threads 1 --out " + dir + "/a.png" + fileArgs(), "a");
    const ToolRun b = runTool("--seed 42 --threads 1 --out " + dir + "/b.png" + fileArgs(), "b");
    ASSERT_EQ(a.status, 0) << a.errors;
    ASSERT_EQ(b.status, 0) << b.errors;
    EXPECT_EQ(a.csv, b.csv);
    const std::string mosaicA = readFile(dir + "/a.png");
    // Two missing files would both read as empty and compare equal.
    ASSERT_FALSE(mosaicA.empty());
    EXPECT_EQ(mosaicA, readFile(dir + "/b.png"));

    const auto rows = lines(a.csv);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], "frame,file,x,y,canvas_x,canvas_y,quality,sharpness,updated,size_changed,events");
    for (int i = 0; i < 6; ++i) {
        int frame = -1, x = 0, y = 0, cx = 0, cy = 0, quality = 0;
        char file[512] = {};
        // The file field stops at the comma and at 511 characters, leaving room for the
        // terminator. Columns after quality are not parsed.
        ASSERT_EQ(std::sscanf(rows[i + 1].c_str(), "%d,%511[^,],%d,%d,%d,%d,%d", &frame, file, &x, &y, &cx, &cy, &quality), 7)
            << rows[i + 1];
        EXPECT_EQ(frame, i);
        EXPECT_EQ(file, files[i]);
        EXPECT_TRUE(quality == 1 || quality == 2) << rows[i + 1];
        EXPECT_LE(std::abs(x - truth[i].x), 1) << rows[i + 1];
        EXPECT_LE(std::abs(y - truth[i].y), 1) << rows[i + 1];
        // The canvas offset is the same for every frame: 4 * 640 across and 4 * 480 down.
        EXPECT_EQ(cx - x, 2560);
        EXPECT_EQ(cy - y, 1920);
    }
    // The mosaic is the stitched area: from the first frame to the right edge of the farthest.
    const cv::Mat mosaic = cv::imread(dir + "/a.png");
    EXPECT_EQ(mosaic.cols, 905 - 40 + 640);
    // The top edge comes from the third frame at y 38, not the first at 40, so the height is 627.
    EXPECT_EQ(mosaic.rows, 185 - 38 + 480);
}

// A file that is no picture is refused before any frame is stitched; a picture of another size
// is skipped with a message and loses none of the other frames.
TEST_F(QvStitchTool, UnreadableAndMisfitFilesAreReportedAndSkipped)
{
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool starts.
    std::ofstream(dir + "/broken.png") << "not a picture";
    cv::imwrite(dir + "/small.png", cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(50)));
    ToolRun r = runTool("--seed 1 " + files[0] + " " + dir + "/broken.png " + files[1], "broken");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("cannot read the image '" + dir + "/broken.png': not a picture"), std::string::npos)
        << r.errors;
    // Not even the header line is written.
    EXPECT_EQ(r.csv, "");

    r = runTool("--seed 1 " + files[0] + " " + dir + "/small.png " + files[1], "bad");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("small.png' is 100x100, not 640x480"), std::string::npos) << r.errors;
    const auto rows = lines(r.csv);
    ASSERT_EQ(rows.size(), 3u) << r.csv;
    // rfind from position 0 is a prefix test. The skipped picture keeps its number, so the frames
    // are 0 and 2.
    EXPECT_EQ(rows[1].rfind("0,", 0), 0u);
    EXPECT_EQ(rows[2].rfind("2,", 0), 0u);

    // Bad arguments exit with 2, unlike the 1 for files that cannot be used.
    EXPECT_EQ(runTool("--seed -4 " + files[0], "badseed").status, 2);
    EXPECT_EQ(runTool("", "none").status, 2);
    r = runTool("--list " + dir + "/missing.txt", "nolist");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("No such file or directory"), std::string::npos) << r.errors;
}
