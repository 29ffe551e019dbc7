#pragma once

// The seal window `seal` on the page seal.html: a card in the corner of the current monitor or
// full screen. There is never more than one: content for an open window goes to its page
// through `window.showSeal`, and content that arrives while that page is still loading is
// kept and handed over once it has loaded.
//
// A window is shown only once its page has drawn the content it was opened for (the program's
// name, or the away question), never on an empty, earlier or unpainted screen; until then its
// headline (the same words, drawn by the toolkit) stands in for the page, and Esc closes a
// program's seal as the page would (once the key is let go). A page that cannot ask the guard is
// shown with what it has after a few seconds; a page that never comes up (its web process
// hangs) has its web process ended after a while, and the window is made again as after a
// crash. The window kept ready waits unseen only while its page answers: one that does not at
// once (its web process hangs or is stopped) has the headline in its place within a moment,
// and its web process ended within seconds. The full-screen window
// stays in front of the app's other windows and keeps the keyboard while it is up.
//
// The full-screen window is kept ready once the main window has been shown (so it shares the
// web process that the main page keeps), and while the poller finds a seal likely soon (then
// with a web process of its own, which goes with it once a seal is no longer likely): made
// hidden with its page loaded, shown with the payload when a seal comes, and made ready again
// once that window is closed, so the seal screen paints without starting a process or loading
// a page. An app started hidden runs no web page otherwise.
//
// Each call may come from any thread: the window work is carried out on the main thread (a
// call from another thread waits for it there). Failures are swallowed.

#include "app/pages/seal_payload.h"
#include "app/desktop/shell.h"

#include <functional>
#include <optional>
#include <string_view>

namespace dorv::app {

// What a seal window is up for: the content it was last asked to show, and its look.
struct SealShown {
    SealPayload payload;
    bool card { false };
};

// Told, on the main thread, each time the seal window is asked for (what it is to show) and
// once it has gone (none).
using SealShownListener = std::function<void(std::optional<SealShown> const&)>;

// Sets the one listener of what the seal window of `shell` is up for. Main thread.
void watch_seal_shown(Shell& shell, SealShownListener listener);

// Makes the hidden full-screen seal window ready, unless it is, and keeps it ready from then on;
// showing the main window does. Caller is on the main thread, and the shell outlives every window.
void prepare_seal_window(Shell& shell);

// Keeps the seal window ready while `likely` (a seal is likely soon), and lets it go once it is
// not, unless it is kept for good (prepare_seal_window). Main thread.
void keep_seal_window_ready(Shell& shell, bool likely);

// Opens the seal window on "seal.html?" + query + "&card=0|1", or hands `payload` to the open
// one (then `query` and `card` are unused), and shows and focuses it once it has drawn it.
// False when the main thread refused the work (it is ending): nothing was opened.
bool show_seal(AppHandle const& app, SealPayload const& payload, std::string_view query, bool card);

// The seal window for a program that the guard closed (`ended` false) or whose minutes ran
// out (`ended` true). False as for show_seal.
bool seal_app(AppHandle const& app, std::string_view name, bool ended, bool card);

// The away question: the seal window full screen, asking whether the user worked. The body of
// the page command `away_question`; the poller calls it too. False as for show_seal.
bool away_question(AppHandle const& app);

// The web process behind the page of a seal window (`seal`, or the one kept ready) ended. The
// seal window is made again at once for the same content and look, its headline up until the
// new page has drawn; after a few pages in a row lost before they loaded, the headline stays
// up as the seal (Esc closes it). The window kept ready is made ready again, unless its page
// never loaded. Answers false for a label that is not a seal window's. Main thread.
bool recover_seal_page(Shell& shell, std::string_view label, bool was_ready);

}
