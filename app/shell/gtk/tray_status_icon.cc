/*
 * Shows the tray icon in the X11 notification area through the deprecated GtkStatusIcon, for when
 * no bus host has taken the item. Nothing is made until `show(true)` is first called; it then
 * builds the menu from `k_tray_menu` and the icon, and later calls only change the icon's
 * visibility. The button signals go to the shared tray handlers, and the right-button release
 * opens the menu. `tooltip_changed` and `picture_changed` copy the shared `TrayLook` into the
 * icon.
 */
#include "app/shell/gtk/tray_status_icon.h"

#include "app/pages/app_config.h"

#include <gtk/gtk.h>

#include <string>

namespace dorv::app {

// The status icon is deprecated in GTK 3, and still the only way into the X11 notification area.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace {

// GDK numbers the buttons 1, 2 and 3; any other button is reported as Right.
TrayIconEvent::Button button_of(guint button)
{
    switch (button) {
    case 1: return TrayIconEvent::Button::Left;
    case 2: return TrayIconEvent::Button::Middle;
    default: return TrayIconEvent::Button::Right;
    }
}

// The menu item's place in the tray menu, kept on the item.
constexpr char const* k_entry_key = "dorv-tray-entry";

}

struct TrayStatusIcon::Calls {
    static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data)
    {
        auto const& icon = *static_cast<TrayStatusIcon const*>(data);
        // GDK sends a plain press for each click and an extra double-press event for the second
        // click. So a double click reaches the handlers as two Down clicks and one DoubleClick,
        // and triple presses are dropped.
        TrayIconEvent tray_event { TrayIconEvent::Kind::Click, button_of(event->button), TrayIconEvent::State::Down };
        if (event->type == GDK_2BUTTON_PRESS)
            tray_event.kind = TrayIconEvent::Kind::DoubleClick;
        else if (event->type != GDK_BUTTON_PRESS)
            return TRUE;
        handle_tray_icon_event(icon.m_app, tray_event);
        return TRUE;
    }

    static gboolean on_release(GtkStatusIcon* status_icon, GdkEventButton* event, gpointer data)
    {
        auto const& icon = *static_cast<TrayStatusIcon const*>(data);
        handle_tray_icon_event(icon.m_app, { TrayIconEvent::Kind::Click, button_of(event->button), TrayIconEvent::State::Up });
        // The menu opens on the release of the right button only, never on a left click.
        if (event->button == 3 && icon.m_menu != nullptr)
            gtk_menu_popup(GTK_MENU(icon.m_menu), nullptr, nullptr, gtk_status_icon_position_menu, status_icon, event->button, event->time);
        return TRUE;
    }

    static void on_item(GtkMenuItem* item, gpointer data)
    {
        auto const& icon = *static_cast<TrayStatusIcon const*>(data);
        // The entry's index was stored on the item as a pointer-sized integer when the menu was
        // built.
        auto const index = static_cast<std::size_t>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), k_entry_key)));
        if (index < k_tray_menu.size())
            handle_tray_menu_event(icon.m_app, k_tray_menu[index].id);
    }
};

TrayStatusIcon::TrayStatusIcon(AppHandle const& app, TrayLook const& look)
    : m_app(app)
    , m_look(look)
{
}

void TrayStatusIcon::show(bool visible)
{
    // The first `show(false)`, made when a bus host takes the item before any fallback was needed,
    // creates nothing.
    if (m_icon == nullptr) {
        if (!visible)
            return;
        m_menu = gtk_menu_new();
        // Sunk so that the icon holds the only reference to the menu, which is never attached to a
        // window.
        g_object_ref_sink(m_menu);
        for (std::size_t i = 0; i < k_tray_menu.size(); ++i) {
            GtkWidget* item = gtk_menu_item_new_with_label(std::string(k_tray_menu[i].text).c_str());
            g_object_set_data(G_OBJECT(item), k_entry_key, GINT_TO_POINTER(static_cast<int>(i)));
            g_signal_connect(item, "activate", G_CALLBACK(Calls::on_item), this);
            gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), item);
            gtk_widget_show(item);
        }
        m_icon = gtk_status_icon_new();
        gtk_status_icon_set_name(m_icon, std::string(k_tray_id).c_str());
        gtk_status_icon_set_title(m_icon, std::string(k_product_name).c_str());
        // The tooltip and picture calls do nothing before `m_icon` exists, so the current look is
        // applied here once the icon is made.
        tooltip_changed();
        picture_changed();
        g_signal_connect(m_icon, "button-press-event", G_CALLBACK(Calls::on_press), this);
        g_signal_connect(m_icon, "button-release-event", G_CALLBACK(Calls::on_release), this);
    }
    gtk_status_icon_set_visible(m_icon, visible);
}

void TrayStatusIcon::tooltip_changed()
{
    if (m_icon != nullptr)
        gtk_status_icon_set_tooltip_text(m_icon, m_look.tooltip.c_str());
}

void TrayStatusIcon::picture_changed()
{
    // With no picture the icon keeps whatever it last showed.
    if (m_icon == nullptr || !m_look.picture)
        return;
    RgbaImage const& picture = *m_look.picture;
    // The pixels are copied into the GBytes, so the pixbuf does not depend on the look. Rows are
    // `width * 4` bytes of 8-bit RGBA with alpha.
    GBytes* bytes = g_bytes_new(picture.pixels.data(), picture.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, picture.width, picture.height, picture.width * 4);
    g_bytes_unref(bytes);
    gtk_status_icon_set_from_pixbuf(m_icon, pixbuf);
    g_object_unref(pixbuf);
}

G_GNUC_END_IGNORE_DEPRECATIONS

}
