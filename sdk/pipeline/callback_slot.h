// A caller's callback and its context, changed together against the thread that calls them.
//
// The frame and event threads call a callback while another thread may replace or remove it.
// A slot keeps the function and its context as one pair: a call sees the old pair or the new
// one, never the new function with the old context. The call runs under the slot's lock, so
// once `set` returns, the previous function is neither running nor called again - except when
// `set` is called from inside that very call (the lock is recursive: a callback may replace
// itself). A callback therefore must not wait for a thread that is replacing it.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

template <typename Fn>
class CallbackSlot {
public:
    CallbackSlot() = default;
    CallbackSlot(Fn fn, void* context) : fn_(fn), context_(context), armed_(fn != nullptr) {}
    CallbackSlot(const CallbackSlot&) = delete;
    CallbackSlot& operator=(const CallbackSlot&) = delete;

    // Replaces the pair (a null function removes it); waits for a call of the old one to end.
    void set(Fn fn, void* context)
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        fn_ = fn;
        context_ = context;
        armed_.store(fn != nullptr, std::memory_order_release);
    }
    void clear() { set(nullptr, nullptr); }

    // Whether a function is set (a hint for skipping work: `call` checks again).
    bool armed() const { return armed_.load(std::memory_order_acquire); }

    // Calls the function with the arguments and the context; false when none is set.
    template <typename... A>
    bool call(A&&... args)
    {
        if (!armed())
            return false;
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (!fn_)
            return false;
        fn_(std::forward<A>(args)..., context_);
        return true;
    }

    // Calls the function once: the pair is removed before the call.
    template <typename... A>
    bool callOnce(A&&... args)
    {
        if (!armed())
            return false;
        std::lock_guard<std::recursive_mutex> g(lock_);
        const Fn fn = fn_;
        void* const context = context_;
        fn_ = nullptr;
        context_ = nullptr;
        armed_.store(false, std::memory_order_release);
        if (!fn)
            return false;
        fn(std::forward<A>(args)..., context);
        return true;
    }

private:
    mutable std::recursive_mutex lock_;
    Fn fn_ = nullptr;
    void* context_ = nullptr;
    std::atomic<bool> armed_{false};
};
