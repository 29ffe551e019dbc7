// How long the seal screen takes to show the right content after the guard's event: the app's
// own window shell, main window and seal window under an X server, with a fake guard on
// 127.0.0.1:47913. Each round hands a seal to the app as the poller does on its thread, while a
// watcher on an X connection of its own copies the screen every few milliseconds and keeps each
// picture that differs from the one before. Once the page has long shown the program, the last
// picture is the right content; the round's figure is the time of the first picture from which
// on the title (the closed program's name) stands on screen as in that last one. The time at
// which the screen first changed at all is given beside it: a gap between the two is time the
// user looked at something else (an empty, earlier or unpainted screen).
//
//   sh tests/pages/netns.sh sh tests/pages/with-xvfb.sh build/bin/bench_desktop_seal_paint [--cold|--at-login] [rounds]
//
// By default the app is as it is once the main window has been opened: its page loaded and the
// seal window kept ready beside it. --cold leaves out the window kept ready, to compare.
// --at-login is the app started hidden and never opened: no page and no web process, so the
// seal window starts a web process and loads its page from nothing (each round: the process
// ends with its last page).

#include "app/desktop/seal_window.h"
#include "app/shell/gtk/gtk_backend.h"
#include "app/pages/app_config.h"
#include "tests/support/desktop/window_harness.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using dorv::wintest::spin_until;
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
// nor its waiting holds up the app's main loop.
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
        while (!m_stopping) {
            XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
            double const ms = std::chrono::duration<double, std::milli>(Clock::now() - m_start).count();
            if (image != nullptr) {
                Picture picture = picture_of(*image);
                picture.ms = ms;
                XDestroyImage(image);
                if (m_pictures.empty() || m_pictures.back().hash != picture.hash) {
                    m_pictures.push_back(std::move(picture));
                    m_changed_at = Clock::now().time_since_epoch().count();
                }
            }
            std::this_thread::sleep_for(4ms);
        }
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

struct Round {
    double right_ms { 0 };
    double first_change_ms { 0 };
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}

int main(int argc, char** argv)
{
    bool cold = false;
    bool at_login = false;
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cold") == 0)
            cold = true;
        else if (std::strcmp(argv[i], "--at-login") == 0)
            cold = at_login = true;
        else
            rounds = std::max(1, std::atoi(argv[i]));
    }

    dorv::wintest::FakeGuard guard;
    if (!guard.listening()) {
        std::fprintf(stderr, "port 47913 is taken: run in a private network namespace\n");
        return 1;
    }
    dorv::app::Shell& shell = dorv::wintest::shared_shell();
    // As the app starts: the main window made hidden, its page loaded when it first shows. By
    // default, as the app is once that window has been opened (and closed again): its page
    // loaded, then the seal window kept ready.
    dorv::app::WindowSpec main = dorv::app::k_main_window;
    main.load_when_shown = at_login;
    shell.create_window(main, main.page);
    if (!at_login && !spin_until([&] { return shell.page_ready("main"); }, 120s)) {
        std::fprintf(stderr, "the main page did not load\n");
        return 1;
    }
    auto ready = [&] { return (at_login ? web_processes() == 0 : cold) || shell.page_ready("seal-spare"); };
    if (!cold)
        dorv::app::prepare_seal_window(shell);

    std::vector<Round> results;
    for (int round = 0; round < rounds; ++round) {
        if (!spin_until(ready, 120s)) {
            std::fprintf(stderr, "the seal window was not made ready\n");
            return 1;
        }
        // Let the loop settle, as an app at rest would be when the event comes.
        spin_until([] { return false; }, 500ms);

        std::string const name = "Paint Game " + std::to_string(::getpid()) + "-" + std::to_string(round);
        std::string const title = name + " is sealed";
        auto const start = Clock::now();
        ScreenWatcher watcher(start);
        spin_until([] { return false; }, 50ms); // the screen as it was, for the watcher
        auto const event = Clock::now();
        std::thread poller([&] { dorv::app::seal_app(dorv::app::AppHandle(shell), name, false, false); });
        bool const shown = spin_until([&] {
            return shell.visible(k_seal)
                && dorv::wintest::run_page_js(dorv::app::web_view_of(shell, k_seal), "return document.getElementById('title').textContent;") == title;
        }, 60s);
        // Painted, and the eye's entrance over: the screen then stands still.
        if (shown) {
            dorv::wintest::run_page_js(dorv::app::web_view_of(shell, k_seal),
                "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));");
            spin_until([] { return false; }, 700ms);
            spin_until([&] { return watcher.still_for() > 1000ms; }, 30s);
        }
        watcher.stop();
        poller.join();
        std::optional<Area> const area = shown ? title_area(shell) : std::nullopt;
        std::vector<Picture> const& pictures = watcher.pictures();
        if (!area || pictures.size() < 2) {
            std::fprintf(stderr, "round %d: the seal screen did not show %s within 60 s\n", round + 1, title.c_str());
            return 1;
        }
        double const offset = std::chrono::duration<double, std::milli>(event - start).count();
        std::size_t right = pictures.size() - 1;
        while (right > 1 && shows_as_in(pictures[right - 1], pictures.back(), *area))
            --right;
        Round const result { pictures[right].ms - offset, pictures[1].ms - offset };
        results.push_back(result);
        std::printf("round %d: right content %.0f ms after the event (screen first changed at %.0f ms)\n", round + 1,
            result.right_ms, result.first_change_ms);
        std::fflush(stdout);

        shell.close_window(k_seal);
        spin_until([&] { return dorv::app::gtk_window_of(shell, k_seal) == nullptr; }, 60s);
    }
    std::vector<double> right, first;
    for (Round const& r : results) {
        right.push_back(r.right_ms);
        first.push_back(r.first_change_ms);
    }
    char const* const mode = at_login ? "started hidden, no web process" : cold ? "without a ready window" : "with the window kept ready";
    std::printf("%s: %d rounds, right content median %.0f ms, worst %.0f ms; screen first changed median %.0f ms, worst %.0f ms\n",
        mode, rounds, median(right), *std::max_element(right.begin(), right.end()), median(first),
        *std::max_element(first.begin(), first.end()));
    std::fflush(stdout);
    std::_Exit(0);
}
