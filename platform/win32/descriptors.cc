#include "platform/descriptors.h"

namespace dorv::platform {

namespace {

// Files and sockets are kernel handles, of which a process may hold about 2^24; there is no
// smaller per-process limit to raise.
constexpr std::size_t k_handle_limit = std::size_t(1) << 24;

}

std::size_t descriptor_limit() { return k_handle_limit; }

std::size_t raise_descriptor_limit() { return k_handle_limit; }

}
