#include "guard/relay.h"

#include "platform/socket.h"
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dorv {
namespace {

using namespace std::chrono_literals;

// Stands in for the guard's request server on 127.0.0.1:47913: serves one connection at a
// time, records every line it gets, and answers with whatever `answer` returns for the line
// (nothing: stay silent; `close_after` set: close once the answer is out).
class FakeGuard {
public:
    struct Answer {
        std::string bytes;
        bool close_after { false };
    };
    using Policy = std::function<std::optional<Answer>(std::string const& line)>;

    static Answer echo(std::string const& line) { return { R"({"ok":true,"data":)" + line + "}\n" }; }

    explicit FakeGuard(Policy policy = [](std::string const& line) { return echo(line); })
        : m_policy(std::move(policy))
    {
        auto listener = platform::listen_loopback(k_request_port);
        EXPECT_TRUE(listener) << listener.error();
        if (listener)
            m_listener = std::move(*listener);
        m_thread = std::thread([this] { run(); });
    }
    ~FakeGuard() { stop(); }

    // Closes the listener and any connection, as a guard that ends.
    void stop()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        m_listener.close();
    }

    std::vector<std::string> lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    int connections() const { return m_connections; }

private:
    // Waits up to 20 ms for `fd` to be readable.
    static bool readable(int fd)
    {
        pollfd p { fd, POLLIN, 0 };
        return ::poll(&p, 1, 20) > 0;
    }

    void run()
    {
        while (!m_stopping) {
            if (!m_listener.is_open() || !readable(m_listener.fd()))
                continue;
            auto connection = m_listener.accept();
            if (!connection)
                continue;
            ++m_connections;
            serve(*connection);
        }
    }

    void serve(platform::Socket& connection)
    {
        std::string pending;
        char chunk[65536];
        while (!m_stopping) {
            if (!readable(connection.fd()))
                continue;
            ssize_t const n = ::read(connection.fd(), chunk, sizeof chunk);
            if (n <= 0)
                return;
            pending.append(chunk, static_cast<std::size_t>(n));
            for (std::size_t feed; (feed = pending.find('\n')) != std::string::npos;) {
                std::string const line = pending.substr(0, feed);
                pending.erase(0, feed + 1);
                {
                    std::lock_guard lock(m_mutex);
                    m_lines.push_back(line);
                }
                auto const answer = m_policy(line);
                if (!answer)
                    continue;
                (void)connection.write_all(answer->bytes);
                if (answer->close_after)
                    return;
            }
        }
    }

    Policy m_policy;
    platform::Listener m_listener;
    std::thread m_thread;
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_connections { 0 };
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

std::string frame(std::string_view text)
{
    auto const size = static_cast<std::uint32_t>(text.size());
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((size >> shift) & 0xFF);
    return out + std::string(text);
}

// Runs the relay on a thread with pipes for its standard input and output.
class RelayRun {
public:
    explicit RelayRun(std::chrono::milliseconds read_timeout = 30s)
    {
        int in[2];
        int out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        m_to_relay = in[1];
        m_from_relay = out[0];
        RelayOptions options;
        options.input_fd = in[0];
        options.output_fd = out[1];
        options.read_timeout = read_timeout;
        m_exit = std::async(std::launch::async, [options] {
            int const code = relay_native_messages(options);
            ::close(options.input_fd);
            ::close(options.output_fd);
            return code;
        });
    }
    ~RelayRun()
    {
        close_input();
        if (m_exit.valid())
            m_exit.wait();
        ::close(m_from_relay);
    }

    void send_raw(std::string_view bytes) { ASSERT_TRUE(platform::write_all_fd(m_to_relay, bytes)); }
    void send(std::string_view message) { send_raw(frame(message)); }
    void close_input()
    {
        if (m_to_relay >= 0)
            ::close(std::exchange(m_to_relay, -1));
    }

    // The next framed reply's text; "<end>" when the relay closed its output instead.
    std::string reply()
    {
        std::string header = read_bytes(4);
        if (header.size() < 4)
            return "<end>";
        std::uint32_t size = 0;
        for (int i = 3; i >= 0; --i)
            size = (size << 8) | static_cast<unsigned char>(header[static_cast<std::size_t>(i)]);
        std::string text = read_bytes(size);
        EXPECT_EQ(text.size(), size);
        return text;
    }

    std::string ask(std::string_view message)
    {
        send(message);
        return reply();
    }

    // The relay's exit code once it has ended on its own.
    int exit_code()
    {
        EXPECT_EQ(m_exit.wait_for(20s), std::future_status::ready);
        return m_exit.get();
    }

private:
    std::string read_bytes(std::size_t size)
    {
        std::string out;
        char chunk[4096];
        while (out.size() < size) {
            pollfd p { m_from_relay, POLLIN, 0 };
            if (::poll(&p, 1, 20000) <= 0) {
                ADD_FAILURE() << "no output from the relay";
                break;
            }
            ssize_t const n = ::read(m_from_relay, chunk, std::min(sizeof chunk, size - out.size()));
            if (n <= 0)
                break;
            out.append(chunk, static_cast<std::size_t>(n));
        }
        return out;
    }

    int m_to_relay { -1 };
    int m_from_relay { -1 };
    std::future<int> m_exit;
};

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::enter_private_network();
        ASSERT_FALSE(HasFatalFailure());
    }
};

