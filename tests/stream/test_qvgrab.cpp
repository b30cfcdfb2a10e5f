// qvgrab pulls frames from an emulated camera and writes them upright as PNG or PPM files, with
// the frame numbers the camera drew into its picture increasing from file to file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <png.h>

namespace {

std::string RunQvgrab(const std::string& args, int* status, const std::string& model = "AsterA")
{
    const char* bin = std::getenv("QV_BIN_DIR");
    if (!bin)
        return "no QV_BIN_DIR";
    // The leak checker of sanitizer builds cannot scan a library loaded with dlopen at exit.
    const std::string command =
        "QUENDELVIS_VIRTUAL=" + model + " ASAN_OPTIONS=detect_leaks=0 " + std::string(bin) + "/qvgrab " + args + " 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return "cannot run qvgrab";
    std::string text;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, out))
        text.append(buffer, n);
    *status = pclose(out);
    return text;
}

std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string TempDir()
{
    const char* t = std::getenv("QV_TEST_TMP");
    return t ? t : "/tmp";
}

// An upright 720 x 540 red-green-blue picture: the camera's frame-number marker (black and white
// cells) is in the top eight rows and the coloured bars reach the bottom row. Returns the number
// the marker shows.
unsigned CheckUprightPicture(const unsigned char* pixels)
{
    auto coloured = [&](int x, int y) {
        const unsigned char* p = pixels + (static_cast<size_t>(y) * 720 + x) * 3;
        return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 60;
    };
    int markerColoured = 0, bottomColoured = 0;
    for (int x = 0; x < 256; ++x) {
        for (int y = 2; y < 6; ++y)
            markerColoured += coloured(x, y);
        bottomColoured += coloured(x, 539);
    }
    EXPECT_LT(markerColoured, 40) << "the marker is not at the top: the picture is upside down";
    EXPECT_GT(bottomColoured, 150);
    unsigned number = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
        const unsigned char* p = pixels + (size_t{4} * 720 + bit * 8 + 4) * 3;
        if ((p[0] + p[1] + p[2]) / 3 > 128)
            number |= 1u << bit;
    }
    return number;
}

}  // namespace

// Each PNG decodes (through libpng) to the upright picture whose number qvgrab printed, and the
// numbers increase from file to file.
TEST(Qvgrab, WritesNumberedUprightPngFrames)
{
    int status = -1;
    const std::string dir = TempDir();
    const std::string text = RunQvgrab("-n 4 -o " + dir, &status);
    ASSERT_EQ(status, 0) << text;
    std::regex line(R"((\S+): 720 x 540, picture frame (\d+))");
    std::vector<long> numbers;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
        numbers.push_back(std::stol((*it)[2]));
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        const std::string path = (*it)[1];
        ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
        ASSERT_EQ(image.width, 720u);
        ASSERT_EQ(image.height, 540u);
        image.format = PNG_FORMAT_RGB;
        std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << path;
        EXPECT_EQ(CheckUprightPicture(pixels.data()), static_cast<unsigned>(numbers.back())) << path;
        EXPECT_LT(ReadFile(path).size(), 720u * 540 * 3) << "compressed";
    }
    ASSERT_EQ(numbers.size(), 4u) << text;
    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_GT(numbers[i], numbers[i - 1]);
    EXPECT_NE(text.find("frames per second"), std::string::npos) << text;
}

TEST(Qvgrab, WritesPpm)
{
    int status = -1;
    const std::string dir = TempDir();
    const std::string text = RunQvgrab("-n 1 --ppm --force -o " + dir, &status);
    ASSERT_EQ(status, 0) << text;
    const std::vector<unsigned char> ppm = ReadFile(dir + "/frame-000.ppm");
    const std::string header = "P6\n720 540\n255\n";
    ASSERT_EQ(ppm.size(), header.size() + 720u * 540 * 3);
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + header.size()), header);
    const unsigned number = CheckUprightPicture(ppm.data() + header.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(frame-000\.ppm: 720 x 540, picture frame (\d+))"))) << text;
    EXPECT_EQ(number, std::stoul(m[1]));
}

// A folder that cannot take the files: the failure is reported and the exit status says so.
TEST(Qvgrab, ReportsAFileItCannotWrite)
{
    int status = 0;
    RunQvgrab("-n 3 -o /nonexistent-folder", &status);
    EXPECT_NE(status, 0);
}

TEST(Qvgrab, RefusesBadArguments)
{
    int status = 0;
    RunQvgrab("-n 0", &status);
    EXPECT_NE(status, 0);
    RunQvgrab("--bogus", &status);
    EXPECT_NE(status, 0);
}

// Frames come at the camera's first resolution unless -r names another, also on a model whose
// own default is its second (ElvanB: 2048 x 1536, 1024 x 768, 680 x 510); a resolution the
// camera lacks ends the run with an error.
TEST(Qvgrab, StreamsAtTheChosenResolution)
{
    struct Case {
        const char* args;
        const char* size;  // empty: the run must fail
    };
    const Case cases[] = {
        {"", "2048 x 1536"}, {"-r 2", "680 x 510"}, {"-r 3", ""}, {"-r -1", ""}, {"-r two", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        int status = -1;
        const std::string text = RunQvgrab(std::string("-n 1 --ppm --force ") + c.args + " -o " + TempDir(), &status, "ElvanB");
        if (*c.size) {
            ASSERT_EQ(status, 0) << text;
            EXPECT_NE(text.find(std::string("frame-000.ppm: ") + c.size), std::string::npos) << text;
        } else {
            EXPECT_NE(status, 0) << text;
        }
    }
}
