#pragma once

#include <string_view>

namespace dorv::app {

// The app's pages live on their own scheme, the only one the shell's windows show; everything
// else is another origin.
inline constexpr std::string_view k_app_scheme = "dorv";
inline constexpr std::string_view k_app_host = "app";
inline constexpr std::string_view k_app_origin = "dorv://app";

}
