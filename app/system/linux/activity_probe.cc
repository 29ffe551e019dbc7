// The activity probe on X11, through a display connection of the probe's own:
//  - the foreground program is the process of the window manager's active window, or of the
//    input focus on a desktop without a window manager;
//  - a window is visible when it is shown, not minimised, at least 40 x 40 pixels, and the
//    screen shows it (not another window above it) at one of its 25 probe points;
//  - the idle time is the screen saver extension's.
// The first two are worked out afresh only when the X server has told the probe of a change
// that may alter them: the probe listens on every window whose state it read, on the focus and
// on the root, and keeps its last answers until such an event comes. At rest the poller's look
// (the three in a row) is one question to the X server, for the idle time, instead of a walk
// over the windows; and once the user has been away a while, not even that: the idle time is
// counted by the clock until an alarm on the server's idle counter rings at the next input, a
// second alarm ringing now and then to confirm the count (idle_watch.h), and a look only reads
// the events that have come.

#include "app/system/activity_probe.h"

#include "app/system/linux/idle_watch.h"
#include "app/system/linux/probe_x_errors.h"
#include "app/system/linux/x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/sync.h>

#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace dorv::app {

struct ActivityProbe::Impl {
    XWindows x;
    bool has_screensaver { false };
    XScreenSaverInfo* saver_info { nullptr };
    // The server's idle counter, the alarm on it that rings at input and the one that confirms
    // the count (with where it was last set to ring; none while silenced); `sync_events` is the
    // extension's first event number.
    XSyncCounter idle_counter { None };
    XSyncAlarm input_alarm { None };
    XSyncAlarm check_alarm { None };
    std::optional<std::uint32_t> check_set;
    int sync_events { 0 };
    IdleWatch idle_watch { false };

    // The last answers, until an event says the windows they came from changed.
    struct Foreground {
        std::optional<std::uint32_t> pid;
    };
    std::optional<Foreground> foreground;
    std::optional<std::vector<std::uint32_t>> visible;

    // The poller's look is the three calls in a row: the question that begins it (the first
    // call's, or a lone visible_pids') reads the idle time, and idle_ms right after the look at
    // the visible windows answers with that reading instead of asking again.
    enum class Step { Other, Foreground, Visible };
    Step step { Step::Other };
    std::uint32_t look_idle { 0 };

    std::uint32_t read_idle() const
    {
        if (!has_screensaver || XScreenSaverQueryInfo(x.display, x.root, saver_info) == 0)
            return 0;
        unsigned long const idle = saver_info->idle;
        return idle > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                : static_cast<std::uint32_t>(idle);
    }

    // The idle time: while the user is away, counted by the clock, with the events that have
    // come read in (a ring among them ends the count); otherwise asked of the server.
    std::uint32_t idle_now()
    {
        if (idle_watch.counting()) {
            take_events();
            if (std::optional<std::uint32_t> const counted = idle_watch.counted(IdleWatch::Clock::now()))
                return *counted;
        }
        std::uint32_t const reading = read_idle();
        take_events();
        after_step(idle_watch.read(reading, IdleWatch::Clock::now()));
        return reading;
    }

    // The alarms as the watch wants them after a step.
    void after_step(IdleWatch::Alarm change)
    {
        set_alarm(change);
        set_check();
    }

    // Sent ahead of the next question, which carries it to the server.
    void set_alarm(IdleWatch::Alarm change)
    {
        if (change == IdleWatch::Alarm::Keep || idle_counter == None)
            return;
        XSyncAlarmAttributes attributes {};
        attributes.events = change == IdleWatch::Alarm::Set ? True : False;
        if (input_alarm != None) {
            XSyncChangeAlarm(x.display, input_alarm, XSyncCAEvents, &attributes);
            return;
        }
        // Rings when the idle time falls to 1 ms or less from above, that is at any input;
        // it stays set after ringing, so it is silenced (its events turned off) instead.
        attributes.trigger.counter = idle_counter;
        attributes.trigger.value_type = XSyncAbsolute;
        XSyncIntToValue(&attributes.trigger.wait_value, 1);
        attributes.trigger.test_type = XSyncNegativeTransition;
        XSyncIntToValue(&attributes.delta, 0);
        input_alarm = XSyncCreateAlarm(x.display,
            XSyncCACounter | XSyncCAValueType | XSyncCAValue | XSyncCATestType | XSyncCADelta | XSyncCAEvents,
            &attributes);
    }

