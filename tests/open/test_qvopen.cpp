// qvopen opens a camera by identifier through the library (loaded by name) and prints its model,
// resolutions and the result of each step; two virtual AsterA cameras answer from the model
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
        for (const char* line : {"open: ok\n", "model: AsterA \"LumetraX1\"", "resolutions: 1\n",
                                 "  0: 720 x 540 (0x00000000)\n",
                                 "exposure range: 30 .. 15000000, default 1000 (0x00000000)\n",
                                 "gain range: 100 .. 5000, default 100 (0x00000000)\n",
                                 "exposure time: 1000 (0x00000000)\n",
                                 "temperature: 335 (0x00000000)\n", "close: ok\n"})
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
        std::vector<std::string> lines = {"open: ok\n", std::string("model: ") + r.code + " \"" + r.name + "\"",
                                          "resolutions: " + std::to_string(r.resolutions.size()) + "\n", "close: ok\n"};
        for (size_t i = 0; i < r.resolutions.size(); ++i)
            lines.push_back("  " + std::to_string(i) + ": " + r.resolutions[i] + " (0x00000000)\n");
        for (const std::string& line : lines)
            EXPECT_NE(out.find(line), std::string::npos) << r.code << ": " << line << "\n" << out;
    }
}

TEST(Qvopen, UnknownIdentifierFails)
{
    int status = -1;
    EXPECT_EQ(RunQvopen("0-ffff", &status), "open: failed\n");
    EXPECT_EQ(status, 2);
}

}  // namespace
