/*
 * The SHA-256 digest of a byte string, as 32 raw bytes.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace dorv::platform {

/* Raw digest bytes, not hex text; callers format them themselves. */
std::array<std::uint8_t, 32> sha256(std::string_view bytes);

}
