#pragma once

#include <cstddef>

namespace dorv::platform {

// How many descriptors (files, sockets) the process may hold open at once. Thread-safe.
std::size_t descriptor_limit();

// Raises the process's own limit on open descriptors as far as the system lets it without
// privileges (on Linux the soft limit to the hard one), and returns the limit now in force,
// which is the old one when the raise was refused. Thread-safe; call it before the
// descriptors are needed.
std::size_t raise_descriptor_limit();

}
