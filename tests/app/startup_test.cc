/*
 * Tests the startup steps: the exact hide switch on the command line, turning on start at login
 * once behind a marker file, where the data folder sits, and the single-instance claim. In that
 * claim a second start sends its arguments and working folder to the first over a Unix stream
 * socket in the abstract namespace. The first-run tests pass in a callable in place of
 * set_autostart and work in a fresh mkdtemp folder. The instance tests build keys from the pid and
 * a counter so runs never collide, and a root-only test forks children under uid and gid 65534 to
 * show that another user is refused both ways.
 */
#include "app/pages/app_config.h"
#include "app/session/startup.h"
#include "app/system/app_folder.h"
#include "app/system/linux/instance_key.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace dorv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// --- Command line ------------------------------------------------------------------------------

TEST(StartupCommandLine, OnlyTheExactSwitchHides)
{
    struct Case {
        std::vector<std::string> arguments;
        bool hidden;
    };
    // The match is exact and byte-wise: other case, one dash, an "=value" suffix, a space on
    // either side, an embedded NUL (the explicit length 9 keeps it) and a trailing non-ASCII byte
    // all fail, while the switch may sit anywhere in the list, as the third case shows.
    Case const cases[] = {
        { {}, false },
        { { "--hidden" }, true },
        { { "--minimized", "--hidden" }, true },
        { { "--HIDDEN" }, false },
        { { "-hidden" }, false },
        { { "--hidden=1" }, false },
        { { " --hidden" }, false },
        { { "--hidden " }, false },
        { { std::string("--hidden\0", 9) }, false },
        { { "--hidden\xff" }, false },
        { { "hidden" }, false },
    };
    for (auto const& c : cases) {
        // Brackets each argument, as in "[--minimized][--hidden]", so a failing case shows its
        // exact bytes, spaces included, in the message.
        std::string shown;
        for (auto const& a : c.arguments)
            shown += "[" + a + "]";
        EXPECT_EQ(wants_hidden(c.arguments), c.hidden) << shown;
    }
}

// argv[0] is deliberately "--hidden": command_line_arguments(2, argv) must drop it and return only
// {"x"}, so the program's own name can never trigger hiding.
TEST(StartupCommandLine, TheProgramNameIsNotAnArgument)
{
    char program[] = "--hidden";
    char first[] = "x";
    char* argv[] = { program, first, nullptr };
    EXPECT_EQ(command_line_arguments(2, argv), std::vector<std::string> { "x" });
    EXPECT_FALSE(wants_hidden(command_line_arguments(2, argv)));
}

// --- First-run start at login -----------------------------------------------------------------

// A stand-in for set_autostart that counts its calls and answers as told.
struct FakeAutostart {
    int calls { 0 };
    bool last_on { false };
    bool succeed { true };
    // The returned callable captures this, so the object must outlive every call; each call counts
    // itself, keeps the requested state and answers success or failure according to succeed.
    std::function<Status(bool)> function()
    {
        return [this](bool on) {
            ++calls;
            last_on = on;
            return succeed ? Status() : Status::failure("Windows didn't take the change.");
        };
    }
};

class FirstRunTest : public ::testing::Test {
protected:
    // mkdtemp rewrites the XXXXXX in place; the data folder path beneath it is only computed, not
    // created, so turn_on_autostart_once is the one that must make it.
    void SetUp() override
    {
        char pattern[] = "/tmp/dorv-first-run-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_folder = m_root / "config" / std::string(k_app_identifier);
    }
    // Errors are ignored so that a failed cleanup never adds a second failure to the test.
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    fs::path marker() const { return m_folder / "autostart-set"; }
    // Reads the whole file byte for byte; a missing file gives an empty string.
    static std::string read(fs::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path m_root;
    fs::path m_folder;
};

TEST_F(FirstRunTest, FirstRunMakesTheFolderTurnsAutostartOnAndWritesTheMarker)
{
    FakeAutostart autostart;
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()), FirstRun::Done);
    EXPECT_EQ(autostart.calls, 1);
    EXPECT_TRUE(autostart.last_on);
    EXPECT_EQ(read(marker()), "1");

    // Later starts leave start at login as it is, also after the user turned it off.
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()), FirstRun::AlreadyDone);
    // Still one call: the marker alone decides, and start at login is neither asked about nor set
    // again.
    EXPECT_EQ(autostart.calls, 1);
    EXPECT_EQ(read(marker()), "1");
}

TEST_F(FirstRunTest, AFailedTurnOnWritesNoMarkerAndTheNextStartTriesAgain)
{
    FakeAutostart autostart;
    autostart.succeed = false;
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()), FirstRun::AutostartFailed);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_TRUE(fs::is_directory(m_folder)); // the folder is made before the attempt

    // The failed attempt left nothing that blocks a retry, so the second call runs set_autostart
    // again, bringing the count to 2, and then writes the marker.
    autostart.succeed = true;
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()), FirstRun::Done);
    EXPECT_EQ(autostart.calls, 2);
    EXPECT_EQ(read(marker()), "1");
}

