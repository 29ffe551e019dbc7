#pragma once

// For tests of the app's own windows under Xvfb: GTK, a window shell with the app's real pages
// (its guard exchanges go to 127.0.0.1:47913, where a test may put a fake guard), and ways to
// wait on the GTK loop, to read a page, and to run code that waits on the main thread.

#include "app/shell/gtk/gtk_backend.h"
#include "tests/support/files.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;

namespace dorv::wintest {

// One shell per test program, made on first use on the calling (main) thread, with the app's
// answer to a lost page.
app::Shell& shared_shell();

// The ids of the processes whose parent is `parent` and whose name (as /proc/PID/stat gives
// it, cut to 15 bytes) begins with `prefix`.
std::vector<pid_t> children_named(pid_t parent, std::string_view prefix);

// The process of `dorv` that runs the app, for a `dorv` started as `started`: the child its
// watcher runs the app in (the one there now), or `started` itself while it has none.
pid_t app_process(pid_t started);

// Presses Escape as the user would (xdotool), to whatever has the keyboard; false when the key
// could not be sent.
bool press_escape();

// Stops (SIGSTOP) this program's web processes as soon as `view` has committed its next load,
// iterating the GTK loop meanwhile; false when that did not happen within `limit`.
bool stop_web_processes_once_committed(WebKitWebView* view, std::chrono::milliseconds limit = std::chrono::seconds(120));

// Sends `signal` to this program's web processes.
void signal_web_processes(int signal);

// How many web processes WebKit runs for this program.
int web_processes();

// Iterates the GTK loop until `done` holds or `limit` passes; answers `done()`.
bool spin_until(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs `work` on a thread of its own while this (main) thread iterates the GTK loop, and
// returns when it is done: for code that waits for the main thread, as the poller does.
void run_beside_loop(std::function<void()> const& work);

// Runs `body` as an async function in the page; answers its result as text, or "(error) …".
std::string run_page_js(WebKitWebView* view, std::string const& body);

// Where the X server has the window: its top-left corner on the screen and its size.
struct XGeometry {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
    bool viewable { false };
};
std::optional<XGeometry> x_geometry(GtkWindow* window);
// The same for a failure message: "x,y widthxheight shown", "… hidden" or "(none)".
std::string x_geometry_text(GtkWindow* window);

// Whether the screen shows words in the window: light pixels (as the headline and the seal
// page draw their text) on its dark background, where the window is on the screen.
bool shows_words(GtkWindow* window);

// The names in the window's _NET_WM_STATE, as GTK set them for a window manager.
std::vector<std::string> x_wm_states(GtkWindow* window);

// The X window that has the input focus (0 for none).
unsigned long x_input_focus();

// The guard's side of port 47913: each connection on a thread of its own, any number of lines
// on it, `report` answered {"ok":true},
// `status` with the current status reply (a whole reply line without its line feed). Records
// every request line.
class FakeGuard {
public:
    // The status reply until a test sets another: no events, ten minutes in the bank.
    static constexpr char const* k_resting_status = R"({"ok":true,"data":{"events":[],"seq":0,"snapshot":{"bankMs":600000}}})";
    // An away period that has counted all its minutes and waits for its question. The seal page
    // asks as soon as it shows the question and closes its window when there is no such period.
    static constexpr char const* k_away_status
        = R"({"ok":true,"data":{"events":[],"seq":0,"snapshot":{"bankMs":600000,"away":{"from":1000,"minutes":5,"countedMs":300000}}}})";

    FakeGuard();
    ~FakeGuard();
    FakeGuard(FakeGuard const&) = delete;
    FakeGuard& operator=(FakeGuard const&) = delete;

    bool listening() const { return m_fd >= 0; }
    void set_status_reply(std::string line);
    // From then on (until the next set_status_reply) `status` is answered as by the run `run` of
    // the guard (its startedAfterBootMs), having recorded `events` (each an event's JSON object,
    // numbered from 1): the ones after the request's `since`, the last number, ten minutes in
    // the bank.
    void set_event_log(std::uint64_t run, std::vector<std::string> events);
    // Records one more event in that log.
    void add_event(std::string event);
    // While held, a `status` request is read and recorded but not answered (and the requests
    // behind it wait), as from a guard that is busy; releasing answers it.
    void hold_status(bool held);
    std::vector<std::string> lines() const;
    // Stops listening: the next exchange finds nothing on the port.
    void stop();

private:
    int m_fd { -1 };
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held { false };
    bool m_stopping { false };
    std::string m_status_reply;
    std::optional<std::uint64_t> m_log_run;
    std::vector<std::string> m_log;
    std::vector<std::string> m_lines;
    std::thread m_thread;
    // The connections taken, each served on its thread until the app or `stop` ends it.
    std::vector<int> m_connections;
    std::vector<std::thread> m_serving;

    void serve(int connection);
    // The log's answer to the status request `request`; with the mutex held.
    std::string log_reply(std::string const& request) const;
};

// A stand-in notification service on the session bus (a small Python program with
// python3-dbus) that records each Notify call.
class NotificationRecorder {
public:
    // Whether it answers Notify calls or, as a service that hangs, never does.
    enum class Answers { Always, Never };
    struct Notice {
        std::string app_name;
        std::uint32_t replaces_id { 0 };
        std::string icon;
        std::string summary;
        std::string body;
        std::size_t actions { 0 };
        std::size_t hints { 0 };
        std::int32_t timeout { 0 };
    };

    // Starts the service and returns once it owns its name, or failed to (see `running`).
    // `capabilities` is what it claims to support, comma-separated.
    explicit NotificationRecorder(std::string const& capabilities = "body", Answers answers = Answers::Always);
    ~NotificationRecorder();
    NotificationRecorder(NotificationRecorder const&) = delete;
    NotificationRecorder& operator=(NotificationRecorder const&) = delete;

    bool running() const { return m_running; }
    std::vector<Notice> notices() const;

private:
    int m_pid { -1 };
    bool m_running { false };
    std::optional<test::TempDir> m_folder;
    std::string m_record;
};

}
