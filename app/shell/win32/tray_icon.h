#pragma once

// The tray icon on Windows: one icon in the notification area, owned by a hidden window of its
// own that receives the icon's mouse notifications and runs its pop-up menu.
//
// Not thread-safe. Make it, use it and destroy it on one thread, the one that runs the message
// loop (GetMessageW / DispatchMessageW): the handlers are called there, from that loop. Other
// threads reach the icon through the window shell, which carries their requests to that
// thread. The handlers are called from the window procedure: they must not throw, nor destroy
// the icon that called them.

#include "app/system/win32/gdi_handles.h"
#include "core/result.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::app::win32 {

// An icon made from PNG bytes (8-bit RGBA, as the tray's pictures are), at the PNG's own size.
// Null for bytes that are not a PNG or that Windows can't read.
UniqueIcon icon_from_png(std::string_view png);

// An icon made from RGBA pixels (4 bytes a pixel, rows from the top), straight alpha; fully
// transparent pixels are also transparent in the mask. Null when the sizes don't match.
UniqueIcon icon_from_rgba(int width, int height, std::span<std::uint8_t const> rgba);

// A tooltip as the notification area holds it: UTF-16, at most 127 units (the area's buffer
// less its terminating zero), never cut between the two halves of a surrogate pair.
std::wstring tray_tooltip_text(std::string_view text);

// One pointer event on the icon, as the notification area reports it. Pressing and releasing a
// button gives a click with state down and one with state up; the second press of a double
// click gives a click with state down and then a double click.
struct TrayPointerEvent {
    enum class Kind { Click, DoubleClick, Move };
    enum class Button { Left, Right, Middle };
    enum class State { Down, Up };
    Kind kind { Kind::Click };
    Button button { Button::Left };
    State state { State::Up };
    friend bool operator==(TrayPointerEvent const&, TrayPointerEvent const&) = default;
};

// A notification's text as the notification area holds it: UTF-16, at most 255 units, a long
// program name shortened with an ellipsis so that the sentence after it stays whole.
std::wstring tray_balloon_text(std::string_view text);

// Shows a notification from the latest tray icon made (and not yet gone): a title cut to what
// the notification area holds, and the text as `tray_balloon_text` makes it. False when there
// is no icon or the area refused it. Any thread: it only asks the notification area.
bool show_tray_balloon(std::string_view title, std::string_view text);

struct TrayMenuItem {
    std::string id;   // what the menu handler is given
    std::string text; // what the menu shows
};

struct TrayIconSpec {
    std::string tooltip;
    UniqueIcon picture;              // none: an icon without a picture
    std::vector<TrayMenuItem> menu;  // in this order, all enabled, no separators
};

class TrayIcon {
public:
    using PointerHandler = std::function<void(TrayPointerEvent const&)>;
    using MenuHandler = std::function<void(std::string_view id)>;
    // Someone asked the icon's window to close (`taskkill` without /F, an installer), or the
    // session ends or the restart manager closes the app (WM_ENDSESSION): a request to end it.
    using CloseHandler = std::function<void()>;

    // Makes the window and the menu and puts the icon into the notification area. Fails only
    // when the window or the menu can't be made. A notification area that isn't there yet (or
    // that refuses the icon) is not an error: the icon is put in again whenever the taskbar is
    // created anew. The window is never closed from outside: a close request goes to
    // `on_close` (and without one is ignored), so the icon lives as long as this object.
    static Result<std::unique_ptr<TrayIcon>> create(TrayIconSpec spec, PointerHandler on_pointer, MenuHandler on_menu,
        CloseHandler on_close = {});

    // Takes the icon out of the notification area.
    ~TrayIcon();
    TrayIcon(TrayIcon const&) = delete;
    TrayIcon& operator=(TrayIcon const&) = delete;

    // The tooltip, cut to the 127 UTF-16 units that the notification area holds. The text is
    // sent only when it differs from the one last shown. False when the notification area
    // refused it (it is kept, and shown when the icon is put in again).
    bool set_tooltip(std::string_view text);
    // Replaces the picture. False when the notification area refused it (it is kept as above).
    bool set_picture(UniqueIcon picture);

    // Whether the notification area holds the icon now.
    bool in_notification_area() const { return m_added; }

    // The window and the icon's number that name the icon to the notification area, the
    // message that the icon's notifications arrive with, and the menu: what a test needs to
    // play the notification area's part.
    HWND window() const { return m_window; }
    UINT icon_id() const;
    UINT notify_message() const;
    HMENU menu() const { return m_menu; }

private:
    TrayIcon(TrayIconSpec spec, PointerHandler on_pointer, MenuHandler on_menu, CloseHandler on_close);
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
    void on_notification(UINT mouse_message);
    void open_menu();
    bool add();
    bool modify(UINT flags);

    HWND m_window { nullptr };
    HMENU m_menu { nullptr };
    std::wstring m_tooltip;
    UniqueIcon m_picture;
    std::vector<TrayMenuItem> m_items;
    PointerHandler m_on_pointer;
    MenuHandler m_on_menu;
    CloseHandler m_on_close;
    bool m_added { false };
    bool m_tooltip_shown { false };
};

}
