#include "app/desktop/seal_window.h"

#include "app/pages/app_config.h"

#include <string>

namespace dorv::app {

namespace {

constexpr std::string_view k_seal_label = "seal";

WindowSpec seal_spec(bool card)
{
    return WindowSpec {
        .label = k_seal_label,
        .page = "seal.html",
        .title = "Dorv",
        .width = 380,
        .height = 330,
        // Full screen keeps the shell's defaults.
        .resizable = !card,
        .maximizable = true,
        .minimizable = true,
        .closable = true,
        .visible_at_start = !card,
        .decorations = false,
        .centred = false,
        .taskbar_button = false,
        .always_on_top = true,
        .background = { 5, 4, 4, 255 },
    };
}

// Caller is on the main thread.
void show_seal_on_main(Shell& shell, SealPayload const& payload, std::string_view query, bool card)
{
    if (shell.window(k_seal_label) != nullptr) {
        // A page still loading has no showSeal yet: the script waits for the load to end, so
        // the payload reaches the page after the content its own address names.
        shell.evaluate_script_when_ready(k_seal_label, seal_script(payload));
        shell.show_window(k_seal_label);
        shell.focus_window(k_seal_label);
        return;
    }

    WindowLook look;
    look.full_screen = !card;
    look.focus_on_show = true;
    std::string const page = seal_page(query, card);
    if (shell.create_window(seal_spec(card), page, look) == nullptr)
        return;
    if (!card)
        return; // shown and focused as made
    if (std::optional<MonitorArea> monitor = shell.current_monitor(k_seal_label))
        shell.move_window(k_seal_label, seal_card_position(*monitor));
    shell.show_window(k_seal_label);
    shell.focus_window(k_seal_label);
}

}

void show_seal(AppHandle const& app, SealPayload const& payload, std::string_view query, bool card)
{
    app.on_main([&](Shell& shell) { show_seal_on_main(shell, payload, query, card); });
}

void seal_app(AppHandle const& app, std::string_view name, bool ended, bool card)
{
    SealPayload const payload = SealPayload::program(name, ended);
    show_seal(app, payload, seal_query(payload), card);
}

void away_question(AppHandle const& app)
{
    SealPayload const payload = SealPayload::away();
    show_seal(app, payload, seal_query(payload), false);
}

}
