/*
 * Reads the X server's windows for the activity probe and answers which processes own windows the
 * screen really shows. look_for_visible walks candidates topmost first and drops windows that are
 * unmapped, minimised, too small or without a process. It keeps a process once one probe point of
 * its window lands on that window's top level in screen_stack. Each read through attributes_of,
 * property and parent_of first selects events on that window, so a later change reaches the probe,
 * and changes_a_look filters those events. All methods share only the display, root, atoms and
 * XRes flag held in the struct.
 */
#include "app/system/linux/x_windows.h"

#include "app/system/probe_points.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <optional>

namespace dorv::app {

void XWindows::watch(Window window) const
{
    // The root is left out, and None and PointerRoot name no real window, so no events are
    // selected on them here.
    if (window != root && window != None && window != PointerRoot)
        XSelectInput(display, window, k_window_events);
}

bool XWindows::changes_a_look(XEvent const& event) const
{
    // Any event that is not a property change counts, since structure, visibility and focus events
    // can all change what is seen.
    if (event.type != PropertyNotify)
        return true;
    Atom const name = event.xproperty.atom;
    return name == active_window || name == client_list_stacking || name == wm_pid || name == wm_state
        || name == net_wm_state;
}

Status XWindows::attributes_of(Window window, XWindowAttributes& attributes) const
{
    watch(window);
    return XGetWindowAttributes(display, window, &attributes);
}

std::vector<unsigned long> XWindows::property(Window window, Atom name, Atom type, long max_items, bool* present) const
{
    Atom actual_type = 0;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    watch(window);
    // max_items counts 32-bit units; asking for `type` means a property of another type comes back
    // with its actual type but no items.
    bool const read = XGetWindowProperty(display, window, name, 0, max_items, False, type, &actual_type,
                          &actual_format, &count, &remaining, &data)
        == Success;
    // Items are copied only for the asked type in format 32, so a property of another type or
    // format leaves `out` empty.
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

std::uint32_t XWindows::pid_of(Window window) const
{
    // A zero or a value above 32 bits counts as no answer and falls through to the next source.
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
        // The XRes query asks for the process of the client that created this window id; the first
        // positive pid among the returned values wins.
        if (XResQueryClientIds(display, 1, &spec, &count, &values) == Success) {
            for (long i = 0; i < count && found == 0; ++i) {
                pid_t const pid = XResGetClientPid(&values[i]);
                if (pid > 0)
                    found = static_cast<std::uint32_t>(pid);
            }
            // Values are destroyed only after a successful query.
            XResClientIdsDestroy(count, values);
        }
        if (found != 0)
            return found;
    }
    // Last source: climb the ancestors below the root, so a frame or container that carries the
    // property answers for the window inside it; a parent_of of 0 ends the climb.
    for (Window up = parent_of(window); up != 0 && up != root; up = parent_of(up)) {
        if (auto pid = property(up, wm_pid, XA_CARDINAL, 1); !pid.empty() && pid[0] != 0 && pid[0] <= 0xFFFFFFFFul)
            return static_cast<std::uint32_t>(pid[0]);
    }
    return 0;
}

Window XWindows::parent_of(Window window) const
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

Window XWindows::top_level_of(Window window) const
{
    Window current = window;
    // The climb stops after 64 levels and answers 0, as it does when a window on the way is gone
    // and parent_of gives 0.
    for (int depth = 0; depth < 64; ++depth) {
        Window const parent = parent_of(current);
        if (parent == 0)
            return 0;
        // The window whose parent is the root is the top level; a root child passed in is its own
        // top level.
        if (parent == root)
            return current;
        current = parent;
    }
    return 0;
}

std::vector<WindowBox> XWindows::screen_stack() const
{
    std::vector<WindowBox> stack;
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root_return, &parent, &children, &count) == 0)
        return stack;
    // XQueryTree lists children bottommost first, so walking from the end puts the topmost box
    // first, which is the order top_level_at relies on.
    for (unsigned int i = count; i-- > 0;) {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0)
            continue;
        // Unviewable and InputOnly windows draw nothing, so they can't hide what lies under them.
        if (attributes.map_state != IsViewable || attributes.c_class != InputOutput)
            continue;
        // x and y are the outer corner of the border while width and height exclude it, so both
        // borders are added: 300 wide with border 2 gives 304.
        int const border = 2 * attributes.border_width;
        stack.push_back({ children[i], attributes.x, attributes.y, attributes.width + border, attributes.height + border });
    }
    if (children != nullptr)
        XFree(children);
    return stack;
}

