#include "app/shell/gtk/run_tray_app.h"

#include "app/pages/app_config.h"
#include "app/assets/asset_table.h"
#include "app/desktop/notifications.h"
#include "app/desktop/seal_window.h"
#include "app/shell/gtk/gtk_backend.h"
#include "app/shell/gtk/watched_start.h"
#include "app/shell/gtk/tray.h"
#include "app/system/linux/webkit_environment.h"
#include "app/session/command_line.h"

#include <gtk/gtk.h>

#include <charconv>

namespace dorv::app {

namespace {

constexpr std::string_view k_restarted_notice
    = "Dorv started again after it ended unexpectedly. Nothing is lost: Dorv Guard kept your bank, your rules and your seals all along.";

// The seal shown, as the watcher carries it to the app's next start: "1 " for a card or "0 "
// for full screen, then the payload's JSON.
std::string seal_line(SealShown const& shown) { return (shown.card ? "1 " : "0 ") + seal_payload_json(shown.payload); }

std::optional<SealShown> read_seal_line(std::string_view line)
{
    if (line.size() < 2 || (line[0] != '0' && line[0] != '1') || line[1] != ' ')
        return std::nullopt;
    std::optional<SealPayload> payload = seal_payload_from_json(line.substr(2));
    if (!payload)
        return std::nullopt;
    SealShown shown;
    shown.card = line[0] == '1';
    shown.payload = std::move(*payload);
    return shown;
}

// How far the poller has followed the guard, as the watcher carries it to the app's next start:
// the guard's run and the last event's number, in decimal.
std::string place_line(PollerPlace const& place)
{
    return std::to_string(place.guard_run) + " " + std::to_string(place.last_seq);
}

std::optional<std::uint64_t> read_number(std::string_view text)
{
    std::uint64_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<PollerPlace> read_place_line(std::string_view line)
{
    std::size_t const space = line.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    std::optional<std::uint64_t> const run = read_number(line.substr(0, space));
    std::optional<std::uint64_t> const seq = read_number(line.substr(space + 1));
    if (!run || !seq)
        return std::nullopt;
    return PollerPlace { *run, *seq };
}

// After a fault the app was started again by its watcher: the seal it showed comes back, and
// the user learns that nothing was lost. From then on the watcher hears what the seal window
// shows. Main thread.
void carry_seal_across_restarts(AppHandle const& app)
{
    std::optional<WatchHandover> const& start = watched_start();
    if (!start)
        return;
    watch_seal_shown(app.shell(), [](std::optional<SealShown> const& shown) { tell_watcher_seal(shown ? seal_line(*shown) : ""); });
    if (start->restarts == 0)
        return;
    if (std::optional<SealShown> const shown = read_seal_line(start->seal_line)) {
        if (shown->payload.form == SealPayload::Form::Away)
            away_question(app);
        else
            seal_app(app, shown->payload.app, shown->payload.ended, shown->card);
    }
    send_notification(std::string(k_restarted_notice));
}

}

PollerCarry poller_carry()
{
    PollerCarry carry;
    std::optional<WatchHandover> const& start = watched_start();
    if (!start)
        return carry;
    if (start->restarts > 0)
        carry.from = read_place_line(start->place_line);
    carry.moved = [](PollerPlace const& place) { tell_watcher_place(place_line(place)); };
    return carry;
}

void run_tray_app(int argc, char** argv, PollerBody poller)
{
    std::optional<WatchHandover> const& watched = watched_start();
    // Under watch, the watcher set WebKit's environment before it made this process; an app
    // that runs unwatched starts itself again to take it.
    if (set_webkit_environment())
        start_again(argv);
    std::vector<std::string> const arguments = command_line_arguments(argc, argv);

    SystemShell system;
    system.build_context = [] { return build_app_context(ui_assets()); };
    system.make_backend = [&argc, &argv](AppContext const& context) -> Result<std::unique_ptr<ShellBackend>> {
        if (!gtk_init_check(&argc, &argv))
            return Result<std::unique_ptr<ShellBackend>>::failure("cannot open the display");
        g_set_prgname(std::string(k_lower_name).c_str());
        g_set_application_name(std::string(k_product_name).c_str());
        return make_gtk_backend(context);
    };
    system.after_loop = flush_tray;
    system.before_setup = carry_seal_across_restarts;
    // Started again after a fault, the app finds another running when the user started one
    // meanwhile: that one is left as it is, its main window not brought up unasked.
    if (watched && watched->restarts > 0)
        system.when_running = WhenRunning::StandDown;
    run_app(arguments, std::move(poller), system);
}

}
