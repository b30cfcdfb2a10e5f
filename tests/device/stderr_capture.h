// Captures what the library writes to its debugger output (stderr) while the object lives.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Captures the debugger-output lines (stderr) written while it lives; the library writes them
// only when QUENDELVIS_DEBUG_OUTPUT=1, which it sets for that time.
class StderrCapture {
public:
    StderrCapture()
    {
        setenv("QUENDELVIS_DEBUG_OUTPUT", "1", 1);
        std::fflush(stderr);
        path_ = std::string(std::getenv("QV_TEST_TMP") ? std::getenv("QV_TEST_TMP") : "/tmp") + "/stderr.txt";
        saved_ = dup(2);
        int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        dup2(fd, 2);
        ::close(fd);
    }
    std::string text()
    {
        std::fflush(stderr);
        dup2(saved_, 2);
        unsetenv("QUENDELVIS_DEBUG_OUTPUT");
        std::string out;
        if (FILE* f = std::fopen(path_.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
                out.append(buf, n);
            std::fclose(f);
        }
        return out;
    }
    ~StderrCapture()
    {
        dup2(saved_, 2);
        ::close(saved_);
        unsetenv("QUENDELVIS_DEBUG_OUTPUT");
    }

private:
    std::string path_;
    int saved_;
};
