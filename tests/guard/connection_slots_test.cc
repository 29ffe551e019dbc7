// The bound on open connections: who is shut down to make room, and the request server under a
// flood of idle connections.

#include "guard/connection_slots.h"
#include "guard/request_server.h"
#include "platform/buffered_reader.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace dorv {
namespace {

using namespace std::chrono_literals;

// Both ends of a local stream connection: `ours` is what the guard would hold.
struct Pair {
    platform::Socket ours;
    platform::Socket theirs;

    Pair()
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours = platform::Socket(fds[0]);
        theirs = platform::Socket(fds[1]);
    }

    // Whether the guard's end has been shut down: a read on it ends at once. Waits up to
    // `patience` for that to happen.
    bool shut(std::chrono::milliseconds patience = 0ms) const
    {
        pollfd p { ours.fd(), POLLIN, 0 };
        if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0)
            return false;
        char byte;
        return ::recv(ours.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }
};

TEST(ConnectionSlots, MakeRoomByShuttingTheLongestIdleConnectionNeverABusyOne)
{
    ConnectionSlots slots(3);
    Pair busy, idle, used;
    auto busy_slot = slots.admit(busy.ours);
    auto idle_slot = slots.admit(idle.ours);
    auto used_slot = slots.admit(used.ours);
    ASSERT_TRUE(busy_slot->begin_request()); // admitted first, but in the middle of an answer
    ASSERT_TRUE(used_slot->begin_request());
    used_slot->end_request(); // admitted last, and used since

    Pair fresh;
    auto admitted = std::async(std::launch::async, [&] { return slots.admit(fresh.ours); });
    ASSERT_TRUE(idle.shut(30s)) << "the connection idle the longest makes room";
    EXPECT_FALSE(idle_slot->begin_request()) << "a request that arrives on it now is dropped";
    // The new connection gets the place once the shut one has given it back.
    idle_slot->release();
    auto fresh_slot = admitted.get();
    EXPECT_EQ(slots.open_count(), 3u);
    EXPECT_FALSE(busy.shut());
    EXPECT_FALSE(used.shut());
    EXPECT_TRUE(used_slot->begin_request());
    busy_slot->end_request();
}

// A connection whose client's request has arrived but not been read yet (under a flood of
// connections its thread may not have run) is not waiting for its client, however old: the
// next idle one makes room, and with none the newcomer waits until the request has been read.
TEST(ConnectionSlots, AConnectionHoldingAnUnreadRequestKeepsItsPlace)
{
    std::string const request = "{\"type\":\"apps\"}\n";
    {
        ConnectionSlots slots(2);
        Pair holding, idle;
        auto holding_slot = slots.admit(holding.ours);
        auto idle_slot = slots.admit(idle.ours);
        ASSERT_TRUE(holding.theirs.write_all(request));
        Pair fresh;
        auto admitted = std::async(std::launch::async, [&] { return slots.admit(fresh.ours); });
        ASSERT_TRUE(idle.shut(30s)) << "the idle one without a request makes room";
        EXPECT_FALSE(holding.shut());
        idle_slot->release();
        EXPECT_NE(admitted.get(), nullptr);
    }
    {
        ConnectionSlots slots(1);
        Pair holding;
        auto holding_slot = slots.admit(holding.ours);
        ASSERT_TRUE(holding.theirs.write_all(request));
        Pair fresh;
        auto admitted = std::async(std::launch::async, [&] { return slots.admit(fresh.ours); });
        EXPECT_EQ(admitted.wait_for(100ms), std::future_status::timeout) << "admitted in place of an unread request";
        EXPECT_FALSE(holding.shut());
        // Its thread reads the request and waits for the next: now it waits for its client.
        std::string got(request.size(), '\0');
        ASSERT_EQ(::recv(holding.ours.fd(), got.data(), got.size(), 0), static_cast<ssize_t>(request.size()));
        ASSERT_TRUE(holding.shut(30s));
        holding_slot->release();
        EXPECT_NE(admitted.get(), nullptr);
    }
}

TEST(ConnectionSlots, AFullSetOfBusyConnectionsMakesTheNewOneWaitForTheFirstToFinish)
{
    ConnectionSlots slots(1);
    Pair busy;
    auto busy_slot = slots.admit(busy.ours);
    ASSERT_TRUE(busy_slot->begin_request());
    Pair fresh;
    auto admitted = std::async(std::launch::async, [&] { return slots.admit(fresh.ours); });
    // Only once the answer is out does the connection count as idle and make room.
    busy_slot->end_request();
    ASSERT_TRUE(busy.shut(30s));
    busy_slot->release();
    EXPECT_TRUE(admitted.get()->begin_request());
}

// A client that sends requests and never reads the replies leaves its connection writing for
// ever; once a reply has been stuck long enough, that connection makes room, idle ones first.
TEST(ConnectionSlots, AReplyStuckLongEnoughMakesRoomWhenNoConnectionIsIdle)
{
    struct Case {
        char const* what;
        bool with_idle;
        bool expect_idle_shut;
    };
    for (Case const c : { Case { "only busy ones", false, false }, Case { "an idle one besides", true, true } }) {
        SCOPED_TRACE(c.what);
        ConnectionSlots slots(c.with_idle ? 3 : 2, 0ms);
        Pair writing, answering, idle;
        auto writing_slot = slots.admit(writing.ours);
        auto answering_slot = slots.admit(answering.ours);
        auto idle_slot = c.with_idle ? slots.admit(idle.ours) : nullptr;
        ASSERT_TRUE(writing_slot->begin_request());
        writing_slot->begin_reply(); // the client does not read it
        ASSERT_TRUE(answering_slot->begin_request()); // still working out its answer

        Pair fresh;
        auto admitted = std::async(std::launch::async, [&] { return slots.admit(fresh.ours); });
        Pair& victim = c.expect_idle_shut ? idle : writing;
        ASSERT_TRUE(victim.shut(30s));
        (c.expect_idle_shut ? idle_slot : writing_slot)->release();
        ASSERT_NE(admitted.get(), nullptr);
        EXPECT_FALSE(answering.shut()) << "an answer being worked out is never cut";
        EXPECT_EQ(writing.shut(), !c.expect_idle_shut);
        answering_slot->end_request();
    }
}

