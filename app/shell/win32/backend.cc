/*
 * Windows' window shell backend. Backend wraps a MessageLoop, a web-view maker and the window
 * icon. make_window builds a Window, which is the NativeWindow the shell sees, around a
 * FrameWindow that holds the web view. Window turns the frame's handlers and the view's events
 * into calls on the shell's WindowEvents. Reports of shown and activated go to the loop through a
 * weak pointer, so a report that runs after the window has gone does nothing. A window shown
 * Unseen keeps its styles from before, so reveal can restore them.
 */
#include "app/shell/win32/backend.h"

#include "app/pages/bridge.h"
#include "app/shell/win32/frame_window.h"
#include "app/shell/win32/monitors.h"
#include "platform/os_error.h"
#include "platform/win32/text.h"

#include <shellapi.h>

namespace dorv::app::win32 {

namespace {

// The fields are copied one for one. The only derived value is shadow, which is off for any
// transparent spec.
WindowFrame frame_of(WindowSpec const& spec)
{
    WindowFrame frame;
    frame.title = std::string(spec.title);
    frame.width = spec.width;
    frame.height = spec.height;
    frame.resizable = spec.resizable;
    frame.maximizable = spec.maximizable;
    frame.minimizable = spec.minimizable;
    frame.closable = spec.closable;
    frame.decorations = spec.decorations;
    frame.centred = spec.centred;
    frame.taskbar_button = spec.taskbar_button;
    frame.always_on_top = spec.always_on_top;
    frame.full_screen = spec.full_screen;
    // A window that lets the desktop through draws its own edge, if any.
    frame.shadow = !spec.transparent;
    frame.transparent = spec.transparent;
    frame.background = { spec.background.red, spec.background.green, spec.background.blue, spec.background.alpha };
    return frame;
}

// Unseen: on the screen to the system, so the page runs and paints, but fully see-through, not
// hit by the pointer and never activated.
constexpr LONG_PTR k_unseen_styles = WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE;

// Borrows the shell's WindowEvents and the backend, and owns its FrameWindow from set_frame on.
// make_window hands it out only after set_frame, so the methods dereference m_frame without a
// check.
class Window final : public NativeWindow {
public:
    Window(WindowSpec const& spec, WindowEvents& events, Backend& backend)
        : m_events(events)
        , m_backend(backend)
        , m_focus_on_show(spec.focus_on_show)
    {
    }

    // Expires the weak pointers held by posted reports before any member is torn down, so no
    // report queued earlier reaches m_events.
    ~Window() override { m_alive.reset(); }

    // Each lambda captures this and runs from the frame's window procedure. FrameWindow clears
    // them on destruction and once its window is gone. If close_requested answers true, the window
    // stays open.
    FrameWindow::Handlers handlers()
    {
        FrameWindow::Handlers handlers;
        handlers.close_requested = [this] { return m_events.close_requested(); };
        // Told from the loop, not from inside the call that showed or activated it.
        handlers.shown = [this] { later([](WindowEvents& events) { events.shown(); }); };
        handlers.activated = [this] { later([](WindowEvents& events) { events.activated(); }); };
        // Dropping m_alive first means a shown or activated report still in the queue is skipped,
        // whether the window goes through the system or through the destructor.
        handlers.destroyed = [this] {
            m_alive.reset();
            m_events.destroyed();
        };
        return handlers;
    }

    WebViewEvents web_view_events()
    {
        WebViewEvents events;
        events.load_started = [this] { m_events.load_started(); };
        events.load_finished = [this] { m_events.load_finished(); };
        events.process_ended = [this] { m_events.web_process_ended(); };
        // The page's reply channel takes text, so each bridge result, value or error, is turned
        // into text by bridge_reply_text before it goes back.
        events.message = [this](std::string text, std::string page_address, std::function<void(std::string)> reply) {
            m_events.bridge_message(std::move(text), std::move(page_address),
                [reply = std::move(reply)](Result<json::Value> result) { reply(bridge_reply_text(result)); });
        };
        return events;
    }

