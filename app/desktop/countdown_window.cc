/*
 * Opens, moves and closes the countdown window. show_timer hands all its work to the main thread,
 * and place_timer puts the window in a corner of its current monitor.
 */
#include "app/desktop/countdown_window.h"

#include "app/pages/app_config.h"
#include "app/guard_link/countdown_corner.h"

#include <string>

namespace dorv::app {

namespace {

constexpr std::string_view k_timer_label = "timer";

// The window starts hidden and borderless, with a clear background. It has no taskbar button and
// keeps off the focus, so showing it never takes input from the window in use.
constexpr WindowSpec k_timer_window {
    .label = k_timer_label,
    .page = "timer.html",
    .title = "Dorv timer",
    .width = 212,
    .height = 48,
    .resizable = false,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .visible_at_start = false,
    .decorations = false,
    .centred = false,
    .taskbar_button = false,
    .always_on_top = true,
    .background = { 0, 0, 0, 0 },
    .transparent = true,
    .focus_on_show = false,
};

}

void place_timer(Shell& shell, std::string_view corner)
{
    std::optional<MonitorArea> const monitor = shell.current_monitor(k_timer_label);
    if (!monitor)
        return;
    shell.move_window(k_timer_label, timer_position(*monitor, corner));
}

void show_timer(AppHandle const& app, bool show, std::string_view corner, bool corner_changed)
{
    // Refused by a main thread that is ending: nothing to open, move or close.
    (void)app.on_main([&](Shell& shell) {
        // A single check of whether the window exists chooses the path: close it when hiding, move
        // it only when the corner changed, or create it.
        bool const open = shell.has_window(k_timer_label);
        if (!show) {
            if (open)
                shell.close_window(k_timer_label);
            return;
        }
        if (open) {
            if (corner_changed)
                place_timer(shell, corner);
            return;
        }
        // When creation fails the timer stays absent, and the next call tries again.
        if (!shell.create_window(k_timer_window, k_timer_window.page))
            return;
        // The window is placed before it is shown, so it never appears at its default position
        // first.
        place_timer(shell, corner);
        shell.show_window_unfocused(k_timer_label);
    });
}

}
