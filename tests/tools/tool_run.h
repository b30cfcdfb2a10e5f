// Runs a program of build/bin as a user would, with its standard output and error kept apart.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tooltest {

inline std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Result {
    int status = -1;  // exit status, or -1 when the program did not exit
    std::string out, err;
};

// Runs `tool` with `args` (shell words) in the test's own folder, with `env` (shell
// assignments) in front. The leak checker of sanitizer builds cannot scan a library loaded with
// dlopen at exit, so it is off.
inline Result Run(const std::string& tool, const std::string& args, const std::string& env = "")
{
    const std::string dir = Env("QV_TEST_TMP");
    const std::string out = dir + "/" + tool + ".out", err = dir + "/" + tool + ".err";
    const std::string command = "cd '" + dir + "' && " + env + " ASAN_OPTIONS=detect_leaks=0 '" + Env("QV_BIN_DIR") +
                                "/" + tool + "' " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
    const int raw = std::system(command.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
}

}  // namespace tooltest
