/*
 * Exercises the single-instance handover. A start's arguments and working folder go onto the wire
 * and decode only when the bytes are whole. claim_single_instance on a key either becomes the
 * First instance, whose handler receives later starts, or hands its own start to that instance, or
 * stands down without telling it. Keys join the app identifier, the user id and a session name
 * taken from display variables, hashing long names. A raw client on the key's abstract socket name
 * checks that stray and foreign connections are refused.
 */
#include "app/pages/app_config.h"
#include "app/system/linux/instance_key.h"
#include "app/system/single_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace dorv::app {
namespace {

using namespace std::chrono_literals;

TEST(SingleInstanceWire, HandoverRoundTripsAnyArgumentBytes)
{
    // Covers no arguments, an empty folder, an empty argument, spaces and bytes that are not
    // UTF-8. Each must come back byte for byte.
    SecondStart const starts[] = {
        { {}, "/home/u" },
        { { "--hidden" }, "" },
        { { "", "two words", "\xff\xfe not utf-8", "--hidden" }, "/tmp/with space" },
    };
    for (auto const& start : starts) {
        SecondStart back;
        ASSERT_TRUE(decode_second_start(encode_second_start(start), back));
        EXPECT_EQ(back.arguments, start.arguments);
        EXPECT_EQ(back.working_folder, start.working_folder);
    }
}

TEST(SingleInstanceWire, AnythingButAWholeHandoverIsRefused)
{
    // Each refused input below differs from this valid encoding in one way: empty, one byte short,
    // foreign text, a changed first byte, or only the bytes through the first NUL, which stop
    // before the working folder.
    std::string const whole = encode_second_start({ { "a" }, "/w" });
    SecondStart out;
    EXPECT_FALSE(decode_second_start("", out));
    EXPECT_FALSE(decode_second_start(whole.substr(0, whole.size() - 1), out)); // cut short
    EXPECT_FALSE(decode_second_start(std::string("GET / HTTP/1.1\r\n\r\n"), out));
    std::string other_magic = whole;
    other_magic[0] = 'x';
    EXPECT_FALSE(decode_second_start(other_magic, out));
    std::string const magic_only = whole.substr(0, whole.find('\0') + 1);
    EXPECT_FALSE(decode_second_start(magic_only, out)); // no working folder
}

// A key no other test or process uses.
std::string fresh_key(char const* name)
{
    // The process id keeps concurrent runs apart and the counter keeps keys within one run apart.
    // No claim here meets an instance from elsewhere.
    static int counter = 0;
    return "dorv-test." + std::string(name) + "." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

// Collects the handovers that reach a first instance.
struct Received {
    std::mutex mutex;
    std::vector<SecondStart> starts;
    // A promise takes one value, and setting it twice throws. signalled therefore sets it only for
    // the first handover, and later ones only join starts.
    std::promise<void> first_arrived;
    bool signalled { false };

    SecondStartHandler handler()
    {
        // The lambda holds this, so a Received must outlive every handler call. The mutex guards
        // starts because the test reads it while handovers arrive.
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
    auto future = received.first_arrived.get_future();

    auto first = claim_single_instance(key, { { "--hidden" }, "/first" }, received.handler());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, InstanceRole::First);

    // This handler fails the test if called, because only the first instance receives handovers.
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

TEST(SingleInstance, AStartTheUserDidNotMakeLeavesTheRunningInstanceAlone)
{
    std::string const key = fresh_key("stand-down");
    Received received;
    auto future = received.first_arrived.get_future();
    ASSERT_TRUE(claim_single_instance(key, { {}, "/first" }, received.handler()));

    // StandDown finds the key held and returns StoodDown without sending anything, so /again never
    // reaches the first's handler.
    auto again = claim_single_instance(key, { { "--hidden" }, "/again" }, [](SecondStart) { FAIL(); }, WhenRunning::StandDown);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, InstanceRole::StoodDown);
    // The user's next start is the first the running instance hears of.
    auto user = claim_single_instance(key, { {}, "/user" }, [](SecondStart) { FAIL(); });
    ASSERT_TRUE(user) << user.error();
    EXPECT_EQ(*user, InstanceRole::HandedOver);
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    {
        std::lock_guard lock(received.mutex);
        ASSERT_EQ(received.starts.size(), 1u);
        EXPECT_EQ(received.starts[0].working_folder, "/user");
    }

    // With none running, such a start is the one that runs.
    Received alone;
    auto first = claim_single_instance(fresh_key("stand-down-alone"), {}, alone.handler(), WhenRunning::StandDown);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, InstanceRole::First);
}

TEST(SingleInstance, TheSessionIsTheScreenItsWindowsGoTo)
{
    struct Case {
        char const* x_display;
        char const* wayland_display;
        char const* runtime_folder;
        char const* session_id;
        char const* session;
    };
    // DISPLAY wins when set and non-empty. Its screen number and a unix host are dropped, so :0.0
    // and unix:0.1 both give x11::0. A relative Wayland name joins the runtime folder, while an
    // absolute one stands alone. With neither, a session id gives login:, and without one the
    // session is empty.
    Case const cases[] = {
        { ":0", nullptr, nullptr, "3", "x11::0" },
        // The same display written in other ways.
        { ":0.0", nullptr, nullptr, nullptr, "x11::0" },
        { "unix:0.1", nullptr, nullptr, nullptr, "x11::0" },
        // Another session of the same user, on a screen of its own.
        { ":1", "wayland-0", "/run/user/1000", "3", "x11::1" },
        { "localhost:10.0", nullptr, nullptr, nullptr, "x11:localhost:10" },
        { nullptr, "wayland-1", "/run/user/1000", "4", "wayland:/run/user/1000/wayland-1" },
        { "", "/tmp/compositor", nullptr, nullptr, "wayland:/tmp/compositor" },
        // No screen named: the login session, or nothing.
        { nullptr, nullptr, "/run/user/1000", "c2", "login:c2" },
        { nullptr, "", nullptr, "", "" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(session_of(c.x_display, c.wayland_display, c.runtime_folder, c.session_id), c.session) << c.session;
}

TEST(SingleInstance, KeysAreIndependentAndCarryTheUserAndTheSession)
{
    std::string const app(k_app_identifier);
    // An empty session drops the .session- part entirely.
    EXPECT_EQ(instance_key(k_app_identifier, 1000, "x11::0"), app + ".uid-1000.session-x11::0");
    EXPECT_EQ(instance_key(k_app_identifier, 1000, ""), app + ".uid-1000");
    EXPECT_NE(instance_key(k_app_identifier, 1000, "x11::0"), instance_key(k_app_identifier, 1001, "x11::0"));
    EXPECT_NE(instance_key(k_app_identifier, 1000, "x11::0"), instance_key(k_app_identifier, 1000, "x11::1"));
    // A long name fits the socket's name as its hash, still one per session.
    std::string const long_one = "wayland:/" + std::string(200, 'a');
    std::string const long_other = "wayland:/" + std::string(199, 'a') + "b";
    // These sessions differ only in their last byte and would overflow a socket name. The key
    // stays within 100 bytes, still differs between them, and repeats for equal input.
    EXPECT_LE(instance_key(k_app_identifier, 1000, long_one).size(), 100u);
    EXPECT_NE(instance_key(k_app_identifier, 1000, long_one), instance_key(k_app_identifier, 1000, long_other));
    EXPECT_EQ(instance_key(k_app_identifier, 1000, long_one), instance_key(k_app_identifier, 1000, long_one));
    EXPECT_EQ(session_instance_key(k_app_identifier),
        instance_key(k_app_identifier, ::getuid(),
            session_of(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_RUNTIME_DIR"),
                std::getenv("XDG_SESSION_ID"))));

    Received a, b;
    auto first = claim_single_instance(fresh_key("a"), {}, a.handler());
    auto other = claim_single_instance(fresh_key("b"), {}, b.handler());
    ASSERT_TRUE(first && other);
    EXPECT_EQ(*first, InstanceRole::First);
    EXPECT_EQ(*other, InstanceRole::First);
}

// Connects to the abstract name and sends bytes; returns what comes back before the end.
std::string poke(std::string const& key, std::string const& bytes)
{
    // The zeroed address keeps sun_path[0] NUL, making the key a Linux abstract socket name with
    // no file on disk.
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, key.data(), key.size());
    // Abstract names are counted by length, not ended by NUL. The length is exactly the header,
    // the leading NUL and the key.
    auto const length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + key.size());
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        // After shutdown(SHUT_WR) ends the message, this reads until the listener closes. A
        // connection closed unanswered yields an empty reply.
        char buffer[16];
        ssize_t n;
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

    // Not a valid handover, so it gets no one-byte acknowledgment and the handler is not called.
    EXPECT_EQ(poke(key, "hello\n"), ""); // not acknowledged, not handed on
    EXPECT_EQ(poke(key, encode_second_start({ { "--hidden" }, "/w" })), "1");
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.starts.size(), 1u);
    EXPECT_EQ(received.starts[0].working_folder, "/w");
}

