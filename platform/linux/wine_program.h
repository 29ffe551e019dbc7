#pragma once

// Windows programs run under wine. Such a process runs wine's loader (its exe link names
// `wine64`, `wine64-preloader`, ...), wherever that loader lies (a game launcher brings its
// own copy); the Windows program it runs is in its arguments, as wine was asked to run it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorv::platform::proc {

// Whether a program file is one of wine's loaders, judged by its file name alone.
bool is_wine_loader(std::string_view exe_path);

struct WindowsProgram {
    std::string name; // the program's file name, "game.exe"
    std::string path; // as wine has it: "C:\Games\game.exe", "/home/me/game.exe", "game.exe"
};

// The Windows program a process of wine's loader runs, from the process's arguments
// (/proc/PID/cmdline: each argument ends with a NUL). Wine's loader comes first until wine
// has started, then the program's path alone. Nothing when no program is named (wine asked
// for its version, or arguments it could not have run).
std::optional<WindowsProgram> windows_program(std::string_view cmdline);

// Reads the Windows program of process `pid` through `proc_fd` (an open /proc), from the
// arguments its thread `task` shows (0: the main thread's, which are gone once it has ended);
// nothing when they name none or can't be read.
std::optional<WindowsProgram> read_windows_program(int proc_fd, std::uint32_t pid, std::uint32_t task = 0);

}
