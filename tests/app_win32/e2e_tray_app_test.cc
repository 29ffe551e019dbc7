// The Windows tray app end to end: `dorv_e2e_app.exe` (the app's Windows start-up and its real
// poller, with the recording web view in place of the page) beside the real `dorv-guard.exe`.
// The guard closes real programs and the app turns its events into real windows, which the test
// looks at from outside; the tray icon is driven as the notification area would, through its
// window's messages.

#include "app/guard_link/guard_client.h"
#include "platform/win32/text.h"
#include "tests/app_win32/app_child.h"
#include "tests/app_win32/e2e_guard.h"
#include "tests/support/json_pointer.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <shellapi.h>

#include <algorithm>
#include <iostream>

namespace dorv::win32_test {
namespace {

using app::guard_exchange;

constexpr std::string_view k_origin = "dorv://app/";

std::string ask_guard(std::string_view request)
{
    auto const reply = guard_exchange(parsed(request));
    return reply.ok() ? json::write_compact(*reply) : "error " + reply.error();
}

std::string add_rule(std::string_view list, std::string_view name, std::string_view exe)
{
    return ask_guard(R"({"type":"add","list":")" + std::string(list) + R"(","app":{"name":")" + std::string(name)
        + R"(","exes":[")" + std::string(exe) + R"("]}})");
}

std::string text_at(json::Value const& root, std::string_view pointer)
{
    json::Value const* value = test::json_pointer(root, pointer);
    return value != nullptr && value->is_string() ? value->as_string() : "";
}

// A web view of the app as the program reports it.
struct Page {
    std::string label;
    HWND host { nullptr };
    std::vector<std::string> navigations;
    std::vector<std::string> scripts;
    std::vector<std::string> bodies;
};

std::vector<std::string> texts_of(json::Value const* items)
{
    std::vector<std::string> out;
    if (items != nullptr && items->is_array()) {
        for (auto const& item : items->as_array())
            out.push_back(item.is_string() ? item.as_string() : "?");
    }
    return out;
}

// The app as a program of its own, spoken to through its standard input and output.
class TrayApp : public app_win32_test::AppChild {
public:
    explicit TrayApp(std::vector<std::string> const& arguments)
        : AppChild("dorv_e2e_app.exe", arguments)
    {
    }

    std::vector<Page> pages()
    {
        std::vector<Page> out;
        json::Value const answer = ask("pages", '[');
        if (!answer.is_array())
            return out;
        for (auto const& entry : answer.as_array()) {
            Page page;
            page.label = text_at(entry, "/label");
            json::Value const* host = entry.find("host");
            page.host = host != nullptr && host->is_uint() ? reinterpret_cast<HWND>(static_cast<std::uintptr_t>(host->as_uint())) : nullptr;
            page.navigations = texts_of(entry.find("navigations"));
            page.scripts = texts_of(entry.find("scripts"));
            page.bodies = texts_of(entry.find("bodies"));
            out.push_back(std::move(page));
        }
        return out;
    }

    // "shown", "hidden" or "none" for the window of the label.
    std::string window(std::string_view label) { return text_at(ask("windows", '{'), "/" + std::string(label)); }

private:
    json::Value ask(std::string_view what, char opening)
    {
        tell(std::string(what));
        for (auto text = line(); text; text = line()) {
            if (!text->empty() && text->front() == opening)
                return parsed(*text);
        }
        return json::Value();
    }
};