    // Sets the check alarm to ring where the watch wants it next, or silences it. Sent at once:
    // at rest no question follows to carry it to the server.
    void set_check()
    {
        std::optional<std::uint32_t> const wanted = idle_watch.check_at();
        if (wanted == check_set || idle_counter == None)
            return;
        check_set = wanted;
        XSyncAlarmAttributes attributes {};
        attributes.events = wanted ? True : False;
        if (wanted)
            XSyncIntsToValue(&attributes.trigger.wait_value, *wanted, 0);
        if (check_alarm != None) {
            XSyncChangeAlarm(x.display, check_alarm, XSyncCAEvents | (wanted ? XSyncCAValue : 0), &attributes);
        } else if (wanted) {
            // Rings when the idle counter rises to the mark, once; moved on at each ring.
            attributes.trigger.counter = idle_counter;
            attributes.trigger.value_type = XSyncAbsolute;
            attributes.trigger.test_type = XSyncPositiveTransition;
            XSyncIntToValue(&attributes.delta, 0);
            check_alarm = XSyncCreateAlarm(x.display,
                XSyncCACounter | XSyncCAValueType | XSyncCAValue | XSyncCATestType | XSyncCADelta | XSyncCAEvents,
                &attributes);
        }
        XFlush(x.display);
    }

    // The question that begins a look: it brings in every event the server sent before it, and
    // reads the idle time on the way (a bare round trip without the screen saver extension).
    // While the idle time is counted, the look asks nothing: it takes the events that have come.
    void begin_look()
    {
        if (has_screensaver) {
            look_idle = idle_now();
        } else {
            XSync(x.display, False);
            take_events();
        }
    }

    // The input focus, watched: a move away from it comes as an event (to the root for none,
    // the pointer's window and the root itself). Asked again once the watch is set, so a move
    // between the first answer and the watch is not missed; false when it kept moving.
    bool watched_focus(Window& focus) const
    {
        int revert = 0;
        XGetInputFocus(x.display, &focus, &revert);
        for (int tries = 0; tries < 4; ++tries) {
            x.watch(focus);
            Window again = 0;
            XGetInputFocus(x.display, &again, &revert);
            if (again == focus)
                return true;
            focus = again;
        }
        return false;
    }

