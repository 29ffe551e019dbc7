// `dorv-guard.exe run` and the relay as real child processes. The tests use the guard's fixed
// ports, so they run one after another in a network namespace and wine prefix of their own.

#include "core/text/unicode.h"
#include "platform/os_error.h"
#include "platform/socket.h"
#include "platform/win32/text.h"
#include "tests/support/win32/windows_support.h"

#include <gtest/gtest.h>

#include <io.h>

#include <cstdio>

namespace dorv::win32_test {
namespace {

constexpr std::string_view k_add_game = R"({"type":"add","list":"sealed","app":{"name":"Game","exes":["game.exe"]}})";
constexpr std::string_view k_status = R"({"type":"status","since":0})";

std::string bad(std::string_view text) { return R"({"ok":false,"error":"bad request: )" + std::string(text) + R"("})"; }

class Win32LiveGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(platform::connect_loopback(47913, 1s).ok()) << "another guard listens in this namespace";
        m_guard = start_run();
        ASSERT_TRUE(wait_for_port(47913)) << m_guard->err();
    }

    // The data folder comes from ProgramData, as for the service.
    std::unique_ptr<Child> start_run() { return start_guard_run(m_program_data.path()); }

    std::string data_text() const { return platform::win32::to_utf8(m_data.native()); }

    // Letters outside every narrow code page: they survive only the wide paths.
    TempFolder m_program_data { L"D\u00f6rv-\u65e5\u672c" };
    fs::path m_data = m_program_data.path() / L"Dorv";
    std::unique_ptr<Child> m_guard;
};

TEST_F(Win32LiveGuard, RunPrintsItsBannerAndAnswersStatusAndBadLinesExactly)
{
    ASSERT_TRUE(wait_until([&] { return !m_guard->out().empty(); }));
    EXPECT_EQ(m_guard->out(), "Dorv Guard is running. Data: " + data_text() + ". Ctrl+C to stop.\n");

    Connection connection;
    ASSERT_TRUE(connection.connected());
    // The first pass, a second after the start, files the browsers that do not run as sealed;
    // from then on the state is at rest and two asks get the same answer.
    std::string status;
    ASSERT_TRUE(wait_until([&] {
        status = connection.exchange(k_status);
        return status.find(R"("sealed":[])") == std::string::npos;
    })) << status;
    EXPECT_TRUE(status.starts_with(R"({"ok":true,"data":{"events":[],"extensionSeenAt":0,"seq":0,"snapshot":{)")) << status;
    EXPECT_EQ(connection.exchange(std::string(k_status) + "\r"), status) << "CR LF reads like LF";

    struct Case {
        std::string_view line;
        std::string reply;
    };
    for (Case const& c : {
             Case { "", bad("EOF while parsing a value at line 1 column 0") },
             Case { "nonsense", bad("expected ident at line 1 column 2") },
             Case { R"({"type":"status","since":0} x)", bad("trailing characters at line 1 column 29") },
             Case { R"({"type":"status"})", bad("missing field `since`") },
         }) {
        EXPECT_EQ(connection.exchange(c.line), c.reply) << c.line;
    }
    EXPECT_EQ(m_guard->err(), "");
}

TEST_F(Win32LiveGuard, ASecondRunIsRefusedWithTheWindowsBindText)
{
    auto second = start_run();
    auto code = second->wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1u);
    EXPECT_EQ(second->err(),
        "dorv-guard: can't listen on port 47913 (" + platform::os_error_text(10048) + "). Is Dorv Guard already running?\n");
    EXPECT_EQ(second->out(), "");
    EXPECT_TRUE(m_guard->running());
}

TEST_F(Win32LiveGuard, ASealedGameIsClosedAndTheStateIsSavedInTheNonAsciiFolder)
{
    TempFolder bin;
    Connection connection;
    ASSERT_EQ(connection.exchange(k_add_game), R"({"ok":true})");
    ASSERT_TRUE(wait_until([&] { return fs::exists(m_data / L"guard.json"); }));
    Child other(sleeper_as(bin.path(), L"other.exe"), {});
    Child game(sleeper_as(bin.path(), L"game.exe"), {});

    // One pass a second: closed within about two passes (the budget only bounds a failure).
    auto code = game.wait();
    ASSERT_TRUE(code.has_value()) << "the sealed program still runs";
    EXPECT_EQ(*code, 1u);
    EXPECT_TRUE(other.running()) << "a program on no list was closed";

    ASSERT_TRUE(wait_until([&] { return read_whole_file(m_data / L"guard.json").find(R"("Game": 1)") != std::string::npos; }))
        << read_whole_file(m_data / L"guard.json");
    std::string const status = connection.exchange(k_status);
    EXPECT_NE(status.find(R"({"app":"Game","type":"sealed"})"), std::string::npos) << status;
}

// How long a process ran, from its creation to its end, in ms.
long long lifetime_ms(HANDLE process)
{
    FILETIME created {}, exited {}, kernel {}, user {};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return -1;
    auto const at = [](FILETIME t) { return static_cast<long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime; };
    return (at(exited) - at(created)) / 10'000;
}

