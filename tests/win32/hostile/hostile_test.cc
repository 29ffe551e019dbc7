// `dorv-guard.exe run` under hostile load, holding the same promises as the Linux guard: floods
// of idle connections on both ports, silent and dripping extension clients, clients that never
// read their replies, a status answer too large for the browser's link, a state file another
// program holds at start, a data folder taken.
//
// The ports are fixed, so this program runs alone in a network namespace, wine prefix and
// wineserver of its own, with small TCP send buffers (DORV_TCP_WMEM, see CMakeLists.txt) so
// that an unread reply backs up at once.

#include "core/apps/rules.h"
#include "core/model/saved.h"
#include "guard/extension_endpoint.h"
#include "guard/store.h"
#include "platform/buffered_reader.h"
#include "platform/environment.h"
#include "platform/os_error.h"
#include "platform/socket.h"
#include "platform/win32/text.h"
#include "tests/support/full_lists.h"
#include "tests/support/large_setup.h"
#include "tests/support/win32/windows_support.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <io.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace dorv::win32_test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view k_status = R"({"type":"status","since":0})";

std::string post(std::string_view body)
{
    return "POST /link HTTP/1.1\r\nOrigin: " + std::string(k_default_extension_origin) + "\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Waits for the guard to close `socket` (a read ending without data); false when it is still
// open at `deadline`, or sends something instead.
bool closed_by_guard(platform::Socket const& socket, Clock::time_point deadline)
{
    platform::BufferedReader reader(socket.fd(), 1);
    reader.set_deadline(deadline);
    char byte = 0;
    return reader.read_exact(&byte, 1).status == platform::ReadStatus::Closed;
}

std::vector<platform::Socket> open_connections(std::uint16_t port, std::size_t count)
{
    std::vector<platform::Socket> sockets;
    for (std::size_t i = 0; i < count; ++i) {
        auto connected = platform::connect_loopback(port, 30s);
        if (!connected) {
            ADD_FAILURE() << "connection " << i << " to " << port << ": " << connected.error();
            break;
        }
        sockets.push_back(std::move(*connected));
    }
    return sockets;
}

class Win32Hostile : public ::testing::Test {
protected:
    void start()
    {
        m_guard = start_guard_run(m_program_data.path());
        ASSERT_TRUE(wait_for_port(47913)) << m_guard->err();
        ASSERT_TRUE(wait_for_port(47914));
    }

    // The first pass files the browsers that do not run as sealed: from then on the guard is
    // at rest.
    void wait_for_first_pass()
    {
        Connection connection;
        ASSERT_TRUE(wait_until([&] { return connection.exchange(k_status).find(R"("sealed":[])") == std::string::npos; }));
    }

    fs::path data() const { return m_program_data.path() / L"Dorv"; }

    std::vector<std::string> data_entries() const
    {
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(data()))
            names.push_back(platform::path_to_utf8(entry.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }

    // A new client's one exchange on each port, timed from its connect to its answer.
    void expect_new_clients_served_at_once()
    {
        auto start = Clock::now();
        Connection fresh;
        EXPECT_TRUE(fresh.exchange(k_status).starts_with(R"({"ok":true,"data":)"));
        EXPECT_LT(Clock::now() - start, 1s) << "a new client on 47913 waited";
        RecordProperty("new_request_client_ms", std::to_string((Clock::now() - start) / 1ms));

        start = Clock::now();
        Connection extension(47914);
        extension.send(post(R"({"type":"addSite","list":"work","site":"docs.example"})"));
        EXPECT_EQ(extension.read_line().value_or(""), "HTTP/1.1 200 OK\r");
        EXPECT_LT(Clock::now() - start, 1s) << "a new client on 47914 waited";
        RecordProperty("new_extension_client_ms", std::to_string((Clock::now() - start) / 1ms));
    }

    TempFolder m_program_data;
    std::unique_ptr<Child> m_guard;
};

TEST_F(Win32Hostile, IdleFloodsOnBothPortsLeaveRoomForNewClientsAndTheirThreadsEnd)
{
    start();
    wait_for_first_pass();
    Connection tray;
    ASSERT_TRUE(tray.exchange(k_status).starts_with(R"({"ok":true,"data":)"));
    std::size_t const resting = thread_count(m_guard->pid());

    auto requests = open_connections(47913, 300);
    auto extension = open_connections(47914, 80);
    ASSERT_EQ(requests.size(), 300u);
    ASSERT_EQ(extension.size(), 80u);
    // Taken in whole: the oldest beyond each bound were closed to admit the last ones.
    auto const deadline = Clock::now() + k_patience;
    for (std::size_t i = 0; i < 300 - 256; ++i)
        ASSERT_TRUE(closed_by_guard(requests[i], deadline)) << "idle request connection " << i;
    for (std::size_t i = 0; i < 80 - 64; ++i)
        ASSERT_TRUE(closed_by_guard(extension[i], deadline)) << "idle extension connection " << i;

    expect_new_clients_served_at_once();
    std::size_t const crowded = thread_count(m_guard->pid());
    EXPECT_GT(crowded, resting + 200) << "one thread per held connection";
    RecordProperty("threads_resting", std::to_string(resting));
    RecordProperty("threads_crowded", std::to_string(crowded));

    // The clients go; every connection thread ends with its connection.
    auto const gone = Clock::now();
    requests.clear();
    extension.clear();
    EXPECT_TRUE(wait_until([&] { return thread_count(m_guard->pid()) <= resting; }, 15s))
        << thread_count(m_guard->pid()) << " threads, " << resting << " at rest";
    RecordProperty("threads_back_ms", std::to_string((Clock::now() - gone) / 1ms));
    EXPECT_TRUE(Connection().exchange(k_status).starts_with(R"({"ok":true,"data":)"));
}

// A client that stops sending ends its extension request after at most 5 seconds, however it
// trickles its bytes in.
TEST_F(Win32Hostile, SilentAndDrippingExtensionClientsAreDroppedWithinFiveSeconds)
{
    start();
    auto silent = platform::connect_loopback(47914, 5s);
    auto dripping = platform::connect_loopback(47914, 5s);
    ASSERT_TRUE(silent && dripping);
    auto const start_time = Clock::now();
    ASSERT_TRUE(silent->write_all("POST /link HTTP/1.1\r\nOrigin: ").ok()); // half a head
    std::atomic<bool> done { false };
    std::thread drip([&] {
        std::string const head = post(std::string(100, ' '));
        for (char const c : std::string_view(head).substr(0, head.size() - 90)) {
            if (done || !dripping->write_all(std::string(1, c)).ok())
                return;
            Sleep(c == '\n' ? 200 : 20);
        }
        while (!done && dripping->write_all(" ").ok())
            Sleep(1000);
    });

    auto const deadline = start_time + 30s;
    auto silent_end = std::async(std::launch::async, [&] {
        bool const closed = closed_by_guard(*silent, deadline);
        return std::make_pair(closed, Clock::now() - start_time);
    });
    bool const dripping_closed = closed_by_guard(*dripping, deadline);
    auto const dripping_took = Clock::now() - start_time;
    done = true;
    drip.join();
    auto const [silent_closed, silent_took] = silent_end.get();

    EXPECT_TRUE(silent_closed);
    EXPECT_TRUE(dripping_closed);
    for (auto took : { silent_took, dripping_took }) {
        EXPECT_GE(took, 4500ms);
        EXPECT_LT(took, 8s) << "the 5-second budget";
    }
    RecordProperty("silent_dropped_ms", std::to_string(silent_took / 1ms));
    RecordProperty("dripping_dropped_ms", std::to_string(dripping_took / 1ms));
}

// Clients that pipeline `status` and never read the replies: every connection thread ends up
// waiting on a reply; one stuck long enough gives way, so a new client is still served. The
// status answer is made larger than the socket buffers hold, so every attacker's first reply
// stops part-way.
TEST_F(Win32Hostile, ClientsThatNeverReadTheirRepliesLeaveRoomForANewClient)
{
    start();
    ASSERT_EQ(Connection().exchange(test::large_setup_request()), R"({"ok":true})");
    std::string pipelined;
    for (int i = 0; i < 100; ++i)
        pipelined += std::string(k_status) + "\n";

    std::vector<platform::Socket> attackers;
    for (int i = 0; i < 300; ++i) {
        platform::Socket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        ASSERT_TRUE(socket.is_open());
        int const small = 4096;
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char const*>(&small), sizeof small);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(47913);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(socket.fd(), reinterpret_cast<sockaddr const*>(&address), sizeof address), 0) << WSAGetLastError();
        ASSERT_EQ(::send(socket.fd(), pipelined.data(), static_cast<int>(pipelined.size()), 0), static_cast<int>(pipelined.size()));
        attackers.push_back(std::move(socket));
    }
    // In place once every attacker has been admitted and answered in part: the last ones only
    // got in by pushing out replies that were stuck.
    auto const deadline = Clock::now() + 90s;
    for (auto const& socket : attackers) {
        bool answered = false;
        while (!answered && Clock::now() < deadline) {
            WSAPOLLFD p { socket.fd(), POLLRDNORM, 0 };
            answered = WSAPoll(&p, 1, 100) > 0;
        }
        ASSERT_TRUE(answered) << "an attacker was never answered";
    }
    for (int client = 0; client < 2; ++client) {
        auto const start_time = Clock::now();
        Connection fresh;
        EXPECT_TRUE(fresh.exchange(k_status).starts_with(R"({"ok":true,"data":)"));
        EXPECT_LT(Clock::now() - start_time, 1s) << "new client " << client << " waited";
        RecordProperty("new_client_ms_" + std::to_string(client), std::to_string((Clock::now() - start_time) / 1ms));
    }
}

