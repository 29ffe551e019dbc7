// Watch-loop passes over the real Windows process list, closing real child programs. Run in a
// wineserver of their own (see CMakeLists.txt): one test needs the order in which wine hands
// process ids out again undisturbed.

#include "core/apps/rules.h"
#include "guard/guard.h"
#include "tests/support/process_doubles.h"
#include "guard/watch_loop.h"
#include "platform/clock.h"
#include "platform/environment.h"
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
// start time, so the closer refuses it. That refusal makes the table look afresh.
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

    // The close of what the table saw is refused; the same pass, looking for what the program
    // started meanwhile, finds a process under its name afresh and closes that (or the next
    // pass does, reading the process anew).
    std::size_t const before = closer.results.size();
    EXPECT_EQ(watch_pass(guard, counter), 1u);
    ASSERT_GT(closer.results.size(), before);
    EXPECT_EQ(closer.results[before], platform::CloseResult::Refused) << "the table kept the old start time";
    if (again->running()) {
        EXPECT_EQ(watch_pass(guard, counter), 1u);
    }
    EXPECT_EQ(closer.results.back(), platform::CloseResult::Closed);
    EXPECT_EQ(again->wait(), 1u);
}

// A chain of programs, each starting a copy of itself and ending (tests/win32/chain_link.cc),
// its first link started with a pipe as standard output that every link passes on: the pipe's
// end of file says the whole chain has ended.
class ChainOfPrograms {
public:
    ChainOfPrograms(fs::path const& program, DWORD interval_ms)
        : m_name(program.filename().wstring())
    {
        SECURITY_ATTRIBUTES inherit { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
        HANDLE write_end = nullptr;
        if (!CreatePipe(&m_read, &write_end, &inherit, 0))
            return;
        SetHandleInformation(m_read, HANDLE_FLAG_INHERIT, 0);
        std::wstring command = L"\"" + program.wstring() + L"\" " + std::to_wstring(interval_ms);
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = write_end;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION started {};
        if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                &startup, &started)) {
            CloseHandle(started.hThread);
            CloseHandle(started.hProcess);
        }
        CloseHandle(write_end);
    }
    ~ChainOfPrograms()
    {
        // A chain the guard did not close: its links, found by the name of this test's own, are
        // ended until none is left.
        for (int round = 0; round < 1000 && !ended_within(0ms); ++round) {
            auto table = platform::make_process_table();
            table->refresh_all();
            for (auto const& p : table->list()) {
                if (platform::win32::to_wide(p.name) == m_name)
                    (void)platform::close_process(p.pid, p.start_time);
            }
        }
        if (m_read != nullptr)
            CloseHandle(m_read);
    }
    ChainOfPrograms(ChainOfPrograms const&) = delete;
    ChainOfPrograms& operator=(ChainOfPrograms const&) = delete;

    // Waits until `links` links have run.
    bool ran(int links, std::chrono::milliseconds limit = k_patience)
    {
        return wait_until([&] { return read_what_came() && m_links >= links; }, limit);
    }

    // Waits until every link has ended.
    bool ended_within(std::chrono::milliseconds limit)
    {
        return wait_until([&] { return !read_what_came(); }, limit);
    }

private:
    // Reads what the links wrote; false once every link has ended.
    bool read_what_came()
    {
        if (m_read == nullptr)
            return false;
        DWORD available = 0;
        if (!PeekNamedPipe(m_read, nullptr, 0, nullptr, &available, nullptr))
            return false;
        if (available > 0) {
            char bytes[256];
            DWORD read = 0;
            if (ReadFile(m_read, bytes, std::min<DWORD>(available, sizeof bytes), &read, nullptr))
                m_links += static_cast<int>(read);
        }
        return true;
    }

    std::wstring m_name;
    HANDLE m_read { nullptr };
    int m_links { 0 };
};

