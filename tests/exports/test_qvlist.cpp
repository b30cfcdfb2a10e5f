// qvlist lists the cameras of the library it loads, one line each (display name and identifier
// as UTF-8, and the model code), and says so when there is none.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string RunQvlist(const char* virtualCameras)
{
    const char* bin = std::getenv("QV_BIN_DIR");
    if (!bin)
        return "no QV_BIN_DIR";
    // In sanitizer builds the leak checker cannot scan the thread-local blocks of a library
    // loaded with dlopen at exit (it stops the program); qvlist itself holds nothing to leak.
    std::string command = "ASAN_OPTIONS=detect_leaks=0 " + std::string(bin) + "/qvlist 2>/dev/null";
    if (virtualCameras)
        command = "QUENDELVIS_VIRTUAL=" + std::string(virtualCameras) + " " + command;
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return "cannot run qvlist";
    std::string text;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, out))
        text.append(buffer, n);
    if (pclose(out) != 0)
        text += "(failed)";
    return text;
}

TEST(Qvlist, ReportsNoCameras)
{
    EXPECT_EQ(RunQvlist(nullptr), "0 cameras\n");
}

TEST(Qvlist, ListsEachCamera)
{
    EXPECT_EQ(RunQvlist("AsterB:kd,AsterA:kd,AsterA:kd"),
              "3 cameras\n"
              "0: LumetraX1 #1\t0-1170\tAsterA\n"
              "1: LumetraX1 #2\t1-1170\tAsterA\n"
              "2: LumetraX2\t0-4008\tAsterB\n");
    EXPECT_EQ(RunQvlist("AsterB:kd"), "1 camera\n0: LumetraX2\t0-4008\tAsterB\n");
}

}  // namespace
