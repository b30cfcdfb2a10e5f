// A disk that fills up at a given size, for the recording tests: while the object lives, writes
// to regular files beyond the size fail (the process's file-size limit, its signal ignored).
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace qntest {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldSignal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit old_ {};
    void (*oldSignal_)(int) = nullptr;
    bool ok_ = false;
};

}  // namespace qntest
