#include "app/shell/gtk/gtk_window.h"

#include "app/pages/headline_text.h"
#include "app/shell/gtk/gtk_backend.h"

#include <gdk/gdkx.h>
#include <X11/keysym.h>

#include <algorithm>

namespace dorv::app {

namespace {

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

// Without a window manager nothing gives a newly mapped window the focus, and a request made
// before the window is on screen can be refused; so the focus is asked for again once it is.
gboolean focus_once_mapped(GtkWidget* widget, GdkEvent*, gpointer)
{
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(focus_once_mapped), nullptr);
    // The map can come through after the window was hidden again; it then stays hidden.
    if (gtk_widget_get_visible(widget))
        present_focused(GTK_WINDOW(widget));
    return FALSE;
}

// An empty shape leaves a mapped window nothing to show and nothing to take input on; none
// gives it back its whole rectangle.
void set_shapes(GtkWindow* window, cairo_region_t* region)
{
    gtk_widget_shape_combine_region(GTK_WIDGET(window), region);
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window), region);
}

// Whether the X server takes the Escape key to be down now.
bool escape_down(GtkWidget* widget)
{
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
        return false;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    KeyCode const escape = XKeysymToKeycode(xdisplay, XK_Escape);
    char keys[32] {};
    XQueryKeymap(xdisplay, keys);
    return escape != 0 && (keys[escape / 8] & (1 << (escape % 8))) != 0;
}

GdkPixbuf* pixbuf_from(RgbaImage const& image)
{
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

GdkMonitor* primary_monitor(GdkDisplay* display)
{
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    return monitor;
}

}

MonitorArea area_of(GdkMonitor* monitor)
{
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

// Signal handlers that reach the window's private members.
struct GtkWindowSignals {
    static GtkNativeWindow& of(gpointer data) { return *static_cast<GtkNativeWindow*>(data); }

    static void on_show(GtkWidget*, gpointer data) { of(data).m_events.shown(); }

    static gboolean on_active(GtkWidget*, GdkEvent*, gpointer data)
    {
        of(data).m_events.activated();
        return FALSE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) { return of(data).m_events.close_requested() ? TRUE : FALSE; }

    // Seen before the web view. An Esc held down since before the window came up is not the
    // user's answer to it: a key the X server takes to be held (whose release went past it, as
    // a tool's synthetic event does) repeats into every window that takes the keyboard, which
    // would close each seal as it comes. It reaches neither the window nor its page until it
    // has been let go. While the headline stands in for the page, the page has not shown (and
    // its web process may hang), so the window answers Esc itself, as the page does: once the
    // key that was pressed in it is let go.
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data)
    {
        GtkNativeWindow& window = of(data);
        if (event->keyval != GDK_KEY_Escape)
            return FALSE;
        if (window.m_escape_held)
            return TRUE;
        if (window.m_headline == nullptr)
            return FALSE;
        window.m_escape_pressed = true;
        window.m_events.escape_pressed();
        return TRUE;
    }

    static gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data)
    {
        GtkNativeWindow& window = of(data);
        if (event->keyval != GDK_KEY_Escape)
            return FALSE;
        if (window.m_escape_held) {
            window.m_escape_held = false;
            return TRUE;
        }
        if (!window.m_escape_pressed)
            return FALSE;
        window.m_escape_pressed = false;
        window.m_events.escape_released();
        return TRUE;
    }

    static void on_screen_changed(GdkScreen*, gpointer data)
    {
        if (!of(data).is_shown())
            return;
        of(data).cover_monitor();
        of(data).paint_headline_beneath();
    }

    static void on_destroy(GtkWidget*, gpointer data)
    {
        of(data).m_destroyed = true;
        of(data).m_events.destroyed(); // the last use of the object
    }
};

GtkNativeWindow::GtkNativeWindow(WindowSpec const& spec, BridgeInstaller const& bridge, WindowEvents& events,
    GtkWindowSetup const& setup)
    : m_spec(spec)
    , m_events(events)
    , m_backend_alive(setup.backend_alive)
    , m_live(setup.live)
    , m_context(setup.context)
    , m_bridge(bridge)
{
    build_window(setup);
    m_live->push_back(this);
}

