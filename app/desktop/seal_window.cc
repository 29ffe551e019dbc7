#include "app/desktop/seal_window.h"

#include "app/pages/app_config.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace dorv::app {

namespace {

constexpr std::string_view k_seal_label = "seal";
// The full-screen seal window kept ready, hidden, with its page loaded. Under its own label its
// page may call nothing, so it asks the guard nothing while it waits.
constexpr std::string_view k_spare_label = "seal-spare";
// What the spare's page shows before any subject is handed to it.
constexpr std::string_view k_spare_page = "seal.html?app=&ended=0&card=0";

// A seal window whose page has not come up at all in this time is not waited for any longer:
// the next seal must not hand its content to a page that never shows (window_made).
constexpr std::chrono::seconds k_load_time_out { 30 };

// A seal window whose page keeps dying before it ever loads is made again this many times in a
// row; after that its headline stays up on its own, with its way out (Esc), as the seal.
constexpr int k_remakes_without_page = 3;

// A page that has loaded answers a script in a few milliseconds, a tenth of a second or so on
// a busy machine. The window kept ready waits up unseen for its page to draw a seal's content;
// a page that has not even answered by this time (its web process hangs, or is stopped) has
// its headline put up in its place, so that the name and its way out are on the screen soon
// whatever the process does.
constexpr std::chrono::milliseconds k_answer_wait { 400 };
// A page that answered draws within a few seconds, with what it has if the guard is slow to
// answer it (once_painted); one that has not by this time, busy machine or not (its process
// stopped after it answered), has its headline put up in its place all the same.
constexpr std::chrono::seconds k_draw_wait { 10 };
// A loaded page that has not answered in this time never will: its web process is ended and
// the seal made again in a live one.
constexpr std::chrono::seconds k_answer_time_out { 5 };

// Kept per shell (Shell::part_state). Main thread only.
struct SealState {
    // The seal window as last asked for, so that one whose page is lost can be made again with
    // the same content and look.
    SealPayload payload;
    bool card { false };
    // Counts the payloads handed to a window not shown yet: only the latest one's drawing shows it.
    std::uint64_t generation { 0 };
    // Counts the windows made or taken over from the one kept ready.
    std::uint64_t window_serial { 0 };
    // The last of those windows whose page answered when it was taken over.
    std::uint64_t answered_serial { 0 };
    // Pages of the seal window lost before they loaded, since one last did.
    int lost_before_load { 0 };
    // Why the full-screen seal window is kept ready: for good (the main page's web process runs
    // anyway, and the window shares it), and while a seal is likely soon.
    bool kept_for_good { false };
    bool kept_while_likely { false };
    SealShownListener listener;
};

SealState& state_of(Shell& shell) { return shell.part_state<SealState>(); }

void keep_ready_as_wanted(Shell& shell);

// The page lets the away question go only by its answer; a program's seal goes by Esc.
bool escape_closes(SealPayload const& payload) { return payload.form == SealPayload::Form::Program; }

// What the seal window is up for changed: told to whoever keeps it across a start of the app.
void tell_shown(Shell& shell, std::optional<SealShown> const& shown)
{
    if (SealState const& state = state_of(shell); state.listener)
        state.listener(shown);
}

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
        // Shown once its page has drawn its content (show_when_drawn).
        .visible_at_start = false,
        .decorations = false,
        .centred = false,
        .taskbar_button = false,
        .always_on_top = true,
        .background = { 5, 4, 4, 255 },
        .full_screen = !card,
        .focus_on_show = true,
        // The full screen is the one thing on it until the user closes it; the small card
        // leaves the user free to work in the main window.
        .keeps_front = !card,
    };
}

// The body of an async function that answers once `drawing` (a promise of the page's drawing)
// has settled and the page has painted what it drew; a page still waiting for the guard after a
// few seconds is shown with what it has.
std::string once_painted(std::string_view drawing)
{
    std::string body = "const painted = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));\n"
                       "const late = new Promise((done) => setTimeout(done, 3000));\n"
                       "await Promise.race([Promise.resolve(";
    body += drawing;
    // Fonts the new content needs for the first time would otherwise swap in after it shows.
    body += ").then(() => document.fonts.ready).then(painted), late]);\nreturn true;";
    return body;
}

// Hands the payload to the page.
std::string hand_over(SealPayload const& payload)
{
    // A page without it has nothing more to draw: it shows as it is.
    return "if (!window.showSeal) return true;\n" + once_painted("window.showSeal(" + seal_payload_json(payload) + ")");
}

