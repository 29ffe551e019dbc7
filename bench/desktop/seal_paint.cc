// How long the seal screen takes to show the right content after the guard's event: the app's
// own window shell, main window and seal window under an X server, with a fake guard on
// 127.0.0.1:47913, and WebKit in the environment the app gives it. Each round hands a seal to
// the app as the poller does on its thread, while a watcher on an X connection of its own
// copies the screen whenever the X server reports a change to it (so that watching costs the
// machine nothing while nothing changes) and keeps each picture that differs from the one
// before. Once the page has long shown the program, the last picture is the right content; the
// round's figure is the time of the first picture from which on the title (the closed
// program's name) stands on screen as in that last one. Before it, the name may already be on
// the screen as the window's headline, drawn by the toolkit while the page is still on its
// way: the time at which the name first stood on the screen, in either form, is the first
// picture whose seal window shows light text (the screen is black before, the seal window dark
// but for its words). The time at which the screen first changed at all is given beside them.
//
//   sh tests/pages/netns.sh sh tests/pages/with-xvfb.sh dbus-run-session -- build/bin/bench_desktop_seal_paint [--cold|--at-login|--later] [rounds]
//
// In a session bus, as on a desktop: without one, each new app would first start a bus of its
// own (D-Bus's autolaunch) when WebKit asks for the accessibility bus, which no desktop pays.
//
// By default the app is as it is once the main window has been opened: its page loaded and the
// seal window kept ready beside it. --cold leaves out the window kept ready, to compare.
// --at-login is the first seal of an app started hidden and never opened, as the app is in its
// first minutes: each round is a new app process whose poller has made the seal window ready
// (with a web process of its own) and which then rests. --later is the same app once those
// minutes are over and the window kept ready has gone with its web process: the seal window
// starts a web process and loads its page from nothing.

#include "app/desktop/seal_window.h"
#include "app/shell/gtk/gtk_backend.h"
#include "app/pages/app_config.h"
#include "app/system/linux/webkit_environment.h"
#include "tests/support/desktop/window_harness.h"

#include <glib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using dorv::wintest::web_processes;

namespace {

constexpr std::string_view k_seal = "seal";
// The content may settle by a pixel or so after it first shows (the layout is in fractions of
// a pixel): the title counts as shown when it stands this close to its last place, each pixel
// within this much of its last brightness once both are softened over their neighbours.
constexpr int k_settle_px = 2;
constexpr int k_same_brightness = 96;

// One picture of the screen (the brightness of each pixel) and when it was taken.
struct Picture {
    double ms { 0 };
    int width { 0 };
    int height { 0 };
    std::vector<std::uint8_t> brightness;
    std::uint64_t hash { 0 };

    // The mean brightness of the 3 × 3 pixels around (x, y); 0 off the picture.
    int softened(int x, int y) const
    {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                int const px = x + dx, py = y + dy;
                if (px >= 0 && py >= 0 && px < width && py < height)
                    sum += brightness[static_cast<std::size_t>(py) * static_cast<std::size_t>(width) + static_cast<std::size_t>(px)];
            }
        }
        return sum / 9;
    }
};

// Copies the screen on a thread and an X connection of its own, so that neither the copying
// nor its waiting holds up the app's main loop; only when the X server reports that something
// was drawn, so that between changes it takes no time from the processes it watches.
class ScreenWatcher {
public:
    explicit ScreenWatcher(Clock::time_point start)
        : m_start(start)
        , m_thread([this] { run(); })
    {
    }
    ~ScreenWatcher() { stop(); }
    ScreenWatcher(ScreenWatcher const&) = delete;
    ScreenWatcher& operator=(ScreenWatcher const&) = delete;

    void stop()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // The pictures taken, each differing from the one before; the first is the screen as it
    // was before the event. Call after stop().
    std::vector<Picture> const& pictures() const { return m_pictures; }

    // How long the screen has not changed.
    std::chrono::milliseconds still_for() const
    {
        auto const changed = Clock::time_point(Clock::duration(m_changed_at.load()));
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - changed);
    }

