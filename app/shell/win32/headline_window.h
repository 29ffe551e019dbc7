#pragma once

// A window's headline on Windows: its first words drawn by the system over the whole client
// area, in front of the web view, while the page beneath is still on its way. A child window
// of the frame; main thread only.

#include <windows.h>

#include <memory>
#include <string>

namespace dorv::app::win32 {

class HeadlineWindow {
public:
    // Made over the whole client area of `parent`, shown, in front of its other children; none
    // when the system can't make it. `background` is the colour it is drawn on.
    static std::unique_ptr<HeadlineWindow> create(HWND parent, COLORREF background);
    ~HeadlineWindow();
    HeadlineWindow(HeadlineWindow const&) = delete;
    HeadlineWindow& operator=(HeadlineWindow const&) = delete;

    // `text` as the shell gives it: a program's name in it marked as a run of its own
    // (app/pages/headline_text.h), the part cut where the whole sentence can't fit.
    void set_text(std::string const& text);
    // The parent's client area changed: it covers it again.
    void fill();

    // What a headline window drew last: the words as drawn (a long name cut to fit) and the box
    // they took in its client area. Empty for a window that isn't a headline or hasn't painted.
    struct Drawn {
        std::wstring words;
        RECT box {};
    };
    static Drawn drawn_in(HWND window);

private:
    HeadlineWindow(HWND parent, COLORREF background);
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void paint();

    HWND m_parent { nullptr };
    HWND m_window { nullptr };
    HBRUSH m_background { nullptr };
    std::string m_text;
    Drawn m_drawn;
};

}
