/*
 * These tests run the platform file helpers against real files in a fresh temporary folder: error
 * text and kinds, folder creation, whole-file reads, writes that replace a file through a
 * temporary beside it, and renames that never overwrite. Each test builds its files with
 * write_text, calls one helper, then checks the returned code and kind, the file contents, and the
 * permission bits through stat. The write tests rely on the temporary being the target's path plus
 * ".new", which they create beforehand to test leftovers, links and modes. Some tests change the
 * umask or working folder of the whole process.
 */
#include "platform/files.h"
#include "platform/os_error.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace dorv::test {
namespace {

namespace fs = std::filesystem;
using platform::FileRead;

// Gives the permission bits including setuid, setgid and sticky; a failed stat is logged as a test
// failure naming the path, and the zeroed struct then yields 0.
unsigned mode_of(fs::path const& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(OsError, SystemTextThenTheCode)
{
    // The expected text is the C library's message followed by the number in parentheses, with the
    // Linux numbers, for example 98 for EADDRINUSE; an unknown code still gets the library's
    // "Unknown error" text.
    EXPECT_EQ(platform::os_error_text(EADDRINUSE), "Address already in use (os error 98)");
    EXPECT_EQ(platform::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(platform::os_error_text(EISDIR), "Is a directory (os error 21)");
    EXPECT_EQ(platform::os_error_text(99999), "Unknown error 99999 (os error 99999)");

    // from_errno reads errno as it stands, so errno is set just before the call.
    errno = EACCES;
    auto status = platform::OsStatus::from_errno();
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.text(), "Permission denied (os error 13)");
    EXPECT_EQ(status.kind(), platform::OsErrorKind::AccessDenied);
    // Even errno 0 gives a failed status of kind Other; only a default-built status is ok, with
    // kind None.
    errno = 0;
    EXPECT_FALSE(platform::OsStatus::from_errno().ok());
    EXPECT_EQ(platform::OsStatus::from_errno().kind(), platform::OsErrorKind::Other);
    EXPECT_TRUE(platform::OsStatus().ok());
    EXPECT_EQ(platform::OsStatus().kind(), platform::OsErrorKind::None);
}

TEST(CreateFolders, MakesEveryMissingLevelPrivate)
{
    TempDir dir;
    // With umask 022 a plain 0777 request would give 0755, so expecting 0700 shows the mode asked
    // for grants nothing to group or others.
    umask(022);
    fs::path deep = dir / "a/b/c";
    ASSERT_TRUE(platform::create_folders(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    EXPECT_EQ(mode_of(deep), 0700u);
    // Again, and with a trailing slash and a dot: nothing to do is no failure.
    EXPECT_TRUE(platform::create_folders(deep));
    EXPECT_TRUE(platform::create_folders(dir.path() / "a/./b/c/"));
    // An empty path is also treated as nothing to do.
    EXPECT_TRUE(platform::create_folders(""));
}

TEST(CreateFolders, AFileInTheWayFails)
{
    TempDir dir;
    write_text(dir / "file", "x");
    // A file at the target itself gives EEXIST (Exists), while a file standing in as a parent
    // gives ENOTDIR, which is classed as NotFound; the file keeps its text either way.
    auto at_file = platform::create_folders(dir / "file");
    EXPECT_EQ(at_file.code(), EEXIST);
    EXPECT_EQ(at_file.kind(), platform::OsErrorKind::Exists);
    auto below_file = platform::create_folders(dir / "file/sub");
    EXPECT_EQ(below_file.code(), ENOTDIR);
    EXPECT_EQ(below_file.kind(), platform::OsErrorKind::NotFound);
    EXPECT_EQ(read_text(dir / "file"), "x");
}

TEST(ReadFile, TellsMissingFromUnreadable)
{
    TempDir dir;
    // The string is built with a length so the NUL byte is kept, which makes the read check
    // byte-exact rather than stopping at NUL.
    write_text(dir / "data", std::string("a\0b", 3));
    write_text(dir / "empty", "");
    fs::create_directory(dir / "folder");
    // A FIFO with no writer, which a plain blocking open for reading would wait on.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);

    FileRead data = platform::read_file(dir / "data");
    EXPECT_EQ(data.outcome, FileRead::Outcome::Read);
    EXPECT_EQ(data.bytes, std::string("a\0b", 3));
    EXPECT_EQ(platform::read_file(dir / "empty").outcome, FileRead::Outcome::Read);

    EXPECT_EQ(platform::read_file(dir / "nothing").outcome, FileRead::Outcome::Missing);
    EXPECT_EQ(platform::read_file(dir / "nothing/below").outcome, FileRead::Outcome::Missing);
    // A path below a regular file (ENOTDIR) counts as Missing, just like a path below a missing
    // folder.
    EXPECT_EQ(platform::read_file(dir / "data/below").outcome, FileRead::Outcome::Missing);

    FileRead folder = platform::read_file(dir / "folder");
    EXPECT_EQ(folder.outcome, FileRead::Outcome::Failed);
    EXPECT_EQ(folder.error.code(), EISDIR);
    // A pipe with no writer must not hang the read.
    EXPECT_EQ(platform::read_file(dir / "pipe").outcome, FileRead::Outcome::Failed);

    // What waiting would not change reads as no file; a missing one as not found.
    struct Case {
        fs::path path;
        platform::OsErrorKind kind;
    };
    // The character device /dev/null is NotAFile like a folder or pipe, and a readable file
    // reports kind None.
    Case const cases[] = {
        { dir / "folder", platform::OsErrorKind::NotAFile },
        { dir / "pipe", platform::OsErrorKind::NotAFile },
        { "/dev/null", platform::OsErrorKind::NotAFile },
        { dir / "nothing", platform::OsErrorKind::NotFound },
        { dir / "data/below", platform::OsErrorKind::NotFound },
        { dir / "data", platform::OsErrorKind::None },
    };
    for (Case const& c : cases)
        EXPECT_EQ(platform::read_file(c.path).error.kind(), c.kind) << c.path;

    // 3 * 65536 + 17 = 196625 bytes, more than three 64 KiB blocks plus a remainder, so a read
    // that kept only part of the file would fail the comparison.
    std::string big(3 * 65536 + 17, 'z');
    write_text(dir / "big", big);
    EXPECT_EQ(platform::read_file(dir / "big").bytes, big);
}

TEST(WriteFileAtomically, ReplacesTheFileWhole)
{
    TempDir dir;
    fs::path file = dir / "state.json";
    ASSERT_TRUE(platform::write_file_atomically(file, "first"));
    EXPECT_EQ(read_text(file), "first");
    // With no readers asked for, the new file is 0600, and the ".new" temporary is gone after
    // success.
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_FALSE(fs::exists(dir / "state.json.new"));

    // A leftover temporary file is emptied and rewritten.
    write_text(dir / "state.json.new", "leftover that is longer than the new text");
    // The leftover is longer than "second", so any of its tail kept past the new text would show
    // in the result.
    ASSERT_TRUE(platform::write_file_atomically(file, "second"));
    EXPECT_EQ(read_text(file), "second");
    EXPECT_FALSE(fs::exists(dir / "state.json.new"));

    // Empty text is written as an empty file, not refused.
    ASSERT_TRUE(platform::write_file_atomically(file, ""));
    EXPECT_EQ(read_text(file), "");
}

// Configuration other programs read is readable by all, whatever the umask or a file left
// over from an earlier write.
TEST(WriteFileAtomically, ReadableByEveryoneWhenAsked)
{
    TempDir dir;
    write_text(dir / "unit.service.new", "leftover");
    fs::permissions(dir / "unit.service.new", fs::perms::owner_read | fs::perms::owner_write);
    // umask returns the previous mask, which is put back right after the write so later tests see
    // it unchanged.
    mode_t const before = umask(077);
    auto status = platform::write_file_atomically(dir / "unit.service", "[Unit]\n", platform::Readers::Everyone);
    umask(before);
    ASSERT_TRUE(status) << status.text();
    EXPECT_EQ(read_text(dir / "unit.service"), "[Unit]\n");
    EXPECT_EQ(mode_of(dir / "unit.service"), 0644u);
}

TEST(WriteFileAtomically, NeverWritesThroughALinkAtTheTemporaryName)
{
    TempDir dir;
    fs::path file = dir / "state.json";
    write_text(file, "previous");
    write_text(dir / "victim", "untouched");
    // ELOOP is what Linux open reports for a final symbolic link when following it is refused; the
    // link's target and the real file both keep their text.
    fs::create_symlink(dir / "victim", dir / "state.json.new");

    auto status = platform::write_file_atomically(file, "new");
    EXPECT_EQ(status.code(), ELOOP);
    EXPECT_EQ(read_text(dir / "victim"), "untouched");
    EXPECT_EQ(read_text(file), "previous");
}

TEST(WriteFileAtomically, AFolderAtTheTargetLeavesTheNewTextBeside)
{
    TempDir dir;
    fs::create_directory(dir / "state.json");
    // The temporary is fully written and left beside the target when the rename onto a folder
    // fails with EISDIR, and the folder stays.
    auto status = platform::write_file_atomically(dir / "state.json", "new");
    EXPECT_EQ(status.code(), EISDIR);
    EXPECT_EQ(read_text(dir / "state.json.new"), "new");
    EXPECT_TRUE(fs::is_directory(dir / "state.json"));
}

TEST(WriteFileAtomically, ABareFileNameLandsInTheWorkingFolder)
{
    TempDir dir;
    fs::path before = fs::current_path();
    // A name with no folder part must resolve against the working folder; it is restored before
    // the checks.
    fs::current_path(dir.path());
    auto status = platform::write_file_atomically("bare.json", "here");
    fs::current_path(before);
    EXPECT_TRUE(status);
    EXPECT_EQ(read_text(dir / "bare.json"), "here");
}

TEST(RenameAside, NeverReplacesAnotherFile)
{
    TempDir dir;
    write_text(dir / "bad", "broken");
    write_text(dir / "kept", "earlier");
    // An existing destination is refused with EEXIST and neither file changes.
    auto refused = platform::rename_aside(dir / "bad", dir / "kept");
    EXPECT_EQ(refused.code(), EEXIST);
    EXPECT_EQ(refused.kind(), platform::OsErrorKind::Exists);
    EXPECT_EQ(read_text(dir / "kept"), "earlier");
    EXPECT_EQ(read_text(dir / "bad"), "broken");

    EXPECT_TRUE(platform::rename_aside(dir / "bad", dir / "bad.aside"));
    EXPECT_FALSE(fs::exists(dir / "bad"));
    EXPECT_EQ(read_text(dir / "bad.aside"), "broken");
    // Once the source has been moved away, a second move fails with ENOENT, classed as NotFound.
    auto gone = platform::rename_aside(dir / "bad", dir / "again");
    EXPECT_EQ(gone.code(), ENOENT);
    EXPECT_EQ(gone.kind(), platform::OsErrorKind::NotFound);
}

}
}
