#include "app/desktop/shell.h"

#include "app/pages/page_serving.h"
#include "app/system/linux/webkit_environment.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>

namespace dorv::app {

struct Shell::PageCall {
    std::string source;
    // Empty for a script whose result is not read.
    ScriptDone done;
};

struct Shell::Window {
    Shell* shell { nullptr };
    std::string label;
    WindowSpec spec {};
    WindowLook look {};
    std::string address;
    GtkWindow* gtk_window { nullptr };
    WebKitWebView* view { nullptr };
    // The page has loaded and run its scripts; scripts meant for it wait here until then.
    bool page_ready { false };
    std::vector<PageCall> waiting;
    // The web process behind the page ended, and the page was not loaded again since; and
    // whether the page that went had loaded.
    bool page_lost { false };
    bool lost_page_was_ready { false };
    // Tells one load of this window's page from any other (of any window).
    std::uint64_t load_id { 0 };
    // The page was asked to load (it may wait for the window's first showing).
    bool load_asked { false };
    // Put up unseen (Shell::show_window_unseen) and not shown since.
    bool unseen { false };
};

namespace {

constexpr char const* k_handler_name = "dorv";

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
// through a message handler that every frame of the view could see. The token, known only to
// this script, lets the shell refuse messages from anything the script was not put into.
std::string injected_source(std::string const& token)
{
    std::string source = "(function () {\n'use strict';\n"
                         "if (window.top !== window || location.protocol !== '";
    source += k_app_scheme;
    source += ":' || location.host !== '";
    source += k_app_host;
    source += "') return;\n"
              "var handlers = window.webkit && window.webkit.messageHandlers;\n"
              "var handler = handlers && handlers.";
    source += k_handler_name;
    source += ";\nif (!handler) return;\n"
              "var postMessage = handler.postMessage.bind(handler);\n"
              "var token = '";
    source += token;
    source += "';\n(";
    source += bridge_script();
    source += ")(function (text) { return postMessage(token + text); });\n})();\n";
    return source;
}

// The part of an app address after the origin, without query and fragment.
std::string_view address_path(std::string_view uri)
{
    uri.remove_prefix(k_app_origin.size());
    std::size_t const end = uri.find_first_of("?#");
    return end == std::string_view::npos ? uri : uri.substr(0, end);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto const* pages = static_cast<AssetTable const*>(data);
    char const* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<PageAnswer> answer;
    if (uri != nullptr && on_app_origin(uri))
        answer = answer_page(*pages, address_path(uri));
    if (!answer) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }

    GBytes* bytes = g_bytes_new(answer->body.data(), answer->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer->body.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
    // Setting headers drops the type set above, so it goes into the list as well.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
    if (answer->is_html)
        soup_message_headers_append(headers, "Content-Security-Policy", answer->content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        char const* uri = webkit_uri_request_get_uri(request);
        if (uri != nullptr && on_app_origin(uri))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

// A reply on its way back to the main thread.
struct PendingReply {
    JSCContext* context;
    WebKitScriptMessageReply* reply;
    std::string text;
};

gboolean deliver_reply(gpointer data)
{
    auto* pending = static_cast<PendingReply*>(data);
    JSCValue* value = jsc_value_new_string(pending->context, pending->text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    delete pending;
    return G_SOURCE_REMOVE;
}

// The answer of one message; callable from any thread, once.
BridgeAnswer answer_for(JSCContext* context, WebKitScriptMessageReply* reply)
{
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    return [context, reply](Result<json::Value> result) {
        auto* pending = new PendingReply { context, reply, bridge_reply_text(result) };
        g_idle_add_full(G_PRIORITY_DEFAULT, deliver_reply, pending, nullptr);
    };
}

void run_script(WebKitWebView* view, std::string const& script)
{
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
        nullptr, nullptr, nullptr);
}

// A window named for later, on the main loop: the shell checks that it still has it.
struct WindowNotice {
    Shell* shell;
    Shell::Window const* window;
};

// An async function's answer on its way: which window and which load of its page it is for.
struct CallCheck {
    Shell* shell;
    Shell::Window const* window;
    std::uint64_t load_id;
    Shell::ScriptDone done;
};

std::uint64_t g_next_load_id = 1;

// A readiness check on its way: which window and which load of its page it is for.
struct ReadyCheck {
    Shell* shell;
    Shell::Window const* window;
    std::uint64_t load_id;
};

// The end of a load comes while the page's module scripts may still be waiting to run, so the
// page is asked to answer once its own load event has passed.
constexpr char const* k_await_page_load
    = "if (document.readyState !== 'complete')\n"
      "    await new Promise(function (done) { window.addEventListener('load', done, { once: true }); });\n"
      "return true;";

void on_page_loaded(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* check = static_cast<ReadyCheck*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value != nullptr)
        g_object_unref(value);
    g_clear_error(&error);
    check->shell->on_page_ready(check->window, check->load_id);
    delete check;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* window = static_cast<Shell::Window*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        window->page_ready = false;
        window->load_id = g_next_load_id++;
    } else if (event == WEBKIT_LOAD_FINISHED) {
        auto* check = new ReadyCheck { window->shell, window, window->load_id };
        webkit_web_view_call_async_javascript_function(view, k_await_page_load, -1, nullptr, nullptr, nullptr, nullptr,
            on_page_loaded, check);
    }
}

void on_destroy(GtkWidget*, gpointer data)
{
    auto* window = static_cast<Shell::Window*>(data);
    window->shell->on_window_destroyed(window);
}

// The colour under the page while it loads and paints.
void set_background(GtkWidget* widget, Rgba colour)
{
    std::string const css = "window { background-color: rgba(" + std::to_string(colour.red) + ", "
        + std::to_string(colour.green) + ", " + std::to_string(colour.blue) + ", " + std::to_string(colour.alpha / 255.0) + "); }";
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

// The X server's time now, for a window that X knows; GDK_CURRENT_TIME elsewhere.
guint32 server_time(GtkWindow* window)
{
    gtk_widget_realize(GTK_WIDGET(window));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface == nullptr || !GDK_IS_X11_WINDOW(surface))
        return GDK_CURRENT_TIME;
    return gdk_x11_get_server_time(surface);
}

// Shows the window, raised, with the keyboard. A window opened by the app on its own (no user
// event behind it) carries no time of a user's action, and then a window manager's
// focus-stealing prevention leaves the focus where it was, and without a window manager
// nothing moves the focus to a newly mapped window at all. So the window is stamped with the
// server's time now, as if the user had just acted in it, before it is mapped, and asked for
// the focus with that time once it is: a window manager activates it, and without one GDK sets
// the input focus itself.
void present_focused(GtkWindow* window)
{
    guint32 const now = server_time(window);
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface != nullptr && GDK_IS_X11_WINDOW(surface) && now != GDK_CURRENT_TIME)
        gdk_x11_window_set_user_time(surface, now);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_deiconify(window);
    gtk_window_present_with_time(window, now);
}

// An empty shape leaves a mapped window nothing to show and nothing to take input on; none
// gives it back its whole rectangle.
void set_shapes(GtkWindow* window, cairo_region_t* region)
{
    gtk_widget_shape_combine_region(GTK_WIDGET(window), region);
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window), region);
}