private:
    void run()
    {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return;
        Window const root = DefaultRootWindow(display);
        XWindowAttributes attributes {};
        XGetWindowAttributes(display, root, &attributes);
        int damage_event = 0, damage_error = 0;
        Damage const damage = XDamageQueryExtension(display, &damage_event, &damage_error)
            ? XDamageCreate(display, root, XDamageReportNonEmpty)
            : 0;
        auto take = [&] {
            // The copy shows the screen as it was when the server took the request.
            double const ms = std::chrono::duration<double, std::milli>(Clock::now() - m_start).count();
            XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
            if (image == nullptr)
                return;
            Picture picture = picture_of(*image);
            picture.ms = ms;
            XDestroyImage(image);
            if (m_pictures.empty() || m_pictures.back().hash != picture.hash) {
                m_pictures.push_back(std::move(picture));
                m_changed_at = Clock::now().time_since_epoch().count();
            }
        };
        take();
        while (!m_stopping) {
            if (damage == 0) {
                // Without the extension: look every few milliseconds instead.
                std::this_thread::sleep_for(4ms);
                take();
                continue;
            }
            bool changed = false;
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                changed |= event.type == damage_event + XDamageNotify;
            }
            if (changed) {
                // Cleared before the copy: whatever is drawn after it reports again.
                XDamageSubtract(display, damage, 0, 0);
                take();
                continue;
            }
            pollfd wait { ConnectionNumber(display), POLLIN, 0 };
            ::poll(&wait, 1, 20);
        }
        if (damage != 0)
            XDamageDestroy(display, damage);
        XCloseDisplay(display);
    }

    static Picture picture_of(XImage const& image)
    {
        Picture picture;
        picture.width = image.width;
        picture.height = image.height;
        picture.brightness.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
        std::uint64_t hash = 0xCBF29CE484222325ull;
        for (int y = 0; y < image.height; ++y) {
            auto const* line = reinterpret_cast<std::uint32_t const*>(image.data + static_cast<std::ptrdiff_t>(y) * image.bytes_per_line);
            std::uint8_t* out = &picture.brightness[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width)];
            for (int x = 0; x < image.width; ++x) {
                std::uint32_t const pixel = line[x];
                hash = (hash ^ (pixel & 0xFFFFFFu)) * 0x100000001B3ull;
                out[x] = static_cast<std::uint8_t>((((pixel >> 16) & 0xFF) * 77 + ((pixel >> 8) & 0xFF) * 150 + (pixel & 0xFF) * 29) >> 8);
            }
        }
        picture.hash = hash;
        return picture;
    }

    Clock::time_point m_start;
    std::atomic<bool> m_stopping { false };
    std::atomic<Clock::rep> m_changed_at { Clock::now().time_since_epoch().count() };
    std::vector<Picture> m_pictures;
    std::thread m_thread;
};

// A rectangle of the screen in pixels.
struct Area {
    int left { 0 };
    int top { 0 };
    int right { 0 };
    int bottom { 0 };
};

// True when `area` of `last` shows in `picture` as it is, or moved by a pixel or two.
bool shows_as_in(Picture const& picture, Picture const& last, Area const& area)
{
    for (int dy = -k_settle_px; dy <= k_settle_px; ++dy) {
        for (int dx = -k_settle_px; dx <= k_settle_px; ++dx) {
            bool same = true;
            for (int y = area.top; same && y < area.bottom; ++y) {
                for (int x = area.left; same && x < area.right; ++x)
                    same = std::abs(picture.softened(x + dx, y + dy) - last.softened(x, y)) < k_same_brightness;
            }
            if (same)
                return true;
        }
    }
    return false;
}

// Where the page's title is on the screen, once the page draws the program.
std::optional<Area> title_area(dorv::app::Shell& shell)
{
    auto const window = dorv::wintest::x_geometry(dorv::app::gtk_window_of(shell, k_seal));
    std::string const text = dorv::wintest::run_page_js(dorv::app::web_view_of(shell, k_seal),
        "const r = document.getElementById('title').getBoundingClientRect();\n"
        "return [r.left, r.top, r.right, r.bottom].map(Math.round).join(' ');");
    std::istringstream numbers(text);
    Area area;
    if (!window || !(numbers >> area.left >> area.top >> area.right >> area.bottom) || area.right <= area.left
        || area.bottom <= area.top)
        return std::nullopt;
    area.left += window->x;
    area.right += window->x;
    area.top += window->y;
    area.bottom += window->y;
    return area;
}

// Light text on the seal window's dark background: the window shows words from this many such
// pixels on.
constexpr int k_light = 200;
constexpr int k_light_pixels_for_words = 40;

// True when `picture` shows words in `area`.
bool shows_words(Picture const& picture, Area const& area)
{
    int light = 0;
    for (int y = std::max(0, area.top); y < std::min(picture.height, area.bottom); ++y) {
        for (int x = std::max(0, area.left); x < std::min(picture.width, area.right); ++x)
            light += picture.brightness[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x)] >= k_light;
    }
    return light >= k_light_pixels_for_words;
}

