#include "app/system/linux/webkit_environment.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace dorv::app {

namespace {

constexpr char const* k_list = "DORV_WEBKIT_ONLY";

std::vector<std::string> listed()
{
    std::vector<std::string> names;
    char const* list = std::getenv(k_list);
    std::string_view rest = list != nullptr ? list : "";
    while (!rest.empty()) {
        std::size_t const comma = rest.find(',');
        std::string_view const name = rest.substr(0, comma);
        if (!name.empty())
            names.emplace_back(name);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return names;
}

// Sets the variable unless the user has, and lists it as the app's. Answers whether it set it.
bool set_for_webkit(char const* name, char const* value)
{
    if (std::getenv(name) != nullptr)
        return false;
    char const* const before = std::getenv(k_list);
    std::string const list = before != nullptr && before[0] != '\0' ? std::string(before) + "," + name : std::string(name);
    ::setenv(k_list, list.c_str(), 1);
    ::setenv(name, value, 1);
    return true;
}

}

void quiet_webkit_at_rest(char** argv)
{
    if (set_for_webkit("Malloc", "1")) {
        // By its own path, not /proc/self/exe, so that the process keeps its name.
        std::error_code error;
        std::filesystem::path const self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error)
            ::execv(self.c_str(), argv);
    }
    set_for_webkit("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
}

std::vector<std::string> webkit_only_variables()
{
    std::vector<std::string> names = listed();
    if (std::getenv(k_list) != nullptr)
        names.emplace_back(k_list);
    return names;
}

std::vector<std::string> user_program_environment()
{
    std::vector<std::string> const leave_out = webkit_only_variables();
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view const text = *entry;
        std::string_view const name = text.substr(0, text.find('='));
        if (std::find(leave_out.begin(), leave_out.end(), name) == leave_out.end())
            out.emplace_back(text);
    }
    return out;
}

}