GdkPixbuf* pixbuf_from(RgbaImage const& image)
{
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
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

// Signal trampolines that need the shell's private members.
struct ShellSignals {
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
    {
        auto* window = static_cast<Shell::Window*>(data);
        Shell& shell = *window->shell;
        std::string text;
        bool from_bridge = false;
        if (jsc_value_is_string(value)) {
            char* raw = jsc_value_to_string(value);
            std::string_view const message(raw);
            if (message.starts_with(shell.m_token)) {
                from_bridge = true;
                text = message.substr(shell.m_token.size());
            }
            g_free(raw);
        }
        char const* uri = webkit_web_view_get_uri(window->view);
        BridgeCaller caller;
        caller.label = window->label;
        caller.app_page = from_bridge && uri != nullptr && on_app_origin(uri);
        handle_bridge_message(caller, text, shell.m_commands, shell, answer_for(jsc_value_get_context(value), reply));
        return TRUE;
    }

    static void on_show(GtkWidget*, gpointer data)
    {
        auto* window = static_cast<Shell::Window*>(data);
        if (!window->load_asked)
            window->shell->load_page(*window);
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
    {
        auto* window = static_cast<Shell::Window*>(data);
        Shell& shell = *window->shell;
        if (shell.m_close_handler && shell.m_close_handler(window->label))
            return TRUE;
        return FALSE;
    }

    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
    {
        auto* window = static_cast<Shell::Window*>(data);
        window->shell->on_web_process_ended(*window);
    }

    // The pointer is only compared until the shell has found the window still there.
    static gboolean tell_page_lost(gpointer data)
    {
        auto* notice = static_cast<WindowNotice*>(data);
        notice->shell->tell_page_lost(notice->window);
        delete notice;
        return G_SOURCE_REMOVE;
    }

    static gboolean present_front_window(gpointer data)
    {
        auto* notice = static_cast<WindowNotice*>(data);
        if (Shell::Window* window = notice->shell->find_window(notice->window)) {
            if (!window->unseen && gtk_widget_get_visible(GTK_WIDGET(window->gtk_window))) {
                present_focused(window->gtk_window);
                gtk_widget_grab_focus(GTK_WIDGET(window->view));
            }
        }
        delete notice;
        return G_SOURCE_REMOVE;
    }

    // Another window of the app was shown or took the focus.
    static gboolean on_window_active(GtkWidget*, GdkEvent*, gpointer data)
    {
        auto* window = static_cast<Shell::Window*>(data);
        window->shell->bring_front_window_back(*window);
        return FALSE;
    }
};

Shell::Shell(AppContext const& context, Commands& commands)
    : m_context(context)
    , m_commands(commands)
    , m_main_thread(std::this_thread::get_id())
    , m_token(random_token())
{
    m_web_context = webkit_web_context_new();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context);
    std::string const scheme(k_app_scheme);
    // Module scripts load only from a scheme that is secure and CORS-enabled.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // The pages are a few small documents of the app's own: no page cache, small memory caches.
    webkit_web_context_set_cache_model(m_web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(m_web_context, scheme.c_str(), on_scheme_request,
        const_cast<AssetTable*>(m_context.pages), nullptr);

    m_url_opener = [](std::string const& url, BridgeAnswer answer) {
        GError* error = nullptr;
        // The browser gets the user's environment, not the settings the app made for WebKit.
        GAppLaunchContext* launch = g_app_launch_context_new();
        for (std::string const& name : webkit_only_variables())
            g_app_launch_context_unsetenv(launch, name.c_str());
        bool const opened = g_app_info_launch_default_for_uri(url.c_str(), launch, &error);
        g_object_unref(launch);
        if (opened) {
            answer(json::Value());
        } else {
            std::string text = error ? error->message : "cannot open " + url;
            if (error)
                g_error_free(error);
            answer(Result<json::Value>::failure(std::move(text)));
        }
    };
}

Shell::~Shell()
{
    while (!m_windows.empty()) {
        Window* window = m_windows.begin()->second.get();
        gtk_widget_destroy(GTK_WIDGET(window->gtk_window)); // erases it through on_window_destroyed
    }
    g_object_unref(m_web_context);
}

GtkWindow* Shell::create_window(WindowSpec const& spec, std::string_view page)
{
    return create_window(spec, page, WindowLook {});
}

GtkWindow* Shell::create_window(WindowSpec const& spec, std::string_view page, WindowLook const& look)
{
    if (auto it = m_windows.find(spec.label); it != m_windows.end())
        gtk_widget_destroy(GTK_WIDGET(it->second->gtk_window));

    auto owned = std::make_unique<Window>();
    Window* window = owned.get();
    window->shell = this;
    window->label = std::string(spec.label);
    window->spec = spec;
    window->look = look;
    window->address = app_address(page);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string const source = injected_source(m_token);
    std::string const allow = std::string(k_app_origin) + "/*";
    char const* allow_list[] = { allow.c_str(), nullptr };
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, k_handler_name, nullptr);
    std::string const signal = std::string("script-message-with-reply-received::") + k_handler_name;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(ShellSignals::on_script_message), window);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE,
        "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE,
        nullptr);
    // The windows' pages are small and mostly still: painted without a compositor (which a
    // machine without a GPU runs in software as well) they cost far less at rest, in CPU and
    // memory. The full-screen seal window too: it paints while it is up unseen, and a composited
    // view that is not on screen stops painting after its first frame.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The windows' pages share one web process: a view made related to a living one joins its
    // process instead of starting its own, so a window kept ready costs little and a new one
    // paints without waiting for a process to start. A view whose page is not loaded yet has
    // no process to share, and one related to it would keep its process for as long as that
    // view lives, after its own page is gone.
    WebKitWebView* related = nullptr;
    for (auto const& [other_label, other] : m_windows) {
        if (other->view != nullptr && other->load_asked && !other->page_lost) {
            related = other->view;
            break;
        }
    }
    if (related != nullptr) {
        window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
            "related-view", related, // and so its web context
            "user-content-manager", content,
            "settings", settings,
            nullptr));
    } else {
        window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
            "web-context", m_web_context,
            "user-content-manager", content,
            "settings", settings,
            nullptr));
    }
    g_object_unref(content);
    g_object_unref(settings);

    GdkRGBA const background { spec.background.red / 255.0, spec.background.green / 255.0,
        spec.background.blue / 255.0, spec.background.alpha / 255.0 };
    webkit_web_view_set_background_color(window->view, &background);
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window);
    g_signal_connect(window->view, "create", G_CALLBACK(on_create), window);
    g_signal_connect(window->view, "context-menu", G_CALLBACK(on_context_menu), window);
    g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window);
    g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(ShellSignals::on_web_process_terminated), window);

    GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window->gtk_window = GTK_WINDOW(gtk_window);
    std::string const title(spec.title);
    gtk_window_set_title(window->gtk_window, title.c_str());
    gtk_window_set_decorated(window->gtk_window, spec.decorations);
    gtk_window_set_resizable(window->gtk_window, spec.resizable);
    gtk_window_set_skip_taskbar_hint(window->gtk_window, !spec.taskbar_button);
    gtk_window_set_skip_pager_hint(window->gtk_window, !spec.taskbar_button);
    gtk_window_set_keep_above(window->gtk_window, spec.always_on_top);
    gtk_window_set_focus_on_map(window->gtk_window, look.focus_on_show);
    if (look.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(gtk_window);
        if (GdkVisual* visual = screen ? gdk_screen_get_rgba_visual(screen) : nullptr)
            gtk_widget_set_visual(gtk_window, visual);
        gtk_widget_set_app_paintable(gtk_window, TRUE);
    }
    if (look.full_screen) {
        // A desktop without a window manager ignores the full-screen request, so the window
        // is also made as large as its monitor, at the monitor's corner.
        GdkDisplay* display = gtk_widget_get_display(gtk_window);
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (monitor != nullptr) {
            GdkRectangle area {};
            gdk_monitor_get_geometry(monitor, &area);
            gtk_window_move(window->gtk_window, area.x, area.y);
            gtk_window_set_default_size(window->gtk_window, area.width, area.height);
        }
        gtk_window_fullscreen(window->gtk_window);
    } else {
        gtk_window_set_default_size(window->gtk_window, spec.width, spec.height);
        gtk_widget_set_size_request(GTK_WIDGET(window->view), spec.width, spec.height);
        if (spec.centred)
            gtk_window_set_position(window->gtk_window, GTK_WIN_POS_CENTER);
    }
    set_background(gtk_window, spec.background);
    if (m_context.default_window_icon) {
        GdkPixbuf* icon = pixbuf_from(*m_context.default_window_icon);
        gtk_window_set_icon(window->gtk_window, icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(window->view));
    gtk_widget_show(GTK_WIDGET(window->view));
    g_signal_connect(gtk_window, "delete-event", G_CALLBACK(ShellSignals::on_delete), window);
    g_signal_connect(gtk_window, "destroy", G_CALLBACK(on_destroy), window);
    g_signal_connect(gtk_window, "map-event", G_CALLBACK(ShellSignals::on_window_active), window);
    g_signal_connect(gtk_window, "focus-in-event", G_CALLBACK(ShellSignals::on_window_active), window);

    m_windows.emplace(window->label, std::move(owned));
    if (look.load_when_shown && !spec.visible_at_start)
        g_signal_connect(gtk_window, "show", G_CALLBACK(ShellSignals::on_show), window);
    else
        load_page(*window);
    if (spec.visible_at_start) {
        if (look.focus_on_show) {
            present_focused(window->gtk_window);
            gtk_widget_grab_focus(GTK_WIDGET(window->view));
        } else {
            gtk_widget_show(gtk_window);
        }
    }
    return window->gtk_window;
}

