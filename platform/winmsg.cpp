/*
 * Carries messages from any posting thread to one delivery thread per window, through a growing
 * ring and two counters guarded by the window's own mutex. A global map turns handles into shared
 * pointers, so a window outlives its removal while a post or flush still uses it. The map's mutex
 * is released before a window's mutex is taken; keep it so to avoid lock cycles.
 */
#include "platform/winmsg.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

struct Window {
    MessageHandler handler;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Message> ring;  // circular queue; grows only when full
    size_t head = 0;
    size_t count = 0;
    uint64_t posted = 0;
    uint64_t handled = 0;
    bool closing = false;
    std::thread thread;

    // The caller holds mu. A full ring is unrolled into one of twice the size: with 64 entries and
    // head 10, ring[10] moves to 0, ring[9] to 63, and m lands at 64.
    void push(const Message& m)
    {
        if (count == ring.size()) {
            std::vector<Message> bigger(ring.empty() ? 64 : ring.size() * 2);
            for (size_t i = 0; i < count; ++i)
                bigger[i] = ring[(head + i) % ring.size()];
            ring.swap(bigger);
            head = 0;
        }
        ring[(head + count) % ring.size()] = m;
        ++count;
        ++posted;
    }

    void run()
    {
        std::unique_lock lock(mu);
        for (;;) {
            cv.wait(lock, [&] { return count > 0 || closing; });
            // Reached with an empty queue only when closing, so queued messages are delivered
            // first.
            if (count == 0)
                return;
            Message m = ring[head];
            head = (head + 1) % ring.size();
            --count;
            // Unlocked so that the handler can post to its own window.
            lock.unlock();
            handler(m.message, m.wParam, m.lParam);
            lock.lock();
            // Counted after the handler returns, so flushWindow waits for finished work, not just
            // an emptied queue.
            ++handled;
            cv.notify_all();
        }
    }
};

std::mutex g_windowsMu;
std::unordered_map<uintptr_t, std::shared_ptr<Window>> g_windows;
uintptr_t g_nextHandle = 0x1000;

std::shared_ptr<Window> find(HWND hwnd)
{
    std::lock_guard lock(g_windowsMu);
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == g_windows.end() ? nullptr : it->second;
}

}  // namespace

HWND registerWindow(MessageHandler handler)
{
    auto w = std::make_shared<Window>();
    w->handler = std::move(handler);
    w->ring.resize(64);
    // Started after handler and ring are set, since the thread uses them immediately. Its raw
    // pointer stays valid because unregisterWindow joins before releasing the window.
    w->thread = std::thread([raw = w.get()] { raw->run(); });
    std::lock_guard lock(g_windowsMu);
    const uintptr_t h = g_nextHandle;
    g_nextHandle += 0x10;
    g_windows.emplace(h, std::move(w));
    return reinterpret_cast<HWND>(h);
}

void unregisterWindow(HWND hwnd)
{
    std::shared_ptr<Window> w;
    {
        std::lock_guard lock(g_windowsMu);
        auto it = g_windows.find(reinterpret_cast<uintptr_t>(hwnd));
        if (it == g_windows.end())
            return;
        w = std::move(it->second);
        g_windows.erase(it);
    }
    {
        std::lock_guard lock(w->mu);
        w->closing = true;
        w->cv.notify_all();
    }
    if (w->thread.joinable())
        w->thread.join();
}

void flushWindow(HWND hwnd)
{
    auto w = find(hwnd);
    if (!w)
        return;
    std::unique_lock lock(w->mu);
    // Fixed now, so later posts do not prolong the wait.
    const uint64_t target = w->posted;
    w->cv.wait(lock, [&] { return w->handled >= target; });
}

bool postMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto w = find(hwnd);
    if (!w)
        return false;
    std::lock_guard lock(w->mu);
    if (w->closing)
        return false;
    w->push({message, wParam, lParam});
    if (w->count == 1)  // the delivery thread waits only on an empty queue
        w->cv.notify_all();
    return true;
}

}  // namespace platform
