// The Windows tray icon: a test plays the notification area's part, sending the icon's window
// the notifications that a click makes, and checks what the handlers hear, on which thread,
// and when the menu opens; the menu is driven with the keyboard as a user would; the
// notification area's answers to adding, changing and removing the icon; the pictures made
// from PNG and RGBA pixels, read back from the icon.

#include "app/guard_link/poller_logic.h"
#include "app/imaging/png.h"
#include "app/imaging/zlib_compress.h"
#include "app/shell/win32/tray_icon.h"
#include "app/system/win32/icon_pixels.h"
#include "platform/environment.h"
#include "platform/win32/text.h"
#include "tests/app_win32/desktop_turn.h"
#include "tests/app_win32/png_reader.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <future>
#include <mutex>
#include <thread>

namespace dorv::app::win32 {
namespace {

using app_win32_test::DesktopTurn;
using platform::win32::to_utf8;
using win32_test::wait_until;
using Event = TrayPointerEvent;
using namespace std::chrono_literals;

constexpr char k_open_text[] = "Open Dorv";
constexpr char k_quit_text[] = "Quit (Dorv Guard keeps running)";

TrayIconSpec dorv_spec()
{
    TrayIconSpec spec;
    spec.tooltip = "Dorv";
    spec.menu = { { "open", k_open_text }, { "quit", k_quit_text } };
    return spec;
}

// The icon on a thread of its own that runs a message loop, as the app's main thread does.
class TrayThread {
public:
    explicit TrayThread(TrayIconSpec spec)
    {
        std::promise<std::string> made;
        auto made_result = made.get_future();
        m_thread = std::thread([this, &made, spec = std::move(spec)]() mutable {
            m_thread_id = GetCurrentThreadId();
            auto icon = TrayIcon::create(
                std::move(spec), [this](Event const& event) { record_event(event); },
                [this](std::string_view id) { record_menu(id); });
            if (!icon) {
                made.set_value(icon.error());
                return;
            }
            m_icon = std::move(*icon);
            made.set_value("");
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                if (message.hwnd == nullptr && message.message == k_run_message) {
                    (*reinterpret_cast<std::function<void()>*>(message.lParam))();
                    continue;
                }
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            m_icon.reset();
        });
        m_made_error = made_result.get();
    }

    ~TrayThread()
    {
        PostThreadMessageW(m_thread_id, WM_QUIT, 0, 0);
        m_thread.join();
    }

    std::string const& made_error() const { return m_made_error; }
    TrayIcon& icon() { return *m_icon; }
    DWORD thread_id() const { return m_thread_id; }

    // Runs `work` on the icon's thread and waits for it.
    template<typename Work>
    auto run(Work work)
    {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        std::function<void()> step = [&task] { task(); };
        PostThreadMessageW(m_thread_id, k_run_message, 0, reinterpret_cast<LPARAM>(&step));
        return result.get();
    }

    // Sends a notification as the notification area does; false when the window is still
    // busy with it after 5 s (a menu that opened would keep it so).
    bool notify(UINT mouse_message, UINT icon_id = 0)
    {
        DWORD_PTR ignored = 0;
        return SendMessageTimeoutW(icon().window(), icon().notify_message(), icon_id != 0 ? icon_id : icon().icon_id(),
                   mouse_message, SMTO_NORMAL, 5000, &ignored)
            != 0;
    }

    std::vector<Event> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<std::string> menu_ids()
    {
        std::lock_guard lock(m_mutex);
        return m_menu_ids;
    }
    bool handlers_ran_on_the_loop_thread()
    {
        std::lock_guard lock(m_mutex);
        return m_wrong_thread == 0;
    }

    // The icon's pop-up menu, while it is open.
    HWND open_menu_window() const
    {
        HWND found = nullptr;
        auto look = [](HWND window, LPARAM parameter) -> BOOL {
            auto& self = *reinterpret_cast<std::pair<DWORD, HWND*>*>(parameter);
            wchar_t name[16] {};
            GetClassNameW(window, name, 16);
            if (std::wstring_view(name) == L"#32768" && IsWindowVisible(window)
                && GetWindowThreadProcessId(window, nullptr) == self.first) {
                *self.second = window;
                return FALSE;
            }
            return TRUE;
        };
        std::pair<DWORD, HWND*> search { m_thread_id, &found };
        EnumWindows(look, reinterpret_cast<LPARAM>(&search));
        return found;
    }

    // Keys as a user presses them while the menu is open.
    void press(std::initializer_list<WPARAM> keys)
    {
        for (WPARAM key : keys) {
            PostMessageW(icon().window(), WM_KEYDOWN, key, 1);
            PostMessageW(icon().window(), WM_KEYUP, key, 1 | 3u << 30);
        }
    }

private:
    static constexpr UINT k_run_message = WM_APP + 100;

