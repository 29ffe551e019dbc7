#include "app/shell/gtk/gtk_backend.h"

#include "app/desktop/app_origin.h"
#include "app/assets/page_serving.h"
#include "app/shell/gtk/gtk_window.h"
#include "app/system/linux/webkit_environment.h"

#include <libsoup/soup.h>

namespace dorv::app {

namespace {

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

// Work for the event loop; dropped when the backend that took it has gone.
struct LoopWork {
    std::weak_ptr<int> backend_alive;
    std::function<void()> work;
};

gboolean run_loop_work(gpointer data)
{
    std::unique_ptr<LoopWork> const job(static_cast<LoopWork*>(data));
    if (!job->backend_alive.expired())
        job->work();
    return G_SOURCE_REMOVE;
}

class GtkBackend final : public ShellBackend {
public:
    explicit GtkBackend(AppContext const& context)
        : m_context(context)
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
    }

    ~GtkBackend() override
    {
        m_alive.reset();
        g_object_unref(m_web_context);
    }

    GtkBackend(GtkBackend const&) = delete;
    GtkBackend& operator=(GtkBackend const&) = delete;

    std::unique_ptr<NativeWindow> make_window(WindowSpec const& spec, BridgeInstaller const& bridge, WindowEvents& events) override
    {
        GtkWindowSetup setup;
        setup.context = m_web_context;
        setup.icon = m_context.default_window_icon ? &*m_context.default_window_icon : nullptr;
        setup.live = &m_windows;
        setup.backend_alive = m_alive;
        return std::make_unique<GtkNativeWindow>(spec, bridge, events, setup);
    }

    std::vector<MonitorArea> monitors() const override
    {
        std::vector<MonitorArea> out;
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr)
            return out;
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        if (primary != nullptr)
            out.push_back(area_of(primary));
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            if (monitor != nullptr && monitor != primary)
                out.push_back(area_of(monitor));
        }
        return out;
    }

    void run() override { gtk_main(); }

    void quit() override { gtk_main_quit(); }

    bool post(std::function<void()> work) override
    {
        // Always through the loop: invoking on the default context could run the work right
        // here when the main thread happens not to hold the context.
        g_idle_add_full(G_PRIORITY_DEFAULT, run_loop_work, new LoopWork { m_alive, std::move(work) }, nullptr);
        return true;
    }

    void when_idle(std::function<void()> work) override { g_idle_add(run_loop_work, new LoopWork { m_alive, std::move(work) }); }

    void after(std::chrono::milliseconds delay, std::function<void()> work) override
    {
        auto* job = new LoopWork { m_alive, std::move(work) };
        auto const ms = delay.count() < 0 ? 0 : delay.count();
        // Whole seconds let the loop wake together with other such timers.
        if (ms % 1000 == 0)
            g_timeout_add_seconds(static_cast<guint>(ms / 1000), run_loop_work, job);
        else
            g_timeout_add(static_cast<guint>(ms), run_loop_work, job);
    }

    void open_url(std::string const& url, BridgeAnswer answer) override
    {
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
    }

private:
    AppContext const& m_context;
    WebKitWebContext* m_web_context { nullptr };
    std::vector<GtkNativeWindow*> m_windows;
    // Work and answers still on their way hold a weak copy, and are dropped once it is gone.
    std::shared_ptr<int> m_alive { std::make_shared<int>(0) };
};

}

std::unique_ptr<ShellBackend> make_gtk_backend(AppContext const& context) { return std::make_unique<GtkBackend>(context); }

}
