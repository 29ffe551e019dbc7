#pragma once

// What the window shell (shell.h) needs from a toolkit. The shell keeps every rule about the
// app's windows: labels, which page may call what, the scripts waiting for a page, lost pages,
// the window that keeps the front, windows put up unseen. A backend only puts windows on the
// screen, each holding one web view, and reports what happens to them; it knows no labels.
//
// A backend's duties beyond the calls below, the same on every system:
//  - Its web views show only pages of the app's origin (app_origin.h): the app's scheme is
//    answered from the embedded pages (`answer_page` in page_serving.h, with the policy header
//    on HTML), a navigation to any other address is refused, a page cannot open windows, and
//    there is no context menu and no developer tools.
//  - A window's picture is the app's default window icon (AppContext), when there is one.
//  - Two free functions go with it: `show_notification_now` (notifications.h) and `decode_png`
//    (app_context.h).
//
// Threads: every call here is made on the main thread, the one that runs the backend's event
// loop, and every event is reported on it; except `ShellBackend::post`, which any thread may
// call, and the `BridgeAnswer` handed with a bridge message, which any thread may call once.

#include "app/desktop/bridge_message.h"
#include "app/desktop/monitor_area.h"
#include "app/desktop/window_spec.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorv::app {

// What happens to one native window, as its backend reports it. The shell hands one sink to
// each window it has made and keeps it until `destroyed`.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;

    // A load of the page started: asked by `NativeWindow::load`, or the page navigating itself.
    virtual void load_started() = 0;
    // That load ended (its document is loaded; its module scripts may still be to run).
    virtual void load_finished() = 0;
    // The web process behind the page ended (it crashed or was killed): the page is gone and
    // the window shows nothing of it until it is loaded again.
    virtual void web_process_ended() = 0;
    // The user or the system asks the window to close (also `NativeWindow::request_close`).
    // True keeps the window as it is; false lets it go (the backend then destroys it).
    virtual bool close_requested() = 0;
    // The window went on the screen in any of the show modes, the first time or again.
    virtual void shown() = 0;
    // The window was mapped or took the keyboard focus.
    virtual void activated() = 0;
    // Esc was pressed in the window while it showed a headline (the page beneath has not had
    // the key), and then let go (nor that). A key held down since before the window came up is
    // reported neither way until it has been let go.
    virtual void escape_pressed() { }
    virtual void escape_released() { }
    // The page posted `text` through the bridge ("" for anything that was not a text) while
    // showing `page_address`. `answer` goes back to that page; the backend makes it callable
    // from any thread, once.
    virtual void bridge_message(std::string text, std::string page_address, BridgeAnswer answer) = 0;
    // The window is gone. The shell may delete the NativeWindow in this call: the backend
    // reports nothing more for it and touches the object no more.
    virtual void destroyed() = 0;
};

// How a window goes on the screen.
enum class ShowMode {
    // Shown, restored from minimised, raised and given the keyboard focus, also when no user
    // action led to it: a window manager's focus-stealing prevention must not refuse it, and
    // without a window manager the window still gets the focus.
    Focused,
    // Shown where it is in the stacking order; the focus stays where it is.
    Unfocused,
    // Put up unseen: it takes no room on the screen, no pointer and no keyboard, but its page
    // runs and paints as in a shown window, so that `reveal` later brings into sight what the
    // page has painted rather than a blank window.
    Unseen,
};

