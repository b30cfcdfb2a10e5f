// Small file helpers shared by the start-up and logging tests.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace logtest {

// The test's own temporary folder (set by tests/run-isolated.sh).
inline std::string tmpDir()
{
    const char* t = std::getenv("QV_TEST_TMP");
    return t ? t : "/tmp";
}

inline std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l))
        out.push_back(l);
    return out;
}

// The text of each log line after its "[time][thread]" prefix.
inline std::vector<std::string> bodies(const std::string& text)
{
    std::vector<std::string> out;
    for (const std::string& l : lines(text)) {
        size_t p = l.find(']');
        p = l.find(']', p + 1);
        out.push_back(p == std::string::npos ? l : l.substr(p + 1));
    }
    return out;
}

}  // namespace logtest
