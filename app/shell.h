#pragma once

// The window shell on GTK 3 and WebKitGTK: windows by label, each a web view showing pages of
// the app's own origin (dorv://app/), served from the embedded table under the content
// security policy, with the page bridge in the top frame of those pages only.
//
// Everything here runs on the main thread (the GTK event loop), except `answer` functions
// handed to commands, which may be called from any thread and hop back to it.

#include "app/app_config.h"
#include "app/app_context.h"
#include "app/bridge.h"
#include "app/commands.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace dorv::app {

// The address of a page of the app's origin, e.g. "dorv://app/seal.html?away=1".
std::string app_address(std::string_view page);

// True when `uri` is on the app's own origin (scheme and host exactly).
bool on_app_origin(std::string_view uri);

class Shell final : public BridgeHost {
public:
    // Opens an address in the user's default program; answers null or the failure's text.
    using UrlOpener = std::function<void(std::string const& url, BridgeAnswer answer)>;
    // Asked when a window is to close (its page or the system asked); returning true means the
    // app has handled it (e.g. hidden the window) and the window stays.
    using CloseHandler = std::function<bool(std::string const& label)>;

    Shell(AppContext const& context, Commands& commands);
    ~Shell() override;
    Shell(Shell const&) = delete;
    Shell& operator=(Shell const&) = delete;

    // Makes the window (hidden unless `spec.visible_at_start`) and loads `page` into it. A
    // window of the same label is replaced.
    GtkWindow* create_window(WindowSpec const& spec, std::string_view page);
    GtkWindow* window(std::string_view label) const;
    WebKitWebView* web_view(std::string_view label) const;
    void show_window(std::string_view label);

    void set_close_handler(CloseHandler handler) { m_close_handler = std::move(handler); }
    void set_url_opener(UrlOpener opener) { m_url_opener = std::move(opener); }

    // BridgeHost
    void window_op(std::string const& label, WindowOp op) override;
    void open_url(std::string const& url, BridgeAnswer answer) override;

    // One window and its web view; owned by the shell until GTK destroys the window.
    struct Window;
    void on_window_destroyed(Window* window);

private:
    friend struct ShellSignals;

    AppContext const& m_context;
    Commands& m_commands;
    WebKitWebContext* m_web_context { nullptr };
    std::string m_token;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
    CloseHandler m_close_handler;
    UrlOpener m_url_opener;
};

}
