#pragma once

#include <string>

namespace dorv::test {

// Moves the calling thread into a network namespace of its own with only the loopback
// interface, brought up, so a test may bind the guard's fixed ports (47913, 47914) while other
// test processes do the same. Threads and sockets created afterwards by this thread live in it.
//
// Call it at the start of a test, before the test makes any socket or thread. Calls within one
// test are idempotent; the first call in each new test (when several tests run in one process)
// makes a fresh namespace, so listeners that earlier tests left to detached threads are out of
// the way. Fails the test (fatal, via ASSERT) when the namespace cannot be made, e.g. without
// CAP_SYS_ADMIN.
void enter_private_network();

// Moves the calling thread into another fresh namespace of the same kind, whether or not it
// has entered one already: for a helper thread whose children must not see the test's ports.
// Empty when it worked, else what failed.
std::string enter_another_private_network();

}