void Shell::load_page(Window& window)
{
    window.load_asked = true;
    window.page_lost = false;
    webkit_web_view_load_uri(window.view, window.address.c_str());
}

Shell::Window* Shell::find_window(Window const* window) const
{
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [&](auto const& entry) { return entry.second.get() == window; });
    return it == m_windows.end() ? nullptr : it->second.get();
}

void Shell::on_page_ready(Window const* window, std::uint64_t load_id)
{
    // The window may be gone, renamed, or showing another load, by the time the page answers.
    Window* w = find_window(window);
    if (w == nullptr || w->load_id != load_id)
        return;
    w->page_ready = true;
    // Taken out first: a script may start another load of this view.
    std::vector<PageCall> calls = std::move(w->waiting);
    w->waiting.clear();
    for (PageCall& call : calls)
        run_when_ready(*w, std::move(call));
}

void Shell::run_when_ready(Window& window, PageCall call)
{
    if (!window.page_ready) {
        window.waiting.push_back(std::move(call));
        return;
    }
    if (!call.done) {
        run_script(window.view, call.source);
        return;
    }
    auto* check = new CallCheck { this, &window, window.load_id, std::move(call.done) };
    webkit_web_view_call_async_javascript_function(window.view, call.source.c_str(), -1, nullptr, nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* answer = static_cast<CallCheck*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            bool const answered_true = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
            if (value != nullptr)
                g_object_unref(value);
            g_clear_error(&error);
            Window const* w = answer->shell->find_window(answer->window);
            if (w != nullptr && w->load_id == answer->load_id)
                answer->done(answered_true);
            delete answer;
        },
        check);
}

