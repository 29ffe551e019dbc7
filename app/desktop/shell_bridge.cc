// The shell's side of the page bridge and of the event loop: the token that tells the bridge's
// messages from anything else a page could post, the operations a page may ask for its own
// window, and work carried to the main thread.

#include "app/desktop/shell.h"

#include "app/desktop/app_origin.h"
#include "app/desktop/shell_window.h"

#include <condition_variable>
#include <mutex>
#include <random>

namespace dorv::app {

namespace {

std::string random_token()
{
    std::random_device device;
    std::string token;
    char const* digits = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        auto word = device();
        for (int k = 0; k < 4; ++k) {
            token += digits[word & 0xF];
            word >>= 4;
        }
    }
    return token;
}

// The bridge goes only into the top frame, only on the app's origin, and talks to the shell
// through a channel that every frame of the view could see. The token, known only to this
// script, lets the shell refuse messages from anything the script was not put into.
BridgeInstaller bridge_installer(std::string const& token, std::string_view script)
{
    std::string source = "(function (send) {\n'use strict';\n"
                         "if (window.top !== window || location.protocol !== '";
    source += k_app_scheme;
    source += ":' || location.host !== '";
    source += k_app_host;
    source += "') return;\n"
              "if (typeof send !== 'function') return;\n"
              "var token = '";
    source += token;
    source += "';\n(";
    source += script;
    source += ")(function (text) { return send(token + text); });\n})";
    return source;
}

}

std::string app_address(std::string_view page)
{
    std::string address(k_app_origin);
    address += '/';
    address += page;
    return address;
}

bool on_app_origin(std::string_view uri)
{
    if (!uri.starts_with(k_app_origin))
        return false;
    std::string_view const rest = uri.substr(k_app_origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Shell::Shell(AppContext const& context, PageBridge bridge, std::unique_ptr<ShellBackend> backend)
    : m_context(context)
    , m_on_message(std::move(bridge.on_message))
    , m_backend(std::move(backend))
    , m_main_thread(std::this_thread::get_id())
    , m_token(random_token())
    , m_bridge(bridge_installer(m_token, bridge.script))
    , m_reach(std::make_shared<Reach>())
{
    m_reach->shell = this;
    m_url_opener = [this](std::string const& url, BridgeAnswer answer) { m_backend->open_url(url, std::move(answer)); };
}

void Shell::on_bridge_message(Window const& window, std::string const& text, std::string const& page_address,
    BridgeAnswer answer)
{
    bool const from_bridge = text.starts_with(m_token);
    BridgeCaller caller;
    caller.label = window.label;
    caller.app_page = from_bridge && on_app_origin(page_address);
    std::string_view const message = from_bridge ? std::string_view(text).substr(m_token.size()) : std::string_view();
    // Counted until answered, so that a window shows once its page's first asks are answered.
    std::shared_ptr<Window::Asks> const asks = window.asks;
    ++asks->unanswered;
    m_on_message(*this, caller, message,
        [reach = m_reach, asks, id = window.id, answer = std::move(answer)](Result<json::Value> result) {
            answer(std::move(result));
            if (--asks->unanswered == 0 && asks->watched)
                reach->post([id](Shell& shell) { shell.wait_for_first_draw(id); });
        });
}

void Shell::Reach::post(std::function<void(Shell&)> work)
{
    std::lock_guard lock(mutex);
    if (shell == nullptr)
        return;
    // The loop goes with the shell, and the work waiting in it with the loop; but the shell
    // starts going before its loop does.
    (void)shell->backend().post([reach = shared_from_this(), work = std::move(work)] {
        Shell* there = nullptr;
        {
            std::lock_guard held(reach->mutex);
            there = reach->shell;
        }
        if (there != nullptr)
            work(*there);
    });
}

void Shell::window_op(std::string const& label, WindowOp op)
{
    Window* window = find(label);
    if (window == nullptr)
        return;
    switch (op) {
    case WindowOp::Minimize:
        if (window->spec.minimizable)
            window->native->minimize();
        break;
    case WindowOp::Close:
        if (window->spec.closable)
            window->native->request_close();
        break;
    case WindowOp::StartDragging:
        window->native->start_dragging();
        break;
    case WindowOp::ToggleMaximize:
        if (window->spec.maximizable && window->spec.resizable)
            window->native->toggle_maximize();
        break;
    }
}

void Shell::open_url(std::string const& url, BridgeAnswer answer) { m_url_opener(url, std::move(answer)); }

void Shell::add_tray_icon(std::string id, std::shared_ptr<TrayIcon> icon)
{
    m_tray_icons.insert_or_assign(std::move(id), std::move(icon));
}

TrayIcon* Shell::tray_icon(std::string_view id) const
{
    auto it = m_tray_icons.find(id);
    return it == m_tray_icons.end() ? nullptr : it->second.get();
}

void Shell::remove_tray_icons() { m_tray_icons.clear(); }

void Shell::run() { m_backend->run(); }

void Shell::quit() { m_backend->quit(); }

void Shell::when_idle(std::function<void()> work) { m_backend->when_idle(std::move(work)); }

void Shell::after(std::chrono::milliseconds delay, std::function<void()> work) { m_backend->after(delay, std::move(work)); }

namespace {

// One hand-over of work to the main thread, as the waiting thread sees it: settled once the
// work has run, or once the loop has let it go without running it.
struct MainThreadWait {
    std::mutex mutex;
    std::condition_variable settled_changed;
    bool settled { false };
    bool ran { false };

    void settle(bool work_ran)
    {
        std::lock_guard lock(mutex);
        if (settled)
            return;
        settled = true;
        ran = work_ran;
        settled_changed.notify_all();
    }

    bool wait()
    {
        std::unique_lock lock(mutex);
        settled_changed.wait(lock, [&] { return settled; });
        return ran;
    }
};

// Travels with the posted work; when the last copy goes, run or not, the wait is settled.
class SettlesOnRelease {
public:
    explicit SettlesOnRelease(std::shared_ptr<MainThreadWait> wait)
        : m_wait(std::move(wait))
    {
    }
    ~SettlesOnRelease() { m_wait->settle(false); }
    SettlesOnRelease(SettlesOnRelease const&) = delete;
    SettlesOnRelease& operator=(SettlesOnRelease const&) = delete;
    void ran() { m_wait->settle(true); }

private:
    std::shared_ptr<MainThreadWait> m_wait;
};

}

bool AppHandle::on_main(std::function<void(Shell&)> const& work) const
{
    if (std::this_thread::get_id() == m_shell->main_thread()) {
        work(*m_shell);
        return true;
    }
    auto wait = std::make_shared<MainThreadWait>();
    Shell* const shell = m_shell;
    // Always through the loop, even when this thread could run the loop's work itself. The
    // work is only borrowed: this thread waits until it has run or has been let go.
    bool const taken = shell->backend().post([shell, &work, release = std::make_shared<SettlesOnRelease>(wait)] {
        work(*shell);
        release->ran();
    });
    if (!taken)
        return false;
    return wait->wait();
}

}
