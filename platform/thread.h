// Threads in the shape the library's code expects: created running or "suspended" (held at a
// gate until resumed, so several threads of one camera start together), joined without a time
// limit, with kernel thread ids and the Windows priority levels.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>

namespace platform {

// Kernel id of the calling thread (what the log lines show).
uint32_t currentThreadId();

// Windows thread priority levels.
constexpr int kPriorityIdle = -15;
constexpr int kPriorityLowest = -2;
constexpr int kPriorityBelowNormal = -1;
constexpr int kPriorityNormal = 0;
constexpr int kPriorityAboveNormal = 1;
constexpr int kPriorityHighest = 2;
constexpr int kPriorityTimeCritical = 15;

// Applies a Windows priority level to a thread given by its kernel id (0: the calling thread).
// Idle maps to the idle scheduling class, the others to nice values; raising a priority may be
// refused without privileges, which is not an error for the caller. Returns false when refused.
bool setThreadPriority(uint32_t threadId, int level);

class Thread {
public:
    Thread() = default;
    ~Thread();  // joins (a suspended thread that was never resumed ends without running)
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Creates the thread. Suspended: the function runs only after resume(). Returns false when
    // the thread could not be created or one is still attached.
    bool start(std::function<void()> fn, bool suspended = false);
    void resume();
    // Waits without a time limit for the function to return. Nothing to do when not started.
    void join();
    bool joinable() const { return state_ != nullptr; }
    // Kernel id of the thread (0 when not started); known once start() returns.
    uint32_t id() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Resumes several suspended threads together.
void resumeAll(std::initializer_list<Thread*> threads);

}  // namespace platform

inline uint32_t GetCurrentThreadId() { return platform::currentThreadId(); }
