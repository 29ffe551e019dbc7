// The full-screen seal window when the screen changes after it was made: the window kept ready
// is made at one resolution and put to use at another, and a seal that is up follows a change.
// Wine's virtual desktop stands in for the screen: its size changes as a monitor's resolution
// is changed (ChangeDisplaySettingsExW), and it tells every window so (WM_DISPLAYCHANGE).

#include "app/desktop/seal_window.h"
#include "app/desktop/page_commands.h"
#include "app/desktop/shell.h"
#include "app/pages/worker_pool.h"
#include "app/shell/win32/backend.h"
#include "tests/support/win32/recording_web_view.h"
#include "tests/app_win32/desktop_turn.h"
#include "tests/app_win32/loop_turns.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace dorv::app::win32 {
namespace {

using app_win32_test::DesktopTurn;

constexpr wchar_t k_desktops_key[] = L"Software\\Wine\\Explorer\\Desktops";

// A virtual desktop of wine's, named for this process, that starts at `size` ("800x600").
class VirtualDesktop {
public:
    explicit VirtualDesktop(std::wstring const& size)
        : m_name(L"DorvDisplayChange" + std::to_wstring(GetCurrentProcessId()))
    {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, k_desktops_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return;
        RegSetValueExW(key, m_name.c_str(), 0, REG_SZ, reinterpret_cast<BYTE const*>(size.c_str()),
            static_cast<DWORD>((size.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        m_desktop = CreateDesktopW(m_name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    }
    ~VirtualDesktop()
    {
        if (m_desktop != nullptr)
            CloseDesktop(m_desktop);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, k_desktops_key, m_name.c_str());
    }
    VirtualDesktop(VirtualDesktop const&) = delete;
    VirtualDesktop& operator=(VirtualDesktop const&) = delete;

    // The calling thread's windows go to this desktop; before the thread has made any.
    bool enter() const { return m_desktop != nullptr && SetThreadDesktop(m_desktop); }

private:
    std::wstring m_name;
    HDESK m_desktop { nullptr };
};

// As a user sets the screen's resolution.
bool set_resolution(int width, int height)
{
    DEVMODEW mode {};
    mode.dmSize = sizeof mode;
    mode.dmPelsWidth = static_cast<DWORD>(width);
    mode.dmPelsHeight = static_cast<DWORD>(height);
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    return ChangeDisplaySettingsExW(nullptr, &mode, nullptr, 0, nullptr) == DISP_CHANGE_SUCCESSFUL;
}

RECT rectangle_of(HWND window)
{
    RECT rectangle {};
    GetWindowRect(window, &rectangle);
    return rectangle;
}

std::string text_of(RECT const& r)
{
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + ","
        + std::to_string(r.bottom) + "]";
}

TEST(DisplayChange, TheFullScreenSealCoversTheScreenAsItIsWhenItOpensAndWhileItIsUp)
{
    DesktopTurn turn;
    ASSERT_TRUE(turn.held());
    VirtualDesktop desktop(L"800x600");
    // Everything on a thread of the virtual desktop, which is that thread's main thread.
    std::thread([&] {
        ASSERT_TRUE(desktop.enter()) << "no virtual desktop here";
        RecordingWebViews views;
        AppContext context;
        WorkerPool pool;
        Commands commands { pool, CommandServices {} };
        auto made = Backend::create(views.maker(), UniqueIcon());
        ASSERT_TRUE(made) << made.error();
        Backend& backend = **made;
        Shell shell(context, page_commands_bridge(commands), std::move(*made));
        auto turn_until = [&](auto done) { return app_win32_test::turn_until(backend, done); };
        ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);

        // The window kept ready is made at 800 × 600; then the resolution goes up.
        prepare_seal_window(shell);
        ASSERT_TRUE(turn_until([&] { return shell.page_ready("seal-spare"); }));
        HWND const seal = window_handle(*shell.native_window("seal-spare"));
        EXPECT_EQ(text_of(rectangle_of(seal)), "[0,0,800,600]");
        ASSERT_TRUE(set_resolution(1280, 720));
        ASSERT_TRUE(turn_until([] { return GetSystemMetrics(SM_CXSCREEN) == 1280; }));

        seal_app(AppHandle(shell), "Steam", false, false);
        ASSERT_TRUE(turn_until([&] { return shell.visible("seal"); }));
        ASSERT_EQ(window_handle(*shell.native_window("seal")), seal) << "the window kept ready is the one put to use";
        EXPECT_EQ(text_of(rectangle_of(seal)), "[0,0,1280,720]");

        // Changed while the seal is up: it follows.
        ASSERT_TRUE(set_resolution(1024, 768));
        EXPECT_TRUE(turn_until([&] { return text_of(rectangle_of(seal)) == "[0,0,1024,768]"; }))
            << text_of(rectangle_of(seal));
        EXPECT_TRUE(shell.visible("seal"));
    }).join();
}

}
}