// A new window's page draws the content of its own address at load.
std::string own_content_drawn() { return once_painted("window.sealDrawn"); }

// Shows the page of the window `seal` once `body` has answered. Until then it is up unseen, so
// that its page paints as it draws: a screen without the program's name, an earlier screen or a
// blank one is never put in front of the user. A page not loaded yet (its web process may take
// a second or more to start on a busy machine) is not waited for: the window comes up at once
// with the payload's headline drawn in its place.
void show_when_drawn(Shell& shell, std::string body)
{
    SealState& state = state_of(shell);
    std::uint64_t const generation = ++state.generation;
    if (!shell.page_ready(k_seal_label) || shell.headline_shown(k_seal_label))
        shell.show_headline(k_seal_label, seal_headline(state.payload), escape_closes(state.payload));
    else
        shell.show_window_unseen(k_seal_label);
    shell.call_when_ready(k_seal_label, std::move(body), [&shell, generation](bool drawn) {
        // A call that failed drew nothing: its page went (its web process ended, which the app
        // may hear of only after this) and the window is made again once it does.
        if (!drawn || generation != state_of(shell).generation || shell.page_lost(k_seal_label))
            return;
        state_of(shell).lost_before_load = 0;
        shell.show_window(k_seal_label);
        shell.focus_window(k_seal_label);
    });
}

// A new window `seal` is there, not shown yet. Its headline is the seal until its page comes;
// a page that has not come by the time-out hangs in its web process, which is ended then, and
// the window is made again as after a crash. A window up unseen whose page never drew is closed.
void window_made(Shell& shell)
{
    shell.after(k_load_time_out, [&shell, serial = ++state_of(shell).window_serial] {
        if (serial != state_of(shell).window_serial || !shell.has_window(k_seal_label))
            return;
        if (shell.headline_shown(k_seal_label)) {
            if (!shell.page_lost(k_seal_label))
                shell.end_web_process(k_seal_label);
        } else if (!shell.visible(k_seal_label)) {
            shell.close_window(k_seal_label);
        }
    });
    shell.set_gone_handler(k_seal_label, [&shell] {
        if (!shell.has_window(k_seal_label))
            tell_shown(shell, std::nullopt);
        keep_ready_as_wanted(shell);
    });
}

// The page of the window `seal`, loaded when it was taken over from the one kept ready, is
// asked for an answer before anything else: one that does not come soon has the headline stand
// in for it (the window is up unseen until then), as does a page that answered but has not drawn
// long after it should have, and one that does not come at all has its web process ended, which makes
// the seal again as after a crash (recover_seal_page). No window stays up unseen.
void expect_an_answer(Shell& shell)
{
    std::uint64_t const serial = state_of(shell).window_serial;
    shell.call_when_ready(k_seal_label, "return true;", [&shell, serial](bool answered) {
        if (answered)
            state_of(shell).answered_serial = serial;
    });
    auto const unanswered = [&shell, serial] {
        SealState const& state = state_of(shell);
        return serial == state.window_serial && state.answered_serial != serial && shell.has_window(k_seal_label)
            && !shell.page_lost(k_seal_label);
    };
    auto const headline_if_unseen = [&shell, serial] {
        SealState const& state = state_of(shell);
        if (serial == state.window_serial && shell.has_window(k_seal_label) && !shell.visible(k_seal_label))
            shell.show_headline(k_seal_label, seal_headline(state.payload), escape_closes(state.payload));
    };
    shell.after(k_answer_wait, [unanswered, headline_if_unseen] {
        if (unanswered())
            headline_if_unseen();
    });
    shell.after(k_draw_wait, headline_if_unseen);
    shell.after(k_answer_time_out, [&shell, unanswered] {
        if (unanswered())
            shell.end_web_process(k_seal_label);
    });
}

// Puts the ready spare to use as the full-screen seal window: its page gets the address it
// would have been opened on (without reloading) and the payload, then it is shown. Answers
// false when there is no spare with a living page. Caller is on the main thread.
bool show_spare(Shell& shell, SealPayload const& payload, std::string_view query)
{
    if (shell.page_lost(k_spare_label))
        return false;
    std::string const page = seal_page(query, false);
    if (!shell.rename_window(k_spare_label, k_seal_label, page))
        return false;
    window_made(shell);
    if (shell.page_ready(k_seal_label))
        expect_an_answer(shell);
    // The address holds only percent-encoded text and "?&=", safe between single quotes.
    show_when_drawn(shell, "history.replaceState(null, '', '" + page + "');\n" + hand_over(payload));
    return true;
}

