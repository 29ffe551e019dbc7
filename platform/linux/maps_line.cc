/*
 * Takes apart lines of /proc/PID/maps. next_field peels space-separated fields off the front of a
 * line view. parse_maps_line reads the five fixed fields as numbers in their own bases and keeps
 * what follows as the path, without its deleted marker. Its perms and path are views into the
 * caller's line, so that line must outlive the MapsLine.
 */
#include "platform/linux/maps_line.h"

#include "platform/linux/proc_files.h"

#include <sys/sysmacros.h>

namespace dorv::platform::proc {

namespace {

constexpr std::string_view k_deleted_suffix = " (deleted)";

// The next field of a line, after the spaces before it.
std::string_view next_field(std::string_view& line)
{
    // Runs of spaces before a field are skipped; an empty or all-space rest gives an empty field,
    // which the parse then rejects.
    std::size_t const start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    std::size_t const end = line.find(' ');
    std::string_view const field = line.substr(0, end);
    // With no space after it, the field ran to the end, so the whole rest is consumed rather than
    // npos being used as a length.
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

std::string_view without_deleted(std::string_view path)
{
    // The strict size test keeps a path that is only " (deleted)" as it stands rather than
    // emptying it.
    if (path.size() > k_deleted_suffix.size() && path.ends_with(k_deleted_suffix))
        path.remove_suffix(k_deleted_suffix.size());
    return path;
}

}

std::optional<MapsLine> parse_maps_line(std::string_view line)
{
    std::string_view const range = next_field(line);
    std::string_view const perms = next_field(line);
    std::string_view const offset = next_field(line);
    std::string_view const device = next_field(line);
    std::string_view const inode = next_field(line);
    MapsLine parsed;
    auto const dash = range.find('-');
    auto const colon = device.find(':');
    unsigned major_id = 0;
    unsigned minor_id = 0;
    std::uint64_t inode_number = 0;
    // Example: "7f00-7f10 r-xp 0 fd:01 42 /bin/x" gives start 0x7f00, end 0x7f10, device (0xfd, 1)
    // and inode 42 in decimal; a missing dash or colon, perms not four letters long, or a field
    // that is not wholly a number rejects the line.
    if (dash == std::string_view::npos || colon == std::string_view::npos || perms.size() != 4
        || !parse_number(range.substr(0, dash), parsed.start, 16) || !parse_number(range.substr(dash + 1), parsed.end, 16)
        || !parse_number(offset, parsed.offset, 16) || !parse_number(device.substr(0, colon), major_id, 16)
        || !parse_number(device.substr(colon + 1), minor_id, 16) || !parse_number(inode, inode_number, 10))
        return std::nullopt;
    parsed.perms = perms;
    parsed.device = makedev(major_id, minor_id);
    parsed.inode = static_cast<ino_t>(inode_number);
    // The path is padded with spaces to line up; an anonymous mapping has none, so path stays
    // empty.
    std::size_t const start = line.find_first_not_of(' ');
    if (start != std::string_view::npos)
        parsed.path = without_deleted(line.substr(start));
    return parsed;
}

std::string_view maps_file_name(std::string_view path)
{
    auto const slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Shortens the string in place, removing only a trailing marker.
void strip_deleted(std::string& path) { path.resize(without_deleted(path).size()); }

}