// Runs `body` in a child process under another user id; returns the child's exit status.
int as_other_user(std::function<int()> const& body)
{
    // The child changes identity, runs body, and leaves through _exit so the parent's test state
    // and exit handlers are not run a second time.
    pid_t const child = ::fork();
    if (child == 0) {
        int status = 99;
        // The group goes first, because once the user id is no longer root, setgid is refused.
        // Status 99 means body never ran.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0)
            status = body();
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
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
    // An empty reply, counted as 0, means the foreign connection was dropped without
    // acknowledgment.
    int const refused = as_other_user([&] { return poke(key, encode_second_start({ { "--x" }, "/evil" })).empty() ? 0 : 1; });
    EXPECT_EQ(refused, 0);
    {
        std::lock_guard lock(received.mutex);
        EXPECT_TRUE(received.starts.empty());
    }

    // Another user who holds our name first is not handed our start: the claim fails.
    std::string const taken = fresh_key("squat");
    // The pipe makes the parent wait until the squatter listens, so the claim finds the name
    // already taken.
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
        // The squatter drains each connection and answers 1 like a real first instance. The claim
        // cannot tell the stranger apart by its acknowledgment alone.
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
    // The squatter is killed and reaped before these checks, so a failed assertion leaves no
    // process running.
    ASSERT_FALSE(claim);
    EXPECT_NE(claim.error().find("another user"), std::string::npos) << claim.error();
}


}
}
