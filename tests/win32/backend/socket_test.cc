// Winsock through the socket header: binding, the bind refusal text, time-outs that really
// apply, shared handles of one connection, the bounded send buffer of an accepted connection,
// and the line reader.

#include "platform/buffered_reader.h"
#include "platform/socket.h"
#include "tests/support/win32/windows_support.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace dorv::win32_test {
namespace {

struct Pair {
    platform::Listener listener;
    platform::Socket client;
    platform::Socket server;
};

Pair connected_pair()
{
    Pair pair;
    auto listener = platform::listen_loopback(0);
    EXPECT_TRUE(listener.ok());
    pair.listener = std::move(*listener);
    auto client = platform::connect_loopback(pair.listener.port(), 5s);
    EXPECT_TRUE(client.ok()) << (client ? "" : client.error());
    pair.client = std::move(*client);
    auto server = pair.listener.accept();
    EXPECT_TRUE(server.ok());
    pair.server = std::move(*server);
    return pair;
}

TEST(Win32Socket, ASecondListenerOnTheSamePortIsRefusedWithTheSystemText)
{
    auto first = platform::listen_loopback(0);
    ASSERT_TRUE(first.ok());
    auto second = platform::listen_loopback(first->port());
    ASSERT_FALSE(second.ok());
    // Taken exclusively: "in use" (10048), or "access denied" (10013) where another program
    // asked for the port without exclusivity.
    EXPECT_TRUE(second.error().ends_with("(os error 10048)") || second.error().ends_with("(os error 10013)"))
        << second.error();
}

TEST(Win32Socket, ConnectingToNothingFailsAtOnceWithTheRefusal)
{
    std::uint16_t port = 0;
    {
        auto probe = platform::listen_loopback(0);
        ASSERT_TRUE(probe.ok());
        port = probe->port();
    }
    auto const start = std::chrono::steady_clock::now();
    auto refused = platform::connect_loopback(port, 30s);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().ends_with("(os error 10061)")) << refused.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "refused, not timed out";
}

TEST(Win32Socket, LinesCrossInPiecesAndAReadTimeOutApplies)
{
    Pair pair = connected_pair();
    ASSERT_TRUE(pair.server.set_read_timeout(300ms).ok());
    platform::BufferedReader reader(pair.server.fd(), 4);
    ASSERT_TRUE(pair.client.write_all("first line\nsecond\r\nthird").ok());
    std::string line;
    ASSERT_TRUE(reader.read_line(line).ok());
    EXPECT_EQ(line, "first line\n");
    line.clear();
    ASSERT_TRUE(reader.read_line(line, 3).ok());
    EXPECT_EQ(line, "sec");
    line.clear();
    ASSERT_TRUE(reader.read_line(line).ok());
    EXPECT_EQ(line, "ond\r\n");

    // "third" has no line feed; nothing more comes: the time-out ends the read.
    line.clear();
    auto const start = std::chrono::steady_clock::now();
    auto waited = reader.read_line(line);
    EXPECT_EQ(waited.status, platform::ReadStatus::TimedOut) << waited.error;
    EXPECT_TRUE(waited.error.ends_with("(os error 10060)")) << waited.error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, k_patience);
}

TEST(Win32Socket, AClonedHandleKeepsTheConnectionUntilTheLastOneCloses)
{
    Pair pair = connected_pair();
    auto writer = pair.server.try_clone();
    ASSERT_TRUE(writer.ok());
    {
        platform::Socket extra = std::move(*writer);
        ASSERT_TRUE(extra.write_all("one\n").ok());
    } // one of two handles closed
    ASSERT_TRUE(pair.server.write_all("two\n").ok());
    pair.server.close();

    platform::BufferedReader reader(pair.client.fd());
    std::string text;
    ASSERT_TRUE(reader.read_line(text).ok());
    ASSERT_TRUE(reader.read_line(text).ok());
    EXPECT_EQ(text, "one\ntwo\n");
    EXPECT_EQ(reader.read_line(text).status, platform::ReadStatus::Closed) << "the last handle closed the connection";
}

TEST(Win32Socket, ShuttingAConnectionDownEndsAReadBlockedInAnotherThread)
{
    Pair pair = connected_pair();
    platform::BufferedReader reader(pair.server.fd());
    auto blocked = std::async(std::launch::async, [&] {
        std::string line;
        return reader.read_line(line);
    });
    // Whether the read has begun yet or not, it must end: the shutdown holds for later reads too.
    pair.server.shutdown();
    ASSERT_EQ(blocked.wait_for(k_patience), std::future_status::ready) << "the blocked read did not return";
    EXPECT_FALSE(blocked.get().ok());
    std::string line;
    EXPECT_FALSE(reader.read_line(line).ok());
}