    // Takes the events in; one that may change an answer lets both go, the input alarm's ringing
    // ends the idle count, and the check alarm's confirms it. After an answer from the server every event sent before it is in;
    // without one, those that have come so far (read without asking).
    void take_events()
    {
        for (int queued = XEventsQueued(x.display, QueuedAfterReading); queued > 0;
             queued = XEventsQueued(x.display, QueuedAlready)) {
            XEvent event {};
            XNextEvent(x.display, &event);
            if (event.type == sync_events + XSyncAlarmNotify) {
                auto const& ring = reinterpret_cast<XSyncAlarmNotifyEvent const&>(event);
                if (input_alarm != None && ring.alarm == input_alarm) {
                    after_step(idle_watch.rang());
                } else if (check_alarm != None && ring.alarm == check_alarm) {
                    std::uint32_t const idle = XSyncValueHigh32(ring.counter_value) != 0
                        ? std::numeric_limits<std::uint32_t>::max()
                        : static_cast<std::uint32_t>(XSyncValueLow32(ring.counter_value));
                    idle_watch.checked(idle, IdleWatch::Clock::now());
                    set_check();
                }
                continue;
            }
            if (x.changes_a_look(event)) {
                foreground.reset();
                visible.reset();
            }
        }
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
    impl.x.display = display;
    impl.x.root = DefaultRootWindow(display);
    impl.x.active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    impl.x.client_list_stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    impl.x.wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    impl.x.wm_state = XInternAtom(display, "WM_STATE", False);
    impl.x.net_wm_state = XInternAtom(display, "_NET_WM_STATE", False);
    impl.x.net_wm_state_hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    XSelectInput(display, impl.x.root, k_root_events);
    int event_base = 0;
    int error_base = 0;
    if (XResQueryExtension(display, &event_base, &error_base)) {
        int major = 0;
        int minor = 0;
        // Client ids with process ids came in version 1.2.
        impl.x.has_xres = XResQueryVersion(display, &major, &minor) != 0 && (major > 1 || (major == 1 && minor >= 2));
    }
    if (XScreenSaverQueryExtension(display, &event_base, &error_base)) {
        impl.saver_info = XScreenSaverAllocInfo();
        impl.has_screensaver = impl.saver_info != nullptr;
    }
    int sync_major = 0;
    int sync_minor = 0;
    if (impl.has_screensaver && XSyncQueryExtension(display, &impl.sync_events, &error_base)
        && XSyncInitialize(display, &sync_major, &sync_minor)) {
        int count = 0;
        if (XSyncSystemCounter* counters = XSyncListSystemCounters(display, &count)) {
            for (int i = 0; i < count; ++i) {
                if (std::strcmp(counters[i].name, "IDLETIME") == 0)
                    impl.idle_counter = counters[i].counter;
            }
            XSyncFreeSystemCounterList(counters);
        }
    }
    impl.idle_watch = IdleWatch(impl.idle_counter != None);
}

ActivityProbe::~ActivityProbe()
{
    if (m_impl->saver_info != nullptr)
        XFree(m_impl->saver_info);
    if (Display* display = m_impl->x.display) {
        XCloseDisplay(display);
        let_go_x_errors_of(display);
    }
}

bool ActivityProbe::connected() const { return m_impl->x.display != nullptr; }

std::optional<std::uint32_t> ActivityProbe::foreground_pid()
{
    Impl& impl = *m_impl;
    impl.step = Impl::Step::Foreground;
    if (impl.x.display == nullptr)
        return std::nullopt;
    claim_x_error_handler();
    impl.begin_look();
    if (impl.foreground)
        return impl.foreground->pid;

    Window window = 0;
    bool told = false;
    bool settled = true;
    std::vector<unsigned long> const active = impl.x.property(impl.x.root, impl.x.active_window, XA_WINDOW, 1, &told);
    if (told) {
        if (!active.empty())
            window = static_cast<Window>(active[0]);
    } else {
        Window focus = 0;
        settled = impl.watched_focus(focus);
        if (focus != None && focus != PointerRoot && focus != impl.x.root)
            window = focus;
    }
    std::optional<std::uint32_t> pid;
    if (window != 0) {
        if (std::uint32_t const found = impl.x.pid_of(window); found != 0)
            pid = found;
    }
    // A focus that would not stay put is asked about afresh next time.
    if (settled)
        impl.foreground = Impl::Foreground { pid };
    return pid;
}

std::vector<std::uint32_t> ActivityProbe::visible_pids()
{
    Impl& impl = *m_impl;
    Impl::Step const before = std::exchange(impl.step, Impl::Step::Visible);
    if (impl.x.display == nullptr)
        return {};
    claim_x_error_handler();
    if (before != Impl::Step::Foreground)
        impl.begin_look();
    else
        impl.take_events();
    if (!impl.visible)
        impl.visible = impl.x.look_for_visible();
    return *impl.visible;
}

std::uint32_t ActivityProbe::idle_ms()
{
    Impl& impl = *m_impl;
    Impl::Step const before = std::exchange(impl.step, Impl::Step::Other);
    if (impl.x.display == nullptr || !impl.has_screensaver)
        return 0;
    if (before == Impl::Step::Visible)
        return impl.look_idle;
    claim_x_error_handler();
    return impl.idle_now();
}

}