GtkNativeWindow::~GtkNativeWindow()
{
    std::erase(*m_live, this);
    if (m_spec.full_screen)
        g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(GTK_WIDGET(m_window)), this);
    if (m_view != nullptr) {
        g_signal_handlers_disconnect_by_data(m_content, this);
        g_signal_handlers_disconnect_by_data(m_view, this);
    }
    g_signal_handlers_disconnect_by_data(m_window, this);
    if (!m_destroyed)
        gtk_widget_destroy(GTK_WIDGET(m_window));
    if (m_view != nullptr) {
        g_object_unref(m_content);
        g_object_unref(m_view);
    }
    g_object_unref(m_window);
}

void GtkNativeWindow::build_window(GtkWindowSetup const& setup)
{
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    m_window = GTK_WINDOW(widget);
    g_object_ref(m_window);
    std::string const title(m_spec.title);
    gtk_window_set_title(m_window, title.c_str());
    gtk_window_set_decorated(m_window, m_spec.decorations);
    gtk_window_set_resizable(m_window, m_spec.resizable);
    gtk_window_set_skip_taskbar_hint(m_window, !m_spec.taskbar_button);
    gtk_window_set_skip_pager_hint(m_window, !m_spec.taskbar_button);
    gtk_window_set_keep_above(m_window, m_spec.always_on_top);
    gtk_window_set_focus_on_map(m_window, m_spec.focus_on_show);
    if (m_spec.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(widget);
        if (GdkVisual* visual = screen ? gdk_screen_get_rgba_visual(screen) : nullptr)
            gtk_widget_set_visual(widget, visual);
        gtk_widget_set_app_paintable(widget, TRUE);
    }
    if (m_spec.full_screen) {
        cover_monitor();
        // The screen may change while the window is up: a monitor resized, added or gone.
        GdkScreen* screen = gtk_widget_get_screen(widget);
        g_signal_connect(screen, "monitors-changed", G_CALLBACK(GtkWindowSignals::on_screen_changed), this);
        g_signal_connect(screen, "size-changed", G_CALLBACK(GtkWindowSignals::on_screen_changed), this);
    } else {
        gtk_window_set_default_size(m_window, m_spec.width, m_spec.height);
        if (m_spec.centred)
            gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
    }
    set_background(widget, m_spec.background);
    m_overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(m_window), m_overlay);
    gtk_widget_show(m_overlay);
    if (setup.icon != nullptr) {
        GdkPixbuf* icon = pixbuf_from(*setup.icon);
        gtk_window_set_icon(m_window, icon);
        g_object_unref(icon);
    }
    g_signal_connect(widget, "delete-event", G_CALLBACK(GtkWindowSignals::on_delete), this);
    g_signal_connect(widget, "key-press-event", G_CALLBACK(GtkWindowSignals::on_key_press), this);
    g_signal_connect(widget, "key-release-event", G_CALLBACK(GtkWindowSignals::on_key_release), this);
    g_signal_connect(widget, "destroy", G_CALLBACK(GtkWindowSignals::on_destroy), this);
    g_signal_connect(widget, "map-event", G_CALLBACK(GtkWindowSignals::on_active), this);
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(GtkWindowSignals::on_active), this);
    g_signal_connect(widget, "show", G_CALLBACK(GtkWindowSignals::on_show), this);
}

void GtkNativeWindow::cover_monitor()
{
    // A desktop without a window manager ignores the full-screen request, so the window is
    // also made as large as its monitor, at the monitor's corner: the monitor as it is now,
    // not as it was when the window was made.
    if (GdkMonitor* monitor = covered_monitor()) {
        GdkRectangle area {};
        gdk_monitor_get_geometry(monitor, &area);
        gtk_window_move(m_window, area.x, area.y);
        gtk_window_resize(m_window, area.width, area.height);
    }
    gtk_window_fullscreen(m_window);
}

GdkMonitor* GtkNativeWindow::covered_monitor() const
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    return display ? primary_monitor(display) : nullptr;
}