// Windows documents no wake-up for a read or a write blocked on a socket that another thread
// shuts down; the guard's evictions rely on one, for every connection at once.
TEST(Win32Socket, ShuttingConnectionsDownEndsEveryBlockedReadAndWriteAtOnce)
{
    constexpr int k_connections = 70;
    std::vector<Pair> readers(k_connections);
    std::vector<std::future<platform::ReadOutcome>> reads;
    for (auto& pair : readers) {
        pair = connected_pair();
        reads.push_back(std::async(std::launch::async, [&pair] {
            platform::BufferedReader reader(pair.server.fd());
            std::string line;
            return reader.read_line(line);
        }));
    }
    // A writer whose client never reads: its buffers fill, then the write waits.
    Pair stuck = connected_pair();
    auto write = std::async(std::launch::async, [&] { return stuck.server.write_all(std::string(64 << 20, 'x')); });
    EXPECT_EQ(reads.front().wait_for(200ms), std::future_status::timeout) << "a read with nothing to read ended";
    EXPECT_EQ(write.wait_for(200ms), std::future_status::timeout) << "64 MiB went out to a client that reads nothing";

    auto const start = std::chrono::steady_clock::now();
    for (auto& pair : readers)
        pair.server.shutdown();
    stuck.server.shutdown();
    for (auto& read : reads) {
        ASSERT_EQ(read.wait_for(k_patience), std::future_status::ready) << "a blocked read did not return";
        EXPECT_EQ(read.get().status, platform::ReadStatus::Closed);
    }
    ASSERT_EQ(write.wait_for(k_patience), std::future_status::ready) << "the blocked write did not return";
    EXPECT_FALSE(write.get().ok());
    // Well within the patience a blocked read would exhaust; 71 wake-ups through a wineserver
    // on a loaded machine took 8.7 s once.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

// What the system takes of an accepted connection's writes while its client reads nothing is
// bounded: the guard's write to a client that sends requests but never reads waits after a
// reply or two, rather than once the system has swallowed megabytes of answers.
TEST(Win32Socket, AnAcceptedConnectionTakesLittleThatItsClientLeavesUnread)
{
    Pair pair = connected_pair();
    u_long non_blocking = 1;
    ASSERT_EQ(::ioctlsocket(pair.server.fd(), FIONBIO, &non_blocking), 0);
    std::string const piece(16384, 'x');
    std::size_t taken = 0;
    int sent = 0;
    while (taken < (64u << 20) && (sent = ::send(pair.server.fd(), piece.data(), static_cast<int>(piece.size()), 0)) > 0)
        taken += static_cast<std::size_t>(sent);
    EXPECT_EQ(sent, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_LT(taken, 512u * 1024) << "bytes taken before the write would wait";
    RecordProperty("bytes_taken", std::to_string(taken));
}

// One budget for the whole read: bytes that trickle in do not stretch it.
TEST(Win32Socket, ADeadlineEndsAReadThatBytesTrickleInto)
{
    Pair pair = connected_pair();
    std::atomic<bool> done { false };
    std::thread dripping([&] {
        while (!done && pair.client.write_all("x").ok())
            Sleep(50);
    });
    platform::BufferedReader reader(pair.server.fd());
    auto const start = std::chrono::steady_clock::now();
    reader.set_deadline(start + 500ms);
    std::string line;
    auto const read = reader.read_line(line);
    auto const took = std::chrono::steady_clock::now() - start;
    done = true;
    dripping.join();
    EXPECT_EQ(read.status, platform::ReadStatus::TimedOut) << read.error;
    EXPECT_TRUE(read.error.ends_with("(os error 10060)")) << read.error;
    EXPECT_FALSE(line.empty()) << "the drip arrived";
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, k_patience);
}

TEST(Win32Socket, ExactReadsSpanRefillsAndReportTheEnd)
{
    Pair pair = connected_pair();
    std::string const payload(10000, 'x');
    std::thread sender([&] {
        (void)pair.client.write_all(payload);
        pair.client.close();
    });
    platform::BufferedReader reader(pair.server.fd(), 512);
    std::string got(payload.size(), '\0');
    EXPECT_TRUE(reader.read_exact(got.data(), got.size()).ok());
    EXPECT_EQ(got, payload);
    char more = 0;
    EXPECT_EQ(reader.read_exact(&more, 1).status, platform::ReadStatus::Closed);
    sender.join();
}

}
}
