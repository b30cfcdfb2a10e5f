// qvfuse: runs saved frames through the depth-fusion engine, as the live worker does with the
// camera stream: the first file starts the run, every further file is equalised, aligned to
// the picture fused so far (to a fraction of a pixel) and fused in the order given, and the
// fused picture is written in the first file's coordinates.
//
//   qvfuse [-m MODE] -o OUTPUT INPUT1 INPUT2 ...
//
// MODE: 0 pyramid maximum (default, what the application uses), 1 guided pyramid, 2 stack.
// Files are read and written with OpenCV's image codecs (png, jpg, tif, bmp, ...); every input
// is read as an 8-bit colour picture. Every input and the output are checked before the fusion
// starts. A file of another size than the run so far starts the fusion again from it (with a
// note on the error output). Exit status 0 on success, 1 on a failure (a file that cannot be
// read or written, the fusion), 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imagepro/edfengine.h"
#include "tools/common/cli.h"
#include "tools/common/image_files.h"

namespace {

const char kHelp[] =
    "usage: qvfuse [-m MODE] -o OUTPUT INPUT1 [INPUT2 ...]\n"
    "Fuses a focus stack of picture files, in the order given, into one sharp picture in the\n"
    "first file's coordinates.\n"
    "\n"
    "  -m, --mode MODE      0 pyramid maximum (default), 1 guided pyramid, 2 stack\n"
    "  -o, --output OUTPUT  the fused picture; the extension names its format (png, jpg, tif,\n"
    "                       bmp, ppm, ...)\n"
    "  -h, --help           this text\n"
    "  --version            the program's version\n"
    "\n"
    "On a terminal, standard error shows which file is being fused.\n"
    "Exit status: 0 written, 1 a file could not be read or written or the fusion failed,\n"
    "2 usage error.\n";

// Reads a file as an 8-bit RGB picture (the engine's channel order); empty on failure.
cv::Mat readRgb(const std::string& path)
{
    cv::Mat bgr = qvtool::ReadPicture(path, cv::IMREAD_COLOR);
    if (bgr.empty())
        return bgr;
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

}  // namespace

int main(int argc, char** argv)
{
    qvtool::Cli cli("qvfuse", kHelp);
    qvtool::QuietOpenCv();
    int mode = imagepro::EdfPyramidMax;
    std::string output;
    std::vector<std::string> inputs;
    qvtool::Args args(cli, argc, argv);
    while (args.next()) {
        if (args.option("-m", "--mode"))
            mode = static_cast<int>(args.number(0, 2));
        else if (args.option("-o", "--output"))
            output = args.value();
        else if (args.operand())
            inputs.push_back(args.text());
        else
            args.unknown();
    }
    if (output.empty())
        cli.usageError("no output file (-o OUTPUT)");
    if (inputs.empty())
        cli.usageError("no input file");
    qvtool::CheckOutputPicture(cli, output);
    for (const std::string& in : inputs) {
        const std::string why = qvtool::CheckInputPicture(in);
        if (!why.empty())
            cli.fail("cannot read '%s': %s", in.c_str(), why.c_str());
    }

    qvtool::Progress progress;
    try {
        imagepro::CEdfEngine engine(mode);
        cv::Mat fused;
        cv::Size size;
        for (size_t i = 0; i < inputs.size(); ++i) {
            progress.show("fusing %zu of %zu: %s", i + 1, inputs.size(), inputs[i].c_str());
            cv::Mat frame = readRgb(inputs[i]);
            if (frame.empty())
                cli.fail("cannot read '%s': the picture could not be decoded", inputs[i].c_str());
            if (i == 0) {
                engine.reset(frame);
                fused = frame;
                size = frame.size();
                continue;
            }
            if (frame.size() != size) {
                cli.warn("'%s' is %dx%d, the run so far %dx%d: the fusion starts again from it", inputs[i].c_str(),
                         frame.cols, frame.rows, size.width, size.height);
                size = frame.size();
            }
            cv::Mat out;
            engine.process(frame, out);
            fused = out;
        }
        progress.show("writing %s", output.c_str());
        cv::Mat bgr;
        cv::cvtColor(fused, bgr, cv::COLOR_RGB2BGR);
        const std::string why = qvtool::WritePicture(output, bgr);
        if (!why.empty())
            cli.fail("cannot write '%s': %s", output.c_str(), why.c_str());
    } catch (const cv::Exception& e) {
        cli.fail("the fusion failed: %s", e.err.c_str());
    } catch (const std::exception& e) {
        cli.fail("the fusion failed: %s", e.what());
    }
    progress.done();
    return cli.finish();
}