// The window that owns the app's tray icon and hears its clicks and menu choices.
HWND tray_window_of(std::uint32_t pid)
{
    struct Search {
        std::uint32_t pid;
        HWND found { nullptr };
    } search { pid };
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] {};
            GetClassNameW(window, name, 64);
            if (owner == s->pid && std::wstring_view(name) == L"DorvTrayIconWindow") {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The icon's number, the message its notifications come with, and the menu's commands.
constexpr UINT k_tray_icon_id = 1;
constexpr UINT k_tray_message = WM_APP + 1;
constexpr WPARAM k_menu_open = 1;
constexpr WPARAM k_menu_quit = 2;

// Whether the notification area holds an icon of this window (a change of nothing in it).
bool in_notification_area(HWND tray)
{
    NOTIFYICONDATAW data {};
    data.cbSize = sizeof data;
    data.hWnd = tray;
    data.uID = k_tray_icon_id;
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

RECT rectangle_of(HWND window)
{
    RECT rectangle {};
    GetWindowRect(window, &rectangle);
    return rectangle;
}

RECT monitor_of(HWND window)
{
    MONITORINFO info {};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
    return info.rcMonitor;
}

std::string describe(RECT const& r)
{
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + ","
        + std::to_string(r.bottom) + ")";
}

bool mentions(std::vector<Page> const& pages, std::string_view text)
{
    for (Page const& page : pages) {
        for (auto const* list : { &page.navigations, &page.scripts, &page.bodies }) {
            for (std::string const& item : *list) {
                if (item.find(text) != std::string::npos)
                    return true;
            }
        }
    }
    return false;
}

// The pages made for a window label, in order.
std::vector<Page> pages_of(std::vector<Page> const& pages, std::string_view label)
{
    std::vector<Page> out;
    for (Page const& page : pages) {
        if (page.label == label)
            out.push_back(page);
    }
    return out;
}

// What the seal windows were asked, for a failure's message.
std::string seal_record(std::vector<Page> const& pages)
{
    std::string out;
    for (Page const& page : pages) {
        if (page.label.starts_with("seal"))
            out += page.label + " navigations " + std::to_string(page.navigations.size()) + " scripts "
                + std::to_string(page.scripts.size()) + " bodies " + std::to_string(page.bodies.size()) + "; ";
    }
    return out;
}

// A program on the guard's lists, copied under a name of its own and started.
std::unique_ptr<Child> start_copy(fs::path const& folder, std::string_view program, std::wstring_view exe_name,
    std::vector<std::string> const& arguments = {})
{
    fs::path const target = folder / exe_name;
    fs::copy_file(built_program(program), target, fs::copy_options::overwrite_existing);
    return std::make_unique<Child>(target, arguments, std::map<std::wstring, std::wstring> {}, Pipes::StdinStdout);
}

constexpr wchar_t k_run_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The app's value under the user's Run key, if there is one.
std::optional<std::string> run_value()
{
    wchar_t data[2048] {};
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, k_run_key, L"Dorv", RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return platform::win32::to_utf8(data);
}

fs::path app_data_folder()
{
    PWSTR roaming = nullptr;
    fs::path folder;
    if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming) == S_OK)
        folder = fs::path(roaming) / L"app.dorv.tray";
    CoTaskMemFree(roaming);
    return folder;
}

class E2eTrayApp : public E2eGuardTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(E2eGuardTest::SetUp());
        ASSERT_EQ(add_rule("work", "e2e Work", "e2e_winapp_work.exe"), "null");
        ASSERT_EQ(add_rule("sealed", "e2e Game", "e2e_winapp_game.exe"), "null");
        ASSERT_EQ(add_rule("sealed", "e2e Other", "e2e_winapp_other.exe"), "null");
        ASSERT_EQ(add_rule("sealed", "e2e Early", "e2e_winapp_early.exe"), "null");
    }

    // Starts the sealed program and waits until the guard has closed it.
    void sealed_program_closed(std::wstring_view exe_name)
    {
        Child game(sleeper_as(m_programs.path(), exe_name), {});
        auto const code = game.wait();
        ASSERT_TRUE(code.has_value()) << "the guard left the sealed program running";
    }

    TempFolder m_programs;
};

