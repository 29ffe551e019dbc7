#include "app/shell/gtk/tray.h"

#include "app/pages/app_config.h"
#include "app/desktop/seal_window.h"
#include "app/shell/gtk/gtk_backend.h"
#include "app/shell/gtk/startup.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <array>
#include <memory>

namespace dorv::app {

namespace {

constexpr char const* k_item_interface = "org.kde.StatusNotifierItem";
constexpr char const* k_item_path = "/StatusNotifierItem";
constexpr char const* k_menu_interface = "com.canonical.dbusmenu";
constexpr char const* k_menu_path = "/MenuBar";
constexpr char const* k_watcher_name = "org.kde.StatusNotifierWatcher";
constexpr char const* k_watcher_path = "/StatusNotifierWatcher";

constexpr char const* k_item_xml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

constexpr char const* k_menu_xml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/>
   <arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/>
   <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/>
   <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/>
   <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/>
   <arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 </interface>
</node>)xml";

// The menu as the bus sees it: id 0 is the root, then the items in their order.
struct MenuEntry {
    int bus_id;
    std::string_view id;
    std::string_view text;
};
constexpr std::array<MenuEntry, 2> k_menu = { {
    { 1, k_menu_open, k_menu_open_text },
    { 2, k_menu_quit, k_menu_quit_text },
} };
// The menu never changes after start-up, so its layout keeps one revision.
constexpr guint32 k_menu_revision = 1;

// The icon as the shell keeps it. Main thread only.
struct Tray final : TrayIcon {
    explicit Tray(AppHandle const& handle)
        : app(handle)
    {
    }
    void set_tooltip(std::string const& text) override;
    void set_picture(RgbaImage const& picture) override;

    AppHandle app;
    std::string tooltip { k_tray_tooltip_at_start };
    std::optional<RgbaImage> picture;

    GDBusConnection* bus { nullptr };
    std::string service; // the bus name the watcher is given

    GtkStatusIcon* fallback { nullptr };
    GtkWidget* fallback_menu { nullptr };
};

// The one tray of the process, for the bus and GTK callbacks; it lives until the process ends.
Tray* g_tray = nullptr;

bool valid_picture(RgbaImage const& picture)
{
    return picture.width > 0 && picture.height > 0
        && picture.pixels.size() == static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4;
}

// --- StatusNotifierItem --------------------------------------------------------------------

// a(iiay): one image, ARGB32 in network byte order, as the item protocol wants it.
GVariant* pixmap_variant(std::optional<RgbaImage> const& picture)
{
    GVariantBuilder images;
    g_variant_builder_init(&images, G_VARIANT_TYPE("a(iiay)"));
    if (picture && valid_picture(*picture)) {
        std::vector<std::uint8_t> argb(picture->pixels.size());
        for (std::size_t i = 0; i + 3 < picture->pixels.size(); i += 4) {
            argb[i] = picture->pixels[i + 3];
            argb[i + 1] = picture->pixels[i];
            argb[i + 2] = picture->pixels[i + 1];
            argb[i + 3] = picture->pixels[i + 2];
        }
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&images, "(ii@ay)", picture->width, picture->height, bytes);
    }
    return g_variant_builder_end(&images);
}

GVariant* empty_pixmap() { return pixmap_variant(std::nullopt); }

