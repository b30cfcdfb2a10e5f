// qvfuse: runs saved frames through the depth-fusion engine, as the live worker does with the
// camera stream: the first file starts the run, every further file is equalised, aligned to
// the picture fused so far (to a fraction of a pixel) and fused in the order given, and the
// fused picture is written in the first file's coordinates.
//
//   qvfuse [-m MODE] -o OUTPUT INPUT1 INPUT2 ...
//
// MODE: 0 pyramid maximum (default, what the application uses), 1 guided pyramid, 2 stack.
// Files are read and written with OpenCV's image codecs (png, jpg, tif, bmp, ...); every input
// is read as an 8-bit colour picture. A file of another size than the run so far starts the
// fusion again from it (with a note on the error output). Exit status 0 on success, 1 on a usage
// error, 2 when a file cannot be read or written, 3 when the fusion fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imagepro/edfengine.h"

namespace {

void usage()
{
    std::fputs("usage: qvfuse [-m MODE] -o OUTPUT INPUT1 [INPUT2 ...]\n"
               "  -m MODE    0 pyramid maximum (default), 1 guided pyramid, 2 stack\n"
               "  -o OUTPUT  the fused picture (format from the file name's extension)\n",
               stderr);
}

bool parseMode(const char* text, int& mode)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || *end || end == text || v < 0 || v > 2)
        return false;
    mode = int(v);
    return true;
}

// Reads a file as an 8-bit RGB picture (the engine's channel order); empty on failure.
cv::Mat readRgb(const std::string& path)
{
    cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
    if (bgr.empty())
        return bgr;
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

}  // namespace

int main(int argc, char** argv)
{
    int mode = imagepro::EdfPyramidMax;
    std::string output;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (a == "-m" || a == "--mode") {
            if (i + 1 >= argc || !parseMode(argv[i + 1], mode)) {
                std::fputs("qvfuse: the mode must be 0, 1 or 2\n", stderr);
                return 1;
            }
            ++i;
        } else if (a == "-o" || a == "--output") {
            if (i + 1 >= argc) {
                usage();
                return 1;
            }
            output = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "qvfuse: unknown option %s\n", a.c_str());
            usage();
            return 1;
        } else {
            inputs.push_back(a);
        }
    }
    if (output.empty() || inputs.empty()) {
        usage();
        return 1;
    }

    try {
        imagepro::CEdfEngine engine(mode);
        cv::Mat fused;
        cv::Size size;
        for (size_t i = 0; i < inputs.size(); ++i) {
            cv::Mat frame = readRgb(inputs[i]);
            if (frame.empty()) {
                std::fprintf(stderr, "qvfuse: cannot read %s as an image\n", inputs[i].c_str());
                return 2;
            }
            if (i == 0) {
                engine.reset(frame);
                fused = frame;
                size = frame.size();
                continue;
            }
            if (frame.size() != size) {
                std::fprintf(stderr, "qvfuse: %s is %dx%d, the run so far %dx%d: the fusion starts again from it\n",
                             inputs[i].c_str(), frame.cols, frame.rows, size.width, size.height);
                size = frame.size();
            }
            cv::Mat out;
            engine.process(frame, out);
            fused = out;
        }
        cv::Mat bgr;
        cv::cvtColor(fused, bgr, cv::COLOR_RGB2BGR);
        bool written = false;
        try {
            written = cv::imwrite(output, bgr);
        } catch (const cv::Exception&) {
            written = false;
        }
        if (!written) {
            std::fprintf(stderr, "qvfuse: cannot write %s\n", output.c_str());
            return 2;
        }
    } catch (const cv::Exception& e) {
        std::fprintf(stderr, "qvfuse: the fusion failed: %s\n", e.what());
        return 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qvfuse: the fusion failed: %s\n", e.what());
        return 3;
    }
    return 0;
}
