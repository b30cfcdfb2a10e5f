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
// the output is written as 16 bits. Exit status 0 on success, 1 on a usage error, 2 when a file
// cannot be read or written.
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

namespace {

constexpr const char* kMethodNames[4] = {"bilinear", "gradient-based", "edge-directed", "AHD"};
constexpr int kBorder = 8;

void usage()
{
    std::fputs("usage: qvdemosaic [-m METHOD] [-p RGGB|GRBG|GBRG|BGGR] [--bits N] INPUT OUTPUT\n"
               "  -m METHOD  0 bilinear (default), 1 gradient-based, 2 edge-directed, 3 AHD\n"
               "  -p PATTERN the Bayer pattern, first row then second row (default RGGB)\n"
               "  --bits N   sample depth of the mosaic, 9 to 16 (16-bit pictures: default 16)\n",
               stderr);
}

bool parseInt(const char* text, int lo, int hi, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || *end || end == text || v < lo || v > hi)
        return false;
    out = int(v);
    return true;
}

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
    auto once = [&] {
        if constexpr (sizeof(T) == 1)
            DemosaicMethod8(method, &work, pattern, channels, w, h, raw.data(), out.data(), bits, 3, true, true);
        else
            DemosaicMethod16(method, &work, pattern, channels, w, h, raw.data(), out.data(), bits, 3, true, true);
    };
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
    if (!cv::imwrite(output, result)) {
        std::fprintf(stderr, "qvdemosaic: cannot write %s\n", output.c_str());
        return 2;
    }
    std::printf("method %d (%s)\npattern %s\nsize %dx%d, %d bits\ntime %.3f ms per frame (median of %d, one thread)\n"
                "psnr %.2f dB (less an %d-pixel border)\n",
                method, kMethodNames[method], qvdemosaic::PatternName(pattern), w, h, bits, ms, runs, psnr, kBorder);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int method = 0, pattern = 1, bits = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (a == "-m") {
            if (!hasValue || !parseInt(argv[++i], 0, 3, method)) {
                std::fputs("qvdemosaic: the method must be 0, 1, 2 or 3\n", stderr);
                return 1;
            }
        } else if (a == "-p") {
            pattern = hasValue ? qvdemosaic::PatternIndex(argv[++i]) : -1;
            if (pattern < 0) {
                std::fputs("qvdemosaic: the pattern must be RGGB, GRBG, GBRG or BGGR\n", stderr);
                return 1;
            }
        } else if (a == "--bits") {
            if (!hasValue || !parseInt(argv[++i], 9, 16, bits)) {
                std::fputs("qvdemosaic: --bits must be 9 to 16\n", stderr);
                return 1;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "qvdemosaic: unknown option %s\n", a.c_str());
            usage();
            return 1;
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) {
        usage();
        return 1;
    }
    // The kernels take their vector paths from the processor's features, as at library start.
    UseProcessorKernelPaths();

    cv::Mat picture = cv::imread(files[0], cv::IMREAD_ANYDEPTH | cv::IMREAD_COLOR);
    if (picture.empty()) {
        std::fprintf(stderr, "qvdemosaic: cannot read %s\n", files[0].c_str());
        return 2;
    }
    if (picture.cols < 2 * kBorder + 1 || picture.rows < 2 * kBorder + 1) {
        std::fprintf(stderr, "qvdemosaic: %s is smaller than %dx%d\n", files[0].c_str(), 2 * kBorder + 1,
                     2 * kBorder + 1);
        return 2;
    }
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
    else {
        std::fprintf(stderr, "qvdemosaic: %s has neither 8- nor 16-bit samples\n", files[0].c_str());
        return 2;
    }
    return run<uint16_t>(wide, method, pattern, bits, files[1]);
}