std::string const k_status = R"({"type":"status","since":1})";
std::string const k_echoed_status = R"({"ok":true,"data":{"since":1,"type":"status"}})";
std::string const k_bad = R"({"ok":false,"error":"bad message"})";
std::string const k_no_guard = R"({"ok":false,"error":"guard-not-running"})";

TEST_F(RelayTest, ForwardsCompactSortedLinesAndReturnsTheReply)
{
    FakeGuard guard;
    RelayRun relay;
    EXPECT_EQ(relay.ask(" {\n \"type\" : \"status\",\t\"since\" : 1 }\r\n"), k_echoed_status);
    EXPECT_EQ(relay.ask(R"({"z":{"b":[{"y":1,"x":2.5}],"a":null},"since":1,"since":2,"type":"status","since":3})"),
        R"({"ok":true,"data":{"since":3,"type":"status","z":{"a":null,"b":[{"x":2.5,"y":1}]}}})");
    // Anything that is JSON goes to the guard, whatever its type; the guard's answer comes back.
    EXPECT_EQ(relay.ask("12"), R"({"ok":true,"data":12})");
    EXPECT_EQ(relay.ask(R"("é\u00e9")"), R"({"ok":true,"data":"éé"})");
    EXPECT_EQ(guard.lines(), (std::vector<std::string> { R"({"since":1,"type":"status"})",
                                 R"({"since":3,"type":"status","z":{"a":null,"b":[{"x":2.5,"y":1}]}})", "12", R"("éé")" }));
    EXPECT_EQ(guard.connections(), 1); // one connection for every message
    relay.close_input();
    EXPECT_EQ(relay.exit_code(), 0);
    EXPECT_EQ(relay.reply(), "<end>"); // nothing else was written
}

TEST_F(RelayTest, MessagesThatAreNotOneJsonValueGetBadMessage)
{
    FakeGuard guard;
    RelayRun relay;
    std::string const deep_ok = std::string(127, '[') + std::string(127, ']');
    std::string const too_deep = std::string(128, '[') + std::string(128, ']');
    for (std::string_view message : { "", "  ", "{} x", "5 6", "{\"type\":\"status\"", "nul", "\"\xff\"", "{\"a\":\"\xc3\"}" })
        EXPECT_EQ(relay.ask(message), k_bad) << ::testing::PrintToString(std::string(message));
    EXPECT_EQ(relay.ask(too_deep), k_bad);
    EXPECT_EQ(relay.ask(deep_ok), R"({"ok":true,"data":)" + deep_ok + "}");
    // The framing of the fixed replies.
    relay.send("");
    EXPECT_EQ(relay.reply().size(), 34u);
    EXPECT_EQ(guard.lines(), std::vector<std::string> { deep_ok });
}

TEST_F(RelayTest, LinesTheServerWouldCutAreNotForwarded)
{
    FakeGuard guard;
    RelayRun relay;
    // The compact text plus its line feed may fill 65536 bytes, not more; white space that the
    // compact form drops does not count.
    std::string const head = R"({"pad":")";
    std::string const tail = R"(","since":1,"type":"status"})";
    std::string const fits = head + std::string(65535 - head.size() - tail.size(), 'a') + tail;
    std::string const too_long = head + std::string(65536 - head.size() - tail.size(), 'a') + tail;
    EXPECT_EQ(relay.ask(too_long), k_bad);
    // (Compared as a whole: a failure should not print 64 KiB.)
    EXPECT_TRUE(relay.ask(fits + std::string(100000, ' ')) == R"({"ok":true,"data":)" + fits + "}");
    EXPECT_TRUE(guard.lines() == std::vector<std::string> { fits });
}

TEST_F(RelayTest, OneMebibyteIsTheLargestMessage)
{
    FakeGuard guard;
    RelayRun relay;
    std::string const largest = k_status + std::string(1048576 - k_status.size(), ' ');
    EXPECT_EQ(relay.ask(largest), k_echoed_status);
    relay.send_raw(frame(largest + " ").substr(0, 4)); // announce 1,048,577 bytes
    EXPECT_EQ(relay.reply(), "<end>");
    EXPECT_EQ(relay.exit_code(), 0);
    EXPECT_EQ(guard.lines().size(), 1u);
}

