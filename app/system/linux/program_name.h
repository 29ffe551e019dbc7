#pragma once

// Starting a program by name on Linux: never through a shell and never by whatever file of
// that name happens to be on PATH, but only the application entry that the desktop offers for
// the name (see find_desktop_entry), run with the environment the user's programs get (without
// the app's WebKit settings); no entry for the name is a failure with the error "No such file
// or directory". A program started here is reaped by a small thread of its own.

#include "app/system/launch.h"

#include <string>
#include <string_view>

namespace dorv::app {

// The program name of a rule's exe file name: "code.exe" -> "code" (the ending in any letter
// case).
std::string program_name_of(std::string_view exe);

}
