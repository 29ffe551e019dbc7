#include "app/shell/win32/headline_window.h"

#include "app/pages/headline_text.h"
#include "app/shell/win32/window_class.h"
#include "platform/win32/text.h"

#include <algorithm>

namespace dorv::app::win32 {

namespace {

constexpr wchar_t k_class[] = L"DorvHeadline";
// As the pages set their headings: large, bold, light on the window's dark background.
constexpr int k_text_px = 34;
constexpr int k_margin_px = 32;
constexpr COLORREF k_text_colour = RGB(0xf4, 0xef, 0xee);

}

std::unique_ptr<HeadlineWindow> HeadlineWindow::create(HWND parent, COLORREF background)
{
    register_window_class(k_class, window_procedure);
    std::unique_ptr<HeadlineWindow> headline(new HeadlineWindow(parent, background));
    RECT client {};
    GetClientRect(parent, &client);
    HWND const made = CreateWindowExW(0, k_class, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, client.right, client.bottom,
        parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (made == nullptr)
        return nullptr;
    headline->m_window = made;
    SetWindowLongPtrW(made, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(headline.get()));
    // In front of the web view's windows, which may have come first.
    SetWindowPos(made, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    return headline;
}

HeadlineWindow::HeadlineWindow(HWND parent, COLORREF background)
    : m_parent(parent)
    , m_background(CreateSolidBrush(background))
{
}

HeadlineWindow::~HeadlineWindow()
{
    if (m_window != nullptr && IsWindow(m_window)) {
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
    if (m_background != nullptr)
        DeleteObject(m_background);
}

void HeadlineWindow::set_text(std::string const& text)
{
    m_text = text;
    // Also its window text, whole, for whatever reads windows out (a screen reader).
    SetWindowTextW(m_window, platform::win32::to_wide(headline_words(text)).c_str());
    InvalidateRect(m_window, nullptr, TRUE);
}

HeadlineWindow::Drawn HeadlineWindow::drawn_in(HWND window)
{
    wchar_t name[32] {};
    if (GetClassNameW(window, name, 32) == 0 || std::wstring_view(name) != k_class)
        return {};
    auto const* headline = reinterpret_cast<HeadlineWindow const*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return headline == nullptr ? Drawn {} : headline->m_drawn;
}

void HeadlineWindow::fill()
{
    RECT client {};
    GetClientRect(m_parent, &client);
    SetWindowPos(m_window, HWND_TOP, 0, 0, client.right, client.bottom, SWP_NOACTIVATE);
}

LRESULT CALLBACK HeadlineWindow::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto* headline = reinterpret_cast<HeadlineWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_PAINT:
        if (headline != nullptr) {
            headline->paint();
            return 0;
        }
        break;
    case WM_ERASEBKGND:
        return 1; // painted whole in WM_PAINT
    case WM_NCHITTEST:
        return HTTRANSPARENT; // the pointer belongs to the window beneath
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void HeadlineWindow::paint()
{
    PAINTSTRUCT paint {};
    HDC const dc = BeginPaint(m_window, &paint);
    RECT client {};
    GetClientRect(m_window, &client);
    FillRect(dc, &client, m_background);

    // Logical pixels made physical with the window's scale.
    int const dpi = std::max(96, GetDeviceCaps(dc, LOGPIXELSY));
    int const text_px = MulDiv(k_text_px, dpi, 96);
    int const margin = MulDiv(k_margin_px, dpi, 96);
    HFONT const font = CreateFontW(-text_px, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
        CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
    HGDIOBJ const before = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, k_text_colour);
    // Without DT_RTLREADING the sentence reads left to right as the page does, a name in a
    // right-to-left script included. Wrapped over as many lines as the window holds within its
    // margins; only where the whole sentence can't fit them is the name cut, in its middle.
    UINT const format = DT_CENTER | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX;
    int const room = std::max(1, static_cast<int>(client.right - client.left - 2 * margin));
    int const rows = std::max(1, static_cast<int>(client.bottom - client.top - 2 * margin));
    auto measure = [&](std::wstring const& words) {
        RECT measured { 0, 0, room, 0 };
        DrawTextW(dc, words.c_str(), static_cast<int>(words.size()), &measured, format | DT_CALCRECT);
        return measured;
    };
    std::wstring const words = platform::win32::to_wide(headline_words(fit_headline(m_text, [&](std::string_view text) {
        RECT const measured = measure(platform::win32::to_wide(headline_words(text)));
        return measured.right - measured.left <= room && measured.bottom - measured.top <= rows;
    })));
    RECT const measured = measure(words);
    int const height = std::min<int>(measured.bottom - measured.top, rows);
    RECT area { client.left + margin, client.top + (client.bottom - client.top - height) / 2, client.left + margin + room, 0 };
    area.bottom = area.top + height;
    DrawTextW(dc, words.c_str(), static_cast<int>(words.size()), &area, format);
    // The words' own box, even where the window was too small for them and cut them off.
    int const width = static_cast<int>(measured.right - measured.left);
    int const left = area.left + (room - width) / 2;
    m_drawn = Drawn { words, RECT { left, area.top, left + width, area.top + static_cast<int>(measured.bottom - measured.top) } };
    SelectObject(dc, before);
    DeleteObject(font);
    EndPaint(m_window, &paint);
}

}