void make_seal_window(Shell& shell, std::string_view query, bool card)
{
    if (!shell.create_window(seal_spec(card), seal_page(query, card)))
        return;
    window_made(shell);
    if (card) {
        if (std::optional<MonitorArea> monitor = shell.current_monitor(k_seal_label))
            shell.move_window(k_seal_label, seal_card_position(*monitor));
    }
    // The payload is not handed to a new window: its page draws its own address's content.
    show_when_drawn(shell, own_content_drawn());
}

// Caller is on the main thread.
void show_seal_on_main(Shell& shell, SealPayload const& payload, std::string_view query, bool card)
{
    SealState& state = state_of(shell);
    state.payload = payload;
    bool const open = shell.has_window(k_seal_label);
    // An open window keeps its look.
    if (!open)
        state.card = card;
    tell_shown(shell, SealShown { payload, state.card });
    if (open) {
        if (!shell.visible(k_seal_label) || shell.headline_shown(k_seal_label)) {
            // Its page still to be shown: it shows once it has drawn this payload rather than
            // the last.
            show_when_drawn(shell, hand_over(payload));
            return;
        }
        shell.evaluate_script_when_ready(k_seal_label, seal_script(payload));
        shell.show_window(k_seal_label);
        shell.focus_window(k_seal_label);
        return;
    }

    if (!card && show_spare(shell, payload, query))
        return;
    make_seal_window(shell, query, card);
}

// Makes the window kept ready, or lets it go, as it is wanted now.
void keep_ready_as_wanted(Shell& shell)
{
    bool const there = shell.has_window(k_spare_label);
    if (!state_of(shell).kept_for_good && !state_of(shell).kept_while_likely) {
        // Its web process goes with it.
        if (there) {
            shell.set_gone_handler(k_spare_label, {});
            shell.close_window(k_spare_label);
        }
        return;
    }
    if (there)
        return;
    WindowSpec spec = seal_spec(false);
    spec.label = k_spare_label;
    // Once this window is gone (its page closed it, as the seal window it became), the next
    // is made ready when the loop is idle, if one is still wanted.
    if (shell.create_window(spec, k_spare_page))
        shell.set_gone_handler(k_spare_label, [&shell] { keep_ready_as_wanted(shell); });
}

}

void prepare_seal_window(Shell& shell)
{
    state_of(shell).kept_for_good = true;
    keep_ready_as_wanted(shell);
}

void keep_seal_window_ready(Shell& shell, bool likely)
{
    state_of(shell).kept_while_likely = likely;
    keep_ready_as_wanted(shell);
}

bool show_seal(AppHandle const& app, SealPayload const& payload, std::string_view query, bool card)
{
    return app.on_main([&](Shell& shell) { show_seal_on_main(shell, payload, query, card); });
}

bool seal_app(AppHandle const& app, std::string_view name, bool ended, bool card)
{
    SealPayload const payload = SealPayload::program(name, ended);
    return show_seal(app, payload, seal_query(payload), card);
}

bool away_question(AppHandle const& app)
{
    SealPayload const payload = SealPayload::away();
    return show_seal(app, payload, seal_query(payload), false);
}

bool recover_seal_page(Shell& shell, std::string_view label, bool was_ready)
{
    if (label == k_spare_label) {
        // A page that died before it ever loaded would only die again: no new one then.
        if (!was_ready)
            shell.set_gone_handler(k_spare_label, {});
        shell.close_window(k_spare_label); // otherwise made ready again as it goes
        return true;
    }
    if (label != k_seal_label)
        return false;
    SealState& state = state_of(shell);
    // A page that keeps dying before it loads would only die again: its headline stays as the
    // seal, with its way out, rather than the seal going.
    if (!was_ready && ++state.lost_before_load > k_remakes_without_page) {
        shell.show_headline(k_seal_label, seal_headline(state.payload), escape_closes(state.payload));
        return true;
    }
    if (was_ready)
        state.lost_before_load = 0;
    // The window shows nothing of its page any more: it is made again at once, its headline
    // standing in for the page while a new web process starts.
    shell.set_gone_handler(k_seal_label, {});
    shell.close_window(k_seal_label);
    SealPayload const payload = state.payload;
    show_seal_on_main(shell, payload, seal_query(payload), state.card);
    return true;
}

void watch_seal_shown(Shell& shell, SealShownListener listener) { state_of(shell).listener = std::move(listener); }

}
