#pragma once

// Windows programs run under wine. Such a process runs wine's loader (its exe link names
// `wine64`, `wine64-preloader`, ...), wherever that loader lies (a game launcher brings its
// own copy). The Windows program it runs is the program image wine mapped into it, which its
// arguments name as wine was asked to run it, unless the program was started with another
// command line (a launcher that gives the path apart, an 8.3 short name) or rewrote it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorv::platform::proc {

// Whether a program file is one of wine's loaders, judged by its file name alone.
bool is_wine_loader(std::string_view exe_path);

// The longest file name Windows has (in UTF-16 units), and the longest path. Nothing longer
// names a Windows program, so no more of a process's arguments is read or kept.
inline constexpr std::size_t k_windows_name_units = 255;
inline constexpr std::size_t k_windows_path_units = 32767;

struct WindowsProgram {
    std::string name; // the program's file name, "game.exe"
    std::string path; // as wine has it: "C:\Games\game.exe", "/home/me/game.exe", "game.exe";
                      // the image file's Unix path when the image named it
    bool from_image { false }; // the program image wine mapped bears this name
};

// The Windows program a process of wine's loader runs, from the process's arguments
// (/proc/PID/cmdline: each argument ends with a NUL). Wine's loader comes first until wine
// has started, then the program's path alone. The file name is read as Windows reads a path:
// without the dots and spaces that end it. Nothing when no program is named (wine asked for
// its version, arguments it could not have run, a name longer than Windows allows).
std::optional<WindowsProgram> windows_program(std::string_view cmdline);

// The Windows program whose image wine mapped into a process, from the text of its maps
// (/proc/PID/maps, whole lines only), given what its arguments named (or nothing). An image is
// an `.exe` file mapped privately from its start (the header page wine maps every image by); a
// file opened or mapped as data is not one. The arguments' program stands when its image is
// mapped (a program may load another `.exe` as a library); otherwise the program's own image
// is the one at an image base programs are built for, or failing that the lowest. Nothing when
// no image is mapped (wine has not yet loaded the program, or this is no Windows program).
std::optional<WindowsProgram> mapped_program(std::string_view maps, std::optional<WindowsProgram> const& named);

// Reads the Windows program of process `pid` through `proc_fd` (an open /proc), from the
// arguments its thread `task` shows (0: the main thread's, which are gone once it has ended)
// and the images mapped into it; nothing when neither names one or they can't be read. Reads
// no further into the arguments than the program's name, nor more than a Windows path, and a
// bounded start of the maps.
std::optional<WindowsProgram> read_windows_program(int proc_fd, std::uint32_t pid, std::uint32_t task = 0);

}
