/*
 * Serves the tray icon on the session bus as two exported objects, a StatusNotifierItem and a
 * com.canonical.dbusmenu menu, both backed by one StatusNotifierItem instance passed as user data.
 * `export_on_bus` parses the two XML descriptions, registers each object with a vtable from
 * `Calls`, and then asks for the conventional bus name. From then on the main loop answers the
 * host's property reads from the shared `TrayLook` and the fixed `k_tray_menu`. Clicks on the icon
 * and menu events are forwarded to the tray handlers. `tooltip_changed` and `picture_changed` only
 * emit signals, so the host reads the look again itself.
 */
#include "app/shell/gtk/tray_item.h"

#include "app/pages/app_config.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace dorv::app {

namespace {

constexpr char const* k_item_interface = "org.kde.StatusNotifierItem";
constexpr char const* k_item_path = "/StatusNotifierItem";
constexpr char const* k_menu_interface = "com.canonical.dbusmenu";
constexpr char const* k_menu_path = "/MenuBar";

// Introspection data for the item object; `export_on_bus` registers its first and only interface,
// so the property and method names here must match the ones `Calls::item_property` and
// `Calls::item_method` compare against.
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

// Introspection data for the menu object, registered at `k_menu_path`; the method names must match
// the branches of `Calls::menu_method`.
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

// The menu as the bus sees it: id 0 is the root, then the items in their order from 1.
constexpr int k_root_id = 0;
// The menu never changes after start-up, so its layout keeps one revision.
constexpr guint32 k_menu_revision = 1;

// Maps a bus id to its entry in `k_tray_menu`, shifted by one because id 0 is the root. With three
// entries, ids 1 to 3 give entries 0 to 2, while 0, 4 or any negative id give null.
TrayMenuEntry const* menu_entry(int bus_id)
{
    if (bus_id < 1 || static_cast<std::size_t>(bus_id) > k_tray_menu.size())
        return nullptr;
    return &k_tray_menu[static_cast<std::size_t>(bus_id - 1)];
}

// The ids a host may ask about: the root plus one per menu entry.
bool known_menu_id(int bus_id) { return bus_id == k_root_id || menu_entry(bus_id) != nullptr; }

// a(iiay): one image, ARGB32 in network byte order, as the item protocol wants it.
GVariant* pixmap_variant(std::optional<RgbaImage> const& picture)
{
    // Always yields an array of type a(iiay), holding no images when there is no picture, which is
    // what the unused pixmap properties return.
    GVariantBuilder images;
    g_variant_builder_init(&images, G_VARIANT_TYPE("a(iiay)"));
    if (picture) {
        std::vector<std::uint8_t> argb(picture->pixels.size());
        // Moves each pixel's alpha byte to the front. An RGBA pixel (10, 20, 30, 255) becomes
        // (255, 10, 20, 30). The `i + 3` bound keeps a trailing partial pixel from being read,
        // though `TrayLook` only holds pictures whose size is a whole number of pixels.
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

// An a(iiay) with no images, for the pixmaps the item never shows.
GVariant* empty_pixmap() { return pixmap_variant(std::nullopt); }

// Tells whether a host asked for `name`. An empty list of names means every property is wanted.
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

// The properties of one menu id; false for an id that is not in the menu.
bool menu_properties(int bus_id, GVariant* names, GVariantBuilder& properties)
{
    // The builder is opened here for every id. On true the caller must end it; on false it has
    // already been cleared, so the caller leaves it alone.
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    // The root has no label of its own, only the marker that its children form a submenu.
    if (bus_id == k_root_id) {
        if (wanted(names, "children-display"))
            g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
        return true;
    }
    TrayMenuEntry const* entry = menu_entry(bus_id);
    if (entry == nullptr) {
        g_variant_builder_clear(&properties);
        return false;
    }
    // Every entry is always enabled and visible; only its label comes from the menu table.
    if (wanted(names, "label"))
        g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(std::string(entry->text).c_str()));
    if (wanted(names, "enabled"))
        g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    if (wanted(names, "visible"))
        g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
    return true;
}

// Builds the (ia{sv}av) node for `bus_id`. Only the root has children. A depth of 0 stops at the
// node itself, and a negative depth (-1, "all") never reaches 0, so the whole menu is included.
// The return value of `menu_properties` is not checked because every id that reaches here is
// known: the caller has checked the parent, and the children come from the menu table.
GVariant* menu_layout(int bus_id, int depth, GVariant* names)
{
    GVariantBuilder properties;
    menu_properties(bus_id, names, properties);
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (bus_id == k_root_id && depth != 0) {
        for (std::size_t i = 0; i < k_tray_menu.size(); ++i)
            g_variant_builder_add(&children, "v", menu_layout(static_cast<int>(i) + 1, depth - 1, names));
    }
    return g_variant_new("(i@a{sv}@av)", bus_id, g_variant_builder_end(&properties), g_variant_builder_end(&children));
}

// Answers GetLayout. For example, (0, -1, []) returns revision 1 with the root and, beneath it,
// each entry with its label, enabled and visible. An unknown parent gets an InvalidArgs error
// instead.
void answer_layout(GVariant* parameters, GDBusMethodInvocation* invocation)
{
    gint32 parent = 0, depth = -1;
    GVariant* names = nullptr;
    // `@as` hands back a reference of our own to the names, so each path out of this function must
    // release it.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    if (!known_menu_id(parent)) {
        g_variant_unref(names);
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", parent);
        return;
    }
    GVariant* layout = menu_layout(parent, depth, names);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", k_menu_revision, layout));
}

// Answers GetGroupProperties. Ids that are not in the menu are left out of the reply rather than
// failing the call.
void answer_group_properties(GVariant* parameters, GDBusMethodInvocation* invocation)
{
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
}

// Answers GetProperty by asking `menu_properties` for just the one name and then looking it up.
// The answer is an error when the id is unknown or the property is not among those the menu
// offers.
void answer_property(GVariant* parameters, GDBusMethodInvocation* invocation)
{
    gint32 id = 0;
    char const* property = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &property);
    // A one-element name list, so `wanted` lets through only the asked property. It is sunk so
    // that the unref below frees it.
    GVariant* one = g_variant_new_strv(&property, 1);
    g_variant_ref_sink(one);
    GVariantBuilder properties;
    GVariant* value = nullptr;
    if (menu_properties(id, one, properties)) {
        GVariant* dict = g_variant_builder_end(&properties);
        g_variant_ref_sink(dict);
        // The lookup returns a reference of its own, which is released once the reply has been
        // built around it.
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
}

}

