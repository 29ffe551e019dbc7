#pragma once

// Windows programs run under wine. Such a process runs wine's loader (its exe link names
// `wine64`, `wine64-preloader`, ...), wherever that loader lies (a game launcher brings its
// own copy). The Windows program it runs goes by two names that may differ: what its arguments
// name (as wine was asked to run it), and the program image wine loaded as its main program (a
// launcher may give the path apart and only options as the command line, or start it by its
// 8.3 short name). A process runs under both: a rule that matches either closes it.
//
// Wine's main image is told from the other images and views a process maps by what only it
// has, never by where it sits: a process wine started from a Windows program carries in its
// environment the address range wine reserved for its main image before it ran (the variable
// WINEPRELOADRESERVE), and the image wine mapped there is its main program; a process started
// from a Unix command line has no such range, and wine ran the program its arguments name, so
// the image of that name is its main program. What else a process maps (views of other
// programs' files, images loaded as libraries or resources) names nothing once the main image
// is found.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::platform::proc {

// Whether a program file is one of wine's loaders, judged by its file name alone.
bool is_wine_loader(std::string_view exe_path);

// The longest file name Windows has, in UTF-16 units.
inline constexpr std::size_t k_windows_name_units = 255;
// The longest path wine can open a program by on this system: its Unix form (which is at least
// as long in bytes as the Windows path once that is normalised) must fit the system's path
// limit with its NUL. A longer one names nothing wine could have run, and is not kept.
inline constexpr std::size_t k_most_program_path_bytes = 4095;
// What is read of a process's arguments at most: a few of wine's loader paths (Unix paths the
// kernel could run, at most a page each), then the program's argument, which the kernel passes
// no longer than 32 pages.
inline constexpr std::size_t k_most_loader_bytes = 4 * 4096;
inline constexpr std::size_t k_most_arguments_bytes = k_most_loader_bytes + 32 * 4096;

struct WindowsProgram {
    std::string name; // the program's file name, "game.exe"
    std::string path; // as wine has it: "C:\Games\game.exe", "/home/me/game.exe", "game.exe";
                      // the image file's Unix path when an image named it
};

// The Windows program a process of wine's loader was asked to run, from its arguments
// (/proc/PID/cmdline: each argument ends with a NUL). Wine's loader comes first until wine
// has started, then the program's path alone. The path is read as Windows reads it: "." and
// ".." folders resolved, repeated separators as one, and the dots and spaces that end the
// file name dropped ("C:\Games\x\..\game.exe." runs C:\Games\game.exe); a name without an
// extension is an `.exe`. Nothing when no program is named (wine asked for its version, an
// argument cut short, a folder, a file name longer than Windows allows or a path longer than
// wine could open).
std::optional<WindowsProgram> windows_program(std::string_view cmdline);

// Reads a process's arguments as far as the program's argument reaches, at most `most` bytes
// (k_most_arguments_bytes at most). `read_some` reads the next bytes into a buffer of the size
// given and says how many (0 at the end, less than 0 on an error). The pieces asked for grow
// with what was read, so looking over all read after each piece costs twice the arguments at
// most. Nothing when `most` came first while the program's argument was still being read: it
// is to be read whole, as far as k_most_arguments_bytes, when that may cost what it does.
using ReadSome = std::function<long(char* buffer, std::size_t size)>;
std::optional<std::string> read_arguments(ReadSome const& read_some, std::size_t most = k_most_arguments_bytes);

// What is read of a process's arguments when it is first read: enough for any path wine could
// open a program by after its loader's paths; longer ones are read later, as a search is.
inline constexpr std::size_t k_arguments_read_at_once = 2 * 4096 + k_most_program_path_bytes + 1;

// The start of the range wine reserved for a process's main image when it started it, from the
// process's environment (/proc/PID/environ: each entry ends with a NUL), read in pieces.
class ReservedImage {
public:
    void take(std::string_view piece);
    std::optional<std::uint64_t> base() const { return m_base; }
    bool found() const { return m_found; }

private:
    std::string m_entry; // the start of the entry being read (as much as the name needs)
    bool m_skipping { false };
    bool m_found { false };
    std::optional<std::uint64_t> m_base;
};

// Whether a name that a process's arguments give names the program file `file_name`: the
// same name in any letter case, or the 8.3 short name wine reads as that file's ("GAME~QD1.EXE"
// for "Game Tool.exe").
bool names_file(std::string_view named, std::string_view file_name);

// The names a process of wine's loader runs under.
struct WineNames {
    WindowsProgram main;             // what wine loaded as its main program, or else what the
                                     // arguments name, or else an image it maps
    std::vector<std::string> others; // the other names it credibly runs under
    bool settled { false };          // its main image is found: nothing mapped later changes it
};

// The most images a process is kept under while its main image is not found (beside what its
// arguments name): those its arguments' short name may name, or else the `.exe` files it maps
// as images.
inline constexpr std::size_t k_most_unsettled_names = 16;

// The search of a process's maps (/proc/PID/maps, one whole line at a time, by rising address)
// for its main image, given what its arguments name and where wine reserved its image.
//
// Settled: the image wine put at the start of the reserved range; without one (a start from a
// Unix command line), the image of the very file the arguments name. Otherwise the process runs
// under what its arguments name and every image that may be its main one: those its arguments'
// short name names, or failing those every `.exe` it maps as an image. Images that begin a file
// (its header, mapped privately from the first byte) are images; views that begin further in, or
// that share the file, are not.
class ImageSearch {
public:
    ImageSearch(std::optional<WindowsProgram> named, std::optional<std::uint64_t> reserved);

    // Takes the next line; false once the answer is found and the rest need not be read.
    bool take(std::string_view line);
    // What the lines taken say; nothing when nothing names the process.
    std::optional<WineNames> names() const;

private:
    std::optional<WindowsProgram> m_named;
    std::optional<std::uint64_t> m_reserved;
    bool m_past_reserved { false };
    std::optional<std::string> m_at_reserved;    // the path of the image wine put at its range
    std::optional<std::string> m_named_image;    // the path of the image the arguments name
    std::vector<std::string> m_short_named;      // paths of images their short name may name
    std::vector<std::string> m_other_images;     // paths of the other `.exe` images
};

// The names a process of wine's loader runs under, from the whole text of its maps.
std::optional<WineNames> wine_names(std::string_view maps, std::optional<WindowsProgram> const& named,
    std::optional<std::uint64_t> reserved);

}