// A sealed program that starts its successor and ends, again and again, now and then or as
// fast as it can: the pass closes the chain, not one link of it, and leaves a harmless
// program beside it alone. Each pass is one second of the guard.
TEST(Win32Watch, AChainOfProgramsThatStartTheirSuccessorAndEndIsClosed)
{
    for (DWORD interval : { 100u, 0u }) {
        SCOPED_TRACE("a link every " + std::to_string(interval) + " ms and its start");
        TempFolder bin;
        TempFolder data;
        std::wstring const id = std::to_wstring(GetCurrentProcessId());
        std::wstring const chain_name = L"chain-" + id + L".exe";
        fs::path const chain_path = bin.path() / chain_name;
        fs::copy_file(built_program("dorv_chain_link.exe"), chain_path);
        Child harmless(sleeper_as(bin.path(), L"harmless-" + id + L".exe"), {});
        Guard guard;
        RecordingCloser closer;
        seal_one(guard, platform::make_process_table(), closer, data.path(), chain_name);
        u32 counter = 0;

        ChainOfPrograms chain(chain_path, interval);
        ASSERT_TRUE(chain.ran(3)) << "the chain does not run";
        bool ended = false;
        int passes = 0;
        while (!ended && passes < 2) {
            watch_pass(guard, counter);
            ++passes;
            ended = chain.ended_within(passes == 1 ? 5s : k_patience);
        }
        EXPECT_TRUE(ended) << "the chain lived through " << passes << " passes";
        EXPECT_TRUE(harmless.running()) << "the harmless program was closed";
    }
}

// Started by its short path with a trailing dot or space, in any case, a program is listed by
// its short form; the table names it by its long file name, and so does a search for what a
// program being closed starts meanwhile. A file whose own name only looks like a short form
// keeps it, also when it was started meanwhile.
TEST(Win32Watch, AProgramStartedByItsShortNameIsNamedByItsLongFileName)
{
    TempFolder bin;
    std::wstring const id = std::to_wstring(GetCurrentProcessId());
    std::wstring const game_name = L"gamester-" + id + L".exe";
    fs::path const game = sleeper_as(bin.path(), game_name);
    fs::path const game_short = short_path(game);
    if (game_short.empty())
        GTEST_SKIP() << "no short names on this volume";
    fs::path const folder = game_short.parent_path();
    std::wstring const short_name = game_short.filename().native();
    Child first(folder / (short_name + L"."), {});
    Child look_alike(sleeper_as(bin.path(), L"GAME~1.EXE"), {});
    auto table = platform::make_process_table();
    table->refresh_all();

    auto seen = table->find(first.pid());
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->name, platform::win32::to_utf8(game_name));
    EXPECT_EQ(platform::path_from_utf8(seen->path).filename(), game_name) << seen->path;
    EXPECT_TRUE(fs::equivalent(platform::path_from_utf8(seen->path), game)) << seen->path;
    auto const other = table->find(look_alike.pid());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->name, "GAME~1.EXE");

    auto search = table->successor_search(runs_program);
    search->closing(*seen);
    Child another_look_alike(sleeper_as(bin.path(), L"GAME~2.EXE"), {});
    Child second(folder / (in_mixed_case(short_name) + L" "), {});
    first.kill();
    auto const found = search->next(std::chrono::steady_clock::now() + k_patience);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, second.pid());
    EXPECT_EQ(found[0].name, platform::win32::to_utf8(game_name));
    search->closing(found[0]);
    second.kill();
    EXPECT_TRUE(search->next(std::chrono::steady_clock::now() + k_patience).empty()) << "a look-alike was handed out";
}

// A search waits on at most 64 handles; a process being closed past those is judged by its
// creation time, never by the error an earlier call left behind: one that runs on is waited
// for up to the deadline.
TEST(Win32Watch, ASearchHoldingEveryHandleStillWaitsForTheNextProcessBeingClosed)
{
    TempFolder bin;
    std::wstring const id = std::to_wstring(GetCurrentProcessId());
    fs::path const held_program = sleeper_as(bin.path(), L"held-" + id + L".exe");
    std::vector<std::unique_ptr<Child>> held;
    for (int i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i)
        held.push_back(std::make_unique<Child>(held_program, std::vector<std::string> {}));
    Child last(sleeper_as(bin.path(), L"last-" + id + L".exe"), {});
    auto table = platform::make_process_table();
    table->refresh_all();
    auto search = table->successor_search(runs_program);
    for (auto const& child : held) {
        auto seen = table->find(child->pid());
        ASSERT_TRUE(seen);
        search->closing(*seen);
    }
    auto seen = table->find(last.pid());
    ASSERT_TRUE(seen);
    SetLastError(ERROR_INVALID_PARAMETER); // what a failed call before may leave
    search->closing(*seen);
    for (auto const& child : held) {
        child->kill();
        (void)child->wait();
    }

    auto const start = std::chrono::steady_clock::now();
    EXPECT_TRUE(search->next(start + 1500ms).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms) << "the search stopped waiting for a process that runs on";
    EXPECT_TRUE(last.running());
}

}
}
