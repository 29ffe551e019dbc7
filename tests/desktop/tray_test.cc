// The tray icon and menu on a real session bus, in this process: the icon is made before any
// tray host exists, registers with a stand-in StatusNotifierWatcher once one appears, and is
// then driven through the bus as a desktop's tray host drives it.

#include "app/pages/app_config.h"
#include "app/desktop/app_context.h"
#include "app/desktop/page_commands.h"
#include "app/assets/asset_table.h"
#include "app/pages/commands.h"
#include "app/desktop/tray_handlers.h"
#include "app/shell/gtk/tray.h"
#include "app/shell/gtk/tray_status_icon.h"
#include "app/shell/gtk/gtk_backend.h"
#include "app/pages/worker_pool.h"

#include "tests/support/desktop/session_bus.h"
#include "tests/support/desktop/status_watcher.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace dorv::app {
namespace {

using test::MockStatusWatcher;
using test::pump_main;
using test::SessionBus;
using test::wait_until;
using test::while_pumping;

constexpr char const* k_item_path = "/StatusNotifierItem";
constexpr char const* k_item_interface = "org.kde.StatusNotifierItem";
constexpr char const* k_menu_interface = "com.canonical.dbusmenu";

// Fixture for every tray test. SetUpTestSuite builds the app once, from its context to its tray,
// and keeps it behind static pointers, so every test shares one tray icon. Each test gets its own
// SessionBus connection and looks up the item's bus name again.
class TrayTest : public ::testing::Test {
protected:
    // The tray is built before the MockStatusWatcher exists, so the icon is made while no tray
    // host is on the bus. It must then register by itself once the watcher appears, which SetUp
    // waits for.
    static void SetUpTestSuite()
    {
        // gtk_init_check returns false when no display can be opened, as on a machine with no X
        // server.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        s_context = new AppContext(build_app_context(ui_assets()));
        s_pool = new WorkerPool();
        // The callback given to Commands fails every call with "guard-not-running".
        s_commands = new Commands(*s_pool, [](json::Value const&) { return Result<json::Value>::failure("guard-not-running"); });
        s_shell = new Shell(*s_context, page_commands_bridge(*s_commands), make_gtk_backend(*s_context));
        s_app = new AppHandle(*s_shell);
        AppHandle const app = *s_app;
        // The handle is captured by value. Each window's close goes to on_main_window_event with
        // that window's label, and its result is what the closing tests below check.
        s_shell->set_close_handler([app](std::string const& label) { return on_main_window_event(app, label); });
        WindowSpec main = k_main_window;
        // A copy of k_main_window with load_when_shown off. The label stays k_main_window.label,
        // which main_window() looks the window up by.
        main.load_when_shown = false;
        s_shell->create_window(main, main.page);

        // No tray host yet: the icon is still made.
        s_built = new Status(build_tray(*s_app));
        // Created only after build_tray, so the icon's registration has to come once a watcher is
        // on the bus.
        s_watcher = new MockStatusWatcher();
    }

    // Each test starts from a registered icon and a hidden main window. The first item's bus name
    // and sender are kept for calls and for filtering signals.
    void SetUp() override
    {
        ASSERT_TRUE(s_built->ok()) << s_built->error();
        ASSERT_TRUE(s_watcher->running());
        // Waits up to 60 seconds for one item and pumps this process's main loop between checks,
        // because the icon's side of the registration runs on that loop.
        auto item = s_watcher->wait_for_item(1, std::chrono::seconds(60), [] { pump_main(); });
        ASSERT_TRUE(item) << "the tray icon never registered";
        m_service = item->service;
        m_sender = item->sender;
        // Earlier tests leave the main window shown, and several tests assert it is hidden at
        // their start.
        hide_main();
    }

    // Looked up through the shell by label on each call. The result may be null, which
    // main_visible treats as not visible.
    static GtkWidget* main_window() { return GTK_WIDGET(gtk_window_of(*s_shell, k_main_window.label)); }
    static bool main_visible() { return main_window() != nullptr && gtk_widget_get_visible(main_window()); }
    static void hide_main()
    {
        if (main_window() != nullptr)
            gtk_widget_hide(main_window());
        // A few short main-loop passes let the hide be processed before the test goes on.
        for (int i = 0; i < 5; ++i)
            pump_main(std::chrono::milliseconds(1));
    }

