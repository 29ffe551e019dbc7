/*
 * Looks at an X server from outside a program: it lists the root window's direct children, matches
 * them by their _NET_WM_PID and title properties, checks whether they are mapped and focused,
 * sends the close message, and resizes the screen through RandR. X11Session owns one display
 * connection, opened in its constructor. Every query gives an empty or false result when that
 * connection failed. set_screen_size keeps the CRTC's first mode and the screen's first size
 * across calls, so a later call can restore them. ExtraDisplay forks a shell script that starts a
 * second server, reads the display name it reports over a pipe, and kills the script's whole
 * process group when destroyed.
 */
#include "tests/support/desktop/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dorv::test {

namespace {

// Reads the first 32-bit item of _NET_WM_PID. For format 32, Xlib hands the items back as longs,
// hence the unsigned long read. The result is empty when the property is missing, has another type
// or format, or the window no longer exists.
std::optional<pid_t> pid_of(Display* display, Window window)
{
    Atom const property = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<pid_t> pid;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success
        && data != nullptr && count == 1 && format == 32)
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    // The buffer is freed whether or not a pid was taken from it.
    if (data != nullptr)
        XFree(data);
    return pid;
}

// Prefers the UTF-8 _NET_WM_NAME, read up to 1024 32-bit units (4096 bytes). With format 8 the
// count is a byte count, so the title keeps its exact length. It falls back to WM_NAME through
// XFetchName whenever that read gave nothing, including when _NET_WM_NAME is set but empty.
std::string title_of(Display* display, Window window)
{
    Atom const net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom const utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success
        && data != nullptr)
        title.assign(reinterpret_cast<char*>(data), count);
    if (data != nullptr)
        XFree(data);
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name != nullptr) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

}

X11Session::X11Session()
    : X11Session(std::string())
{
}

// An empty name passes nullptr, so XOpenDisplay uses $DISPLAY. m_display stays null when the
// server cannot be reached, and open() reports that. XSetErrorHandler replaces the error handler
// for the whole process, not only for this connection.
X11Session::X11Session(std::string const& display)
    : m_display(XOpenDisplay(display.empty() ? nullptr : display.c_str()))
{
    // The program under test creates and destroys windows while we look: a window gone between
    // listing and asking is not an error worth ending the test for.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

X11Session::~X11Session()
{
    if (m_display != nullptr)
        XCloseDisplay(m_display);
}

// Only the root's direct children are compared, not their descendants, and both pid and title must
// match exactly. Each child costs two property requests. The result is empty when there is no
// connection or the tree query fails.
std::vector<unsigned long> X11Session::windows_of(pid_t pid, std::string const& title)
{
    std::vector<unsigned long> found;
    if (m_display == nullptr)
        return found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        if (pid_of(m_display, children[i]) == pid && title_of(m_display, children[i]) == title)
            found.push_back(children[i]);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// Also false when the window is gone, since XGetWindowAttributes then fails and the handler
// swallows the error. IsViewable needs every ancestor to be mapped as well, not just the window.
bool X11Session::viewable(unsigned long window)
{
    XWindowAttributes attributes {};
    return m_display != nullptr && XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
}

// True as soon as any one matching window is viewable.
bool X11Session::shows(pid_t pid, std::string const& title)
{
    for (unsigned long window : windows_of(pid, title)) {
        if (viewable(window))
            return true;
    }
    return false;
}

// Walks from the focused window up through its parents and returns true at the first one equal to
// `window`. It stops with false at None (0) or PointerRoot, when a tree query fails, or after
// checking a direct child of the root without a match, so the root itself is never compared.
bool X11Session::has_focus(unsigned long window)
{
    if (m_display == nullptr)
        return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    // The focus may sit on a child of the top-level window; walk up to the root.
    while (focus != 0 && focus != PointerRoot) {
        if (focus == window)
            return true;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, focus, &root, &parent, &children, &count))
            return false;
        if (children != nullptr)
            XFree(children);
        if (parent == root)
            return false;
        focus = parent;
    }
    return false;
}

// Builds the WM_PROTOCOLS client message by hand: data.l[0] names the protocol and data.l[1]
// carries the timestamp. With an empty event mask, XSendEvent delivers the event to the client
// that created the window. XFlush pushes it out because nothing here waits for a reply.
void X11Session::request_close(unsigned long window)
{
    if (m_display == nullptr)
        return;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XFlush(m_display);
}

