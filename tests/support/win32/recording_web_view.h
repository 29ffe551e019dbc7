#pragma once

// A web view that shows nothing and records what the shell asks of it, in place of the
// system's web view where that can't be had (its runtime and SDK are not available to this
// build). The Windows app runs end to end with it in its tests: the shell makes windows, loads
// pages, runs scripts and answers the page bridge exactly as with a real page, and a test
// plays the page's part.
//
// For a test:
// - `RecordingWebViews` is the maker to give the backend, and the register of every web view
//   it made, in order, found by the label its window had when it was made.
// - `RecordedPage` is one web view's record and the test's hands on its page:
//   - what was asked of it: `navigations()` (the addresses, in order), `scripts()` (scripts
//     run), `async_bodies()` (bodies run as async functions), `replies()` (the shell's answers
//     to the messages that the test sent from the page), `bridge()` (the bridge it was given);
//   - what the page does: `page_loaded()` (the latest navigation has loaded and drawn; with
//     `Loading::AtOnce`, the default, each navigation says so by itself), `end_process()` (the
//     process behind the page ended), `send_through_bridge(text)` (a page called through the
//     bridge), `send_from_page(text)` (the page posted a message of its own, without the bridge's
//     mark), `answer_async(...)` (how async bodies answer: true by default, false, or held
//     until `release_held(answer)`).
// Reads may come from any thread. Acts may too: they are carried to the main thread and run
// there in order, on a later turn of its loop (never inside the call), as a real page's would.
// Acts on a view that is gone (its window closed) do nothing; its record stays readable.
// Bodies still held when the view goes answer false. `wait_until` lets a test on another
// thread wait for a record.

#include "app/shell/win32/web_view.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::app::win32 {

enum class Loading {
    AtOnce,   // every navigation is followed by `page_ready` once the main thread is free
    WhenTold, // `page_ready` waits for the test's `page_loaded()`
};

enum class AsyncAnswer { True, False, Held };

class RecordingWebViews;

class RecordedPage : public std::enable_shared_from_this<RecordedPage> {
public:
    std::string const& label() const { return m_label; }
    HWND host() const { return m_host; }

    std::vector<std::string> navigations() const;
    std::vector<std::string> scripts() const;
    std::vector<std::string> async_bodies() const;
    std::vector<std::string> replies() const;
    std::string const& bridge() const { return m_bridge; }
    // The latest navigation has loaded and the process behind it still runs.
    bool ready() const;
    // The web view was destroyed with its window.
    bool gone() const;

    void page_loaded();
    void end_process();
    // From the page at the latest navigation's address, as the page itself could post it.
    void send_from_page(std::string text);
    // As the page's bridge sends it: the bridge function given to the view marks its messages
    // with a secret of its own (`var token = '…'`), which a page could not forge; the stand-in,
    // running no script, takes it from that text. Without one, as `send_from_page`.
    void send_through_bridge(std::string text);
    void answer_async(AsyncAnswer answer);
    // Answers the bodies held so far.
    void release_held(bool answer);

private:
    friend class RecordingWebView;
    friend class RecordingWebViews;
    RecordedPage(RecordingWebViews& register_of, HWND host, WebViewSetup setup, WebViewEvents events, Loading loading);
    // Runs `act` on the main thread, on a later turn, while the view lives.
    void act(std::function<void()> act);
    // Main thread: the latest navigation has loaded.
    void finish_load();
    // Records under the lock and wakes the waiters of the register.
    void record(std::function<void()> const& change);

    RecordingWebViews& m_register;
    HWND const m_host;
    std::string const m_label;
    std::string const m_bridge;
    Loading const m_loading;
    // Carries acts to the main thread.
    std::function<void(std::function<void()>)> const m_post;

    // Guarded by the register's mutex.
    std::vector<std::string> m_navigations;
    std::vector<std::string> m_scripts;
    std::vector<std::string> m_async_bodies;
    std::vector<std::string> m_replies;
    bool m_ready { false };
    bool m_gone { false };
    AsyncAnswer m_async_answer { AsyncAnswer::True };

    // Main thread only; emptied when the view goes.
    WebViewEvents m_events;
    // Counts navigations, so a load that a later navigation overtook says nothing.
    std::uint64_t m_navigation { 0 };
    std::vector<std::function<void(bool)>> m_held;
};

class RecordingWebViews {
public:
    RecordingWebViews() = default;
    RecordingWebViews(RecordingWebViews const&) = delete;
    RecordingWebViews& operator=(RecordingWebViews const&) = delete;

    // For the views made from now on. `AtOnce` unless told.
    void set_loading(Loading loading);
    // What to give the shell. The register must outlive every view it makes.
    WebViewMaker maker();

    std::vector<std::shared_ptr<RecordedPage>> pages() const;
    // The latest view made for a window of this label; none before one was made.
    std::shared_ptr<RecordedPage> latest(std::string_view label) const;
    // Waits until `condition` holds, checking it at once and whenever a view records something;
    // false when `budget` passed first. Not on the main thread, whose work makes the records.
    bool wait_until(std::function<bool()> const& condition, std::chrono::milliseconds budget) const;

private:
    friend class RecordedPage;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::uint64_t m_changes { 0 };
    std::vector<std::shared_ptr<RecordedPage>> m_pages;
    Loading m_loading { Loading::AtOnce };
};

}