// One native window with one web view, made hidden and empty by `ShellBackend::make_window`.
// Deleting it destroys the window if it is still there, reporting nothing.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;

    // Loads `address` (always on the app's origin) into the web view.
    virtual void load(std::string const& address) = 0;
    // Runs `script` in the page; its result is not read.
    virtual void run_script(std::string const& script) = 0;
    // Runs `body` as the body of an async function in the page; `done` is called on the main
    // thread, once, with whether the function answered true (false on any failure). It may come
    // after the page or the window went; it does not come after the backend went.
    virtual void call_async(std::string const& body, std::function<void(bool answered_true)> done) = 0;

    virtual void show(ShowMode mode) = 0;
    // Ends `ShowMode::Unseen`: the window takes its whole rectangle, the pointer and the keyboard
    // again, and takes the focus when mapped as its spec says. The shell calls it before
    // showing or focusing a window it put up unseen.
    virtual void reveal() = 0;
    virtual void hide() = 0;
    // As `show(ShowMode::Focused)`, and the keyboard goes to the page.
    virtual void focus() = 0;
    // Shown in any mode (mapped, or about to be), unseen included.
    virtual bool is_shown() const = 0;
    // Draws `text` natively over the whole window, large and centred on the window's
    // background, until `hide_headline`; the page goes on loading and painting beneath it. A
    // window can so come on the screen with its first words while its page is still on its way
    // (a web process to start first). A second call replaces the text. Nothing else changes.
    virtual void show_headline(std::string const& text) = 0;
    // The page shows again as it has painted meanwhile. Nothing when no headline is shown.
    virtual void hide_headline() = 0;
    // Ends the web process behind the page (it hangs); `WindowEvents::web_process_ended` follows
    // once it has. Nothing on a system whose pages cannot hang the app's windows.
    virtual void end_web_process() { }
    // Destroys the window now; `WindowEvents::destroyed` is reported before this returns.
    virtual void destroy() = 0;
    // As if the user closed it: `WindowEvents::close_requested` decides.
    virtual void request_close() = 0;

    // The top-left corner of the window's frame, in physical pixels.
    virtual void move(PhysicalPoint place) = 0;
    // The monitor the window is on, or the one it would be shown on before it is shown; none
    // when the system reports no monitor.
    virtual std::optional<MonitorArea> monitor() const = 0;

    // What a page may ask for its own window (the shell checks the window's `WindowSpec` first).
    virtual void minimize() = 0;
    // A move that follows the pointer from where it is, with its main button down.
    virtual void start_dragging() = 0;
    virtual void toggle_maximize() = 0;
};

// The page bridge as the shell hands it to a new window: the text of a JavaScript function of
// one argument, `send`. The backend calls it at document start in the top frame of every page
// the window shows, with a function that posts one message text to the native side (it comes
// back as `WindowEvents::bridge_message`) and returns a promise of the reply text, or with
// `undefined` when it has none. The function itself checks the frame and the origin.
using BridgeInstaller = std::string;

// The toolkit's side of the shell, made before the shell and owned by it. Every window it made
// goes before it does; deleting it drops the work and the answers still on their way.
class ShellBackend {
public:
    virtual ~ShellBackend() = default;

    // Makes the window of `spec` (its size, frame, transparency, full screen, background,
    // taskbar button, always on top, taking the focus when mapped), hidden, with an empty web
    // view that installs `bridge` in every page. Reports to `events`, which outlives the window.
    // None when the system cannot make one.
    virtual std::unique_ptr<NativeWindow> make_window(WindowSpec const& spec, BridgeInstaller const& bridge,
        WindowEvents& events)
        = 0;

    // Every monitor, the primary one first (when the system names one), then the others in the
    // system's order.
    virtual std::vector<MonitorArea> monitors() const = 0;

    // Runs the event loop until `quit`.
    virtual void run() = 0;
    virtual void quit() = 0;
    // Any thread: `work` runs on the main thread from the event loop, soon, in the order
    // posted; never inside this call. False when the loop refused it (it is gone, or the
    // system would not take the wake-up): `work` is then let go without running. Work taken
    // may still be let go unrun when the loop ends first.
    virtual bool post(std::function<void()> work) = 0;
    // `work` runs from the event loop once it has nothing else to do: events already queued
    // (other windows hearing of the same change, requests to the display) are handled first.
    virtual void when_idle(std::function<void()> work) = 0;
    // `work` runs from the event loop once `delay` has passed.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> work) = 0;

    // Opens an address in the user's default program; answers null or the failure's text.
    virtual void open_url(std::string const& url, BridgeAnswer answer) = 0;
};

}