// The first call records the first CRTC's mode and the screen's pixel size before anything
// changes. The CRTC is switched off first because RandR will not shrink the screen below a lit
// CRTC. It is lit again with the first mode only for the first size. For example, if the first
// size is 1024x768, a call with (800, 600) leaves the CRTC off, and a later call with (1024, 768)
// restores it.
bool X11Session::set_screen_size(int width, int height)
{
    if (m_display == nullptr)
        return false;
    Window const root = DefaultRootWindow(m_display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(m_display, root);
    // Having no CRTC or no output counts as a refusal.
    if (resources == nullptr || resources->ncrtc < 1 || resources->noutput < 1) {
        if (resources != nullptr)
            XRRFreeScreenResources(resources);
        return false;
    }
    RRCrtc const crtc = resources->crtcs[0];
    RROutput output = resources->outputs[0];
    if (m_first_mode == 0) {
        XRRCrtcInfo* info = XRRGetCrtcInfo(m_display, resources, crtc);
        m_first_mode = info != nullptr ? info->mode : 0;
        if (info != nullptr)
            XRRFreeCrtcInfo(info);
        m_first_width = DisplayWidth(m_display, DefaultScreen(m_display));
        m_first_height = DisplayHeight(m_display, DefaultScreen(m_display));
    }
    bool const first_size = width == m_first_width && height == m_first_height && m_first_mode != 0;
    // Millimetres at 96 dots an inch.
    auto const mm = [](int pixels) { return pixels * 254 / 960; };
    Status const off = XRRSetCrtcConfig(m_display, resources, crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    // The physical size follows from mm: 1920 pixels become 1920 * 254 / 960 = 508 mm.
    XRRSetScreenSize(m_display, root, width, height, mm(width), mm(height));
    Status const on = first_size
        ? XRRSetCrtcConfig(m_display, resources, crtc, CurrentTime, 0, 0, m_first_mode, RR_Rotate_0, &output, 1)
        : RRSetConfigSuccess;
    // XSync waits until the server has processed the requests, so the new size is in effect before
    // the caller looks.
    XSync(m_display, False);
    XRRFreeScreenResources(resources);
    return off == RRSetConfigSuccess && on == RRSetConfigSuccess;
}

// In the child, fd 3 is the pipe's write end. The command handed to the script as arguments writes
// $DISPLAY there, closes it, then sleeps, so the script stays up until its group is killed.
ExtraDisplay::ExtraDisplay()
{
    int report[2];
    // Without a pipe nothing is started: m_group stays -1 and name() stays empty.
    if (::pipe(report) != 0)
        return;
    std::string const script = std::string(DORV_SOURCE_DIR) + "/tests/pages/with-xvfb.sh";
    m_group = ::fork();
    if (m_group == 0) {
        // A process group of its own, so that the server and its script end together.
        ::setpgid(0, 0);
        ::close(report[0]);
        ::dup2(report[1], 3);
        // _exit(127) runs only if exec fails. The child's descriptors then close, and the parent's
        // read sees end of file.
        execl("/bin/sh", "sh", script.c_str(), "sh", "-c", "echo \"$DISPLAY\" >&3; exec 3>&-; exec sleep 100000",
            static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(report[1]);
    // Both parent and child call setpgid, so the group exists before either goes on, whichever
    // runs first.
    if (m_group > 0)
        ::setpgid(m_group, m_group);
    std::string line;
    pollfd wait { report[0], POLLIN, 0 };
    char c = 0;
    // Reads one byte at a time up to the newline, waiting up to 60 seconds for each byte. A
    // timeout, an error or end of file cuts the line short; after a failed fork the read ends here
    // at once.
    while (::poll(&wait, 1, 60000) == 1 && ::read(report[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(report[0]);
    // Anything not starting with ':' counts as a failed start and leaves name() empty.
    if (line.starts_with(":"))
        m_name = line;
}

// A negative id makes kill signal the whole group created in the constructor. waitpid reaps only
// the forked shell, whose pid is the group id.
ExtraDisplay::~ExtraDisplay()
{
    if (m_group <= 0)
        return;
    // The script's clean-up stops the server and gives its display number back.
    ::kill(-m_group, SIGTERM);
    ::waitpid(m_group, nullptr, 0);
}

}
