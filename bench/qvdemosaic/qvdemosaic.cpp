// qvdemosaic: mosaics a full-colour picture with a Bayer pattern, demosaics it with the camera
// library's kernel of a demosaic method and writes the result; prints the method, the time per
// frame (median of several runs on one thread, the vector paths on as the library runs them)
// and the PSNR against the input over the picture less an 8-pixel border.
//
//   qvdemosaic [-m METHOD] [-p RGGB|GRBG|GBRG|BGGR] [--bits N] INPUT OUTPUT
//
// METHOD: 0 bilinear (default), 1 gradient-based, 2 edge-directed, 3 AHD. The pattern names the
// first row's two samples, then the second row's (default RGGB). Files are read and written with
// OpenCV's image codecs. An 8-bit picture runs the 8-bit kernels; a 16-bit one (or --bits above
// 8) runs the 16-bit kernels on samples scaled to N bits (default 16 for 16-bit pictures), and
// the output is written as 16 bits. The input and the output are checked before the work. Exit
// status 0 on success, 1 when a file cannot be read or written, 2 on a usage error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "sdk/kernels/demosaic_methods.h"
#include "sdk/kernels/simd_path.h"
#include "bench/qvdemosaic/demosaic_quality.h"
#include "tools/common/cli.h"
#include "tools/common/image_files.h"

namespace {

constexpr const char* kMethodNames[4] = {"bilinear", "gradient-based", "edge-directed", "AHD"};
constexpr int kBorder = 8;

const char kHelp[] =
    "usage: qvdemosaic [-m METHOD] [-p RGGB|GRBG|GBRG|BGGR] [--bits N] INPUT OUTPUT\n"
    "Mosaics a full-colour picture with a Bayer pattern, demosaics it with the camera library's\n"
    "kernel of a method, writes the result and prints the time per frame and the PSNR.\n"
    "\n"
    "  -m METHOD   0 bilinear (default), 1 gradient-based, 2 edge-directed, 3 AHD\n"
    "  -p PATTERN  the Bayer pattern, first row then second row: RGGB (default), GRBG, GBRG,\n"
    "              BGGR\n"
    "  --bits N    sample depth of the mosaic, 9 to 16 (16-bit pictures: default 16)\n"
    "  -h, --help  this text\n"
    "  --version   the program's version\n"
    "\n"
    "OUTPUT's extension names its format (png, jpg, tif, bmp, ppm, ...).\n"
    "Exit status: 0 done, 1 a file could not be read or written, 2 usage error.\n";

// Runs the kernel `runs` times and returns the median time in milliseconds.
template <typename Fn>
double medianMs(Fn&& fn, int runs)
{
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

template <typename T>
int run(const cv::Mat& picture, int method, int pattern, int bits, const std::string& output)
{
    const int w = picture.cols, h = picture.rows;
    const size_t n = size_t(w) * h;
    std::vector<T> bgr(3 * n);
    for (int y = 0; y < h; ++y)
        std::memcpy(&bgr[3 * size_t(y) * w], picture.ptr<T>(y), 3 * size_t(w) * sizeof(T));
    std::vector<T> raw(n);
    qvdemosaic::Mosaic(bgr.data(), w, h, pattern, raw.data());

    uint8_t channels[4][2][2];
    BuildBayerChannels(true, channels);
    const size_t stride = sizeof(T) == 1 ? DemosaicStride8(w, 3) : DemosaicStride16(w, 3);
    std::vector<T> out(stride * h);
    DemosaicAhdWork work;
    auto once = [&] { Demosaic(method, &work, pattern, channels, w, h, raw.data(), out.data(), bits, 3, true, true); };
    once();  // warm: the work buffers are sized here
    // Several runs, fewer for large frames; the median is the figure.
    const int runs = n > 4'000'000 ? 5 : 11;
    const double ms = medianMs(once, runs);
    const double peak = double((1u << bits) - 1u);
    const double psnr = qvdemosaic::Psnr(bgr.data(), out.data(), w, h, stride, 3, kBorder, peak);

    cv::Mat result(h, w, sizeof(T) == 1 ? CV_8UC3 : CV_16UC3);
    for (int y = 0; y < h; ++y) {
        T* dst = result.ptr<T>(y);
        const T* src = out.data() + stride * y;
        for (size_t i = 0; i < 3 * size_t(w); ++i)
            dst[i] = sizeof(T) == 1 ? src[i] : T(src[i] << (16 - bits));
    }
    const std::string why = qvtool::WritePicture(output, result);
    if (!why.empty()) {
        std::fprintf(stderr, "qvdemosaic: cannot write '%s': %s\n", output.c_str(), why.c_str());
        return qvtool::kExitFailure;
    }
    std::printf("method %d (%s)\npattern %s\nsize %dx%d, %d bits\ntime %.3f ms per frame (median of %d, one thread)\n"
                "psnr %.2f dB (less an %d-pixel border)\n",
                method, kMethodNames[method], qvdemosaic::PatternName(pattern), w, h, bits, ms, runs, psnr, kBorder);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    qvtool::Cli cli("qvdemosaic", kHelp);
    qvtool::QuietOpenCv();
    int method = 0, pattern = 1, bits = 0;
    std::vector<std::string> files;
    qvtool::Args args(cli, argc, argv);
    while (args.next()) {
        if (args.option("-m")) {
            method = static_cast<int>(args.number(0, 3));
        } else if (args.option("-p")) {
            const char* name = args.value();
            pattern = qvdemosaic::PatternIndex(name);
            if (pattern < 0)
                cli.usageError("-p: '%s' is not RGGB, GRBG, GBRG or BGGR", name);
        } else if (args.option(nullptr, "--bits")) {
            bits = static_cast<int>(args.number(9, 16));
        } else if (args.operand()) {
            files.push_back(args.text());
        } else {
            args.unknown();
        }
    }
    if (files.size() < 2)
        cli.usageError(files.empty() ? "no input and output file" : "no output file");
    if (files.size() > 2)
        cli.usageError("unexpected argument '%s'", files[2].c_str());
    qvtool::CheckOutputPicture(cli, files[1]);
    const std::string unreadable = qvtool::CheckInputPicture(files[0]);
    if (!unreadable.empty())
        cli.fail("cannot read '%s': %s", files[0].c_str(), unreadable.c_str());
    // The kernels take their vector paths from the processor's features, as at library start.
    UseProcessorKernelPaths();

    cv::Mat picture = qvtool::ReadPicture(files[0], cv::IMREAD_ANYDEPTH | cv::IMREAD_COLOR);
    if (picture.empty())
        cli.fail("cannot read '%s': the picture could not be decoded", files[0].c_str());
    if (picture.cols < 2 * kBorder + 1 || picture.rows < 2 * kBorder + 1)
        cli.fail("'%s' is smaller than %dx%d", files[0].c_str(), 2 * kBorder + 1, 2 * kBorder + 1);
    if (picture.depth() == CV_8U && bits == 0)
        return run<uint8_t>(picture, method, pattern, 8, files[1]);
    // 16 bits: an 8-bit picture widened, a 16-bit one scaled down to the depth.
    if (bits == 0)
        bits = 16;
    cv::Mat wide;
    if (picture.depth() == CV_8U)
        picture.convertTo(wide, CV_16U, double(1u << (bits - 8)));
    else if (picture.depth() == CV_16U)
        picture.convertTo(wide, CV_16U, 1.0 / double(1u << (16 - bits)));
    else
        cli.fail("'%s' has neither 8- nor 16-bit samples", files[0].c_str());
    return run<uint16_t>(wide, method, pattern, bits, files[1]);
}