    // A call to the item or its menu, answered by this process's main loop.
    GVariant* call(char const* path, char const* interface, char const* method, GVariant* parameters, std::string* error = nullptr)
    {
        GVariant* reply = nullptr;
        // The blocking call is made inside while_pumping because its answer comes from this
        // process's own main loop, which has to keep running while the call waits.
        while_pumping([&] { reply = m_bus.call(m_service, path, interface, method, parameters, error); });
        return reply;
    }
    // Same pattern for reading one property of the item. It returns null when the property can't
    // be read.
    GVariant* item_property(char const* name)
    {
        GVariant* value = nullptr;
        while_pumping([&] { value = m_bus.property(m_service, k_item_path, k_item_interface, name); });
        return value;
    }
    std::string tooltip_text()
    {
        // The ToolTip struct holds icon name, pixmaps, title and description. Child 2 is the
        // title, and "(none)" means the property could not be read.
        GVariant* tooltip = item_property("ToolTip");
        if (tooltip == nullptr)
            return "(none)";
        char const* title = nullptr;
        // "&s" borrows the string from the variant, so it is copied into text before the unref.
        g_variant_get_child(tooltip, 2, "&s", &title);
        std::string text = title;
        g_variant_unref(tooltip);
        return text;
    }

    // Suite-wide objects, made once in SetUpTestSuite and shared by every test.
    // ATrayHostThatRestartsGetsTheIconAgain replaces s_watcher.
    static inline AppContext* s_context = nullptr;
    static inline WorkerPool* s_pool = nullptr;
    static inline Commands* s_commands = nullptr;
    static inline Shell* s_shell = nullptr;
    static inline AppHandle* s_app = nullptr;
    static inline Status* s_built = nullptr;
    static inline MockStatusWatcher* s_watcher = nullptr;

