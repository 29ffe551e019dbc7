// How long the seal screen takes to be painted after the guard's event: the app's own window
// shell, main window and seal window under an X server, with a fake guard on 127.0.0.1:47913.
// Each round hands a seal to the app as the poller does on its thread, then reads the window's
// pixels from the X server until the page's text and picture are on screen.
//
//   sh tests/pages/netns.sh sh tests/pages/with-xvfb.sh build/bin/bench_desktop_seal_paint [--cold|--at-login] [rounds]
//
// By default the app is as it is once the main window has been opened: its page loaded and the
// seal window kept ready beside it. --cold leaves out the window kept ready, to compare.
// --at-login is the app started hidden and never opened: no page and no web process, so the
// seal window starts a web process and loads its page from nothing (each round: the process
// ends with its last page).

#include "app/desktop/seal_window.h"
#include "app/desktop/shell.h"
#include "app/pages/app_config.h"
#include "support/window_harness.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// True once the window shows more than its dark background: the page's title, line and eye.
bool painted(GtkWindow* window)
{
    GdkWindow* surface = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (surface == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window)))
        return false;
    Display* display = GDK_WINDOW_XDISPLAY(surface);
    GdkDisplay* gdk_display = gdk_window_get_display(surface);
    XWindowAttributes attributes {};
    gdk_x11_display_error_trap_push(gdk_display);
    bool ok = XGetWindowAttributes(display, GDK_WINDOW_XID(surface), &attributes) != 0 && attributes.map_state == IsViewable;
    XImage* image = ok ? XGetImage(display, GDK_WINDOW_XID(surface), 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap) : nullptr;
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    if (image == nullptr)
        return false;
    int bright = 0;
    for (int y = 0; y < image->height; y += 2) {
        for (int x = 0; x < image->width; x += 2) {
            unsigned long const pixel = XGetPixel(image, x, y);
            unsigned const red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
            if (std::max({ red, green, blue }) > 80)
                ++bright;
        }
    }
    XDestroyImage(image);
    return bright > 50;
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
    dorv::app::WindowLook main_look;
    main_look.load_when_shown = at_login;
    shell.create_window(dorv::app::k_main_window, dorv::app::k_main_window.page, main_look);
    if (!at_login && !spin_until([&] { return shell.page_ready("main"); }, 120s)) {
        std::fprintf(stderr, "the main page did not load\n");
        return 1;
    }
    auto ready = [&] { return (at_login ? web_processes() == 0 : cold) || shell.page_ready("seal-spare"); };
    if (!cold)
        dorv::app::prepare_seal_window(shell);

    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        if (!spin_until(ready, 120s)) {
            std::fprintf(stderr, "the seal window was not made ready\n");
            return 1;
        }
        // Let the loop settle, as an app at rest would be when the event comes.
        spin_until([] { return false; }, 500ms);

        std::string const name = "Paint Game " + std::to_string(::getpid()) + "-" + std::to_string(round);
        auto const start = Clock::now();
        std::thread poller([&] { dorv::app::seal_app(dorv::app::AppHandle(shell), name, false, false); });
        bool const done = spin_until([&] { return painted(shell.window(k_seal)); }, 60s);
        auto const end = Clock::now();
        poller.join();
        if (!done) {
            std::fprintf(stderr, "round %d: not painted within 60 s\n", round + 1);
            return 1;
        }
        double const ms = std::chrono::duration<double, std::milli>(end - start).count();
        times.push_back(ms);
        std::printf("round %d: seal window painted %.0f ms after the event\n", round + 1, ms);
        std::fflush(stdout);

        shell.close_window(k_seal);
        spin_until([&] { return shell.window(k_seal) == nullptr; }, 60s);
    }
    std::sort(times.begin(), times.end());
    char const* const mode = at_login ? "started hidden, no web process" : cold ? "without a ready window" : "with the window kept ready";
    std::printf("%s: %d rounds, median %.0f ms, worst %.0f ms\n", mode,
        rounds, times[times.size() / 2], times.back());
    std::fflush(stdout);
    std::_Exit(0);
}
