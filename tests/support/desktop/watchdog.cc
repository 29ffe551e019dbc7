// Every desktop test program runs under the watchdog: these tests wait on an X server, the
// session bus and child processes, and a step that hangs ends the program with its name and
// its threads' stacks instead of running into CTest's time-out.

#include "tests/support/test_watchdog.h"

namespace {

// A step takes a few seconds, and a first page load on a loaded machine takes up to a
// minute; this only ends steps that hang.
[[maybe_unused]] bool const g_watchdog = (dorv::test::install_test_watchdog(std::chrono::seconds(180)), true);

}
