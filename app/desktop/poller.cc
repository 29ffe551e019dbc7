#include "app/desktop/poller.h"

#include "app/desktop/app_context.h"
#include "app/desktop/countdown_window.h"
#include "app/desktop/notifications.h"
#include "app/desktop/poller_pictures.h"
#include "app/system/activity_probe.h"
#include "app/desktop/seal_window.h"
#include "app/desktop/tray_handlers.h"
#include "app/guard_link/guard_client.h"
#include "platform/clock.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

namespace dorv::app {

DesktopReadings readings_of(ActivityProbe& probe)
{
    return DesktopReadings {
        .foreground_pid = [&probe] { return probe.foreground_pid(); },
        .visible_pids = [&probe] { return probe.visible_pids(); },
        .idle_ms = [&probe] { return probe.idle_ms(); },
    };
}

void poll_once(AppHandle const& app, PollerState& state, DesktopReadings const& desktop, GuardExchange const& exchange,
    std::chrono::steady_clock::time_point now, GuardSendAhead const& send_ahead)
{
    std::optional<std::uint32_t> const front = desktop.foreground_pid();
    std::vector<std::uint32_t> const visible = desktop.visible_pids();
    std::uint32_t const idle = desktop.idle_ms();
    auto const idle_read_at = std::chrono::steady_clock::now();
    // Its answer is never read: it goes out with the status question, ahead of it.
    if (send_ahead)
        send_ahead(report_request(front, visible, idle));
    else
        (void)exchange(report_request(front, visible, idle));

    Result<json::Value> status = exchange(status_request(state));
    // A guard that started again, or after the app, numbers its events from 1: asked after a
    // number of the run before, its answer left them out.
    if (ask_for_whole_run(state, status))
        status = exchange(whole_run_request());
    PassPlan const plan = plan_pass(state, status);
    if (!plan.log_line.empty()) {
        std::fprintf(stderr, "%s\n", plan.log_line.c_str());
        std::fflush(stderr);
    }

    for (EventAction const& action : plan.events) {
        if (auto const* seal = std::get_if<OpenSeal>(&action))
            seal_app(app, seal->app, seal->ended, seal->card);
        else if (auto const* note = std::get_if<Notify>(&action))
            send_notification(note->text);
    }
    // The tooltip the icon has already is handed over again only now and then. A step the
    // main thread refuses (it is ending) is skipped, as any failing window step is: the pass
    // goes on, and the next one tries again.
    if (state.tooltip_given != plan.tooltip || ++state.passes_since_tooltip >= k_tooltip_again_after_passes) {
        state.passes_since_tooltip = 0;
        bool given = false;
        (void)app.on_main([&](Shell& shell) {
            if (TrayIcon* tray = shell.tray_icon(k_tray_id)) {
                tray->set_tooltip(plan.tooltip);
                given = true;
            }
        });
        state.tooltip_given = given ? std::optional<std::string>(plan.tooltip) : std::nullopt;
    }
    // An answer too large to read decides nothing more: what the desktop shows stays.
    if (plan.answer_unread)
        return;
    if (plan.ask_away)
        away_question(app);
    // Only the poller opens the countdown: once closed, it stays closed until asked for. An
    // open one is looked at each pass (the user may have closed it).
    if (plan.timer.show || !state.timer_closed)
        show_timer(app, plan.timer.show, plan.timer.corner, plan.timer.corner_changed);
    state.timer_closed = !plan.timer.show;

    // A seal window made ready in time shows the program at once; one made when the seal comes
    // starts a web process and loads its page first.
    bool const likely = seal_likely(now - state.started, plan.snapshot);
    if (state.seal_ready_asked != likely
        && app.on_main([&](Shell& shell) { keep_seal_window_ready(shell, likely); }))
        state.seal_ready_asked = likely;

    // The idle time is measured again, as the steps above may have taken a while, unless the
    // time passed since the first reading cannot have made it idle.
    bool const measure_again = may_be_idle_by_now(idle, std::chrono::steady_clock::now() - idle_read_at);
    TrayState const wanted = choose_tray_state(plan.guard_down, measure_again ? desktop.idle_ms() : idle, plan.snapshot);
    TrayState const drawn = state.tray_state;
    if (std::optional<TrayState> const change = tray_change(state, wanted)) {
        // The eyes are decoded here, off the main thread; `Normal` is the app's own icon.
        std::optional<RgbaImage> const eye
            = *change == TrayState::Normal ? std::nullopt : decode_png(tray_picture_png(*change));
        bool const taken = app.on_main([&](Shell& shell) {
            TrayIcon* tray = shell.tray_icon(k_tray_id);
            std::optional<RgbaImage> const& picture
                = *change == TrayState::Normal ? shell.context().default_window_icon : eye;
            if (tray != nullptr && picture)
                tray->set_picture(*picture);
        });
        // Never handed to the icon: the next pass tries again.
        if (!taken)
            state.tray_state = drawn;
    }
}

void tell_place_moved(PollerState const& state, PollerCarry const& carry, std::optional<PollerPlace>& told)
{
    std::optional<PollerPlace> const place = place_of(state);
    if (!carry.moved || !place || place == told)
        return;
    carry.moved(*place);
    told = place;
}

void poll_guard(AppHandle app, PollerCarry const& carry)
{
    poll_guard(std::move(app), platform::process_start_since_boot_ms(), carry);
}

void poll_guard(AppHandle app, std::uint64_t app_started, PollerCarry const& carry)
{
    PollerState state;
    state.app_started = app_started;
    if (carry.from)
        carry_on_from(state, *carry.from);
    std::optional<PollerPlace> told = carry.from;
    ActivityProbe probe;
    DesktopReadings const desktop = readings_of(probe);
    GuardConnection guard;
    GuardExchange const exchange = [&guard](json::Value const& request) { return guard.exchange(request); };
    GuardSendAhead const send_ahead = [&guard](json::Value const& request) { guard.send_with_next(request); };
    for (;;) {
        poll_once(app, state, desktop, exchange, std::chrono::steady_clock::now(), send_ahead);
        tell_place_moved(state, carry, told);
        release_memory_after_large_replies();
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}
