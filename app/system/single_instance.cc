#include "app/system/single_instance.h"

#include <iterator>

namespace dorv::app {

namespace {

// The first field of every handover, so that a stray writer is never taken for a second start.
constexpr std::string_view k_magic = "dorv-second-start/1";

}

std::string encode_second_start(SecondStart const& start)
{
    std::string bytes(k_magic);
    bytes += '\0';
    bytes += start.working_folder;
    bytes += '\0';
    for (auto const& argument : start.arguments) {
        bytes += argument;
        bytes += '\0';
    }
    return bytes;
}

bool decode_second_start(std::string_view bytes, SecondStart& out)
{
    // Fields end with a NUL, which no argument or path can hold.
    std::vector<std::string> fields;
    while (!bytes.empty()) {
        std::size_t const end = bytes.find('\0');
        if (end == std::string_view::npos)
            return false;
        fields.emplace_back(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    if (fields.size() < 2 || fields[0] != k_magic)
        return false;
    out.working_folder = std::move(fields[1]);
    out.arguments.assign(std::make_move_iterator(fields.begin() + 2), std::make_move_iterator(fields.end()));
    return true;
}

}
