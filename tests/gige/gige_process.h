// A qvgigecam process on loopback for tests that reach GigE cameras through libquendelvis.so or
// the tools: started with a name of its own, its output going nowhere (a camera left behind
// never holds the test's output open), killed by its id when the test ends, and found once
// GigE is enabled and the camera is listed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/exports/library.h"

extern char** environ;

namespace qvtest {

class GigeCameraProcess {
public:
    explicit GigeCameraProcess(const std::vector<std::string>& extra, const std::string& prefix = "cam")
    {
        const char* bin = std::getenv("QV_BIN_DIR");
        name = prefix + std::to_string(getpid()) + "-" + std::to_string(++count_);
        std::vector<std::string> args = {std::string(bin ? bin : ".") + "/qvgigecam", "--name", name,
                                         "--exit-with-parent"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~GigeCameraProcess() { stop(); }
    GigeCameraProcess(const GigeCameraProcess&) = delete;
    GigeCameraProcess& operator=(const GigeCameraProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Sends the signal and waits for the process to end.
    void kill(int signal)
    {
        if (pid_ > 0) {
            ::kill(pid_, signal);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    void stop() { kill(SIGTERM); }
    std::u16string id() const { return u"~" + std::u16string(name.begin(), name.end()); }

    // Enables GigE in this program's library (once per program) and waits until the camera is
    // listed.
    bool listed(DeviceV2* record = nullptr) const
    {
        static const HRESULT enabled = QV_FN(DllGigeEnable)(nullptr, nullptr);
        if (FAILED(enabled))
            return false;
        std::vector<DeviceV2> records(QUENDELVIS_MAX);
        for (int i = 0; i < 500; ++i) {
            const unsigned n = QV_FN(Quendelvis_EnumV2)(records.data());
            for (unsigned k = 0; k < n; ++k)
                if (std::u16string(records[k].id) == id()) {
                    if (record)
                        *record = records[k];
                    return true;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string name;

private:
    pid_t pid_ = -1;
    static inline int count_ = 0;
};

}  // namespace qvtest