GVariant* item_property(GDBusConnection*, char const*, char const*, char const*, char const* name, GError** error, gpointer)
{
    Tray& tray = *g_tray;
    std::string_view const property(name);
    if (property == "Category")
        return g_variant_new_string("ApplicationStatus");
    if (property == "Id")
        return g_variant_new_string(std::string(k_tray_id).c_str());
    if (property == "Title")
        return g_variant_new_string(std::string(k_product_name).c_str());
    if (property == "Status")
        return g_variant_new_string("Active");
    if (property == "WindowId")
        return g_variant_new_int32(0);
    if (property == "IconThemePath" || property == "IconName" || property == "OverlayIconName"
        || property == "AttentionIconName" || property == "AttentionMovieName")
        return g_variant_new_string("");
    if (property == "IconPixmap")
        return pixmap_variant(tray.picture);
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap")
        return empty_pixmap();
    if (property == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", empty_pixmap(), tray.tooltip.c_str(), "");
    if (property == "ItemIsMenu")
        return g_variant_new_boolean(FALSE); // a left click activates; the menu is for the right
    if (property == "Menu")
        return g_variant_new_object_path(k_menu_path);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

void item_method(GDBusConnection*, char const*, char const*, char const*, char const* method, GVariant*,
    GDBusMethodInvocation* invocation, gpointer)
{
    std::string_view const name(method);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // A host calls Activate for a primary (left) click, once it is released.
    if (name == "Activate")
        handle_tray_icon_event(g_tray->app, { TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, TrayIconEvent::State::Up });
    else if (name == "SecondaryActivate")
        handle_tray_icon_event(g_tray->app, { TrayIconEvent::Kind::Click, TrayIconEvent::Button::Middle, TrayIconEvent::State::Up });
    // ContextMenu and Scroll: the host shows the menu from the menu object itself.
}

void emit_item_signal(char const* signal)
{
    if (g_tray->bus == nullptr)
        return;
    g_dbus_connection_emit_signal(g_tray->bus, nullptr, k_item_path, k_item_interface, signal, nullptr, nullptr);
}

// --- com.canonical.dbusmenu ----------------------------------------------------------------

bool wanted(GVariant* names, char const* name)
{
    if (g_variant_n_children(names) == 0)
        return true;
    for (gsize i = 0; i < g_variant_n_children(names); ++i) {
        char const* asked = nullptr;
        g_variant_get_child(names, i, "&s", &asked);
        if (std::string_view(asked) == name)
            return true;
    }
    return false;
}

// The properties of one menu id (0 = root); false for an id that is not in the menu.
bool menu_properties(int id, GVariant* names, GVariantBuilder& properties)
{
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
        if (wanted(names, "children-display"))
            g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
        return true;
    }
    for (auto const& entry : k_menu) {
        if (entry.bus_id != id)
            continue;
        if (wanted(names, "label"))
            g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(std::string(entry.text).c_str()));
        if (wanted(names, "enabled"))
            g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(TRUE));
        if (wanted(names, "visible"))
            g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
        return true;
    }
    g_variant_builder_clear(&properties);
    return false;
}

GVariant* menu_layout(int id, int depth, GVariant* names)
{
    GVariantBuilder properties;
    menu_properties(id, names, properties);
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
        for (auto const& entry : k_menu)
            g_variant_builder_add(&children, "v", menu_layout(entry.bus_id, depth - 1, names));
    }
    return g_variant_new("(i@a{sv}@av)", id, g_variant_builder_end(&properties), g_variant_builder_end(&children));
}

bool known_menu_id(int id)
{
    if (id == 0)
        return true;
    for (auto const& entry : k_menu) {
        if (entry.bus_id == id)
            return true;
    }
    return false;
}

void menu_clicked(int id)
{
    for (auto const& entry : k_menu) {
        if (entry.bus_id == id)
            handle_tray_menu_event(g_tray->app, entry.id);
    }
}