// Only the name is checked: the contents are never read or rewritten, and set_autostart is never
// called.
TEST_F(FirstRunTest, AnythingNamedLikeTheMarkerCountsAsDoneAndIsLeftAlone)
{
    FakeAutostart autostart;
    fs::create_directories(m_folder);
    std::ofstream(marker()) << "whatever was there";
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()), FirstRun::AlreadyDone);
    EXPECT_EQ(read(marker()), "whatever was there");

    fs::remove(marker());
    fs::create_symlink(m_root / "nowhere", marker()); // a dangling link still exists
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()), FirstRun::AlreadyDone);
    EXPECT_EQ(autostart.calls, 0);
    // The link's target was never created, so the marker check did not write through the link.
    EXPECT_FALSE(fs::exists(m_root / "nowhere"));
}

TEST_F(FirstRunTest, NoFolderOrAnUnwritableOneNeverStopsStartUp)
{
    FakeAutostart autostart;
    // With no folder the step returns NoFolder before trying set_autostart.
    EXPECT_EQ(turn_on_autostart_once(std::nullopt, autostart.function()), FirstRun::NoFolder);
    EXPECT_EQ(autostart.calls, 0);

    // The data folder's place is taken by a file: it cannot be made and the marker cannot be
    // written; start at login is still turned on and the step ends quietly.
    fs::create_directories(m_folder.parent_path());
    std::ofstream(m_folder) << "x";
    // Done here reflects the set_autostart call alone; the failed folder and marker writes are not
    // reported.
    EXPECT_EQ(turn_on_autostart_once(m_folder, autostart.function()), FirstRun::Done);
    EXPECT_EQ(autostart.calls, 1);
}

TEST(StartupDataFolder, IsTheConfigFolderJoinedWithTheAppIdentifier)
{
    // The value is copied at once because setenv may invalidate getenv's pointer; nullopt means
    // the variable is unset again afterwards rather than set to empty.
    char const* old = std::getenv("XDG_CONFIG_HOME");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(app_data_folder(), fs::path("/somewhere/config") / std::string(k_app_identifier));
    if (saved)
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

// --- One instance -------------------------------------------------------------------------------

TEST(SingleInstanceWire, HandoverRoundTripsAnyArgumentBytes)
{
    // The cases cover no arguments, an empty working folder, an empty argument, embedded spaces
    // and non-UTF-8 bytes.
    SecondStart const starts[] = {
        { {}, "/home/u" },
        { { "--hidden" }, "" },
        { { "", "two words", "\xff\xfe not utf-8", "--hidden" }, "/tmp/with space" },
    };
    for (auto const& start : starts) {
        SecondStart back;
        // Encoding and then decoding must succeed and give back every field byte for byte.
        ASSERT_TRUE(decode_second_start(encode_second_start(start), back));
        EXPECT_EQ(back.arguments, start.arguments);
        EXPECT_EQ(back.working_folder, start.working_folder);
    }
}

TEST(SingleInstanceWire, AnythingButAWholeHandoverIsRefused)
{
    std::string const whole = encode_second_start({ { "a" }, "/w" });
    SecondStart out;
    EXPECT_FALSE(decode_second_start("", out));
    EXPECT_FALSE(decode_second_start(whole.substr(0, whole.size() - 1), out)); // cut short
    // Bytes from an unrelated protocol must be refused, not read as a handover.
    EXPECT_FALSE(decode_second_start(std::string("GET / HTTP/1.1\r\n\r\n"), out));
    std::string other_magic = whole;
    // Changing the first byte must fail, so decoding checks a fixed leading part.
    other_magic[0] = 'x';
    EXPECT_FALSE(decode_second_start(other_magic, out));
    // Keeps the bytes up to and including the first NUL, which is not enough to decode.
    std::string const magic_only = whole.substr(0, whole.find('\0') + 1);
    EXPECT_FALSE(decode_second_start(magic_only, out)); // no working folder
}

// A key no other test or process uses.
std::string fresh_key(char const* name)
{
    // The pid separates concurrent test processes and the counter separates keys within one
    // process.
    static int counter = 0;
    return "dorv-test." + std::string(name) + "." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

// Collects the handovers that reach a first instance.
struct Received {
    // Locked both by the handler and by the test before it reads starts.
    std::mutex mutex;
    std::vector<SecondStart> starts;
    std::promise<void> first_arrived;
    // Ensures set_value runs only once, since a second set_value on a std::promise throws.
    bool signalled { false };

    SecondStartHandler handler()
    {
        return [this](SecondStart start) {
            std::lock_guard lock(mutex);
            starts.push_back(std::move(start));
            if (!signalled) {
                signalled = true;
                first_arrived.set_value();
            }
        };
    }
};

TEST(SingleInstance, ASecondClaimHandsItsStartToTheFirst)
{
    std::string const key = fresh_key("handover");
    Received received;
    // The future is taken before claiming so the handler can fulfil the promise at any time after
    // the claim.
    auto future = received.first_arrived.get_future();

    auto first = claim_single_instance(key, { { "--hidden" }, "/first" }, received.handler());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, InstanceRole::First);

    // This handler fails the test if it is ever called, because a start that hands over must not
    // receive anything itself.
    auto second = claim_single_instance(key, { { "--hidden", "x y" }, "/second/folder" }, [](SecondStart) { FAIL(); });
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, InstanceRole::HandedOver);

    // The second claim returns only once the first has taken the handover.
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.starts.size(), 1u);
    EXPECT_EQ(received.starts[0].arguments, (std::vector<std::string> { "--hidden", "x y" }));
    EXPECT_EQ(received.starts[0].working_folder, "/second/folder");
}

