#include "platform/folder_lock.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

namespace dorv::test {
namespace {

namespace fs = std::filesystem;

TEST(FolderLock, OneHolderAtATimeAndTheFolderIsMadeWhenMissing)
{
    TempDir tmp;
    fs::path const folder = tmp / "a/b";
    auto first = platform::lock_folder(folder, "x.lock");
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->held());
    EXPECT_TRUE(fs::is_directory(folder));

    // Another holder (this process opens the file anew, as another process would) is refused
    // at once, and the file is left as it was.
    write_text(folder / "x.lock", "someone's note");
    auto second = platform::lock_folder(folder, "x.lock");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Resource temporarily unavailable (os error 11)");
    EXPECT_EQ(read_text(folder / "x.lock"), "someone's note");

    // Moved on, it is still held; given up, it is free.
    platform::FolderLock kept = std::move(*first);
    EXPECT_FALSE(platform::lock_folder(folder, "x.lock"));
    kept = platform::FolderLock();
    EXPECT_TRUE(platform::lock_folder(folder, "x.lock"));

    write_text(tmp / "plain", "");
    auto on_a_file = platform::lock_folder(tmp / "plain", "x.lock");
    ASSERT_FALSE(on_a_file);
    EXPECT_EQ(on_a_file.error(), "File exists (os error 17)");
}

}
}
