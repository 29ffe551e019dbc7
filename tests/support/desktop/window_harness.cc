/*
 * Implements the desktop test harness: a shell built once for the whole program, lookups of child
 * processes through /proc, helpers that drive the GTK main context while waiting, a runner for
 * page JavaScript, and X11 reads of a window's place, pixels, state and focus. FakeGuard is a
 * loopback TCP server on port 47913. One accept thread starts a serving thread per connection, and
 * all of them share the mutex-guarded reply, hold flag, log and recorded lines.
 * NotificationRecorder spawns a Python service and polls the session bus until it owns its name.
 * FakeGuard::stop must run its steps in order so that no thread still uses a descriptor when it is
 * closed.
 */
#include "tests/support/desktop/window_harness.h"

#include "app/pages/app_config.h"
#include "app/desktop/app_context.h"
#include "app/assets/asset_table.h"
#include "app/desktop/page_commands.h"
#include "app/desktop/page_recovery.h"
#include "app/pages/commands.h"
#include "app/guard_link/guard_client.h"
#include "app/pages/worker_pool.h"
#include "core/json/json.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the recorder inherits this process's environment,
// DBUS_SESSION_BUS_ADDRESS included.
extern char** environ;

namespace dorv::wintest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

app::Shell& shared_shell()
{
    // The lambda runs once, on the first call. The objects are made with new and never deleted, so
    // the references the shell holds to the context, pool and commands stay valid until the
    // program exits.
    static app::Shell* shell = [] {
        gtk_init_check(nullptr, nullptr);
        auto* context = new app::AppContext(app::build_app_context(app::ui_assets()));
        auto* pool = new app::WorkerPool();
        // Each page command request is answered by a guard exchange, which reaches FakeGuard when
        // one is listening.
        auto* commands = new app::Commands(*pool, [](json::Value const& request) { return app::guard_exchange(request); });
        auto* made = new app::Shell(*context, app::page_commands_bridge(*commands), app::make_gtk_backend(*context));
        app::install_page_recovery(*made); // as the app does
        return made;
    }();
    return *shell;
}

std::vector<pid_t> children_named(pid_t parent, std::string_view prefix)
{
    std::vector<pid_t> pids;
    std::error_code error;
    // If /proc cannot be read, the error overload yields an empty range and the result is empty. A
    // non-numeric entry has no stat file, so its line is empty, has no '(' and is skipped.
    for (auto const& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        std::getline(file, stat);
        // The name lies between the first '(' and the last ')' because a process name may itself
        // contain ')'. For "1234 (dorv) S 1000 …" the name is "dorv", and the text after ')' gives
        // state "S" and parent 1000.
        auto const open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open
            || !std::string_view(stat).substr(open + 1, close - open - 1).starts_with(prefix))
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent)
            pids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return pids;
}

pid_t app_process(pid_t started)
{
    std::vector<pid_t> const children = children_named(started, "dorv");
    return children.empty() ? started : children.front();
}

void signal_web_processes(int signal)
{
    for (pid_t pid : children_named(::getpid(), "WebKitWebProces"))
        ::kill(pid, signal);
}

bool stop_web_processes_once_committed(WebKitWebView* view, std::chrono::milliseconds limit)
{
    // Static because the callback is a captureless lambda turned into a function pointer with no
    // user data. It is reset on each call, and the flag keeps SIGSTOP to the first committed load.
    static bool stopped;
    stopped = false;
    void (*on_load)(WebKitWebView*, WebKitLoadEvent, gpointer) = [](WebKitWebView*, WebKitLoadEvent event, gpointer) {
        if (event == WEBKIT_LOAD_COMMITTED && !stopped) {
            stopped = true;
            signal_web_processes(SIGSTOP);
        }
    };
    gulong const handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    bool const done = spin_until([] { return stopped; }, limit);
    // Disconnected so later loads of the view do not stop the web processes again.
    g_signal_handler_disconnect(view, handler);
    return done;
}

bool press_escape()
{
    // Zero only when the shell ran xdotool and it exited with status 0.
    return std::system("/usr/bin/xdotool key Escape") == 0;
}

int web_processes() { return static_cast<int>(children_named(::getpid(), "WebKitWebProces").size()); }

