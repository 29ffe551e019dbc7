// A save must survive a power cut: the new text is flushed to the disk before it is renamed
// over guard.json, and the folder is flushed after the rename. The order cannot be seen from
// the files afterwards, so this program stands in for fsync and notes, at each call, which
// file was flushed and what guard.json held at that moment.

#include "core/model/saved.h"
#include "guard/store.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Flush {
    std::string path;       // what the descriptor names
    std::string state_text; // guard.json at the time of the flush
};

bool g_watching = false;
std::filesystem::path g_state_file;
std::vector<Flush> g_flushes;

}

extern "C" int fsync(int fd)
{
    using Real = int (*)(int);
    static Real const real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fsync"));
    if (g_watching) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        std::string text = std::filesystem::exists(g_state_file) ? dorv::test::read_text(g_state_file) : std::string("(none)");
        g_flushes.push_back(Flush { target.string(), std::move(text) });
    }
    return real(fd);
}

namespace dorv::test {
namespace {

namespace fs = std::filesystem;

TEST(StoreDurability, FlushesTheNewTextBeforeTheRenameAndTheFolderAfter)
{
    TempDir tmp;
    fs::path const dir = fs::canonical(tmp.path()) / "data";
    Saved before;
    before.bank.bank_ms = 1;
    save_store(dir, before);
    std::string const old_text = read_text(dir / "guard.json");

    Saved after;
    after.bank.bank_ms = 2;
    std::string const new_text = write_saved(after);
    g_state_file = dir / "guard.json";
    g_flushes.clear();
    g_watching = true;
    save_store(dir, after);
    g_watching = false;

    ASSERT_EQ(g_flushes.size(), 2u);
    // The temporary file is on the disk while guard.json still holds the old text...
    EXPECT_EQ(g_flushes[0].path, (dir / "guard.json.new").string());
    EXPECT_EQ(g_flushes[0].state_text, old_text);
    // ...and the folder entry is flushed once guard.json is the new file.
    EXPECT_EQ(g_flushes[1].path, dir.string());
    EXPECT_EQ(g_flushes[1].state_text, new_text);
    EXPECT_EQ(read_text(dir / "guard.json"), new_text);
}

}
}
