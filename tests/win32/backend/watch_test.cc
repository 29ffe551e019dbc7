// Watch-loop passes over the real Windows process list, closing real child programs.

#include "core/apps/rules.h"
#include "guard/guard.h"
#include "tests/support/process_doubles.h"
#include "guard/watch_loop.h"
#include "platform/clock.h"
#include "platform/process_closer.h"
#include "platform/process_table.h"
#include "platform/win32/text.h"
#include "tests/win32/support/windows_test.h"

#include <gtest/gtest.h>

namespace dorv::win32_test {
namespace {

using test::RecordingCloser;
using test::StaleStartTable;

// Both passes use one guard and one counter; only the process table changes between them, so the
// closer's refusal and then its success come from what the table reports.
TEST(Win32Watch, ASealedChildIsClosedAndAReusedIdIsNeverKilled)
{
    TempFolder bin;
    TempFolder data;
    // The process id in each name keeps the sealed rule from matching programs that this run did
    // not start.
    std::wstring const game_name = L"game-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    std::wstring const other_name = L"other-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    Child game(sleeper_as(bin.path(), game_name), {});
    Child other(sleeper_as(bin.path(), other_name), {});

    Guard guard;
    guard.processes = std::make_unique<StaleStartTable>(game.pid());
    guard.clock = &platform::system_clock();
    RecordingCloser closer;
    guard.closer = &closer;
    guard.data_dir = data.path();
    guard.engine.saved.browsers_sealed = true;
    // The rule holds the UTF-8 form of the wide file name, the form the guard matches by.
    guard.engine.saved.sealed = { app_rule("Game", { platform::win32::to_utf8(game_name) }) };
    u32 counter = 0;

    // Each pass finds the game once, so both expect 1; only the closer's recorded result differs.
    EXPECT_EQ(watch_pass(guard, counter), 1u);
    EXPECT_EQ(closer.results, std::vector<platform::CloseResult> { platform::CloseResult::Refused });
    EXPECT_TRUE(game.running()) << "a process other than the one seen was killed";

    // The same pass with the true start time closes it, and only it.
    guard.processes = platform::make_process_table();
    EXPECT_EQ(watch_pass(guard, counter), 1u);
    EXPECT_EQ(closer.results.back(), platform::CloseResult::Closed);
    // A sleeper closed by the guard ends with exit code 1.
    EXPECT_EQ(game.wait(), 1u);
    EXPECT_TRUE(other.running());
    EXPECT_TRUE(fs::exists(data.path() / "guard.json")) << "a pass that closed something saves";
}

}
}
