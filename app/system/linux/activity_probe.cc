// The activity probe on X11, through a display connection of the probe's own:
//  - the foreground program is the process of the window manager's active window, or of the
//    input focus on a desktop without a window manager;
//  - a window is visible when it is shown, not minimised, at least 40 x 40 pixels, and the
//    screen shows it (not another window above it) at one of its 25 probe points;
//  - the idle time is the screen saver extension's.
// The first two are worked out afresh only when the X server has told the probe of a change
// that may alter them: the probe listens on every window whose state it read (and on the
// root) and keeps its last answers until such an event comes. At rest a look is one question
// to the X server instead of a walk over the windows.

#include "app/system/activity_probe.h"

#include "app/system/linux/probe_x_errors.h"
#include "app/system/probe_points.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace dorv::app {

namespace {

// What the probe hears of the windows it reads: their moves, sizes, stacking, mapping,
// reparenting and end (structure), their properties, and their becoming viewable when an
// ancestor is mapped (visibility). On the root: the same of its children, and its properties.
constexpr long k_window_events = StructureNotifyMask | PropertyChangeMask | VisibilityChangeMask;
constexpr long k_root_events = SubstructureNotifyMask | PropertyChangeMask;

struct WindowBox {
    Window window;
    int left, top, width, height; // outer box, border included
};

}

struct ActivityProbe::Impl {
    Display* display { nullptr };
    Window root { 0 };
    Atom active_window { 0 };
    Atom client_list_stacking { 0 };
    Atom wm_pid { 0 };
    Atom wm_state { 0 };
    Atom net_wm_state { 0 };
    Atom net_wm_state_hidden { 0 };
    bool has_xres { false };
    bool has_screensaver { false };
    XScreenSaverInfo* saver_info { nullptr };

    // The last answers, until an event says the windows they came from changed. The foreground
    // is kept with the input focus it was worked out beside, which is asked every time.
    struct Foreground {
        Window focus { 0 };
        std::optional<std::uint32_t> pid;
    };
    std::optional<Foreground> foreground;
    std::optional<std::vector<std::uint32_t>> visible;
    // The last call was foreground_pid, whose question brought the events in: a look at the
    // visible windows right after it needs no question of its own.
    bool just_asked { false };

    // Hear of the window's changes from now on. Asked before its state is read, so a change
    // after the read comes as an event (the server keeps the order of one connection's requests).
    void watch(Window window) const
    {
        if (window != root && window != 0)
            XSelectInput(display, window, k_window_events);
    }

    // Takes the events in; one that may change an answer lets both go. The caller has just had
    // an answer from the server, so every event sent before it is in.
    void take_events()
    {
        for (int queued = XEventsQueued(display, QueuedAfterReading); queued > 0; queued = XEventsQueued(display, QueuedAlready)) {
            XEvent event {};
            XNextEvent(display, &event);
            if (changes_a_look(event)) {
                foreground.reset();
                visible.reset();
            }
        }
    }

    // Every event but a property the looks never read (titles, user times, icons...).
    bool changes_a_look(XEvent const& event) const
    {
        if (event.type != PropertyNotify)
            return true;
        Atom const name = event.xproperty.atom;
        return name == active_window || name == client_list_stacking || name == wm_pid || name == wm_state
            || name == net_wm_state;
    }

    Status attributes_of(Window window, XWindowAttributes& attributes) const
    {
        watch(window);
        return XGetWindowAttributes(display, window, &attributes);
    }

    // A property of 32-bit items; empty when absent or of another type. `present`, when given,
    // tells whether the window has the property at all (of any type), in the same question.
    std::vector<unsigned long> property(Window window, Atom name, Atom type, long max_items, bool* present = nullptr) const
    {
        Atom actual_type = 0;
        int actual_format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> out;
        watch(window);
        bool const read = XGetWindowProperty(display, window, name, 0, max_items, False, type, &actual_type,
                              &actual_format, &count, &remaining, &data)
            == Success;
        if (read && data != nullptr && actual_type == type && actual_format == 32) {
            // Format-32 items arrive as longs, whatever the size of a long.
            auto const* items = reinterpret_cast<unsigned long const*>(data);
            out.assign(items, items + count);
        }
        if (data != nullptr)
            XFree(data);
        if (present != nullptr)
            *present = read && actual_type != None;
        return out;
    }

