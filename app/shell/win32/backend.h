#pragma once

// The window shell's backend on Windows: top-level windows each filled by a web view, the
// monitors in physical pixels, and the main thread's message loop. Which web view fills the
// windows is the maker's choice: the system's control, or the recording stand-in in the tests.

#include "app/desktop/shell_backend.h"
#include "app/shell/win32/message_loop.h"
#include "app/shell/win32/web_view.h"
#include "app/system/win32/gdi_handles.h"

#include <windows.h>

#include <memory>

namespace dorv::app::win32 {

class Backend final : public ShellBackend {
public:
    // Made on the thread that becomes the main thread; the process asks for physical pixels
    // first. `window_icon` (may be empty) is every window's picture.
    static Result<std::unique_ptr<Backend>> create(WebViewMaker make_web_view, UniqueIcon window_icon);
    ~Backend() override;

    std::unique_ptr<NativeWindow> make_window(WindowSpec const& spec, BridgeInstaller const& bridge, WindowEvents& events) override;
    std::vector<MonitorArea> monitors() const override;
    void run() override;
    void quit() override;
    bool post(std::function<void()> work) override;
    void when_idle(std::function<void()> work) override;
    void after(std::chrono::milliseconds delay, std::function<void()> work) override;
    void open_url(std::string const& url, BridgeAnswer answer) override;

    bool on_main_thread() const { return m_loop->on_loop_thread(); }
    MessageLoop& loop() { return *m_loop; }

private:
    Backend(std::unique_ptr<MessageLoop> loop, WebViewMaker make_web_view, UniqueIcon window_icon);

    std::unique_ptr<MessageLoop> m_loop;
    WebViewMaker m_make_web_view;
    UniqueIcon m_window_icon;
};

// The system's window behind a window that this backend made; null for any other.
HWND window_handle(NativeWindow const& window);

}
