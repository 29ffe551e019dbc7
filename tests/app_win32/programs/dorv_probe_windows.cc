// Makes the windows that the activity probe's tests look at, prints "ready" and the window
// handles on one line, and keeps them until its standard input closes.
//   dorv_probe_windows window=X,Y,W,H[,FLAG...] [window=...]
// Windows are borderless, so the rectangle asked for is the window's rectangle. Flags:
//   hidden      made but never shown
//   minimised   shown minimised
//   topmost     above every window that isn't
//   child       a button control covering the whole window
//   cloaked     shown, then cloaked by the desktop window manager
//   foreground  shown activated and brought to the foreground (otherwise never activated)
// The line reads "ready" and, for each window, its handle and its child's (0 without one).

#include <windows.h>

#include <dwmapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Request {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
    std::set<std::string> flags;
};

bool parse(std::string const& argument, Request& out)
{
    std::string const prefix = "window=";
    if (argument.rfind(prefix, 0) != 0)
        return false;
    std::stringstream parts(argument.substr(prefix.size()));
    std::vector<std::string> fields;
    for (std::string field; std::getline(parts, field, ',');)
        fields.push_back(field);
    if (fields.size() < 4)
        return false;
    out.x = std::atoi(fields[0].c_str());
    out.y = std::atoi(fields[1].c_str());
    out.width = std::atoi(fields[2].c_str());
    out.height = std::atoi(fields[3].c_str());
    out.flags.insert(fields.begin() + 4, fields.end());
    return true;
}

}

int main(int argc, char** argv)
{
    HINSTANCE const instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = instance;
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    window_class.lpszClassName = L"DorvProbeTestWindow";
    if (RegisterClassExW(&window_class) == 0)
        return 2;

    std::string line = "ready";
    for (int i = 1; i < argc; ++i) {
        Request request;
        if (!parse(argv[i], request)) {
            std::fprintf(stderr, "bad argument: %s\n", argv[i]);
            return 2;
        }
        auto const has = [&](char const* flag) { return request.flags.count(flag) != 0; };
        DWORD ex_style = has("foreground") ? 0 : WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW;
        if (has("topmost"))
            ex_style |= WS_EX_TOPMOST;
        HWND const window = CreateWindowExW(ex_style, window_class.lpszClassName, L"Dorv probe test", WS_POPUP,
            request.x, request.y, request.width, request.height, nullptr, nullptr, instance, nullptr);
        if (window == nullptr)
            return 3;
        HWND child = nullptr;
        if (has("child")) {
            child = CreateWindowExW(0, L"BUTTON", L"child", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0, request.width,
                request.height, window, nullptr, instance, nullptr);
            if (child == nullptr)
                return 3;
        }
        if (has("minimised")) {
            ShowWindow(window, SW_SHOWMINNOACTIVE);
        } else if (has("foreground")) {
            ShowWindow(window, SW_SHOW);
            SetForegroundWindow(window);
        } else if (!has("hidden")) {
            ShowWindow(window, SW_SHOWNOACTIVATE);
        }
        if (has("cloaked")) {
            BOOL cloak = TRUE;
            DwmSetWindowAttribute(window, DWMWA_CLOAK, &cloak, sizeof cloak);
        }
        line += " " + std::to_string(reinterpret_cast<std::uintptr_t>(window)) + " "
            + std::to_string(reinterpret_cast<std::uintptr_t>(child));
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);

    // The windows stay until the test closes our input (or ends us).
    DWORD const main_thread = GetCurrentThreadId();
    std::thread([main_thread] {
        char buffer[64];
        DWORD read = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) { }
        PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
    }).detach();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