    // The process that owns the window: its _NET_WM_PID, else what the X server knows of the
    // client that made it, else the _NET_WM_PID of an ancestor. 0 when none of them tells.
    std::uint32_t pid_of(Window window) const
    {
        if (auto pid = property(window, wm_pid, XA_CARDINAL, 1); !pid.empty() && pid[0] != 0 && pid[0] <= 0xFFFFFFFFul)
            return static_cast<std::uint32_t>(pid[0]);
        // The server answers for the client that an id belongs to even when the window is
        // gone, so the window must still be there.
        XWindowAttributes attributes {};
        if (attributes_of(window, attributes) == 0)
            return 0;
        if (has_xres) {
            XResClientIdSpec spec {};
            spec.client = window;
            spec.mask = XRES_CLIENT_ID_PID_MASK;
            long count = 0;
            XResClientIdValue* values = nullptr;
            std::uint32_t found = 0;
            if (XResQueryClientIds(display, 1, &spec, &count, &values) == Success) {
                for (long i = 0; i < count && found == 0; ++i) {
                    pid_t const pid = XResGetClientPid(&values[i]);
                    if (pid > 0)
                        found = static_cast<std::uint32_t>(pid);
                }
                XResClientIdsDestroy(count, values);
            }
            if (found != 0)
                return found;
        }
        for (Window up = parent_of(window); up != 0 && up != root; up = parent_of(up)) {
            if (auto pid = property(up, wm_pid, XA_CARDINAL, 1); !pid.empty() && pid[0] != 0 && pid[0] <= 0xFFFFFFFFul)
                return static_cast<std::uint32_t>(pid[0]);
        }
        return 0;
    }

    Window parent_of(Window window) const
    {
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        watch(window);
        if (XQueryTree(display, window, &root_return, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            XFree(children);
        return parent;
    }

    // The child of the root that holds the window (the window itself without a window
    // manager, its frame with one); 0 when the window is gone.
    Window top_level_of(Window window) const
    {
        Window current = window;
        for (int depth = 0; depth < 64; ++depth) {
            Window const parent = parent_of(current);
            if (parent == 0)
                return 0;
            if (parent == root)
                return current;
            current = parent;
        }
        return 0;
    }

    // What the screen shows: the children of the root that are mapped and drawn, topmost first.
    std::vector<WindowBox> screen_stack() const
    {
        std::vector<WindowBox> stack;
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, root, &root_return, &parent, &children, &count) == 0)
            return stack;
        for (unsigned int i = count; i-- > 0;) {
            XWindowAttributes attributes {};
            if (XGetWindowAttributes(display, children[i], &attributes) == 0)
                continue;
            if (attributes.map_state != IsViewable || attributes.c_class != InputOutput)
                continue;
            int const border = 2 * attributes.border_width;
            stack.push_back({ children[i], attributes.x, attributes.y, attributes.width + border, attributes.height + border });
        }
        if (children != nullptr)
            XFree(children);
        return stack;
    }

    // The top-level windows to test, topmost first: the window manager's stacking list, or
    // the root's children without one.
    std::vector<Window> candidates() const
    {
        std::vector<Window> out;
        bool listing = false;
        std::vector<unsigned long> const listed = property(root, client_list_stacking, XA_WINDOW, 65536, &listing);
        if (listing) {
            for (auto it = listed.rbegin(); it != listed.rend(); ++it)
                out.push_back(static_cast<Window>(*it));
            return out;
        }
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, root, &root_return, &parent, &children, &count) != 0) {
            for (unsigned int i = count; i-- > 0;)
                out.push_back(children[i]);
        }
        if (children != nullptr)
            XFree(children);
        return out;
    }

    bool minimised(Window window) const
    {
        std::vector<unsigned long> const state = property(window, wm_state, wm_state, 2);
        if (!state.empty() && state[0] == IconicState)
            return true;
        for (unsigned long const atom : property(window, net_wm_state, XA_ATOM, 64)) {
            if (atom == net_wm_state_hidden)
                return true;
        }
        return false;
    }

    // The processes whose windows the screen shows, topmost first, each once.
    std::vector<std::uint32_t> look_for_visible() const
    {
        std::vector<std::uint32_t> pids;
        // Read only once a window passes the tests below: with nothing on the screen, a look
        // asks the X server nothing more.
        std::optional<std::vector<WindowBox>> stack;
        auto top_level_at = [&](PhysicalPoint point) -> Window {
            if (!stack)
                stack = screen_stack();
            for (WindowBox const& box : *stack) {
                if (point.x >= box.left && point.y >= box.top && static_cast<std::int64_t>(point.x) < std::int64_t { box.left } + box.width
                    && static_cast<std::int64_t>(point.y) < std::int64_t { box.top } + box.height)
                    return box.window;
            }
            return 0;
        };

        for (Window const window : candidates()) {
            // Watched even when it is not viewable: it says when it becomes so.
            XWindowAttributes attributes {};
            if (attributes_of(window, attributes) == 0 || attributes.map_state != IsViewable)
                continue;
            if (minimised(window))
                continue;
            int left = 0;
            int top = 0;
            Window child = 0;
            if (XTranslateCoordinates(display, window, root, 0, 0, &left, &top, &child) == 0)
                continue;
            // The outer box, as the screen sees it.
            ScreenRect const rect { left - attributes.border_width, top - attributes.border_width,
                attributes.width + 2 * attributes.border_width, attributes.height + 2 * attributes.border_width };
            if (rect.width < k_min_seen_size || rect.height < k_min_seen_size)
                continue;
            std::uint32_t const pid = pid_of(window);
            if (pid == 0 || std::find(pids.begin(), pids.end(), pid) != pids.end())
                continue;
            // Its ancestors are watched on the way up, so a move of any of them (which moves
            // the window on the screen) comes as an event.
            Window const top_level = top_level_of(window);
            if (top_level == 0)
                continue;
            for (PhysicalPoint const point : probe_points(rect)) {
                if (top_level_at(point) == top_level) {
                    pids.push_back(pid);
                    break;
                }
            }
        }
        return pids;
    }
};