TEST(ConnectionSlots, AReplyCountsAsStuckOnlyAfterItsTime)
{
    constexpr auto k_stuck_after = 300ms;
    ConnectionSlots slots(1, k_stuck_after);
    Pair writing;
    auto writing_slot = slots.admit(writing.ours);
    ASSERT_TRUE(writing_slot->begin_request());
    auto const reply_began = std::chrono::steady_clock::now();
    writing_slot->begin_reply();

    Pair fresh;
    auto admitted = std::async(std::launch::async, [&] { return slots.admit(fresh.ours); });
    ASSERT_TRUE(writing.shut(30s));
    EXPECT_GE(std::chrono::steady_clock::now() - reply_began, k_stuck_after) << "shut before its reply was stuck";
    writing_slot->release();
    EXPECT_NE(admitted.get(), nullptr);

    // A reply that went out in time leaves the connection idle again, stuck no longer.
    ConnectionSlots patient(1, 1h);
    Pair served;
    auto served_slot = patient.admit(served.ours);
    ASSERT_TRUE(served_slot->begin_request());
    served_slot->begin_reply();
    Pair next;
    auto waiting = std::async(std::launch::async, [&] { return patient.admit(next.ours); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout) << "admitted past a reply in time";
    served_slot->end_request();
    ASSERT_TRUE(served.shut(30s));
    served_slot->release();
    EXPECT_NE(waiting.get(), nullptr);
}

TEST(ConnectionBounds, FitTheDescriptorLimitWithTwoDescriptorsEachAndAReserve)
{
    struct Case {
        std::size_t limit;
        std::size_t requests;
        std::size_t extension;
    };
    std::vector<Case> const cases {
        { 1048576, 256, 64 },
        { 16384, 256, 64 },
        { 1024, 256, 64 },
        { 704, 256, 64 }, // exactly enough
        { 256, 77, 19 },
        { 64, 1, 1 },
        { 0, 1, 1 },
    };
    for (auto const& c : cases) {
        ConnectionBounds const bounds = connection_bounds(c.limit);
        EXPECT_EQ(bounds.requests, c.requests) << c.limit;
        EXPECT_EQ(bounds.extension, c.extension) << c.limit;
        if (c.limit >= 704) {
            EXPECT_LE(2 * (bounds.requests + bounds.extension) + k_reserved_descriptors, c.limit);
        }
    }
}

// A client of the request server; reads give up after 30 s.
struct Client {
    platform::Socket socket;
    std::unique_ptr<platform::BufferedReader> reader;

    explicit Client(std::uint16_t port)
    {
        auto connected = platform::connect_loopback(port, 30s);
        EXPECT_TRUE(connected) << connected.error();
        if (connected)
            socket = std::move(*connected);
        EXPECT_TRUE(socket.set_read_timeout(30s));
        reader = std::make_unique<platform::BufferedReader>(socket.fd());
    }

    std::string exchange(std::string_view line)
    {
        if (!socket.write_all(std::string(line) + "\n"))
            return "<closed>";
        return next_line();
    }

    std::string next_line()
    {
        std::string text;
        if (!reader->read_line(text).ok())
            return "<closed>";
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
};

TEST(RequestServerBound, IdleConnectionsMakeRoomWhileAClientInUseKeepsItsConnection)
{
    test::enter_private_network();
    ASSERT_FALSE(HasFatalFailure());
    constexpr std::size_t k_bound = 8;
    auto listener = platform::listen_loopback(0);
    ASSERT_TRUE(listener) << listener.error();
    std::uint16_t const port = listener->port();
    auto shared = std::make_shared<platform::Listener>(std::move(*listener));
    ASSERT_TRUE(platform::start_detached_thread(platform::k_worker_stack_bytes, [shared] {
        serve_requests(std::move(*shared), [](Request const&) { return Reply::success(); }, k_bound);
    }));

    constexpr std::string_view k_apps = R"({"type":"apps"})";
    Client tray(port);
    ASSERT_EQ(tray.exchange(k_apps), R"({"ok":true})");
    std::vector<std::unique_ptr<Client>> idle;
    for (std::size_t i = 0; i < 10 * k_bound; ++i) {
        idle.push_back(std::make_unique<Client>(port));
        // One answer proves the server has admitted the newcomer before the tray app speaks
        // again; otherwise a backlog of connections admitted in one burst could all be newer
        // than the tray app's last answer.
        ASSERT_EQ(idle.back()->exchange(k_apps), R"({"ok":true})") << "idle connection " << i;
        // The tray app keeps using its connection: it is never the one idle the longest.
        ASSERT_EQ(tray.exchange(k_apps), R"({"ok":true})") << "after " << i << " idle connections";
    }
    // A new client is served at once, too.
    EXPECT_EQ(Client(port).exchange(k_apps), R"({"ok":true})");
    // Every idle connection but the last few was closed by the server.
    std::size_t closed = 0;
    for (std::size_t i = 0; i + k_bound < idle.size(); ++i)
        closed += idle[i]->next_line() == "<closed>";
    EXPECT_EQ(closed, idle.size() - k_bound);
}

}
}
