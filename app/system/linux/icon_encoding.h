#pragma once

// Program icons on Linux: where the picture comes from, first that gives one:
//  1. an installed application entry (.desktop file in the XDG data folders) whose Exec runs
//     this very file (the same file after links and PATH look-up): its Icon;
//  2. an icon of the icon theme named after the file (its name without a ".exe" ending);
//  3. the icon of the file's type as GIO reports it (the generic executable icon for a
//     program, a folder icon for a folder);
//  4. the generic executable icon.
// A path that names nothing in the file system has no icon. The picture is 32 x 32 pixels from
// the desktop's icon theme. GTK is not thread-safe: the theme is asked on the main thread
// through the runner, and only the reading of GIO's entries and the decoding of picture files
// run on the caller's.

#include "app/system/program_icons.h"

namespace dorv::app {

// The side of every program icon, in pixels.
inline constexpr int k_program_icon_size = 32;

}