void Shell::on_web_process_ended(Window& window)
{
    window.lost_page_was_ready = window.page_ready;
    window.page_lost = true;
    window.page_ready = false;
    // Whatever the dead page was still to answer or run belongs to it.
    window.load_id = g_next_load_id++;
    window.waiting.clear();
    // The views sharing the process hear of it one after another: the app is told once all of
    // them know, so that nothing it does next leans on a page that is gone too.
    g_idle_add(ShellSignals::tell_page_lost, new WindowNotice { this, &window });
}

void Shell::tell_page_lost(Window const* window)
{
    Window* w = find_window(window);
    if (w == nullptr || !w->page_lost)
        return;
    bool const was_ready = w->lost_page_was_ready;
    if (!m_page_lost_handler) {
        if (was_ready)
            load_page(*w);
        return;
    }
    std::string const label = w->label; // the handler may close the window
    m_page_lost_handler(label, was_ready);
}

void Shell::bring_front_window_back(Window const& other)
{
    for (auto const& [label, w] : m_windows) {
        if (w.get() == &other || !w->look.keeps_front || w->unseen || !gtk_widget_get_visible(GTK_WIDGET(w->gtk_window)))
            continue;
        // Once the other window's own requests (raise, focus) have gone out: the desktop
        // handles them in order, so this window ends up in front.
        g_idle_add(ShellSignals::present_front_window, new WindowNotice { this, w.get() });
        return;
    }
}

void Shell::on_window_destroyed(Window* window)
{
    auto it = m_windows.find(window->label);
    if (it != m_windows.end() && it->second.get() == window)
        m_windows.erase(it);
}