void menu_method(GDBusConnection*, char const*, char const*, char const*, char const* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer)
{
    std::string_view const name(method);
    if (name == "GetLayout") {
        gint32 parent = 0, depth = -1;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        if (!known_menu_id(parent)) {
            g_variant_unref(names);
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", parent);
            return;
        }
        GVariant* layout = menu_layout(parent, depth, names);
        g_variant_unref(names);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", k_menu_revision, layout));
        return;
    }
    if (name == "GetGroupProperties") {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &names);
        GVariantBuilder all;
        g_variant_builder_init(&all, G_VARIANT_TYPE("a(ia{sv})"));
        for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
            gint32 id = 0;
            g_variant_get_child(ids, i, "i", &id);
            GVariantBuilder properties;
            if (menu_properties(id, names, properties))
                g_variant_builder_add(&all, "(i@a{sv})", id, g_variant_builder_end(&properties));
        }
        g_variant_unref(ids);
        g_variant_unref(names);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&all)));
        return;
    }
    if (name == "GetProperty") {
        gint32 id = 0;
        char const* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        GVariant* one = g_variant_new_strv(&property, 1);
        g_variant_ref_sink(one);
        GVariantBuilder properties;
        GVariant* value = nullptr;
        if (menu_properties(id, one, properties)) {
            GVariant* dict = g_variant_builder_end(&properties);
            g_variant_ref_sink(dict);
            value = g_variant_lookup_value(dict, property, nullptr);
            g_variant_unref(dict);
        }
        g_variant_unref(one);
        if (value == nullptr) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s of item %d", property, id);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
        return;
    }
    if (name == "Event") {
        gint32 id = 0;
        char const* event = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        std::string const event_id(event);
        // Answer first: quitting ends the loop that would send the reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (event_id == "clicked")
            menu_clicked(id);
        return;
    }
    if (name == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        std::vector<int> clicked;
        gint32 id = 0;
        char const* event = nullptr;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
            if (!known_menu_id(id))
                g_variant_builder_add(&errors, "i", id);
            else if (std::string_view(event) == "clicked")
                clicked.push_back(id);
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
        for (int one : clicked)
            menu_clicked(one);
        return;
    }
    if (name == "AboutToShow") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        return;
    }
    if (name == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)",
            g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        return;
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
}