struct Round {
    double name_ms { 0 };
    double right_ms { 0 };
    double first_change_ms { 0 };
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the GTK loop as the app does, waking as soon as anything is there for it (a message of
// the web process, a job of the poller), until `done` holds or `limit` passes.
bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto const end = Clock::now() + limit;
    // Wakes the loop now and then to look at `done` again.
    guint const tick = g_timeout_add(5, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
    while (!done() && Clock::now() < end)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

void pause_for(std::chrono::milliseconds time) { pump_until([] { return false; }, time); }

enum class Mode { KeptReady, Cold, AtLogin, Later };

// Hands a seal to the app and measures when its title stood on the screen. `round` names the
// program uniquely. Answers nothing when the seal screen did not show it.
std::optional<Round> measure_round(dorv::app::Shell& shell, int round)
{
    std::string const name = "Paint Game " + std::to_string(::getpid()) + "-" + std::to_string(round);
    std::string const title = name + " is sealed";
    auto const start = Clock::now();
    ScreenWatcher watcher(start);
    pause_for(50ms); // the screen as it was, for the watcher
    auto const event = Clock::now();
    std::thread poller([&] { dorv::app::seal_app(dorv::app::AppHandle(shell), name, false, false); });
    // The page is left alone while the window comes up (a script run in it meanwhile would
    // compete with its painting); the title it drew is read once the screen stands still, after
    // the eye's entrance.
    bool shown = pump_until([&] { return shell.visible(k_seal) && !shell.headline_shown(k_seal); }, 60s);
    if (shown) {
        pause_for(700ms);
        pump_until([&] { return watcher.still_for() > 1000ms; }, 30s);
        shown = dorv::wintest::run_page_js(dorv::app::web_view_of(shell, k_seal), "return document.getElementById('title').textContent;") == title;
    }
    watcher.stop();
    poller.join();
    std::optional<Area> const area = shown ? title_area(shell) : std::nullopt;
    auto const window = dorv::wintest::x_geometry(dorv::app::gtk_window_of(shell, k_seal));
    std::vector<Picture> const& pictures = watcher.pictures();
    if (!area || !window || pictures.size() < 2) {
        std::fprintf(stderr, "round %d: the seal screen did not show %s within 60 s\n", round + 1, title.c_str());
        return std::nullopt;
    }
    double const offset = std::chrono::duration<double, std::milli>(event - start).count();
    std::size_t right = pictures.size() - 1;
    while (right > 1 && shows_as_in(pictures[right - 1], pictures.back(), *area))
        --right;
    Area const whole { window->x, window->y, window->x + window->width, window->y + window->height };
    std::size_t words = 1;
    while (words < right && !shows_words(pictures[words], whole))
        ++words;
    return Round { pictures[words].ms - offset, pictures[right].ms - offset, pictures[1].ms - offset };
}

// The app with its main window, as `mode` has it, running `rounds` rounds from `first`.
std::vector<Round> run_rounds(Mode mode, int first, int rounds)
{
    std::vector<Round> results;
    dorv::wintest::FakeGuard guard;
    if (!guard.listening()) {
        std::fprintf(stderr, "port 47913 is taken: run in a private network namespace\n");
        return results;
    }
    dorv::app::Shell& shell = dorv::wintest::shared_shell();
    // As the app starts: the main window made hidden, its page loaded when it first shows. By
    // default, as the app is once that window has been opened (and closed again): its page
    // loaded, then the seal window kept ready.
    bool const hidden = mode == Mode::AtLogin || mode == Mode::Later;
    dorv::app::WindowSpec main = dorv::app::k_main_window;
    main.load_when_shown = hidden;
    shell.create_window(main, main.page);
    if (!hidden && !pump_until([&] { return shell.page_ready("main"); }, 120s)) {
        std::fprintf(stderr, "the main page did not load\n");
        return results;
    }
    if (mode == Mode::KeptReady)
        dorv::app::prepare_seal_window(shell);
    if (hidden) {
        // The poller's first pass, as at start-up: a seal is likely in the first minutes.
        dorv::app::keep_seal_window_ready(shell, true);
        if (!pump_until([&] { return shell.page_ready("seal-spare"); }, 120s)) {
            std::fprintf(stderr, "the seal window was not made ready at start-up\n");
            return results;
        }
        // Those minutes over: the window kept ready goes, and its web process with it.
        if (mode == Mode::Later)
            dorv::app::keep_seal_window_ready(shell, false);
    }
    auto ready = [&] {
        return mode == Mode::Later ? web_processes() == 0 : mode == Mode::Cold || shell.page_ready("seal-spare");
    };
    for (int round = first; round < first + rounds; ++round) {
        if (!pump_until(ready, 120s)) {
            std::fprintf(stderr, "the seal window was not made ready\n");
            return results;
        }
        // Let the loop settle, as an app at rest would be when the event comes.
        pause_for(hidden ? 1000ms : 500ms);
        std::optional<Round> const result = measure_round(shell, round);
        if (!result)
            return results;
        results.push_back(*result);
        std::printf("round %d: name on screen %.0f ms after the event, the page's own content at %.0f ms (screen first changed at %.0f ms)\n",
            round + 1, result->name_ms, result->right_ms, result->first_change_ms);
        std::fflush(stdout);
        shell.close_window(k_seal);
        pump_until([&] { return dorv::app::gtk_window_of(shell, k_seal) == nullptr; }, 60s);
    }
    return results;
}

// One round in a new process of this program (`--login-round N`, or `--later-round N`), as a
// new app; its result comes back on its standard output.
std::optional<Round> run_login_round(int round, bool later)
{
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    std::string const number = std::to_string(round);
    pid_t const child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        char self[] = "/proc/self/exe";
        char login_flag[] = "--login-round";
        char later_flag[] = "--later-round";
        char* args[] = { self, later ? later_flag : login_flag, const_cast<char*>(number.c_str()), nullptr };
        ::execv(self, args);
        std::_Exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::size_t const at = text.find("result ");
    std::fputs(text.substr(0, at).c_str(), stdout);
    std::fflush(stdout);
    Round result;
    if (at == std::string::npos
        || std::sscanf(text.c_str() + at, "result %lf %lf %lf", &result.name_ms, &result.right_ms, &result.first_change_ms) != 3)
        return std::nullopt;
    return result;
}

}

int main(int argc, char** argv)
{
    // WebKit as the app runs it (this may start the program again, with the same arguments).
    dorv::app::quiet_webkit_at_rest(argv);

    Mode mode = Mode::KeptReady;
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cold") == 0) {
            mode = Mode::Cold;
        } else if (std::strcmp(argv[i], "--at-login") == 0) {
            mode = Mode::AtLogin;
        } else if (std::strcmp(argv[i], "--later") == 0) {
            mode = Mode::Later;
        } else if ((std::strcmp(argv[i], "--login-round") == 0 || std::strcmp(argv[i], "--later-round") == 0) && i + 1 < argc) {
            // One round of --at-login or --later, in a process of its own.
            Mode const round_mode = std::strcmp(argv[i], "--later-round") == 0 ? Mode::Later : Mode::AtLogin;
            std::vector<Round> const one = run_rounds(round_mode, std::atoi(argv[++i]), 1);
            if (one.empty())
                std::_Exit(1);
            std::printf("result %.1f %.1f %.1f\n", one.front().name_ms, one.front().right_ms, one.front().first_change_ms);
            std::fflush(stdout);
            std::_Exit(0);
        } else {
            rounds = std::max(1, std::atoi(argv[i]));
        }
    }