GtkWindow* Shell::window(std::string_view label) const
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second->gtk_window;
}

WebKitWebView* Shell::web_view(std::string_view label) const
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second->view;
}

void Shell::bring_into_sight(Window& window)
{
    if (!window.unseen)
        return;
    window.unseen = false;
    set_shapes(window.gtk_window, nullptr);
    gtk_window_set_focus_on_map(window.gtk_window, window.look.focus_on_show);
}

// Without a window manager nothing gives a newly mapped window the focus, and a request made
// before the window is on screen can be refused; so the focus is asked for again once it is.
static gboolean focus_once_mapped(GtkWidget* widget, GdkEvent*, gpointer)
{
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(focus_once_mapped), nullptr);
    present_focused(GTK_WINDOW(widget));
    return FALSE;
}

void Shell::show_window(std::string_view label)
{
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return;
    GtkWidget* widget = GTK_WIDGET(it->second->gtk_window);
    bring_into_sight(*it->second);
    if (!gtk_widget_get_mapped(widget)
        && g_signal_handler_find(widget, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, reinterpret_cast<gpointer>(focus_once_mapped), nullptr) == 0)
        g_signal_connect(widget, "map-event", G_CALLBACK(focus_once_mapped), nullptr);
    present_focused(it->second->gtk_window);
}

void Shell::show_window_unfocused(std::string_view label)
{
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return;
    bring_into_sight(*it->second);
    gtk_window_set_focus_on_map(it->second->gtk_window, FALSE);
    gtk_widget_show(GTK_WIDGET(it->second->gtk_window));
}

void Shell::show_window_unseen(std::string_view label)
{
    auto it = m_windows.find(label);
    if (it == m_windows.end() || gtk_widget_get_visible(GTK_WIDGET(it->second->gtk_window)))
        return;
    Window& w = *it->second;
    w.unseen = true;
    gtk_widget_realize(GTK_WIDGET(w.gtk_window));
    cairo_region_t* nothing = cairo_region_create();
    set_shapes(w.gtk_window, nothing);
    cairo_region_destroy(nothing);
    gtk_window_set_focus_on_map(w.gtk_window, FALSE);
    gtk_widget_show(GTK_WIDGET(w.gtk_window));
}

void Shell::focus_window(std::string_view label)
{
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return;
    bring_into_sight(*it->second);
    present_focused(it->second->gtk_window);
    gtk_widget_grab_focus(GTK_WIDGET(it->second->view));
}

bool Shell::rename_window(std::string_view label, std::string_view new_label, std::string_view page)
{
    auto it = m_windows.find(label);
    if (it == m_windows.end() || m_windows.contains(new_label))
        return false;
    std::unique_ptr<Window> window = std::move(it->second);
    m_windows.erase(it);
    window->label = std::string(new_label);
    window->address = app_address(page);
    std::string key = window->label;
    m_windows.emplace(std::move(key), std::move(window));
    return true;
}

bool Shell::visible(std::string_view label) const
{
    auto it = m_windows.find(label);
    return it != m_windows.end() && !it->second->unseen && gtk_widget_get_visible(GTK_WIDGET(it->second->gtk_window));
}

void Shell::close_window(std::string_view label)
{
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return;
    std::string const name = it->second->label;
    if (m_close_handler && m_close_handler(name))
        return;
    // The handler may have closed it already.
    if (GtkWindow* w = window(name))
        gtk_widget_destroy(GTK_WIDGET(w));
}

void Shell::move_window(std::string_view label, PhysicalPoint place)
{
    GtkWindow* w = window(label);
    if (w == nullptr)
        return;
    // GTK places windows in logical pixels: whole multiples of the physical ones.
    int const scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w)));
    gtk_window_move(w, place.x / scale, place.y / scale);
}

