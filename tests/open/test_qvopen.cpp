// qvopen opens a camera through the library (loaded by name) and prints its model, resolutions
// and what it tells about itself with units; two virtual AsterA cameras answer from the model
// table and the virtual device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string RunQvopen(const std::string& args, int* status = nullptr, const std::string& cameras = "AsterA,AsterA")
{
    const char* bin = std::getenv("QV_BIN_DIR");
    if (!bin)
        return "no QV_BIN_DIR";
    const std::string command = "QUENDELVIS_VIRTUAL=" + cameras + " ASAN_OPTIONS=detect_leaks=0 " + std::string(bin) +
                                "/qvopen " + args + " 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return "cannot run qvopen";
    std::string text;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, out))
        text.append(buffer, n);
    const int rc = pclose(out);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return text;
}

TEST(Qvopen, EachVirtualCameraAnswers)
{
    for (const char* id : {"'\\\\?\\usb#vid_0547&pid_1170#virtual0'", "'\\\\?\\usb#vid_0547&pid_1170#virtual1'"}) {
        int status = -1;
        const std::string out = RunQvopen(id, &status);
        EXPECT_EQ(status, 0) << out;
        for (const char* line : {"model: AsterA \"LumetraX1\"", "resolutions: 1\n", "  0: 720 x 540\n",
                                 "exposure range: 30 .. 15000000 us, default 1000 us\n",
                                 "gain range: 100 .. 5000 %, default 100 %\n", "exposure time: 1000 us\n",
                                 "temperature: 33.5 \u00b0C\n"})
            EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
}

// Every model with a camera class opens and lists its resolutions as the model table gives them.
TEST(Qvopen, EachModelListsItsResolutions)
{
    struct Row {
        const char* code;
        const char* name;
        std::vector<const char*> resolutions;
    };
    const Row rows[] = {
        {"AsterB", "LumetraX2", {"2048 x 1536", "1920 x 1080"}},
        {"AsterC", "LumetraX3", {"4000 x 3000", "2048 x 1080"}},
        {"BoreaA", "LumetraX4", {"1920 x 1080"}},
        {"BoreaB", "LumetraX2", {"2048 x 1536", "1920 x 1080"}},
        {"BoreaC", "LumetraX7", {"2448 x 2048", "1216 x 1024"}},
        {"BoreaCV2", "LumetraX7", {"2448 x 2048", "1224 x 1024"}},
        {"BoreaD", "LumetraX8", {"4096 x 2160", "2048 x 1080"}},
        {"BoreaE", "LumetraX3", {"4000 x 3000", "2048 x 1080"}},
        {"BoreaF", "LumetraX5", {"5440 x 3648", "2736 x 1824", "1824 x 1216"}},
    };
    for (const Row& r : rows) {
        int status = -1;
        const std::string out = RunQvopen("", &status, r.code);
        EXPECT_EQ(status, 0) << out;
        std::vector<std::string> lines = {std::string("model: ") + r.code + " \"" + r.name + "\"",
                                          "resolutions: " + std::to_string(r.resolutions.size()) + "\n"};
        for (size_t i = 0; i < r.resolutions.size(); ++i)
            lines.push_back("  " + std::to_string(i) + ": " + r.resolutions[i] + "\n");
        for (const std::string& line : lines)
            EXPECT_NE(out.find(line), std::string::npos) << r.code << ": " << line << "\n" << out;
    }
}

// A camera is chosen by its index in qvlist's order, its identifier or its model code; what the
// model lacks reads "not available on this model", never a result code.
TEST(Qvopen, ChoosesTheCameraAsQvlistNamesIt)
{
    struct Case {
        const char* selector;
        const char* model;  // empty: no camera, exit status 1 and no output
    };
    const Case cases[] = {
        {"", "AsterA"},           {"0", "AsterA"}, {"1", "AsterB"}, {"AsterB", "AsterB"},
        {"'0-4008'", "AsterB"},   {"2", ""},       {"0-ffff", ""},  {"ElvanB", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        int status = -1;
        const std::string out = RunQvopen(c.selector, &status, "AsterA:kd,AsterB:kd");
        if (*c.model) {
            EXPECT_EQ(status, 0) << out;
            EXPECT_NE(out.find(std::string("model: ") + c.model + " "), std::string::npos) << out;
        } else {
            EXPECT_EQ(status, 1) << out;
            EXPECT_EQ(out, "");
        }
    }
    const std::string out = RunQvopen("AsterB", nullptr, "AsterB");
    EXPECT_NE(out.find("temperature: not available on this model\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("0x", out.find("flags 0x") + 8), std::string::npos) << "a result code in: " << out;
}

}  // namespace
