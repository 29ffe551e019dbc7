// The built dorv-guard against a hostile local user and a failing disk: floods of idle and of
// dripping connections, oversized rule lists, and a disk that fills up.

#include "core/json/json.h"
#include "guard/request_server.h"
#include "tests/live/live_guard.h"
#include "tests/support/large_setup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/resource.h>

namespace dorv::live {
namespace {

constexpr std::string_view k_status = R"({"type":"status","since":0})";
constexpr std::size_t k_flood = 2000;

// This process holds thousands of client connections: its soft limit goes up to the hard one.
void raise_own_descriptor_limit()
{
    rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GE(limit.rlim_cur, 3 * k_flood) << "too few descriptors for the test's own clients";
}

std::size_t open_descriptors(pid_t pid)
{
    std::size_t count = 0;
    for ([[maybe_unused]] auto const& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++count;
    return count;
}

// The process's resident memory in KiB (VmRSS).
std::size_t resident_kib(pid_t pid)
{
    std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            return std::stoul(line.substr(6));
    }
    return 0;
}

std::string limits_line(pid_t pid, std::string_view name)
{
    std::istringstream limits(read_text("/proc/" + std::to_string(pid) + "/limits"));
    for (std::string line; std::getline(limits, line);) {
        if (line.starts_with(name))
            return line;
    }
    return "";
}

// Whether the guard has closed `socket`, waiting up to `patience` for it.
bool closed_by_guard(platform::Socket const& socket, std::chrono::milliseconds patience)
{
    pollfd p { socket.fd(), POLLIN, 0 };
    if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0)
        return false;
    char byte;
    return ::recv(socket.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// `count` connections to `port`, each having sent `first_bytes`, to a listener that keeps at
// most `bound` open and closes the oldest idle one to admit a new one. The client keeps pace
// with the guard (a connection made `bound` + 64 ago must be closed before the next), so the
// listen queue never overflows into the system's one-second connect retries.
std::vector<platform::Socket> open_connections(std::uint16_t port, std::size_t count, std::size_t bound,
    std::string_view first_bytes, std::function<void()> const& every_hundred = [] { })
{
    std::size_t const lead = bound + 64;
    std::vector<platform::Socket> sockets;
    sockets.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= lead && !closed_by_guard(sockets[i - lead], 30s)) {
            ADD_FAILURE() << "connection " << i - lead << " is still open after " << i << " more came";
            break;
        }
        auto connected = platform::connect_loopback(port, 30s);
        if (!connected) {
            ADD_FAILURE() << "connection " << i << ": " << connected.error();
            break;
        }
        if (!first_bytes.empty())
            (void)connected->write_all(first_bytes);
        sockets.push_back(std::move(*connected));
        if (i % 100 == 99)
            every_hundred();
    }
    return sockets;
}

std::vector<std::string> list_names(std::string const& status_reply, char const* list)
{
    std::vector<std::string> names;
    auto reply = json::parse(status_reply);
    if (!reply || !reply->find("data")) {
        ADD_FAILURE() << status_reply;
        return names;
    }
    for (auto const& rule : reply->find("data")->find("snapshot")->find(list)->as_array())
        names.push_back(rule.find("name")->as_string());
    return names;
}

bool has(std::vector<std::string> const& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string add(char const* list, std::string const& name, std::string const& exe)
{
    return std::string(R"({"type":"add","list":")") + list + R"(","app":{"name":")" + name + R"(","exes":[")" + exe + R"("]}})";
}

std::string const k_ok = R"({"ok":true})";

TEST_F(LiveTest, RunRaisesItsDescriptorLimitAsFarAsTheSystemAllows)
{
    // Started with the usual soft limit below a higher hard one (this process takes its own
    // soft limit back afterwards; lowering and raising the soft limit needs no privilege).
    rlimit own {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    rlimit low = own;
    low.rlim_cur = std::min<rlim_t>(1024, own.rlim_max / 2);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    guard().restart();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);

    rlimit running {};
    ASSERT_EQ(::prlimit(guard().process().pid(), RLIMIT_NOFILE, nullptr, &running), 0);
    EXPECT_EQ(running.rlim_cur, own.rlim_max);
}

TEST_F(LiveTest, IdleConnectionsByTheThousandLeaveRoomForANewClientAndItsSave)
{
    raise_own_descriptor_limit();
    ASSERT_FALSE(HasFatalFailure());
    // The guard on the usual limit of 1024 descriptors, soft and hard, so raising it gains
    // nothing. Set from outside once it runs: whatever it raised before is undone.
    pid_t const pid = guard().process().pid();
    rlimit const tight { 1024, 1024 };
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0) << std::strerror(errno);
    ASSERT_NE(limits_line(pid, "Max open files").find(" 1024 "), std::string::npos) << limits_line(pid, "Max open files");
    guard().wait_for_first_pass();

    std::string const game = "flood-" + std::to_string(::getpid()) + ".exe";
    auto idle = open_connections(47913, k_flood, k_max_request_connections, "");
    ASSERT_EQ(idle.size(), k_flood);
    EXPECT_LE(open_descriptors(pid), 700u) << "connections are bounded well inside the limit";

    Connection client(47913, 30s);
    EXPECT_EQ(client.exchange(k_status).find(R"({"ok":true,"data":)"), 0u);
    EXPECT_EQ(client.exchange(add("sealed", "Flood Game", game)), k_ok);
    EXPECT_NE(read_text(guard().state_file()).find(game), std::string::npos) << "the change is on disk";
    // The extension's door is served as well.
    std::string const site = R"({"type":"addSite","list":"work","site":"docs.example"})";
    EXPECT_EQ(http_exchange("POST /link HTTP/1.1\r\nOrigin: " + std::string(k_test_origin) + "\r\nContent-Length: "
                  + std::to_string(site.size()) + "\r\n\r\n" + site)
                  .substr(0, 15),
        "HTTP/1.1 200 OK");
}

TEST_F(LiveTest, DrippingExtensionClientsCostLittleMemoryAndAreClosedWhenTheirRequestIsDue)
{
    raise_own_descriptor_limit();
    ASSERT_FALSE(HasFatalFailure());
    pid_t const pid = guard().process().pid();
    std::size_t peak_kib = resident_kib(pid);
    auto sample = [&] { peak_kib = std::max(peak_kib, resident_kib(pid)); };

    // Each announces the largest body the endpoint takes, then sends it a byte at a time.
    std::string const head = "POST /link HTTP/1.1\r\nOrigin: " + std::string(k_test_origin)
        + "\r\nContent-Length: 262144\r\n\r\n{";
    auto dripping = open_connections(47914, k_flood, k_max_extension_connections, head, sample);
    ASSERT_EQ(dripping.size(), k_flood);
    auto const last_connect = Clock::now();

    // The real extension still gets through.
    std::string const site = R"({"type":"addSite","list":"work","site":"drip.example"})";
    EXPECT_EQ(http_exchange("POST /link HTTP/1.1\r\nOrigin: " + std::string(k_test_origin) + "\r\nContent-Length: "
                  + std::to_string(site.size()) + "\r\n\r\n" + site)
                  .substr(0, 15),
        "HTTP/1.1 200 OK");

    std::size_t open = dripping.size();
    auto next_drip = Clock::now() + 2s;
    while (open > 0 && Clock::now() - last_connect < 30s) {
        std::vector<pollfd> waiting;
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < dripping.size(); ++i) {
            if (dripping[i].is_open()) {
                waiting.push_back(pollfd { dripping[i].fd(), POLLIN, 0 });
                index.push_back(i);
            }
        }
        if (::poll(waiting.data(), waiting.size(), 100) > 0) {
            for (std::size_t w = 0; w < waiting.size(); ++w) {
                if (waiting[w].revents == 0)
                    continue;
                char byte;
                if (::recv(waiting[w].fd, &byte, 1, MSG_DONTWAIT) <= 0) {
                    dripping[index[w]].close();
                    --open;
                }
            }
        }
        if (Clock::now() >= next_drip) {
            for (auto& socket : dripping) {
                if (socket.is_open() && !socket.write_all(" ")) {
                    socket.close();
                    --open;
                }
            }
            next_drip += 2s;
        }
        sample();
    }
    EXPECT_EQ(open, 0u) << "connections still open 30 s after the last one came, though each had 5 s";
    RecordProperty("guard_peak_rss_kib", std::to_string(peak_kib));
#if !defined(__SANITIZE_ADDRESS__)
    // (A guard built with the address sanitizer keeps freed memory in quarantine and shadow
    // memory beside it: its resident size says nothing about the guard's own.)
    EXPECT_LT(peak_kib, 64u * 1024) << "resident memory of the guard";
#endif
}

// Clients that pipeline `status` and never read the replies: the guard's reply writes stop,
// and once every connection thread waits on one, nothing is idle to make room. A reply stuck
// long enough gives way instead, so a new client is still served at once.
TEST_F(LiveTest, ClientsThatNeverReadTheirRepliesLeaveRoomForANewClient)
{
    raise_own_descriptor_limit();
    ASSERT_FALSE(HasFatalFailure());
    // Socket buffers as a small machine has them (this namespace's own setting), and a status
    // answer larger than they hold: every attacker's first reply then stops part-way.
    {
        std::ofstream wmem("/proc/sys/net/ipv4/tcp_wmem");
        wmem << "4096 8192 16384\n";
        ASSERT_TRUE(wmem.flush()) << "cannot set this namespace's tcp_wmem";
    }
    ASSERT_EQ(Connection().exchange(test::large_setup_request()), k_ok);
    std::string pipelined;
    for (int i = 0; i < 100; ++i)
        pipelined += std::string(k_status) + "\n";

    constexpr std::size_t k_attackers = 300;
    std::vector<platform::Socket> attackers;
    for (std::size_t i = 0; i < k_attackers; ++i) {
        platform::Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int const small = 4096;
        ASSERT_EQ(::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(47913);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(socket.fd(), reinterpret_cast<sockaddr const*>(&address), sizeof address), 0) << std::strerror(errno);
        ASSERT_EQ(::send(socket.fd(), pipelined.data(), pipelined.size(), MSG_DONTWAIT | MSG_NOSIGNAL),
            static_cast<ssize_t>(pipelined.size()));
        attackers.push_back(std::move(socket));
    }
    // The attack is in place once every attacker has been admitted and answered in part: the
    // last ones only got in by pushing out replies that were stuck.
    auto const deadline = Clock::now() + 60s;
    for (auto const& socket : attackers) {
        pollfd p { socket.fd(), POLLIN, 0 };
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        ASSERT_GT(::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0))), 0)
            << "an attacker was never answered";
    }

    for (int client = 0; client < 2; ++client) {
        auto const start = Clock::now();
        Connection fresh(47913, 5s);
        EXPECT_EQ(fresh.exchange(k_status).find(R"({"ok":true,"data":)"), 0u);
        auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        EXPECT_LT(took, 1s) << "new client " << client << " waited " << took.count() << " ms";
        RecordProperty("new_client_ms_" + std::to_string(client), std::to_string(took.count()));
    }
}

