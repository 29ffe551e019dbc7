#pragma once

// One window of the GTK backend: a GtkWindow with one WebKitWebView. Private to the backend.

#include "app/desktop/shell_backend.h"
#include "app/desktop/app_context.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

namespace dorv::app {

// What a window needs of the backend that made it.
struct GtkWindowSetup {
    WebKitWebContext* context { nullptr };
    RgbaImage const* icon { nullptr };
    // The backend's windows, which this one joins while it lives; the backend outlives it.
    std::vector<class GtkNativeWindow*>* live { nullptr };
    // Gone when the backend goes: answers still on their way are then dropped.
    std::weak_ptr<int> backend_alive;
};

class GtkNativeWindow final : public NativeWindow {
public:
    GtkNativeWindow(WindowSpec const& spec, BridgeInstaller const& bridge, WindowEvents& events, GtkWindowSetup const& setup);
    ~GtkNativeWindow() override;
    GtkNativeWindow(GtkNativeWindow const&) = delete;
    GtkNativeWindow& operator=(GtkNativeWindow const&) = delete;

    void load(std::string const& address) override;
    void run_script(std::string const& script) override;
    void call_async(std::string const& body, std::function<void(bool answered_true)> done) override;
    void show(ShowMode mode) override;
    void reveal() override;
    void hide() override;
    void focus() override;
    bool is_shown() const override;
    void show_headline(std::string const& text) override;
    void hide_headline() override;
    void end_web_process() override;
    void destroy() override;
    void request_close() override;
    void move(PhysicalPoint place) override;
    std::optional<MonitorArea> monitor() const override;
    void minimize() override;
    void start_dragging() override;
    void toggle_maximize() override;

    GtkWindow* gtk_window() const { return m_window; }
    // The headline shown over the page, if any ("" for none).
    std::string const& headline() const { return m_headline_text; }
    // Null until the window first loads a page or shows.
    WebKitWebView* view() const { return m_view; }
    // Its page was asked to load and its web process has not ended since: a new view may join
    // that process.
    bool has_living_page() const { return m_load_asked && !m_process_ended; }

private:
    friend struct GtkWindowSignals;
    friend struct GtkHeadlineSignals;
    friend struct GtkViewSignals;

    // The web view is made when the window first needs it (its page loads, or it shows), not
    // with the window: only then is it known which living page's web process it can join, so
    // that a window made early (the main window, hidden at start) still shares the process of
    // a page loaded before its own.
    void ensure_view();
    void build_window(GtkWindowSetup const& setup);
    // A full-screen window covers its monitor as the monitor is now.
    void cover_monitor();
    // The headline, when there is one, as the window's background for its size now.
    void paint_headline_beneath();
    // Called as the window comes into sight: an Esc down now was pressed before it.
    void note_keys_held();
    // The monitor that a full-screen window covers; null when the system reports none.
    GdkMonitor* covered_monitor() const;

    WindowSpec m_spec;
    WindowEvents& m_events;
    std::weak_ptr<int> m_backend_alive;
    std::vector<GtkNativeWindow*>* m_live;
    // Both held by this object, so that it can let go of their signals whenever it goes.
    GtkWindow* m_window { nullptr };
    // Holds the web view, and the headline over it while there is one.
    GtkWidget* m_overlay { nullptr };
    GtkWidget* m_headline { nullptr };
    std::string m_headline_text;
    WebKitWebView* m_view { nullptr };
    WebKitUserContentManager* m_content { nullptr };
    WebKitWebContext* m_context { nullptr };
    BridgeInstaller m_bridge;
    // The X server took Esc to be held down when the window came into sight, and it has not
    // been let go since.
    bool m_escape_held { false };
    // Esc was pressed in the window while it showed its headline, and is not let go yet.
    bool m_escape_pressed { false };
    bool m_destroyed { false };
    bool m_load_asked { false };
    bool m_process_ended { false };
};

// The monitor's rectangle and scale in physical pixels.
MonitorArea area_of(GdkMonitor* monitor);

}
