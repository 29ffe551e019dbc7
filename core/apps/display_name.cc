#include "core/apps/display_name.h"

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace dorv {

std::string exe_display_name(std::string_view name)
{
    std::string_view stem = name;
    if (name.ends_with(".exe") || name.ends_with(".EXE"))
        stem = name.substr(0, name.size() - 4);
    if (stem.empty())
        return {};
    // A first byte that starts no character is kept as it is (names reach here already
    // converted to valid UTF-8, so this is defensive).
    std::size_t const first = decode_utf8_at(stem, 0).length;
    std::string out = to_upper_full(stem.substr(0, first));
    out.append(stem.substr(first));
    return out;
}

}
