#pragma once

// X errors on the activity probe's own display connections. Windows come and go while the probe
// looks at them, so errors there are normal and swallowed; errors on any other connection
// (GTK's) go to the handler that was there before. Xlib has one handler for the whole process,
// hence a registry of the probe's connections. Any thread.

typedef struct _XDisplay Display;

namespace dorv::app {

// The connection's errors are swallowed from now on, until it is let go (before it is closed).
void swallow_x_errors_of(Display* display);
void let_go_x_errors_of(Display* display);

// Puts the probe's handler back in front; called before every look, as another library may
// have set its own since.
void claim_x_error_handler();

}