// Each pass runs at most one ready event without blocking, then sleeps 2 ms. When the limit
// passes, `done` is checked once more so a condition met during the last pass still counts.
bool spin_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto const end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end)
            return done();
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void run_beside_loop(std::function<void()> const& work)
{
    // Atomic because the worker writes it while this thread reads it. Capturing by reference holds
    // because the thread is joined before returning.
    std::atomic<bool> done { false };
    std::thread thread([&] {
        work();
        done = true;
    });
    while (!done) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    thread.join();
}

namespace {

// Shared because run_page_js may time out and return while the call is still pending. The heap
// shared_ptr handed to WebKit keeps the outcome alive until js_finished runs.
struct JsOutcome {
    bool done { false };
    std::string text;
};

void js_finished(GObject* source, GAsyncResult* result, gpointer data)
{
    // `data` is the heap shared_ptr made in run_page_js; this callback owns it and deletes it at
    // the end.
    auto* outcome = static_cast<std::shared_ptr<JsOutcome>*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr) {
        (*outcome)->text = std::string("(error) ") + (error ? error->message : "?");
        g_clear_error(&error);
    } else {
        char* text = jsc_value_to_string(value);
        (*outcome)->text = text ? text : "";
        g_free(text);
        g_object_unref(value);
    }
    (*outcome)->done = true;
    delete outcome;
}

}

std::string run_page_js(WebKitWebView* view, std::string const& body)
{
    if (view == nullptr)
        return "(error) no view";
    auto outcome = std::make_shared<JsOutcome>();
    // Length -1 means `body` is NUL-terminated. There are no arguments, world, source URI or
    // cancellable.
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr, js_finished,
        new std::shared_ptr<JsOutcome>(outcome));
    if (!spin_until([&] { return outcome->done; }))
        return "(error) timed out";
    return outcome->text;
}

std::optional<XGeometry> x_geometry(GtkWindow* window)
{
    if (window == nullptr)
        return std::nullopt;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface == nullptr)
        return std::nullopt;
    Display* display = GDK_WINDOW_XDISPLAY(surface);
    Window const xid = GDK_WINDOW_XID(surface);
    XWindowAttributes attributes {};
    if (XGetWindowAttributes(display, xid, &attributes) == 0)
        return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    // Translating the window's own (0,0) to the root window gives its top-left corner on the
    // screen.
    XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return XGeometry { x, y, attributes.width, attributes.height, attributes.map_state == IsViewable };
}

std::string x_geometry_text(GtkWindow* window)
{
    auto const now = x_geometry(window);
    if (!now)
        return "(none)";
    // For example "10,20 800x600 shown".
    return std::to_string(now->x) + "," + std::to_string(now->y) + " " + std::to_string(now->width) + "x"
        + std::to_string(now->height) + (now->viewable ? " shown" : " hidden");
}

bool shows_words(GtkWindow* window)
{
    auto const where = x_geometry(window);
    if (!where || !where->viewable)
        return false;
    Display* display = gdk_x11_get_default_xdisplay();
    // Reads the window's rectangle from the root window, so the pixels are what the screen shows
    // there, including anything that covers the window.
    XImage* image = XGetImage(display, DefaultRootWindow(display), where->x, where->y, static_cast<unsigned>(where->width),
        static_cast<unsigned>(where->height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    int light = 0;
    for (int y = 0; y < where->height; ++y) {
        for (int x = 0; x < where->width; ++x) {
            unsigned long const pixel = XGetPixel(image, x, y);
            // A pixel is light when its red, green and blue bytes, at bits 16, 8 and 0, are each
            // at least 200. 0xF0F0F0 counts; 0xF0F0A0 does not, because its blue is 160.
            light += ((pixel >> 16) & 0xFF) >= 200 && ((pixel >> 8) & 0xFF) >= 200 && (pixel & 0xFF) >= 200;
        }
    }
    XDestroyImage(image);
    return light >= 40;
}

std::vector<std::string> x_wm_states(GtkWindow* window)
{
    std::vector<std::string> names;
    GdkWindow* surface = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (surface == nullptr)
        return names;
    Display* display = GDK_WINDOW_XDISPLAY(surface);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // Asks for up to 64 atoms from offset 0 without deleting the property. Format 32 means Xlib
    // returns the atoms as an array of longs. With no property, data stays null and the list is
    // empty.
    if (XGetWindowProperty(display, GDK_WINDOW_XID(surface), XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False,
            XA_ATOM, &type, &format, &count, &remaining, &data)
            == Success
        && data != nullptr && format == 32) {
        auto const* atoms = reinterpret_cast<Atom const*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(display, atoms[i]);
            if (name != nullptr) {
                names.emplace_back(name);
                XFree(name);
            }
        }
    }
    // Freed whenever Xlib returned data, even when its format was not the one expected.
    if (data != nullptr)
        XFree(data);
    return names;
}

unsigned long x_input_focus()
{
    Display* display = gdk_x11_get_default_xdisplay();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // PointerRoot is folded into 0, the same as None.
    return focus == PointerRoot ? 0 : focus;
}

FakeGuard::FakeGuard()
{
    m_status_reply = k_resting_status;
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int const yes = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(47913);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure m_fd is -1, so listening() is false and no thread starts.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 16) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_thread = std::thread([this, fd = m_fd] {
        for (;;) {
            int const connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            // accept4 fails once stop shuts the listening socket down, which ends this thread.
            if (connection < 0)
                return;
            std::lock_guard lock(m_mutex);
            // Checked under the lock so no serving thread starts after stop has begun. Each
            // connection is recorded so stop can shut it down.
            if (m_stopping) {
                ::close(connection);
                return;
            }
            m_connections.push_back(connection);
            m_serving.emplace_back([this, connection] { serve(connection); });
        }
    });
}