    // Per-test connection. m_service is the item's bus name as registered with the watcher, and
    // m_sender is what its signals are filtered by.
    SessionBus m_bus;
    std::string m_service;
    std::string m_sender;
};

TEST_F(TrayTest, TheIconIsKeptByTheShellUnderItsId)
{
    // The same id the other tests use to reach the icon on the main thread.
    EXPECT_NE(s_shell->tray_icon(k_tray_id), nullptr);
    // The conventional name, so any tray host can find it.
    EXPECT_TRUE(m_service.starts_with("org.kde.StatusNotifierItem-")) << m_service;
}

TEST_F(TrayTest, ItemDescribesItselfWithTheStartTooltipAndTheDefaultIcon)
{
    struct Text {
        char const* property;
        char const* value;
    };
    // The plain string properties a tray host reads first, each with its expected value.
    for (Text const t : { Text { "Id", "dorv" }, Text { "Category", "ApplicationStatus" }, Text { "Status", "Active" } }) {
        GVariant* value = item_property(t.property);
        ASSERT_NE(value, nullptr) << t.property;
        EXPECT_STREQ(g_variant_get_string(value, nullptr), t.value);
        g_variant_unref(value);
    }
    GVariant* is_menu = item_property("ItemIsMenu");
    ASSERT_NE(is_menu, nullptr);
    EXPECT_FALSE(g_variant_get_boolean(is_menu)) << "a left click must activate, not open the menu";
    g_variant_unref(is_menu);
    GVariant* menu = item_property("Menu");
    ASSERT_NE(menu, nullptr);
    // The object path of the dbusmenu that the menu tests below call.
    EXPECT_STREQ(g_variant_get_string(menu, nullptr), "/MenuBar");
    g_variant_unref(menu);

    ASSERT_TRUE(s_context->default_window_icon);
    RgbaImage const& icon = *s_context->default_window_icon;
    GVariant* pixmaps = item_property("IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    // Exactly one pixmap, and it has the default window icon's own size.
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(width, icon.width);
    EXPECT_EQ(height, icon.height);
    gsize size = 0;
    // Element size 1 gives the raw bytes and their count in place.
    auto const* argb = static_cast<std::uint8_t const*>(g_variant_get_fixed_array(bytes, &size, 1));
    // Both sides hold width x height x 4 bytes.
    ASSERT_EQ(size, icon.pixels.size());
    // ARGB in network order from RGBA: every pixel's bytes rotated by one.
    std::size_t mismatches = 0;
    // For example, the RGBA pixel 10,20,30,40 must arrive as 40,10,20,30: ARGB byte 0 is RGBA byte
    // 3, and bytes 1 to 3 are RGBA bytes 0 to 2.
    for (std::size_t i = 0; i + 3 < size; i += 4) {
        if (argb[i] != icon.pixels[i + 3] || argb[i + 1] != icon.pixels[i] || argb[i + 2] != icon.pixels[i + 1]
            || argb[i + 3] != icon.pixels[i + 2])
            ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);
}

TEST_F(TrayTest, ChangesFromAnotherThreadReachTheBusWithTheirSignals)
{
    // Counters read through *tooltips and *icons, which grow as those signals arrive from the
    // item's sender. They are set up before the change so no signal is missed.
    auto tooltips = m_bus.count_signals(m_sender, k_item_interface, "NewToolTip");
    auto icons = m_bus.count_signals(m_sender, k_item_interface, "NewIcon");
    RgbaImage picture;
    picture.width = 2;
    picture.height = 1;
    // Two pixels in eight bytes, which exactly fills 2 x 1 x 4.
    picture.pixels = { 10, 20, 30, 40, 50, 60, 70, 80 };

    // As the poller does it: through the handle, on the main thread, looked up by id.
    while_pumping([&] {
        // on_main runs the lambda on the main thread. That thread is this one's main loop, so it
        // has to be pumped meanwhile, and on_main's result is expected to be true.
        EXPECT_TRUE(s_app->on_main([&](Shell& shell) {
            // tray_icon gives null when no icon is kept under the id, and then nothing is changed.
            if (TrayIcon* icon = shell.tray_icon(k_tray_id)) {
                icon->set_tooltip("Dorv: 12 min in the bank");
                icon->set_picture(picture);
            }
        }));
    });
    EXPECT_EQ(tooltip_text(), "Dorv: 12 min in the bank");
    GVariant* pixmaps = item_property("IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    gsize size = 0;
    auto const* argb = static_cast<std::uint8_t const*>(g_variant_get_fixed_array(bytes, &size, 1));
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 1);
    // Each pixel rotated: 10,20,30,40 becomes 40,10,20,30 and 50,60,70,80 becomes 80,50,60,70.
    EXPECT_EQ(std::vector<std::uint8_t>(argb, argb + size), (std::vector<std::uint8_t> { 40, 10, 20, 30, 80, 50, 60, 70 }));
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);
    // The signals may arrive after the property reads, so they are polled for up to 60 seconds.
    EXPECT_TRUE(wait_until([&] { return *tooltips >= 1 && *icons >= 1; }, std::chrono::seconds(60), true));

    // A picture whose pixels do not fill its size is not taken.
    RgbaImage broken { 4, 4, { 1, 2, 3 } };
    while_pumping([&] { EXPECT_TRUE(s_app->on_main([&](Shell& shell) { shell.tray_icon(k_tray_id)->set_picture(broken); })); });
    GVariant* after = item_property("IconPixmap");
    ASSERT_NE(after, nullptr);
    g_variant_get_child(after, 0, "(ii@ay)", &width, &height, &bytes);
    // The width is still 2 from the previous picture, so the broken one was not applied.
    EXPECT_EQ(width, 2);
    g_variant_unref(bytes);
    g_variant_unref(after);
}

// The poller hands over its tooltip every second; the tray host hears only of changes.
TEST_F(TrayTest, TheSameTooltipAgainIsNotAnnounced)
{
    auto tooltips = m_bus.count_signals(m_sender, k_item_interface, "NewToolTip");
    auto set = [](std::string const& text) {
        while_pumping([&] { EXPECT_TRUE(s_app->on_main([&](Shell& shell) { shell.tray_icon(k_tray_id)->set_tooltip(text); })); });
    };
    // The process id makes this text differ from any tooltip an earlier test left, so the first
    // set is a change and is announced.
    std::string const first = "Dorv: " + std::to_string(::getpid()) + " min in the bank";
    for (int second = 0; second < 3; ++second)
        set(first);
    set("Dorv: Dorv Guard isn't running");
    // Signals arrive in the order they were sent, so once the change is heard every repeat
    // that was announced would have been heard before it.
    EXPECT_TRUE(wait_until([&] { return *tooltips >= 2; }, std::chrono::seconds(60), true));
    // Exactly two signals: one for the first of the three equal texts and one for the change. Any
    // more would mean a repeat was announced.
    EXPECT_EQ(*tooltips, 2);
    EXPECT_EQ(tooltip_text(), "Dorv: Dorv Guard isn't running");
}

TEST_F(TrayTest, ActivateShowsAndFocusesTheMainWindow)
{
    ASSERT_FALSE(main_visible());
    // Activate takes the pointer's x and y, given here as 0,0.
    GVariant* reply = call(k_item_path, k_item_interface, "Activate", g_variant_new("(ii)", 0, 0));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    EXPECT_TRUE(wait_until(main_visible, std::chrono::seconds(60), true));
    // Being shown is not enough: the window must also become the active one.
    EXPECT_TRUE(wait_until([] { return gtk_window_is_active(GTK_WINDOW(main_window())); }, std::chrono::seconds(60), true));
}

TEST_F(TrayTest, OnlyTheReleaseOfALeftClickShowsTheWindow)
{
    using Kind = TrayIconEvent::Kind;
    using Button = TrayIconEvent::Button;
    using State = TrayIconEvent::State;
    // Every combination here except a left click's release.
    TrayIconEvent const ignored[] = {
        { Kind::Click, Button::Left, State::Down },
        { Kind::DoubleClick, Button::Left, State::Down },
        { Kind::Click, Button::Right, State::Up },
        { Kind::Click, Button::Right, State::Down },
        { Kind::Click, Button::Middle, State::Up },
        { Kind::Enter, Button::Left, State::Up },
        { Kind::Move, Button::Left, State::Up },
        { Kind::Leave, Button::Left, State::Up },
    };
    for (auto const& event : ignored) {
        handle_tray_icon_event(*s_app, event);
        // One short main-loop pass, so anything the handler queued would have happened before the
        // check.
        pump_main(std::chrono::milliseconds(1));
        EXPECT_FALSE(main_visible()) << static_cast<int>(event.kind) << "/" << static_cast<int>(event.button);
    }
    // The middle button through the bus (SecondaryActivate) does nothing either.
    GVariant* reply = call(k_item_path, k_item_interface, "SecondaryActivate", g_variant_new("(ii)", 0, 0));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    EXPECT_FALSE(main_visible());

    handle_tray_icon_event(*s_app, { Kind::Click, Button::Left, State::Up });
    // Checked with no main-loop pass, so the show takes effect within handle_tray_icon_event.
    EXPECT_TRUE(main_visible());
}

TEST_F(TrayTest, MenuLayoutHoldsTheTwoItemsInOrder)
{
    // GetLayout from parent id 0 at depth -1 (all levels), with an empty name list for all
    // properties. The reply is (revision, (id, properties, children)).
    GVariant* reply = call("/MenuBar", k_menu_interface, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_NE(reply, nullptr);
    guint32 revision = 0;
    GVariant* layout = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
    gint32 root = -1;
    GVariant* root_properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(layout, "(i@a{sv}@av)", &root, &root_properties, &children);
    EXPECT_EQ(root, 0);
    char const* display = nullptr;
    EXPECT_TRUE(g_variant_lookup(root_properties, "children-display", "&s", &display));
    EXPECT_STREQ(display, "submenu");
    // The root marks itself as having a submenu and holds exactly two children.
    ASSERT_EQ(g_variant_n_children(children), 2u);

    std::vector<std::string> labels;
    std::vector<gint32> ids;
    for (gsize i = 0; i < 2; ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        // Each child comes boxed in a variant (the av), so it is unwrapped before its fields are
        // read.
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* properties = nullptr;
        GVariant* grandchildren = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &id, &properties, &grandchildren);
        char const* label = nullptr;
        gboolean enabled = FALSE;
        EXPECT_TRUE(g_variant_lookup(properties, "label", "&s", &label));
        EXPECT_TRUE(g_variant_lookup(properties, "enabled", "b", &enabled));
        EXPECT_TRUE(enabled);
        // Both items are leaves with no children of their own.
        EXPECT_EQ(g_variant_n_children(grandchildren), 0u);
        labels.emplace_back(label ? label : "");
        ids.push_back(id);
        g_variant_unref(grandchildren);
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    EXPECT_EQ(labels, (std::vector<std::string> { "Open Dorv", "Quit (Dorv Guard keeps running)" }));
    // The ids must differ for events to tell the items apart. They are passed on to the next call.
    EXPECT_NE(ids[0], ids[1]);
    g_variant_unref(children);
    g_variant_unref(root_properties);
    g_variant_unref(layout);
    g_variant_unref(reply);

    // A host that asks for the labels alone gets only them; an id outside the menu is an error.
    char const* const only_label[] = { "label" };
    // With only "label" asked for, no "enabled" key comes back. The printed reply also shows the
    // ids to be 1 and 2.
    GVariant* properties = call("/MenuBar", k_menu_interface, "GetGroupProperties",
        g_variant_new("(@ai@as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(), ids.size(), sizeof(gint32)),
            g_variant_new_strv(only_label, 1)));
    ASSERT_NE(properties, nullptr);
    gchar* shown = g_variant_print(properties, FALSE);
    EXPECT_STREQ(shown, "([(1, {'label': <'Open Dorv'>}), (2, {'label': <'Quit (Dorv Guard keeps running)'>})],)");
    g_free(shown);
    g_variant_unref(properties);

    std::string error;
    // Parent id 99 is not in the menu, so the call gives a null reply and fills the error text.
    EXPECT_EQ(call("/MenuBar", k_menu_interface, "GetLayout", g_variant_new("(ii@as)", 99, -1, g_variant_new_strv(nullptr, 0)), &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST_F(TrayTest, OpenDorvShowsTheMainWindowAndOtherEventsDoNothing)
{
    // Event takes (id, event name, data, timestamp). Id 1 is "Open Dorv", as the group properties
    // showed, and "hovered" must not show the window.
    GVariant* hovered = call("/MenuBar", k_menu_interface, "Event", g_variant_new("(isvu)", 1, "hovered", g_variant_new_int32(0), 0u));
    ASSERT_NE(hovered, nullptr);
    g_variant_unref(hovered);
    EXPECT_FALSE(main_visible());

    handle_tray_menu_event(*s_app, "Open"); // ids are compared whole and exactly
    // A trailing space is not trimmed, so this id does not match either.
    handle_tray_menu_event(*s_app, "open ");
    EXPECT_FALSE(main_visible());

    // Only a "clicked" event on id 1 shows the window, and that happens on the main loop.
    GVariant* clicked = call("/MenuBar", k_menu_interface, "Event", g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(clicked, nullptr);
    g_variant_unref(clicked);
    EXPECT_TRUE(wait_until(main_visible, std::chrono::seconds(60), true));
}

TEST_F(TrayTest, ClosingTheMainWindowHidesItWhileOtherWindowsClose)
{
    // show_main_window takes effect at once: the window is checked with no main-loop pass.
    show_main_window(*s_app);
    ASSERT_TRUE(main_visible());
    GtkWidget* const before = main_window();
    gtk_window_close(GTK_WINDOW(before)); // the close button's and Alt+F4's way in
    EXPECT_TRUE(wait_until([] { return !main_visible(); }, std::chrono::seconds(60), true));
    // The same widget pointer means the window was hidden, not destroyed and made again.
    EXPECT_EQ(main_window(), before) << "the main window must stay alive";

    // A second window that differs in its label (and page). Closing it destroys it, so the shell
    // no longer finds it by label.
    WindowSpec seal = k_main_window;
    seal.label = "seal";
    seal.page = "seal.html";
    seal.load_when_shown = false;
    s_shell->create_window(seal, seal.page);
    gtk_widget_show(GTK_WIDGET(gtk_window_of(*s_shell, "seal")));
    gtk_window_close(gtk_window_of(*s_shell, "seal"));
    EXPECT_TRUE(wait_until([] { return gtk_window_of(*s_shell, "seal") == nullptr; }, std::chrono::seconds(60), true));
    // on_main_window_event gives false for labels other than the main window's, as for "timer"
    // here, and true for the main window, as the next test asserts.
    EXPECT_FALSE(on_main_window_event(*s_app, "timer"));
}

// Shown and hidden again before the X server has it on screen (the tray's click, then the close
// button at once): the window's map, coming through afterwards, must not bring it back.
TEST_F(TrayTest, AMainWindowHiddenBeforeItIsOnScreenStaysHidden)
{
    // Precondition: the window is not mapped yet, so the show below starts a map that has not
    // reached the X server.
    ASSERT_FALSE(gtk_widget_get_mapped(main_window()));
    show_main_window(*s_app);
    // Called straight after the show, this hides the window before its map notification can
    // arrive.
    ASSERT_TRUE(on_main_window_event(*s_app, k_main_window.label)); // as the close button does
    ASSERT_FALSE(main_visible());
    // Everything the X server has to say about the window so far is here once this returns.
    gdk_display_sync(gtk_widget_get_display(main_window()));
    // The sync brings every pending X event in, and draining them processes any late map before
    // visibility is checked.
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
    EXPECT_FALSE(main_visible());
}

// Desktops whose tray host is not on the bus get the notification-area icon: the same look, the
// same menu, and the same rule that only a left click's release shows the main window.
TEST_F(TrayTest, TheNotificationAreaIconShowsTheLookAndFollowsTheSameRules)
{
    TrayLook look;
    look.picture = RgbaImage { 2, 1, { 10, 20, 30, 40, 50, 60, 70, 80 } };
    // Lives on with the process, as the tray's own does.
    auto* fallback = new TrayStatusIcon(*s_app, look);
    EXPECT_EQ(fallback->icon(), nullptr) << "made only when first shown";
    fallback->show(true);
    GtkStatusIcon* icon = fallback->icon();
    ASSERT_NE(icon, nullptr);

    // GtkStatusIcon is deprecated in GTK 3, and these macros silence the warnings for the calls
    // between them.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto tooltip = [&] {
        gchar* text = gtk_status_icon_get_tooltip_text(icon);
        std::string shown = text ? text : "(none)";
        g_free(text);
        return shown;
    };
    // With no tooltip set in the look, "Dorv" is shown.
    EXPECT_EQ(tooltip(), "Dorv");
    GdkPixbuf* pixbuf = gtk_status_icon_get_pixbuf(icon);
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 2);
    look.tooltip = "Dorv: 3 min in the bank";
    // tooltip_changed takes no text: the icon shows what look.tooltip now holds.
    fallback->tooltip_changed();
    EXPECT_EQ(tooltip(), "Dorv: 3 min in the bank");

    struct Pointer {
        GdkEventType type;
        guint button;
    };
    // Builds a button event and emits the icon's signal directly, as a notification area would
    // deliver it. A release type picks the release signal and any other type the press signal, and
    // the handled result is not checked.
    auto press = [&](Pointer pointer) {
        GdkEvent* event = gdk_event_new(pointer.type);
        event->button.button = pointer.button;
        gboolean handled = FALSE;
        g_signal_emit_by_name(icon, pointer.type == GDK_BUTTON_RELEASE ? "button-release-event" : "button-press-event",
            &event->button, &handled);
        gdk_event_free(event);
        pump_main(std::chrono::milliseconds(1));
    };
    // The right button's release opens the menu, which needs a notification area to open from.
    for (Pointer const pointer : { Pointer { GDK_BUTTON_PRESS, 1 }, Pointer { GDK_2BUTTON_PRESS, 1 },
             Pointer { GDK_BUTTON_PRESS, 3 }, Pointer { GDK_BUTTON_PRESS, 2 }, Pointer { GDK_BUTTON_RELEASE, 2 } }) {
        press(pointer);
        EXPECT_FALSE(main_visible()) << "event " << pointer.type << ", button " << pointer.button;
    }
    press({ GDK_BUTTON_RELEASE, 1 });
    EXPECT_TRUE(main_visible());
    hide_main();

    std::vector<std::string> labels;
    // The menu's items in order, as a list the caller frees.
    GList* items = gtk_container_get_children(GTK_CONTAINER(fallback->menu()));
    for (GList* item = items; item != nullptr; item = item->next)
        labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item->data)));
    EXPECT_EQ(labels, (std::vector<std::string> { "Open Dorv", "Quit (Dorv Guard keeps running)" }));
    ASSERT_NE(items, nullptr);
    // Activating the first item, "Open Dorv", shows the main window at once.
    gtk_menu_item_activate(GTK_MENU_ITEM(items->data));
    g_list_free(items);
    EXPECT_TRUE(main_visible());
    hide_main();

    fallback->show(false);
    // The GtkStatusIcon outlives show(false), so its visibility can still be read.
    EXPECT_FALSE(gtk_status_icon_get_visible(icon));
    G_GNUC_END_IGNORE_DEPRECATIONS
}

TEST_F(TrayTest, ATrayHostThatRestartsGetsTheIconAgain)
{
    // The old watcher saw at least the registration SetUp waited for.
    std::size_t const before = s_watcher->items().size();
    // Deleting the watcher takes it off the bus. The new one plays a tray host that has restarted,
    // and the icon must register with it unprompted.
    delete s_watcher;
    s_watcher = new MockStatusWatcher();
    ASSERT_TRUE(s_watcher->running());
    auto item = s_watcher->wait_for_item(1, std::chrono::seconds(60), [] { pump_main(); });
    ASSERT_TRUE(item);
    // The icon registers again under the same bus name, not as a new item.
    EXPECT_EQ(item->service, m_service);
    EXPECT_GE(before, 1u);
}

}
}
