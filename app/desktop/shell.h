#pragma once

// The window shell: the app's windows by label, each a web view showing pages of the app's own
// origin (dorv://app/), with the page bridge in the top frame of those pages only. It keeps
// every rule about the windows and leaves the screen to a backend (shell_backend.h).
//
// Everything here runs on the main thread (the backend's event loop), except `answer`
// functions handed to commands, which may be called from any thread and hop back to it, and
// `AppHandle::on_main`, which carries work there from any thread.

#include "app/desktop/app_context.h"
#include "app/desktop/bridge_message.h"
#include "app/desktop/monitor_area.h"
#include "app/desktop/shell_backend.h"
#include "app/desktop/window_spec.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

namespace dorv::app {

// The address of a page of the app's origin, e.g. "dorv://app/seal.html?away=1".
std::string app_address(std::string_view page);

// True when `uri` is on the app's own origin (scheme and host exactly).
bool on_app_origin(std::string_view uri);

// A tray icon that the app made and handed to the shell, which keeps it for the life of the
// app and finds it by its id. Both calls come on the main thread; a failure is the icon's to
// swallow.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual void set_tooltip(std::string const& text) = 0;
    virtual void set_picture(RgbaImage const& picture) = 0;
};

class Shell final {
public:
    // Handed every message that a page posted through the bridge, on the main thread. The
    // caller is as the shell knows it; the message is "" when it did not come from the bridge
    // (it lacked the bridge's token). Every message gets its answer.
    using MessageHandler = std::function<void(Shell& shell, BridgeCaller const& caller, std::string_view message,
        BridgeAnswer answer)>;
    // How the app's pages reach the app: the bridge script put into each of them (a function of
    // one argument, `post`, which sends a message text and returns a promise of the reply text),
    // and the handler of what it posts.
    struct PageBridge {
        std::string_view script;
        MessageHandler on_message;
    };
    // Opens an address in the user's default program; answers null or the failure's text.
    using UrlOpener = std::function<void(std::string const& url, BridgeAnswer answer)>;
    // Asked when a window is to close (its page or the system asked); returning true means the
    // app has handled it (e.g. hidden the window) and the window stays.
    using CloseHandler = std::function<bool(std::string const& label)>;
    // Told, once the event loop is idle again, that the web process behind the window's page
    // ended (it crashed or was killed): the page is gone and the window shows nothing of it.
    // `was_ready` says whether that page had loaded. Without a handler the page is loaded
    // again in place.
    using PageLostHandler = std::function<void(std::string const& label, bool was_ready)>;
    // The answer of a script run as an async function: whether it ran and answered true.
    using ScriptDone = std::function<void(bool answered_true)>;

    // Made on the thread that runs the backend's event loop, which is the main thread from then on.
    Shell(AppContext const& context, PageBridge bridge, std::unique_ptr<ShellBackend> backend);
    ~Shell();
    Shell(Shell const&) = delete;
    Shell& operator=(Shell const&) = delete;

    // Makes the window (hidden unless `spec.visible_at_start`) and loads `page` into it (when
    // first shown, if its `WindowSpec` says so). A window of the same label is replaced. False when
    // the system could not make it.
    bool create_window(WindowSpec const& spec, std::string_view page);
    bool has_window(std::string_view label) const;

    // Operations on the window of a label; a label with no window does nothing (or answers
    // none). Each failure of the desktop is swallowed.

