#include "guard/guard.h"

#include "core/model/saved.h"
#include "tests/support/fake_clock.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace dorv::test {
namespace {

Status set_bank(Guard& guard, u64 bank_ms)
{
    return commit_change(guard, [bank_ms](Engine& engine) {
        engine.saved.bank.bank_ms = bank_ms;
        engine.saved.work.push_back(AppRule { "Tool " + std::to_string(bank_ms), { "tool.exe" }, std::nullopt });
        return Status {};
    });
}

// The copy a change keeps to undo itself is reused from change to change: a save that fails
// puts back the state just before its own change, never that of an earlier one.
TEST(CommitChange, AFailedSaveUndoesOnlyItsOwnChange)
{
    TempDir dir("commit");
    FakeClock clock;
    Guard guard;
    guard.clock = &clock;
    guard.data_dir = dir.path() / "data";

    ASSERT_TRUE(set_bank(guard, 1));
    ASSERT_TRUE(set_bank(guard, 2));
    Saved const after_two = guard.engine.saved;

    // A file where the data folder should be: every save fails.
    std::filesystem::rename(guard.data_dir, dir.path() / "aside");
    std::ofstream(guard.data_dir) << "x";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(set_bank(guard, 3));
    EXPECT_FALSE(set_bank(guard, 4));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(guard.engine.saved, after_two);

    std::filesystem::remove(guard.data_dir);
    ASSERT_TRUE(set_bank(guard, 5));
    Saved const after_five = guard.engine.saved;
    EXPECT_EQ(after_five.bank.bank_ms, 5u);
    EXPECT_EQ(after_five.work.size(), 3u);
    EXPECT_EQ(load_store(guard.data_dir, clock), after_five);

    std::filesystem::remove_all(guard.data_dir);
    std::ofstream(guard.data_dir) << "x";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(set_bank(guard, 6));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(guard.engine.saved, after_five);
}

}
}
