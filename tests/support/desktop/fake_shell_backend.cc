/*
 * Records in public fields every request the shell makes of a fake window, and holds async calls,
 * posted work, idle work and timers until the test drives them. Each FakeWindow adds itself to the
 * backend's windows list when built and removes itself when deleted. The shell hears of events
 * only through the WindowEvents it handed over. Only posted work is guarded by a mutex, since it
 * may come from other threads; idle work, timers and the fake clock are used without locking.
 */
#include "tests/support/desktop/fake_shell_backend.h"

#include <algorithm>

namespace dorv::wintest {

FakeWindow::FakeWindow(FakeShellBackend& backend, app::WindowSpec const& window_spec, std::string bridge_installer,
    app::WindowEvents& window_events)
    : spec(window_spec)
    , bridge(std::move(bridge_installer))
    , events(window_events)
    , m_backend(backend)
{
    // This pairs with the erase in the destructor, so windows lists exactly the live FakeWindow
    // objects, oldest first.
    m_backend.windows.push_back(this);
}

FakeWindow::~FakeWindow() { std::erase(m_backend.windows, this); }

void FakeWindow::load(std::string const& address)
{
    loads.push_back(address);
}

void FakeWindow::call_async(std::string const& body, std::function<void(bool answered_true)> done)
{
    call_bodies.push_back(body);
    m_waiting_calls.push_back(std::move(done));
}

void FakeWindow::show(app::ShowMode mode)
{
    switch (mode) {
    case app::ShowMode::Focused: log.push_back("show focused"); break;
    case app::ShowMode::Unfocused: log.push_back("show unfocused"); break;
    case app::ShowMode::Unseen: log.push_back("show unseen"); break;
    }
    bool const was_shown = shown;
    shown = true;
    // shown is reported only on a hidden-to-shown change. show(Focused) followed by show(Unseen)
    // logs two lines but reports one event.
    if (!was_shown)
        events.shown();
}

void FakeWindow::hide()
{
    log.push_back("hide");
    // Hiding reports nothing, but it resets shown, so the next show or focus reports shown again.
    shown = false;
}

void FakeWindow::focus()
{
    log.push_back("focus");
    bool const was_shown = shown;
    shown = true;
    if (!was_shown)
        events.shown();
}

void FakeWindow::destroy()
{
    events.destroyed(); // the shell deletes this window here
}

void FakeWindow::request_close()
{
    // The window is destroyed only when close_requested answers false. A true answer leaves it
    // open.
    if (!events.close_requested())
        destroy();
}

void FakeWindow::load_page_fully()
{
    events.load_started();
    events.load_finished();
    // The oldest waiting async call is answered true and stands for the page's readiness check. If
    // no call waits, nothing happens.
    answer_call(true);
}

bool FakeWindow::answer_call(bool answered_true)
{
    // Async calls are answered first in, first out, in the order call_async received them.
    std::function<void(bool)> done = take_call();
    if (done)
        done(answered_true);
    return static_cast<bool>(done);
}

std::function<void(bool)> FakeWindow::take_call()
{
    if (m_waiting_calls.empty())
        return {};
    std::function<void(bool)> done = std::move(m_waiting_calls.front());
    m_waiting_calls.pop_front();
    return done;
}

void FakeWindow::post_message(std::string const& text, std::string const& address, std::string& error)
{
    error = "(no answer)";
    // When the shell does not answer inside bridge_message, error keeps "(no answer)".
    events.bridge_message(text, address, [&error](Result<json::Value> result) { error = result.ok() ? "" : result.error(); });
}

std::string FakeWindow::token() const
{
    std::string const mark = "var token = '";
    // The token is the text between the mark and the next single quote. Without the mark it is
    // empty; without a closing quote it is the rest of the script.
    std::size_t const start = bridge.find(mark);
    if (start == std::string::npos)
        return {};
    std::size_t const end = bridge.find('\'', start + mark.size());
    return bridge.substr(start + mark.size(), end - start - mark.size());
}

std::unique_ptr<app::NativeWindow> FakeShellBackend::make_window(app::WindowSpec const& spec,
    app::BridgeInstaller const& bridge, app::WindowEvents& events)
{
    // While refuse_windows is set, every window request gets nullptr.
    if (refuse_windows)
        return nullptr;
    return std::make_unique<FakeWindow>(*this, spec, bridge, events);
}

bool FakeShellBackend::post(std::function<void()> work)
{
    // The refusal is checked before the lock, since refuse_posts is atomic and may be set from any
    // thread.
    if (refuse_posts)
        return false;
    std::lock_guard lock(m_mutex);
    m_posted.push_back(std::move(work));
    return true;
}

void FakeShellBackend::open_url(std::string const& url, app::BridgeAnswer answer)
{
    opened_urls.push_back(url);
    // The answer is given at once, with a default json::Value, before open_url returns.
    answer(json::Value());
}

int FakeShellBackend::drop_posted()
{
    std::deque<std::function<void()>> work;
    {
        // Swapping under the lock and then releasing it lets jobs run, or be dropped, outside the
        // lock. A job that posts again therefore does not deadlock, and its new work waits for the
        // next call.
        std::lock_guard lock(m_mutex);
        work.swap(m_posted);
    }
    return static_cast<int>(work.size());
}

int FakeShellBackend::run_posted()
{
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(m_mutex);
        work.swap(m_posted);
    }
    for (auto& job : work)
        job();
    return static_cast<int>(work.size());
}

void FakeShellBackend::run_idle()
{
    // m_idle is checked again after each job, so idle work that a job adds runs in the same call.
    // A job that always adds more never lets this return.
    while (!m_idle.empty()) {
        auto job = std::move(m_idle.front());
        m_idle.pop_front();
        job();
    }
}

int FakeShellBackend::run_timers()
{
    // The deque is cleared after the move because a moved-from deque's contents are unspecified.
    // Timers that the jobs add go into the fresh list and wait for a later call.
    std::deque<Timer> work = std::move(m_timers);
    m_timers.clear();
    for (auto& job : work)
        job.work();
    return static_cast<int>(work.size());
}

int FakeShellBackend::advance(std::chrono::milliseconds span)
{
    std::chrono::milliseconds const until = m_now + span;
    int ran = 0;
    for (;;) {
        // The earliest due, the first asked among equals.
        auto next = std::min_element(m_timers.begin(), m_timers.end(), [](Timer const& a, Timer const& b) { return a.due < b.due; });
        if (next == m_timers.end() || next->due > until)
            break;
        // max keeps the clock from moving backwards.
        m_now = std::max(m_now, next->due);
        // The work is moved out and erased before it runs. It may call after(), which pushes onto
        // m_timers and would invalidate next.
        std::function<void()> work = std::move(next->work);
        m_timers.erase(next);
        work();
        ++ran;
    }
    // Suppose m_now is 0, timers are due at 100 and 250, and advance(200) is called. The first
    // timer runs with m_now at 100. A timer it adds with a 50 ms delay is due at 150 and also
    // runs. The clock then ends at 200.
    m_now = until;
    return ran;
}

}