    // The one way a window is brought to the user: shown, restored and raised, with the focus,
    // also when no user action led to it. A window whose page loads when it first shows comes
    // into sight only once that page has drawn (loaded, its first bridge messages answered,
    // fonts in, painted), or after a few seconds without, never as an empty frame first; it
    // is up unseen meanwhile. The same holds for the two calls below.
    void show_window(std::string_view label);
    void show_window_unfocused(std::string_view label);
    // Puts the window up unseen: it takes no room on the screen, no pointer and no keyboard, but
    // its page runs and paints as in a shown window. Showing it (either way above) brings it
    // into sight with what its page has painted, instead of a blank window that paints later.
    // Nothing for a window already shown.
    void show_window_unseen(std::string_view label);
    // Brings the window into sight now, with the keyboard, showing `headline` in place of its
    // page while the page loads and paints beneath it; the next show_window or focus_window
    // shows the page. For a window whose first words can't wait for its page (a web process
    // to start first). Nothing for a window already showing its page. With `escape_closes`, Esc
    // closes the window while the headline is up, as the page beneath would once it shows.
    void show_headline(std::string_view label, std::string const& headline, bool escape_closes = false);
    // True while the window shows a headline in place of its page.
    bool headline_shown(std::string_view label) const;
    void hide_window(std::string_view label);
    // As show_window, and the keyboard goes to the page.
    void focus_window(std::string_view label);
    // Asks the close handler, then destroys the window unless it answered true.
    void close_window(std::string_view label);
    // The top-left corner of the window's frame, in physical pixels.
    void move_window(std::string_view label, PhysicalPoint place);
    // The monitor that the window is on (or would be on, before it is shown).
    std::optional<MonitorArea> current_monitor(std::string_view label) const;
    // Every monitor with its scale factor.
    std::vector<MonitorArea> monitors() const;
    // Runs a script in the window's page; its result is not read.
    void evaluate_script(std::string_view label, std::string const& script);
    // True once the window's page has loaded and its scripts have run.
    bool page_ready(std::string_view label) const;
    // Runs the script once the page is ready (above): at once when it is, otherwise in the
    // order given when it becomes ready. Scripts still waiting when the window goes are
    // dropped with it.
    void evaluate_script_when_ready(std::string_view label, std::string script);
    // Runs `body` as the body of an async function in the window's page once the page is
    // ready (as above), and hands `done` whether it answered true. `done` is not called when
    // the window or its page goes first.
    void call_when_ready(std::string_view label, std::string body, ScriptDone done);
    // True from the moment the web process behind the window's page ended until the page is
    // loaded again.
    bool page_lost(std::string_view label) const;
    // Loads the window's page again from its address.
    void reload_page(std::string_view label);
    // Ends the web process behind the window's page, which hangs: the page is then lost as
    // after a crash (PageLostHandler), with every other page of that process.
    void end_web_process(std::string_view label);
    // The address the window's page was asked to load (app origin included).
    std::string page_address(std::string_view label) const;
    // Gives the window of `label` another label, which also decides what its page may call, and
    // records `page` as its address (the page itself is not reloaded). False when there is no
    // such window or the new label is taken.
    bool rename_window(std::string_view label, std::string_view new_label, std::string_view page);
    // True when the window of the label is shown (mapped or about to be), and not unseen.
    bool visible(std::string_view label) const;
    // `work` runs once from the event loop when the window of `label` goes, under whatever
    // label it has then; it replaces the one set before (an empty one clears it).
    void set_gone_handler(std::string_view label, std::function<void()> work);

    // The window of a label as its backend made it; for the backend's own accessors.
    NativeWindow* native_window(std::string_view label) const;

    // Tray icons by id; the shell keeps them until it goes.
    void add_tray_icon(std::string id, std::shared_ptr<TrayIcon> icon);
    TrayIcon* tray_icon(std::string_view id) const;
    // Takes every tray icon down now: the app leaves without destroying the shell, and an icon
    // left to the end of the process can outlive it in the notification area. Main thread.
    void remove_tray_icons();

    // The event loop: runs until `quit`.
    void run();
    void quit();
    // `work` runs from the event loop once it has nothing else to do.
    void when_idle(std::function<void()> work);
    // `work` runs from the event loop once `delay` has passed.
    void after(std::chrono::milliseconds delay, std::function<void()> work);

    AppContext const& context() const { return m_context; }
    // The thread that made the shell and runs its event loop.
    std::thread::id main_thread() const { return m_main_thread; }
    ShellBackend& backend() const { return *m_backend; }

