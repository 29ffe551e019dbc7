#pragma once

#include <cstddef>
#include <cstdint>

namespace dorv::platform {

// Fills `out` with `n` bytes from the system's random source. False when the source failed;
// callers that need secrecy refuse rather than fall back.
bool random_bytes(std::uint8_t* out, std::size_t n);

}
