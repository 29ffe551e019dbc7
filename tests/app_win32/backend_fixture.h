#pragma once

// The Windows shell's backend as the backend tests use it: made on the test's thread (its main
// thread) with the recording web view, each window reporting to a log of its own, and the
// windows of the three kinds the app makes.

#include "app/pages/app_config.h"
#include "app/shell/win32/backend.h"
#include "tests/support/win32/recording_web_view.h"
#include "tests/app_win32/loop_turns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace dorv::app::win32 {

// The main window's frame made small, always on top and out of the taskbar, as the seal card
// and the countdown are.
constexpr WindowSpec small_on_top(std::string_view label, std::string_view title, int width, int height)
{
    WindowSpec spec = k_main_window;
    spec.label = label;
    spec.page = "page.html";
    spec.title = title;
    spec.width = width;
    spec.height = height;
    spec.maximizable = true;
    spec.centred = false;
    spec.taskbar_button = false;
    spec.always_on_top = true;
    spec.load_when_shown = false;
    return spec;
}

constexpr WindowSpec k_card_spec = small_on_top("seal", "Dorv", 380, 330);

constexpr WindowSpec full_screen(WindowSpec spec)
{
    spec.full_screen = true;
    spec.resizable = true;
    return spec;
}

constexpr WindowSpec see_through(WindowSpec spec)
{
    spec.background = { 0, 0, 0, 0 };
    spec.transparent = true;
    spec.focus_on_show = false;
    return spec;
}

constexpr WindowSpec k_timer_spec = see_through(small_on_top("timer", "Dorv timer", 212, 48));

// What the shell hears from one window; on `destroyed` it lets the window go, as the shell does.
class EventLog final : public WindowEvents {
public:
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> messages; // text, page address
    std::vector<BridgeAnswer> answers;
    bool keep_on_close { false };
    std::unique_ptr<NativeWindow> window;

    void load_started() override { names.push_back("load_started"); }
    void load_finished() override { names.push_back("load_finished"); }
    void web_process_ended() override { names.push_back("web_process_ended"); }
    bool close_requested() override
    {
        names.push_back("close_requested");
        return keep_on_close;
    }
    void shown() override { names.push_back("shown"); }
    void activated() override { names.push_back("activated"); }
    void bridge_message(std::string text, std::string page_address, BridgeAnswer answer) override
    {
        messages.emplace_back(std::move(text), std::move(page_address));
        answers.push_back(std::move(answer));
    }
    void destroyed() override
    {
        names.push_back("destroyed");
        window.reset();
    }
    bool heard(std::string_view name) const { return std::find(names.begin(), names.end(), name) != names.end(); }
};

class BackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto made = Backend::create(m_views.maker(), UniqueIcon());
        ASSERT_TRUE(made) << made.error();
        m_backend = std::move(*made);
    }

    void TearDown() override
    {
        for (auto& log : m_logs)
            log->window.reset();
        m_backend.reset();
    }

    // A window of `spec` whose events go to the log answered.
    EventLog& make(WindowSpec const& spec)
    {
        m_logs.push_back(std::make_unique<EventLog>());
        EventLog& log = *m_logs.back();
        log.window = m_backend->make_window(spec, "function (send) {}", log);
        EXPECT_NE(log.window, nullptr);
        return log;
    }

    static HWND handle(EventLog const& log) { return log.window ? window_handle(*log.window) : nullptr; }

    void settle() { app_win32_test::settle(*m_backend); }

    template<typename Done>
    bool turn_until(Done done)
    {
        return app_win32_test::turn_until(*m_backend, done);
    }

    RecordingWebViews m_views;
    std::unique_ptr<Backend> m_backend;
    std::vector<std::unique_ptr<EventLog>> m_logs;
};

}
