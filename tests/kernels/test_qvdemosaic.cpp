// qvdemosaic: mosaics a picture, demosaics it with a method's kernel, writes the result and
// reports method, time and PSNR; a flat picture comes back unchanged with an infinite PSNR from
// every method and pattern, a detailed one gives a finite PSNR, and bad arguments and files give
// the documented exit statuses.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

// The test's own names, apart from those of the tests built into the same program.
namespace test_qvdemosaic {

namespace {

std::string RunTool(const std::string& args, int* status)
{
    const char* bin = std::getenv("QV_BIN_DIR");
    if (!bin)
        return "no QV_BIN_DIR";
    FILE* out = popen((std::string(bin) + "/qvdemosaic " + args + " 2>&1").c_str(), "r");
    if (!out)
        return "cannot run qvdemosaic";
    std::string text;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, out))
        text.append(buffer, n);
    const int raw = pclose(out);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return text;
}

std::string Temp(const std::string& name)
{
    const char* t = std::getenv("QV_TEST_TMP");
    return std::string(t ? t : "/tmp") + "/" + name;
}

}  // namespace

TEST(Qvdemosaic, FlatPictureComesBackUnchanged)
{
    // Blue, green, red values that are multiples of 4 stay exact through every method.
    const std::string in = Temp("flat.png"), out = Temp("flat-out.png");
    ASSERT_TRUE(cv::imwrite(in, cv::Mat(40, 48, CV_8UC3, cv::Scalar(20, 100, 212))));
    for (int method = 0; method <= 3; ++method)
        for (const char* pattern : {"RGGB", "GRBG", "GBRG", "BGGR"}) {
            int status = -1;
            const std::string text =
                RunTool("-m " + std::to_string(method) + " -p " + pattern + " " + in + " " + out, &status);
            ASSERT_EQ(status, 0) << text;
            EXPECT_NE(text.find("method " + std::to_string(method) + " ("), std::string::npos) << text;
            EXPECT_NE(text.find(std::string("pattern ") + pattern), std::string::npos) << text;
            EXPECT_NE(text.find("psnr inf dB"), std::string::npos) << text;
            EXPECT_TRUE(std::regex_search(text, std::regex(R"(time [0-9.]+ ms per frame)"))) << text;
            const cv::Mat result = cv::imread(out, cv::IMREAD_UNCHANGED);
            ASSERT_EQ(result.type(), CV_8UC3);
            EXPECT_EQ(cv::norm(result, cv::Mat(40, 48, CV_8UC3, cv::Scalar(20, 100, 212)), cv::NORM_INF), 0)
                << method << " " << pattern;
        }
}

TEST(Qvdemosaic, SixteenBitsAndDetail)
{
    // A 12-bit mosaic of an 8-bit picture: the flat picture comes back at 16 bits.
    const std::string in = Temp("flat12.png"), out = Temp("flat12-out.png");
    ASSERT_TRUE(cv::imwrite(in, cv::Mat(24, 30, CV_8UC3, cv::Scalar(8, 60, 200))));
    int status = -1;
    std::string text = RunTool("-m 3 --bits 12 " + in + " " + out, &status);
    ASSERT_EQ(status, 0) << text;
    EXPECT_NE(text.find("12 bits"), std::string::npos) << text;
    cv::Mat result = cv::imread(out, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(result.type(), CV_16UC3);
    EXPECT_EQ(cv::norm(result, cv::Mat(24, 30, CV_16UC3, cv::Scalar(8 << 8, 60 << 8, 200 << 8)), cv::NORM_INF), 0);

    // Detail the mosaic loses: a finite PSNR, better for the edge-directed method than for the
    // bilinear one on soft diagonal stripes.
    cv::Mat stripes(64, 64, CV_8UC3);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            stripes.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(128 + 100 * std::sin((x + y) * 0.5)),
                                                    uint8_t(128 + 90 * std::sin((x + y) * 0.5 + 0.3)), 90);
    const std::string detail = Temp("stripes.png");
    ASSERT_TRUE(cv::imwrite(detail, stripes));
    double psnr[2] = {};
    for (int m : {0, 2}) {
        text = RunTool("-m " + std::to_string(m) + " " + detail + " " + out, &status);
        ASSERT_EQ(status, 0) << text;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(text, match, std::regex(R"(psnr ([0-9.]+) dB)"))) << text;
        psnr[m / 2] = std::stod(match[1]);
    }
    EXPECT_GT(psnr[0], 15.0);
    EXPECT_GT(psnr[1], psnr[0]);
}

TEST(Qvdemosaic, BadArgumentsAndFiles)
{
    const std::string in = Temp("small.png");
    ASSERT_TRUE(cv::imwrite(in, cv::Mat(24, 24, CV_8UC3, cv::Scalar(1, 2, 3))));
    struct Case {
        std::string args;
        int status;
    };
    const Case cases[] = {
        {"-m 4 " + in + " " + Temp("x.png"), 2},
        {"-m x " + in + " " + Temp("x.png"), 2},
        {"-p RGBG " + in + " " + Temp("x.png"), 2},
        {"--bits 8 " + in + " " + Temp("x.png"), 2},
        {"--bits 17 " + in + " " + Temp("x.png"), 2},
        {"--frobnicate " + in + " " + Temp("x.png"), 2},
        {in, 2},
        {in + " " + Temp("x.unknown"), 2},  // no format: refused, no abort
        {Temp("missing.png") + " " + Temp("x.png"), 1},
        {in + " " + Temp("no-such-folder/x.png"), 1},
    };
    for (const Case& c : cases) {
        int status = -1;
        const std::string text = RunTool(c.args, &status);
        EXPECT_EQ(status, c.status) << c.args << ": " << text;
    }
    // Too small for the measuring border.
    const std::string tiny = Temp("tiny.png");
    ASSERT_TRUE(cv::imwrite(tiny, cv::Mat(10, 40, CV_8UC3, cv::Scalar(1, 2, 3))));
    int status = -1;
    RunTool(tiny + " " + Temp("x.png"), &status);
    EXPECT_EQ(status, 1);
}

}  // namespace test_qvdemosaic