std::vector<Window> XWindows::candidates() const
{
    std::vector<Window> out;
    bool listing = false;
    // Up to 65536 windows; `listing` is true as soon as the root has the property at all, even
    // when it is empty or of another type, and then the root's children are not asked.
    std::vector<unsigned long> const listed = property(root, client_list_stacking, XA_WINDOW, 65536, &listing);
    if (listing) {
        // The stacking list runs bottom to top, so reading it backwards gives topmost first.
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

bool XWindows::minimised(Window window) const
{
    // The wm_state property has type wm_state itself; its first item is the state, and IconicState
    // means iconified.
    std::vector<unsigned long> const state = property(window, wm_state, wm_state, 2);
    if (!state.empty() && state[0] == IconicState)
        return true;
    // Otherwise net_wm_state_hidden among up to 64 net_wm_state atoms also counts as minimised.
    for (unsigned long const atom : property(window, net_wm_state, XA_ATOM, 64)) {
        if (atom == net_wm_state_hidden)
            return true;
    }
    return false;
}

std::vector<std::uint32_t> XWindows::look_for_visible() const
{
    std::vector<std::uint32_t> pids;
    // Read only once a window passes the tests below: with nothing on the screen, a look
    // asks the X server nothing more.
    std::optional<std::vector<WindowBox>> stack;
    // Boxes are scanned topmost first, so the first box that holds the point is the window
    // actually on top there; 0 when none does.
    auto top_level_at = [&](PhysicalPoint point) -> Window {
        if (!stack)
            stack = screen_stack();
        for (WindowBox const& box : *stack) {
            // Right and bottom edges are summed in 64 bits so left + width can't overflow; a box
            // at left 100, width 200 holds x from 100 to 299.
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
        // XTranslateCoordinates gives the window's inner origin in root coordinates and returns 0
        // when the two are on different screens; such windows are skipped.
        if (XTranslateCoordinates(display, window, root, 0, 0, &left, &top, &child) == 0)
            continue;
        // The outer box, as the screen sees it.
        ScreenRect const rect { left - attributes.border_width, top - attributes.border_width,
            attributes.width + 2 * attributes.border_width, attributes.height + 2 * attributes.border_width };
        // With border 1, an origin at 101,51 and a size of 300 x 200, the rect is at 100,50 and
        // 302 x 202; one under k_min_seen_size in either direction is passed over.
        if (rect.width < k_min_seen_size || rect.height < k_min_seen_size)
            continue;
        std::uint32_t const pid = pid_of(window);
        // Each process is tested once; later windows of a listed process are skipped, so the list
        // stays topmost first without duplicates.
        if (pid == 0 || std::find(pids.begin(), pids.end(), pid) != pids.end())
            continue;
        // Its ancestors are watched on the way up, so a move of any of them (which moves
        // the window on the screen) comes as an event.
        Window const top_level = top_level_of(window);
        if (top_level == 0)
            continue;
        for (PhysicalPoint const point : probe_points(rect)) {
            // screen_stack holds root children and top_level_of returns one, so equality means the
            // window's own top level is on top at that point; one hit is enough.
            if (top_level_at(point) == top_level) {
                pids.push_back(pid);
                break;
            }
        }
    }
    return pids;
}

}