struct StatusNotifierItem::Calls {
    // Called by GDBus for each property read on the item, so every read is built afresh from the
    // current look. An unknown name sets UnknownProperty and returns null.
    static GVariant* item_property(GDBusConnection*, char const*, char const*, char const*, char const* name, GError** error,
        gpointer data)
    {
        auto const& item = *static_cast<StatusNotifierItem const*>(data);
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
        // All the named icons are empty; the picture reaches the host only through IconPixmap.
        if (property == "IconThemePath" || property == "IconName" || property == "OverlayIconName"
            || property == "AttentionIconName" || property == "AttentionMovieName")
            return g_variant_new_string("");
        if (property == "IconPixmap")
            return pixmap_variant(item.m_look.picture);
        if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap")
            return empty_pixmap();
        // The tooltip struct holds an icon name, a pixmap, a title and a text. The tooltip text
        // goes into the title slot, and the other three stay empty.
        if (property == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", empty_pixmap(), item.m_look.tooltip.c_str(), "");
        if (property == "ItemIsMenu")
            return g_variant_new_boolean(FALSE); // a left click activates; the menu is for the right
        if (property == "Menu")
            return g_variant_new_object_path(k_menu_path);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return nullptr;
    }

    // Every method on the item gets an empty reply, even ContextMenu and Scroll.
    static void item_method(GDBusConnection*, char const*, char const*, char const*, char const* method, GVariant*,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        auto const& item = *static_cast<StatusNotifierItem const*>(data);
        using Event = TrayIconEvent;
        std::string_view const name(method);
        // The empty reply goes out before any handler runs, so the host has its answer even when
        // the handler ends the main loop.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // A host calls Activate for a primary (left) click, once it is released.
        if (name == "Activate")
            handle_tray_icon_event(item.m_app, { Event::Kind::Click, Event::Button::Left, Event::State::Up });
        else if (name == "SecondaryActivate")
            handle_tray_icon_event(item.m_app, { Event::Kind::Click, Event::Button::Middle, Event::State::Up });
        // ContextMenu and Scroll: the host shows the menu from the menu object itself.
    }

    // Dispatches the dbusmenu methods. The menu is fixed, so only Event and EventGroup have
    // effects, and those are limited to clicks on known entries.
    static void menu_method(GDBusConnection*, char const*, char const*, char const*, char const* method, GVariant* parameters,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        auto const& item = *static_cast<StatusNotifierItem const*>(data);
        // A click on the root or on an unknown id finds no entry and does nothing.
        auto clicked = [&](int bus_id) {
            if (TrayMenuEntry const* entry = menu_entry(bus_id))
                handle_tray_menu_event(item.m_app, entry->id);
        };
        std::string_view const name(method);
        if (name == "GetLayout") {
            answer_layout(parameters, invocation);
        } else if (name == "GetGroupProperties") {
            answer_group_properties(parameters, invocation);
        } else if (name == "GetProperty") {
            answer_property(parameters, invocation);
        } else if (name == "Event") {
            gint32 id = 0;
            char const* event = nullptr;
            // The event's data and timestamp are skipped. `&s` borrows the event name from
            // `parameters`, which outlives this branch.
            g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
            bool const was_click = std::string_view(event) == "clicked";
            // Answer first: quitting ends the loop that would send the reply.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (was_click)
                clicked(id);
        } else if (name == "EventGroup") {
            // The whole group is checked before anything is acted on. Unknown ids are reported
            // back in the reply, and clicks on known entries are kept aside so that they run only
            // after the reply has been sent, as with Event.
            GVariantIter* events = nullptr;
            g_variant_get(parameters, "(a(isvu))", &events);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            std::vector<int> clicks;
            gint32 id = 0;
            char const* event = nullptr;
            while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
                if (!known_menu_id(id))
                    g_variant_builder_add(&errors, "i", id);
                else if (std::string_view(event) == "clicked")
                    clicks.push_back(id);
            }
            g_variant_iter_free(events);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
            for (int one : clicks)
                clicked(one);
        } else if (name == "AboutToShow") {
            // False means the host needs no fresh layout, since the menu never changes.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (name == "AboutToShowGroup") {
            // Nothing needs an update and no id is an error, so both lists are empty.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)",
                g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        } else {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
        }
    }

