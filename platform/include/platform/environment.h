#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorv::platform {

// The value of an environment variable as UTF-8 text, or none when it is not set (an empty
// value is set). On Windows the wide environment is read, so any letters come through.
std::optional<std::string> environment_variable(std::string_view name);

// The folder the guard keeps its data in when the environment names none: Dorv in the known
// folder for program data (C:\ProgramData) on Windows, /var/lib/dorv elsewhere.
std::filesystem::path default_data_dir();

// Paths to and from UTF-8 text, whatever the system's narrow encoding.
inline std::filesystem::path path_from_utf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_to_utf8(std::filesystem::path const& path)
{
    std::u8string const text = path.u8string();
    return std::string(text.begin(), text.end());
}

}
