#pragma once

// A window shell backend that puts nothing on a screen: it records what the shell asks of each
// window, and a test plays the system's part by reporting events through `events` (a page that
// loads, a web process that ends, a window that takes the focus). Everything runs on the test's
// own thread; work for the event loop waits until the test runs it.
//
// Rules it keeps as a real backend does: `shown` is reported when a hidden window goes on the
// screen in any mode; `destroyed` is reported once and the object is gone after it; an async
// call waits until the test answers it.

#include "app/desktop/shell_backend.h"
#include "app/pages/headline_text.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace dorv::wintest {

class FakeShellBackend;

class FakeWindow final : public app::NativeWindow {
public:
    FakeWindow(FakeShellBackend& backend, app::WindowSpec const& spec, std::string bridge, app::WindowEvents& events);
    ~FakeWindow() override;

    void load(std::string const& address) override;
    void run_script(std::string const& script) override { scripts.push_back(script); }
    void call_async(std::string const& body, std::function<void(bool answered_true)> done) override;
    void show(app::ShowMode mode) override;
    void reveal() override { log.push_back("reveal"); }
    void hide() override;
    void focus() override;
    bool is_shown() const override { return shown; }
    void show_headline(std::string const& text) override
    {
        headline = app::headline_words(text);
        log.push_back("headline");
    }
    void hide_headline() override
    {
        headline.clear();
        log.push_back("headline gone");
    }
    void end_web_process() override { log.push_back("end web process"); }
    void destroy() override;
    void request_close() override;
    void move(app::PhysicalPoint place) override { moved_to.push_back(place); }
    std::optional<app::MonitorArea> monitor() const override { return app::MonitorArea { 0, 0, 1920, 1080, 1.0 }; }
    void minimize() override { log.push_back("minimize"); }
    void start_dragging() override { log.push_back("drag"); }
    void toggle_maximize() override { log.push_back("maximize"); }

    // The system's part: a load of the page starts and ends, and the page answers the shell's
    // readiness check.
    void load_page_fully();
    // Answers the oldest async call still waiting; false when none waits.
    bool answer_call(bool answered_true);
    // Takes the oldest async call still waiting, to be answered later (empty when none waits).
    std::function<void(bool)> take_call();
    // Posts `text` through the bridge while showing `address`; the answer's error text (empty
    // for a success) goes to `error`.
    void post_message(std::string const& text, std::string const& address, std::string& error);
    // The token that the shell's bridge script carries.
    std::string token() const;

    app::WindowSpec spec;
    std::string bridge;
    app::WindowEvents& events;
    std::vector<std::string> loads;
    std::vector<std::string> scripts;
    // The bodies of the async calls, in the order asked, answered or not.
    std::vector<std::string> call_bodies;
    // show/reveal/hide/focus/minimize/drag/maximize/headline/headline gone/end web process, in order.
    std::vector<std::string> log;
    std::vector<app::PhysicalPoint> moved_to;
    bool shown { false };
    // The words of the headline drawn over the page now ("" for none).
    std::string headline;

private:
    FakeShellBackend& m_backend;
    std::deque<std::function<void(bool)>> m_waiting_calls;
};

class FakeShellBackend final : public app::ShellBackend {
public:
    std::unique_ptr<app::NativeWindow> make_window(app::WindowSpec const& spec, app::BridgeInstaller const& bridge,
        app::WindowEvents& events) override;
    std::vector<app::MonitorArea> monitors() const override { return { app::MonitorArea { 0, 0, 1920, 1080, 1.0 } }; }
    void run() override { }
    void quit() override { }
    bool post(std::function<void()> work) override;
    void when_idle(std::function<void()> work) override { m_idle.push_back(std::move(work)); }
    void after(std::chrono::milliseconds delay, std::function<void()> work) override
    {
        m_timers.push_back(Timer { m_now + delay, std::move(work) });
    }
    void open_url(std::string const& url, app::BridgeAnswer answer) override;

    // Runs the work posted from any thread so far; answers how many ran.
    int run_posted();
    // Lets the work posted so far go without running it, as a loop that ends does; answers
    // how much went.
    int drop_posted();
    // Runs idle work until there is none, including work it adds.
    void run_idle();
    // Lets every delay asked so far pass: runs the work waiting on them (not work they add), in
    // the order asked; the clock stays.
    int run_timers();
    // Moves the loop's clock on by `span`: runs the work whose delay has passed by then, the
    // earliest due first (work they add too, when it falls due within the span).
    int advance(std::chrono::milliseconds span);

    // The next windows cannot be made.
    bool refuse_windows { false };
    // Work posted from now on is refused, as by a loop that is gone.
    std::atomic<bool> refuse_posts { false };
    // The windows that are there, oldest first.
    std::vector<FakeWindow*> windows;
    std::vector<std::string> opened_urls;

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_posted;
    std::deque<std::function<void()>> m_idle;
    struct Timer {
        std::chrono::milliseconds due;
        std::function<void()> work;
    };
    std::deque<Timer> m_timers;
    // The loop's clock, from 0 when the backend was made.
    std::chrono::milliseconds m_now { 0 };
};

}
