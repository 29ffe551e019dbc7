/*
 * Looks up one environment variable by name, giving nothing when it is unset, and names the fixed
 * data folder.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace dorv::platform {

std::optional<std::string> environment_variable(std::string_view name)
{
    if (char const* value = std::getenv(std::string(name).c_str()))
        return std::string(value);
    return std::nullopt;
}

std::filesystem::path default_data_dir() { return "/var/lib/dorv"; }

}
