#include "app/system/linux/webkit_environment.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <string>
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

// A block of at least this size gets pages of its own; free space past this at a heap's top
// goes back. Fixed values: the allocator no longer raises them after a large block.
constexpr int k_own_pages_from = 256 * 1024;
constexpr int k_keep_at_top = 1024 * 1024;

}

void return_freed_memory_promptly()
{
    mallopt(M_MMAP_THRESHOLD, k_own_pages_from);
    mallopt(M_TRIM_THRESHOLD, k_keep_at_top);
    // Small blocks freed are merged with their neighbours at once, rather than kept apart for
    // reuse, where they would hold a heap's top in place.
    mallopt(M_MXFAST, 0);
}

bool set_webkit_environment()
{
    // The web processes' allocator, as this process's below: they hold what the pages are
    // sent, a copy of every answer of the guard.
    std::string const own_pages_from = std::to_string(k_own_pages_from);
    std::string const keep_at_top = std::to_string(k_keep_at_top);
    set_for_webkit("MALLOC_MMAP_THRESHOLD_", own_pages_from.c_str());
    set_for_webkit("MALLOC_TRIM_THRESHOLD_", keep_at_top.c_str());
    // Also when this process started without them (the user had set Malloc), unless the user's
    // own setting stands.
    std::vector<std::string> const ours = listed();
    if (std::find(ours.begin(), ours.end(), "MALLOC_MMAP_THRESHOLD_") != ours.end())
        return_freed_memory_promptly();
    bool const allocator_set = set_for_webkit("Malloc", "1");
    set_for_webkit("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
    return allocator_set;
}

void start_again(char** argv)
{
    // By its own path, not /proc/self/exe, so that the process keeps its name.
    std::error_code error;
    std::filesystem::path const self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        ::execv(self.c_str(), argv);
}

void quiet_webkit_at_rest(char** argv)
{
    if (set_webkit_environment())
        start_again(argv);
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