// The browser takes at most 1 MiB in one message from us and drops the whole channel (the
// extension's port) on a longer one. Such an answer is replaced by a refusal that says why;
// the connection to the guard and the channel stay open for the next message.
TEST_F(RelayTest, AnAnswerTooLargeForTheBrowserIsRefusedAndTheNextIsRelayed)
{
    // A message {"size":N} gets an answer of N bytes, then `ending`; any other is echoed.
    std::string ending = "\n";
    auto answer_of = [](std::size_t size) {
        std::string const head = R"({"ok":true,"data":")";
        return head + std::string(size - head.size() - 2, 'x') + "\"}";
    };
    FakeGuard guard([&](std::string const& line) {
        if (!line.starts_with(R"({"size":)"))
            return FakeGuard::echo(line);
        return FakeGuard::Answer { answer_of(std::stoul(line.substr(8))) + ending };
    });
    RelayRun relay;
    auto ask_size = [&](std::size_t size) { return relay.ask(R"({"size":)" + std::to_string(size) + "}"); };

    struct Case {
        std::size_t size;
        std::string ending;
        bool passes;
    };
    for (Case const& c : { Case { 1048576, "\n", true }, Case { 1048576, " \r\n", true }, Case { 1048577, "\n", false },
             Case { 4200000, "\n", false } }) {
        ending = c.ending;
        std::string const reply = ask_size(c.size);
        std::string const expected = c.passes ? answer_of(c.size)
                                              : R"({"ok":false,"error":"Dorv Guard's answer is too large for the browser ()"
                + std::to_string(c.size) + R"( bytes; at most 1048576)."})";
        // (Compared as a whole: a failure should not print a mebibyte.)
        EXPECT_TRUE(reply == expected) << c.size << ": " << reply.substr(0, 200);
        EXPECT_EQ(relay.ask(k_status), k_echoed_status) << "after " << c.size;
    }
    EXPECT_EQ(guard.connections(), 1);
    EXPECT_EQ(guard.lines().size(), 8u);
}

TEST_F(RelayTest, TruncatedInputEndsTheRelayQuietly)
{
    {
        RelayRun relay;
        relay.send_raw(std::string("\x05\x00", 2));
        relay.close_input();
        EXPECT_EQ(relay.reply(), "<end>");
        EXPECT_EQ(relay.exit_code(), 0);
    }
    {
        RelayRun relay;
        relay.send_raw(frame(k_status).substr(0, 10));
        relay.close_input();
        EXPECT_EQ(relay.reply(), "<end>");
        EXPECT_EQ(relay.exit_code(), 0);
    }
}

TEST_F(RelayTest, NoGuardGivesGuardNotRunning)
{
    RelayRun relay;
    EXPECT_EQ(relay.ask(k_status), k_no_guard);
    relay.send(k_status);
    EXPECT_EQ(relay.reply().size(), 40u);
    // A guard that starts later is reached by the next message.
    FakeGuard guard;
    EXPECT_EQ(relay.ask(k_status), k_echoed_status);
}

TEST_F(RelayTest, GuardRestartedBetweenMessages)
{
    RelayRun relay;
    {
        FakeGuard first;
        EXPECT_EQ(relay.ask(k_status), k_echoed_status);
    }
    FakeGuard second;
    EXPECT_EQ(relay.ask(R"({"type":"apps"})"), R"({"ok":true,"data":{"type":"apps"}})");
    EXPECT_EQ(second.lines(), std::vector<std::string> { R"({"type":"apps"})" });
    EXPECT_EQ(relay.ask(k_status), k_echoed_status);
    EXPECT_EQ(second.connections(), 1);
}

TEST_F(RelayTest, ATimedOutMessageIsNotSentAgain)
{
    // The guard takes the first message but never answers it in time.
    std::atomic<int> seen { 0 };
    FakeGuard guard([&](std::string const& line) -> std::optional<FakeGuard::Answer> {
        if (seen++ == 0)
            return std::nullopt;
        return FakeGuard::echo(line);
    });
    RelayRun relay(300ms);
    std::string const sync = R"({"bankDeltaMs":60000,"day":"2025-03-01","pocketDeltaMs":0,"type":"sync"})";
    EXPECT_EQ(relay.ask(sync), k_no_guard);
    EXPECT_EQ(relay.ask(k_status), k_echoed_status);
    EXPECT_EQ(guard.lines(), (std::vector<std::string> { sync, R"({"since":1,"type":"status"})" }));
    EXPECT_EQ(guard.connections(), 2);
}

TEST_F(RelayTest, ADeadConnectionIsTriedOnceMore)
{
    // A guard that drops every connection without answering.
    FakeGuard guard([](std::string const&) { return FakeGuard::Answer { "", true }; });
    RelayRun relay;
    EXPECT_EQ(relay.ask(k_status), k_no_guard);
    EXPECT_EQ(guard.lines().size(), 2u);
}

TEST_F(RelayTest, ReplyLineEndingsAreDropped)
{
    int count = 0;
    FakeGuard guard([&](std::string const&) {
        switch (count++) {
        case 0:
            return FakeGuard::Answer { "{\"ok\":true,\"data\":\" x \"} \xc2\xa0\r\n" };
        case 1:
            return FakeGuard::Answer { "{\"ok\":true,\"data\":1}", true }; // no line feed, then closed
        default:
            return FakeGuard::Answer { "{\"ok\":true}\n" };
        }
    });
    RelayRun relay;
    EXPECT_EQ(relay.ask(k_status), R"({"ok":true,"data":" x "})");
    EXPECT_EQ(relay.ask(k_status), R"({"ok":true,"data":1})");
    EXPECT_EQ(relay.ask(k_status), R"({"ok":true})");
    EXPECT_EQ(guard.lines().size(), 3u);
}

}
}
