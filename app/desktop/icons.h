#pragma once

// Program icons for the pages: the icon the desktop shows for a program file, as a PNG in a
// "data:image/png;base64," address that an image element takes as it is.
//
// Where the icon comes from, first that gives a picture:
//  1. an installed application entry (.desktop file in the XDG data folders) whose Exec runs
//     this very file (the same file after links and PATH look-up): its Icon;
//  2. an icon of the icon theme named after the file (its name without a ".exe" ending);
//  3. the icon of the file's type as GIO reports it (the generic executable icon for a
//     program, a folder icon for a folder);
//  4. the generic executable icon.
// A path that names nothing in the file system has no icon. The picture is 32 x 32 pixels from
// the desktop's icon theme. GTK is not thread-safe: the theme is asked on the GTK thread, and
// only the reading of GIO's entries and the decoding of picture files run on the caller's.

#include "app/desktop/shell.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dorv::app {

// The side of every program icon, in pixels.
inline constexpr int k_program_icon_size = 32;

// Runs `work` on the GTK thread and returns after it ran.
using GtkThread = std::function<void(std::function<void()> const& work)>;

// The app's GTK thread: its main thread, through the event loop (or at once when called there).
GtkThread gtk_thread_of(AppHandle const& app);

// The icon of the program file at `path` as an image address, or none. The first answer for a
// path (compared byte for byte), success or none, is the answer for the rest of the process.
// Blocks while another call extracts, and while `gtk_thread` runs the theme look-ups: a caller
// off the GTK thread needs its event loop running. Any thread; the GTK thread never waits here
// for the cache lock, since only workers ask for icons.
std::optional<std::string> file_icon_data_url(std::string const& path, GtkThread const& gtk_thread);

// The same without the cache; the caller must hold no lock that the cache takes. For tests.
std::optional<std::string> extract_icon_data_url(std::string const& path, GtkThread const& gtk_thread);

}