// Wine lists a program started by its 8.3 short path with a trailing dot or space, in any
// case, by that short name; the guard names it by its long file name, closes it when that is
// sealed and shows it so in `apps`. A file whose own name only looks like a short one
// (GAME~1.EXE beside gamester-pro.exe) keeps that name and runs on.
TEST_F(Win32LiveGuard, AProgramStartedByItsShortNameIsKnownByItsLongName)
{
    TempFolder bin;
    fs::path const game = sleeper_as(bin.path(), L"gamester-pro.exe");
    fs::path const keeper = sleeper_as(bin.path(), L"keeper-program.exe");
    fs::path const game_short = short_path(game);
    fs::path const keeper_short = short_path(keeper);
    if (game_short.empty() || keeper_short.empty())
        GTEST_SKIP() << "no short names on this volume";
    Connection connection;
    ASSERT_EQ(connection.exchange(R"({"type":"add","list":"sealed","app":{"name":"Gamester","exes":["gamester-pro.exe"]}})"),
        R"({"ok":true})");
    Child look_alike(sleeper_as(bin.path(), L"GAME~1.EXE"), {});
    Child unsealed(keeper_short.native() + L".", {});

    fs::path const folder = game_short.parent_path();
    std::wstring const name = game_short.filename().native();
    std::vector<std::unique_ptr<Child>> starts;
    for (std::wstring const& start : { name + L".", name + L" ", in_mixed_case(name) + L".", in_mixed_case(name) + L" . " })
        starts.push_back(std::make_unique<Child>(folder / start, std::vector<std::string> { "-windowed" }));
    std::string times;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        auto code = starts[i]->wait();
        ASSERT_TRUE(code.has_value()) << "start " << i << " still runs";
        EXPECT_EQ(*code, 1u) << "start " << i << " was not closed by the guard";
        times += " " + std::to_string(lifetime_ms(starts[i]->handle())) + " ms";
    }
    std::printf("sealed starts by short names closed after:%s\n", times.c_str());
    EXPECT_TRUE(look_alike.running()) << "a program named like a short name was taken for the sealed one";

    std::string const apps = connection.exchange(R"({"type":"apps"})");
    EXPECT_NE(apps.find(R"({"exe":"keeper-program.exe","name":)"), std::string::npos) << apps;
    EXPECT_NE(apps.find(R"({"exe":"game~1.exe","name":)"), std::string::npos) << apps;
    std::string const keeper_short_name = platform::win32::to_utf8(keeper_short.filename().native());
    EXPECT_EQ(apps.find(to_lower_full(keeper_short_name)), std::string::npos) << apps;
    EXPECT_TRUE(unsealed.running());
}

// The relay's frames on binary pipes: a length of 10 or 13 bytes, or a line feed inside the
// text, would be mangled by a text-mode stream.
TEST_F(Win32LiveGuard, TheRelayPassesFramesUnchangedOverBinaryPipes)
{
    Child relay(built_program("dorv-guard.exe"), { "chrome-extension://abcdefgh/" }, {}, Pipes::StdinStdout);
    auto send = [&](std::string_view text) {
        std::string frame;
        for (int shift = 0; shift < 32; shift += 8)
            frame += static_cast<char>((text.size() >> shift) & 0xFF);
        frame += text;
        ASSERT_EQ(_write(relay.to_child(), frame.data(), static_cast<unsigned>(frame.size())), static_cast<int>(frame.size()));
    };
    auto receive = [&]() -> std::string {
        auto read_exactly = [&](std::size_t n) {
            std::string out(n, '\0');
            std::size_t got = 0;
            while (got < n) {
                int const r = _read(relay.from_child(), out.data() + got, static_cast<unsigned>(n - got));
                if (r <= 0)
                    return std::string();
                got += static_cast<std::size_t>(r);
            }
            return out;
        };
        std::string const head = read_exactly(4);
        if (head.size() != 4)
            return "<no reply>";
        std::size_t const n = std::size_t(std::uint8_t(head[0])) | std::size_t(std::uint8_t(head[1])) << 8
            | std::size_t(std::uint8_t(head[2])) << 16 | std::size_t(std::uint8_t(head[3])) << 24;
        return read_exactly(n);
    };

    send("{\n\"since\":0,\r\n\"type\":\"status\"}");
    std::string const status = receive();
    EXPECT_TRUE(status.starts_with(R"({"ok":true,"data":{"events":[])")) << status;
    send("1234567890"); // length 10: a line feed in the header
    EXPECT_EQ(receive(), bad("invalid type: integer `1234567890`, expected internally tagged enum Request at line 1 column 10"));
    send("");
    EXPECT_EQ(receive(), R"({"ok":false,"error":"bad message"})");
    relay.close_input();
    EXPECT_EQ(relay.wait(), 0u);
    EXPECT_EQ(relay.err(), "");
}

TEST(Win32LiveRelay, WithoutAGuardEveryMessageIsAnsweredGuardNotRunning)
{
    ASSERT_FALSE(platform::connect_loopback(47913, 1s).ok());
    Child relay(built_program("dorv-guard.exe"), { "chrome-extension://abcdefgh/" }, {}, Pipes::StdinStdout);
    std::string const frame = std::string("\x11\0\0\0", 4) + R"({"type":"status"})";
    ASSERT_EQ(_write(relay.to_child(), frame.data(), static_cast<unsigned>(frame.size())), static_cast<int>(frame.size()));
    std::string reply(44, '\0');
    std::size_t got = 0;
    while (got < reply.size()) {
        int const r = _read(relay.from_child(), reply.data() + got, static_cast<unsigned>(reply.size() - got));
        ASSERT_GT(r, 0);
        got += static_cast<std::size_t>(r);
    }
    EXPECT_EQ(reply, std::string("\x28\0\0\0", 4) + R"({"ok":false,"error":"guard-not-running"})");
    relay.close_input();
    EXPECT_EQ(relay.wait(), 0u);
}

}
}
