// Stand-in for posting window messages. A caller registers a "window": a handle plus a function
// that receives (message, wParam, lParam). PostMessage queues the message and returns at once;
// each window has its own delivery thread (like a window's message queue), so the handler never
// runs on the poster's thread and a slow handler never blocks the poster.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/wintypes.h"

namespace platform {

using MessageHandler = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;

// Registers a window; the handle is never null and is only a token (never dereferenced).
HWND registerWindow(MessageHandler handler);
// Unregisters it: messages still queued are delivered first, then the delivery thread ends.
// Must not be called from the window's own handler. Unknown handles are ignored.
void unregisterWindow(HWND hwnd);
// Waits until every message posted so far to the window was handled (for tests).
void flushWindow(HWND hwnd);

// Queues a message; false when the handle is not a registered window.
bool postMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace platform

inline BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return platform::postMessage(hwnd, message, wParam, lParam) ? TRUE : FALSE;
}