    void set_frame(std::unique_ptr<FrameWindow> frame) { m_frame = std::move(frame); }
    FrameWindow& frame() { return *m_frame; }
    HWND handle() const { return m_frame->handle(); }

    void load(std::string const& address) override
    {
        if (WebView* view = m_frame->web_view())
            view->navigate(address);
    }

    void run_script(std::string const& script) override
    {
        if (WebView* view = m_frame->web_view())
            view->evaluate_script(script);
    }

    // With no web view, the failure is posted rather than called at once, so `done` always runs
    // later from the loop, as it would after a real script call.
    void call_async(std::string const& body, std::function<void(bool)> done) override
    {
        if (WebView* view = m_frame->web_view()) {
            view->call_async(body, std::move(done));
            return;
        }
        m_backend.post([done = std::move(done)] { done(false); });
    }

    void show(ShowMode mode) override
    {
        switch (mode) {
        case ShowMode::Focused:
            m_frame->show();
            break;
        case ShowMode::Unfocused:
            m_frame->show_unfocused();
            break;
        case ShowMode::Unseen:
            put_up_unseen();
            break;
        }
    }

    // Does something only after put_up_unseen. It puts back the saved extended styles, and
    // SWP_FRAMECHANGED makes the system apply them. The redraw repaints the window that was
    // see-through, and focus is taken only if the spec asked for it on show.
    void reveal() override
    {
        HWND const window = m_frame->handle();
        if (!m_unseen || window == nullptr)
            return;
        m_unseen = false;
        SetWindowLongPtrW(window, GWL_EXSTYLE, m_styles_before_unseen);
        SetWindowPos(window, nullptr, 0, 0, 0, 0,
            SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
        if (m_focus_on_show)
            focus();
    }

    void hide() override { m_frame->hide(); }

    // FrameWindow::show restores a minimised window and takes the foreground. The view then gets
    // the keyboard.
    void focus() override
    {
        m_frame->show();
        if (WebView* view = m_frame->web_view())
            view->focus();
    }

    bool is_shown() const override { return m_frame->visible(); }
    void show_headline(std::string const& text) override { m_frame->show_headline(text); }
    void hide_headline() override { m_frame->hide_headline(); }
    void destroy() override { m_frame->close(); }

    // Sends WM_CLOSE synchronously, so the close_requested handler can keep the window, as it can
    // for a close by the user. destroy, by contrast, closes at once.
    void request_close() override
    {
        if (HWND const window = m_frame->handle())
            SendMessageW(window, WM_CLOSE, 0, 0);
    }

    void move(PhysicalPoint place) override { m_frame->move(place); }
    std::optional<MonitorArea> monitor() const override { return m_frame->monitor(); }
    void minimize() override { m_frame->minimize(); }
    void start_dragging() override { m_frame->start_dragging(); }
    void toggle_maximize() override { m_frame->toggle_maximize(); }

private:
    // The report is a plain function pointer, so the posted work captures only the weak pointer
    // and the events reference.
    void later(void (*report)(WindowEvents&))
    {
        m_backend.post([alive = std::weak_ptr<int>(m_alive), &events = m_events, report] {
            if (alive.lock())
                report(events);
        });
    }

    // Does nothing for a window that is already visible. The styles are saved only on the first
    // call, so a second call doesn't save the unseen styles as the ones to restore. Alpha 0 makes
    // the layered window fully see-through.
    void put_up_unseen()
    {
        HWND const window = m_frame->handle();
        if (window == nullptr || m_frame->visible())
            return;
        if (!m_unseen) {
            m_styles_before_unseen = GetWindowLongPtrW(window, GWL_EXSTYLE);
            // Without a surface of its own a window can't be layered.
            SetWindowLongPtrW(window, GWL_EXSTYLE, (m_styles_before_unseen & ~static_cast<LONG_PTR>(WS_EX_NOREDIRECTIONBITMAP)) | k_unseen_styles);
            SetLayeredWindowAttributes(window, 0, 0, LWA_ALPHA);
            m_unseen = true;
        }
        m_frame->cover_monitor_to_show();
        ShowWindow(window, SW_SHOWNOACTIVATE);
    }

    WindowEvents& m_events;
    Backend& m_backend;
    bool const m_focus_on_show;
    std::unique_ptr<FrameWindow> m_frame;
    // Reports put off to the loop are dropped once this goes.
    std::shared_ptr<int> m_alive { std::make_shared<int>(0) };
    bool m_unseen { false };
    // Meaningful only while m_unseen is true.
    LONG_PTR m_styles_before_unseen { 0 };
};

}

// Physical pixels are asked for before the loop or any window exists. A loop that can't be made
// hands its error back unchanged.
Result<std::unique_ptr<Backend>> Backend::create(WebViewMaker make_web_view, UniqueIcon window_icon)
{
    use_physical_pixels();
    auto loop = MessageLoop::create();
    if (!loop)
        return Result<std::unique_ptr<Backend>>::failure(loop.error());
    return Result<std::unique_ptr<Backend>>(
        std::unique_ptr<Backend>(new Backend(std::move(*loop), std::move(make_web_view), std::move(window_icon))));
}

Backend::Backend(std::unique_ptr<MessageLoop> loop, WebViewMaker make_web_view, UniqueIcon window_icon)
    : m_loop(std::move(loop))
    , m_make_web_view(std::move(make_web_view))
    , m_window_icon(std::move(window_icon))
{
}

Backend::~Backend() = default;

// The Window is made first, because the frame needs its handlers. A failed frame, or a missing
// maker or view, gives null to the caller.
std::unique_ptr<NativeWindow> Backend::make_window(WindowSpec const& spec, BridgeInstaller const& bridge, WindowEvents& events)
{
    auto window = std::make_unique<Window>(spec, events, *this);
    auto frame = FrameWindow::create(frame_of(spec), m_window_icon.get(), window->handlers());
    if (!frame)
        return nullptr;
    HWND const host = (*frame)->handle();
    // The view's poster posts work onto this backend's message loop.
    WebViewSetup setup { std::string(spec.label), bridge, [poster = m_loop->poster()](std::function<void()> work) {
                            poster(std::move(work));
                        } };
    std::unique_ptr<WebView> view = m_make_web_view ? m_make_web_view(host, std::move(setup), window->web_view_events()) : nullptr;
    if (!view) {
        // Gone without a word: the shell never had the window.
        (*frame).reset();
        return nullptr;
    }
    (*frame)->attach(std::move(view));
    window->set_frame(std::move(*frame));
    return window;
}

std::vector<MonitorArea> Backend::monitors() const { return all_monitors(); }

void Backend::run() { m_loop->run(); }

void Backend::quit() { m_loop->quit(0); }

bool Backend::post(std::function<void()> work) { return m_loop->post(std::move(work)); }

void Backend::when_idle(std::function<void()> work) { m_loop->when_idle(std::move(work)); }

// Clamps the delay into the loop's 32-bit unsigned range. For example, -3 ms becomes 0, 5000 stays
// 5000, and anything at or above 2147483647 becomes 2147483647.
void Backend::after(std::chrono::milliseconds delay, std::function<void()> work)
{
    auto const count = delay.count();
    m_loop->after(count <= 0 ? 0U : count >= 0x7FFFFFFF ? 0x7FFFFFFFU : static_cast<std::uint32_t>(count), std::move(work));
}

void Backend::open_url(std::string const& url, BridgeAnswer answer)
{
    std::wstring const wide = platform::win32::to_wide(url);
    auto const result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32, which gives an empty json value as the
    // answer.
    if (result > 32) {
        answer(json::Value());
        return;
    }
    // The answer is the error when it is 32 or less; the thread's last error may say more.
    DWORD error = GetLastError();
    // With no last error set, the small return value itself is used as the error code for the
    // text.
    if (error == 0)
        error = static_cast<DWORD>(result);
    answer(Result<json::Value>::failure(platform::os_error_text(static_cast<int>(error))));
}

HWND window_handle(NativeWindow const& window)
{
    // The dynamic_cast yields null for any NativeWindow that this backend didn't make.
    auto const* ours = dynamic_cast<Window const*>(&window);
    return ours != nullptr ? ours->handle() : nullptr;
}

}