    void record_event(Event const& event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
        m_wrong_thread += GetCurrentThreadId() != m_thread_id;
    }
    void record_menu(std::string_view id)
    {
        std::lock_guard lock(m_mutex);
        m_menu_ids.emplace_back(id);
        m_wrong_thread += GetCurrentThreadId() != m_thread_id;
    }

    std::thread m_thread;
    DWORD m_thread_id { 0 };
    std::unique_ptr<TrayIcon> m_icon;
    std::string m_made_error;
    std::mutex m_mutex;
    std::vector<Event> m_events;
    std::vector<std::string> m_menu_ids;
    int m_wrong_thread { 0 };
};

// What the notification area answers for the icon of `window`, asked from outside.
bool notification_area_holds(HWND window, UINT id)
{
    NOTIFYICONDATAW data {};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = id;
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

std::wstring menu_text(HMENU menu, UINT position)
{
    wchar_t text[128] {};
    GetMenuStringW(menu, position, text, 128, MF_BYPOSITION);
    return text;
}

// Every test that puts an icon in takes its turn at the desktop: where no tray is there to take
// the icon, wine shows a tray window of its own on the screen, which might cover another
// test's windows.

TEST(TrayIcon, PutsItsIconInTheNotificationAreaWithTheMenuInOrderAndTakesItOutAtTheEnd)
{
    DesktopTurn const turn;
    HWND window = nullptr;
    UINT id = 0;
    {
        TrayThread tray(dorv_spec());
        ASSERT_EQ(tray.made_error(), "");
        window = tray.icon().window();
        id = tray.icon().icon_id();
        EXPECT_TRUE(tray.run([&] { return tray.icon().in_notification_area(); }));
        EXPECT_TRUE(notification_area_holds(window, id));

        HMENU const menu = tray.icon().menu();
        ASSERT_EQ(GetMenuItemCount(menu), 2);
        EXPECT_EQ(menu_text(menu, 0), L"Open Dorv");
        EXPECT_EQ(menu_text(menu, 1), L"Quit (Dorv Guard keeps running)");
        for (UINT position : { 0u, 1u }) {
            UINT const state = GetMenuState(menu, position, MF_BYPOSITION);
            EXPECT_EQ(state & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP), 0u) << position;
        }
    }
    EXPECT_FALSE(notification_area_holds(window, id));
}

TEST(TrayIcon, ClicksAreReportedAndOnlyTheRightButtonsReleaseOpensTheMenu)
{
    DesktopTurn const turn;
    TrayThread tray(dorv_spec());
    ASSERT_EQ(tray.made_error(), "");

    // Each notification is handled and returns: none of them opens a menu.
    for (UINT message : { WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP, WM_MBUTTONDOWN, WM_MBUTTONUP,
             WM_RBUTTONDOWN, WM_MOUSEMOVE }) {
        ASSERT_TRUE(tray.notify(message)) << "a menu opened on message 0x" << std::hex << message;
        EXPECT_EQ(tray.open_menu_window(), nullptr);
    }
    // Another icon's notification is not ours.
    ASSERT_TRUE(tray.notify(WM_LBUTTONUP, tray.icon().icon_id() + 1));
    std::vector<Event> const clicks {
        { Event::Kind::Click, Event::Button::Left, Event::State::Down },
        { Event::Kind::Click, Event::Button::Left, Event::State::Up },
        { Event::Kind::Click, Event::Button::Left, Event::State::Down },
        { Event::Kind::DoubleClick, Event::Button::Left, Event::State::Down },
        { Event::Kind::Click, Event::Button::Left, Event::State::Up },
        { Event::Kind::Click, Event::Button::Middle, Event::State::Down },
        { Event::Kind::Click, Event::Button::Middle, Event::State::Up },
        { Event::Kind::Click, Event::Button::Right, Event::State::Down },
        { Event::Kind::Move, Event::Button::Left, Event::State::Up },
    };
    EXPECT_EQ(tray.events(), clicks);
    EXPECT_TRUE(tray.menu_ids().empty());

    // The right button's release opens the menu; its items are chosen with the keyboard.
    struct Choice {
        std::initializer_list<WPARAM> keys;
        std::vector<std::string> ids;
    };
    Choice const choices[] {
        { { VK_DOWN, VK_RETURN }, { "open" } },
        { { VK_DOWN, VK_DOWN, VK_RETURN }, { "open", "quit" } },
        { { VK_ESCAPE }, { "open", "quit" } },
    };
    for (Choice const& choice : choices) {
        PostMessageW(tray.icon().window(), tray.icon().notify_message(), tray.icon().icon_id(), WM_RBUTTONUP);
        ASSERT_TRUE(wait_until([&] { return tray.open_menu_window() != nullptr; })) << "no menu opened";
        tray.press(choice.keys);
        ASSERT_TRUE(wait_until([&] { return tray.open_menu_window() == nullptr; })) << "the menu stayed open";
        // The chosen item's command was posted before the menu closed; this runs after it.
        tray.run([] { return 0; });
        EXPECT_EQ(tray.menu_ids(), choice.ids);
    }
    EXPECT_EQ(tray.events()[clicks.size()], (Event { Event::Kind::Click, Event::Button::Right, Event::State::Up }));
    EXPECT_TRUE(tray.handlers_ran_on_the_loop_thread());
}

TEST(TrayIcon, TheTooltipIsSentOnlyWhenItChangesAndTheIconComesBackWithANewTaskbar)
{
    DesktopTurn const turn;
    TrayThread tray(dorv_spec());
    ASSERT_EQ(tray.made_error(), "");
    TrayIcon& icon = tray.icon();
    EXPECT_TRUE(tray.run([&] { return icon.set_tooltip("Dorv: 5 min in the bank"); }));

    // The icon goes from the notification area behind the app's back, as when the taskbar ends.
    NOTIFYICONDATAW gone {};
    gone.cbSize = sizeof gone;
    gone.hWnd = icon.window();
    gone.uID = icon.icon_id();
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
    // The same text again is not sent, so nothing can refuse it; a new text is sent and refused.
    EXPECT_TRUE(tray.run([&] { return icon.set_tooltip("Dorv: 5 min in the bank"); }));
    EXPECT_FALSE(tray.run([&] { return icon.set_tooltip("Dorv: Dorv Guard isn't running"); }));
    EXPECT_FALSE(tray.run([&] { return icon.set_picture(icon_from_rgba(1, 1, std::vector<std::uint8_t> { 1, 2, 3, 255 })); }));

    // A new taskbar tells every top-level window; the icon is put in again with what it holds.
    SendMessageW(icon.window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(notification_area_holds(icon.window(), icon.icon_id()));
    EXPECT_TRUE(tray.run([&] { return icon.in_notification_area(); }));
    EXPECT_TRUE(tray.run([&] { return icon.set_tooltip("Dorv: 0 min in the bank"); }));
}

TEST(TrayIcon, ANewTaskbarsMessageWhileTheIconIsStillThereLeavesItChangeable)
{
    DesktopTurn const turn;
    TrayThread tray(dorv_spec());
    ASSERT_EQ(tray.made_error(), "");
    TrayIcon& icon = tray.icon();
    ASSERT_TRUE(tray.run([&] { return icon.in_notification_area(); }));

    // The message comes while the area still holds the icon, which it refuses to add twice.
    UINT const taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    for (int again = 0; again < 2; ++again)
        SendMessageW(icon.window(), taskbar_created, 0, 0);
    EXPECT_TRUE(tray.run([&] { return icon.in_notification_area(); }));
    EXPECT_TRUE(notification_area_holds(icon.window(), icon.icon_id()));

    // The poller's next tooltip and the guard-down picture still reach it.
    EXPECT_TRUE(tray.run([&] { return icon.set_tooltip("Dorv: Dorv Guard isn't running"); }));
    EXPECT_TRUE(tray.run([&] { return icon.set_picture(icon_from_rgba(1, 1, std::vector<std::uint8_t> { 245, 183, 96, 255 })); }));
    EXPECT_TRUE(tray.run([&] { return icon.set_tooltip("Dorv: 3 min in the bank"); }));
}

TEST(TrayIcon, ATooltipIsCutToWhatTheNotificationAreaHoldsBetweenCharacters)
{
    std::string const eye = "\xF0\x9F\x91\x81"; // one character, two UTF-16 units
    struct Case {
        std::string text;
        std::wstring shown;
    };
    Case const cases[] {
        { "Dorv: 12 min in the bank", L"Dorv: 12 min in the bank" },
        { std::string(127, 'a'), std::wstring(127, L'a') },
        { std::string(128, 'a'), std::wstring(127, L'a') },
        { std::string(125, 'a') + eye + "b", std::wstring(125, L'a') + L"\xD83D\xDC41" },
        // The pair would straddle the end: it goes whole.
        { std::string(126, 'a') + eye, std::wstring(126, L'a') },
        { "", L"" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(tray_tooltip_text(c.text), c.shown) << c.text.size() << " bytes";
}

TEST(TrayIcon, ABalloonShortensALongProgramNameSoItsSentenceEndsWhole)
{
    // A name the guard passes on as the user typed it, longer than a balloon holds.
    std::string name = "Gr\xC3\xBC\xC3\x9F Game \xF0\x9F\x8E\xAE ";
    while (name.size() < 300)
        name += "Definitive ";
    name += "END";
    struct Case {
        std::string text;
        std::wstring ending;
    };
    Case const cases[] {
        { warning_text(name, 2 * 60000), L"END closes in 2 minutes." },
        { unsealed_text(name), L"END is unsealed." },
    };
    for (Case const& c : cases) {
        std::wstring const shown = tray_balloon_text(c.text);
        EXPECT_EQ(shown.size(), 255U);
        EXPECT_TRUE(shown.ends_with(c.ending)) << "cut mid-sentence: \"" << to_utf8(shown.substr(200)) << "\"";
        EXPECT_TRUE(shown.starts_with(L"Gr\u00FC\u00DF Game \xD83C\xDFAE Definitive")) << to_utf8(shown.substr(0, 40));
        EXPECT_NE(shown.find(L'\u2026'), std::wstring::npos) << "shortened without a sign";
    }
    // A sentence that fits is shown as it is.
    EXPECT_EQ(tray_balloon_text(warning_text("Steam", 60000)), L"Steam closes in 1 minute.");
}

// A 32 x 32 picture with every kind of alpha: opaque, translucent and fully transparent pixels
// in changing colours.
std::vector<std::uint8_t> test_pattern()
{
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            std::uint8_t const alpha = x < 8 ? 255 : x < 16 ? 128 : x < 24 ? 64 : 0;
            std::uint8_t const shade = static_cast<std::uint8_t>(alpha == 0 ? 0 : 8 * y);
            rgba.insert(rgba.end(), { shade, static_cast<std::uint8_t>(alpha == 0 ? 0 : 255 - 8 * x), 0x5A, alpha });
        }
    }
    return rgba;
}

TEST(TrayIcon, PicturesMadeFromPngAndRgbaKeepEveryPixel)
{
    std::vector<std::uint8_t> const pattern = test_pattern();
    auto const png = encode_png_rgba(32, 32, pattern, zlib_compress_fastest);
    ASSERT_TRUE(png);

    UniqueIcon const from_png = icon_from_png(*png);
    ASSERT_TRUE(from_png);
    auto const png_pixels = icon_colour_pixels(from_png.get());
    ASSERT_TRUE(png_pixels);
    EXPECT_EQ(png_pixels->width, 32u);
    EXPECT_EQ(png_pixels->height, 32u);
    EXPECT_EQ(png_pixels->rgba, pattern);

    UniqueIcon const from_rgba = icon_from_rgba(32, 32, pattern);
    ASSERT_TRUE(from_rgba);
    auto const rgba_pixels = icon_colour_pixels(from_rgba.get());
    ASSERT_TRUE(rgba_pixels);
    EXPECT_EQ(rgba_pixels->rgba, pattern);

    // The eye that the app carries, written by another PNG writer with other row filters.
    std::string const eye = win32_test::read_whole_file(
        platform::path_from_utf8(std::string("Z:") + DORV_SOURCE_DIR + "/ui/eye.png").make_preferred());
    auto const eye_png = app_win32_test::read_png(eye);
    ASSERT_TRUE(eye_png);
    UniqueIcon const eye_icon = icon_from_png(eye);
    ASSERT_TRUE(eye_icon);
    auto const eye_pixels = icon_colour_pixels(eye_icon.get());
    ASSERT_TRUE(eye_pixels);
    EXPECT_EQ(eye_pixels->width, eye_png->width);
    EXPECT_EQ(eye_pixels->rgba, eye_png->rgba);

    // What is not a whole PNG makes no icon.
    EXPECT_FALSE(icon_from_png(""));
    EXPECT_FALSE(icon_from_png("GIF89a not a picture at all"));
    EXPECT_FALSE(icon_from_png(png->substr(0, png->size() / 2)));
    EXPECT_FALSE(icon_from_rgba(32, 32, std::span(pattern).first(pattern.size() - 4)));
    EXPECT_FALSE(icon_from_rgba(0, 0, {}));

    DesktopTurn const turn;
    TrayThread tray(dorv_spec());
    ASSERT_EQ(tray.made_error(), "");
    EXPECT_TRUE(tray.run([&] { return tray.icon().set_picture(icon_from_png(*png)); }));
    EXPECT_TRUE(tray.run([&] { return tray.icon().set_picture(icon_from_png(eye)); }));
}

}
}