TEST(SingleInstance, KeysAreIndependentAndCarryTheUser)
{
    // The key is the identifier, ".uid-" and the numeric uid, so uid 1000 gives
    // "<identifier>.uid-1000"; session_instance_key uses the current uid.
    EXPECT_EQ(instance_key(k_app_identifier, 1000), std::string(k_app_identifier) + ".uid-1000");
    EXPECT_NE(instance_key(k_app_identifier, 1000), instance_key(k_app_identifier, 1001));
    EXPECT_EQ(session_instance_key(k_app_identifier), instance_key(k_app_identifier, ::getuid()));

    Received a, b;
    // Two distinct keys both come out First, so claims on different keys never see each other.
    auto first = claim_single_instance(fresh_key("a"), {}, a.handler());
    auto other = claim_single_instance(fresh_key("b"), {}, b.handler());
    ASSERT_TRUE(first && other);
    EXPECT_EQ(*first, InstanceRole::First);
    EXPECT_EQ(*other, InstanceRole::First);
}

// Connects to the abstract name and sends bytes; returns what comes back before the end.
std::string poke(std::string const& key, std::string const& bytes)
{
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The zeroed address leaves sun_path[0] at 0, which selects the abstract namespace; the key
    // follows with no terminator.
    std::memcpy(address.sun_path + 1, key.data(), key.size());
    // The length covers only the leading zero and the key, because abstract names are matched by
    // exact length.
    auto const length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + key.size());
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char buffer[16];
        ssize_t n;
        // Reads until end of stream or error; a connection that is refused or closed unanswered
        // yields "".
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

TEST(SingleInstance, AStrayConnectionIsDroppedAndTheNextHandoverStillArrives)
{
    std::string const key = fresh_key("stray");
    Received received;
    auto future = received.first_arrived.get_future();
    ASSERT_TRUE(claim_single_instance(key, {}, received.handler()));

    EXPECT_EQ(poke(key, "hello\n"), ""); // not acknowledged, not handed on
    // A well-formed handover after the stray connection is still answered "1", so the listener
    // survives bad input.
    EXPECT_EQ(poke(key, encode_second_start({ { "--hidden" }, "/w" })), "1");
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.starts.size(), 1u);
    EXPECT_EQ(received.starts[0].working_folder, "/w");
}

// Runs `body` in a child process under another user id; returns the child's exit status.
int as_other_user(std::function<int()> const& body)
{
    // The group is dropped before the user, because after setuid the child could no longer change
    // its group; 99 reports a failed drop, and _exit skips the child's copy of exit-time cleanup.
    pid_t const child = ::fork();
    if (child == 0) {
        int status = 99;
        if (::setgid(65534) == 0 && ::setuid(65534) == 0)
            status = body();
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that ends by a signal counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, AnotherUserCanNeitherHandOverNorStandIn)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";

    // Another user's handover is refused unread.
    std::string const key = fresh_key("users");
    Received received;
    ASSERT_TRUE(claim_single_instance(key, {}, received.handler()));
    // The child reports 0 when the first instance closed without any reply.
    int const refused = as_other_user([&] { return poke(key, encode_second_start({ { "--x" }, "/evil" })).empty() ? 0 : 1; });
    EXPECT_EQ(refused, 0);
    {
        std::lock_guard lock(received.mutex);
        EXPECT_TRUE(received.starts.empty());
    }

    // Another user who holds our name first is not handed our start: the claim fails.
    std::string const taken = fresh_key("squat");
    // The pipe makes the parent wait until the child has bound and listens; without it the parent
    // could take the name first.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t const squatter = ::fork();
    if (squatter == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(99);
        int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, taken.data(), taken.size());
        auto const length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + taken.size());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0)
            ::_exit(98);
        (void)!::write(ready[1], "r", 1);
        // The child drains each connection and answers "1" like a first instance, so the reply
        // alone would look like an accepted handover.
        for (;;) {
            int const c = ::accept(fd, nullptr, nullptr);
            if (c >= 0) {
                char buffer[256];
                while (::read(c, buffer, sizeof buffer) > 0) { }
                (void)!::write(c, "1", 1);
                ::close(c);
            }
        }
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    auto claim = claim_single_instance(taken, { { "--hidden" }, "/mine" }, [](SecondStart) { });
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // The assertions come after the kill and wait, so a failure cannot leave the child running or
    // unreaped.
    ASSERT_FALSE(claim);
    EXPECT_NE(claim.error().find("another user"), std::string::npos) << claim.error();
}

}
}
