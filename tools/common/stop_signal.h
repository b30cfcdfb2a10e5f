// Ctrl-C (SIGINT) and SIGTERM as a request to stop: the signals are blocked in every thread and
// taken by one thread of their own, so no thread of the camera library is interrupted in a
// system call, and the program finishes what it is doing in its own time. A second signal ends
// the program at once (status 128 + the signal's number).
//
// Construct it first in main(), before the camera library starts threads: threads inherit the
// blocked signals of the thread that starts them.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace qvtool {

class StopSignal {
public:
    explicit StopSignal(std::function<void()> onStop = {}) : onStop_(std::move(onStop))
    {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGUSR1);  // this object's own wake-up at its end
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        thread_ = std::thread([this] { run(); });
    }
    ~StopSignal()
    {
        ending_ = true;
        pthread_kill(thread_.native_handle(), SIGUSR1);
        thread_.join();
    }
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    bool requested() const { return signal_.load() != 0; }
    // The signal that asked to stop, 0 if none.
    int signal() const { return signal_.load(); }

private:
    void run()
    {
        for (;;) {
            int sig = 0;
            if (sigwait(&set_, &sig) != 0)
                continue;
            if (ending_)
                return;
            if (sig == SIGUSR1)
                continue;
            if (signal_.load())
                _exit(128 + sig);  // asked twice: stop now
            signal_ = sig;
            if (onStop_)
                onStop_();
        }
    }

    sigset_t set_;
    std::function<void()> onStop_;
    std::atomic<int> signal_{0};
    std::atomic<bool> ending_{false};
    std::thread thread_;
};

}  // namespace qvtool
