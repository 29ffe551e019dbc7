#pragma once

// The tray app's two program files, side by side in one folder: `dorv`, the one the user (and
// the login) starts, which stays small as the app's watcher, and the app's own program, which
// that one runs and starts again after a fault. Only `dorv` is the user's to start; start at
// login names it.

#include <filesystem>
#include <string_view>

namespace dorv::app {

inline constexpr std::string_view k_user_program = "dorv";
inline constexpr std::string_view k_app_program = "dorv-app";

// The program file of the same folder as `program` named `name`.
inline std::filesystem::path program_beside(std::filesystem::path const& program, std::string_view name)
{
    return program.parent_path() / std::filesystem::path(name);
}

}
