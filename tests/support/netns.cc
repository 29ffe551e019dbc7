#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dorv::test {

namespace {

std::string errno_text(char const* what)
{
    int const code = errno;
    return std::string(what) + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")";
}

// Empty when all went well, else what failed.
std::string make_namespace()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return errno_text("unshare(CLONE_NEWNET)");
    int const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno_text("socket");
    ifreq req {};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    std::string failure;
    if (::ioctl(fd, SIOCGIFFLAGS, &req) != 0) {
        failure = errno_text("SIOCGIFFLAGS lo");
    } else {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &req) != 0)
            failure = errno_text("SIOCSIFFLAGS lo");
    }
    ::close(fd);
    return failure;
}

// Counts the tests started in this process. A test that runs again (--gtest_repeat, or the
// same test twice in a row under --gtest_shuffle) is a new start, where the test's own
// description would be the same.
class TestStarts final : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(::testing::TestInfo const&) override { ++count; }
    unsigned long count { 0 };
};

TestStarts& test_starts()
{
    // The listener list owns it and outlives every test.
    static TestStarts* const starts = [] {
        auto* made = new TestStarts();
        ::testing::UnitTest::GetInstance()->listeners().Append(made);
        return made;
    }();
    return *starts;
}

// Registered before any test runs, so every start is counted.
[[maybe_unused]] TestStarts const& g_registered = test_starts();

}

void enter_private_network()
{
    // Keyed by the running test's start, so a whole test binary run in one process still gives
    // every test (and every repetition of one) its own namespace.
    static unsigned long entered_for = 0;
    static bool entered_outside_test = false;
    bool const in_test = ::testing::UnitTest::GetInstance()->current_test_info() != nullptr;
    unsigned long const start = test_starts().count;
    if (in_test ? start == entered_for : entered_outside_test)
        return;
    std::string const failure = make_namespace();
    ASSERT_TRUE(failure.empty()) << "cannot make a private network namespace: " << failure;
    if (in_test)
        entered_for = start;
    else
        entered_outside_test = true;
}

std::string enter_another_private_network() { return make_namespace(); }

}