ActivityProbe::ActivityProbe()
    : ActivityProbe(nullptr)
{
}

ActivityProbe::ActivityProbe(char const* display_name)
    : m_impl(std::make_unique<Impl>())
{
    Display* display = XOpenDisplay(display_name);
    if (display == nullptr)
        return;
    swallow_x_errors_of(display);
    claim_x_error_handler();
    Impl& impl = *m_impl;
    impl.display = display;
    impl.root = DefaultRootWindow(display);
    impl.active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    impl.client_list_stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    impl.wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    impl.wm_state = XInternAtom(display, "WM_STATE", False);
    impl.net_wm_state = XInternAtom(display, "_NET_WM_STATE", False);
    impl.net_wm_state_hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    XSelectInput(display, impl.root, k_root_events);
    int event_base = 0;
    int error_base = 0;
    if (XResQueryExtension(display, &event_base, &error_base)) {
        int major = 0;
        int minor = 0;
        // Client ids with process ids came in version 1.2.
        impl.has_xres = XResQueryVersion(display, &major, &minor) != 0 && (major > 1 || (major == 1 && minor >= 2));
    }
    if (XScreenSaverQueryExtension(display, &event_base, &error_base)) {
        impl.saver_info = XScreenSaverAllocInfo();
        impl.has_screensaver = impl.saver_info != nullptr;
    }
}

ActivityProbe::~ActivityProbe()
{
    if (m_impl->saver_info != nullptr)
        XFree(m_impl->saver_info);
    if (Display* display = m_impl->display) {
        XCloseDisplay(display);
        let_go_x_errors_of(display);
    }
}

bool ActivityProbe::connected() const { return m_impl->display != nullptr; }

std::optional<std::uint32_t> ActivityProbe::foreground_pid()
{
    Impl& impl = *m_impl;
    if (impl.display == nullptr)
        return std::nullopt;
    claim_x_error_handler();
    // Asked every time: a desktop without a window manager has no event for a focus that moves
    // between windows the probe does not listen on.
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(impl.display, &focus, &revert);
    impl.take_events();
    impl.just_asked = true;
    if (impl.foreground && impl.foreground->focus == focus)
        return impl.foreground->pid;

    Window window = 0;
    bool told = false;
    std::vector<unsigned long> const active = impl.property(impl.root, impl.active_window, XA_WINDOW, 1, &told);
    if (told) {
        if (!active.empty())
            window = static_cast<Window>(active[0]);
    } else if (focus != None && focus != PointerRoot && focus != impl.root) {
        window = focus;
    }
    std::optional<std::uint32_t> pid;
    if (window != 0) {
        if (std::uint32_t const found = impl.pid_of(window); found != 0)
            pid = found;
    }
    impl.foreground = Impl::Foreground { focus, pid };
    return pid;
}

std::vector<std::uint32_t> ActivityProbe::visible_pids()
{
    Impl& impl = *m_impl;
    if (impl.display == nullptr)
        return {};
    claim_x_error_handler();
    // One question brings in every event the server sent before it.
    if (!std::exchange(impl.just_asked, false))
        XSync(impl.display, False);
    impl.take_events();
    if (!impl.visible)
        impl.visible = impl.look_for_visible();
    return *impl.visible;
}

std::uint32_t ActivityProbe::idle_ms()
{
    Impl& impl = *m_impl;
    impl.just_asked = false;
    if (impl.display == nullptr || !impl.has_screensaver)
        return 0;
    claim_x_error_handler();
    if (XScreenSaverQueryInfo(impl.display, impl.root, impl.saver_info) == 0)
        return 0;
    unsigned long const idle = impl.saver_info->idle;
    return idle > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                            : static_cast<std::uint32_t>(idle);
}

}
