// qvgrab pulls frames from an emulated camera and writes them upright as PNG or PPM files, with
// the frame numbers the camera drew into its picture increasing from file to file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

std::string RunQvgrab(const std::string& args, int* status)
{
    const char* bin = std::getenv("QV_BIN_DIR");
    if (!bin)
        return "no QV_BIN_DIR";
    // The leak checker of sanitizer builds cannot scan a library loaded with dlopen at exit.
    const std::string command =
        "QUENDELVIS_VIRTUAL=AsterA ASAN_OPTIONS=detect_leaks=0 " + std::string(bin) + "/qvgrab " + args + " 2>/dev/null";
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

}  // namespace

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
        const std::vector<unsigned char> png = ReadFile((*it)[1]);
        ASSERT_GT(png.size(), 720u * 540 * 3) << (*it)[1];  // stored, not compressed
        EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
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
    const std::string text = RunQvgrab("-n 1 --ppm -o " + dir, &status);
    ASSERT_EQ(status, 0) << text;
    const std::vector<unsigned char> ppm = ReadFile(dir + "/frame-000.ppm");
    const std::string header = "P6\n720 540\n255\n";
    ASSERT_EQ(ppm.size(), header.size() + 720u * 540 * 3);
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + header.size()), header);
}

TEST(Qvgrab, RefusesBadArguments)
{
    int status = 0;
    RunQvgrab("-n 0", &status);
    EXPECT_NE(status, 0);
    RunQvgrab("--bogus", &status);
    EXPECT_NE(status, 0);
}
