#pragma once

// What the X server shows, seen from outside the program under test: its top-level windows by
// process and title, whether they are on screen, who has the focus, and the close request a
// window manager would send.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

typedef struct _XDisplay Display;

namespace dorv::test {

class X11Session {
public:
    X11Session(); // opens $DISPLAY
    explicit X11Session(std::string const& display);
    ~X11Session();
    X11Session(X11Session const&) = delete;
    X11Session& operator=(X11Session const&) = delete;

    bool open() const { return m_display != nullptr; }

    // The top-level windows of process `pid` whose title is `title`.
    std::vector<unsigned long> windows_of(pid_t pid, std::string const& title);
    // True when one of them is mapped and viewable.
    bool shows(pid_t pid, std::string const& title);
    bool viewable(unsigned long window);
    // True when the keyboard focus is on `window` or inside it.
    bool has_focus(unsigned long window);
    // Sends WM_DELETE_WINDOW, as a window manager's close button or Alt+F4 does.
    void request_close(unsigned long window);

    // Changes the screen's size as a new resolution would, through RandR; the next call with
    // the size the screen had at first gives it back its first mode. A virtual frame buffer
    // takes no mode of its own: for any other size its output is switched off, and then the
    // screen as a whole is the one monitor the desktop sees. False when the server refused.
    bool set_screen_size(int width, int height);

private:
    Display* m_display { nullptr };
    // The output's first mode and the screen's first size, once the size was first changed.
    unsigned long m_first_mode { 0 };
    int m_first_width { 0 };
    int m_first_height { 0 };
};

// A second X server beside the test's own, as the screen of another session of the same user:
// started through tests/pages/with-xvfb.sh (which claims a display number free on the whole
// machine), ended with the object.
class ExtraDisplay {
public:
    ExtraDisplay();
    ~ExtraDisplay();
    ExtraDisplay(ExtraDisplay const&) = delete;
    ExtraDisplay& operator=(ExtraDisplay const&) = delete;

    // ":N" once the server takes clients; empty when it did not start.
    std::string const& name() const { return m_name; }

private:
    pid_t m_group { -1 };
    std::string m_name;
};

}