    // What a part of the app keeps about this shell's windows (the seal window's last content,
    // say): made on first use, and gone with the shell, so that nothing of one shell's windows
    // reaches another's. Main thread.
    template <typename T>
    T& part_state()
    {
        std::shared_ptr<void>& slot = m_part_states[std::type_index(typeid(T))];
        if (!slot)
            slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

    void set_close_handler(CloseHandler handler) { m_close_handler = std::move(handler); }
    void set_page_lost_handler(PageLostHandler handler) { m_page_lost_handler = std::move(handler); }
    void set_url_opener(UrlOpener opener) { m_url_opener = std::move(opener); }

    // What a page may ask besides the app's commands: an operation on its own window (as its
    // `WindowSpec` allows), and an address opened with the user's default program.
    void window_op(std::string const& label, WindowOp op);
    void open_url(std::string const& url, BridgeAnswer answer);

private:
    // One window: what the shell knows of it, and the backend's window. Reports of the backend
    // come to it.
    struct Window;
    // A script waiting for a window's page: run as it is, or as an async function whose answer
    // goes to `done`.
    struct PageCall;
    // How work from another thread finds the shell: only while it is there.
    struct Reach;
    friend struct Window;

    Window* find(std::string_view label) const;
    // The window whose current load (or page) is `load_id`, under whatever label.
    Window* find_load(std::uint64_t load_id) const;
    void load_page(Window& window);
    void run_when_ready(Window& window, PageCall call);
    void on_page_ready(std::uint64_t load_id);
    void on_web_process_ended(Window& window);
    void tell_page_lost(std::uint64_t window_id);
    void bring_front_window_back(Window const& other);
    void bring_into_sight(Window& window);
    Window* find_id(std::uint64_t window_id) const;
    // Showing a window not drawn yet (show_window): answers true when it waits for its page.
    bool show_once_drawn(Window& window, ShowMode mode, bool focus);
    void wait_for_first_draw(std::uint64_t window_id);
    void show_drawn(std::uint64_t window_id);
    // Shows the window now as `mode` says, or with the keyboard when `focus`.
    void bring_up(Window& window, ShowMode mode, bool focus);
    // The three ways of showing a window of a label (show_window and the two after it).
    void show(std::string_view label, ShowMode mode, bool focus);
    void on_bridge_message(Window const& window, std::string const& text, std::string const& page_address,
        BridgeAnswer answer);
    void on_destroyed(Window& window);

    AppContext const& m_context;
    MessageHandler m_on_message;
    std::unique_ptr<ShellBackend> m_backend;
    std::thread::id m_main_thread;
    // Known only to the bridge put into the app's pages: messages without it are refused.
    std::string m_token;
    // The bridge as every new window gets it (shell_backend.h).
    BridgeInstaller m_bridge;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
    CloseHandler m_close_handler;
    PageLostHandler m_page_lost_handler;
    UrlOpener m_url_opener;
    std::map<std::string, std::shared_ptr<TrayIcon>, std::less<>> m_tray_icons;
    std::map<std::type_index, std::shared_ptr<void>> m_part_states;
    std::shared_ptr<Reach> m_reach;
};

// The running app as any thread may hold it: a copy goes to the poller thread and to the
// commands. Window and tray operations belong to the main thread; `on_main` carries them there
// and waits until they have run.
class AppHandle {
public:
    AppHandle(Shell& shell)
        : m_shell(&shell)
    {
    }

    // Runs `work` on the main thread and returns after it ran: at once when called there,
    // otherwise from the event loop, which must be running (or be iterated) for this to return.
    // False when the loop refused the work or let it go unrun (it is ending): `work` did not
    // run, and the caller goes on without it rather than waiting for ever.
    [[nodiscard]] bool on_main(std::function<void(Shell&)> const& work) const;

    // The shell itself; only for code already on the main thread.
    Shell& shell() const { return *m_shell; }

private:
    Shell* m_shell;
};

}