void FakeGuard::serve(int connection)
{
    // Any number of lines on one connection, as the app's kept connection sends them.
    for (;;) {
        std::string line;
        char c = 0;
        bool whole = false;
        // Reads one byte at a time up to '\n'. End of stream or an error before a full line ends
        // serving, and the partial line is dropped.
        while (::recv(connection, &c, 1, 0) == 1) {
            if (c == '\n') {
                whole = true;
                break;
            }
            line += c;
        }
        if (!whole)
            return;
        std::string reply = R"({"ok":true})";
        {
            std::unique_lock lock(m_mutex);
            m_lines.push_back(line);
            if (line.find(R"("type":"status")") != std::string::npos) {
                // Only status requests wait here, and waiting releases the mutex. Later lines on
                // this connection wait behind it, while hold_status and lines() still run.
                m_released.wait(lock, [this] { return !m_held || m_stopping; });
                reply = m_log_run ? log_reply(line) : m_status_reply;
            }
        }
        reply += '\n';
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; a short send ends
        // this connection's serving.
        if (::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
            return;
    }
}

FakeGuard::~FakeGuard() { stop(); }

void FakeGuard::stop()
{
    {
        std::lock_guard lock(m_mutex);
        // Setting m_stopping and notifying ends any held status wait. Shutting the listening
        // socket down then ends the accept thread, which is joined before m_connections is read so
        // no connection is added afterwards.
        m_stopping = true;
    }
    m_released.notify_all();
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    {
        std::lock_guard lock(m_mutex);
        // Shutdown makes each blocked recv return 0, so the serving threads exit. Their
        // descriptors are closed only after the join, so no number is reused while a thread still
        // uses it.
        for (int const connection : m_connections)
            ::shutdown(connection, SHUT_RDWR);
    }
    for (std::thread& serving : m_serving)
        serving.join();
    m_serving.clear();
    for (int const connection : m_connections)
        ::close(connection);
    m_connections.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    // A second stop, such as the destructor's after an explicit call, finds nothing left to do.
    m_fd = -1;
}

void FakeGuard::set_status_reply(std::string line)
{
    // Tests write replies over several lines for reading; on the wire a reply is one line.
    std::erase(line, '\n');
    std::lock_guard lock(m_mutex);
    m_status_reply = std::move(line);
    // Resetting the run turns off the event-log replies.
    m_log_run.reset();
}

void FakeGuard::set_event_log(std::uint64_t run, std::vector<std::string> events)
{
    std::lock_guard lock(m_mutex);
    m_log_run = run;
    m_log = std::move(events);
}

void FakeGuard::add_event(std::string event)
{
    std::lock_guard lock(m_mutex);
    m_log.push_back(std::move(event));
}

std::string FakeGuard::log_reply(std::string const& request) const
{
    Result<json::Value> const parsed = json::parse(request);
    json::Value const* since = parsed.ok() && parsed->is_object() ? parsed->find("since") : nullptr;
    // A missing or non-integer `since` counts as 0, so every event is sent. With three events and
    // since 1, entries 2 and 3 are sent and seq is 3.
    std::uint64_t const after = since != nullptr && since->is_uint() ? since->as_uint() : 0;
    std::string events;
    for (std::size_t i = 0; i < m_log.size(); ++i) {
        if (i + 1 > after)
            events += (events.empty() ? "" : ",") + m_log[i];
    }
    return R"({"ok":true,"data":{"events":[)" + events + R"(],"seq":)" + std::to_string(m_log.size())
        + R"(,"snapshot":{"bankMs":600000},"startedAfterBootMs":)" + std::to_string(*m_log_run) + "}}";
}

void FakeGuard::hold_status(bool held)
{
    {
        std::lock_guard lock(m_mutex);
        m_held = held;
    }
    m_released.notify_all();
}

std::vector<std::string> FakeGuard::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

namespace {

bool bus_name_has_owner(char const* name)
{
    GError* error = nullptr;
    char const* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Opens a private connection each call, so nothing shared with GLib's bus singleton stays
    // open. No address, a failed connection or a failed call (2 s limit) all answer false.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address ? address : "",
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
            | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    bool owned = false;
    if (reply != nullptr) {
        gboolean value = FALSE;
        g_variant_get(reply, "(b)", &value);
        owned = value;
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return owned;
}

}

NotificationRecorder::NotificationRecorder(std::string const& capabilities, Answers answers)
{
    // Every early return leaves running() false and m_pid at -1 unless the spawn succeeded.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
        return;
    try {
        m_folder.emplace("notify");
    } catch (std::exception const&) {
        return;
    }
    m_record = (m_folder->path() / "notices.jsonl").string();
    std::string const script = std::string(DORV_SOURCE_DIR) + "/tests/support/desktop/notification_recorder.py";
    char const* argv[] = { "/usr/bin/python3", script.c_str(), m_record.c_str(), capabilities.c_str(),
        answers == Answers::Never ? "silent" : "answering", nullptr };
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return;
    m_pid = pid;
    // Polls every 20 ms for up to 60 s. If the child exits first, waitpid reaps it and m_pid goes
    // to -1, so the destructor sends no signal.
    auto const end = Clock::now() + 60s;
    while (Clock::now() < end) {
        if (bus_name_has_owner("org.freedesktop.Notifications")) {
            m_running = true;
            return;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
}

NotificationRecorder::~NotificationRecorder()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        // The bus lets the name go a moment later; a recorder started next must find it free.
        auto const end = Clock::now() + 30s;
        // Waits only if the service had owned the name; it gives up after 30 s.
        while (m_running && bus_name_has_owner("org.freedesktop.Notifications") && Clock::now() < end)
            std::this_thread::sleep_for(20ms);
    }
}

std::vector<NotificationRecorder::Notice> NotificationRecorder::notices() const
{
    std::vector<Notice> out;
    // The file is read afresh on each call. A missing file gives no notices, and lines that do not
    // parse as objects are skipped.
    std::ifstream in(m_record);
    std::string line;
    while (std::getline(in, line)) {
        Result<json::Value> parsed = json::parse(line);
        if (!parsed.ok() || !parsed->is_object())
            continue;
        json::Value const& v = parsed.value();
        auto text = [&](char const* key) {
            json::Value const* found = v.find(key);
            return found && found->is_string() ? found->as_string() : std::string();
        };
        auto number = [&](char const* key) -> std::int64_t {
            json::Value const* found = v.find(key);
            // Both unsigned and signed JSON numbers are accepted, so a timeout of -1 keeps its
            // sign; a missing key gives 0.
            if (found && found->is_uint())
                return static_cast<std::int64_t>(found->as_uint());
            if (found && found->is_int())
                return found->as_int();
            return 0;
        };
        Notice notice;
        notice.app_name = text("app_name");
        notice.replaces_id = static_cast<std::uint32_t>(number("replaces_id"));
        notice.icon = text("icon");
        notice.summary = text("summary");
        notice.body = text("body");
        notice.actions = static_cast<std::size_t>(number("actions"));
        notice.hints = static_cast<std::size_t>(number("hints"));
        notice.timeout = static_cast<std::int32_t>(number("timeout"));
        out.push_back(std::move(notice));
    }
    return out;
}

}
