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

}

void enter_private_network()
{
    // Keyed by the running test, so a whole test binary run in one process still gives every
    // test its own namespace.
    static void const* entered_for = nullptr;
    static bool entered_outside_test = false;
    void const* current = ::testing::UnitTest::GetInstance()->current_test_info();
    if (current != nullptr ? current == entered_for : entered_outside_test)
        return;
    std::string const failure = make_namespace();
    ASSERT_TRUE(failure.empty()) << "cannot make a private network namespace: " << failure;
    if (current != nullptr)
        entered_for = current;
    else
        entered_outside_test = true;
}

}
