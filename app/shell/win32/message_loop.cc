/*
 * Runs the app's main-thread loop. Other threads hand work to a mutex-guarded queue, and one
 * private message to a message-only window wakes the loop's thread to drain it. Delayed work lives
 * in a map keyed by timer id and runs once from WM_TIMER on the same window; idle work waits in a
 * vector until `run` finds no message pending. The window's user data points at the loop between
 * `create` and the destructor, and messages outside that span go to the default procedure. Posters
 * share the queue, so once the loop is destroyed they find it closed instead of posting to its
 * window.
 */
#include "app/shell/win32/message_loop.h"

#include "app/shell/win32/window_class.h"
#include "platform/os_error.h"

#include <deque>
#include <mutex>
#include <utility>

namespace dorv::app::win32 {

namespace {

constexpr wchar_t k_window_class[] = L"DorvMainThreadWindow";
constexpr UINT k_work_message = WM_APP + 7;

}

// Shared with every poster, so a post after the loop went finds it closed instead of a dead
// window of a reused handle.
struct MessageLoop::Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    HWND window { nullptr };
    bool closed { false };
    // A wake-up message is on its way: later posts need not send another, so a burst of
    // posts never fills the thread's message queue.
    bool wake_pending { false };

    bool post(std::function<void()> item)
    {
        std::lock_guard lock(mutex);
        if (closed)
            return false;
        if (!wake_pending) {
            // Only the first post since the last drain sends a message: three posts before a drain
            // send one message and queue three items. If the message can't be sent, the item isn't
            // queued and `wake_pending` stays false.
            if (!PostMessageW(window, k_work_message, 0, 0))
                return false;
            wake_pending = true;
        }
        work.push_back(std::move(item));
        return true;
    }

    // Loop's thread: runs what was queued up to now; work that it posts waits for the next wake.
    void drain()
    {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(mutex);
            // Taking the whole batch under the lock and running it outside lets an item post again
            // without deadlocking on the mutex.
            now.swap(work);
            // Cleared before the items run, so a post from inside an item sends a fresh wake
            // instead of being stranded.
            wake_pending = false;
        }
        for (auto& item : now)
            item();
    }
};

Result<std::unique_ptr<MessageLoop>> MessageLoop::create()
{
    HINSTANCE const instance = GetModuleHandleW(nullptr);
    register_window_class(k_window_class, window_procedure);
    HWND const window = CreateWindowExW(0, k_window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (window == nullptr) {
        return Result<std::unique_ptr<MessageLoop>>::failure(
            "Couldn't make the main thread's window: " + platform::os_error_text(static_cast<int>(GetLastError())));
    }
    auto queue = std::make_shared<Queue>();
    queue->window = window;
    std::unique_ptr<MessageLoop> loop(new MessageLoop(window, std::move(queue)));
    // Set only after the window exists, so messages sent during `CreateWindowExW` see null and go
    // to `DefWindowProcW`.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(loop.get()));
    return Result<std::unique_ptr<MessageLoop>>(std::move(loop));
}

MessageLoop::MessageLoop(HWND window, std::shared_ptr<Queue> queue)
    : m_window(window)
    , m_thread(GetCurrentThreadId())
    , m_queue(std::move(queue))
{
}

MessageLoop::~MessageLoop()
{
    {
        std::lock_guard lock(m_queue->mutex);
        m_queue->closed = true;
        m_queue->work.clear();
    }
    for (auto const& timer : m_timers)
        KillTimer(m_window, timer.first);
    // Cleared before `DestroyWindow`, so messages sent while the window is destroyed never reach
    // this half-destroyed object.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    DestroyWindow(m_window);
}

int MessageLoop::run()
{
    MSG message;
    for (;;) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT)
                return static_cast<int>(message.wParam);
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // `std::exchange` empties the list first, so work queued by idle work waits. The
        // `continue` checks for messages again rather than sleeping in `WaitMessage`.
        if (!m_idle.empty()) {
            for (auto& work : std::exchange(m_idle, {}))
                work();
            continue;
        }
        WaitMessage();
    }
}

void MessageLoop::when_idle(std::function<void()> work) { m_idle.push_back(std::move(work)); }

void MessageLoop::quit(int status) { PostQuitMessage(status); }

bool MessageLoop::post(std::function<void()> work) { return m_queue->post(std::move(work)); }

std::function<bool(std::function<void()>)> MessageLoop::poster() const
{
    return [queue = m_queue](std::function<void()> work) { return queue->post(std::move(work)); };
}

void MessageLoop::after(std::uint32_t delay_ms, std::function<void()> work)
{
    UINT_PTR const id = m_next_timer++;
    // If `SetTimer` fails, `work` is dropped and never runs.
    if (SetTimer(m_window, id, delay_ms, nullptr) != 0)
        m_timers.emplace(id, std::move(work));
}

void MessageLoop::run_timer(UINT_PTR id)
{
    // System timers repeat, so each timer is killed on its first tick to make it one-shot.
    KillTimer(m_window, id);
    auto const found = m_timers.find(id);
    if (found == m_timers.end())
        return;
    // The entry is moved out and erased before `work` runs, because `work` may add timers or end
    // the loop.
    std::function<void()> const work = std::move(found->second);
    m_timers.erase(found);
    work();
}

LRESULT CALLBACK MessageLoop::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto* loop = reinterpret_cast<MessageLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (loop != nullptr && message == k_work_message) {
        // Held here: the work may end the loop and its window.
        std::shared_ptr<Queue> const queue = loop->m_queue;
        queue->drain();
        return 0;
    }
    if (loop != nullptr && message == WM_TIMER) {
        loop->run_timer(wparam);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}