void GtkNativeWindow::note_keys_held()
{
    m_escape_held = escape_down(GTK_WIDGET(m_window));
    m_escape_pressed = false;
}

void GtkNativeWindow::show(ShowMode mode)
{
    ensure_view();
    if (mode != ShowMode::Unseen && !gtk_widget_get_mapped(GTK_WIDGET(m_window)))
        note_keys_held();
    if (m_spec.full_screen && !is_shown())
        cover_monitor();
    switch (mode) {
    case ShowMode::Focused: {
        GtkWidget* widget = GTK_WIDGET(m_window);
        if (!gtk_widget_get_mapped(widget)
            && g_signal_handler_find(widget, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, reinterpret_cast<gpointer>(focus_once_mapped), nullptr) == 0)
            g_signal_connect(widget, "map-event", G_CALLBACK(focus_once_mapped), nullptr);
        present_focused(m_window);
        break;
    }
    case ShowMode::Unfocused:
        gtk_window_set_focus_on_map(m_window, FALSE);
        gtk_widget_show(GTK_WIDGET(m_window));
        break;
    case ShowMode::Unseen: {
        gtk_widget_realize(GTK_WIDGET(m_window));
        cairo_region_t* nothing = cairo_region_create();
        set_shapes(m_window, nothing);
        cairo_region_destroy(nothing);
        gtk_window_set_focus_on_map(m_window, FALSE);
        gtk_widget_show(GTK_WIDGET(m_window));
        break;
    }
    }
}

void GtkNativeWindow::reveal()
{
    note_keys_held();
    set_shapes(m_window, nullptr);
    gtk_window_set_focus_on_map(m_window, m_spec.focus_on_show);
}

void GtkNativeWindow::hide() { gtk_widget_hide(GTK_WIDGET(m_window)); }

void GtkNativeWindow::focus()
{
    ensure_view();
    if (!gtk_widget_get_mapped(GTK_WIDGET(m_window)))
        note_keys_held();
    present_focused(m_window);
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

bool GtkNativeWindow::is_shown() const { return gtk_widget_get_visible(GTK_WIDGET(m_window)); }

void GtkNativeWindow::destroy() { gtk_widget_destroy(GTK_WIDGET(m_window)); }

void GtkNativeWindow::request_close() { gtk_window_close(m_window); }

void GtkNativeWindow::move(PhysicalPoint place)
{
    // GTK places windows in logical pixels: whole multiples of the physical ones.
    int const scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(m_window)));
    gtk_window_move(m_window, place.x / scale, place.y / scale);
}

std::optional<MonitorArea> GtkNativeWindow::monitor() const
{
    GtkWidget* widget = GTK_WIDGET(m_window);
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (display == nullptr)
        return std::nullopt;
    // A window not shown yet has no place of its own; realising it gives it the one it will
    // be shown at.
    gtk_widget_realize(widget);
    GdkWindow* surface = gtk_widget_get_window(widget);
    GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
    if (monitor == nullptr)
        monitor = primary_monitor(display);
    if (monitor == nullptr)
        return std::nullopt;
    return area_of(monitor);
}

void GtkNativeWindow::minimize() { gtk_window_iconify(m_window); }

void GtkNativeWindow::start_dragging()
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr)
        return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(m_window, 1, x, y, GDK_CURRENT_TIME);
}

void GtkNativeWindow::toggle_maximize()
{
    if (gtk_window_is_maximized(m_window))
        gtk_window_unmaximize(m_window);
    else
        gtk_window_maximize(m_window);
}

GtkWindow* gtk_window_of(Shell const& shell, std::string_view label)
{
    auto* window = static_cast<GtkNativeWindow*>(shell.native_window(label));
    return window == nullptr ? nullptr : window->gtk_window();
}

WebKitWebView* web_view_of(Shell const& shell, std::string_view label)
{
    auto* window = static_cast<GtkNativeWindow*>(shell.native_window(label));
    return window == nullptr ? nullptr : window->view();
}

std::string headline_of(Shell const& shell, std::string_view label)
{
    auto* window = static_cast<GtkNativeWindow*>(shell.native_window(label));
    return window == nullptr ? std::string() : headline_words(window->headline());
}

}
