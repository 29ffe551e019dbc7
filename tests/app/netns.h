#pragma once

namespace dorv::app::test {

// Moves the calling thread into a network namespace of its own with only the loopback
// interface, up, so a test may use the guard's fixed port while other test processes do the
// same. Call it first thing in a test, before any socket or thread. Returns false (and the
// test should skip) when the namespace cannot be made, e.g. without CAP_SYS_ADMIN.
bool enter_private_network();

}
