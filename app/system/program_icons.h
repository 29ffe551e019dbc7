#pragma once
// Program icons for the pages: the icon the system shows for a program file, as a PNG in a
// "data:image/png;base64," address that an image element takes as it is. Linux: from the
// desktop's icon theme; Windows: the shell's icon of the file.

#include <functional>
#include <optional>
#include <string>

namespace dorv::app {

// Runs `work` on the app's main (toolkit) thread and returns after it ran. Backends whose
// system calls are not bound to that thread may ignore it.
using MainThreadRunner = std::function<void(std::function<void()> const& work)>;

// The icon of the program file at `path` as an image address, or none. The first answer for a
// path (compared byte for byte), success or none, is the answer for the rest of the process.
// Blocks while another call extracts. Any thread; a caller off the main thread needs the main
// thread's event loop running.
std::optional<std::string> file_icon_data_url(std::string const& path, MainThreadRunner const& on_main);

// The same without the cache; the caller must hold no lock that the cache takes. For tests.
std::optional<std::string> extract_icon_data_url(std::string const& path, MainThreadRunner const& on_main);

}