// The browser takes at most 1 MiB in one message from the relay and drops the extension's
// port on a longer one: the relay answers a longer answer with a refusal and goes on.
TEST_F(Win32Hostile, AStatusTooLargeForTheBrowserIsRefusedByTheRelayWhichGoesOn)
{
    ASSERT_TRUE(save_store(data(), test::full_lists("relaybig" + std::to_string(GetCurrentProcessId()))).ok());
    start();
    Child relay(built_program("dorv-guard.exe"), { "chrome-extension://abcdefgh/" }, {}, Pipes::StdinStdout);
    auto exchange = [&](std::string_view text) -> std::string {
        std::string frame;
        for (int shift = 0; shift < 32; shift += 8)
            frame += static_cast<char>((text.size() >> shift) & 0xFF);
        frame += text;
        if (_write(relay.to_child(), frame.data(), static_cast<unsigned>(frame.size())) != static_cast<int>(frame.size()))
            return "<not sent>";
        auto read_exactly = [&](std::size_t n) {
            std::string out(n, '\0');
            for (std::size_t got = 0; got < n;) {
                int const r = _read(relay.from_child(), out.data() + got, static_cast<unsigned>(std::min<std::size_t>(n - got, 1 << 20)));
                if (r <= 0)
                    return std::string("<no reply>");
                got += static_cast<std::size_t>(r);
            }
            return out;
        };
        std::string const head = read_exactly(4);
        if (head.size() != 4)
            return "<no reply>";
        return read_exactly(std::size_t(std::uint8_t(head[0])) | std::size_t(std::uint8_t(head[1])) << 8
            | std::size_t(std::uint8_t(head[2])) << 16 | std::size_t(std::uint8_t(head[3])) << 24);
    };

    std::string const refused = exchange(k_status);
    std::string const head = R"({"ok":false,"error":"Dorv Guard's answer is too large for the browser ()";
    std::string const tail = R"( bytes; at most 1048576)."})";
    ASSERT_TRUE(refused.starts_with(head) && refused.ends_with(tail)) << refused.substr(0, 200);
    EXPECT_GT(std::stoul(refused.substr(head.size())), 1048576u);
    EXPECT_EQ(exchange(R"({"type":"add","list":"work","app":{"name":"One more","exes":["one-more.exe"]}})"),
        R"({"ok":false,"error":"500 work programs is the most."})");
    relay.close_input();
    EXPECT_EQ(relay.wait(), 0u);
    EXPECT_EQ(relay.err(), "");
}

