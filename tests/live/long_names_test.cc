// The built dorv-guard beside 200 programs whose first argument is as long as one can be
// (128 KiB), named like wine's loader (a file `wine` in a folder of the test), so that the guard
// reads their arguments for a Windows program's name; four of them are dots ending in ".exe".
// Status, report and apps requests must still be answered at once, and a sealed program started
// meanwhile must still be closed at the next pass, while the long-named programs run on.
//
// Twice: with the kernel's process events (the machine's own namespaces; skipped where the
// kernel serves none, or another guard holds the machine's ports) and listing /proc (a pid
// namespace of its own). The figures go to the output; the budgets are a loaded two-core
// machine's.

#include "tests/live/crowd_runs.h"

namespace dorv::live {
namespace {

constexpr int k_long_named = 200;
constexpr int k_dotted = 4;
// What the arguments of a long-named program come to with their NULs: 128 KiB, a little less
// than the longest argument Linux passes.
constexpr std::size_t k_arguments_bytes = 128 * 1024 - 1;

// The long-named programs.
void start_long_named(Crowd& crowd, fs::path const& folder)
{
    fs::path const loader = folder / "wine";
    fs::copy_file(fs::path(DORV_BIN_DIR) / "idle_program", loader);
    std::string const program = loader.string();
    std::size_t const length = k_arguments_bytes - program.size() - 2;
    for (int i = 0; i < k_long_named; ++i) {
        // Dots ending in ".exe" (every one of them ends a stem a rule might have), or a
        // Windows path whose file name is one letter long past any Windows name.
        std::string argument = i < k_dotted ? std::string(length - 4, '.') + (i % 2 ? ".EXE" : ".exe")
                                            : "C:\\Games\\" + std::string(length - 13, static_cast<char>('A' + i % 26)) + ".exe";
        crowd.start(program, { program, argument });
    }
}

std::string run_beside_long_names(fs::path const& scratch, std::string const& sealed)
{
    Crowd crowd("long-named");
    start_long_named(crowd, scratch);
    return run_beside(crowd, scratch, sealed);
}

std::string const k_said = "long-named running " + std::to_string(k_long_named) + "\n";

TEST(LongNames, CostTheGuardNoMoreThanOrdinaryOnesWhileTheKernelsEventsAreInUse)
{
    run_with_kernel_events("sealed", run_beside_long_names, judge_crowd_run(k_said));
}

TEST(LongNames, CostTheGuardNoMoreThanOrdinaryOnesInAPidNamespaceOfItsOwn)
{
    run_in_own_pid_namespace("sealed", run_beside_long_names, judge_crowd_run(k_said));
}

}
}
