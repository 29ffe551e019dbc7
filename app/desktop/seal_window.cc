#include "app/desktop/seal_window.h"

#include "app/pages/app_config.h"

#include <gtk/gtk.h>

#include <string>

namespace dorv::app {

namespace {

constexpr std::string_view k_seal_label = "seal";
// The full-screen seal window kept ready, hidden, with its page loaded. Under its own label its
// page may call nothing, so it asks the guard nothing while it waits.
constexpr std::string_view k_spare_label = "seal-spare";
// What the spare's page shows before any subject is handed to it.
constexpr std::string_view k_spare_page = "seal.html?app=&ended=0&card=0";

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

// Puts the ready spare to use as the full-screen seal window: its page gets the address it
// would have been opened on (without reloading) and the payload, then it is shown. Answers
// false when there is no spare. Caller is on the main thread.
bool show_spare(Shell& shell, SealPayload const& payload, std::string_view query)
{
    std::string const page = seal_page(query, false);
    if (!shell.rename_window(k_spare_label, k_seal_label, page))
        return false;
    // The address holds only percent-encoded text and "?&=", safe between single quotes.
    shell.evaluate_script_when_ready(k_seal_label, "history.replaceState(null, '', '" + page + "');\n" + seal_script(payload));
    shell.show_window(k_seal_label);
    shell.focus_window(k_seal_label);
    return true;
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

    if (!card && show_spare(shell, payload, query))
        return;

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

gboolean prepare_when_idle(gpointer data)
{
    prepare_seal_window(*static_cast<Shell*>(data));
    return G_SOURCE_REMOVE;
}

// A seal window is gone (its page closed it): the next is made ready once the loop is idle.
void on_seal_destroyed(GtkWidget*, gpointer data) { g_idle_add(prepare_when_idle, data); }

}

void prepare_seal_window(Shell& shell)
{
    if (shell.window(k_spare_label) != nullptr)
        return;
    WindowSpec spec = seal_spec(false);
    spec.label = k_spare_label;
    spec.visible_at_start = false;
    WindowLook look;
    look.full_screen = true;
    look.focus_on_show = true;
    GtkWindow* window = shell.create_window(spec, k_spare_page, look);
    if (window != nullptr)
        g_signal_connect(window, "destroy", G_CALLBACK(on_seal_destroyed), &shell);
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