Saved users_state()
{
    Saved saved;
    saved.setup_done = true;
    saved.browsers_sealed = true;
    saved.level = Level::Firm;
    saved.sealed = { app_rule("Held Game", { "held-game.exe" }) };
    saved.work = { app_rule("Held Editor", { "held-editor.exe" }) };
    saved.bank.bank_ms = 4242000;
    return saved;
}

// A backup tool or a virus scanner holds guard.json without sharing while the guard starts:
// the guard waits for it, and the user's rules are all there once it is free.
TEST_F(Win32Hostile, AStateFileHeldWithoutSharingAtStartIsLoadedOnceReleased)
{
    ASSERT_TRUE(save_store(data(), users_state()).ok());
    std::string const text = read_whole_file(data() / L"guard.json");
    HANDLE held = CreateFileW((data() / L"guard.json").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    m_guard = start_guard_run(m_program_data.path());
    bool const waiting = wait_until([&] { return m_guard->err().find("trying again") != std::string::npos; });
    Sleep(3000); // held for several seconds in all
    CloseHandle(held);
    ASSERT_TRUE(waiting) << m_guard->err();
    ASSERT_TRUE(wait_for_port(47913)) << m_guard->err();

    Connection connection;
    std::string const status = connection.exchange(k_status);
    for (std::string_view expected : { R"("level":"firm")", R"("name":"Held Game")", R"("name":"Held Editor")", R"("bankMs":4242000)" })
        EXPECT_NE(status.find(expected), std::string::npos) << expected << " in " << status;
    EXPECT_EQ(m_guard->err().rfind("dorv-guard: couldn't read the bank: " + platform::os_error_text(ERROR_SHARING_VIOLATION)
                  + "; trying again for 15 seconds\ndorv-guard: read the bank on try ",
                  0),
        0u)
        << m_guard->err();
    EXPECT_EQ(data_entries(), (std::vector<std::string> { "guard.json", "guard.lock" })) << "nothing was set aside";
    EXPECT_EQ(read_whole_file(data() / L"guard.json"), text);
}

// Held by another guard (here the test holds its lock file as a running guard does): the
// guard refuses to run and touches nothing.
TEST_F(Win32Hostile, AGuardWhoseDataFolderIsTakenRefusesAndTouchesNothing)
{
    ASSERT_TRUE(save_store(data(), users_state()).ok());
    std::string const text = read_whole_file(data() / L"guard.json");
    HANDLE lock = CreateFileW((data() / L"guard.lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    auto const before = data_entries();

    m_guard = start_guard_run(m_program_data.path());
    auto const code = m_guard->wait();
    CloseHandle(lock);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1u);
    EXPECT_EQ(m_guard->err(), "dorv-guard: can't lock the data folder " + platform::path_to_utf8(data()) + " ("
            + platform::os_error_text(ERROR_SHARING_VIOLATION) + "). Is another Dorv Guard using it?\n");
    EXPECT_EQ(m_guard->out(), "");
    EXPECT_EQ(data_entries(), before);
    EXPECT_EQ(read_whole_file(data() / L"guard.json"), text);
    EXPECT_FALSE(platform::connect_loopback(47913, 1s).ok()) << "it listens nowhere";
}

}
}
