#pragma once

// The shell's record of one window; private to the shell's own files.

#include "app/desktop/shell.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace dorv::app {

struct Shell::PageCall {
    std::string source;
    // Empty for a script whose result is not read.
    ScriptDone done;
};

// Answers to a page's asks come on any thread, and may come after the shell went: they reach
// its event loop through this, which the shell lets go of as it goes.
struct Shell::Reach : std::enable_shared_from_this<Shell::Reach> {
    std::mutex mutex;
    Shell* shell { nullptr };

    // Posts `work` to the shell's loop, to run there while the shell still is; nothing once it
    // has gone.
    void post(std::function<void(Shell&)> work);
};

struct Shell::Window final : WindowEvents {
    Window(Shell& owner, WindowSpec const& window_spec, std::string_view page);

    Shell& shell;
    // Tells this window from any other the shell had or will have.
    std::uint64_t id { 0 };
    std::string label;
    WindowSpec spec {};
    std::string address;
    std::unique_ptr<NativeWindow> native;
    // The page has loaded and run its scripts; scripts meant for it wait here until then.
    bool page_ready { false };
    std::vector<PageCall> waiting;
    // The web process behind the page ended, and the page was not loaded again since; and
    // whether the page that went had loaded.
    bool page_lost { false };
    bool lost_page_was_ready { false };
    // Tells one load of this window's page from any other (of any window).
    std::uint64_t load_id { 0 };
    // The page was asked to load (it may wait for the window's first showing).
    bool load_asked { false };
    // Put up unseen (Shell::show_window_unseen) and not shown since.
    bool unseen { false };
    // On the screen with a headline in place of its page (Shell::show_headline), and whether
    // Esc closes it meanwhile.
    bool headline { false };
    bool headline_escape_closes { false };
    // Esc went down while such a headline was up: the window closes once it is let go.
    bool escape_armed { false };
    std::function<void()> gone;
    // The page's bridge messages, answered on any thread: how many answers are still owed,
    // and whether the window waits for them to show (then the last answer tells the shell).
    struct Asks {
        std::atomic<int> unanswered { 0 };
        std::atomic<bool> watched { false };
    };
    std::shared_ptr<Asks> asks { std::make_shared<Asks>() };
    bool painting_asked { false };
    // Shown once with its page drawn. A window whose page loads at its first showing is put up
    // unseen until then (waiting_to_show), and shown as the last request asked (show_mode,
    // and the keyboard when focus_asked).
    bool drawn_once { false };
    bool waiting_to_show { false };
    ShowMode show_mode { ShowMode::Focused };
    bool focus_asked { false };

    // WindowEvents
    void load_started() override;
    void load_finished() override;
    void web_process_ended() override;
    bool close_requested() override;
    void shown() override;
    void activated() override;
    void escape_pressed() override;
    void escape_released() override;
    void bridge_message(std::string text, std::string page_address, BridgeAnswer answer) override;
    void destroyed() override;
};

// A new load id, unique for the process.
std::uint64_t next_load_id();

}
