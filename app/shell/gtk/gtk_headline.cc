// The headline of a window of the GTK backend: its first words drawn by the toolkit over the
// web view, while the page beneath is still on its way.

#include "app/pages/headline_text.h"
#include "app/shell/gtk/gtk_backend.h"
#include "app/shell/gtk/gtk_window.h"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>

namespace dorv::app {

namespace {

// As the pages set their headings: large, bold, light on the window's dark background.
constexpr double k_text_px = 34;
constexpr double k_margin_px = 32;
constexpr double k_text_red = 0xf4 / 255.0;
constexpr double k_text_green = 0xef / 255.0;
constexpr double k_text_blue = 0xee / 255.0;

}

// Signal handlers that reach the window's private members.
struct GtkHeadlineSignals {
    // The headline laid out for the widget's size: wrapped over as many lines as the widget's
    // height holds within its margins, its name cut in the middle only where the whole sentence
    // can't fit them. The sentence reads left to right as the pages do, whatever script the
    // name is in and whatever the desktop's own direction: the name is a run of its own.
    static PangoLayout* lay_out(GtkWidget* widget, std::string const& headline, int width, int height)
    {
        int const room = std::max(1, static_cast<int>(width - 2 * k_margin_px));
        int const rows = std::max(1, static_cast<int>(height - 2 * k_margin_px));
        PangoContext* context = gtk_widget_create_pango_context(widget);
        pango_context_set_base_dir(context, PANGO_DIRECTION_LTR);
        PangoLayout* layout = pango_layout_new(context);
        g_object_unref(context);
        pango_layout_set_auto_dir(layout, FALSE);
        PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
        pango_font_description_set_absolute_size(font, k_text_px * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
        pango_layout_set_width(layout, room * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        std::string const drawn = fit_headline(headline, [&](std::string_view text) {
            pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
            int text_width = 0, text_height = 0;
            pango_layout_get_pixel_size(layout, &text_width, &text_height);
            return text_width <= room && text_height <= rows;
        });
        pango_layout_set_text(layout, drawn.data(), static_cast<int>(drawn.size()));
        return layout;
    }

    // The headline on the window's background, in a widget of that size.
    static void paint(cairo_t* cr, GtkWidget* widget, GtkNativeWindow const& window, int width, int height)
    {
        Rgba const colour = window.m_spec.background;
        cairo_set_source_rgb(cr, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0);
        cairo_paint(cr);

        PangoLayout* layout = lay_out(widget, window.m_headline_text, width, height);
        int text_width = 0, text_height = 0;
        pango_layout_get_pixel_size(layout, &text_width, &text_height);
        cairo_set_source_rgb(cr, k_text_red, k_text_green, k_text_blue);
        cairo_move_to(cr, k_margin_px, (height - text_height) / 2.0);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    }

    static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data)
    {
        paint(cr, widget, *static_cast<GtkNativeWindow const*>(data), gtk_widget_get_allocated_width(widget),
            gtk_widget_get_allocated_height(widget));
        return TRUE;
    }

    // The X server paints a window's background itself, at once, wherever the window comes into
    // sight, before its client draws anything; with none (GTK's way) it shows whatever was on
    // the screen there. The toolkit draws only once its loop comes round, which can take a
    // second while the app is busy (a web process to start), so the headline is made the
    // window's background too: from the moment it is mapped, the window shows the headline
    // and nothing that lies beneath. Drawn for the size the window takes when shown.
    static void paint_beneath(GtkNativeWindow const& window)
    {
        GtkWidget* widget = GTK_WIDGET(window.m_window);
        gtk_widget_realize(widget);
        GdkWindow* surface = gtk_widget_get_window(widget);
        if (surface == nullptr || !GDK_IS_X11_WINDOW(surface))
            return;
        int width = 0, height = 0;
        if (window.m_spec.full_screen) {
            GdkRectangle area {};
            if (GdkMonitor* monitor = window.covered_monitor())
                gdk_monitor_get_geometry(monitor, &area);
            width = area.width;
            height = area.height;
        } else {
            gtk_window_get_default_size(window.m_window, &width, &height);
        }
        if (width <= 0 || height <= 0)
            return;
        int const scale = std::max(1, gdk_window_get_scale_factor(surface));
        Display* display = GDK_WINDOW_XDISPLAY(surface);
        Window const xid = GDK_WINDOW_XID(surface);
        GdkVisual* visual = gdk_window_get_visual(surface);
        Pixmap const pixmap = XCreatePixmap(display, xid, static_cast<unsigned>(width * scale),
            static_cast<unsigned>(height * scale), static_cast<unsigned>(gdk_visual_get_depth(visual)));
        cairo_surface_t* target = cairo_xlib_surface_create(display, pixmap, gdk_x11_visual_get_xvisual(visual),
            width * scale, height * scale);
        cairo_surface_set_device_scale(target, scale, scale);
        cairo_t* cr = cairo_create(target);
        paint(cr, widget, window, width, height);
        cairo_destroy(cr);
        cairo_surface_finish(target);
        cairo_surface_destroy(target);
        XSetWindowBackgroundPixmap(display, xid, pixmap);
        XFreePixmap(display, pixmap); // the window holds it now
    }

    // Back to no background of its own, as the toolkit has it: the page paints the window.
    static void paint_page_beneath(GtkNativeWindow const& window)
    {
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.m_window));
        if (surface == nullptr || !GDK_IS_X11_WINDOW(surface))
            return;
        XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(surface), GDK_WINDOW_XID(surface), None);
    }

    static PangoLayout* layout_of(GtkNativeWindow const& window)
    {
        return window.m_headline == nullptr ? nullptr
                                            : lay_out(window.m_headline, window.m_headline_text,
                                                  gtk_widget_get_allocated_width(window.m_headline),
                                                  gtk_widget_get_allocated_height(window.m_headline));
    }
};

void GtkNativeWindow::paint_headline_beneath()
{
    if (m_headline != nullptr)
        GtkHeadlineSignals::paint_beneath(*this);
}

void GtkNativeWindow::show_headline(std::string const& text)
{
    m_headline_text = text;
    GtkHeadlineSignals::paint_beneath(*this);
    if (m_headline != nullptr) {
        gtk_widget_queue_draw(m_headline);
        return;
    }
    m_headline = gtk_drawing_area_new();
    g_signal_connect(m_headline, "draw", G_CALLBACK(GtkHeadlineSignals::on_draw), this);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay), m_headline);
    gtk_widget_show(m_headline);
}

void GtkNativeWindow::hide_headline()
{
    if (m_headline == nullptr)
        return;
    gtk_widget_destroy(m_headline); // the overlay held the only reference
    m_headline = nullptr;
    m_headline_text.clear();
    GtkHeadlineSignals::paint_page_beneath(*this);
}

PangoLayout* headline_layout_of(Shell const& shell, std::string_view label)
{
    auto* window = static_cast<GtkNativeWindow*>(shell.native_window(label));
    return window == nullptr ? nullptr : GtkHeadlineSignals::layout_of(*window);
}

}
