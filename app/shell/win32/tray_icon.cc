#include "app/shell/win32/tray_icon.h"

#include "app/shell/win32/window_class.h"
#include "app/system/notification_text.h"
#include "platform/os_error.h"
#include "platform/win32/text.h"

#include <shellapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

namespace dorv::app::win32 {

namespace {

constexpr UINT k_icon_id = 1;
constexpr UINT k_notify_message = WM_APP + 1;
constexpr UINT k_first_command = 1;
constexpr wchar_t k_window_class[] = L"DorvTrayIconWindow";
constexpr std::array<std::uint8_t, 8> k_png_signature { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

// Sent to every top-level window when the taskbar is made anew (explorer restarted, or started
// after us): the icons it had are gone and must be put in again.
UINT taskbar_created_message()
{
    static UINT const message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

std::string last_error_text(std::string_view what)
{
    return std::string(what) + ": " + platform::os_error_text(static_cast<int>(GetLastError()));
}

// What names the icon of `window` to the notification area, with the parts that `flags` asks for.
NOTIFYICONDATAW notify_data(HWND window, UINT flags, HICON picture = nullptr, std::wstring_view tooltip = {})
{
    NOTIFYICONDATAW data {};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = k_icon_id;
    data.uFlags = flags;
    data.uCallbackMessage = k_notify_message;
    data.hIcon = picture;
    std::copy(tooltip.begin(), tooltip.end(), data.szTip);
    return data;
}

}

namespace {

// UTF-16 of at most `limit` units, never cut between the two halves of a surrogate pair.
std::wstring wide_cut(std::string_view text, std::size_t limit)
{
    std::wstring wide = platform::win32::to_wide(text);
    if (wide.size() > limit) {
        std::size_t cut = limit;
        if (cut > 0 && wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF)
            --cut;
        wide.resize(cut);
    }
    return wide;
}

// The window of the icon that notifications show on: the latest one made and not yet gone.
std::atomic<HWND> g_balloon_window { nullptr };

}

std::wstring tray_tooltip_text(std::string_view text)
{
    return wide_cut(text, sizeof(NOTIFYICONDATAW {}.szTip) / sizeof(wchar_t) - 1);
}

std::wstring tray_balloon_text(std::string_view text)
{
    std::wstring const wide = platform::win32::to_wide(text);
    std::u16string const shown = shorten_notification(std::u16string(wide.begin(), wide.end()),
        sizeof(NOTIFYICONDATAW {}.szInfo) / sizeof(wchar_t) - 1);
    return std::wstring(shown.begin(), shown.end());
}

bool show_tray_balloon(std::string_view title, std::string_view text)
{
    HWND const window = g_balloon_window.load();
    if (window == nullptr)
        return false;
    NOTIFYICONDATAW data = notify_data(window, NIF_INFO);
    std::wstring const wide_title = wide_cut(title, sizeof data.szInfoTitle / sizeof(wchar_t) - 1);
    std::wstring const wide_text = tray_balloon_text(text);
    std::copy(wide_title.begin(), wide_title.end(), data.szInfoTitle);
    std::copy(wide_text.begin(), wide_text.end(), data.szInfo);
    // The text alone: no picture and no sound of its own.
    data.dwInfoFlags = NIIF_NONE | NIIF_NOSOUND;
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

UniqueIcon icon_from_png(std::string_view png)
{
    if (png.size() < k_png_signature.size() || png.size() > UINT_MAX
        || std::memcmp(png.data(), k_png_signature.data(), k_png_signature.size()) != 0)
        return {};
    // The call only reads the bytes; it takes them as a PNG image of an icon resource.
    auto* bytes = reinterpret_cast<BYTE*>(const_cast<char*>(png.data()));
    return UniqueIcon(CreateIconFromResourceEx(bytes, static_cast<DWORD>(png.size()), TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR));
}

UniqueIcon icon_from_rgba(int width, int height, std::span<std::uint8_t const> rgba)
{
    constexpr int k_largest = 4096;
    if (width <= 0 || height <= 0 || width > k_largest || height > k_largest
        || rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return {};
    BITMAPINFO colour_info {};
    colour_info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    colour_info.bmiHeader.biWidth = width;
    colour_info.bmiHeader.biHeight = -height; // rows from the top
    colour_info.bmiHeader.biPlanes = 1;
    colour_info.bmiHeader.biBitCount = 32;
    colour_info.bmiHeader.biCompression = BI_RGB;
    void* colour_bits = nullptr;
    UniqueBitmap const colour(CreateDIBSection(nullptr, &colour_info, DIB_RGB_COLORS, &colour_bits, nullptr, 0));
    if (colour.get() == nullptr || colour_bits == nullptr)
        return {};
    auto* bgra = static_cast<std::uint8_t*>(colour_bits);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        bgra[i] = rgba[i + 2];
        bgra[i + 1] = rgba[i + 1];
        bgra[i + 2] = rgba[i];
        bgra[i + 3] = rgba[i + 3];
    }
    GdiFlush();

    // The mask matters only where the alpha is not read: transparent where the alpha is 0.
    std::size_t const stride = (static_cast<std::size_t>(width) + 15) / 16 * 2;
    std::vector<std::uint8_t> mask_bits(stride * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (rgba[(static_cast<std::size_t>(y) * width + x) * 4 + 3] == 0)
                mask_bits[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    UniqueBitmap const mask(CreateBitmap(width, height, 1, 1, mask_bits.data()));
    if (mask.get() == nullptr)
        return {};
    ICONINFO info {};
    info.fIcon = TRUE;
    info.hbmMask = mask.get();
    info.hbmColor = colour.get();
    return UniqueIcon(CreateIconIndirect(&info));
}

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayIconSpec spec, PointerHandler on_pointer, MenuHandler on_menu,
    CloseHandler on_close)
{
    using Made = Result<std::unique_ptr<TrayIcon>>;
    HINSTANCE const instance = GetModuleHandleW(nullptr);
    register_window_class(k_window_class, window_procedure);
    taskbar_created_message();

    std::unique_ptr<TrayIcon> icon(
        new TrayIcon(std::move(spec), std::move(on_pointer), std::move(on_menu), std::move(on_close)));
    icon->m_menu = CreatePopupMenu();
    if (icon->m_menu == nullptr)
        return Made::failure(last_error_text("Couldn't make the tray menu"));
    UINT command = k_first_command;
    for (TrayMenuItem const& item : icon->m_items) {
        std::wstring const text = platform::win32::to_wide(item.text);
        if (!AppendMenuW(icon->m_menu, MF_STRING | MF_ENABLED, command++, text.c_str()))
            return Made::failure(last_error_text("Couldn't make the tray menu"));
    }
    // A hidden top-level window rather than a message-only one: only top-level windows hear
    // that the taskbar was made anew.
    HWND const window = CreateWindowExW(0, k_window_class, L"Dorv tray icon", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
        instance, icon.get());
    if (window == nullptr) {
        icon->m_window = nullptr;
        return Made::failure(last_error_text("Couldn't make the tray icon's window"));
    }
    icon->add();
    g_balloon_window.store(window);
    return Made(std::move(icon));
}

TrayIcon::TrayIcon(TrayIconSpec spec, PointerHandler on_pointer, MenuHandler on_menu, CloseHandler on_close)
    : m_tooltip(tray_tooltip_text(spec.tooltip))
    , m_picture(std::move(spec.picture))
    , m_items(std::move(spec.menu))
    , m_on_pointer(std::move(on_pointer))
    , m_on_menu(std::move(on_menu))
    , m_on_close(std::move(on_close))
{
}

TrayIcon::~TrayIcon()
{
    if (m_window != nullptr) {
        HWND expected = m_window;
        g_balloon_window.compare_exchange_strong(expected, nullptr);
        NOTIFYICONDATAW data = notify_data(m_window, 0);
        Shell_NotifyIconW(NIM_DELETE, &data);
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
    if (m_menu != nullptr)
        DestroyMenu(m_menu);
}

UINT TrayIcon::icon_id() const
{
    return k_icon_id;
}

UINT TrayIcon::notify_message() const
{
    return k_notify_message;
}

bool TrayIcon::add()
{
    UINT const flags = NIF_MESSAGE | NIF_TIP | (m_picture ? NIF_ICON : 0);
    NOTIFYICONDATAW data = notify_data(m_window, flags, m_picture.get(), m_tooltip);
    // The area refuses to add an icon it still holds (a new taskbar's message can come while it
    // does): then the icon is there, and is brought up to date instead.
    m_added = Shell_NotifyIconW(NIM_ADD, &data) != FALSE || modify(flags);
    m_tooltip_shown = m_added;
    return m_added;
}

bool TrayIcon::modify(UINT flags)
{
    NOTIFYICONDATAW data = notify_data(m_window, flags, m_picture.get(), m_tooltip);
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

bool TrayIcon::set_tooltip(std::string_view text)
{
    std::wstring wide = tray_tooltip_text(text);
    if (m_tooltip_shown && wide == m_tooltip)
        return true;
    m_tooltip = std::move(wide);
    // An icon the area does not hold is put in again, with what it holds now.
    m_tooltip_shown = m_added ? modify(NIF_TIP) : add();
    return m_tooltip_shown;
}

bool TrayIcon::set_picture(UniqueIcon picture)
{
    if (!picture)
        return false;
    m_picture = std::move(picture);
    return m_added ? modify(NIF_ICON) : add();
}

LRESULT CALLBACK TrayIcon::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto* icon = static_cast<TrayIcon*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        icon->m_window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(icon));
    }
    auto* icon = reinterpret_cast<TrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (icon == nullptr)
        return DefWindowProcW(window, message, wparam, lparam);
    return icon->on_message(message, wparam, lparam);
}

LRESULT TrayIcon::on_message(UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == k_notify_message) {
        if (wparam == k_icon_id)
            on_notification(LOWORD(lparam));
        return 0;
    }
    if (message == WM_COMMAND && HIWORD(wparam) == 0) {
        UINT const command = LOWORD(wparam);
        if (command >= k_first_command && command - k_first_command < m_items.size() && m_on_menu) {
            std::string const id = m_items[command - k_first_command].id;
            m_on_menu(id);
        }
        return 0;
    }
    if (message == WM_CLOSE) {
        // Left to the system, the window would go and take the icon with it while the app
        // runs on, with no way left to reach it.
        if (m_on_close)
            m_on_close();
        return 0;
    }
    if (message == WM_ENDSESSION) {
        // The query before it was answered yes. Now the session ends, or the restart manager
        // closes the app (ENDSESSION_CLOSEAPP) to replace its files or restart it: either way
        // the app is to be gone, its icon too. False: the end was called off; nothing to do.
        if (wparam != FALSE && m_on_close)
            m_on_close();
        return 0;
    }
    if (message == taskbar_created_message() && message != 0) {
        add();
        return 0;
    }
    return DefWindowProcW(m_window, message, wparam, lparam);
}

void TrayIcon::on_notification(UINT mouse_message)
{
    using Event = TrayPointerEvent;
    auto report = [this](Event::Kind kind, Event::Button button, Event::State state) {
        if (m_on_pointer)
            m_on_pointer(Event { kind, button, state });
    };
    auto click = [&](Event::Button button, Event::State state) { report(Event::Kind::Click, button, state); };
    auto double_click = [&](Event::Button button) {
        click(button, Event::State::Down);
        report(Event::Kind::DoubleClick, button, Event::State::Down);
    };
    switch (mouse_message) {
    case WM_LBUTTONDOWN: click(Event::Button::Left, Event::State::Down); break;
    case WM_LBUTTONUP: click(Event::Button::Left, Event::State::Up); break;
    case WM_LBUTTONDBLCLK: double_click(Event::Button::Left); break;
    case WM_RBUTTONDOWN: click(Event::Button::Right, Event::State::Down); break;
    case WM_RBUTTONUP:
        click(Event::Button::Right, Event::State::Up);
        // The menu opens on the release of the right button only (the keyboard's menu key
        // arrives the same way).
        open_menu();
        break;
    case WM_RBUTTONDBLCLK: double_click(Event::Button::Right); break;
    case WM_MBUTTONDOWN: click(Event::Button::Middle, Event::State::Down); break;
    case WM_MBUTTONUP: click(Event::Button::Middle, Event::State::Up); break;
    case WM_MBUTTONDBLCLK: double_click(Event::Button::Middle); break;
    case WM_MOUSEMOVE: report(Event::Kind::Move, Event::Button::Left, Event::State::Up); break;
    default: break;
    }
}

void TrayIcon::open_menu()
{
    if (m_menu == nullptr || m_items.empty())
        return;
    POINT at {};
    GetCursorPos(&at);
    // Without the foreground the menu would stay open after a click elsewhere.
    SetForegroundWindow(m_window);
    UINT const align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    TrackPopupMenuEx(m_menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, m_window, nullptr);
    // Lets the menu close at once on the next click outside it.
    PostMessageW(m_window, WM_NULL, 0, 0);
}

}