TEST_F(E2eTrayApp, TheGuardsEventsBecomeTheSealAndTheCountdown)
{
    // Closed before the app runs: the app's first pass drops what it finds, so this never shows.
    ASSERT_NO_FATAL_FAILURE(sealed_program_closed(L"e2e_winapp_early.exe"));

    TrayApp app({ "--hidden" });
    ASSERT_TRUE(app.started()) << app.child().err();
    EXPECT_EQ(app.window("main"), "hidden");

    // Activity: the program in front is only known to the guard from the app's reports.
    auto work = start_copy(m_programs.path(), "dorv_probe_windows.exe", L"e2e_winapp_work.exe",
        { "window=200,200,300,200,foreground" });
    std::string front;
    bool const reported = wait_until([&] {
        auto const status = guard_exchange(parsed(R"({"type":"status","since":0})"));
        front = status.ok() ? text_at(*status, "/snapshot/front/app") : "";
        return front == "e2e Work";
    });
    if (GetForegroundWindow() == nullptr)
        std::cout << "[ NOTE ] wine gave no window the foreground: the program in front was not checked\n";
    else
        EXPECT_TRUE(reported) << "the guard's program in front: \"" << front << "\"";
    work.reset();

    // In its first minutes the app keeps the full-screen seal window ready, its page loaded.
    // A sealed program that the guard closes: that window is put to use, handed the program
    // and its address, and shown over its monitor, in front.
    ASSERT_TRUE(wait_until([&] { return !pages_of(app.pages(), "seal-spare").empty(); })) << seal_record(app.pages());
    ASSERT_NO_FATAL_FAILURE(sealed_program_closed(L"e2e_winapp_game.exe"));
    ASSERT_TRUE(wait_until([&] { return app.window("seal") == "shown"; })) << app.window("seal");
    std::vector<Page> seals = pages_of(app.pages(), "seal-spare");
    ASSERT_EQ(seals.size(), 1u) << seal_record(app.pages());
    EXPECT_TRUE(pages_of(app.pages(), "seal").empty()) << "no seal window of its own: " << seal_record(app.pages());
    EXPECT_EQ(seals[0].navigations, std::vector<std::string> { std::string(k_origin) + "seal.html?app=&ended=0&card=0" });
    EXPECT_TRUE(mentions(seals, "history.replaceState(null, '', 'seal.html?app=e2e%20Game&ended=0&card=0')"));
    EXPECT_TRUE(mentions(seals, R"(window.showSeal({"app":"e2e Game","ended":false}))"));
    HWND const seal = seals[0].host;
    EXPECT_TRUE(IsWindowVisible(seal));
    EXPECT_EQ(describe(rectangle_of(seal)), describe(monitor_of(seal))) << "full screen on its monitor";
    EXPECT_TRUE(GetWindowLongPtrW(seal, GWL_EXSTYLE) & WS_EX_TOPMOST);
    if (GetForegroundWindow() == nullptr)
        std::cout << "[ NOTE ] wine gave no window the foreground: the seal's focus was not checked\n";
    else
        EXPECT_EQ(GetForegroundWindow(), seal);

    // Another closed while the seal is up: its name goes to the open page through a script.
    ASSERT_NO_FATAL_FAILURE(sealed_program_closed(L"e2e_winapp_other.exe"));
    std::string const handed = R"(window.showSeal && window.showSeal({"app":"e2e Other","ended":false}))";
    EXPECT_TRUE(wait_until([&] {
        auto const now = pages_of(app.pages(), "seal-spare");
        return now.size() == 1 && std::find(now[0].scripts.begin(), now[0].scripts.end(), handed) != now[0].scripts.end();
    })) << "no second seal window, and the open one is handed the program: " << seal_record(app.pages())
        << "; the guard's events: " << ask_guard(R"({"type":"status","since":0})").substr(0, 400);

    // A visit: the countdown in the top-right corner of its monitor, without taking the front.
    HWND const front_before = GetForegroundWindow();
    ASSERT_EQ(ask_guard(R"({"type":"open","app":"e2e Game","minutes":5,"pocket":true})"), "null");
    ASSERT_TRUE(wait_until([&] { return app.window("timer") == "shown"; })) << app.window("timer");
    std::vector<Page> timers = pages_of(app.pages(), "timer");
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].navigations, std::vector<std::string> { std::string(k_origin) + "timer.html" });
    HWND const timer = timers[0].host;
    RECT const monitor = monitor_of(timer);
    RECT const placed = rectangle_of(timer);
    if (GetDpiForWindow(timer) != 96) {
        std::cout << "[ NOTE ] the screen is not at 96 DPI: the countdown's corner was not checked\n";
    } else {
        EXPECT_EQ(placed.left, monitor.right - 232);
        EXPECT_EQ(placed.top, monitor.top + 16);
    }
    EXPECT_TRUE(GetWindowLongPtrW(timer, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(GetForegroundWindow(), front_before) << "the countdown took the front";

    // The visit ends: the countdown goes.
    ASSERT_EQ(ask_guard(R"({"type":"end","app":"e2e Game"})"), "null");
    EXPECT_TRUE(wait_until([&] { return app.window("timer") == "none"; })) << app.window("timer");
    EXPECT_FALSE(IsWindow(timer));

    EXPECT_FALSE(mentions(app.pages(), "Early")) << "an event from before the app's first pass was acted on";

    // A visit again, and then the guard goes down: the countdown goes with it, the app stays.
    ASSERT_EQ(ask_guard(R"({"type":"open","app":"e2e Other","minutes":5,"pocket":true})"), "null");
    ASSERT_TRUE(wait_until([&] { return app.window("timer") == "shown"; })) << app.window("timer");
    ASSERT_NO_FATAL_FAILURE(stop_guard());
    EXPECT_TRUE(wait_until([&] { return app.window("timer") == "none"; })) << app.window("timer");
    EXPECT_TRUE(app.child().running());

    PostMessageW(tray_window_of(app.child().pid()), WM_COMMAND, k_menu_quit, 0);
    EXPECT_EQ(app.child().wait(), 0u) << app.child().err();
}

// The guard numbers its events from 1 each time it starts. A guard that starts after the app,
// with a sealed program already running, closes it before the app can ask: its seal shows. A
// guard started again, whose first event's number is below the ones the app has seen: its seal
// shows too.
TEST_F(E2eTrayApp, ASealShowsWhenTheGuardStartsAfterTheAppOrStartsAgain)
{
    ASSERT_EQ(add_rule("sealed", "e2e Late", "e2e_winapp_late.exe"), "null");
    ASSERT_NO_FATAL_FAILURE(stop_guard());
    TrayApp app({ "--hidden" });
    ASSERT_TRUE(app.started()) << app.child().err();
    Child early(sleeper_as(m_programs.path(), L"e2e_winapp_early.exe"), {});
    m_guard = start_guard_run(m_program_data.path());
    ASSERT_TRUE(wait_for_port(47913)) << m_guard->err();
    ASSERT_TRUE(early.wait().has_value()) << "the guard left the sealed program running";
    EXPECT_TRUE(wait_until([&] { return mentions(app.pages(), "e2e Early"); })) << seal_record(app.pages());

    // Two more: the app has seen three events of this run.
    for (std::wstring_view exe : { L"e2e_winapp_game.exe", L"e2e_winapp_other.exe" })
        ASSERT_NO_FATAL_FAILURE(sealed_program_closed(exe));
    EXPECT_TRUE(wait_until([&] { return mentions(app.pages(), "e2e Other"); })) << seal_record(app.pages());

    ASSERT_NO_FATAL_FAILURE(stop_guard());
    m_guard = start_guard_run(m_program_data.path());
    ASSERT_TRUE(wait_for_port(47913)) << m_guard->err();
    ASSERT_NO_FATAL_FAILURE(sealed_program_closed(L"e2e_winapp_late.exe"));
    EXPECT_TRUE(wait_until([&] { return mentions(app.pages(), "e2e Late"); }))
        << seal_record(app.pages()) << "; the guard's events: " << ask_guard(R"({"type":"status","since":0})").substr(0, 400);

    PostMessageW(tray_window_of(app.child().pid()), WM_COMMAND, k_menu_quit, 0);
    EXPECT_EQ(app.child().wait(), 0u) << app.child().err();
}

TEST_F(E2eTrayApp, TheTrayBringsTheMainWindowUpAndQuitEndsOnlyTheApp)
{
    TrayApp app({ "--hidden" });
    ASSERT_TRUE(app.started()) << app.child().err();
    EXPECT_EQ(app.window("main"), "hidden");

    // The tray: in the notification area; "Open Dorv", a close that only hides, a left click.
    HWND const tray = tray_window_of(app.child().pid());
    ASSERT_NE(tray, nullptr);
    bool const area_answers = in_notification_area(tray);
    if (!area_answers)
        std::cout << "[ NOTE ] wine's notification area can't be asked about the icon here\n";
    PostMessageW(tray, WM_COMMAND, k_menu_open, 0);
    ASSERT_TRUE(wait_until([&] { return app.window("main") == "shown"; })) << app.window("main");
    std::vector<Page> mains = pages_of(app.pages(), "main");
    ASSERT_EQ(mains.size(), 1u);
    EXPECT_EQ(mains[0].navigations, std::vector<std::string> { std::string(k_origin) + "index.html" });
    HWND const main_window = mains[0].host;

    PostMessageW(main_window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(wait_until([&] { return app.window("main") == "hidden"; })) << "closing the main window hides it";
    PostMessageW(tray, k_tray_message, k_tray_icon_id, WM_LBUTTONDOWN);
    PostMessageW(tray, k_tray_message, k_tray_icon_id, WM_LBUTTONUP);
    EXPECT_TRUE(wait_until([&] { return app.window("main") == "shown"; })) << "a left click brings it up";

    // A second start hands over to this one and ends; the main window comes up here.
    PostMessageW(main_window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_until([&] { return app.window("main") == "hidden"; }));
    Child second(built_program("dorv_e2e_app.exe"), { "--hidden" });
    EXPECT_EQ(second.wait(), 0u) << second.err();
    EXPECT_TRUE(wait_until([&] { return app.window("main") == "shown"; })) << "the second start's handover";

    // Quit ends the app with 0; the guard keeps running.
    PostMessageW(tray, WM_COMMAND, k_menu_quit, 0);
    EXPECT_EQ(app.child().wait(), 0u) << app.child().err();
    if (area_answers) {
        EXPECT_FALSE(in_notification_area(tray)) << "the tray icon outlived the app";
    }
    EXPECT_TRUE(m_guard->running());
    EXPECT_EQ(ask_guard(R"({"type":"unlock"})"), "error No lock is on.");
}

TEST_F(E2eTrayApp, TheFirstRunTurnsStartAtLoginOnOnceAndThenLeavesItToTheUser)
{
    fs::path const marker = app_data_folder() / L"autostart-set";
    ASSERT_FALSE(marker.empty());
    std::error_code ignored;
    fs::remove(marker, ignored);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, k_run_key, L"Dorv");

    // Set-up turns it on before it starts the poller, which says "started".
    auto run_once = [](std::vector<std::string> const& arguments) {
        TrayApp app(arguments);
        ASSERT_TRUE(app.started()) << app.child().err();
        PostMessageW(tray_window_of(app.child().pid()), WM_COMMAND, k_menu_quit, 0);
        EXPECT_EQ(app.child().wait(), 0u) << app.child().err();
    };
    ASSERT_NO_FATAL_FAILURE(run_once({}));
    std::string const program = platform::win32::to_utf8(built_program("dorv_e2e_app.exe").native());
    EXPECT_EQ(run_value().value_or("(none)"), "\"" + program + "\" --hidden");
    EXPECT_EQ(read_whole_file(marker), "1");

    // The user turns it off: later starts, hidden as at login or not, leave it off.
    ASSERT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, k_run_key, L"Dorv"), ERROR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(run_once({ "--hidden" }));
    ASSERT_NO_FATAL_FAILURE(run_once({}));
    EXPECT_EQ(run_value(), std::nullopt);
    EXPECT_EQ(read_whole_file(marker), "1");
}

}
}
