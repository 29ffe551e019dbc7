// The web view of a window of the GTK backend: its settings, the bridge put into its pages
// and their messages, the pages it may show, and scripts run in them.

#include "app/shell/gtk/gtk_window.h"

#include "app/desktop/app_origin.h"
#include "app/desktop/shell.h"
#include "app/pages/bridge.h"

namespace dorv::app {

namespace {

constexpr char const* k_handler_name = "dorv";

// The shell's bridge, handed the message handler's post function (bound, so that a page that
// replaces it later changes nothing) when there is one.
std::string injected_source(BridgeInstaller const& bridge)
{
    std::string source = "(";
    source += bridge;
    source += ")((function () {\n"
              "var handlers = window.webkit && window.webkit.messageHandlers;\n"
              "var handler = handlers && handlers.";
    source += k_handler_name;
    source += ";\nreturn handler ? handler.postMessage.bind(handler) : undefined;\n})());\n";
    return source;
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

// An async function's answer on its way.
struct AsyncCall {
    std::weak_ptr<int> backend_alive;
    std::function<void(bool)> done;
};

void on_async_done(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<AsyncCall> const call(static_cast<AsyncCall*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    bool const answered_true = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value != nullptr)
        g_object_unref(value);
    g_clear_error(&error);
    if (!call->backend_alive.expired())
        call->done(answered_true);
}

}

// Signal handlers that reach the window's private members.
struct GtkViewSignals {
    static GtkNativeWindow& of(gpointer data) { return *static_cast<GtkNativeWindow*>(data); }

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
    {
        GtkNativeWindow& window = of(data);
        std::string text;
        if (jsc_value_is_string(value)) {
            char* raw = jsc_value_to_string(value);
            text = raw;
            g_free(raw);
        }
        char const* uri = webkit_web_view_get_uri(window.m_view);
        window.m_events.bridge_message(std::move(text), uri == nullptr ? std::string() : std::string(uri),
            answer_for(jsc_value_get_context(value), reply));
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
    {
        if (event == WEBKIT_LOAD_STARTED)
            of(data).m_events.load_started();
        else if (event == WEBKIT_LOAD_FINISHED)
            of(data).m_events.load_finished();
    }

    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
    {
        of(data).m_process_ended = true;
        of(data).m_events.web_process_ended();
    }
};

void GtkNativeWindow::ensure_view()
{
    if (m_view != nullptr)
        return;
    // The windows' pages share one web process: the view joins the process of a living page
    // when there is one. A view whose page is not loaded yet has no process to share, and one
    // related to it would keep its process for as long as that view lives, after its own page
    // is gone.
    WebKitWebView* related = nullptr;
    for (GtkNativeWindow const* other : *m_live) {
        if (other != this && other->m_view != nullptr && other->has_living_page()) {
            related = other->m_view;
            break;
        }
    }
    m_content = webkit_user_content_manager_new();
    std::string const source = injected_source(m_bridge);
    std::string const allow = std::string(k_app_origin) + "/*";
    char const* allow_list[] = { allow.c_str(), nullptr };
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(m_content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(m_content, k_handler_name, nullptr);
    std::string const signal = std::string("script-message-with-reply-received::") + k_handler_name;
    g_signal_connect(m_content, signal.c_str(), G_CALLBACK(GtkViewSignals::on_script_message), this);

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

    // A view made related to a living one joins its web process instead of starting its own, so
    // a window kept ready costs little and a new one paints without waiting for a process.
    if (related != nullptr) {
        m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
            "related-view", related, // and so its web context
            "user-content-manager", m_content,
            "settings", settings,
            nullptr));
    } else {
        m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
            "web-context", m_context,
            "user-content-manager", m_content,
            "settings", settings,
            nullptr));
    }
    g_object_ref_sink(m_view);
    g_object_unref(settings);

    Rgba const colour = m_spec.background;
    GdkRGBA const background { colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0 };
    webkit_web_view_set_background_color(m_view, &background);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(m_view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(GtkViewSignals::on_load_changed), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(GtkViewSignals::on_web_process_terminated), this);

    if (!m_spec.full_screen)
        gtk_widget_set_size_request(GTK_WIDGET(m_view), m_spec.width, m_spec.height);
    gtk_container_add(GTK_CONTAINER(m_overlay), GTK_WIDGET(m_view));
    gtk_widget_show(GTK_WIDGET(m_view));
}

void GtkNativeWindow::load(std::string const& address)
{
    ensure_view();
    m_load_asked = true;
    m_process_ended = false;
    webkit_web_view_load_uri(m_view, address.c_str());
}

void GtkNativeWindow::end_web_process()
{
    if (m_view != nullptr && m_load_asked && !m_process_ended)
        webkit_web_view_terminate_web_process(m_view);
}

void GtkNativeWindow::run_script(std::string const& script)
{
    if (m_view == nullptr)
        return; // no page to run it in
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
        nullptr, nullptr, nullptr);
}

void GtkNativeWindow::call_async(std::string const& body, std::function<void(bool answered_true)> done)
{
    if (m_view == nullptr) {
        done(false);
        return;
    }
    auto* call = new AsyncCall { m_backend_alive, std::move(done) };
    webkit_web_view_call_async_javascript_function(m_view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        on_async_done, call);
}

}