    std::vector<Round> results;
    if (mode == Mode::AtLogin || mode == Mode::Later) {
        for (int round = 0; round < rounds; ++round) {
            std::optional<Round> const result = run_login_round(round, mode == Mode::Later);
            if (!result)
                return 1;
            results.push_back(*result);
            // The last app's web processes go with it.
            std::this_thread::sleep_for(500ms);
        }
    } else {
        results = run_rounds(mode, 0, rounds);
        if (static_cast<int>(results.size()) < rounds)
            return 1;
    }
    std::vector<double> names, right, first;
    for (Round const& r : results) {
        names.push_back(r.name_ms);
        right.push_back(r.right_ms);
        first.push_back(r.first_change_ms);
    }
    char const* const name = mode == Mode::AtLogin ? "started hidden, in its first minutes"
        : mode == Mode::Later                      ? "started hidden, after its first minutes (no web process)"
        : mode == Mode::Cold                       ? "without a ready window"
                                                   : "with the window kept ready";
    std::printf("%s: %d rounds, name on screen median %.0f ms, worst %.0f ms; the page's own content median %.0f ms, worst "
                "%.0f ms; screen first changed median %.0f ms, worst %.0f ms\n",
        name, rounds, median(names), *std::max_element(names.begin(), names.end()), median(right),
        *std::max_element(right.begin(), right.end()), median(first), *std::max_element(first.begin(), first.end()));
    std::fflush(stdout);
    std::_Exit(0);
}