std::optional<MonitorArea> Shell::current_monitor(std::string_view label) const
{
    GtkWindow* w = window(label);
    if (w == nullptr)
        return std::nullopt;
    GtkWidget* widget = GTK_WIDGET(w);
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (display == nullptr)
        return std::nullopt;
    // A window not shown yet has no place of its own; realising it gives it the one it will
    // be shown at.
    gtk_widget_realize(widget);
    GdkWindow* surface = gtk_widget_get_window(widget);
    GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
    if (monitor == nullptr)
        monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr)
        return std::nullopt;
    GdkRectangle area {};
    gdk_monitor_get_geometry(monitor, &area);
    int const scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    MonitorArea out;
    out.left = area.x * scale;
    out.top = area.y * scale;
    out.width = area.width * scale;
    out.height = area.height * scale;
    out.scale = scale;
    return out;
}

void Shell::evaluate_script(std::string_view label, std::string const& script)
{
    if (WebKitWebView* view = web_view(label))
        run_script(view, script);
}

bool Shell::page_ready(std::string_view label) const
{
    auto it = m_windows.find(label);
    return it != m_windows.end() && it->second->page_ready;
}

void Shell::evaluate_script_when_ready(std::string_view label, std::string script)
{
    if (auto it = m_windows.find(label); it != m_windows.end())
        run_when_ready(*it->second, PageCall { std::move(script), {} });
}

void Shell::call_when_ready(std::string_view label, std::string body, ScriptDone done)
{
    if (auto it = m_windows.find(label); it != m_windows.end())
        run_when_ready(*it->second, PageCall { std::move(body), std::move(done) });
}

bool Shell::page_lost(std::string_view label) const
{
    auto it = m_windows.find(label);
    return it != m_windows.end() && it->second->page_lost;
}

void Shell::reload_page(std::string_view label)
{
    if (auto it = m_windows.find(label); it != m_windows.end())
        load_page(*it->second);
}

std::string Shell::page_address(std::string_view label) const
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? std::string() : it->second->address;
}

void Shell::add_tray_icon(std::string id, std::shared_ptr<TrayIcon> icon)
{
    m_tray_icons.insert_or_assign(std::move(id), std::move(icon));
}

TrayIcon* Shell::tray_icon(std::string_view id) const
{
    auto it = m_tray_icons.find(id);
    return it == m_tray_icons.end() ? nullptr : it->second.get();
}

namespace {

struct MainJob {
    std::function<void(Shell&)> const* work;
    Shell* shell;
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done { false };
};

gboolean run_main_job(gpointer data)
{
    auto* job = static_cast<MainJob*>(data);
    (*job->work)(*job->shell);
    std::lock_guard lock(job->mutex);
    job->done = true;
    job->done_changed.notify_all();
    return G_SOURCE_REMOVE;
}

}

void AppHandle::on_main(std::function<void(Shell&)> const& work) const
{
    if (std::this_thread::get_id() == m_shell->main_thread()) {
        work(*m_shell);
        return;
    }
    MainJob job { &work, m_shell, {}, {}, false };
    // Always through the loop: invoking on the default context could run the work right here
    // when the main thread happens not to hold the context.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_main_job, &job, nullptr);
    std::unique_lock lock(job.mutex);
    job.done_changed.wait(lock, [&] { return job.done; });
}

void Shell::window_op(std::string const& label, WindowOp op)
{
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return;
    Window& window = *it->second;
    switch (op) {
    case WindowOp::Minimize:
        if (window.spec.minimizable)
            gtk_window_iconify(window.gtk_window);
        break;
    case WindowOp::Close:
        if (window.spec.closable)
            gtk_window_close(window.gtk_window);
        break;
    case WindowOp::StartDragging: {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.gtk_window));
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer == nullptr)
            break;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(window.gtk_window, 1, x, y, GDK_CURRENT_TIME);
        break;
    }
    case WindowOp::ToggleMaximize:
        if (window.spec.maximizable && window.spec.resizable) {
            if (gtk_window_is_maximized(window.gtk_window))
                gtk_window_unmaximize(window.gtk_window);
            else
                gtk_window_maximize(window.gtk_window);
        }
        break;
    }
}

void Shell::open_url(std::string const& url, BridgeAnswer answer) { m_url_opener(url, std::move(answer)); }

}
