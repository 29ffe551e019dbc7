// Watch-loop passes over the real Windows process list, closing real child programs. Run in a
// wineserver of their own (see CMakeLists.txt): one test needs the order in which wine hands
// process ids out again undisturbed.

#include "core/apps/rules.h"
#include "guard/guard.h"
#include "tests/support/process_doubles.h"
#include "guard/watch_loop.h"
#include "platform/clock.h"
#include "platform/process_closer.h"
#include "platform/process_table.h"
#include "platform/win32/text.h"
#include "tests/support/win32/windows_support.h"

#include <gtest/gtest.h>

namespace dorv::win32_test {
namespace {

using test::RecordingCloser;
using test::StaleStartTable;

// A guard on `table` that seals the one program `exe_name`, closing through `closer` and
// saving into `data`.
void seal_one(Guard& guard, std::unique_ptr<platform::ProcessTable> table, RecordingCloser& closer,
    fs::path const& data, std::wstring const& exe_name)
{
    guard.processes = std::move(table);
    guard.clock = &platform::system_clock();
    guard.closer = &closer;
    guard.data_dir = data;
    guard.engine.saved.browsers_sealed = true;
    guard.engine.saved.sealed = { app_rule("Game", { platform::win32::to_utf8(exe_name) }) };
}

TEST(Win32Watch, ASealedChildIsClosedAndAReusedIdIsNeverKilled)
{
    TempFolder bin;
    TempFolder data;
    std::wstring const game_name = L"game-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    std::wstring const other_name = L"other-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    Child game(sleeper_as(bin.path(), game_name), {});
    Child other(sleeper_as(bin.path(), other_name), {});

    Guard guard;
    RecordingCloser closer;
    seal_one(guard, std::make_unique<StaleStartTable>(game.pid()), closer, data.path(), game_name);
    u32 counter = 0;

    EXPECT_EQ(watch_pass(guard, counter), 1u);
    EXPECT_EQ(closer.results, std::vector<platform::CloseResult> { platform::CloseResult::Refused });
    EXPECT_TRUE(game.running()) << "a process other than the one seen was killed";

    // The same pass with the true start time closes it, and only it.
    guard.processes = platform::make_process_table();
    EXPECT_EQ(watch_pass(guard, counter), 1u);
    EXPECT_EQ(closer.results.back(), platform::CloseResult::Closed);
    EXPECT_EQ(game.wait(), 1u);
    EXPECT_TRUE(other.running());
    EXPECT_TRUE(fs::exists(data.path() / "guard.json")) << "a pass that closed something saves";
}

DWORD WINAPI end_at_once(void*) { return 0; }

// Ends a thread started suspended and closes it: its id is free again.
void finish(HANDLE thread)
{
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

// Makes the next process started get `wanted`, the id of a process that has ended. Wine hands
// freed ids out again oldest first (once at least 256 of them wait), threads and processes
// alike, and frees an ended process's id at a time of its own. So threads are started and
// ended until one gets `wanted`: ended, it waits right behind the id of the thread before it,
// and the start that follows the next use of that one gets `wanted`. `holding` keeps that
// thread until the start has been made. False when it did not come round in time.
bool next_start_gets(DWORD wanted, HANDLE& holding)
{
    for (int i = 0; i < 300; ++i)
        finish(CreateThread(nullptr, 0, end_at_once, nullptr, CREATE_SUSPENDED, nullptr));
    DWORD previous = 0;
    DWORD before_wanted = 0;
    for (int i = 0; i < 400000; ++i) {
        DWORD id = 0;
        HANDLE thread = CreateThread(nullptr, 0, end_at_once, nullptr, CREATE_SUSPENDED, &id);
        if (thread == nullptr)
            return false;
        if (before_wanted != 0 && id == before_wanted) {
            holding = thread;
            return true;
        }
        finish(thread);
        if (id == wanted && previous != 0)
            before_wanted = previous;
        previous = id;
    }
    return false;
}

// The launcher starts the sealed program again the moment it was closed, and it gets the same
// id: the table takes it for the process it saw (same id, name and parent) and keeps the old
// start time, so the closer refuses it. That refusal makes the next pass look afresh.
TEST(Win32Watch, ASealedProgramStartedAgainUnderItsOldIdIsClosedAtTheNextPass)
{
    if (!under_wine())
        GTEST_SKIP() << "needs wine's order of handing process ids out again";
    TempFolder bin;
    TempFolder data;
    std::wstring const game_name = L"again-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    fs::path const game_path = sleeper_as(bin.path(), game_name);
    Guard guard;
    RecordingCloser closer;
    seal_one(guard, platform::make_process_table(), closer, data.path(), game_name);
    u32 counter = 0;

    auto first = std::make_unique<Child>(game_path, std::vector<std::string> {});
    DWORD const old_id = first->pid();
    EXPECT_EQ(watch_pass(guard, counter), 1u);
    ASSERT_EQ(closer.results.back(), platform::CloseResult::Closed);
    ASSERT_TRUE(first->wait().has_value());
    first.reset();
    HANDLE holding = nullptr;
    std::unique_ptr<Child> again;
    if (next_start_gets(old_id, holding))
        again = std::make_unique<Child>(game_path, std::vector<std::string> {});
    if (holding != nullptr)
        finish(holding);
    if (!again || again->pid() != old_id)
        GTEST_SKIP() << "wine did not hand the id out again this time";

    EXPECT_EQ(watch_pass(guard, counter), 1u);
    EXPECT_EQ(closer.results.back(), platform::CloseResult::Refused) << "the table kept the old start time";
    EXPECT_TRUE(again->running());
    EXPECT_EQ(watch_pass(guard, counter), 1u);
    EXPECT_EQ(closer.results.back(), platform::CloseResult::Closed);
    EXPECT_EQ(again->wait(), 1u);
}

}
}
