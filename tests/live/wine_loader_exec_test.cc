// The built dorv-guard against a process of wine's loader (a program file `wine64` of the test's,
// mapping its program's image as wine does) that runs a second program in the same process: an
// exec of the very same loader file. The first program is left alone; once the second, sealed
// one runs, it is closed at the next pass, also where the guard only lists /proc (a pid namespace
// of its own: no exec is reported there). The figures go to the output; the budgets are a loaded
// two-core machine's.

#include "tests/live/crowd_runs.h"

namespace dorv::live {
namespace {

// The first program runs this long before the second: a pass or two of the guard's.
constexpr char const* k_first_runs_ms = "1500";

std::string run_second_program(fs::path const& scratch, std::string const& sealed)
{
    fs::path const data = scratch / "data";
    seal_in(data, sealed);
    fs::path const loader = scratch / "wine64";
    fs::copy_file(fs::path(DORV_BIN_DIR) / "mapping_program", loader);
    fs::path const first = scratch / test::own_program_name("first");
    fs::path const second = scratch / sealed;
    test::write_text(first, std::string(4096, 'f'));
    test::write_text(second, std::string(4096, 's'));

    std::string error;
    auto guard = start_guard(data, scratch / "guard", error);
    if (!guard)
        return "error " + error + "\n";
    fs::create_directories(scratch / "program");
    test::CapturedChild program(loader, { first.string(), std::string("--then=") + k_first_runs_ms + ":" + second.string() }, {},
        scratch / "program");
    std::string text;
    if (!program.wait_for_output("exec", k_patience))
        text += "the first program closed\n";
    auto const ran = Clock::now();
    auto const exit = program.wait(std::chrono::duration_cast<std::chrono::milliseconds>(k_crowd_close_budget));
    text += (exit && *exit == 128 + SIGKILL ? "closed " : "lived ") + std::to_string(ms_since(ran)) + "\n";
    text += "guard said " + guard->err() + "\n";
    text += listens_to_process_events(guard->pid()) ? "events in use\n" : "listing only\n";
    return text;
}

// Judges a run's text; prints the close time.
void judge_second_program(std::string const& text, char const* events)
{
    ASSERT_FALSE(text.starts_with("error")) << text;
    std::istringstream lines(text);
    std::string rest;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string word;
        long long ms = 0;
        fields >> word >> ms;
        if (word == "closed" || word == "lived") {
            EXPECT_EQ(word, "closed") << "the second program lived " << ms << " ms";
            std::printf("the second program %s %lld ms after it ran (%s)\n", word.c_str(), ms, events);
        } else {
            rest += line + "\n";
        }
    }
    EXPECT_EQ(rest, std::string("guard said \n") + events + "\n");
}

TEST(WineLoaderExec, ASecondProgramRunInTheSameProcessIsClosedWhileTheKernelsEventsAreInUse)
{
    run_with_kernel_events("second", run_second_program, judge_second_program);
}

TEST(WineLoaderExec, ASecondProgramRunInTheSameProcessIsClosedInAPidNamespaceOfItsOwn)
{
    run_in_own_pid_namespace("second", run_second_program, judge_second_program);
}

}
}