    // The menu object has no state of its own, so its properties are constant and the user data
    // goes unused.
    static GVariant* menu_property(GDBusConnection*, char const*, char const*, char const*, char const* name, GError** error,
        gpointer)
    {
        std::string_view const property(name);
        // The dbusmenu protocol version this object reports.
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
};

// Only stores the references; nothing goes on the bus until `export_on_bus`.
StatusNotifierItem::StatusNotifierItem(AppHandle const& app, TrayLook const& look)
    : m_app(app)
    , m_look(look)
{
}

bool StatusNotifierItem::export_on_bus()
{
    // Null when there is no session bus; the caller then falls back to the notification-area icon.
    m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (m_bus == nullptr)
        return false;
    // Static, so the tables outlive this call; both registrations below pass `this` as the user
    // data that `Calls` casts back.
    static GDBusInterfaceVTable const item_vtable { Calls::item_method, Calls::item_property, nullptr, { nullptr } };
    static GDBusInterfaceVTable const menu_vtable { Calls::menu_method, Calls::menu_property, nullptr, { nullptr } };
    GDBusNodeInfo* item_info = g_dbus_node_info_new_for_xml(k_item_xml, nullptr);
    GDBusNodeInfo* menu_info = g_dbus_node_info_new_for_xml(k_menu_xml, nullptr);
    // Every step must succeed. A failed XML parse or registration leaves the item off the bus, and
    // the connection is dropped so that `bus()` is null again.
    bool exported = item_info != nullptr && menu_info != nullptr
        && g_dbus_connection_register_object(m_bus, k_item_path, item_info->interfaces[0], &item_vtable, this, nullptr, nullptr) != 0
        && g_dbus_connection_register_object(m_bus, k_menu_path, menu_info->interfaces[0], &menu_vtable, this, nullptr, nullptr) != 0;
    if (item_info != nullptr)
        g_dbus_node_info_unref(item_info);
    if (menu_info != nullptr)
        g_dbus_node_info_unref(menu_info);
    if (!exported) {
        g_clear_object(&m_bus);
        return false;
    }

    // The conventional name lets any host find the item; without it the unique name serves.
    std::string const wanted_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    // Asks the bus daemon for a name like "org.kde.StatusNotifierItem-1234-1" for process 1234.
    // Flag 4 (do not queue) makes the request fail at once if the name is taken. A reply of 1
    // means the name is now ours; any other reply, or no reply, leaves `code` at 0, and the unique
    // connection name is used instead.
    GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", wanted_name.c_str(), 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 code = 0;
    if (reply != nullptr) {
        g_variant_get(reply, "(u)", &code);
        g_variant_unref(reply);
    }
    // This is the name that `on_watcher_appeared` passes in RegisterStatusNotifierItem.
    m_service = code == 1 ? wanted_name : g_dbus_connection_get_unique_name(m_bus);
    return true;
}

// A broadcast signal with no arguments. Before the item is on the bus it does nothing, so a look
// change before export is simply read at the first Get.
void StatusNotifierItem::emit(char const* signal)
{
    if (m_bus != nullptr)
        g_dbus_connection_emit_signal(m_bus, nullptr, k_item_path, k_item_interface, signal, nullptr, nullptr);
}

void StatusNotifierItem::tooltip_changed() { emit("NewToolTip"); }

void StatusNotifierItem::picture_changed() { emit("NewIcon"); }

// Blocks until the queued messages are written. This lets a reply sent just before the loop ended,
// such as the answer to the menu's Quit, reach the host before the process exits.
void StatusNotifierItem::flush()
{
    if (m_bus != nullptr)
        g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
}

}