GVariant* menu_property(GDBusConnection*, char const*, char const*, char const*, char const* name, GError** error, gpointer)
{
    std::string_view const property(name);
    if (property == "Version")
        return g_variant_new_uint32(3);
    if (property == "TextDirection")
        return g_variant_new_string("ltr");
    if (property == "Status")
        return g_variant_new_string("normal");
    if (property == "IconThemePath")
        return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

// --- Fallback: the X11 notification area -----------------------------------------------------

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void fallback_apply_picture()
{
    Tray& tray = *g_tray;
    if (tray.fallback == nullptr || !tray.picture || !valid_picture(*tray.picture))
        return;
    GBytes* bytes = g_bytes_new(tray.picture->pixels.data(), tray.picture->pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, tray.picture->width,
        tray.picture->height, tray.picture->width * 4);
    g_bytes_unref(bytes);
    gtk_status_icon_set_from_pixbuf(tray.fallback, pixbuf);
    g_object_unref(pixbuf);
}

TrayIconEvent::Button button_of(guint button)
{
    switch (button) {
    case 1: return TrayIconEvent::Button::Left;
    case 2: return TrayIconEvent::Button::Middle;
    default: return TrayIconEvent::Button::Right;
    }
}

gboolean on_fallback_press(GtkStatusIcon*, GdkEventButton* event, gpointer)
{
    TrayIconEvent tray_event { TrayIconEvent::Kind::Click, button_of(event->button), TrayIconEvent::State::Down };
    if (event->type == GDK_2BUTTON_PRESS)
        tray_event.kind = TrayIconEvent::Kind::DoubleClick;
    else if (event->type != GDK_BUTTON_PRESS)
        return TRUE;
    handle_tray_icon_event(g_tray->app, tray_event);
    return TRUE;
}

gboolean on_fallback_release(GtkStatusIcon* icon, GdkEventButton* event, gpointer)
{
    handle_tray_icon_event(g_tray->app, { TrayIconEvent::Kind::Click, button_of(event->button), TrayIconEvent::State::Up });
    // The menu opens on the release of the right button only, never on a left click.
    if (event->button == 3 && g_tray->fallback_menu != nullptr)
        gtk_menu_popup(GTK_MENU(g_tray->fallback_menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, event->button, event->time);
    return TRUE;
}

void on_fallback_item(GtkMenuItem*, gpointer data)
{
    auto const* entry = static_cast<MenuEntry const*>(data);
    handle_tray_menu_event(g_tray->app, entry->id);
}

void show_fallback(bool visible)
{
    Tray& tray = *g_tray;
    if (tray.fallback == nullptr) {
        if (!visible)
            return;
        tray.fallback_menu = gtk_menu_new();
        g_object_ref_sink(tray.fallback_menu);
        for (auto const& entry : k_menu) {
            GtkWidget* item = gtk_menu_item_new_with_label(std::string(entry.text).c_str());
            g_signal_connect(item, "activate", G_CALLBACK(on_fallback_item), const_cast<MenuEntry*>(&entry));
            gtk_menu_shell_append(GTK_MENU_SHELL(tray.fallback_menu), item);
            gtk_widget_show(item);
        }
        tray.fallback = gtk_status_icon_new();
        gtk_status_icon_set_name(tray.fallback, std::string(k_tray_id).c_str());
        gtk_status_icon_set_title(tray.fallback, std::string(k_product_name).c_str());
        gtk_status_icon_set_tooltip_text(tray.fallback, tray.tooltip.c_str());
        fallback_apply_picture();
        g_signal_connect(tray.fallback, "button-press-event", G_CALLBACK(on_fallback_press), nullptr);
        g_signal_connect(tray.fallback, "button-release-event", G_CALLBACK(on_fallback_release), nullptr);
    }
    gtk_status_icon_set_visible(tray.fallback, visible);
}

void fallback_apply_tooltip()
{
    if (g_tray->fallback != nullptr)
        gtk_status_icon_set_tooltip_text(g_tray->fallback, g_tray->tooltip.c_str());
}

G_GNUC_END_IGNORE_DEPRECATIONS

// --- Following the tray host -----------------------------------------------------------------

void on_registered(GObject* source, GAsyncResult* result, gpointer)
{
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply == nullptr) {
        show_fallback(true);
        return;
    }
    g_variant_unref(reply);
    show_fallback(false);
}

// A watcher (re)appears: register with it. A tray host that restarts brings a new watcher, so
// this runs again each time.
void on_watcher_appeared(GDBusConnection* bus, char const*, char const* owner, gpointer)
{
    g_dbus_connection_call(bus, owner, k_watcher_path, k_watcher_name, "RegisterStatusNotifierItem",
        g_variant_new("(s)", g_tray->service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_registered, nullptr);
}

void on_watcher_vanished(GDBusConnection*, char const*, gpointer)
{
    show_fallback(true);
}

// Puts the item and its menu on the session bus; false when there is no bus to put them on.
bool export_on_bus(Tray& tray)
{
    tray.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (tray.bus == nullptr)
        return false;
    static GDBusInterfaceVTable const item_vtable { item_method, item_property, nullptr, { nullptr } };
    static GDBusInterfaceVTable const menu_vtable { menu_method, menu_property, nullptr, { nullptr } };
    GDBusNodeInfo* item_info = g_dbus_node_info_new_for_xml(k_item_xml, nullptr);
    GDBusNodeInfo* menu_info = g_dbus_node_info_new_for_xml(k_menu_xml, nullptr);
    bool exported = item_info != nullptr && menu_info != nullptr
        && g_dbus_connection_register_object(tray.bus, k_item_path, item_info->interfaces[0], &item_vtable, nullptr, nullptr, nullptr) != 0
        && g_dbus_connection_register_object(tray.bus, k_menu_path, menu_info->interfaces[0], &menu_vtable, nullptr, nullptr, nullptr) != 0;
    if (item_info != nullptr)
        g_dbus_node_info_unref(item_info);
    if (menu_info != nullptr)
        g_dbus_node_info_unref(menu_info);
    if (!exported) {
        g_clear_object(&tray.bus);
        return false;
    }

    // The conventional name lets any host find the item; without it the unique name serves.
    std::string const wanted_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    GVariant* reply = g_dbus_connection_call_sync(tray.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", wanted_name.c_str(), 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 code = 0;
    if (reply != nullptr) {
        g_variant_get(reply, "(u)", &code);
        g_variant_unref(reply);
    }
    tray.service = code == 1 ? wanted_name : g_dbus_connection_get_unique_name(tray.bus);

    g_bus_watch_name_on_connection(tray.bus, k_watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
        on_watcher_vanished, nullptr, nullptr);
    return true;
}

void Tray::set_tooltip(std::string const& text)
{
    // The poller hands over the text every second; the tray host and the notification area
    // hear of it only when it changes.
    if (text == tooltip)
        return;
    tooltip = text;
    emit_item_signal("NewToolTip");
    fallback_apply_tooltip();
}

void Tray::set_picture(RgbaImage const& image)
{
    if (!valid_picture(image))
        return;
    picture = image;
    emit_item_signal("NewIcon");
    fallback_apply_picture();
}

}

void flush_tray()
{
    if (g_tray != nullptr && g_tray->bus != nullptr)
        g_dbus_connection_flush_sync(g_tray->bus, nullptr, nullptr);
}

Status build_tray(AppHandle const& app)
{
    if (g_tray != nullptr)
        return Status::failure("the tray icon is already made");
    // Kept for the life of the process; the session bus and the X server drop the icon when
    // the process ends.
    auto tray = std::make_shared<Tray>(app);
    g_tray = tray.get();
    g_tray->picture = app.shell().context().default_window_icon;
    // No session bus, or nothing on it: the notification area is the only place left. A
    // desktop without either shows no icon, and the app runs on without one.
    if (!export_on_bus(*g_tray))
        show_fallback(true);
    app.shell().add_tray_icon(std::string(k_tray_id), std::move(tray));
    return {};
}

void handle_tray_menu_event(AppHandle const& app, std::string_view id)
{
    if (id == k_menu_open)
        show_main_window(app);
    else if (id == k_menu_quit)
        end_app(0);
}

void handle_tray_icon_event(AppHandle const& app, TrayIconEvent const& event)
{
    if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left
        && event.state == TrayIconEvent::State::Up)
        show_main_window(app);
}

namespace {

// Without a window manager nobody gives a newly mapped window the focus, so it is asked for
// again once the window is on screen.
gboolean focus_when_mapped(GtkWidget* widget, GdkEvent*, gpointer)
{
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(focus_when_mapped), nullptr);
    g_object_set_data(G_OBJECT(widget), "dorv-focus-on-map", nullptr);
    gtk_window_present(GTK_WINDOW(widget));
    return FALSE;
}

}

void show_main_window(AppHandle const& app)
{
    GtkWindow* window = gtk_window_of(app.shell(), k_main_window.label);
    if (window == nullptr)
        return;
    GtkWidget* widget = GTK_WIDGET(window);
    gtk_window_deiconify(window);
    if (!gtk_widget_get_mapped(widget) && g_object_get_data(G_OBJECT(widget), "dorv-focus-on-map") == nullptr) {
        g_object_set_data(G_OBJECT(widget), "dorv-focus-on-map", GINT_TO_POINTER(1));
        g_signal_connect(widget, "map-event", G_CALLBACK(focus_when_mapped), nullptr);
    }
    gtk_widget_show(widget);
    gtk_window_present(window);
    // The main page, loaded when the window first shows, keeps a web process running from then
    // on, and the seal window kept ready shares it. Until then the app runs none.
    prepare_seal_window(app.shell());
}

bool on_main_window_event(AppHandle const& app, std::string_view label)
{
    if (label != k_main_window.label)
        return false;
    if (GtkWindow* window = gtk_window_of(app.shell(), label))
        gtk_widget_hide(GTK_WIDGET(window));
    return true;
}

}
