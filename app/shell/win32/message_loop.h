#pragma once

// The app's main thread on Windows: its message loop, work that other threads hand to it, and
// work that it puts off for a while. Work arrives through a hidden message-only window of the
// loop's thread, so it also runs while a menu or a window drag runs a loop of its own.

#include "core/result.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace dorv::app::win32 {

class MessageLoop {
public:
    // Made on the thread that will run it, which becomes the loop's thread.
    static Result<std::unique_ptr<MessageLoop>> create();
    // Loop's thread. Work still queued is dropped, and later posts are refused.
    ~MessageLoop();
    MessageLoop(MessageLoop const&) = delete;
    MessageLoop& operator=(MessageLoop const&) = delete;

    // Loop's thread: dispatches messages and runs posted work until `quit`; answers its status.
    int run();
    // Loop's thread: `run` returns `status` once the current message is handled.
    void quit(int status);

    // Any thread: runs `work` on the loop's thread, after the work posted before it. False
    // when the loop is gone or its window can't be told, and `work` will not run. `work` runs
    // even while `run` has not begun yet: from the first turn of any loop on that thread.
    bool post(std::function<void()> work);
    // What `post` does, as a function that may outlive the loop (it then answers false).
    std::function<bool(std::function<void()>)> poster() const;
    bool on_loop_thread() const { return GetCurrentThreadId() == m_thread; }

    // Loop's thread: runs `work` there once `delay_ms` have passed (not before, maybe later).
    void after(std::uint32_t delay_ms, std::function<void()> work);
    // Loop's thread: runs `work` from `run` once no message waits, in the order given. Work
    // given while it runs waits for the next such moment.
    void when_idle(std::function<void()> work);

private:
    struct Queue;
    MessageLoop(HWND window, std::shared_ptr<Queue> queue);
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run_timer(UINT_PTR id);

    HWND m_window;
    DWORD m_thread;
    std::shared_ptr<Queue> m_queue;
    std::map<UINT_PTR, std::function<void()>> m_timers;
    std::vector<std::function<void()>> m_idle;
    UINT_PTR m_next_timer { 1 };
};

}
