/*
 * Runs a function on a std::thread behind a gate and maps Windows priority levels to Linux
 * scheduling. The gate is a State shared by the Thread object and the running thread: start()
 * waits there for the kernel id, and the new thread waits there for release by resume() or join().
 * The new thread holds its own reference to the State, so it can outlive the Thread object when
 * detached.
 */
#include "platform/thread.h"

#include <condition_variable>
#include <mutex>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

uint32_t currentThreadId()
{
    static thread_local uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

bool setThreadPriority(uint32_t threadId, int level)
{
    const pid_t tid = threadId ? static_cast<pid_t>(threadId) : static_cast<pid_t>(currentThreadId());
    sched_param param{};
    // The idle class replaces a nice value here, and its static priority must be 0, which the
    // zeroed param supplies.
    if (level <= kPriorityIdle)
        return sched_setscheduler(tid, SCHED_IDLE, &param) == 0;
    // Leave the idle class (if the thread was in it) before setting a nice value.
    int policy = sched_getscheduler(tid);
    if (policy == SCHED_IDLE)
        sched_setscheduler(tid, SCHED_OTHER, &param);
    int nice;
    switch (level) {
    case kPriorityLowest: nice = 10; break;
    case kPriorityBelowNormal: nice = 5; break;
    case kPriorityNormal: nice = 0; break;
    case kPriorityAboveNormal: nice = -5; break;
    case kPriorityHighest: nice = -10; break;
    // Levels without a name of their own, such as 3 or -5, become nice 0; 15 and above become -20.
    default: nice = level >= kPriorityTimeCritical ? -20 : 0; break;
    }
    // On Linux, PRIO_PROCESS with a thread id changes that one thread, not the whole process.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
}

struct Thread::State {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;  // resumed, or abandoned
    bool run = false;       // false when abandoned before resume
    uint32_t tid = 0;
    bool tidKnown = false;
};

Thread::~Thread() { join(); }

bool Thread::start(std::function<void()> fn, bool suspended)
{
    if (state_)
        return false;
    auto st = std::make_shared<State>();
    if (!suspended) {
        st->released = true;
        st->run = true;
    }
    try {
        thread_ = std::thread([st, fn = std::move(fn)] {
            {
                std::unique_lock lock(st->mu);
                st->tid = currentThreadId();
                st->tidKnown = true;
                // The creator waits on the same condition variable for tidKnown. The wait below
                // gives up the mutex, which lets the creator go on even while this thread is held
                // at the gate.
                st->cv.notify_all();
                st->cv.wait(lock, [&] { return st->released; });
                if (!st->run)
                    return;
            }
            fn();
        });
    } catch (...) {
        // state_ is still null here, so the object counts as not started and start() may be called
        // again.
        return false;
    }
    state_ = std::move(st);
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->tidKnown; });
    return true;
}

void Thread::resume()
{
    if (!state_)
        return;
    std::lock_guard lock(state_->mu);
    if (!state_->released) {
        state_->released = true;
        state_->run = true;
        state_->cv.notify_all();
    }
}

void Thread::join()
{
    if (!state_)
        return;
    {
        std::lock_guard lock(state_->mu);
        // A thread already resumed but not yet awake is left alone: clearing run here would skip
        // its function.
        if (!state_->released) {  // never resumed: let it end without running
            state_->released = true;
            state_->run = false;
            state_->cv.notify_all();
        }
    }
    // A thread cannot join itself, so when the function ends its own Thread object the thread is
    // detached. Either way thread_ is no longer joinable, which a later start() needs in order to
    // assign to it.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    else if (thread_.joinable())
        thread_.detach();
    state_.reset();
}

uint32_t Thread::id() const
{
    return state_ ? state_->tid : 0;
}

void resumeAll(std::initializer_list<Thread*> threads)
{
    for (Thread* t : threads)
        if (t)
            t->resume();
}

}  // namespace platform
