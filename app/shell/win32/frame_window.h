#pragma once

// One top-level window of the Windows shell, made from a frame description, with the web view
// that fills it. Sizes are given in logical pixels and made physical with the scale factor of
// the monitor the window opens on; places are physical pixels.
//
// Not thread-safe: made, used and destroyed on the main thread, where its handlers run.

#include "app/desktop/monitor_area.h"
#include "app/shell/win32/headline_window.h"
#include "app/shell/win32/web_view.h"
#include "app/shell/win32/window_anchor.h"
#include "core/result.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace dorv::app::win32 {

struct FrameColour {
    std::uint8_t red { 0 }, green { 0 }, blue { 0 }, alpha { 255 };
};

struct WindowFrame {
    std::string title;
    int width { 800 }; // inner size, logical pixels
    int height { 600 };
    bool resizable { true };
    bool maximizable { true };
    bool minimizable { true };
    bool closable { true };
    bool decorations { true };
    // Centred in the work area of its monitor; otherwise at the work area's top-left corner
    // until moved.
    bool centred { false };
    bool taskbar_button { true };
    bool always_on_top { false };
    // Borderless over the monitor's whole rectangle; the size above is unused.
    bool full_screen { false };
    // The system's drop shadow around a window without decorations.
    bool shadow { true };
    // Only what the page paints shows; the desktop shows through elsewhere.
    bool transparent { false };
    FrameColour background;
};

struct WindowStyles {
    DWORD style { 0 };
    DWORD ex_style { 0 };
    friend bool operator==(WindowStyles, WindowStyles) = default;
};

// The window styles that carry out a frame.
WindowStyles window_styles(WindowFrame const& frame);

// The whole window's rectangle in physical pixels on a monitor (`work` its work area): inner
// size × scale, plus what the styles add around it.
RECT window_rectangle(WindowFrame const& frame, MonitorArea const& monitor, RECT const& work);

class FrameWindow {
public:
    struct Handlers {
        // A close was asked for (the close button, Alt+F4, the system): true when it was
        // handled and the window stays; otherwise the window is destroyed.
        std::function<bool()> close_requested;
        // It went on the screen (it was hidden).
        std::function<void()> shown;
        // It became the active window, the one with the keyboard.
        std::function<void()> activated;
        // The window is gone; the last thing it does. The handler may destroy this object.
        std::function<void()> destroyed;
    };

    // Made hidden, on the monitor under the pointer. `icon` (may be null) stays the caller's
    // and must outlive the window.
    static Result<std::unique_ptr<FrameWindow>> create(WindowFrame const& frame, HICON icon, Handlers handlers);
    // Destroys the window if it is still there, without telling the handlers.
    ~FrameWindow();
    FrameWindow(FrameWindow const&) = delete;
    FrameWindow& operator=(FrameWindow const&) = delete;

    // Null once the window is gone.
    HWND handle() const { return m_window; }
    bool alive() const { return m_window != nullptr; }

    // The web view that fills the window; destroyed before the window goes.
    void attach(std::unique_ptr<WebView> view);
    WebView* web_view() const { return m_web_view.get(); }

    // Draws `text` over the whole window, in front of the web view, until `hide_headline`.
    void show_headline(std::string const& text);
    void hide_headline();

    // Restores a minimised window, shows it and gives it the foreground and the keyboard.
    void show();
    // A full-screen window about to go on the screen takes the whole of the monitor under the
    // pointer as it is now, as a window made now would: a window made earlier must not keep
    // a screen of another size, scale or place. Nothing for any other window.
    void cover_monitor_to_show();
    // Shows it without taking the foreground from the window in front.
    void show_unfocused();
    void hide();
    // Brings it to the front with the keyboard, also when the app is not in front: a window
    // that the app opens by itself (the seal screen) must be in front of the program the user
    // is in.
    void focus();
    void minimize();
    void toggle_maximize();
    // Lets the user drag the window by the pointer, as by a title bar (the left button is down).
    void start_dragging();
    // The top-left corner of the whole window, in physical pixels. From then on the window
    // keeps that place relative to its monitor's nearer corner (the place the user drags it to
    // replaces it) when the screen changes, so it stays in its corner and on the monitor.
    void move(PhysicalPoint place);
    // Destroys the window, telling the handlers.
    void close();

    bool visible() const;
    // The whole window's rectangle in physical pixels.
    std::optional<RECT> rectangle() const;
    // The monitor that holds the larger part of the window.
    std::optional<MonitorArea> monitor() const;

private:
    explicit FrameWindow(WindowFrame const& frame, Handlers handlers);
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
    void fill_web_view();
    void cover(HMONITOR monitor);
    void anchor_to_monitor();
    void follow_anchor();
    void keep_on_monitor();
    void gone();

    HWND m_window { nullptr };
    bool const m_full_screen;
    Handlers m_handlers;
    HBRUSH m_background { nullptr };
    bool m_paints_background { true };
    std::unique_ptr<WebView> m_web_view;
    std::unique_ptr<HeadlineWindow> m_headline;
    COLORREF m_background_colour { 0 };
    // Set once the app has placed the window (`move`).
    std::optional<CornerAnchor> m_anchor;
};

}
