// qvslide: writes the slide picture of the virtual cameras as a PNG file.
// Usage: qvslide [-s WIDTHxHEIGHT] [--seed N] OUTPUT.png
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/common/cli.h"
#include "virtual/virtual_slide.h"

namespace {

// The ranges and defaults quoted here are repeated by hand in ParseSize and main, so a change to
// either has to be made in both places.
const char kHelp[] =
    "usage: qvslide [-s WIDTHxHEIGHT] [--seed N] OUTPUT.png\n"
    "Draws the slide picture the virtual cameras can show and writes it as a PNG file.\n"
    "\n"
    "  -s WIDTHxHEIGHT  the picture's size, 16 to 16384 each (default 2048x1536)\n"
    "  --seed N         the slide's seed, 0 to 4294967295 (default 1)\n"
    "  -h, --help       this text\n"
    "  --version        the program's version\n"
    "\n"
    "OUTPUT must end in .png. On a terminal, standard error shows the step being done.\n"
    "Exit status: 0 written, 1 the file could not be written, 2 usage error.\n";

// "WIDTHxHEIGHT", each a whole number from 16 to 16384.
bool ParseSize(const std::string& text, unsigned& width, unsigned& height)
{
    // Only a lower-case x separates the numbers: "800x600" splits into "800" and "600", while
    // "800X600" has no separator and is refused.
    const size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    long w = 0, h = 0;
    // Both halves go into locals first, so a bad second number leaves the caller's width and
    // height as they were.
    if (!qvtool::ParseLong(text.substr(0, x).c_str(), 16, 16384, w) ||
        !qvtool::ParseLong(text.substr(x + 1).c_str(), 16, 16384, h))
        return false;
    width = static_cast<unsigned>(w);
    height = static_cast<unsigned>(h);
    return true;
}

bool EndsWithPng(const std::string& path)
{
    // Without this check, size() - 4 would wrap round for a shorter path and substr would throw.
    if (path.size() < 4)
        return false;
    std::string ext = path.substr(path.size() - 4);
    // The inner cast matters because std::tolower is undefined for negative values, which a plain
    // char holds for non-ASCII bytes where it is signed.
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png";
}

}  // namespace

int main(int argc, char** argv)
{
    qvtool::Cli cli("qvslide", kHelp);
    unsigned width = 2048, height = 1536, seed = 1;
    const char* output = nullptr;
    qvtool::Args args(cli, argc, argv);
    while (args.next()) {
        if (args.option("-s")) {
            const char* v = args.value();
            if (!ParseSize(v, width, height))
                cli.usageError("-s: '%s' is not WIDTHxHEIGHT with each from 16 to 16384", v);
        } else if (args.option(nullptr, "--seed")) {
            seed = static_cast<unsigned>(args.number(0, 4294967295L));
        } else if (args.operand() && !output) {
            output = args.text();
        } else {
            // A second operand also ends up here, since output is already set.
            args.unknown();
        }
    }
    if (!output)
        cli.usageError("no output file");
    if (!EndsWithPng(output))
        cli.usageError("'%s': qvslide writes PNG only; name the file *.png", output);
    // Tested before the drawing, which can run to 16384 x 16384, about 268 million pixels.
    const std::string unwritable = qvtool::CheckOutputPath(output);
    if (!unwritable.empty())
        cli.fail("cannot write '%s': %s", output, unwritable.c_str());

    qvtool::Progress progress;
    progress.show("drawing the slide, %u x %u", width, height);
    const auto picture = qv::virt::MakeSlidePicture(width, height, seed);
    progress.show("writing %s", output);
    // Cleared so that a value left by an earlier call is not reported; if it is still 0 after a
    // failure, the message blames the encoding.
    errno = 0;
    if (!qv::virt::WriteRgbPng(output, picture.data(), width, height)) {
        const int error = errno;
        cli.fail("cannot write '%s': %s", output, error ? std::strerror(error) : "the PNG could not be encoded");
    }
    progress.done();
    return cli.finish();
}
