// The FFT correlation of live stitching against OpenCV's TM_CCOEFF_NORMED: sizes that fill the
// transform or leave most of it empty, a template as large as the window, flat templates and
// flat window places, in the plain and the AVX2 form of the passes.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "imagepro/livestitch/nccmatch.h"
#include "tests/livestitch/scene.h"

using imagepro::NccMatcher;
namespace fft = imagepro::nccfft;

namespace {

cv::Mat greyScene()
{
    static const cv::Mat grey = [] {
        cv::Mat g;
        cv::cvtColor(stitchtest::makeScene(800, 700, 17), g, cv::COLOR_RGB2GRAY);
        g.convertTo(g, CV_32F);
        return g;
    }();
    return grey;
}

struct Form {
    const char* name;
    fft::Passes passes;
};

std::vector<Form> forms()
{
    std::vector<Form> out{{"generic", {&fft::generic::columns, &fft::generic::rows, &fft::generic::crossSpectrum,
                                       &fft::generic::normaliseRow}}};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        out.push_back({"avx2", {&fft::avx2::columns, &fft::avx2::rows, &fft::avx2::crossSpectrum,
                                &fft::avx2::normaliseRow}});
    return out;
}

}  // namespace

TEST(NccMatch, AgreesWithOpenCvOnEverySize)
{
    const cv::Mat scene = greyScene();
    struct Case {
        const char* name;
        cv::Rect window;
        cv::Rect templ;
    } cases[] = {
        // The two sizes registration uses at 1280 x 960.
        {"score window", {100, 80, 340, 340}, {120, 100, 300, 300}},
        {"template search", {50, 60, 510, 510}, {300, 250, 170, 170}},
        // Odd sizes, a wide window, the smallest transform, a template as large as the window,
        // and a template from elsewhere (no true match).
        {"odd sizes", {10, 20, 97, 61}, {40, 41, 23, 17}},
        {"wide", {0, 0, 500, 90}, {200, 30, 60, 40}},
        {"tiny", {5, 5, 8, 8}, {6, 7, 3, 2}},
        {"template equals window", {30, 30, 64, 48}, {30, 30, 64, 48}},
        {"elsewhere", {0, 0, 200, 200}, {500, 400, 80, 60}},
    };
    for (const Form& form : forms()) {
        NccMatcher matcher(&form.passes);
        for (const Case& c : cases) {
            const cv::Mat window = scene(c.window);
            const cv::Mat templ = scene(c.templ);
            cv::Mat expected;
            cv::matchTemplate(window, templ, expected, cv::TM_CCOEFF_NORMED);
            cv::Mat result;
            matcher.match(window, templ, result);
            ASSERT_EQ(result.size(), expected.size()) << form.name << ", " << c.name;
            ASSERT_EQ(result.type(), CV_32FC1);
            EXPECT_LT(cv::norm(result, expected, cv::NORM_INF), 2e-5) << form.name << ", " << c.name;
            cv::Point at, expectedAt;
            cv::minMaxLoc(result, nullptr, nullptr, nullptr, &at);
            cv::minMaxLoc(expected, nullptr, nullptr, nullptr, &expectedAt);
            EXPECT_EQ(at, expectedAt) << form.name << ", " << c.name;
        }
    }
}

TEST(NccMatch, FlatPicturesFollowOpenCvsRules)
{
    const cv::Mat scene = greyScene();
    for (const Form& form : forms()) {
        NccMatcher matcher(&form.passes);
        // A flat template matches everywhere with 1.
        cv::Mat result;
        matcher.match(scene(cv::Rect(0, 0, 120, 100)), cv::Mat(20, 30, CV_32F, cv::Scalar(77)), result);
        EXPECT_EQ(cv::countNonZero(result != 1.0f), 0) << form.name;

        // A window with a flat part: the places inside it give 0, the others agree with OpenCV.
        cv::Mat window = scene(cv::Rect(200, 200, 160, 120)).clone();
        window(cv::Rect(0, 0, 80, 120)).setTo(128);
        const cv::Mat templ = scene(cv::Rect(290, 230, 40, 30));
        cv::Mat expected;
        cv::matchTemplate(window, templ, expected, cv::TM_CCOEFF_NORMED);
        matcher.match(window, templ, result);
        EXPECT_EQ(cv::countNonZero(result(cv::Rect(0, 0, 40, 90))), 0) << form.name;
        EXPECT_LT(cv::norm(result, expected, cv::NORM_INF), 2e-5) << form.name;
    }
}
