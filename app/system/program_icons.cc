#include "app/system/program_icons.h"

#include "app/imaging/icon_cache.h"

namespace dorv::app {

std::optional<std::string> file_icon_data_url(std::string const& path, MainThreadRunner const& on_main)
{
    // Lives as long as the process; never destroyed, so a worker still inside it at exit is safe.
    static auto* cache = new IconCache();
    return cache->answer(path, [&](std::string const& p) { return extract_icon_data_url(p, on_main); });
}

}
