#pragma once

// The window shell's backend on GTK 3 and WebKitGTK (shell_backend.h): one GtkWindow holding
// one WebKitWebView a window, the views sharing one web context (and so one web process while
// any of them has a living page), the app's pages served on its scheme from the embedded
// table. GTK must be initialised before the backend is made.

#include "app/desktop/shell.h"

#include <memory>
#include <string>
#include <string_view>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _PangoLayout PangoLayout;

namespace dorv::app {

std::unique_ptr<ShellBackend> make_gtk_backend(AppContext const& context);

// The GTK window and the web view of a label of a shell made with the backend above; null when
// it has no such window. For code that deals in GTK itself (the desktop tests).
GtkWindow* gtk_window_of(Shell const& shell, std::string_view label);
WebKitWebView* web_view_of(Shell const& shell, std::string_view label);
// The words of the headline the window of the label shows over its page; "" for none.
std::string headline_of(Shell const& shell, std::string_view label);
// That headline laid out as it is drawn now (the caller unrefs it); null for none.
PangoLayout* headline_layout_of(Shell const& shell, std::string_view label);

}