TEST_F(LiveTest, ProgramListsAndNamesAreBounded)
{
    std::string setup = R"({"type":"setup","level":"gentle",)"
                        R"("prefs":{"unsealWaitMin":10,"emergencyMin":5,"workMin":25,"capMin":120,"warnMin":1},)"
                        R"("sealed":[],"sealedSites":[],"workSites":[],"work":[)";
    for (int i = 0; i < 500; ++i)
        setup += std::string(i ? "," : "") + R"({"name":"Tool )" + std::to_string(i) + R"(","exes":["tool)" + std::to_string(i) + R"(.exe"]})";
    setup += "]}";
    Connection connection;
    ASSERT_EQ(connection.exchange(setup), k_ok);
    EXPECT_EQ(connection.exchange(add("work", "Tool 500", "tool500.exe")),
        R"({"ok":false,"error":"500 work programs is the most."})");
    EXPECT_EQ(connection.exchange(add("sealed", std::string(261, 'n'), "long.exe")),
        R"({"ok":false,"error":"A program's name can be up to 260 characters."})");
    EXPECT_EQ(connection.exchange(add("sealed", std::string(260, 'n'), "long.exe")), k_ok);
    auto const status = connection.exchange(k_status);
    EXPECT_EQ(list_names(status, "work").size(), 500u);
    EXPECT_TRUE(has(list_names(status, "sealed"), std::string(260, 'n')));
    EXPECT_FALSE(has(list_names(status, "work"), "Tool 500"));
}

// A private mount namespace for this thread and the guards it starts, with a small tmpfs over
// the data folder; unmounted with the object.
class SmallDisk {
public:
    explicit SmallDisk(fs::path folder)
        : m_folder(std::move(folder))
    {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            throw std::runtime_error(std::string("private mount namespace: ") + std::strerror(errno));
        if (::mount("tmpfs", m_folder.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
            throw std::runtime_error(std::string("tmpfs: ") + std::strerror(errno));
    }
    ~SmallDisk() { ::umount2(m_folder.c_str(), MNT_DETACH); }
    SmallDisk(SmallDisk const&) = delete;
    SmallDisk& operator=(SmallDisk const&) = delete;

    // Fills the disk to the last byte with one file.
    void fill()
    {
        std::FILE* filler = std::fopen(filler_path().c_str(), "wb");
        ASSERT_NE(filler, nullptr);
        std::string const chunk(4096, 'x');
        while (std::fwrite(chunk.data(), 1, chunk.size(), filler) == chunk.size() && std::fflush(filler) == 0) { }
        std::fclose(filler);
    }
    void make_room() { fs::remove(filler_path()); }

private:
    fs::path filler_path() const { return m_folder / "filler"; }
    fs::path m_folder;
};

TEST_F(LiveTest, AChangeThatAFullDiskCannotTakeIsRefusedAndForgotten)
{
    expect_error_lines("dorv-guard: couldn't save the bank: No space left on device (os error 28)");
    guard().stop();
    SmallDisk disk(guard().data_dir());
    guard().start();
    guard().wait_for_first_pass();
    std::string const tag = std::to_string(::getpid());
    Connection connection;
    ASSERT_EQ(connection.exchange(add("sealed", "Saved Game", "saved-" + tag + ".exe")), k_ok);

    disk.fill();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(connection.exchange(add("sealed", "Lost Game", "lost-" + tag + ".exe")),
        R"x({"ok":false,"error":"Dorv couldn't save the change: No space left on device (os error 28)"})x");
    auto const sealed = list_names(connection.exchange(k_status), "sealed");
    EXPECT_TRUE(has(sealed, "Saved Game"));
    EXPECT_FALSE(has(sealed, "Lost Game")) << "what the disk refused is not kept in memory either";

    disk.make_room();
    EXPECT_EQ(connection.exchange(add("sealed", "Kept Game", "kept-" + tag + ".exe")), k_ok);
    std::string const on_disk = read_text(guard().state_file());
    EXPECT_NE(on_disk.find("Kept Game"), std::string::npos);
    EXPECT_EQ(on_disk.find("Lost Game"), std::string::npos);
    guard().stop();
}

}
}
