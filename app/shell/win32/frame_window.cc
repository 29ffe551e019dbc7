/*
 * Top-level Win32 windows that host a web view. create registers the two classes, works out the
 * styles and rectangle for the monitor a new window goes on, makes the window, and stores the
 * FrameWindow pointer in GWLP_USERDATA. window_procedure uses that pointer to hand messages to
 * on_message, which deals with close, size, show, activation, background, and display and DPI
 * changes. A full-screen window covers its monitor, a window placed by move keeps a corner anchor,
 * and any other window is kept on its monitor's work area. On WM_NCDESTROY, gone detaches the
 * object and calls the destroyed handler once.
 */
#include "app/shell/win32/frame_window.h"

#include "app/shell/win32/monitors.h"
#include "app/shell/win32/window_class.h"
#include "platform/os_error.h"
#include "platform/win32/text.h"


namespace dorv::app::win32 {

namespace {

constexpr wchar_t k_window_class[] = L"DorvWindow";
// Frameless windows that keep the system's shadow: the class carries it.
constexpr wchar_t k_shadowed_class[] = L"DorvWindowShadowed";

// Called on every create. Both classes share the window procedure and the arrow cursor, and differ
// only in CS_DROPSHADOW.
void register_classes(WNDPROC procedure)
{
    HCURSOR const arrow = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    register_window_class(k_window_class, procedure, 0, arrow);
    register_window_class(k_shadowed_class, procedure, CS_DROPSHADOW, arrow);
}

// True only for a frame that is not full-screen, has no decorations and asks for a shadow; such a
// window gets k_shadowed_class.
bool frameless_with_shadow(WindowFrame const& frame) { return !frame.full_screen && !frame.decorations && frame.shadow; }

}

// Full screen ignores decorations, resizable and maximizable, while minimizable always applies.
// For example, a decorated resizable maximizable window gets WS_CLIPCHILDREN, WS_SYSMENU,
// WS_OVERLAPPED, WS_CAPTION, WS_THICKFRAME and WS_MAXIMIZEBOX.
WindowStyles window_styles(WindowFrame const& frame)
{
    WindowStyles styles;
    // The system menu stays on every window: Alt+F4 and the taskbar's menu close it.
    styles.style = WS_CLIPCHILDREN | WS_SYSMENU;
    if (frame.full_screen) {
        styles.style |= WS_POPUP;
    } else {
        styles.style |= frame.decorations ? WS_OVERLAPPED | WS_CAPTION : WS_POPUP;
        if (frame.resizable)
            styles.style |= WS_THICKFRAME;
        if (frame.maximizable)
            styles.style |= WS_MAXIMIZEBOX;
    }
    if (frame.minimizable)
        styles.style |= WS_MINIMIZEBOX;
    styles.ex_style = frame.taskbar_button ? WS_EX_APPWINDOW : WS_EX_TOOLWINDOW;
    if (frame.always_on_top)
        styles.ex_style |= WS_EX_TOPMOST;
    // Without a surface of its own only the web view's content shows.
    if (frame.transparent)
        styles.ex_style |= WS_EX_NOREDIRECTIONBITMAP;
    return styles;
}

// A full-screen window takes the whole monitor. Any other window scales its client size by the
// monitor scale and grows it to the outer size for its styles. It sits at the work area's top-left
// or is centred there, with 64-bit sums clamped back into int32.
RECT window_rectangle(WindowFrame const& frame, MonitorArea const& monitor, RECT const& work)
{
    if (frame.full_screen) {
        return RECT { monitor.left, monitor.top, add_clamped(monitor.left, monitor.width),
            add_clamped(monitor.top, monitor.height) };
    }
    WindowStyles const styles = window_styles(frame);
    RECT outer { 0, 0, scaled_offset(frame.width, monitor.scale), scaled_offset(frame.height, monitor.scale) };
    AdjustWindowRectEx(&outer, styles.style, FALSE, styles.ex_style);
    std::int64_t const width = static_cast<std::int64_t>(outer.right) - outer.left;
    std::int64_t const height = static_cast<std::int64_t>(outer.bottom) - outer.top;
    std::int32_t left = work.left;
    std::int32_t top = work.top;
    if (frame.centred) {
        // For example, a work area from 0 to 1920 and an outer width of 800 give left = (1920 -
        // 800) / 2 = 560. A window 2000 wide gives -40.
        left = add_clamped(work.left, (static_cast<std::int64_t>(work.right) - work.left - width) / 2);
        top = add_clamped(work.top, (static_cast<std::int64_t>(work.bottom) - work.top - height) / 2);
    }
    return RECT { left, top, add_clamped(left, width), add_clamped(top, height) };
}

Result<std::unique_ptr<FrameWindow>> FrameWindow::create(WindowFrame const& frame, HICON icon, Handlers handlers)
{
    using Made = Result<std::unique_ptr<FrameWindow>>;
    register_classes(window_procedure);
    HMONITOR const monitor = monitor_for_new_window();
    std::optional<MonitorArea> const area = monitor_area(monitor);
    std::optional<RECT> const work = monitor_work_area(monitor);
    if (!area || !work)
        return Made::failure("Couldn't find a monitor for the window");
    RECT const place = window_rectangle(frame, *area, *work);
    WindowStyles const styles = window_styles(frame);

    // The pointer is stored only after CreateWindowExW returns, so messages sent during creation
    // find no FrameWindow and go to DefWindowProcW. If creation fails, m_window stays null and the
    // destructor destroys nothing.
    std::unique_ptr<FrameWindow> window(new FrameWindow(frame, std::move(handlers)));
    std::wstring const title = platform::win32::to_wide(frame.title);
    HWND const made = CreateWindowExW(styles.ex_style, frameless_with_shadow(frame) ? k_shadowed_class : k_window_class,
        title.c_str(), styles.style, place.left, place.top, place.right - place.left, place.bottom - place.top, nullptr,
        nullptr, GetModuleHandleW(nullptr), nullptr);
    if (made == nullptr)
        return Made::failure("Couldn't make the window: " + platform::os_error_text(static_cast<int>(GetLastError())));
    window->m_window = made;
    SetWindowLongPtrW(made, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window.get()));
    if (icon != nullptr) {
        SendMessageW(made, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(made, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    // Greys Close in the system menu only. The WS_SYSMENU style and the window itself stay.
    if (!frame.closable) {
        if (HMENU const menu = GetSystemMenu(made, FALSE))
            EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    }
    return Made(std::move(window));
}

// The background is painted only for an opaque frame with non-zero alpha, and the brush exists
// only then. The colour is kept either way for the headline.
FrameWindow::FrameWindow(WindowFrame const& frame, Handlers handlers)
    : m_full_screen(frame.full_screen)
    , m_handlers(std::move(handlers))
    , m_paints_background(!frame.transparent && frame.background.alpha != 0)
{
    m_background_colour = RGB(frame.background.red, frame.background.green, frame.background.blue);
    if (m_paints_background)
        m_background = CreateSolidBrush(m_background_colour);
}

FrameWindow::~FrameWindow()
{
    if (m_window != nullptr) {
        // Handlers are cleared before DestroyWindow, so neither close_requested nor destroyed runs
        // for a window the owner is already tearing down. The headline and view go while their
        // host still exists.
        m_handlers = {};
        m_headline.reset();
        m_web_view.reset();
        DestroyWindow(m_window);
    }
    if (m_background != nullptr)
        DeleteObject(m_background);
}

void FrameWindow::show_headline(std::string const& text)
{
    if (m_window == nullptr)
        return;
    // The headline is made once and on demand. If it can't be made, the text is dropped.
    if (!m_headline)
        m_headline = HeadlineWindow::create(m_window, m_background_colour);
    if (m_headline)
        m_headline->set_text(text);
}

void FrameWindow::hide_headline() { m_headline.reset(); }

void FrameWindow::attach(std::unique_ptr<WebView> view)
{
    m_web_view = std::move(view);
    fill_web_view();
}

// Called on attach and on each WM_SIZE. The view always fills the whole client area.
void FrameWindow::fill_web_view()
{
    RECT client {};
    if (m_web_view && m_window != nullptr && GetClientRect(m_window, &client))
        m_web_view->fill(client);
}

void FrameWindow::show()
{
    if (m_window == nullptr)
        return;
    cover_monitor_to_show();
    // A minimised window is restored rather than just shown, and focus then takes the foreground.
    ShowWindow(m_window, IsIconic(m_window) ? SW_RESTORE : SW_SHOW);
    focus();
}

void FrameWindow::show_unfocused()
{
    if (m_window == nullptr)
        return;
    cover_monitor_to_show();
    ShowWindow(m_window, SW_SHOWNOACTIVATE);
    // On top of the other top-most windows, still without the foreground.
    if ((GetWindowLongPtrW(m_window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0)
        SetWindowPos(m_window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void FrameWindow::cover_monitor_to_show()
{
    // A hidden full-screen window moves to the monitor a new window would use, then shows. A
    // visible one stays where it is.
    if (m_full_screen && !visible())
        cover(monitor_for_new_window());
}

void FrameWindow::cover(HMONITOR monitor)
{
    std::optional<MonitorArea> const area = monitor_area(monitor);
    if (m_window == nullptr || !area)
        return;
    SetWindowPos(m_window, nullptr, area->left, area->top, area->width, area->height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void FrameWindow::hide()
{
    if (m_window != nullptr)
        ShowWindow(m_window, SW_HIDE);
}

void FrameWindow::focus()
{
    if (m_window == nullptr)
        return;
    if (IsIconic(m_window))
        ShowWindow(m_window, SW_RESTORE);
    // SetForegroundWindow can report success while another window still holds the foreground, so
    // the foreground is checked again.
    if (!SetForegroundWindow(m_window) || GetForegroundWindow() != m_window) {
        // The system gives the foreground only to the process the user last worked in. Sharing
        // the input state of the window in front for a moment makes it ours to hand on.
        HWND const front = GetForegroundWindow();
        DWORD const front_thread = front != nullptr ? GetWindowThreadProcessId(front, nullptr) : 0;
        DWORD const own_thread = GetCurrentThreadId();
        bool const attached = front_thread != 0 && front_thread != own_thread
            && AttachThreadInput(own_thread, front_thread, TRUE);
        BringWindowToTop(m_window);
        SetForegroundWindow(m_window);
        if (attached)
            AttachThreadInput(own_thread, front_thread, FALSE);
    }
    SetFocus(m_window);
}

void FrameWindow::minimize()
{
    if (m_window != nullptr)
        ShowWindow(m_window, SW_MINIMIZE);
}

void FrameWindow::toggle_maximize()
{
    // Only windows with WS_MAXIMIZEBOX toggle, which rules out full-screen windows and frames that
    // aren't maximizable.
    if (m_window == nullptr || (GetWindowLongPtrW(m_window, GWL_STYLE) & WS_MAXIMIZEBOX) == 0)
        return;
    ShowWindow(m_window, IsZoomed(m_window) ? SW_RESTORE : SW_MAXIMIZE);
}

void FrameWindow::start_dragging()
{
    if (m_window == nullptr)
        return;
    // The capture is released and a caption press is sent, so the system runs its own move loop as
    // if the title bar had been dragged.
    ReleaseCapture();
    SendMessageW(m_window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

void FrameWindow::move(PhysicalPoint place)
{
    if (m_window == nullptr)
        return;
    SetWindowPos(m_window, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A window the app moves gets an anchor, and from then on display changes and user drags go
    // through the anchor.
    anchor_to_monitor();
}

void FrameWindow::anchor_to_monitor()
{
    std::optional<RECT> const place = rectangle();
    std::optional<MonitorArea> const area = monitor();
    if (place && area)
        m_anchor = corner_anchor(*place, *area);
}

void FrameWindow::follow_anchor()
{
    std::optional<RECT> const place = rectangle();
    std::optional<MonitorArea> const area = monitor();
    if (!m_anchor || !place || !area)
        return;
    // anchored_place keeps the window at the same corner offset on the monitor's new area.
    // SetWindowPos is called only when that place differs.
    PhysicalPoint const to = anchored_place(*m_anchor, *place, *area);
    if (to.x != place->left || to.y != place->top)
        SetWindowPos(m_window, nullptr, to.x, to.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void FrameWindow::keep_on_monitor()
{
    // A minimised window's place is no place on the screen; a maximised one the system sizes.
    if (m_window == nullptr || IsIconic(m_window) || IsZoomed(m_window))
        return;
    std::optional<RECT> const place = rectangle();
    std::optional<RECT> const work = monitor_work_area(MonitorFromWindow(m_window, MONITOR_DEFAULTTONEAREST));
    if (!place || !work)
        return;
    // place_within gives the nearest top-left that keeps the window inside the work area.
    PhysicalPoint const to = place_within(*place, *work);
    if (to.x != place->left || to.y != place->top)
        SetWindowPos(m_window, nullptr, to.x, to.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void FrameWindow::close()
{
    // DestroyWindow leads to WM_DESTROY, then WM_NCDESTROY, and gone then runs the destroyed
    // handler.
    if (m_window != nullptr)
        DestroyWindow(m_window);
}

bool FrameWindow::visible() const { return m_window != nullptr && IsWindowVisible(m_window); }

std::optional<RECT> FrameWindow::rectangle() const
{
    RECT rectangle {};
    if (m_window == nullptr || !GetWindowRect(m_window, &rectangle))
        return std::nullopt;
    return rectangle;
}

std::optional<MonitorArea> FrameWindow::monitor() const { return window_monitor(m_window); }

void FrameWindow::gone()
{
    // Once the user data is cleared, any later message goes to DefWindowProcW. With m_window null,
    // the destructor doesn't destroy the window again.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    m_window = nullptr;
    // The handler is moved into a local first, so it runs at most once and keeps its function
    // object even if the call ends up deleting this FrameWindow.
    auto destroyed = std::move(m_handlers.destroyed);
    m_handlers = {};
    if (destroyed)
        destroyed();
}

LRESULT CALLBACK FrameWindow::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto* self = reinterpret_cast<FrameWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr)
        return DefWindowProcW(window, message, wparam, lparam);
    // WM_NCDESTROY is the window's last message. The default handling runs before gone detaches
    // the object.
    if (message == WM_NCDESTROY) {
        LRESULT const result = DefWindowProcW(window, message, wparam, lparam);
        self->gone();
        return result;
    }
    return self->on_message(message, wparam, lparam);
}

LRESULT FrameWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_CLOSE:
        // If close_requested answers true, the window is kept, for example hidden instead of
        // closed. Otherwise it is destroyed.
        if (m_handlers.close_requested && m_handlers.close_requested())
            return 0;
        DestroyWindow(m_window);
        return 0;
    case WM_DESTROY:
        // The view goes while its host still exists.
        m_headline.reset();
        m_web_view.reset();
        return 0;
    case WM_SIZE:
        fill_web_view();
        if (m_headline)
            m_headline->fill();
        return 0;
    case WM_SHOWWINDOW:
        // Reports only showing, not hiding. The default handling still runs.
        if (wparam != FALSE && m_handlers.shown)
            m_handlers.shown();
        return DefWindowProcW(m_window, message, wparam, lparam);
    case WM_ACTIVATE:
        if (LOWORD(wparam) != WA_INACTIVE && m_handlers.activated)
            m_handlers.activated();
        return DefWindowProcW(m_window, message, wparam, lparam);
    case WM_SETFOCUS:
        if (m_web_view)
            m_web_view->focus();
        return 0;
    case WM_ERASEBKGND:
        // Returns 1 either way, so the system treats the background as erased. A transparent or
        // zero-alpha window is left unpainted.
        if (m_paints_background) {
            RECT client {};
            GetClientRect(m_window, &client);
            FillRect(reinterpret_cast<HDC>(wparam), &client, m_background);
        }
        return 1;
    case WM_DISPLAYCHANGE:
        // A monitor changed its size, was added or went: a full-screen window covers the one
        // it is on (the nearest one left) as it is now; a window the app placed goes back to
        // its place on that monitor; any other (the main window, where the user left it) comes
        // back onto that monitor's work area wherever it now reaches off it, hidden or not.
        if (m_full_screen)
            cover(MonitorFromWindow(m_window, MONITOR_DEFAULTTONEAREST));
        else if (m_anchor)
            follow_anchor();
        else
            keep_on_monitor();
        return DefWindowProcW(m_window, message, wparam, lparam);
    case WM_EXITSIZEMOVE:
        // The user dragged a window the app had placed: the new place is the one it keeps.
        if (m_anchor)
            anchor_to_monitor();
        return DefWindowProcW(m_window, message, wparam, lparam);
    case WM_DPICHANGED: {
        if (m_full_screen) {
            cover(MonitorFromWindow(m_window, MONITOR_DEFAULTTONEAREST));
            return 0;
        }
        // Same logical size on the new monitor: the system suggests the rectangle.
        auto const* suggested = reinterpret_cast<RECT const*>(lparam);
        SetWindowPos(m_window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
            suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    default:
        return DefWindowProcW(m_window, message, wparam, lparam);
    }
}

}
