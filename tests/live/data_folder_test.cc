// The built dorv-guard and its data folder: one guard per folder, whatever network namespace
// (or container) the next one runs in.

#include "tests/live/live_guard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace dorv::live {
namespace {

// Every file of a folder with its bytes and its modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> folder_contents(fs::path const& folder)
{
    std::map<std::string, std::pair<std::string, fs::file_time_type>> all;
    for (auto const& entry : fs::directory_iterator(folder))
        all[entry.path().filename().string()] = { read_text(entry.path()), fs::last_write_time(entry.path()) };
    return all;
}

TEST_F(LiveTest, ASecondGuardOnTheSameDataFolderRefusesToRunAndTouchesNothing)
{
    guard().wait_for_first_pass();
    std::string const game = "folder-" + std::to_string(::getpid()) + ".exe";
    EXPECT_EQ(Connection().exchange(R"({"type":"add","list":"sealed","app":{"name":"Folder Game","exes":[")" + game + R"("]}})"),
        R"({"ok":true})");
    // Held still, the first guard keeps its lock and writes nothing while the second tries.
    ASSERT_EQ(::kill(guard().process().pid(), SIGSTOP), 0);
    auto const before = folder_contents(guard().data_dir());
    ASSERT_TRUE(before.count("guard.json"));

    std::optional<int> code;
    std::string out;
    std::string err;
    // Another network namespace: the ports there are free, only the folder is shared.
    std::thread elsewhere([&] {
        std::string const failure = test::enter_another_private_network();
        if (!failure.empty()) {
            ADD_FAILURE() << failure;
            return;
        }
        ChildProcess second({ "run" }, guard().env(), guard().scratch() / "second");
        code = second.wait_until(Clock::now() + k_patience);
        out = second.out();
        err = second.err();
    });
    elsewhere.join();
    auto const after = folder_contents(guard().data_dir());
    ASSERT_EQ(::kill(guard().process().pid(), SIGCONT), 0);

    EXPECT_EQ(code, 1) << err;
    EXPECT_EQ(err, "dorv-guard: can't lock the data folder " + guard().data_dir().string()
            + " (Resource temporarily unavailable (os error 11)). Is another Dorv Guard using it?\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(after, before);
    EXPECT_TRUE(guard().process().running());
    EXPECT_TRUE(Connection().exchange(R"({"type":"status","since":0})").find(game) != std::string::npos);
}

}
}
