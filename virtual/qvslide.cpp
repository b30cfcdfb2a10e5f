// qvslide: writes the slide picture of the virtual cameras as a PNG file.
// Usage: qvslide [-s WIDTHxHEIGHT] [--seed N] OUTPUT.png
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "virtual/virtual_slide.h"

int main(int argc, char** argv)
{
    unsigned width = 2048, height = 1536, seed = 1;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-s") && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%ux%u", &width, &height) != 2 || width < 16 || height < 16 || width > 16384 ||
                height > 16384) {
                std::fprintf(stderr, "qvslide: size must be WIDTHxHEIGHT, 16 to 16384 each\n");
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) {
            seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (argv[i][0] != '-' && !output) {
            output = argv[i];
        } else {
            std::fprintf(stderr, "usage: qvslide [-s WIDTHxHEIGHT] [--seed N] OUTPUT.png\n");
            return 2;
        }
    }
    if (!output) {
        std::fprintf(stderr, "usage: qvslide [-s WIDTHxHEIGHT] [--seed N] OUTPUT.png\n");
        return 2;
    }
    const auto picture = qv::virt::MakeSlidePicture(width, height, seed);
    if (!qv::virt::WriteRgbPng(output, picture.data(), width, height)) {
        std::fprintf(stderr, "qvslide: cannot write %s\n", output);
        return 1;
    }
    return 0;
}
